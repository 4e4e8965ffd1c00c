"""The sampling functions of the random submodule and the RandomState class:
exact draws against a plain-Python model of the stream, how far each call
advances the stream, argument and parameter errors, thread independence, and
the distributions of the samplers against NumPy's."""

import hashlib
import math
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import trelvan as t
from random_reference import (CHUNK, Stream, same_bits, same_bits_whatever_the_thread_settings,
                              uniform_fill_at, uniform_scale, values)

r = t.random
RS = r.RandomState
ORDER_TEXT = "low > high (or equal if exclusive) in uniform distribution"


# --- known answers and exact draws ------------------------------------------------

def test_known_answers_after_seed_zero():
    r.seed(0)
    a = r.rand()
    assert a.shape == () and values(a) == 0.7311134158637045
    r.seed(0)
    assert r.rand(3).tolist() == [0.3103442734938231, 0.12160754024733356, 0.8654609076813973]


@pytest.mark.parametrize("make", [lambda s: RS(s), lambda s: (r.seed(s), r)[1]],
                         ids=["RandomState", "module"])
def test_seeded_fill_crosses_chunks_as_the_model_does(make):
    n = CHUNK + 5
    src = make(99)
    got = values(src.rand(n) if src is r else src.random(n))
    pos = [0, 1, CHUNK - 1, CHUNK, n - 1]
    assert got[pos].tolist() == uniform_fill_at(Stream(99).u64(), pos)


@pytest.mark.parametrize("low, high, lo, hi", [
    (0, 10, 0, 10),
    (-5, 7, -5, 7),
    (-2**63, 2**63 - 1, -2**63, 2**63 - 1),  # range 2^64 - 1: threshold 1
    (2**62, 2**62 + 3, 2**62, 2**62 + 3),    # values beyond 2^53 round to doubles
])
def test_randint_draws_exactly(low, high, lo, hi):
    g = Stream(7)
    want = [g.integer(lo, hi) for _ in range(6)]
    rs = RS(7)
    assert values(rs.randint(low, high)) == want[0]
    assert rs.randint(low, high, size=(5,)).tolist() == want[1:]
    r.seed(7)
    assert values(r.randint(low, high)) == want[0]
    assert r.randint(low, high, size=5).tolist() == want[1:]


def test_randstate_randint_without_high_is_zero_to_low():
    g = Stream(3)
    assert RS(3).randint(5, size=8).tolist() == [g.integer(0, 5) for _ in range(8)]


# Where low + (high - low) * (1 - 2^-52) rounds to high, some draws would.
@pytest.mark.parametrize("low, high", [
    (1e15, 1e15 + 1), (1.0, math.nextafter(1.0, 2.0)), (1e6, 1e6 + 1e-9), (1e16, 1e16 + 2),
    (-1e15 - 1, -1e15),
])
@pytest.mark.parametrize("draw", [
    lambda lo, hi: r.uniform(lo, hi, size=100_000),
    lambda lo, hi: RS(5).uniform(lo, hi, size=100_000),
    lambda lo, hi: r.Generator(5).uniform(lo, hi, size=100_000),
], ids=["module", "RandomState", "Generator"])
def test_uniform_never_returns_high(low, high, draw):
    v = values(draw(low, high))
    assert v.min() >= low and v.max() < high


@pytest.mark.parametrize("low, high", [(0.0, 1.0), (-3.0, 2.5), (1e300, 1.5e300), (1.0, 1.0 + 2**-50),
                                       (1e15, 1e15 + 1), (1.0, math.nextafter(1.0, 2.0)),
                                       (1e6, 1e6 + 1e-9)])
def test_uniform_single_value_is_low_plus_adjusted_scale_times_unit(low, high):
    scale = uniform_scale(low, high)
    want = low + scale * Stream(11).unit52()
    assert values(RS(11).uniform(low, high)) == want
    r.seed(11)
    assert values(r.uniform(low, high)) == want
    # the fill's member carries the same adjusted scale
    got = values(RS(11).uniform(low, high, size=4))
    assert got.tolist() == uniform_fill_at(Stream(11).u64(), range(4), low, scale)
    assert (got < high).all()


def test_randomstate_single_values_come_from_its_own_stream():
    assert values(RS(0).rand()) == values(RS(0).random()) == Stream(0).unit52()
    assert same_bits(RS(0).rand(3), RS(0).random(3))
    assert same_bits(RS(0).random((2, 3)), RS(0).random([2, 3]))


# A Generator's 0-d value is drawn from a child seeded with its first draw; the
# module and RandomState draw theirs straight from their own stream, so seeded
# with that child seed they must give the same bits.
SINGLE_VALUES = [
    ("randn", (), "standard_normal", ()),
    ("normal", (-2.0, 3.5), "normal", (-2.0, 3.5)),
    ("normal", (1.0, -0.5), "normal", (1.0, -0.5)),
    ("uniform", (-1.0, 4.0), "uniform", (-1.0, 4.0)),
    ("beta", (0.3, 2.0), "beta", (0.3, 2.0)),
    ("gamma", (0.4, 2.5), "gamma", (0.4, 2.5)),
    ("gamma", (7.0,), "gamma", (7.0,)),
    ("exponential", (49.0,), "exponential", (49.0,)),
]


@pytest.mark.parametrize("name, args, gname, gargs", SINGLE_VALUES)
def test_single_values_are_drawn_directly_from_the_stream(name, args, gname, gargs):
    want = getattr(r.Generator(31), gname)(*gargs)
    child = Stream(31).u64()
    r.seed(child)
    assert same_bits(getattr(r, name)(*args), want)
    if hasattr(RS, name):
        assert same_bits(getattr(RS(child), name)(*args), want)


# --- how far a call moves the stream --------------------------------------------------

# Calls that take the parallel path: exactly one 64-bit draw, also for no values.
ONE_DRAW = [
    ("rand", (0,), {}), ("rand", (4, 2), {}), ("randn", (3,), {}),
    ("uniform", (), {"size": (0, 5)}), ("normal", (1.0, 2.0, 3), {}),
    ("beta", (0.5, 0.5, 3), {}), ("gamma", (0.3,), {"size": 2}),
    ("exponential", (2.0, 3), {}),
]
ONE_DRAW_RS = [
    ("rand", (0,), {}), ("randn", (2, 2), {}), ("random", (5,), {}),
    ("normal", (0.0, 1.0), {"size": 3}), ("uniform", (-1.0, 1.0, (0,)), {}),
]
# Refused before anything is drawn.
REFUSED = [
    ("uniform", (1.0, 1.0), {}, ValueError),
    ("uniform", (0.0, float("inf"), 3), {}, ValueError),
    ("normal", (0.0, float("nan")), {}, ValueError),
    ("beta", (0.0, 1.0, 3), {}, ValueError),
    ("gamma", (1.0, -1.0), {}, ValueError),
    ("exponential", (-0.0,), {}, ValueError),
    ("randint", (3, 3), {}, ValueError),
    ("rand", (), {"x": 1}, TypeError),
    ("uniform", (0.0, 1.0, -1), {}, ValueError),
    ("uniform", (0.0, 1.0, (2**40, 2**40)), {}, ValueError),
    ("uniform", (0.0, 1.0, 2**62), {}, (ValueError, MemoryError)),
    ("randint", (0, 2, (2**62, 4)), {}, ValueError),
]
REFUSED_RS = [
    ("randint", (0,), {}, ValueError),
    ("randint", (-3,), {}, ValueError),
    ("randint", (1.5,), {}, TypeError),
    ("normal", (0.0, float("inf"), 3), {}, ValueError),
    ("uniform", (2.0, 1.0, 3), {}, ValueError),
    ("random", ("x",), {}, ValueError),
    ("random", (2**61,), {}, (ValueError, MemoryError)),
    ("seed", (None,), {}, TypeError),
    ("seed", (-1,), {}, OverflowError),
]


@pytest.mark.parametrize("name, args, kw", ONE_DRAW)
def test_module_call_with_an_axis_takes_one_draw(name, args, kw):
    r.seed(5)
    getattr(r, name)(*args, **kw)
    g = Stream(5)
    g.u64()
    assert values(r.rand()) == g.unit52()


@pytest.mark.parametrize("name, args, kw", ONE_DRAW_RS)
def test_randomstate_call_with_an_axis_takes_one_draw(name, args, kw):
    rs = RS(5)
    getattr(rs, name)(*args, **kw)
    g = Stream(5)
    g.u64()
    assert values(rs.random()) == g.unit52()


@pytest.mark.parametrize("name, args, kw, exc", REFUSED)
def test_refused_module_call_draws_nothing(name, args, kw, exc):
    r.seed(5)
    with pytest.raises(exc):
        getattr(r, name)(*args, **kw)
    assert values(r.rand()) == Stream(5).unit52()


@pytest.mark.parametrize("name, args, kw, exc", REFUSED_RS)
def test_refused_randomstate_call_draws_nothing(name, args, kw, exc):
    rs = RS(5)
    with pytest.raises(exc):
        getattr(rs, name)(*args, **kw)
    assert values(rs.random()) == Stream(5).unit52()


def test_randomstate_seed_restarts_the_stream_and_ignores_the_module():
    rs = RS(1)
    first = rs.random(4)
    rs.randint(100, size=7)
    assert rs.seed(1) is None
    r.seed(123)
    assert same_bits(rs.random(4), first)
    assert same_bits(RS(True).random(4), first)


def test_randomstate_seeds():
    assert not same_bits(RS().random(4), RS(None).random(4))
    for bad, exc in [(-1, OverflowError), (2**64, OverflowError), (1.0, TypeError)]:
        with pytest.raises(exc) as e:
            RS(bad)
        assert e.value.__notes__ == ["while processing 'seed'"]
    with pytest.raises(TypeError) as e:
        RS(0).seed(None)
    assert e.value.__notes__ == ["while processing 'val'"]


# --- threads ------------------------------------------------------------------------

CALL_TEXTS = [
    "RS(8).random((3, CHUNK + 7))",
    "RS(8).normal(1.0, 3.0, size=3 * CHUNK)",
    "(r.seed(8), r.beta(0.2, 0.7, size=2 * CHUNK + 1))[1]",
    "(r.seed(8), r.gamma(0.5, 2.0, size=2 * CHUNK + 1))[1]",
    "(r.seed(8), r.exponential(3.0, size=2 * CHUNK + 1))[1]",
]
CALLS = [eval("lambda: " + text) for text in CALL_TEXTS]


def digest(a):
    return hashlib.sha256(values(a).tobytes()).hexdigest()


@pytest.mark.parametrize("call", CALLS)
def test_same_bits_whatever_the_thread_settings(call):
    assert same_bits_whatever_the_thread_settings(call)


def test_same_bits_in_a_process_bound_to_one_cpu():
    # The fills' pool is sized from the CPUs the process may use when it is
    # first needed, so the child pins itself before anything draws.
    script = textwrap.dedent("""
        import hashlib, os, sys
        import numpy as np
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        import trelvan as t
        r, RS, CHUNK = t.random, t.random.RandomState, %d
        assert t.get_num_cpus() == 1
        for text in sys.argv[1:]:
            a = np.asarray(eval(text).tolist(), dtype=np.float64)
            print(hashlib.sha256(a.tobytes()).hexdigest())
    """ % CHUNK)
    out = subprocess.run([sys.executable, "-c", script, *CALL_TEXTS], capture_output=True,
                         text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == [digest(call()) for call in CALLS]


def test_concurrent_calls_on_one_object_take_distinct_call_seeds():
    rs, n = RS(21), 16
    got = []
    barrier = threading.Barrier(n)

    def work():
        barrier.wait()
        got.append(values(rs.random(CHUNK + 1)).tobytes())

    ths = [threading.Thread(target=work) for _ in range(n)]
    for th in ths:
        th.start()
    for th in ths:
        th.join()
    serial = RS(21)
    assert sorted(got) == sorted(values(serial.random(CHUNK + 1)).tobytes() for _ in range(n))


def test_threads_seeded_alike_draw_alike():
    out = [None] * 4

    def work(i):
        r.seed(17)
        out[i] = values(r.randn(5))

    ths = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for th in ths:
        th.start()
    for th in ths:
        th.join()
    assert all(np.array_equal(o, out[0]) for o in out)


# --- arguments and parameters --------------------------------------------------------

@pytest.mark.parametrize("args, shape", [
    ((), ()), ((2, 3), (2, 3)), (("x", 2, -1, 1.5, None, 3), (2, 3)), ((0,), (0,)),
    ((True,), (1,)),
])
def test_rand_skips_arguments_that_are_not_lengths(args, shape):
    assert r.rand(*args).shape == shape
    assert r.randn(*args).shape == shape
    assert RS(0).rand(*args).shape == shape


@pytest.mark.parametrize("size, shape", [
    (None, ()), ((), ()), ([], ()), (4, (4,)), ((2, 0), (2, 0)), ([1, 2, 1], (1, 2, 1)),
])
def test_size_forms(size, shape):
    assert r.normal(size=size).shape == shape
    assert RS(0).uniform(size=size).shape == shape


@pytest.mark.parametrize("size, exc, text", [
    (-1, ValueError, "size must be an integer or tuple"),
    (1.5, ValueError, "size must be an integer or tuple"),
    ("3", ValueError, "size must be an integer or tuple"),
    ((2, -1), OverflowError, None),
    ((2, 1.5), TypeError, None),
])
def test_size_errors_carry_no_note(size, exc, text):
    for call in (lambda: r.gamma(1.0, size=size), lambda: RS(0).random(size)):
        with pytest.raises(exc) as e:
            call()
        assert text is None or str(e.value) == text
        assert not getattr(e.value, "__notes__", None)


def test_size_error_comes_before_a_parameter_error():
    with pytest.raises(ValueError, match="size must be an integer or tuple"):
        r.beta(-1, 1, size=-1)


@pytest.mark.parametrize("call, text", [
    (lambda: r.uniform(2.0, 1.0), ORDER_TEXT),
    (lambda: r.uniform(-1e308, 1e308), "Non-finite range in uniform distribution"),
    (lambda: r.normal(0.0, float("-inf")),
     "variation parameter is non-finite in (log)normal distribution"),
    (lambda: r.beta(0.0, 0.0), "alpha is not positive in beta distribution"),
    (lambda: r.beta(1.0, float("nan")), "beta is not positive in beta distribution"),
    (lambda: r.gamma(float("nan"), 1.0), "shape is not positive in gamma distribution"),
    (lambda: r.gamma(1.0, 0.0), "scale is not positive in gamma distribution"),
    (lambda: r.exponential(-1.0),
     "lambda is negative (including -0.0) or NaN in exponential distribution"),
    (lambda: r.exponential(float("nan")),
     "lambda is negative (including -0.0) or NaN in exponential distribution"),
    (lambda: r.randint(2, 1), ORDER_TEXT),
    (lambda: RS(0).randint(3, 3), ORDER_TEXT),
    (lambda: RS(0).randint(-2**63), ORDER_TEXT),
    (lambda: RS(0).uniform(1.0, 1.0), ORDER_TEXT),
    (lambda: RS(0).uniform(0.0, float("inf")), "Non-finite range in uniform distribution"),
    (lambda: RS(0).normal(0.0, float("nan"), size=2),
     "variation parameter is non-finite in (log)normal distribution"),
])
def test_parameter_errors(call, text):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == text


@pytest.mark.parametrize("call, exc, name", [
    (lambda: r.uniform("a"), TypeError, "low"),
    (lambda: r.normal(0.0, None), TypeError, "scale"),
    (lambda: r.gamma(shape_param=[1.0]), TypeError, "shape_param"),
    (lambda: r.randint(0.0, 3), TypeError, "low"),
    (lambda: r.randint(0, 2**63), OverflowError, "high"),
    (lambda: RS(0).randint(0, 1.5), TypeError, "high"),
    (lambda: RS(0).uniform(high="x"), TypeError, "high"),
])
def test_conversion_errors_name_the_parameter(call, exc, name):
    with pytest.raises(exc) as e:
        call()
    assert e.value.__notes__ == [f"while processing '{name}'"]


@pytest.mark.parametrize("call", [
    lambda: r.rand(size=3),
    lambda: r.beta(1.0),
    lambda: r.randint(1),
    lambda: r.uniform(0.0, 1.0, 2, 3),
    lambda: RS(0).rand(n=2),
    lambda: RS(0).seed(),
    lambda: RS(0).random(1, 2),
    lambda: RS(1, 2),
])
def test_argument_matching(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("call, expected", [
    (lambda: r.exponential(0.0, size=3), [0.0, 0.0, 0.0]),
    (lambda: r.exponential(float("inf"), size=2), [np.inf, np.inf]),
    (lambda: r.normal(2.0, 0.0, size=2), [2.0, 2.0]),
    (lambda: r.randint(4, 5, size=3), [4.0, 4.0, 4.0]),
    (lambda: r.randint(0, 1, size=0), []),
])
def test_degenerate_parameters(call, expected):
    assert call().tolist() == expected


def test_negative_scale_mirrors_the_normal_values():
    # at loc 0 the product is the whole value, so the mirror is exact
    assert np.array_equal(values(RS(4).normal(0.0, -2.0, size=9)),
                          -values(RS(4).normal(0.0, 2.0, size=9)))


def test_exponential_uses_the_reciprocal_of_the_rate():
    # 1 / (1 / 3) is 3 exactly, 1 / (1 / 49) is not 49
    for scale in (3.0, 49.0):
        factor = 1.0 / (1.0 / scale)
        r.seed(6)
        scaled = values(r.exponential(scale, size=5))
        r.seed(6)
        unit = values(r.exponential(1.0, size=5))
        assert np.array_equal(scaled, unit * factor)


# --- distributions against NumPy's samplers ---------------------------------------------

stats = pytest.importorskip("scipy.stats")
N = 200_000

DISTRIBUTIONS = [
    ("randn", lambda: r.randn(N), lambda g: g.standard_normal(N)),
    ("normal", lambda: r.normal(-3.0, 0.5, N), lambda g: g.normal(-3.0, 0.5, N)),
    ("rs.normal", lambda: RS(2).normal(1.0, 4.0, N), lambda g: g.normal(1.0, 4.0, N)),
    ("rs.randn", lambda: RS(3).randn(N), lambda g: g.standard_normal(N)),
    ("exponential", lambda: r.exponential(2.5, N), lambda g: g.exponential(2.5, N)),
    ("gamma 4.5", lambda: r.gamma(4.5, 2.0, N), lambda g: g.gamma(4.5, 2.0, N)),
    ("gamma 1", lambda: r.gamma(1.0, 1.0, N), lambda g: g.gamma(1.0, 1.0, N)),
    ("gamma 0.3", lambda: r.gamma(0.3, 1.0, N), lambda g: g.gamma(0.3, 1.0, N)),
    ("gamma 0.01", lambda: r.gamma(0.01, 3.0, N), lambda g: g.gamma(0.01, 3.0, N)),
    ("beta 2 5", lambda: r.beta(2.0, 5.0, N), lambda g: g.beta(2.0, 5.0, N)),
    ("beta 0.5 0.5", lambda: r.beta(0.5, 0.5, N), lambda g: g.beta(0.5, 0.5, N)),
    ("beta 0.7 30", lambda: r.beta(0.7, 30.0, N), lambda g: g.beta(0.7, 30.0, N)),
    ("uniform", lambda: r.uniform(-2.0, 5.0, N), lambda g: g.uniform(-2.0, 5.0, N)),
]


@pytest.mark.parametrize("name, ours, theirs", DISTRIBUTIONS, ids=[d[0] for d in DISTRIBUTIONS])
def test_distribution_matches_numpy(name, ours, theirs):
    r.seed(20261212)
    a = values(ours())
    b = theirs(np.random.default_rng(20261212))
    assert stats.ks_2samp(a, b).pvalue > 1e-4


@pytest.mark.parametrize("a, b", [(1e-3, 1e-3), (1e-4, 0.5)])
def test_tiny_beta_shapes_split_between_the_ends(a, b):
    # Mass crowds at 0 and 1; the share near 1 is a / (a + b) in the limit.
    r.seed(9)
    x = values(r.beta(a, b, N))
    assert np.isfinite(x).all() and ((x >= 0) & (x <= 1)).all()
    share = np.mean(x > 0.5)
    assert abs(share - a / (a + b)) < 5 * np.sqrt(share * (1 - share) / N) + 1e-3


# --- registration -----------------------------------------------------------------

def test_registration():
    assert r.__all__ == ["seed", "rand", "randn", "randint", "uniform", "normal", "beta",
                         "gamma", "exponential", "get_state", "RandomState", "Generator"]
    assert r.rand.__text_signature__ == "(*args)"
    assert r.gamma.__text_signature__ == "(shape_param, scale=1.0, size=None)"
    assert RS.__name__ == "RandomState" and RS.__text_signature__ == "(seed=None)"
    methods = ["rand", "randn", "randint", "random", "normal", "uniform", "seed"]
    assert [m for m in RS.__dict__ if m in methods] == methods
    assert RS.randint.__text_signature__ == "($self, low, high=None, size=None)"


# The whole docstring is the signature line: __doc__ keeps nothing past it.
@pytest.mark.parametrize("owner, name, signature", [
    (r, "seed", "(val)"), (r, "rand", "(*args)"), (r, "randn", "(*args)"),
    (r, "randint", "(low, high, size=None)"), (r, "uniform", "(low=0.0, high=1.0, size=None)"),
    (r, "normal", "(loc=0.0, scale=1.0, size=None)"), (r, "beta", "(a, b, size=None)"),
    (r, "gamma", "(shape_param, scale=1.0, size=None)"),
    (r, "exponential", "(scale=1.0, size=None)"), (r, "get_state", "()"),
    (RS, "rand", "($self, *args)"), (RS, "randn", "($self, *args)"),
    (RS, "randint", "($self, low, high=None, size=None)"), (RS, "random", "($self, size=None)"),
    (RS, "normal", "($self, loc=0.0, scale=1.0, size=None)"),
    (RS, "uniform", "($self, low=0.0, high=1.0, size=None)"), (RS, "seed", "($self, val)"),
])
def test_docstring_is_the_signature_line_alone(owner, name, signature):
    f = getattr(owner, name)
    assert f.__text_signature__ == signature and not f.__doc__

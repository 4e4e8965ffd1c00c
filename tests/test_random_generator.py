"""The Generator class: exact draws against a plain-Python model of the
stream (fills from one call seed, serial values from one child generator),
one draw of the object's stream per call, errors, the in-place shuffle, and
the distributions of the samplers against NumPy's default_rng."""

import math

import numpy as np
import pytest

import trelvan as t
from random_reference import (CHUNK, Stream, fill_at, same_bits,
                              same_bits_whatever_the_thread_settings, uniform_fill_at,
                              uniform_scale, values)

r = t.random
G = r.Generator
ORDER_TEXT = "low > high (or equal if exclusive) in uniform distribution"
RANGE_TEXT = "high must be > low"


def ramp(n):
    return t.array([float(i) for i in range(n)])


def child(seed, skip=0):
    """The child generator of the call after `skip` earlier calls."""
    s = Stream(seed)
    for _ in range(skip):
        s.u64()
    return s.child()


def poisson_small(g, lam):
    limit, p, k = math.exp(-lam), g.unit53(), 0
    while p > limit:
        p *= g.unit53()
        k += 1
    return float(k)


def logistic(g, loc, scale):
    u = g.unit52()
    return loc + scale * math.log(u / (1.0 - u))


def laplace(g, loc, scale):
    u = g.unit52()
    if u < 0.5:
        return loc + scale * math.log(u + u)
    d = 1.0 - u
    return loc - scale * math.log(d + d)


def weibull(g, a, scale):
    return a * math.pow(-math.log(g.unit53_open_closed()), 1.0 / scale)


def cauchy(g, loc, scale):
    return loc + scale * math.tan(g.unit53() * 3.141592653589793)


# --- exact draws -------------------------------------------------------------------

def test_known_answer():
    a = G(0).random()
    assert a.shape == () and values(a) == 0.7240664667762007


# method, arguments, the model's value from a generator
FORMULAS = [
    ("random", (), lambda g: g.unit52()),
    ("uniform", (-3.0, 2.5), lambda g: -3.0 + 5.5 * g.unit52()),
    ("weibull", (2.0, 0.5), lambda g: weibull(g, 2.0, 0.5)),
    ("cauchy", (1.0, 3.0), lambda g: cauchy(g, 1.0, 3.0)),
]


@pytest.mark.parametrize("name, args, model", FORMULAS, ids=[f[0] for f in FORMULAS])
def test_single_value_comes_from_a_child(name, args, model):
    a = getattr(G(31), name)(*args)
    assert a.ndim == 0 and values(a) == model(child(31))


@pytest.mark.parametrize("name, args, model", FORMULAS, ids=[f[0] for f in FORMULAS])
def test_fill_takes_the_first_draw_as_its_call_seed(name, args, model):
    n = CHUNK + 3
    got = values(getattr(G(32), name)(*args, size=n))
    pos = [0, 5, CHUNK - 1, CHUNK, n - 1]
    assert got[pos].tolist() == fill_at(Stream(32).u64(), pos, model)


def test_fills_match_randomstate_and_single_values_do_not():
    assert same_bits(G(4).random((3, 5)), r.RandomState(4).random((3, 5)))
    assert same_bits(G(4).normal(1.0, 2.0, 7), r.RandomState(4).normal(1.0, 2.0, 7))
    assert values(G(4).random()) != values(r.RandomState(4).random())


def test_uniform_never_reaches_high():
    low, high = 1.0, 1.0 + 2**-50
    scale = uniform_scale(low, high)
    assert values(G(2).uniform(low, high)) == low + scale * child(2).unit52()
    got = values(G(2).uniform(low, high, size=50))
    assert got.tolist() == uniform_fill_at(Stream(2).u64(), range(50), low, scale)


# method, arguments, the model's serial value from a child
SERIAL = [
    ("integers", (10,), lambda g: g.integer(0, 10)),
    ("integers", (-3, 2), lambda g: g.integer(-3, 2)),
    ("integers", (5, 5, None, True), lambda g: g.integer(5, 6)),
    ("integers", (-2**63, 2**63 - 1), lambda g: g.integer(-2**63, 2**63 - 1)),
    ("integers", (0, 2**62), lambda g: g.integer(0, 2**62)),
    ("poisson", (3.5,), lambda g: poisson_small(g, 3.5)),
    ("poisson", (11.9,), lambda g: poisson_small(g, 11.9)),
    ("poisson", (1e-300,), lambda g: poisson_small(g, 1e-300)),
    ("logistic", (1.0, 2.0), lambda g: logistic(g, 1.0, 2.0)),
    ("logistic", (0.0, -1.0), lambda g: logistic(g, 0.0, -1.0)),
    ("laplace", (-1.0, 0.5), lambda g: laplace(g, -1.0, 0.5)),
]


@pytest.mark.parametrize("name, args, model", SERIAL)
def test_serial_values_come_in_row_major_order_from_one_child(name, args, model):
    gen = G(41)
    first = getattr(gen, name)(*args)
    rest = getattr(gen, name)(*args, **({} if len(args) > 2 else {"size": (2, 3)}))
    g = child(41)
    assert first.ndim == 0 and values(first) == model(g)
    if len(args) <= 2:
        g = child(41, 1)
        assert rest.shape == (2, 3)
        assert values(rest).ravel().tolist() == [model(g) for _ in range(6)]


@pytest.mark.parametrize("lo, hi", [(0, 1000), (-2**63, 1)])  # the second rejects half
def test_integers_across_refills_and_rejections(lo, hi):
    g = child(42)
    want = [g.integer(lo, hi) for _ in range(300)]
    assert G(42).integers(lo, hi, size=300).tolist() == want
    g = Stream(42)
    want = [g.integer(lo, hi) for _ in range(300)]
    assert r.RandomState(42).randint(lo, hi, size=300).tolist() == want


def test_binomial_constants_draw_nothing_but_the_child_seed():
    gen = G(3)
    assert gen.binomial(10, 0.0, size=3).tolist() == [0.0] * 3
    assert gen.binomial(10, 1.0, size=3).tolist() == [10.0] * 3
    assert gen.binomial(0, 0.5, size=2).tolist() == [0.0] * 2
    assert values(gen.random()) == child(3, 3).unit52()


@pytest.mark.parametrize("replace", [True, False])
def test_choice_draws_exactly(replace):
    pop = [10.0, 20.0, 30.0, 40.0, 50.0]
    g = child(5)
    if replace:
        want = [pop[g.index(5)] for _ in range(4)]
    else:
        want = [pop[i] for i in g.permute(range(5))][:4]
    assert G(5).choice(pop, size=4, replace=replace).tolist() == want
    assert G(5).choice(t.array(pop), 4, replace).tolist() == want


def test_choice_without_size_is_a_float_after_a_whole_pass():
    pop = [1.5, 2.5, 3.5]
    v = G(6).choice(pop, replace=False)
    assert type(v) is float and v == pop[child(6).permute(range(3))[0]]
    assert G(6).choice(t.array([[1.0, 2.0], [3.0, 4.0]]) + 0j, size=0).shape == (0,)


def test_choice_reads_a_list_that_shrinks_while_it_converts():
    pop = []

    class Shrink:
        def __float__(self):
            pop.clear()
            return 7.0

    pop.extend([Shrink(), 2.0, 3.0])
    assert G(5).choice(pop, size=3).tolist() == [7.0] * 3


def test_choice_reads_every_real_value_of_an_array():
    a = t.array([[1.0, 2.0], [3.0, 4.0]]).T + 1j
    got = values(G(7).choice(a, size=200))
    assert set(got.tolist()) == {1.0, 2.0, 3.0, 4.0}


def test_permutation_of_integer_and_array_agree_with_the_model():
    want = child(8).permute([float(i) for i in range(10)])
    assert G(8).permutation(10).tolist() == want
    assert G(8).permutation(ramp(10)).tolist() == want
    grid = G(8).permutation(ramp(6).reshape((2, 3)).T + 2j)
    assert grid.shape == (3, 2) and grid.dtype == "float64"
    assert sorted(values(grid).ravel().tolist()) == [0.0, 1.0, 2.0, 3.0, 4.0, 5.0]


@pytest.mark.parametrize("a, shape", [(0, (0,)), (1, (1,)), (t.array(2.5), ())])
def test_permutation_edges(a, shape):
    assert G(1).permutation(a).shape == shape


# --- shuffle works in place -----------------------------------------------------------

def test_shuffle_equals_permutation_and_moves_parts_together():
    a = ramp(12)
    assert G(9).shuffle(a) is None
    assert a.tolist() == G(9).permutation(ramp(12)).tolist()
    c = ramp(8) + 1j * ramp(8)
    G(9).shuffle(c)
    assert np.array_equal(values(c.real), values(c.imag))
    assert sorted(values(c.real).tolist()) == list(range(8))


def hold_by_export(a, fn):
    m = memoryview(a)
    try:
        return fn()
    finally:
        m.release()


def hold_by_fill(a, fn):
    seen = []

    class Probe:
        def __float__(self):
            seen.append(fn())
            return 0.0

    a.fill(Probe())
    return seen[0]


@pytest.mark.parametrize("hold", [hold_by_export, hold_by_fill])
def test_shuffle_of_a_held_array_is_refused_after_the_child_seed(hold):
    a = ramp(5)
    gen = G(11)

    def attempt():
        with pytest.raises(RuntimeError) as e:
            gen.shuffle(a)
        return e.value

    err = hold(a, attempt)
    assert str(err) == "Already borrowed" and err.__notes__ == ["while processing 'a'"]
    assert stream_position(gen) == 1
    if hold is hold_by_export:
        assert a.tolist() == [0.0, 1.0, 2.0, 3.0, 4.0]


# An exclusively held array is read as any other object would be.
@pytest.mark.parametrize("name, exc, text", [
    ("choice", TypeError, "a must be array-like"),
    ("permutation", TypeError, "Expected integer or ndarray"),
])
def test_exclusively_held_array_counts_as_no_array(name, exc, text):
    a = ramp(3)
    gen = G(11)

    def attempt():
        with pytest.raises(exc) as e:
            getattr(gen, name)(a)
        return e.value

    assert str(hold_by_fill(a, attempt)) == text
    assert stream_position(gen) == 1


# --- how far a call moves the stream ----------------------------------------------------

# Successful calls: one draw of the object's stream each, whatever the size.
ONE_DRAW = [
    ("random", (), {}), ("random", (0,), {}), ("standard_normal", ((2, 3),), {}),
    ("uniform", (0.0, 1.0, 3), {}), ("normal", (0.0, -2.0, 3), {}), ("beta", (0.5, 2.0), {}),
    ("gamma", (0.3,), {"size": 2}), ("exponential", (0.0, 4), {}),
    ("weibull", (2.0,), {}), ("cauchy", (0.0, 1.0, 3), {}),
    ("integers", (0, 10), {"size": 100}), ("integers", (1, 2), {}),
    ("binomial", (100, 0.3, 5), {}), ("poisson", (50.0, 5), {}), ("poisson", (2.0,), {}),
    ("logistic", (), {"size": 0}), ("laplace", (0.0, 1.0, (2, 2)), {}),
    ("choice", ([1, 2, 3],), {}), ("choice", ([1, 2, 3], 0), {}),
    ("permutation", (5,), {}), ("shuffle", (ramp(1),), {}), ("shuffle", (ramp(5),), {}),
]
# Refused before the draw.
REFUSED = [
    ("uniform", (1.0, 1.0), ValueError, ORDER_TEXT),
    ("uniform", (float("nan"), 1.0), ValueError, ORDER_TEXT),
    ("uniform", (-1e308, 1e308), ValueError, "Non-finite range in uniform distribution"),
    ("normal", (0.0, float("inf")), ValueError,
     "variation parameter is non-finite in (log)normal distribution"),
    ("beta", (0.0, 1.0), ValueError, "alpha is not positive in beta distribution"),
    ("beta", (1.0, float("nan")), ValueError, "beta is not positive in beta distribution"),
    ("gamma", (-1.0,), ValueError, "shape is not positive in gamma distribution"),
    ("gamma", (1.0, 0.0), ValueError, "scale is not positive in gamma distribution"),
    ("exponential", (-0.0,), ValueError,
     "lambda is negative (including -0.0) or NaN in exponential distribution"),
    ("weibull", (0.0,), ValueError, "scale is not positive in Weibull distribution"),
    ("weibull", (1.0, 0.0), ValueError, "shape is not positive in Weibull distribution"),
    ("cauchy", (0.0, -1.0), ValueError, "scale is not positive in Cauchy distribution"),
    ("integers", (0,), ValueError, RANGE_TEXT),
    ("integers", (3, 3), ValueError, RANGE_TEXT),
    ("integers", (10, 0, "x"), ValueError, RANGE_TEXT),
    ("integers", (0, 2**63 - 1, None, True), ValueError, RANGE_TEXT),
    ("binomial", (10, 1.5), ValueError, "p > 1 in binomial distribution"),
    ("binomial", (10, float("nan")), ValueError, "p < 0 or is NaN in binomial distribution"),
    ("binomial", (10, -0.1), ValueError, "p < 0 or is NaN in binomial distribution"),
    ("poisson", (-0.0,), ValueError, "lambda is not positive in Poisson distribution"),
    ("poisson", (float("inf"),), ValueError, "lambda is infinite or nan in Poisson distribution"),
    ("poisson", (1e20,), ValueError,
     "lambda is too large in Poisson distribution, see MAX_LAMBDA"),
    ("uniform", (2.0, 1.0, "x"), ValueError, "size must be an integer or tuple"),
    ("random", ((2, -1),), OverflowError, None),
    ("choice", ([1, 2], (2, 2)), TypeError, None),
    ("choice", ([1, 2], -1), OverflowError, None),
    ("choice", ([1, 2], 1, 1), TypeError, None),
]
# Refused after the child seed or the call seed: still one draw.
REFUSED_AFTER_DRAW = [
    ("random", ((2**40, 2**40),), ValueError, "ShapeError/Overflow: arithmetic overflow"),
    ("cauchy", (0.0, 1.0, (2**40, 2**40)), ValueError, "ShapeError/Overflow: arithmetic overflow"),
    ("random", (2**62,), (ValueError, MemoryError), None),
    ("weibull", (1.0, 1.0, 2**62), (ValueError, MemoryError), None),
    ("choice", ((1, 2),), TypeError, "a must be array-like"),
    ("choice", ([],), ValueError, "a must be non-empty"),
    ("choice", ([1, 2, 3], 4, False), ValueError,
     "Cannot take a larger sample than population when 'replace=false'"),
    ("choice", ([1, "x"],), TypeError, None),
    ("permutation", (-1,), TypeError, "Expected integer or ndarray"),
    ("permutation", (2.5,), TypeError, "Expected integer or ndarray"),
    ("shuffle", ([1, 2],), TypeError, "Expected ndarray"),
    ("shuffle", (t.zeros((2, 2)),), ValueError, "shuffle only works for 1D arrays"),
    ("integers", (0, 2, (2**40, 2**40)), ValueError, "ShapeError/Overflow: arithmetic overflow"),
    ("poisson", (1.0, 2**62), (ValueError, MemoryError), None),
]


def stream_position(gen):
    """How many draws the object's stream has taken, read off the next value."""
    nxt = values(gen.random())
    return next(i for i in range(4) if child(11, i).unit52() == nxt)


@pytest.mark.parametrize("name, args, kw", ONE_DRAW)
def test_successful_call_takes_one_draw(name, args, kw):
    gen = G(11)
    getattr(gen, name)(*args, **kw)
    assert stream_position(gen) == 1


@pytest.mark.parametrize("name, args, exc, text", REFUSED)
def test_refused_call_draws_nothing(name, args, exc, text):
    gen = G(11)
    with pytest.raises(exc) as e:
        getattr(gen, name)(*args)
    assert text is None or str(e.value) == text
    assert stream_position(gen) == 0


@pytest.mark.parametrize("name, args, exc, text", REFUSED_AFTER_DRAW)
def test_call_refused_after_its_seed_still_takes_one_draw(name, args, exc, text):
    gen = G(11)
    with pytest.raises(exc) as e:
        getattr(gen, name)(*args)
    assert text is None or str(e.value) == text
    assert stream_position(gen) == 1


# --- arguments ---------------------------------------------------------------------------

@pytest.mark.parametrize("call, exc, name", [
    (lambda g: g.integers(1.5), TypeError, "low"),
    (lambda g: g.integers(0, 2**63), OverflowError, "high"),
    (lambda g: g.integers(0, 10, endpoint=1), TypeError, "endpoint"),
    (lambda g: g.binomial(-1, 0.5), OverflowError, "n"),
    (lambda g: g.poisson("x"), TypeError, "lam"),
    (lambda g: g.weibull(None), TypeError, "a"),
    (lambda g: g.laplace(scale="x"), TypeError, "scale"),
    (lambda g: g.choice([1.0], size=(2, 2)), TypeError, "size"),
    (lambda g: g.choice([1.0], replace=1), TypeError, "replace"),
    (lambda g: G(-1), OverflowError, "seed"),
])
def test_conversion_errors_name_the_parameter(call, exc, name):
    with pytest.raises(exc) as e:
        call(G(0))
    assert e.value.__notes__ == [f"while processing '{name}'"]


@pytest.mark.parametrize("call", [
    lambda g: g.random(1, 2), lambda g: g.beta(1.0), lambda g: g.shuffle(),
    lambda g: g.choice(a=[1], x=2), lambda g: g.poisson(),
])
def test_argument_matching(call):
    with pytest.raises(TypeError, match=r"Generator\."):
        call(G(0))


@pytest.mark.parametrize("call, expected", [
    (lambda g: g.exponential(0.0, size=4), [0.0] * 4),
    (lambda g: g.integers(3, 3, size=3, endpoint=True), [3.0] * 3),
    (lambda g: g.integers(1, 2, size=2), [1.0, 1.0]),
    (lambda g: g.poisson(1e-300, size=3), [0.0] * 3),
    (lambda g: g.logistic(2.0, 0.0, size=3), [2.0] * 3),
    (lambda g: g.laplace(2.0, 0.0, size=3), [2.0] * 3),
])
def test_degenerate_parameters(call, expected):
    assert call(G(12)).tolist() == expected


def test_laplace_negative_scale_mirrors():
    assert np.array_equal(values(G(13).laplace(0.0, -1.0, 20)), -values(G(13).laplace(size=20)))


def test_large_means_are_accepted_and_whole():
    v = values(G(14).poisson(1.844e19, size=3))
    assert (np.floor(v) == v).all() and (abs(v / 1.844e19 - 1) < 1e-6).all()
    b = values(G(14).binomial(2**63, 0.25, size=3))
    assert (abs(b / 2**61 - 1) < 1e-6).all()


# --- threads ---------------------------------------------------------------------------

CALLS = [
    lambda: G(8).random((3, CHUNK + 7)),
    lambda: G(8).standard_normal(3 * CHUNK),
    lambda: G(8).weibull(2.0, 0.7, 2 * CHUNK + 1),
    lambda: G(8).cauchy(0.0, 2.0, 2 * CHUNK + 1),
    lambda: G(8).gamma(0.5, 2.0, 2 * CHUNK + 1),
]


@pytest.mark.parametrize("call", CALLS)
def test_same_bits_whatever_the_thread_settings(call):
    assert same_bits_whatever_the_thread_settings(call)


# --- registration ----------------------------------------------------------------------

def test_registration():
    assert r.__all__[-2:] == ["RandomState", "Generator"]
    assert G.__name__ == "Generator" and G.__text_signature__ == "(seed=None)"
    methods = ["random", "standard_normal", "integers", "choice", "shuffle", "permutation",
               "uniform", "normal", "beta", "gamma", "exponential", "binomial", "poisson",
               "weibull", "logistic", "cauchy", "laplace"]
    assert [m for m in G.__dict__ if not m.startswith("__")] == methods
    assert G.integers.__text_signature__ == "($self, low, high=None, size=None, endpoint=False)"
    assert G.choice.__text_signature__ == "($self, a, size=None, replace=True)"


@pytest.mark.parametrize("name, params", [
    ("random", "size=None"), ("standard_normal", "size=None"),
    ("integers", "low, high=None, size=None, endpoint=False"),
    ("choice", "a, size=None, replace=True"), ("shuffle", "a"), ("permutation", "a"),
    ("uniform", "low=0.0, high=1.0, size=None"), ("normal", "loc=0.0, scale=1.0, size=None"),
    ("beta", "a, b, size=None"), ("gamma", "shape_param, scale=1.0, size=None"),
    ("exponential", "scale=1.0, size=None"), ("binomial", "n, p, size=None"),
    ("poisson", "lam, size=None"), ("weibull", "a, scale=1.0, size=None"),
    ("logistic", "loc=0.0, scale=1.0, size=None"), ("cauchy", "loc=0.0, scale=1.0, size=None"),
    ("laplace", "loc=0.0, scale=1.0, size=None"),
])
def test_method_docstring_is_its_signature_line_only(name, params):
    method = getattr(G, name)
    assert method.__text_signature__ == f"($self, {params})"
    assert not method.__doc__


# --- distributions against NumPy's default_rng -------------------------------------------

stats = pytest.importorskip("scipy.stats")
N = 100_000

DISTRIBUTIONS = [
    ("standard_normal", lambda g: g.standard_normal(N)),
    ("exponential", lambda g: g.exponential(2.5, N)),
    ("gamma 0.2", lambda g: g.gamma(0.2, 3.0, N)),
    ("gamma 7", lambda g: g.gamma(7.0, 1.0, N)),
    ("beta 0.3 0.4", lambda g: g.beta(0.3, 0.4, N)),
    ("beta 3 2", lambda g: g.beta(3.0, 2.0, N)),
    ("weibull", lambda g: g.weibull(2.0, 1.5, N)),
    ("cauchy", lambda g: g.cauchy(1.0, 2.0, N)),
    ("logistic", lambda g: g.logistic(1.0, 2.0, N)),
    ("laplace", lambda g: g.laplace(-1.0, 0.5, N)),
    ("poisson 4", lambda g: g.poisson(4.0, N)),
    ("poisson 40", lambda g: g.poisson(40.0, N)),
    ("poisson 1e15", lambda g: g.poisson(1e15, N)),
    ("binomial 30", lambda g: g.binomial(30, 0.2, N)),
    ("binomial 1e6", lambda g: g.binomial(10**6, 0.7, N)),
    ("binomial 1e18", lambda g: g.binomial(10**18, 0.3, N)),
    ("integers", lambda g: g.integers(-5, 100, size=N)),
]


def numpy_draws(name, call):
    rng = np.random.default_rng(20261212)
    if name == "weibull":  # the first argument multiplies, the second is the shape
        return 2.0 * rng.weibull(1.5, N)
    if name == "cauchy":
        return 1.0 + 2.0 * rng.standard_cauchy(N)
    return np.asarray(call(rng), dtype=np.float64)


@pytest.mark.parametrize("name, call", DISTRIBUTIONS, ids=[d[0] for d in DISTRIBUTIONS])
def test_distribution_matches_numpy(name, call):
    ours = values(call(G(20261212)))
    assert stats.ks_2samp(ours, numpy_draws(name, call)).pvalue > 1e-4

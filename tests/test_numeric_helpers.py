import functools
import importlib.util
import math
import struct
import types

import numpy as np
import pytest

import trelvan as t

INF = math.inf
NAN = math.nan
A = t.array


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def bitlist(values):
    return [bits(v) for v in values]


def neg_nan():
    return struct.unpack("<d", struct.pack("<Q", 0xFFF8000000000000))[0]


def notes(exc):
    return getattr(exc, "__notes__", [])


# --- serial element maps ------------------------------------------------------

ELEMENT_CASES = [
    ("signbit", (), [-0.0, 0.0, -INF, neg_nan(), NAN, 2.0], [1.0, 0.0, 1.0, 1.0, 0.0, 0.0]),
    ("rint", (), [0.5, 1.5, 2.5, -2.5, -0.4, INF, -INF], [0.0, 2.0, 2.0, -2.0, -0.0, INF, -INF]),
    ("round", (None,), [0.5, 1.5, 2.5, -2.5, -0.4, INF], [1.0, 2.0, 3.0, -3.0, -0.0, INF]),
    ("round", (0,), [0.5, 2.5, -2.5, -0.4], [1.0, 3.0, -3.0, -0.0]),
    ("round", (-2,), [150.0, -150.0, 149.0], [200.0, -200.0, 100.0]),
    ("round", (2,), [0.125, -0.125], [0.13, -0.13]),
    (
        "spacing",
        (),
        [0.0, -0.0, 1.0, -1.0, -INF, INF, 1.7976931348623157e308],
        [5e-324, 5e-324, 2.220446049250313e-16, 1.1102230246251565e-16, INF, NAN, INF],
    ),
    ("sinc", (), [0.0, -0.0, 0.5, INF, -INF], [1.0, 1.0, 0.6366197723675814, NAN, NAN]),
    ("heaviside", (0.5,), [-1.0, -0.0, 0.0, 2.0, NAN, -INF], [0.0, 0.5, 0.5, 1.0, 0.5, 0.0]),
    ("heaviside", (1,), [0.0, 3.0], [1.0, 1.0]),
]


@pytest.mark.parametrize("name,extra,xs,want", ELEMENT_CASES)
def test_element_map_values(name, extra, xs, want):
    got = getattr(t, name)(A(xs), *extra).tolist()
    assert len(got) == len(want)
    assert all((math.isnan(g) and math.isnan(w)) or bits(g) == bits(w)
               for g, w in zip(got, want)), (got, want)


def test_sinc_at_one_is_tiny_positive():
    v = t.sinc(A([1.0])).tolist()[0]
    assert 0 < v < 1e-16


@pytest.mark.parametrize(
    "n,xs,want",
    [
        # scale factor 10^n is +inf: nothing to round away
        (309, [1.5, -2.25, 1e300, 0.0, -0.0, INF, NAN], [1.5, -2.25, 1e300, 0.0, -0.0, INF, NAN]),
        (2**31 - 1, [3.25], [3.25]),
        # scale factor is 0: every finite value rounds to a zero of its sign
        (-400, [1.5, -2.25, 1e300, -0.0, INF, -INF], [0.0, -0.0, 0.0, -0.0, INF, -INF]),
        (-(2**31), [7.0, -7.0], [0.0, -0.0]),
        # the scaled product overflows: the value is already that precise
        (10, [1e300, -1e300, 0.5], [1e300, -1e300, 0.5]),
    ],
)
def test_round_with_extreme_ndigits_never_nan(n, xs, want):
    got = t.round(A(xs), n).tolist()
    for g, w in zip(got, want):
        if math.isnan(w):
            assert math.isnan(g)
        else:
            assert bits(g) == bits(w), (g, w)


def pow10_square_multiply(n):
    m = abs(n)
    p = 10.0 if m & 1 else 1.0
    b = 10.0
    m >>= 1
    while m:
        b = b * b
        if m & 1:
            p = p * b
        m >>= 1
    return p if n >= 0 else 1.0 / p


def test_round_scale_follows_square_and_multiply():
    assert pow10_square_multiply(100) == 1.0000000000000002e100
    assert pow10_square_multiply(-23) == 1.0000000000000001e-23
    xs = [k * 1.37e-101 for k in range(1, 400)] + [k * 3.1e22 for k in range(1, 50)]
    for n in (100, -23, 30, 7, -5):
        f = pow10_square_multiply(n)
        got = t.round(A(xs), n).tolist()
        want = [round_half_away(x * f) / f for x in xs]
        assert bitlist(got) == bitlist(want), n
    # the last bit of the factor shows in some results
    f, g = pow10_square_multiply(100), 1e100
    assert any(round_half_away(x * f) / f != round_half_away(x * g) / g for x in xs)


def round_half_away(y):
    a = abs(y)
    if a >= 2.0**52:
        return y
    r = float(math.floor(a))
    if a - r >= 0.5:
        r += 1.0
    return math.copysign(r, y)


@pytest.mark.parametrize(
    "call,exc,text,note",
    [
        (lambda: t.round(A([1.0])), TypeError, None, None),
        (lambda: t.round(A([1.0]), 2.0), TypeError, None, "ndigits"),
        (lambda: t.round(A([1.0]), "2"), TypeError, None, "ndigits"),
        (
            lambda: t.round(A([1.0]), 2**31),
            OverflowError,
            "out of range integral type conversion attempted",
            "ndigits",
        ),
        (lambda: t.heaviside(A([1.0]), None), TypeError, None, "h0"),
        (lambda: t.heaviside([1.0], "x"), TypeError, None, "x"),
        (lambda: t.rint(None), TypeError, "'None' is not an instance of 'ndarray'", "x"),
        (lambda: t.spacing(1.0), TypeError, "'float' object is not an instance of 'ndarray'", "x"),
        (lambda: t.sinc(A([1.0]), A([1.0])), TypeError, None, None),
        (lambda: t.frexp(), TypeError, None, None),
        (lambda: t.signbit(y=A([1.0])), TypeError, None, None),
    ],
)
def test_element_map_errors(call, exc, text, note):
    with pytest.raises(exc) as ei:
        call()
    if text is not None:
        assert str(ei.value) == text
    if note is not None:
        assert f"while processing '{note}'" in notes(ei.value)


def test_rounding_rules_on_many_values():
    rng = np.random.default_rng(9)
    xs = np.concatenate([
        rng.uniform(-8, 8, 500),
        np.arange(-20, 21) * 0.5,                       # every tie
        np.nextafter(np.arange(-20, 21) * 0.5, INF),    # just above and below ties
        np.nextafter(np.arange(-20, 21) * 0.5, -INF),
        [0.49999999999999994, -0.49999999999999994, 2.0**52 - 0.5, 2.0**52 + 1, 2.0**53 + 2,
         -(2.0**52) + 0.5, 1e300, -1e-300, 5e-324],
    ]).tolist()
    assert bitlist(t.rint(A(xs)).tolist()) == bitlist(np.rint(xs).tolist())
    assert bitlist(t.round(A(xs), None).tolist()) == bitlist([round_half_away(x) for x in xs])


def test_element_maps_read_real_parts_only():
    z = A([1.5 + 2j, -2.5 - 1j])
    for name, extra in [("rint", ()), ("round", (None,)), ("signbit", ()), ("heaviside", (0.5,))]:
        r = getattr(t, name)(z, *extra)
        assert not r.is_complex
        assert r.tolist() == getattr(t, name)(A([1.5, -2.5]), *extra).tolist()
    m, e = t.frexp(z)
    assert not m.is_complex and m.tolist() == [0.75, -0.625]


@pytest.mark.parametrize("name,extra", [("rint", ()), ("sinc", ()), ("heaviside", (1.0,)),
                                        ("round", (1,)), ("spacing", ()), ("signbit", ())])
def test_element_maps_shapes(name, extra):
    f = getattr(t, name)
    assert f(A(2.5), *extra).shape == ()
    assert f(A([]), *extra).shape == (0,)
    r = f(A([[1.25, -2.5, 3.0], [0.0, 4.5, -6.0]]), *extra)
    assert r.shape == (2, 3)


def test_spacing_and_sinc_agree_with_numpy():
    xs = np.array([1e-300, 3.0, 0.1, 7.5e10, 1e308, 2.0**-1022, 5e-324, 123.456])
    assert t.spacing(A(xs.tolist())).tolist() == np.spacing(xs).tolist()
    ys = np.linspace(-7.3, 7.3, 41)
    np.testing.assert_allclose(t.sinc(A(ys.tolist())).tolist(), np.sinc(ys), rtol=1e-13,
                               atol=1e-16)
    assert t.rint(A(ys.tolist())).tolist() == np.rint(ys).tolist()


FREXP_CASES = [
    (8.0, 0.5, 4),
    (-3.0, -0.75, 2),
    (1.0, 0.5, 1),
    (0.0, 0.0, 0),
    (-0.0, -0.0, 0),
    (INF, INF, 0),
    (-INF, -INF, 0),
    (5e-324, 0.5, -1073),
    (-2.0**-1030, -0.5, -1029),
    (1.7976931348623157e308, 0.9999999999999999, 1024),
]


@pytest.mark.parametrize("v,m,e", FREXP_CASES)
def test_frexp_values(v, m, e):
    rm, re = t.frexp(A([v]))
    assert bits(rm.tolist()[0]) == bits(m)
    assert re.tolist() == [float(e)]


def test_frexp_nan_and_agreement_with_numpy():
    rm, re = t.frexp(A([NAN]))
    assert math.isnan(rm.tolist()[0]) and re.tolist() == [0.0]
    xs = np.array([3.5, -1e-310, 1e200, 0.1, -7.0, 2.0**-1074, 6.02e23])
    nm, ne = np.frexp(xs)
    rm, re = t.frexp(A(xs.tolist()))
    assert rm.tolist() == nm.tolist()
    assert re.tolist() == ne.astype(float).tolist()


def test_frexp_shapes():
    rm, re = t.frexp(A(12.0))
    assert rm.shape == () and re.shape == () and rm.tolist() == 0.75 and re.tolist() == 4.0
    rm, re = t.frexp(A([[1.0, 2.0], [4.0, 8.0]]))
    assert rm.shape == (2, 2) and re.tolist() == [[1.0, 2.0], [3.0, 4.0]]
    rm, re = t.frexp(A([]))
    assert rm.shape == (0,) and re.shape == (0,)


# --- i0 ---------------------------------------------------------------------------

I0_CASES = [
    (0.0, 1.0),
    (-0.0, 1.0),
    (1e-200, 1.0),
    (1.0, 1.2660658777520082),
    (0.5, 1.0634833707413236),
    (10.0, 2815.716628466255),
    (INF, INF),
    (-INF, INF),
]


@pytest.mark.parametrize("v,want", I0_CASES)
def test_i0_values(v, want):
    got = t.i0(A([v, -v])).tolist()
    assert got == [want, want]


def i0_series_ref(v):
    h = v * 0.5
    term = total = 1.0
    for k in range(1, 40):
        q = h / float(k)
        term = term * (q * q)
        total = total + term
        if term < total * 1e-18:
            return total, True
    return total, False


def test_i0_series_bits_where_it_converges():
    xs = [k * 0.173 - 40.0 for k in range(463)] + [1e-300, 5e-324]
    got = t.i0(A(xs)).tolist()
    converged = 0
    for x, g in zip(xs, got):
        want, done = i0_series_ref(x)
        if done:
            converged += 1
            assert bits(g) == bits(want), x
        else:
            assert g == pytest.approx(float(np.i0(x)), rel=1e-14)
    assert converged > 250


def test_i0_nan():
    assert math.isnan(t.i0(A([NAN])).tolist()[0])


# Correctly rounded references; the 39-pass series stops converging near 23.8.
@pytest.mark.parametrize(
    "v,want", [(24.0, 2168619088.2413764), (30.0, 781672297823.9775),
               (100.0, 1.0737517071310738e42), (60.0, 5.894077055609801e24),
               (700.0, 1.5295933476718737e302), (-300.0, 4.475847367935052e128),
               (713.9, 1.6481551866951379e308)]
)
def test_i0_large_arguments_are_accurate(v, want):
    assert t.i0(A([v])).tolist()[0] == pytest.approx(want, rel=1e-15)


def test_i0_overflows_only_past_its_true_limit():
    near, over, far, huge = t.i0(A([713.9, 714.2, 1e6, 1e300])).tolist()
    assert math.isfinite(near) and near > 1e308
    assert over == far == huge == INF


def test_i0_agrees_with_numpy():
    xs = np.linspace(-40.0, 700.0, 297)
    np.testing.assert_allclose(t.i0(A(xs.tolist())).tolist(), np.i0(xs), rtol=1e-12)


def test_i0_shapes_and_complex():
    assert t.i0(A(1.0)).shape == ()
    assert t.i0(A([])).shape == (0,)
    r = t.i0(A([1.0 + 5j]))
    assert not r.is_complex and r.tolist() == [1.2660658777520082]


def test_i0_pool_matches_serial(thresholds):
    xs = [((i * 7919) % 2000) / 10.0 - 100.0 for i in range(40000)] + [NAN, INF, 0.0, 713.9]
    a = A(xs)
    thresholds(expensive=10**9)
    serial = t.i0(a).tolist()
    thresholds(expensive=1)
    pooled = t.i0(a).tolist()
    assert bitlist(serial) == bitlist(pooled)
    assert t.i0(A([2.0])).tolist() == [i0_series_ref(2.0)[0]]
    assert t.i0(A([])).shape == (0,)


# --- interp -------------------------------------------------------------------------

XP, FP = [0.0, 1.0, 2.0], [10.0, 20.0, 30.0]


@pytest.mark.parametrize(
    "x,kw,want",
    [
        (0.5, {}, 15.0),
        (-1.0, {}, 10.0),
        (0.0, {}, 10.0),
        (2.0, {}, 30.0),
        (5.0, {}, 30.0),
        # the fills are for points outside the samples, not on the end ones
        (0.0, {"left": -1}, 10.0),
        (2.0, {"right": 99.0}, 30.0),
        (-0.5, {"left": -1}, -1.0),
        (2.5, {"right": 99.0}, 99.0),
        (INF, {"right": 7.0}, 7.0),
        (-INF, {"left": 3.0}, 3.0),
        (1.5, {"left": None, "right": None}, 25.0),
    ],
)
def test_interp_examples(x, kw, want):
    assert t.interp(A([x]), A(XP), A(FP), **kw).tolist() == [want]


@pytest.mark.parametrize("pooled", [False, True])
def test_interp_end_samples_give_their_values(pooled, thresholds):
    thresholds(expensive=1 if pooled else 10**9)
    n = 20_000 if pooled else 1
    assert t.interp(A([0.0, 2.0] * n), A(XP), A(FP), -1, 99).tolist() == [10.0, 30.0] * n
    # repeated end samples: the value of the last repeat, as inside
    xp, fp = [0.0, 0.0, 1.0, 2.0, 2.0], [5.0, 6.0, 7.0, 8.0, 9.0]
    x = [-0.1, 0.0, 2.0, 2.1]
    want = np.interp(x, xp, fp, -1.0, 99.0).tolist()
    assert want == [-1.0, 6.0, 9.0, 99.0]
    assert t.interp(A(x), A(xp), A(fp), -1.0, 99.0).tolist() == want
    # one sample point: below it left, on it its value, above it right
    assert t.interp(A([2.0, 3.0, 4.0]), A([3.0]), A([8.0]), 0.0, 1.0).tolist() == [0.0, 8.0, 1.0]
    # the last sample's value, not the default right of a longer fp
    assert t.interp(A([1.0]), A([0.0, 1.0]), A([0.0, 2.0, 5.0])).tolist() == [2.0]


def test_interp_sample_shapes():
    # repeated sample point: the last of the repeats wins
    assert t.interp(A([1.0]), A([0.0, 1.0, 1.0, 2.0]), A([0.0, 10.0, 20.0, 30.0])).tolist() == [20.0]
    # one sample point
    assert t.interp(A([-1.0, 3.0, 4.0]), A([3.0]), A([8.0])).tolist() == [8.0, 8.0, 8.0]
    # fp longer than xp: default right is the last of fp
    assert t.interp(A([0.5, 9.0]), A([0.0, 1.0]), A([0.0, 2.0, 5.0])).tolist() == [1.0, 5.0]
    # 2-D samples are flattened row by row
    assert t.interp(A([1.5]), A([[0.0, 1.0], [2.0, 3.0]]), A([[0.0, 1.0], [4.0, 9.0]])).tolist() == [2.5]
    r = t.interp(A([[0.5, 1.0, 1.5], [0.0, 2.0, 0.25]]), A(XP), A(FP))
    assert r.shape == (2, 3) and r.tolist() == [[15.0, 20.0, 25.0], [10.0, 30.0, 12.5]]
    assert t.interp(A(0.5), A(XP), A(FP)).shape == ()
    assert t.interp(A([]), A(XP), A(FP)).shape == (0,)
    r = t.interp(A([0.5 + 1j]), A([0.0 + 3j, 1.0]), A([10.0, 20.0 - 1j]))
    assert not r.is_complex and r.tolist() == [15.0]


@pytest.mark.parametrize(
    "x,xp,want",
    [
        ([NAN], [0.0, 1.0, 2.0], [NAN]),
        ([NAN], [NAN, 1.0, 2.0], [NAN]),
        ([0.5, 1.5, -3.0], [NAN, 1.0, 2.0], [NAN, 2.5, NAN]),
        ([0.5, 1.5], [0.0, NAN, 2.0], [NAN, NAN]),
        ([0.5, 1.5], [0.0, 1.0, NAN], [1.5, NAN]),
        ([0.5, 1.5], [NAN, NAN, NAN], [NAN, NAN]),
    ],
)
@pytest.mark.parametrize("pooled", [False, True])
def test_interp_nan_breaks_bracketing_gives_nan(x, xp, want, pooled, thresholds):
    thresholds(expensive=1 if pooled else 10**9)
    got = t.interp(A(x), A(xp), A([1.0, 2.0, 3.0])).tolist()
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert (math.isnan(g) and math.isnan(w)) or g == w, (got, want)


def test_interp_nan_query_on_pool(thresholds):
    xs = [NAN if i % 3 == 0 else i * 0.001 for i in range(5000)]
    thresholds(expensive=1)
    got = t.interp(A(xs), A([NAN, 1.0, 2.0, 3.0]), A([1.0, 2.0, 3.0, 4.0])).tolist()
    assert all(math.isnan(g) for g in got[::3])


@pytest.mark.parametrize(
    "xp,fp,exc,text",
    [
        ([0.0, 1.0, 2.0], [1.0, 2.0], ValueError, "fp and xp are not of the same length"),
        ([], [1.0], ValueError, "array of sample points is empty"),
        ([1.0], [], ValueError, "array of sample points is empty"),
        ([], [], ValueError, "array of sample points is empty"),
    ],
)
def test_interp_sample_errors(xp, fp, exc, text):
    for x in ([0.5], []):
        with pytest.raises(exc) as ei:
            t.interp(A(x), A(xp), A(fp))
        assert str(ei.value) == text


@pytest.mark.parametrize(
    "args,kw,note",
    [
        (([0.5], XP, FP), {}, "x"),
        ((A([0.5]), XP, FP), {}, "xp"),
        ((A([0.5]), A(XP), FP), {}, "fp"),
        ((A([0.5]), A(XP), A(FP)), {"left": "a"}, "left"),
        ((A([0.5]), A(XP), A(FP)), {"right": []}, "right"),
    ],
)
def test_interp_argument_errors(args, kw, note):
    with pytest.raises(TypeError) as ei:
        t.interp(*args, **kw)
    assert f"while processing '{note}'" in notes(ei.value)


def test_interp_agrees_with_numpy_and_pool(thresholds):
    rng = np.random.default_rng(5)
    xp = np.sort(rng.uniform(-10, 10, 300))
    fp = rng.normal(size=300)
    x = rng.uniform(-12, 12, 40000)
    want = np.interp(x, xp, fp)
    thresholds(expensive=10**9)
    serial = t.interp(A(x.tolist()), A(xp.tolist()), A(fp.tolist())).tolist()
    np.testing.assert_allclose(serial, want, rtol=1e-13, atol=1e-15)
    thresholds(expensive=1)
    pooled = t.interp(A(x.tolist()), A(xp.tolist()), A(fp.tolist())).tolist()
    assert bitlist(serial) == bitlist(pooled)


# --- convolve, correlate, polymul -----------------------------------------------------

CONV_A, CONV_V = [1.0, 2.0, 3.0], [0.0, 1.0, 0.5]


@pytest.mark.parametrize(
    "fn,a,v,mode,want",
    [
        ("convolve", CONV_A, CONV_V, None, [0.0, 1.0, 2.5, 4.0, 1.5]),
        ("convolve", CONV_A, CONV_V, "full", [0.0, 1.0, 2.5, 4.0, 1.5]),
        ("convolve", CONV_A, CONV_V, "same", [1.0, 2.5, 4.0]),
        ("convolve", CONV_A, CONV_V, "valid", [2.5]),
        ("correlate", CONV_A, CONV_V, None, [3.5]),
        ("correlate", CONV_A, CONV_V, "full", [0.5, 2.0, 3.5, 3.0, 0.0]),
        ("convolve", [1.0, 2.0], [1.0, 1.0, 1.0, 1.0], "same", [3.0, 3.0]),
        ("convolve", [1.0, 2.0, 3.0], [1.0, 1.0], "same", [1.0, 3.0, 5.0]),
        ("convolve", [1.0, 2.0], [1.0, 2.0, 3.0, 4.0, 5.0], "valid", [4.0, 7.0, 10.0, 13.0]),
        ("convolve", [[1.0, 2.0], [3.0, 4.0]], [1.0, -1.0], "full", [1.0, 1.0, 1.0, 1.0, -4.0]),
        ("convolve", [1 + 5j, 2.0], [1.0, 1j], "full", [1.0, 2.0, 0.0]),
    ],
)
def test_convolve_examples(fn, a, v, mode, want):
    f = getattr(t, fn)
    r = f(A(a), A(v)) if mode is None else f(A(a), A(v), mode)
    assert not r.is_complex and r.shape == (len(want),)
    assert r.tolist() == want


@pytest.mark.parametrize("fn", ["convolve", "correlate"])
@pytest.mark.parametrize("mode", ["full", "same", "valid", "bogus", ""])
def test_convolve_empty_input_is_empty_for_any_mode(fn, mode):
    for a, v in (([], [1.0]), ([1.0], []), ([], [])):
        r = getattr(t, fn)(A(a), A(v), mode)
        assert r.shape == (0,)


@pytest.mark.parametrize("mode", ["FULL", "", "Same", "valid ", "full\x00", "same\x00tail"])
def test_convolve_unsupported_mode(mode):
    with pytest.raises(ValueError) as ei:
        t.convolve(A([1.0]), A([1.0]), mode)
    assert str(ei.value) == "unsupported mode: " + mode


@pytest.mark.parametrize(
    "call,note",
    [
        (lambda: t.convolve(A([1.0]), A([1.0]), None), "mode"),
        (lambda: t.correlate(A([1.0]), A([1.0]), mode=3), "mode"),
        (lambda: t.convolve([1.0], A([1.0])), "a"),
        (lambda: t.correlate(A([1.0]), 2.0), "v"),
        (lambda: t.convolve(A([1.0]), A([1.0]), "\ud800"), "mode"),
    ],
)
def test_convolve_argument_errors(call, note):
    with pytest.raises((TypeError, UnicodeError)) as ei:
        call()
    assert f"while processing '{note}'" in notes(ei.value)


@pytest.mark.parametrize("mode", ["full", "same", "valid"])
@pytest.mark.parametrize("na,nv", [(50, 7), (33, 33), (9, 1), (20, 2)])
def test_convolve_correlate_agree_with_numpy(mode, na, nv):
    rng = np.random.default_rng(na * 100 + nv)
    a, v = rng.normal(size=na), rng.normal(size=nv)
    np.testing.assert_allclose(t.convolve(A(a.tolist()), A(v.tolist()), mode).tolist(),
                               np.convolve(a, v, mode), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(t.correlate(A(a.tolist()), A(v.tolist()), mode).tolist(),
                               np.correlate(a, v, mode), rtol=1e-12, atol=1e-12)


def convolve_reference(a, v):
    full = [0.0] * (len(a) + len(v) - 1)
    for i, x in enumerate(a):
        for j, y in enumerate(v):
            full[i + j] = full[i + j] + x * y
    return full


@pytest.mark.parametrize("na,nv", [(100, 7), (7, 100), (40, 40), (1, 5), (5, 1), (131, 3),
                                   (3, 131), (250, 33)])
def test_convolve_sums_in_the_given_order(na, nv):
    rng = np.random.default_rng(na * 7 + nv)
    a = (rng.normal(size=na) * 10.0 ** rng.integers(-8, 8, na)).tolist()
    v = (rng.normal(size=nv) * 10.0 ** rng.integers(-8, 8, nv)).tolist()
    if na > 4:
        a[na // 2] = -0.0
        a[na // 3] = INF
    if nv > 4:
        v[1] = NAN
    got = t.convolve(A(a), A(v)).tolist()
    want = convolve_reference(a, v)
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert (math.isnan(g) and math.isnan(w)) or bits(g) == bits(w)


@functools.lru_cache(maxsize=None)
def _math_polymul():
    """The mathematics group's polymul. The polynomial group's takes its place
    on the module, so a second instance of the module is built that keeps the
    first object bound under that name."""
    kept = {}

    class KeepFirst(types.ModuleType):
        def __setattr__(self, name, value):
            kept.setdefault(name, value)
            super().__setattr__(name, value)

    spec = importlib.util.find_spec(t.__name__)
    mod = spec.loader.create_module(spec)
    mod.__class__ = KeepFirst
    spec.loader.exec_module(mod)
    f = kept["polymul"]
    assert f.__text_signature__ == "(a1, a2)"
    return f


@pytest.mark.parametrize(
    "a1,a2,want",
    [
        ([1.0, 1.0], [1.0, -1.0], [1.0, 0.0, -1.0]),
        ([0.0, 1.0], [INF, 2.0], [0.0, INF, 2.0]),
        ([-0.0, 2.0], [NAN, 1.0], [0.0, NAN, 2.0]),
        ([], [1.0, 2.0], []),
        ([1.0, 2.0], [], []),
        ([[1.0], [2.0]], [3.0], [3.0, 6.0]),
    ],
)
def test_math_polymul(a1, a2, want):
    f = _math_polymul()
    got = f(A(a1), A(a2)).tolist()
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert (math.isnan(g) and math.isnan(w)) or g == w


@pytest.mark.parametrize("args,note", [(([1.0], A([1.0])), "a1"), ((A([1.0]), None), "a2")])
def test_math_polymul_argument_errors(args, note):
    with pytest.raises(TypeError) as ei:
        _math_polymul()(*args)
    assert notes(ei.value) == [f"while processing '{note}'"]


# --- unwrap -----------------------------------------------------------------------

P = 6.283185307179587  # one unit in the last place above the double nearest 2*pi


@pytest.mark.parametrize(
    "p,kw,want",
    [
        ([0.0, 4.0, 8.0], {}, [0.0, 4.0 - P, 8.0 - 2 * P]),
        # a big step is brought back into [-period/2, period/2] in one go
        ([0.0, 10.0], {}, [0.0, 10.0 - 2 * P]),
        ([0.0, 20.0, 40.0], {}, [0.0, 20.0 - 3 * P, 40.0 - 6 * P]),
        ([0.0, -1000.0], {}, [0.0, -1000.0 + 159 * P]),
        ([170.0, -550.0], {"period": 360}, [170.0, 170.0]),
        # a step of exactly one period comes to nothing; of one and a half, to
        # +period/2 when it rises
        ([0.0, P, 0.0], {}, [0.0, 0.0, 0.0]),
        ([0.0, 540.0, 0.0], {"period": 360}, [0.0, 180.0, 0.0]),
        ([0.0, -540.0], {"period": 360}, [0.0, -180.0]),
        # an infinite step has no multiple to take off
        ([0.0, INF, 1.0, 8.0], {}, [0.0, INF, 1.0, 8.0 - P]),
        ([170.0, -170.0], {"period": 360}, [170.0, 190.0]),
        ([0.0, 3.2, 0.0], {"discont": 1.0}, [0.0, 3.2 - P, 0.0]),
        ([0.0, 3.1415926535897936], {}, [0.0, 3.1415926535897936]),
        ([0.0, -3.1415926535897936], {}, [0.0, -3.1415926535897936]),
        ([0.0, 2.0], {"discont": 2.0}, [0.0, 2.0]),
        ([0.0, NAN, 0.0], {}, [0.0, NAN, 0.0]),
        ([1.0, 5.0], {"discont": None}, [1.0, 5.0 - P]),
        ([5.0], {}, [5.0]),
        ([], {}, []),
    ],
)
def test_unwrap_lines(p, kw, want):
    # the corrections are rounded as NumPy rounds them, so the values agree
    # with the plain multiples to a rounding
    got = t.unwrap(A(p), **kw).tolist()
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert (math.isnan(g) and math.isnan(w)) or g == pytest.approx(w, rel=1e-15, abs=1e-13)


# NumPy corrects a step of exactly the threshold too; elsewhere the values
# are NumPy's, bit for bit.
@pytest.mark.parametrize("scale", [0.5, 3.0, 40.0, 1e4, 1e15])
@pytest.mark.parametrize("period, discont", [
    (P, None), (2 * math.pi, None), (360.0, None), (1.0, 0.25), (7.5, 20.0), (P, -1.0),
    (-3.0, None), (P, 1.0),
])
def test_unwrap_agrees_with_numpy(scale, period, discont):
    rng = np.random.default_rng(int(scale) + 7)
    p = rng.normal(0.0, scale, (4, 60))
    kw = {} if discont is None else {"discont": discont}
    d = np.abs(np.diff(p, axis=1))
    assert not np.any(d == (period / 2 if discont is None else discont))
    got = np.array(t.unwrap(A(p.tolist()), period=period, **kw).tolist())
    assert bitlist(got.ravel()) == bitlist(np.unwrap(p, period=period, **kw).ravel())


def test_unwrap_keeps_smooth_lines():
    p = np.cumsum(np.random.default_rng(4).uniform(-3.0, 3.0, 500))
    assert bitlist(t.unwrap(A(p.tolist())).tolist()) == bitlist(p.tolist())


def test_unwrap_axes():
    m = [[0.0, 4.0, 8.0], [0.0, 0.5, 7.0]]
    rows = [t.unwrap(A(r)).tolist() for r in m]
    assert t.unwrap(A(m)).tolist() == rows
    assert t.unwrap(A(m), axis=1).tolist() == rows
    cols = t.unwrap(A(m), axis=0).tolist()
    assert cols == t.unwrap(A(m), axis=-2).tolist()
    np.testing.assert_allclose(cols, [[0.0, 4.0, 8.0], [0.0, 0.5 + P, 7.0]], rtol=1e-15)
    assert cols == np.unwrap(np.array(m), axis=0, period=P).tolist()
    cube = np.random.default_rng(3).uniform(-4, 4, size=(3, 4, 5))
    for ax in (0, 1, 2, -1):
        assert t.unwrap(A(cube.tolist()), axis=ax).tolist() == np.unwrap(cube, axis=ax,
                                                                          period=P).tolist()


def test_unwrap_zero_dim_and_complex():
    r = t.unwrap(A(2.5 + 1j), axis=99)
    assert r.is_complex and r.real.tolist() == 2.5 and r.imag.tolist() == 1.0
    r = t.unwrap(A(7.0), axis=-5)
    assert not r.is_complex and r.tolist() == 7.0
    r = t.unwrap(A([0.0 + 1j, 4.0 - 2j]))
    assert not r.is_complex and r.tolist() == np.unwrap([0.0, 4.0], period=P).tolist()
    assert t.unwrap(A([[], []])).shape == (2, 0)


@pytest.mark.parametrize(
    "kw,exc,text,note",
    [
        ({"axis": 1}, ValueError, "axis out of bounds", None),
        ({"axis": -2}, ValueError, "axis out of bounds", None),
        ({"axis": 2**62}, ValueError, "axis out of bounds", None),
        ({"axis": -(2**63)}, ValueError, "axis out of bounds", None),
        ({"axis": 2**63}, OverflowError, None, "axis"),
        ({"axis": None}, TypeError, None, "axis"),
        ({"axis": 1.0}, TypeError, None, "axis"),
        ({"period": None}, TypeError, None, "period"),
        ({"discont": "x"}, TypeError, None, "discont"),
    ],
)
def test_unwrap_errors(kw, exc, text, note):
    with pytest.raises(exc) as ei:
        t.unwrap(A([0.0, 4.0]), **kw)
    if text is not None:
        assert str(ei.value) == text
    if note is not None:
        assert f"while processing '{note}'" in notes(ei.value)


# --- clip -------------------------------------------------------------------------

@pytest.mark.parametrize(
    "xs,lo,hi,want",
    [
        ([1.0, 5.0, 10.0], 2, 8, [2.0, 5.0, 8.0]),
        ([NAN], 0, 1, [0.0]),
        ([NAN], 3, 1, [1.0]),
        ([0.0, 5.0, 10.0], 8, 2, [2.0, 2.0, 2.0]),
        ([-5.0, 5.0], NAN, 1, [-5.0, 1.0]),
        ([-5.0, 5.0], 0, NAN, [0.0, 5.0]),
        ([NAN, 2.0], NAN, NAN, [NAN, 2.0]),
        ([-0.0], 0.0, 1.0, [0.0]),
        ([0.0], -1.0, -0.0, [-0.0]),
        ([0.0, -0.0], -0.0, 0.0, [0.0, -0.0]),
        ([0.0, -0.0], 0.0, 0.0, [0.0, 0.0]),
        ([0.0, -0.0], -0.0, -0.0, [-0.0, -0.0]),
        ([INF, -INF], 0, 1, [1.0, 0.0]),
    ],
)
def test_clip_values(xs, lo, hi, want):
    for r in (t.clip(A(xs), lo, hi), A(xs).clip(lo, hi), A(xs).clip(a_min=lo, a_max=hi)):
        got = r.tolist()
        assert not r.is_complex
        for g, w in zip(got, want):
            assert (math.isnan(g) and math.isnan(w)) or bits(g) == bits(w), (got, want)


def test_clip_shapes_and_complex():
    assert t.clip(A(3.0), 0, 1).shape == ()
    assert t.clip(A([[]]), 0, 1).shape == (1, 0)
    r = t.clip(A([5 + 1j, -5 - 1j]), -1, 1)
    assert not r.is_complex and r.tolist() == [1.0, -1.0]
    xs = np.random.default_rng(1).normal(size=(7, 9)) * 3
    assert t.clip(A(xs.tolist()), -1.5, 2.0).tolist() == np.clip(xs, -1.5, 2.0).tolist()


@pytest.mark.parametrize(
    "call,note",
    [
        (lambda: t.clip(A([1.0]), None, 1), "a_min"),
        (lambda: t.clip(A([1.0]), 0, None), "a_max"),
        (lambda: t.clip(A([1.0]), "a", "b"), "a_min"),
        (lambda: t.clip([1.0], 0, 1), "a"),
        (lambda: A([1.0]).clip(None, 1), "a_min"),
        (lambda: A([1.0]).clip(0, "z"), "a_max"),
    ],
)
def test_clip_argument_errors(call, note):
    with pytest.raises(TypeError) as ei:
        call()
    assert f"while processing '{note}'" in notes(ei.value)


def test_clip_method_argument_count():
    with pytest.raises(TypeError):
        A([1.0]).clip(0)
    with pytest.raises(TypeError):
        A([1.0]).clip(0, 1, 2)


# --- cross, base_repr -------------------------------------------------------------

@pytest.mark.parametrize(
    "a,b,want",
    [
        ([1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]),
        ([1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [-3.0, 6.0, -3.0]),
        ([[1.0, 2.0, 3.0]], [4.0, 5.0, 6.0], [-3.0, 6.0, -3.0]),
        ([[1.0], [2.0], [3.0]], [[4.0, 5.0, 6.0]], [-3.0, 6.0, -3.0]),
        ([1 + 9j, 2.0, 3.0], [4.0, 5.0 - 1j, 6.0], [-3.0, 6.0, -3.0]),
        ([1e200, 1.0, 0.0], [1e200, 1.0, 0.0], [0.0, 0.0, 0.0]),
    ],
)
def test_cross_values(a, b, want):
    r = t.cross(A(a), A(b))
    assert r.shape == (3,) and not r.is_complex and r.tolist() == want


def test_cross_products_rounded_separately():
    a = [1.0 + 2**-30, 1.0 - 2**-30, 3.0]
    b = [1.0 - 2**-30, 1.0 + 2**-30, 7.0]
    got = t.cross(A(a), A(b)).tolist()
    want = [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
    assert bitlist(got) == bitlist(want)
    np.testing.assert_allclose(got, np.cross(a, b))


@pytest.mark.parametrize("a,b", [([1.0, 2.0], [3.0, 4.0]), ([[1.0, 2, 3], [4, 5, 6]], [1.0, 2, 3]),
                                 ([1.0, 2, 3], [])])
def test_cross_wrong_sizes(a, b):
    with pytest.raises(ValueError, match="^Cross product requires 3-element vectors$"):
        t.cross(A(a), A(b))


@pytest.mark.parametrize(
    "args,kw,want",
    [
        ((5,), {}, "101"),
        ((255, 16), {}, "FF"),
        ((35, 36), {}, "Z"),
        ((0,), {}, "0"),
        ((0, 2, 3), {}, "0000"),
        ((5, 2, 3), {}, "000101"),
        ((-5, 2, 3), {}, "-000101"),
        ((-5,), {}, "-101"),
        ((5, 1), {}, ""),
        ((5, 0), {}, ""),
        ((5, 37), {}, ""),
        ((5, 37, 10), {}, ""),
        ((-(2**63), 2), {}, "-1" + "0" * 63),
        ((2**63 - 1, 36), {}, np.base_repr(2**63 - 1, 36)),
        ((True,), {}, "1"),
        ((), {"number": 10, "base": 8, "padding": 1}, "012"),
    ],
)
def test_base_repr_values(args, kw, want):
    assert t.base_repr(*args, **kw) == want


@pytest.mark.parametrize(
    "args,exc,text,note",
    [
        ((5, -1), OverflowError, "out of range integral type conversion attempted", "base"),
        ((5, 2**32), OverflowError, "out of range integral type conversion attempted", "base"),
        ((5, 2**64), OverflowError, None, "base"),
        ((5.0,), TypeError, None, "number"),
        ((2**63,), OverflowError, None, "number"),
        ((5, 2, -1), OverflowError, None, "padding"),
        ((5, 2, 2**64), OverflowError, None, "padding"),
        ((5, 2, 1.0), TypeError, None, "padding"),
        ((5, "2"), TypeError, None, "base"),
        ((5, 37, 10**30), OverflowError, None, "padding"),
        ((5.5, 99, -1), TypeError, None, "number"),
    ],
)
def test_base_repr_errors(args, exc, text, note):
    with pytest.raises(exc) as ei:
        t.base_repr(*args)
    if text is not None:
        assert str(ei.value) == text
    assert f"while processing '{note}'" in notes(ei.value)


@pytest.mark.parametrize("padding", [2**63 - 1, 2**63 - 66, 2**64 - 1, 2**62])
def test_base_repr_unallocatable_padding(padding):
    with pytest.raises((MemoryError, OverflowError)):
        t.base_repr(-5, 2, padding)


# --- every new function survives odd arguments -------------------------------------

ODD = [None, 0, -1, 2**70, 1.5, NAN, "s", [], [1.0], (), 1j, A(2.0), A([]), A([[]]),
       A([NAN, INF, -INF]), A([1 + 2j]), A([[1.0, 2.0], [3.0, 4.0]])]

NEW_FUNCS = {
    "signbit": 1, "rint": 1, "round": 2, "spacing": 1, "sinc": 1, "heaviside": 2, "frexp": 1,
    "i0": 1, "interp": 5, "convolve": 3, "correlate": 3, "unwrap": 4, "clip": 3, "cross": 2,
    "base_repr": 3, "polymul": 2, "sin": 1, "cos": 1, "tan": 1, "exp": 1, "log": 1,
    "log10": 1, "cosh": 1, "sinh": 1, "tanh": 1, "sqrt": 1,
}


def _survives_odd_arguments(f, arity):
    for n in range(arity + 2):
        for i, first in enumerate(ODD):
            rest = [ODD[(i + 3 * k + 1) % len(ODD)] for k in range(n - 1)] if n else []
            args = ([first] + rest)[:n]
            try:
                f(*args)
            except (TypeError, ValueError, OverflowError, MemoryError, RuntimeError):
                pass


@pytest.mark.parametrize("name,arity", sorted(NEW_FUNCS.items()))
def test_odd_arguments_raise_cleanly(name, arity):
    f = getattr(t, name, None)
    if f is None:
        pytest.skip(f"{name} not registered")
    _survives_odd_arguments(f, arity)


def test_math_polymul_odd_arguments_raise_cleanly():
    _survives_odd_arguments(_math_polymul(), 2)


def test_clip_method_odd_arguments():
    a = A([[1.0, NAN], [INF, -0.0]])
    for lo, hi in [(None, None), (0, "x"), (NAN, NAN), (2**1100, 0), (True, False)]:
        try:
            a.clip(lo, hi)
        except (TypeError, ValueError, OverflowError):
            pass


# --- result layout ------------------------------------------------------------------

def strides_of(a):
    return memoryview(a).strides


@pytest.fixture
def column_major():
    m = A([[1.25, -2.5, 3.0], [0.0, 4.5, -6.75]])
    mt = getattr(m, "T", None)
    if mt is None:
        pytest.skip("no transposed view")
    return mt


@pytest.mark.parametrize(
    "call",
    [
        lambda x: t.rint(x),
        lambda x: t.round(x, 1),
        lambda x: t.heaviside(x, 0.5),
        lambda x: t.signbit(x),
        lambda x: t.clip(x, -1.0, 1.0),
        lambda x: x.clip(-1.0, 1.0),
        lambda x: t.i0(x),
        lambda x: t.interp(x, A([-1.0, 0.0, 5.0]), A([1.0, 2.0, 4.0])),
    ],
)
def test_serial_maps_keep_column_major_layout(call, column_major):
    r = call(column_major)
    assert r.shape == (3, 2)
    assert strides_of(r) == (8, 24)
    row_major = A(column_major.tolist())
    assert bitlist(sum(r.tolist(), [])) == bitlist(sum(call(row_major).tolist(), []))


def test_frexp_results_are_row_major(column_major):
    m, e = t.frexp(column_major)
    assert strides_of(m) == (16, 8) and strides_of(e) == (16, 8)
    assert e.tolist() == [[1.0, 0.0], [2.0, 3.0], [2.0, 3.0]]


def test_unwrap_result_is_row_major(column_major):
    r = t.unwrap(column_major, axis=0)
    assert strides_of(r) == (16, 8)
    assert r.tolist() == t.unwrap(A(column_major.tolist()), axis=0).tolist()


def test_pool_paths_allocate_column_major(column_major, thresholds):
    thresholds(expensive=1)
    for r in (t.i0(column_major), t.interp(column_major, A([0.0, 1.0]), A([0.0, 1.0]))):
        assert strides_of(r) == (8, 24)


# The slope of a bracket with an infinite or NaN neighbour is meaningless; on
# a sample point, or between equal values, the answer does not need it.
@pytest.mark.parametrize("x,xp,fp,want", [
    (2.0, [1.0, 2.0, 3.0, 4.0], [1.0, 2.0, INF, 4.0], 2.0),
    (2.0, [1.0, 2.0, 3.0, 4.0], [1.0, 2.0, NAN, 4.0], 2.0),
    (3.0, [1.0, 2.0, 3.0, 4.0], [1.0, -INF, 7.0, 4.0], 7.0),
    (0.5, [0.0, 1.0], [INF, INF], INF),
    (0.5, [-INF, INF], [10.0, 10.0], 10.0),
    (0.5, [0.0, 1.0], [-INF, 10.0], NAN),
])
@pytest.mark.parametrize("pooled", [False, True])
def test_interp_degenerate_samples(x, xp, fp, want, pooled, thresholds):
    n = 40_000 if pooled else 1
    if pooled:
        thresholds(expensive=1)
    got = t.interp(A([x] * n), A(xp), A(fp)).tolist()
    assert all(g == want or (g != g and want != want) for g in got)

import ctypes
import ctypes.util
import math

import numpy as np
import pytest

import trelvan as tv
from bitutil import (bits, bits_of, check_error, check_every_path, column_major, flat, from_bits,
                     notes, ours, same_for_every_thread_count, strides)

libm = ctypes.CDLL(ctypes.util.find_library("m"))
for _fn in ("hypot", "atan2"):
    getattr(libm, _fn).restype = ctypes.c_double
    getattr(libm, _fn).argtypes = [ctypes.c_double, ctypes.c_double]

NAMES = ["arctan2", "hypot", "gcd", "lcm", "fmax", "fmin", "nextafter", "copysign", "ldexp"]
INF, NAN = math.inf, math.nan
PI = math.pi

QNAN = from_bits(0x7FF8000000000000)
NEG_NAN = from_bits(0xFFF8000000000000)
PAYLOAD_NAN = from_bits(0x7FF8000000000123)
SNAN = from_bits(0x7FF0000000000001)
NEG_SNAN = from_bits(0xFFF4000000000042)
ANY_NAN = object()  # the C library decides the NaN's bits


# --- arguments, registration ----------------------------------------------------------------


def params(name):
    return ("y", "x") if name == "arctan2" else ("x1", "x2")


@pytest.mark.parametrize("name", NAMES)
def test_docstring_and_signature(name):
    f = getattr(tv, name)
    p1, p2 = params(name)
    assert f.__text_signature__ == f"({p1}, {p2})"
    assert name in tv.__all__
    doc = f.__doc__ or ""
    if name in ("fmax", "fmin"):
        assert doc.startswith(f"{name}：") and "NaN" in doc
    else:
        assert doc == ""


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("args, text, which", [
    (("A", 2.0), "'float' object is not an instance of 'ndarray'", 1),
    ((3, "A"), "'int' object is not an instance of 'ndarray'", 0),
    (("A", [1.0, 2.0]), "'list' object is not an instance of 'ndarray'", 1),
    ((None, "A"), "'None' is not an instance of 'ndarray'", 0),
])
def test_operands_must_be_arrays(name, args, text, which):
    a = tv.array([1.0, 2.0])
    check_error(lambda: getattr(tv, name)(*(a if x == "A" else x for x in args)), TypeError, text,
                params(name)[which])
    a.fill(0.0)  # the first argument's borrow was given back


@pytest.mark.parametrize("name", NAMES)
def test_argument_count_errors(name):
    f = getattr(tv, name)
    p1, p2 = params(name)
    a = tv.array([1.0])
    for call, text in [
        (lambda: f(a), f"{name}() missing 1 required positional argument: '{p2}'"),
        (lambda: f(a, a, a), f"{name}() takes 2 positional arguments but 3 were given"),
        (lambda: f(a, z=a), f"{name}() got an unexpected keyword argument 'z'"),
        (lambda: f(a, **{p1: a}), f"{name}() got multiple values for argument '{p1}'"),
    ]:
        check_error(call, TypeError, text)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("which", [0, 1])
def test_operand_held_exclusively(name, which, under_exclusive_borrow):
    other = tv.array([3.0])
    f = getattr(tv, name)
    err = under_exclusive_borrow(lambda a: f(a, other) if which == 0 else f(other, a),
                                 tv.array([2.0]))
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
    assert notes(err) == f"while processing '{params(name)[which]}'"


def test_keywords_same_object_and_complex_real_parts():
    a, b = tv.array([3.0, -1.0]), tv.array([4.0, 2.0])
    assert tv.arctan2(x=a, y=b).tolist() == [math.atan2(4.0, 3.0), math.atan2(2.0, -1.0)]
    assert tv.copysign(x2=a, x1=b).tolist() == [4.0, -2.0]
    assert tv.gcd(b, b).tolist() == [4.0, 2.0]
    r = tv.hypot(tv.array(3 + 1j), tv.array(4.0))
    assert r.shape == () and r.tolist() == 5.0 and not r.is_complex
    assert tv.fmax(tv.array([1 + 9j]), tv.array([2 - 9j])).tolist() == [2.0]


def test_shapes_and_shape_errors():
    f = tv.hypot
    assert f(ours(np.zeros(3)), ours(np.zeros((2, 3)))).shape == (2, 3)
    assert f(ours(np.zeros((3, 1))), ours(np.zeros((1, 4)))).shape == (3, 4)
    assert f(tv.zeros([0, 3]), tv.zeros([0, 1])).shape == (0, 3)
    assert f(tv.zeros([0]), tv.zeros([1])).shape == (0,)  # 1 stretches to 0
    assert f(tv.zeros([0]), tv.array(1.0)).shape == (0,)
    with pytest.raises(ValueError) as ei:
        f(ours(np.zeros((2, 3))), ours(np.zeros(2)))
    assert str(ei.value) == "Incompatible shapes for broadcasting: [2, 3] and [2]"
    # empty, yet too many elements to count, or too many to store
    with pytest.raises(ValueError, match="^Broadcasting failed$"):
        f(tv.zeros([2**40, 1, 0]), tv.zeros([1, 2**40, 0]))
    with pytest.raises(ValueError, match="^array is too big$"):
        f(tv.zeros([2**31, 1, 0]), tv.zeros([1, 2**31, 0]))
    with pytest.raises(MemoryError):
        f(tv.zeros([2**23, 1]), tv.zeros([1, 2**23]))


# --- element rules: edge tables ----------------------------------------------------------------

M63 = 9223372036854775808.0  # 2^63, also 2^63 - 1 rounded

EDGES = {
    "hypot": [
        (INF, NAN, INF), (NAN, -INF, INF), (-INF, 3.0, INF), (NAN, 0.0, ANY_NAN),
        (-3.0, 4.0, 5.0), (4.0, -3.0, 5.0), (-2.5, 0.0, 2.5), (0.0, -0.0, 0.0),
        (1e308, 1e308, libm.hypot(1e308, 1e308)), (3e-320, 4e-320, libm.hypot(3e-320, 4e-320)),
    ],
    "arctan2": [
        (0.0, -0.0, PI), (-0.0, -0.0, -PI), (0.0, 0.0, 0.0), (-0.0, 0.0, -0.0),
        (0.0, -2.0, PI), (-0.0, -2.0, -PI), (0.0, 2.0, 0.0), (-0.0, 2.0, -0.0),
        (-1.0, 0.0, -PI / 2), (-1.0, -0.0, -PI / 2), (1.0, 0.0, PI / 2), (1.0, -0.0, PI / 2),
        (1.0, -INF, PI), (-1.0, -INF, -PI), (1.0, INF, 0.0), (-1.0, INF, -0.0),
        (INF, 1.0, PI / 2), (-INF, -1.0, -PI / 2), (INF, -INF, 3 * PI / 4),
        (-INF, -INF, -3 * PI / 4), (INF, INF, PI / 4), (-INF, INF, -PI / 4),
        (NAN, 1.0, ANY_NAN), (1.0, NAN, ANY_NAN), (1.0, 1.0, PI / 4),
    ],
    "gcd": [
        (12, 18, 6.0), (-12, 18, 6.0), (12, -18, 6.0), (-12, -18, 6.0), (3, 5, 1.0),
        (-1, -1, 1.0), (2.5, 7.9, 1.0), (-2.5, 6, 2.0), (0.9, 6, 6.0), (-0.9, -6, 6.0),
        (0, 0, 0.0), (-0.0, -0.0, 0.0), (-0.5, -0.9, 0.0), (0, -7, 7.0), (-7, 0, 7.0),
        (NAN, 7, 7.0),
        (7, NAN, 7.0), (NAN, NAN, 0.0), (INF, 0, M63), (1e19, 1e19, M63), (INF, INF, M63),
        (INF, 7, 7.0), (INF, 14, 7.0), (INF, 6, 1.0), (1e19, 5, 1.0), (-INF, 0, M63),
        (-1e19, -1e19, M63), (-1e19, 5, 1.0), (-INF, 6, 2.0), (-INF, 2.0**62, 2.0**62),
        (INF, -INF, 1.0), (2.0**60, 3 * 2.0**58, 2.0**58), (1e18, 1e17, 1e17),
        (9223372036854774784.0, 0, 9223372036854774784.0), (2.0**53, 6, 2.0),
    ],
    "lcm": [
        (4, 6, 12.0), (12, 18, 36.0), (-4, 6, 12.0), (4, -6, 12.0), (-12, -18, 36.0),
        (1, -1, 1.0), (4294967296, 6, 12884901888.0), (4.9, 6.7, 12.0), (-4.9, 6, 12.0),
        (0.5, 3, 0.0), (0.999, -7, 0.0), (0, 5, 0.0), (5, 0, 0.0), (-0.0, 3, 0.0),
        (NAN, 3, 0.0), (3, NAN, 0.0), (-INF, 0, 0.0), (INF, NAN, 0.0),
        (4294967296, 4294967296, 4294967296.0), (1073741825, 1073741823, 2.0**60),
        (9007199254740994, 3, 27021597764222984.0), (2.0**53, 3, 27021597764222976.0),
        (INF, 1, M63), (1e19, 1, M63), (1e19, 7, M63), (INF, INF, M63), (-INF, 1, M63),
        (-1e19, -1, M63), (-1e19, 2, M63), (-INF, 2.0**62, M63), (-INF, -INF, M63),
        # beyond 2^63: the exact multiple, rounded once
        (4294967297, 4294967295, 18446744073709551615.0), (-INF, 3, 3 * M63),
        (3e18, 7, 2.1e19), (INF, -INF, float((2**63 - 1) * 2**63)),
    ],
    "fmax": [
        (1, 3, 3.0), (5, 4, 5.0), (-2, -2, -2.0), (INF, 7, INF), (-INF, 7, 7.0),
        (-INF, INF, INF), (-5e-324, 0.0, 0.0), (NAN, 3, 3.0), (3, NAN, 3.0), (NAN, INF, INF),
        (-INF, NAN, -INF), (0.0, -0.0, 0.0), (-0.0, 0.0, -0.0), (QNAN, NEG_NAN, NEG_NAN),
        (NEG_NAN, PAYLOAD_NAN, PAYLOAD_NAN), (QNAN, SNAN, SNAN), (SNAN, NEG_SNAN, NEG_SNAN),
        (NAN, NEG_SNAN, NEG_SNAN),
    ],
    "fmin": [
        (1, 3, 1.0), (5, 4, 4.0), (-2, -2, -2.0), (-INF, 7, -INF), (INF, 7, 7.0),
        (INF, -INF, -INF), (5e-324, 0.0, 0.0), (NAN, 3, 3.0), (3, NAN, 3.0),
        (NAN, -INF, -INF), (INF, NAN, INF), (0.0, -0.0, 0.0), (-0.0, 0.0, -0.0),
        (QNAN, NEG_NAN, NEG_NAN), (NEG_NAN, PAYLOAD_NAN, PAYLOAD_NAN), (QNAN, SNAN, SNAN),
        (SNAN, NEG_SNAN, NEG_SNAN),
    ],
    "nextafter": [(a, b, from_bits(w)) for a, b, w in [
        (1.0, 2.0, 0x3FF0000000000001), (1.0, 0.0, 0x3FEFFFFFFFFFFFFF),
        (1.0, INF, 0x3FF0000000000001), (2.0, 1.0, 0x3FFFFFFFFFFFFFFF),
        (-1.0, 0.0, 0xBFEFFFFFFFFFFFFF), (-1.0, -2.0, 0xBFF0000000000001),
        (0.0, 1.0, 0x1), (-0.0, 1.0, 0x1), (0.0, -1.0, 0x8000000000000001),
        (-0.0, -1.0, 0x8000000000000001), (0.0, -0.0, 0x8000000000000000),
        (-0.0, 0.0, 0x0), (5e-324, -1.0, 0x0), (-5e-324, 1.0, 0x8000000000000000),
        (from_bits(0x0010000000000000), 0.0, 0x000FFFFFFFFFFFFF),
        (from_bits(0x000FFFFFFFFFFFFF), 1.0, 0x0010000000000000),
        (INF, 0.0, 0x7FEFFFFFFFFFFFFF), (INF, -INF, 0x7FEFFFFFFFFFFFFF),
        (-INF, 0.0, 0xFFEFFFFFFFFFFFFF), (INF, INF, 0x7FF0000000000000),
        (-INF, -INF, 0xFFF0000000000000), (1.7976931348623157e308, INF, 0x7FF0000000000000),
        (-1.7976931348623157e308, -INF, 0xFFF0000000000000),
        (1.7976931348623157e308, 0.0, 0x7FEFFFFFFFFFFFFE), (2.0, 2.0, 0x4000000000000000),
        (QNAN, 1.0, 0x7FF8000000000000), (1.0, QNAN, 0x7FF8000000000000),
        (NAN, NAN, 0x7FF8000000000000), (NEG_NAN, 1.0, 0x7FF8000000000000),
        (PAYLOAD_NAN, 2.0, 0x7FF8000000000000), (SNAN, 1.0, 0x7FF8000000000000),
        (0.0, NEG_SNAN, 0x7FF8000000000000), (INF, NAN, 0x7FF8000000000000),
    ]],
    "copysign": [
        (3, -1, -3.0), (-3, 1, 3.0), (-3, -2, -3.0), (3, 2, 3.0), (2, -3, -2.0),
        (1, -0.0, -1.0), (-1, 0.0, 1.0), (0.0, -1, -0.0), (-0.0, 1, 0.0),
        (0.0, -0.0, -0.0), (-0.0, 0.0, 0.0), (1, QNAN, 1.0), (-INF, QNAN, INF),
        (1, NEG_NAN, -1.0), (INF, NEG_NAN, -INF), (PAYLOAD_NAN, -1, from_bits(0xFFF8000000000123)),
        (NEG_NAN, 1, QNAN), (SNAN, -1, from_bits(0xFFF0000000000001)), (SNAN, NEG_NAN, -SNAN),
        (INF, -0.0, -INF), (2, -INF, -2.0), (5e-324, -1, -5e-324),
        (-1.7976931348623157e308, 0.0, 1.7976931348623157e308),
    ],
    "ldexp": [
        (5, 2.7, 20.0), (5, -2.7, 1.25), (5, 0.9, 5.0), (7, -0.5, 7.0), (-3, 2, -12.0),
        (2, 3, 16.0), (3, 2, 12.0), (5, NAN, 5.0), (-0.0, NAN, -0.0), (NAN, 3, ANY_NAN),
        (1, 1023, 2.0**1023), (1.5, 1023, 1.348269851146737e308), (2, 1023, INF),
        (1.7976931348623157e308, 1, INF), (1.7976931348623157e308, -1, 8.988465674311579e307),
        (-2, 1024, -INF), (5e-324, 1023, 2.0**-51), (1, -1022, 2.2250738585072014e-308),
        (1, -1023, 1.1125369292536007e-308), (3, -1023, 3.337610787760802e-308),
        (2.0**-51, -1023, 5e-324), (2.0**-52, -1023, 0.0), (1.5 * 2.0**-51, -1023, 1e-323),
        (1.0000000000000002, -1023, 1.1125369292536007e-308), (0, 5, 0.0), (-0.0, 5, -0.0),
        (0, -2000, 0.0), (-0.0, -2000, -0.0), (-1, -2000, -0.0), (INF, -1023, INF),
        (-INF, 3, -INF), (INF, 2000, INF), (1, 1e10, INF), (1, -1e10, 0.0), (1, 2.0**32, INF),
        (1, 1023.9999, 2.0**1023), (1, -1023.9999, 2.0**-1023),
        # a·2^n rounded once for every n
        (0.5, 1024, 2.0**1023), (5e-324, 1024, 2.0**-50), (1, -1024, 2.0**-1024),
        (2, -1024, 2.0**-1023), (2.0**1000, -1030, 2.0**-30), (0, 2000, 0.0),
        (-0.0, INF, -0.0), (0, INF, 0.0), (INF, -2000, INF), (INF, -INF, INF), (1, INF, INF),
        (1, -INF, 0.0), (5e-324, 2098, INF), (2.0**-1074, 2097, 2.0**1023),
        (1.75, -1075, 5e-324), (0.5, -1074, 0.0), (1.5 * 2.0**1023, -2097, 1e-323),
        (2.0**1023, -2098, 0.0), (-(2.0**1023), -2099, -0.0), (2.0**1000, -2200, 0.0),
    ],
}


def same(got, want):
    if want is ANY_NAN:
        return math.isnan(got)
    return bits_of(got) == bits_of(float(want))


def check_table(name, got):
    rows = EDGES[name]
    bad = [(a, b, g, w) for (a, b, w), g in zip(rows, got) if not same(g, w)]
    assert not bad


@pytest.mark.parametrize("name", NAMES)
def test_edge_table_every_path(thresholds, name):
    rows = EDGES[name]
    f = getattr(tv, name)
    a = np.array([r[0] for r in rows], dtype=float)
    b = np.array([r[1] for r in rows], dtype=float)
    n = len(rows)
    for cheap in (2**62, 1):
        thresholds(cheap)
        check_table(name, list(flat(f(ours(a), ours(b)).tolist())))                # same shape
        check_table(name, list(flat(f(ours(a), ours(b.reshape(1, n))).tolist())))  # general
        check_table(name, list(flat(f(ours(a.reshape(n, 1)).T, ours(b)).tolist())))  # a view
        # scalar-left and scalar-right paths
        left = [f(tv.array(x), ours([y, y])).tolist()[1] for x, y in zip(a, b)]
        right = [f(ours([x, x]), tv.array(y)).tolist()[1] for x, y in zip(a, b)]
        check_table(name, left)
        check_table(name, right)


# --- agreement with the references ---------------------------------------------------------------

SPECIALS = [0.0, -0.0, 1.0, -1.0, 2.5, -7.0, 0.5, 5e-324, -5e-324, 2.2250738585072014e-308,
            1e308, -1.7976931348623157e308, INF, -INF, NAN, NEG_NAN, PAYLOAD_NAN, SNAN,
            12.0, 2.0**62, -(2.0**63), 1e19, 3.0, 1023.5, -1030.0, 2000.0]


def random_pairs(seed, n=20000):
    rng = np.random.default_rng(seed)
    with np.errstate(over="ignore"):  # a few infinities are welcome
        a = rng.standard_normal(n) * 10.0 ** rng.integers(-310, 309, n)
        b = rng.standard_normal(n) * 10.0 ** rng.integers(-310, 309, n)
    return a, b


@pytest.mark.parametrize("name, fn", [("hypot", libm.hypot), ("arctan2", libm.atan2)])
def test_c_library_bits(name, fn):
    a, b = random_pairs(1)
    a = np.concatenate([a, np.repeat(SPECIALS, len(SPECIALS))])
    b = np.concatenate([b, np.tile(SPECIALS, len(SPECIALS))])
    got = bits(getattr(tv, name)(ours(a), ours(b)))
    want = [bits_of(fn(x, y)) for x, y in zip(a, b)]
    assert got == want


@pytest.mark.parametrize("name", ["fmax", "fmin", "nextafter", "copysign"])
def test_agrees_with_numpy_on_ordinary_values(name):
    a, b = random_pairs(2)
    a[::9] = b[::9]  # ties
    a[::11] = 0.0
    got = np.array(getattr(tv, name)(ours(a), ours(b)).tolist())
    want = getattr(np, name)(a, b)
    assert got.view(np.uint64).tolist() == want.view(np.uint64).tolist()


def test_ldexp_agrees_with_numpy_for_any_integer_exponent():
    rng = np.random.default_rng(3)
    a, _ = random_pairs(3)
    a[:7] = [5e-324, -2.0**-1060, 1.7976931348623157e308, 0.0, -0.0, INF, -INF]
    n = np.concatenate([rng.integers(-2300, 2300, a.size // 2),
                        rng.integers(-2**40, 2**40, a.size - a.size // 2)])
    with np.errstate(all="ignore"):
        want = np.ldexp(a, n)
    got = np.array(tv.ldexp(ours(a), ours(n.astype(float))).tolist())
    assert got.view(np.uint64).tolist() == want.view(np.uint64).tolist()


def test_gcd_lcm_agree_with_numpy_int64():
    rng = np.random.default_rng(4)
    a = rng.integers(-2**26, 2**26, 20000)
    b = rng.integers(-2**26, 2**26, 20000)
    a[::7] = 0
    b[::5] = rng.integers(-50, 50, b[::5].size)
    a[::3] *= rng.integers(1, 1000, a[::3].size)  # shared factors
    for name in ("gcd", "lcm"):
        got = getattr(tv, name)(ours(a.astype(float)), ours(b.astype(float))).tolist()
        assert got == getattr(np, name)(a, b).astype(float).tolist()


def test_lcm_beyond_int64_is_the_exact_multiple_rounded_once():
    rng = np.random.default_rng(5)
    p = [int(v) for v in rng.integers(1, 2**62, 5000)] + [2**62 + 2**k for k in range(62)]
    q = [int(v) for v in rng.integers(1, 2**62, 5000)] + [2**62 - 2**k - 1 for k in range(62)]
    got = tv.lcm(ours([float(v) for v in p]), ours([float(v) for v in q])).tolist()
    # the integers the float64 operands hold
    want = [float(math.lcm(int(float(x)), int(float(y)))) for x, y in zip(p, q)]
    assert got == want


# --- paths, layouts, threads ----------------------------------------------------------------


@pytest.mark.parametrize("name", NAMES)
def test_every_path_gives_the_element_bits(thresholds, name):
    check_every_path(thresholds, getattr(tv, name), SPECIALS)


def test_thread_count_changes_no_bits(thresholds):
    thresholds(1)
    rng = np.random.default_rng(6)
    a = rng.standard_normal((64, 33)) * 1e3
    b = rng.standard_normal((64, 33)) * 1e3
    a.flat[::5] = np.resize(SPECIALS, a.flat[::5].size)
    cases = [(a, b), (a[:, :1], b[:1, :]), (a, np.float64(2.5)), (np.float64(NAN), b)]
    same_for_every_thread_count(lambda: [(bits(r), strides(r)) for name in NAMES for x, y in cases
                                         for r in [getattr(tv, name)(ours(x), ours(y))]])


@pytest.mark.parametrize("sa, sb, want", [
    ((3, 1, 1), (1, 4, 1), (1, 3, 12)),
    ((3, 1), (1, 4), (4, 1)),
])
def test_general_path_layout(thresholds, sa, sb, want):
    for cheap in (2**62, 1):
        thresholds(cheap)
        assert strides(tv.copysign(ours(np.ones(sa)), ours(np.ones(sb)))) == want


def test_scalar_path_keeps_column_major_operand(thresholds):
    c = column_major(np.arange(12.0).reshape(4, 3).T)
    for cheap in (2**62, 1):
        thresholds(cheap)
        r = tv.ldexp(c, tv.array(1.0))
        assert strides(r) == (1, 3)
        assert r.tolist() == (np.arange(12.0).reshape(4, 3).T * 2).tolist()


def test_operands_unchanged_and_result_new():
    a, b = tv.array([1.0, -2.0]), tv.array([-0.0, 3.0])
    for name in NAMES:
        r = getattr(tv, name)(a, b)
        assert r is not a and r is not b and type(r) is tv.ndarray
    assert a.tolist() == [1.0, -2.0] and bits(b) == [bits_of(-0.0), bits_of(3.0)]


@pytest.mark.parametrize("cheap", [2**62, 1])
def test_the_interpreter_lock_stays_held(thresholds, calls_that_let_others_run, cheap):
    thresholds(cheap)
    a = tv.array(np.linspace(0.5, 2.0, 300_000).tolist())
    assert calls_that_let_others_run(lambda: tv.arctan2(a, a)) == 0

import ctypes
import ctypes.util
import math
import random
import struct
from fractions import Fraction

import numpy as np
import pytest

import trelvan as t

INF = math.inf
NAN = math.nan


def bits(values):
    return [struct.unpack("<Q", struct.pack("<d", v))[0] for v in values]


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def same_bits(got, want, nan_bits=True):
    # nan_bits=False: any NaN matches any NaN (the C library's NaN sign is its own).
    if not nan_bits:
        got = [NAN if math.isnan(v) else v for v in got]
        want = [NAN if math.isnan(v) else v for v in want]
    assert bits(got) == bits(want), (got, want)


def byte_strides(arr):
    try:
        return memoryview(arr).strides
    except TypeError:
        pytest.skip("buffer export not available")


def transposed(arr):
    if not hasattr(arr, "T"):
        pytest.skip("transpose not available")
    return arr.T


def libm_or_nan(f, poles=()):
    # Python's math functions call the C library but raise on domain errors,
    # poles and overflow, where the C library returns NaN or an infinity.
    def g(x):
        try:
            return f(x)
        except ValueError:
            return -INF if x in poles else NAN
        except OverflowError:
            return INF
    return g


def atanh_formula(x):
    # Negative x take the value of -x, negated.
    if x < 0:
        return -atanh_formula(-x)
    return 0.5 * libm_or_nan(math.log1p, (-1.0,))((x + x) / (1.0 - x)) if x != 1.0 else INF


# name -> (reference, threshold class); references give the exact bits wanted.
REAL_FUNCTIONS = {
    "log1p": (libm_or_nan(math.log1p, (-1.0,)), "expensive"),
    "expm1": (libm_or_nan(math.expm1), "expensive"),
    "acosh": (libm_or_nan(math.acosh), "expensive"),
    "asinh": (libm_or_nan(math.asinh), "expensive"),
    "atanh": (atanh_formula, "expensive"),
    "cbrt": (None, "expensive"),
    "sign": (lambda x: 1.0 if x > 0 else (-1.0 if x < 0 else 0.0), "cheap"),
    "log2": (libm_or_nan(math.log2, (0.0,)), "expensive"),
    "asin": (libm_or_nan(math.asin), "expensive"),
    "acos": (libm_or_nan(math.acos), "expensive"),
    "atan": (libm_or_nan(math.atan), "expensive"),
    "abs": (math.fabs, "cheap"),
    "floor": (lambda x: float(np.floor(x)), "cheap"),
    "ceil": (lambda x: float(np.ceil(x)), "cheap"),
    "trunc": (lambda x: float(np.trunc(x)), "cheap"),
    "fix": (lambda x: float(np.trunc(x)), "cheap"),
    "square": (lambda x: x * x, "cheap"),
    "reciprocal": (lambda x: 1.0 / x if x != 0 else math.copysign(INF, x), "cheap"),
    "deg2rad": (lambda x: x * 0.017453292519943295, "cheap"),
    "rad2deg": (lambda x: x * 57.29577951308232, "cheap"),
    "sin": (libm_or_nan(math.sin), "expensive"),
    "cos": (libm_or_nan(math.cos), "expensive"),
    "tan": (libm_or_nan(math.tan), "expensive"),
    "exp": (libm_or_nan(math.exp), "expensive"),
    "log": (libm_or_nan(math.log, (0.0,)), "expensive"),
    "log10": (libm_or_nan(math.log10, (0.0,)), "expensive"),
    "cosh": (libm_or_nan(math.cosh), "expensive"),
    "sinh": (lambda x: math.copysign(libm_or_nan(math.sinh)(abs(x)), x), "expensive"),
    "tanh": (libm_or_nan(math.tanh), "expensive"),
    "sqrt": (libm_or_nan(math.sqrt), "medium"),
}

ORDINARY = [0.1, 0.5, 0.75, 0.9999, 1.5, 2.0, 3.7, 10.0, 123.456, 1e5, 7e-8]
ORDINARY = ORDINARY + [-v for v in ORDINARY]


# cbrt has no reference here: the exact-rounding tests cover it
@pytest.mark.parametrize("name", sorted(n for n, (ref, _) in REAL_FUNCTIONS.items() if ref))
def test_values_are_the_reference_bits(name):
    ref, _ = REAL_FUNCTIONS[name]
    xs = ORDINARY + [0.0, -0.0, 1.0, -1.0, 2.5, -2.5, 1e300, -1e300, 5e-324]
    got = getattr(t, name)(t.array(xs)).tolist()
    same_bits(got, [ref(x) for x in xs], nan_bits=False)


LIBM = ctypes.CDLL(ctypes.util.find_library("m")) if ctypes.util.find_library("m") else None
LIBM_NAMES = ["sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "asinh",
              "acosh", "exp", "expm1", "log", "log2", "log10", "log1p", "sqrt"]
SPECIAL = [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, INF, -INF, 5e-324, -5e-324,
           2.2250738585072014e-308, 1e-300, -1e-300, 1e-17, -1e-8, 0.9999999999999999,
           -0.9999999999999999, 1.0000000000000002, 3.141592653589793, 1e22, -1e22, 709.78,
           710.0, -745.2, -746.0, 1e300, -1e300, 1.7976931348623157e308,
           from_bits(0x7FF8_0000_0000_0000), from_bits(0xFFF8_0000_0000_0000),
           from_bits(0x7FF8_0000_0000_1234), from_bits(0xFFF8_0000_0000_4321)]


@pytest.mark.skipif(LIBM is None, reason="no C mathematics library to ask")
@pytest.mark.parametrize("name", LIBM_NAMES + ["atanh"])
def test_special_values_are_the_c_library_bits(name):
    def libm(fname):
        f = getattr(LIBM, fname)
        f.restype, f.argtypes = ctypes.c_double, [ctypes.c_double]
        return f
    if name == "atanh":
        log1p = libm("log1p")
        def f(x):
            return INF if x == 1.0 else 0.5 * log1p((x + x) / (1.0 - x))
        want = [-f(-x) if x < 0 else f(x) for x in SPECIAL]
    else:
        want = [libm(name)(x) for x in SPECIAL]
    same_bits(getattr(t, name)(t.array(SPECIAL)).tolist(), want)  # NaN signs and payloads too


@pytest.mark.parametrize("name, x, want", [
    ("sign", -2.0, -1.0), ("sign", -0.0, 0.0), ("sign", 0.0, 0.0), ("sign", 3.0, 1.0),
    ("sign", NAN, 0.0), ("sign", -INF, -1.0), ("sign", INF, 1.0),
    ("atanh", 1.0, INF), ("atanh", -1.0, -INF), ("atanh", -0.0, -0.0),
    ("atanh", 2.0, NAN), ("atanh", INF, NAN),
    ("deg2rad", 180.0, 3.141592653589793), ("rad2deg", 3.141592653589793, 180.0),
    ("reciprocal", 0.0, INF), ("reciprocal", -0.0, -INF),
    ("trunc", -0.7, -0.0), ("ceil", -0.3, -0.0), ("floor", -0.0, -0.0), ("floor", -0.3, -1.0),
    ("fix", -2.5, -2.0), ("fix", 2.5, 2.0), ("fix", -0.5, -0.0), ("trunc", -2.5, -2.0),
    ("floor", 4503599627370495.5, 4503599627370495.0),
    ("ceil", -4503599627370495.5, -4503599627370495.0),
    ("ceil", 4503599627370495.5, 4503599627370496.0),
    ("floor", -1e300, -1e300), ("ceil", -INF, -INF), ("trunc", 5e-324, 0.0),
    ("ceil", 5e-324, 1.0), ("floor", -5e-324, -1.0),
    ("log2", 0.0, -INF), ("log2", -1.0, NAN), ("log1p", -1.0, -INF), ("acosh", 0.5, NAN),
    ("asin", 2.0, NAN), ("acos", 2.0, NAN),
    ("square", -0.0, 0.0), ("abs", -INF, INF), ("abs", -0.0, 0.0),
    ("cbrt", -0.0, -0.0), ("cbrt", -INF, -INF), ("cbrt", 27.0, 3.0), ("cbrt", -8.0, -2.0),
])
def test_special_values(name, x, want):
    same_bits(getattr(t, name)(t.array([x])).tolist(), [want], nan_bits=False)


@pytest.mark.parametrize("name", ["floor", "ceil", "trunc", "fix", "abs", "sign", "square"])
def test_nan_payload_and_sign_pass_through_cheap_kernels(name):
    quiet_neg = from_bits(0xFFF8_0000_0000_1234)
    got = getattr(t, name)(t.array([quiet_neg])).tolist()[0]
    assert math.isnan(got) or name == "sign"
    if name in ("floor", "ceil", "trunc", "fix"):
        same_bits([got], [quiet_neg])


@pytest.mark.parametrize("name", ["floor", "ceil", "trunc", "fix"])
def test_rounding_agrees_with_numpy_bitwise(name):
    rnd = random.Random(5)
    xs = [rnd.uniform(-4, 4) for _ in range(3000)]
    xs += [rnd.uniform(-1e17, 1e17) for _ in range(1000)]
    xs += [from_bits(rnd.getrandbits(64)) for _ in range(3000)]
    xs += [k + 0.5 for k in range(-6, 6)] + [2.0 ** 52 - 0.5, -(2.0 ** 52) + 0.5, 2.0 ** 53]
    # Signalling and quiet NaNs with payloads: quieted, payload and sign kept.
    xs += [from_bits(b) for b in (0x7FF4_0000_0000_0001, 0xFFF0_0000_0000_0ABC,
                                  0x7FF8_0000_0000_0002, 0xFFF8_0000_0000_0000)]
    oracle = {"floor": np.floor, "ceil": np.ceil, "trunc": np.trunc, "fix": np.trunc}[name]
    with np.errstate(invalid="ignore"):
        want = oracle(np.array(xs)).tolist()
    same_bits(getattr(t, name)(t.array(xs)).tolist(), want)


def test_atanh_uses_the_log1p_formula():
    rnd = random.Random(11)
    xs = [rnd.uniform(-0.999, 0.999) for _ in range(2000)] + [1e-300, -1e-17, 0.5]
    same_bits(t.atanh(t.array(xs)).tolist(), [atanh_formula(x) for x in xs], nan_bits=False)


@pytest.mark.parametrize("x, want", [
    (-0.9999999999999999, -18.714973875118524),
    (0.9999999999999999, 18.714973875118524),
])
def test_atanh_near_minus_one_as_near_one(x, want):
    assert t.atanh(t.array([x])).tolist() == [want]


@pytest.mark.parametrize("pooled", [False, True])
def test_atanh_is_odd_bit_for_bit(pooled, thresholds):
    rnd = random.Random(17)
    xs = [rnd.uniform(0.0, 1.0) for _ in range(3000)]
    xs += [1.0 - 2.0 ** -k for k in range(1, 54)] + [2.0 ** -k for k in range(0, 1075, 7)]
    xs += [0.0, 1.0, 2.0, INF]
    thresholds(expensive=1 if pooled else 10**9)
    pos = t.atanh(t.array(xs)).tolist()
    neg = t.atanh(t.array([-x for x in xs])).tolist()
    same_bits(neg, [-v for v in pos])


def test_atanh_near_minus_one_is_accurate():
    mpmath = pytest.importorskip("mpmath")
    mpmath.mp.prec = 200
    rnd = random.Random(23)
    xs = [-(1.0 - 2.0 ** -k) for k in range(1, 54)] + [-(1 - 1e-15)]
    xs += [rnd.uniform(-1.0, -0.5) for _ in range(300)]
    got = t.atanh(t.array(xs)).tolist()
    for x, g in zip(xs, got):
        exact = mpmath.atanh(mpmath.mpf(x))
        # a few units in the last place, as on the positive side
        assert abs(mpmath.mpf(g) - exact) <= 3 * math.ulp(g), (x, g)


NUMPY_PEERS = {
    "log1p": np.log1p, "expm1": np.expm1, "acosh": np.arccosh, "asinh": np.arcsinh,
    "atanh": np.arctanh, "cbrt": np.cbrt, "sign": np.sign, "log2": np.log2, "asin": np.arcsin,
    "acos": np.arccos, "atan": np.arctan, "abs": np.abs, "floor": np.floor, "ceil": np.ceil,
    "trunc": np.trunc, "fix": np.fix, "square": np.square, "reciprocal": np.reciprocal,
    "deg2rad": np.deg2rad, "rad2deg": np.rad2deg,
}


@pytest.mark.parametrize("name", sorted(NUMPY_PEERS))
def test_agrees_with_numpy_on_ordinary_inputs(name):
    rnd = random.Random(3)
    if name == "acosh":
        xs = [rnd.uniform(1, 50) for _ in range(500)]
    elif name in ("atanh", "asin", "acos"):
        xs = [rnd.uniform(-0.99, 0.99) for _ in range(500)]
    elif name in ("log1p",):
        xs = [rnd.uniform(-0.9, 50) for _ in range(500)]
    elif name == "log2":
        xs = [rnd.uniform(1e-3, 1e3) for _ in range(500)]
    else:
        xs = [rnd.uniform(-50, 50) for _ in range(500)]
    got = np.array(getattr(t, name)(t.array(xs)).tolist())
    want = NUMPY_PEERS[name](np.array(xs))
    tol = 4e-16 * np.abs(want)
    if name == "atanh":
        # The rounding of the quotient u = 2|x| / (1 - |x|) passes through
        # log1p scaled by u / ((1 + u) log1p(u)).
        u = 2 * np.abs(xs) / (1 - np.abs(xs))
        tol += 2.3e-16 * np.abs(u) / (1 + u)
    assert np.all(np.abs(got - want) <= tol)


# --- cube root: exact rounding ------------------------------------------------------


def is_correctly_rounded_cbrt(x, y):
    if math.isnan(x):
        return math.isnan(y)
    if x == 0 or math.isinf(x):
        return bits([y]) == bits([x])
    if math.copysign(1, y) != math.copysign(1, x) or not math.isfinite(y):
        return False
    ax, ay = Fraction(abs(x)), abs(y)
    lo = (Fraction(ay) + Fraction(math.nextafter(ay, 0))) / 2
    hi = (Fraction(ay) + Fraction(math.nextafter(ay, INF))) / 2
    return lo ** 3 < ax < hi ** 3


def cbrt_inputs():
    rnd = random.Random(2024)
    xs = [from_bits(rnd.getrandbits(64)) for _ in range(4000)]  # every exponent range
    xs += [rnd.uniform(1, 8) for _ in range(2000)]
    xs += [from_bits(rnd.getrandbits(52)) for _ in range(300)]  # subnormals
    xs += [5e-324, -5e-324, 2.2250738585072014e-308, 2.225073858507201e-308,
           1.7976931348623157e308, -1.7976931348623157e308, 8.0 - 2 ** -50, 8.0, 1.0,
           1.0 + 2 ** -52, 1.0 - 2 ** -53, 2.0, 4.0, 0.001, 1e-300, 1e300]
    # Cubes and near-cubes of integers and of short binary fractions.
    for k in list(range(1, 300)) + [2 ** 17 + 1, 208063, 2 ** 20 - 3]:
        c = float(k) ** 3
        xs += [c, math.nextafter(c, 0), math.nextafter(c, INF), c / 2 ** 30]
    return xs + [-x for x in xs[:500]]


def near_midpoint_cubes(tries=200_000):
    """Doubles in [1, 8) whose cube root lies within 1e-5 units in the last
    place of a midpoint between two doubles: the inputs whose rounding is
    hardest to decide."""
    rnd = random.Random(99)
    found = []
    for _ in range(tries):
        y = rnd.getrandbits(52) | (1 << 52)  # root = y * 2^-52 in [1, 2)
        c = (2 * y + 1) ** 3                   # (midpoint * 2^53)^3
        g = c.bit_length() - 160               # the cube lies in [2^g, 2^(g+1))
        shift = 107 + g
        m = ((c + (1 << (shift - 1))) >> shift) << g  # nearest double * 2^52
        off = (m << 107) - c
        if abs(off) < 1e-5 * 6 * (2 * y + 1) ** 2:
            found.append(m / 2.0 ** 52)
    return found


def test_cbrt_is_correctly_rounded_next_to_midpoints():
    hard = near_midpoint_cubes()
    assert len(hard) >= 5
    xs = [h * 2.0 ** (3 * k) for h in hard for k in (-340, -5, 0, 7, 300)]
    xs += [-x for x in xs]
    ys = t.cbrt(t.array(xs)).tolist()
    bad = [(x, y) for x, y in zip(xs, ys) if not is_correctly_rounded_cbrt(x, y)]
    assert not bad, bad[:5]


def test_cbrt_is_correctly_rounded():
    xs = cbrt_inputs()
    ys = t.cbrt(t.array(xs)).tolist()
    bad = [(x, y) for x, y in zip(xs, ys) if not is_correctly_rounded_cbrt(x, y)]
    assert not bad, bad[:5]


def test_cbrt_of_exact_cubes_is_exact():
    ks = list(range(-2000, 2001, 7)) + [208063, -208063]
    ys = t.cbrt(t.array([float(k) ** 3 for k in ks])).tolist()
    assert ys == [float(k) for k in ks]
    # Subnormal cubes: k^3 * 2^-1074 has the root k * 2^-358.
    ks = list(range(1, 3000, 7)) + [165140, 2 ** 17 - 1]
    xs = [math.ldexp(float(k ** 3), -1074) for k in ks]
    assert max(xs) < 2.2250738585072014e-308
    ys = t.cbrt(t.array(xs + [-x for x in xs])).tolist()
    want = [math.ldexp(float(k), -358) for k in ks]
    assert ys == want + [-w for w in want]


def test_cbrt_nan_keeps_payload():
    x = from_bits(0x7FF8_0000_0000_00AB)
    same_bits(t.cbrt(t.array([x])).tolist(), [x])


# --- the functions' contract ------------------------------------------------------------


COMPLEX_AWARE = {"sin", "cos", "tan", "exp", "log", "log10", "cosh", "sinh", "tanh", "sqrt"}


@pytest.mark.parametrize("name", sorted(set(REAL_FUNCTIONS) - COMPLEX_AWARE))
def test_real_only_functions_read_the_real_part(name):
    c = t.array([1.5 + 2j, -0.25 - 7j, 0.5 + 0j])
    got = getattr(t, name)(c)
    if name == "abs":
        assert got.tolist() == [math.hypot(1.5, 2), math.hypot(-0.25, -7), 0.5]
    else:
        same_bits(got.tolist(), getattr(t, name)(t.array([1.5, -0.25, 0.5])).tolist())
    assert got.dtype == "float64" and not got.is_complex


@pytest.mark.parametrize("name", sorted(REAL_FUNCTIONS))
def test_argument_handling(name):
    f = getattr(t, name)
    assert f.__text_signature__ == "(x)" and not f.__doc__  # the docstring is the signature alone
    assert f(x=t.array([1.0])).shape == (1,)
    with pytest.raises(TypeError, match=r"'float' object is not an instance of 'ndarray'") as e:
        f(3.0)
    assert "while processing 'x'" in getattr(e.value, "__notes__", [])
    with pytest.raises(TypeError, match=r"^'None' is not an instance of 'ndarray'"):
        f(None)
    with pytest.raises(TypeError, match=r"list"):
        f([1.0, 2.0])
    with pytest.raises(TypeError):
        f()
    with pytest.raises(TypeError):
        f(t.array([1.0]), t.array([1.0]))
    with pytest.raises(TypeError, match="unexpected keyword argument 'y'"):
        f(y=t.array([1.0]))


@pytest.mark.parametrize("name", sorted(REAL_FUNCTIONS))
@pytest.mark.parametrize("shape", [(), (0,), (3, 0), (2, 3)])
def test_shapes_are_kept(name, shape):
    n = math.prod(shape)
    a = t.array(np.arange(n, dtype=float).reshape(shape).tolist()) if shape else t.array(0.5)
    r = getattr(t, name)(a)
    assert r.shape == shape
    assert r is not a
    if n == 0:
        assert r.tolist() == a.tolist()


def test_input_is_left_unchanged():
    a = t.array([-1.5, 2.0, -0.0])
    for name in REAL_FUNCTIONS:
        getattr(t, name)(a)
    same_bits(a.tolist(), [-1.5, 2.0, -0.0])


@pytest.mark.parametrize("call, noted", [("t.floor(a)", True), ("t.log1p(a)", True),
                                          ("t.cbrt(a)", True), ("t.abs(c)", True),
                                          ("-a", False), ("abs(c)", False)])
def test_operand_held_exclusively(call, noted):
    a = t.array([1.0, 2.0])
    c = a + 1j
    seen = []

    class Probe:
        # Runs while fill holds the array exclusively.
        def __float__(self):
            try:
                eval(call, {"t": t, "a": a, "c": c})
            except RuntimeError as e:
                seen.append(e)
            return 0.0

    (c if "c)" in call else a).fill(Probe())
    assert [str(e) for e in seen] == ["Already mutably borrowed"]
    assert (getattr(seen[0], "__notes__", []) == ["while processing 'x'"]) == noted


# --- abs of complex arrays ----------------------------------------------------------------


@pytest.mark.parametrize("z, want", [
    (3 + 4j, 5.0), (-5 - 12j, 13.0), (complex(-0.0, 0.0), 0.0),
    (1e200 + 1e200j, math.hypot(1e200, 1e200)),
    (1e-200 + 1e-200j, math.hypot(1e-200, 1e-200)),
    (complex(INF, NAN), INF), (complex(NAN, -INF), INF), (complex(NAN, 1.0), NAN),
])
def test_abs_of_complex_uses_hypot(z, want):
    for f in (t.abs, abs):
        r = f(t.array([z, 1j]))
        assert not r.is_complex
        same_bits(r.tolist(), [want, 1.0])


def test_abs_of_complex_with_zero_imaginary_parts_is_magnitude_of_real(thresholds):
    thresholds(cheap=1)
    xs = [-2.0, 3.5, -0.0, -INF]
    c = t.array([complex(x, 0) for x in xs])
    assert c.is_complex
    same_bits(t.abs(c).tolist(), [2.0, 3.5, 0.0, INF])


# --- unary operators --------------------------------------------------------------------------


def test_negative_flips_the_sign_bit():
    xs = [0.0, -0.0, INF, -INF, from_bits(0x7FF8_0000_0000_0001), 1.5, -2.25]
    got = (-t.array(xs)).tolist()
    assert bits(got) == [b ^ (1 << 63) for b in bits(xs)]


def test_abs_operator_clears_the_sign_bit():
    xs = [0.0, -0.0, INF, -INF, from_bits(0xFFF8_0000_0000_0001), 1.5, -2.25]
    got = abs(t.array(xs)).tolist()
    assert bits(got) == [b & ~(1 << 63) for b in bits(xs)]


def test_negative_of_complex_negates_both_parts():
    r = -t.array([1 + 2j, complex(-0.0, 0.0)])
    assert r.is_complex
    same_bits(r.real.tolist(), [-1.0, 0.0])
    same_bits(r.imag.tolist(), [-2.0, -0.0])


@pytest.mark.parametrize("value", [2.5, [], [[1.0, -2.0]], [[]], 1 - 1j])
def test_unary_operators_keep_shape(value):
    a = t.array(value)
    for r in (-a, abs(a)):
        assert r.shape == a.shape
        assert r is not a
    assert not abs(a).is_complex
    assert (-a).is_complex == a.is_complex


@pytest.mark.parametrize("op", [lambda a: +a, lambda a: ~a])
def test_unary_plus_and_invert_are_not_supported(op):
    with pytest.raises(TypeError):
        op(t.array([1.0]))


# --- layouts and the parallel path -------------------------------------------------------------


def column_major(rows, cols):
    base = t.array(np.arange(rows * cols, dtype=float).reshape(cols, rows).tolist())
    return transposed(base)  # a column-major copy


@pytest.mark.parametrize("name", sorted(REAL_FUNCTIONS))
@pytest.mark.parametrize("parallel", [False, True])
def test_column_major_input_gives_column_major_result(name, parallel, thresholds):
    a = column_major(37, 29)
    level = 1 if parallel else 10 ** 9
    thresholds(cheap=level, medium=level, expensive=level)
    r = getattr(t, name)(a)
    assert byte_strides(r) == byte_strides(a) == (8, 37 * 8)
    same_bits(sum(r.tolist(), []), [getattr(t, name)(t.array([v])).tolist()[0]
                                    for v in sum(a.tolist(), [])])


def test_unary_operators_keep_column_major_layout():
    a = column_major(5, 3)
    for r in (-a, abs(a)):
        assert byte_strides(r) == byte_strides(a)


def test_complex_abs_collect_order():
    c = t.array((np.arange(12.0).reshape(3, 4) * (1 + 1j)).tolist())
    ct = transposed(c)
    for f in (t.abs, abs):
        assert byte_strides(f(c)) == (32, 8)
        r = f(ct)
        assert byte_strides(r) == (8, 32)
        assert r.tolist() == [[math.hypot(v.real, v.imag) for v in row] for row in ct.tolist()]


@pytest.mark.parametrize("name", sorted(REAL_FUNCTIONS))
def test_pool_path_gives_the_serial_bits(name, thresholds):
    rnd = random.Random(hash(name) & 0xFFFF)
    shape = (7, 13, 11)
    n = math.prod(shape)
    vals = np.array([rnd.uniform(-3, 3) for _ in range(n)] ).reshape(shape)
    vals.flat[::17] = [0.0, -0.0, INF, -INF, NAN, 1.0, -1.0, 0.5] * 7 + [2.0] * (vals.flat[::17].size - 56)
    a = t.array(vals.tolist())
    cls = REAL_FUNCTIONS[name][1]
    thresholds(**{cls: n + 1})
    serial = getattr(t, name)(a).tolist()
    thresholds(**{cls: n})
    pooled = getattr(t, name)(a).tolist()
    same_bits(np.ravel(pooled).tolist(), np.ravel(serial).tolist())


# Contiguous runs of sqrt take a vector loop: its bits, NaN signs and payloads
# included, are those of the root of a single element and of NumPy's root.
def test_sqrt_runs_match_the_single_element_root():
    special = [-1.0, -0.0, 0.0, 4.0, 2.0, INF, -INF, NAN, from_bits(0xFFF8_0000_0000_1234),
               from_bits(0x7FF4_0000_0000_0001), 5e-324, -5e-324, 1e308, -2.5]
    rnd = random.Random(8)
    vals = special + [rnd.uniform(-1e3, 1e3) for _ in range(101)]
    got = t.sqrt(t.array(vals)).tolist()
    same_bits(got, [t.sqrt(t.array(x)).tolist() for x in vals])
    with np.errstate(invalid="ignore"):
        same_bits(got, np.sqrt(np.array(vals)).tolist())


@pytest.mark.parametrize("name", sorted(REAL_FUNCTIONS))
def test_threshold_class(pool_workers_seen, name):
    cls = REAL_FUNCTIONS[name][1]
    others = {c: 1 for c in ("cheap", "medium", "expensive") if c != cls}
    before, after = pool_workers_seen(f"""
        a = t.array([0.25] * 1000)
        t.set_parallel_thresholds(**{others!r}, {cls}=1001)
        t.{name}(a)
        print(workers())
        t.set_parallel_thresholds({cls}=1000)
        t.{name}(a)
        print(workers())
    """)
    assert before == 0, "ran on the pool below its own threshold"
    assert after > 0, "stayed serial at its own threshold"


@pytest.mark.parametrize("expr", ["t.abs(c)", "abs(c)", "-c", "abs(a)", "-a"])
def test_serial_whatever_the_size(pool_workers_seen, expr):
    # The complex path of abs and the unary operators never use the pool.
    assert pool_workers_seen(f"""
        t.set_parallel_thresholds(cheap=1, medium=1, expensive=1)
        a = t.array([0.25] * 1000)
        c = t.array([0.25 + 1j] * 1000)
        {expr}
        print(workers())
    """) == [0]


# --- the interpreter lock ----------------------------------------------------------------------


@pytest.mark.parametrize("call", ["floor", "log1p", "cbrt", "abs", "complex abs"])
def test_unary_maps_release_the_lock(thresholds, calls_that_let_others_run, call):
    thresholds(cheap=2 ** 62, medium=2 ** 62, expensive=2 ** 62)  # serial on the calling thread
    a = t.array(np.linspace(0.5, 2.0, 3_000_000).tolist())
    x = a + 1j if call == "complex abs" else a
    f = getattr(t, call.split()[-1])
    assert calls_that_let_others_run(lambda: f(x)) > 0


@pytest.mark.parametrize("op", [lambda a: -a, abs])
def test_unary_operators_hold_the_lock(calls_that_let_others_run, op):
    a = t.array(np.linspace(0.5, 2.0, 3_000_000).tolist())
    assert calls_that_let_others_run(lambda: op(a)) == 0

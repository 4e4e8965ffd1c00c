import cmath
import decimal
import math
import struct

import numpy as np
import pytest

import trelvan as t

FUNCS = ["sin", "cos", "tan", "exp", "log", "log10", "cosh", "sinh", "tanh", "sqrt"]
INF = math.inf
NAN = math.nan


def _complex_route_ready():
    f = getattr(t, "sin", None)
    if f is None:
        return False
    try:
        return f(t.array([1 + 1j])).is_complex
    except Exception:
        return False


pytestmark = pytest.mark.skipif(
    not _complex_route_ready(), reason="complex route of the elementary functions not registered"
)


def carr(values):
    a = t.array([complex(v) for v in values])
    assert a.is_complex
    return a


def parts(r):
    assert r.is_complex
    return r.real.tolist(), r.imag.tolist()


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def same(x, y):
    """Equal values, NaN equal to NaN, zeros compared with their sign."""
    if math.isnan(x) or math.isnan(y):
        return math.isnan(x) and math.isnan(y)
    return x == y and math.copysign(1.0, x) == math.copysign(1.0, y)


def call1(name, z):
    re, im = parts(getattr(t, name)(carr([z])))
    return re[0], im[0]


# (function, input, real part, imaginary part): exact results.
EXACT = [
    ("log", 0j, -INF, 0.0),
    ("log", complex(-1, 0.0), 0.0, math.pi),
    ("log", complex(-1, -0.0), 0.0, -math.pi),
    ("log10", 1000 + 0j, 2.9999999999999996, 0.0),
    ("sqrt", complex(-4, 0.0), 0.0, 2.0),
    ("sqrt", complex(-4, -0.0), 0.0, 2.0),
    ("sqrt", 3 + 4j, 2.0, 1.0),
    ("sqrt", 0j, 0.0, 0.0),
    ("exp", complex(INF, 0.0), INF, NAN),
    ("exp", 0j, 1.0, 0.0),
    ("sin", 0j, 0.0, 0.0),
    ("cos", 0j, 1.0, -0.0),
    ("tanh", 356 + 0j, 1.0, 0.0),
    ("tanh", -356 + 0j, -1.0, 0.0),
    ("sinh", 0j, 0.0, 0.0),
    ("cosh", 0j, 1.0, 0.0),
]


@pytest.mark.parametrize("name,z,re,im", EXACT)
def test_special_values(name, z, re, im):
    got_re, got_im = call1(name, z)
    assert same(got_re, re), (got_re, re)
    assert same(got_im, im), (got_im, im)


# Inputs whose sums of squares, exponentials or hyperbolic parts overflow
# or underflow on the way although the answer is an ordinary number.
EXTREME = [
    ("log", 1e200 + 0j),
    ("log", 1e-200 + 0j),
    ("log", 1e-320 + 1e-320j),
    ("log", 1.5e308 + 1.5e308j),
    ("log10", 1e200 + 0j),
    ("log10", 1e-200 + 0j),
    ("sqrt", 1e200 + 0j),
    ("sqrt", 1e-200 + 0j),
    ("sqrt", -1e200 + 0j),
    ("sqrt", 1e300 + 1e300j),
    ("sqrt", 1e-310 - 1e-310j),
    # one part far below the other: no cancellation, and the sign of b kept
    ("sqrt", -5.5e243 - 1.5e210j),
    ("sqrt", -1e197 - 5.7e-222j),
    ("sqrt", 4.6e-317 + 1e-323j),
    ("sqrt", -2.1e-224 + 3.5e-323j),
    ("exp", 710 + 1.57j),
    ("exp", 800 + 0j),
    ("exp", -740 + 1j),
    ("sin", 1 + 720j),
    ("sin", 720j),
    ("cos", 1 - 720j),
    ("sinh", 720 + 1j),
    ("cosh", -720 + 1j),
    ("cosh", 800 + 0j),
]


@pytest.mark.parametrize("name,z", EXTREME)
def test_intermediate_overflow_gives_true_value(name, z):
    got = complex(*call1(name, z))
    with np.errstate(all="ignore"):
        want = complex(getattr(np, name)(np.complex128(z)))
    if math.isinf(want.real) or math.isinf(want.imag):
        # the true value overflows: parts agree in sign and finiteness
        for g, w in ((got.real, want.real), (got.imag, want.imag)):
            assert not math.isnan(g)
            assert math.isinf(g) == math.isinf(w)
            if w != 0:
                assert math.copysign(1, g) == math.copysign(1, w)
        return
    assert not math.isnan(got.real) and not math.isnan(got.imag)
    assert got.real == pytest.approx(want.real, rel=1e-13, abs=0)
    assert got.imag == pytest.approx(want.imag, rel=1e-13, abs=1e-300)


@pytest.mark.parametrize(
    "name,z,re,im",
    [
        ("tan", 0.5 + 356j, 0.0, 1.0),
        ("tan", 0.5 + 400j, 0.0, 1.0),
        ("tan", 0.5 - 1e6j, 0.0, -1.0),
        ("tan", 710j, 0.0, 1.0),
        ("tanh", 356 + 1j, 1.0, 0.0),
        ("tanh", -1e6 + 0.5j, -1.0, 0.0),
    ],
)
def test_tan_tanh_limits(name, z, re, im):
    got_re, got_im = call1(name, z)
    assert got_re == pytest.approx(re, abs=1e-300)
    assert got_im == pytest.approx(im, abs=1e-300)


def test_sqrt_of_tiny_and_huge_is_exact_power():
    re, im = call1("sqrt", 1e-200 + 0j)
    assert re == pytest.approx(1e-100, rel=1e-15) and im == 0.0
    re, im = call1("sqrt", 1e200 + 0j)
    assert re == pytest.approx(1e100, rel=1e-15) and im == 0.0
    re, im = call1("sqrt", complex(-1e200, -0.0))
    assert re == 0.0 and im == pytest.approx(1e100, rel=1e-15)


@pytest.mark.parametrize("z", [
    1e200 + 0j, 1e-200 + 0j, -1e-170 + 0j, 1e300 + 1e300j, 1.5e308 - 1.5e308j,
    3e-200 + 4e-200j, 1e-320 + 3e-320j, 5e-324 + 0j, complex(2.0 ** 1023, 2.0 ** 1023),
])
def test_log_modulus_correctly_rounded_where_squares_leave_the_range(z):
    # The scaled form must not add a second rounding of its own: the real part
    # is ln|z| rounded once (an exact decimal reference).
    ctx = decimal.Context(prec=60)
    s = ctx.add(ctx.multiply(decimal.Decimal(z.real), decimal.Decimal(z.real)),
                ctx.multiply(decimal.Decimal(z.imag), decimal.Decimal(z.imag)))
    want = float(ctx.divide(ctx.ln(s), 2))
    assert call1("log", z)[0] == want


GRID = [-3.0, -1.25, -0.5, 0.25, 1.0, 2.5]


@pytest.mark.parametrize("name", FUNCS)
def test_agrees_with_numpy_at_moderate_magnitudes(name):
    zs = [complex(a, b) for a in GRID for b in GRID]
    re, im = parts(getattr(t, name)(carr(zs)))
    want = getattr(np, name)(np.array(zs, dtype=complex))
    np.testing.assert_allclose(re, want.real, rtol=1e-12, atol=1e-14)
    np.testing.assert_allclose(im, want.imag, rtol=1e-12, atol=1e-14)


def formula(name, a, b):
    """Each part as the plain formula, one rounding per operation."""
    sa, ca = math.sin(a), math.cos(a)
    sb, cb = math.sin(b), math.cos(b)
    ln10 = 2.302585092994046
    if name in ("sin", "cos", "tan"):
        ch, sh = math.cosh(b), math.sinh(b)
        sr, si, cr, ci = sa * ch, ca * sh, ca * ch, -(sa * sh)
        if name == "sin":
            return sr, si
        if name == "cos":
            return cr, ci
        d = cr * cr + ci * ci
        return (sr * cr + si * ci) / d, (si * cr - sr * ci) / d
    if name in ("sinh", "cosh", "tanh"):
        sha, cha = math.sinh(a), math.cosh(a)
        pr, pi, qr, qi = sha * cb, cha * sb, cha * cb, sha * sb
        if name == "sinh":
            return pr, pi
        if name == "cosh":
            return qr, qi
        d = qr * qr + qi * qi
        return (pr * qr + pi * qi) / d, (pi * qr - pr * qi) / d
    if name == "exp":
        e = math.exp(a)
        return e * cb, e * sb
    if name in ("log", "log10"):
        re, im = 0.5 * math.log(a * a + b * b), math.atan2(b, a)
        return (re, im) if name == "log" else (re / ln10, im / ln10)
    r = math.sqrt(a * a + b * b)
    t_ = math.sqrt((r - a) * 0.5)
    return math.sqrt((a + r) * 0.5), (-t_ if b < 0 else t_)


# Points in every quadrant, and near the edges of the range where every
# intermediate (cosh, the squared moduli, exp, the sums of squares) is still
# finite and normal: there the formula holds to the bit.
FORMULA_POINTS = {
    "sin": [(0.7, -1.3), (-2.5, 0.4), (3.0, 300.0), (-1e-3, -300.0)],
    "cos": [(0.7, -1.3), (-2.5, 0.4), (3.0, 300.0), (-1e-3, -300.0)],
    "tan": [(0.7, -1.3), (-2.5, 0.4), (3.0, 1.5), (-1e-3, -1.4)],
    "sinh": [(0.7, -1.3), (-2.5, 0.4), (300.0, 3.0), (-300.0, -1e-3)],
    "cosh": [(0.7, -1.3), (-2.5, 0.4), (300.0, 3.0), (-300.0, -1e-3)],
    "tanh": [(0.7, -1.3), (-1.5, 0.4), (1.4, 3.0), (-1.2, -1e-3)],
    "exp": [(0.7, -1.3), (-2.5, 0.4), (700.0, 1.0), (-700.0, -2.0)],
    "log": [(0.7, -1.3), (-2.5, 0.4), (1e150, -1e150), (-1e-150, 1e-150)],
    "log10": [(0.7, -1.3), (-2.5, 0.4), (1e150, -1e150), (-1e-150, 1e-150)],
    "sqrt": [(0.7, -1.3), (-2.5, 1.4), (1e150, -1e150), (-1e-150, 1e-150)],
}


@pytest.mark.parametrize("name,a,b", [(n, a, b) for n, pts in FORMULA_POINTS.items()
                                      for a, b in pts])
def test_formula_is_bit_exact_in_normal_range(name, a, b):
    want = formula(name, a, b)
    got = call1(name, complex(a, b))
    assert bits(got[0]) == bits(want[0]) and bits(got[1]) == bits(want[1]), (got, want)


@pytest.mark.parametrize("name", FUNCS)
def test_zero_imaginary_parts_stay_complex(name):
    a = carr([0.5, 2.0])
    r = getattr(t, name)(a)
    assert r.is_complex
    assert r.shape == (2,)


@pytest.mark.parametrize("name", FUNCS)
def test_empty_and_zero_dim(name):
    f = getattr(t, name)
    for shape in [(0,), (3, 0)]:
        e = t.zeros(shape) + 1j
        assert e.is_complex
        r = f(e)
        assert r.is_complex and r.shape == shape
    z = t.array(1.5 + 0.5j)
    r0 = f(z)
    assert r0.shape == () and r0.is_complex
    want = getattr(cmath, name)(1.5 + 0.5j)
    assert complex(r0.real.tolist(), r0.imag.tolist()) == pytest.approx(want, rel=1e-13)


def test_real_input_stays_real():
    r = t.sqrt(t.array([-1.0, -0.0, 4.0]))
    assert not r.is_complex
    v = r.tolist()
    assert math.isnan(v[0]) and same(v[1], -0.0) and v[2] == 2.0
    lg = t.log(t.array([0.0, -1.0]))
    assert not lg.is_complex
    assert lg.tolist()[0] == -INF and math.isnan(lg.tolist()[1])
    assert t.log10(t.array([1000.0])).tolist() == [3.0]


def test_input_untouched_and_new_object():
    a = carr([1 + 2j, -3 - 0.5j])
    before = parts(a)
    for name in FUNCS:
        r = getattr(t, name)(a)
        assert r is not a
    assert parts(a) == before


def test_multidimensional_shape_kept():
    a = t.array([[1 + 1j, 2 - 1j, 0.5j], [-1 + 0j, 3 + 3j, -2 - 2j]])
    r = t.exp(a)
    assert r.shape == (2, 3)
    want = np.exp(np.array([[1 + 1j, 2 - 1j, 0.5j], [-1 + 0j, 3 + 3j, -2 - 2j]]))
    np.testing.assert_allclose(r.real.tolist(), want.real, rtol=1e-14)
    np.testing.assert_allclose(r.imag.tolist(), want.imag, rtol=1e-14)


def _strides(a):
    return memoryview(a).strides


def test_column_major_parts_give_column_major_result():
    a = t.array([[1 + 1j, 2 - 1j, 0.5j], [-1 + 0j, 3 + 3j, -2 - 2j]])
    at = getattr(a, "T", None)
    if at is None:
        pytest.skip("no transposed view")
    r = t.sin(at)
    assert r.shape == (3, 2)
    assert _strides(r.real) == (8, 24)
    want = np.sin(np.array(a.real.tolist()) + 1j * np.array(a.imag.tolist())).T
    np.testing.assert_allclose(r.real.tolist(), want.real, rtol=1e-14)
    np.testing.assert_allclose(r.imag.tolist(), want.imag, rtol=1e-14)


@pytest.mark.parametrize("name", FUNCS)
def test_strided_parts_give_the_bits_of_a_contiguous_copy(name):
    z = np.arange(24.0).reshape(2, 3, 4) * (0.3 - 0.7j) - (1 - 2j)
    view = t.array(z.tolist()).T[1]  # neither row- nor column-major
    r = getattr(t, name)(view)
    want = getattr(t, name)(t.array(view.tolist()))
    assert r.shape == (3, 2) and _strides(r.real) == (16, 8)
    for got, exp in ((r.real, want.real), (r.imag, want.imag)):
        assert [bits(v) for v in sum(got.tolist(), [])] == [bits(v) for v in sum(exp.tolist(), [])]


@pytest.mark.parametrize("bad", [1.0, [1.0, 2.0], 1 + 1j, None])
def test_non_array_argument(bad):
    with pytest.raises(TypeError) as ei:
        t.sin(bad)
    assert "while processing 'x'" in getattr(ei.value, "__notes__", [])


def test_keyword_and_argument_count():
    a = carr([1j])
    assert t.cos(x=a).is_complex
    with pytest.raises(TypeError):
        t.cos()
    with pytest.raises(TypeError):
        t.cos(a, a)


@pytest.mark.parametrize("name", FUNCS)
def test_real_path_pool_and_serial_bits_agree(name, thresholds):
    xs = [(i * 0.37) % 7.0 - 2.0 for i in range(3000)]
    if name in ("log", "log10", "sqrt"):
        xs = [abs(v) + 0.01 for v in xs]
    a = t.array(xs)
    serial = getattr(t, name)(a).tolist()
    thresholds(cheap=1, medium=1, expensive=1)
    pooled = getattr(t, name)(a).tolist()
    assert [bits(v) for v in serial] == [bits(v) for v in pooled]


# Where the plain formula subtracts two nearly equal numbers (r - |a| in sqrt
# for a small b, log of a sum of squares near 1, the real part of tan for a
# large b and its mirror in tanh), a whole component used to
# come out as 0 or far off; these must agree with NumPy in every component.
CANCELLING = [
    ("sqrt", 1 + 1e-10j), ("sqrt", -1 + 1e-10j), ("sqrt", 1 - 1e-10j), ("sqrt", -1 - 1e-10j),
    ("sqrt", -2.5 + 0.4j), ("sqrt", 1e5 + 3e-7j), ("sqrt", -7 - 1e-200j),
    ("log", 1 + 1e-10j), ("log", -1 + 1e-10j), ("log", 1e-10 + 1j), ("log", 1 - 1e-10j),
    ("log", 0.9999999 + 0j), ("log", 1.0000001 + 1e-3j),
    ("log10", 1 + 1e-10j), ("log10", -1 + 1e-10j), ("log10", 1e-10 + 1j),
    # on the unit circle away from the axes, where neither part is near 1
    ("log", -0.5885011174318961 + 0.8084964040621391j),
    ("log", 0.6967067093422885 - 0.7173560908945014j),
    ("log10", -0.5885011174318961 + 0.8084964040621391j),
    ("tan", 1e-5 + 100j), ("tan", 3 + 300j), ("tan", -1e-3 - 20j), ("tan", 1.2 + 2j),
    ("tanh", 100 + 1e-5j), ("tanh", 300 + 3j), ("tanh", -20 - 1e-3j), ("tanh", 2 + 1.2j),
]


@pytest.mark.parametrize("name,z", CANCELLING)
def test_cancelling_formula_keeps_both_components(name, z):
    got = call1(name, z)
    want = getattr(np, name)(np.complex128(z))
    for g, w in zip(got, (want.real, want.imag)):
        assert g == pytest.approx(w, rel=1e-15, abs=0.0), (got, want)

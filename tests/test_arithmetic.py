import ctypes
import ctypes.util
import math
import struct

import numpy as np
import pytest

import trelvan as tv

libm = ctypes.CDLL(ctypes.util.find_library("m"))
libm.pow.restype = ctypes.c_double
libm.pow.argtypes = [ctypes.c_double, ctypes.c_double]

FUNCS = [tv.add, tv.subtract, tv.multiply, tv.divide, tv.power, tv.mod_]
NAMES = ["add", "subtract", "multiply", "divide", "power", "mod_"]


def ours(x):
    x = np.asarray(x)
    if x.ndim == 0:
        return tv.array(x.item())
    return tv.array(x.tolist())


def values(a):
    return np.array(a.tolist())


def notes(exc):
    return "".join(getattr(exc, "__notes__", []))


# --- argument handling -----------------------------------------------------------------------

@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("args, text, note", [
    (("A", 2.0), "'float' object is not an instance of 'ndarray'", "x2"),
    ((2.0, "A"), "'float' object is not an instance of 'ndarray'", "x1"),
    (("A", [1, 2]), "'list' object is not an instance of 'ndarray'", "x2"),
    (("A", None), "'None' is not an instance of 'ndarray'", "x2"),
    ((1j, None), "'complex' object is not an instance of 'ndarray'", "x1"),
])
def test_operands_must_be_arrays(name, args, text, note):
    a = tv.array([1.0, 2.0])
    args = tuple(a if x == "A" else x for x in args)
    with pytest.raises(TypeError) as ei:
        getattr(tv, name)(*args)
    assert str(ei.value) == text
    assert notes(ei.value) == f"while processing '{note}'"


@pytest.mark.parametrize("call, text", [
    (lambda f, a: f(a), "{}() missing 1 required positional argument: 'x2'"),
    (lambda f, a: f(), "{}() missing 2 required positional arguments: 'x1' and 'x2'"),
    (lambda f, a: f(a, a, a), "{}() takes 2 positional arguments but 3 were given"),
    (lambda f, a: f(a, x3=a), "{}() got an unexpected keyword argument 'x3'"),
    (lambda f, a: f(a, x1=a), "{}() got multiple values for argument 'x1'"),
])
def test_argument_count_errors(call, text):
    a = tv.array([1.0])
    for name in NAMES:
        with pytest.raises(TypeError) as ei:
            call(getattr(tv, name), a)
        assert str(ei.value) == text.format(name)


def test_keywords_and_same_object():
    a = tv.array([1.0, 2.0])
    b = tv.array([3.0, 5.0])
    assert tv.subtract(x2=a, x1=b).tolist() == [2.0, 3.0]
    assert tv.add(a, a).tolist() == [2.0, 4.0]
    assert tv.add.__text_signature__ == "(x1, x2)"
    assert tv.mod_.__doc__ is None or tv.mod_.__doc__ == ""


# --- values ---------------------------------------------------------------------------------

ORACLES = [np.add, np.subtract, np.multiply, np.divide, np.power, np.fmod]


@pytest.mark.parametrize("i", range(6), ids=NAMES)
@pytest.mark.parametrize("sa, sb", [((1000,), (1000,)), ((40, 30), (30,)), ((5, 1, 4), (3, 1)),
                                    ((), (17,)), ((17,), ()), ((), ())])
def test_agrees_with_numpy(thresholds, i, sa, sb):
    rng = np.random.default_rng(i)
    a = rng.uniform(-10, 10, sa)
    b = rng.uniform(0.5, 3, sb) * rng.choice([-1, 1], sb)
    if NAMES[i] == "power":
        a = np.abs(a)
    want = ORACLES[i](a, b)
    for cheap in (2**62, 1):
        thresholds(cheap)
        got = FUNCS[i](ours(a), ours(b))
        assert got.shape == want.shape
        if NAMES[i] == "power":
            np.testing.assert_allclose(values(got), want, rtol=4e-16, atol=0)
        else:
            np.testing.assert_array_equal(values(got), want)


def test_power_is_the_c_library(thresholds):
    rng = np.random.default_rng(5)
    a = rng.uniform(0, 50, 300)
    b = rng.uniform(-30, 30, 300)
    want = [libm.pow(x, y) for x, y in zip(a, b)]
    for cheap in (2**62, 1):
        thresholds(cheap)
        assert tv.power(ours(a), ours(b)).tolist() == want


@pytest.mark.parametrize("n_off", [-1, 0])
def test_threshold_boundary_same_values(thresholds, n_off):
    thresholds(1000)
    n = 1000 + n_off
    a = np.linspace(-3, 3, n)
    b = np.linspace(0.5, 2, n)
    for f, o in zip(FUNCS, ORACLES):
        if f is tv.power:
            continue
        np.testing.assert_array_equal(values(f(ours(a), ours(b))), o(a, b))


# --- complex route --------------------------------------------------------------------------

def cx(a):
    """Complex values of an array, checking that the imaginary part exists."""
    assert a.is_complex
    return np.array(a.tolist(), dtype=complex)


def formula_div(a, b, c, d):
    den = c * c + d * d
    return complex((a * c + b * d) / den, (b * c - a * d) / den)


@pytest.mark.parametrize("f, x, y, want", [
    (tv.multiply, 1 + 2j, 3 + 4j, -5 + 10j),
    (tv.divide, 1 + 2j, 3 + 4j, formula_div(1.0, 2.0, 3.0, 4.0)),
    (tv.add, 1 + 2j, -1 - 2j, 0j),
    (tv.subtract, 1 + 2j, 0.5, 0.5 + 2j),
    (tv.divide, 1e200 + 1e200j, 1e200 + 1e200j, 1 + 0j),
    (tv.divide, 1e-300 + 1e-300j, 1e-310 + 1e-310j, None),
])
def test_complex_elements(f, x, y, want):
    got = cx(f(tv.array([x]), tv.array([y])))[0]
    if want is None:
        assert math.isclose(got.real, 1e10, rel_tol=1e-12) and got.imag == 0.0
    else:
        assert struct.pack("<dd", got.real, got.imag) == struct.pack("<dd", want.real, want.imag)


def test_complex_divide_keeps_formula_bits():
    rng = np.random.default_rng(3)
    xs = rng.normal(size=(50, 2)) * 10.0 ** rng.integers(-5, 5, (50, 2))
    ys = rng.normal(size=(50, 2)) * 10.0 ** rng.integers(-5, 5, (50, 2))
    got = cx(tv.divide(tv.array([complex(*v) for v in xs]), tv.array([complex(*v) for v in ys])))
    for g, (a, b), (c, d) in zip(got, xs, ys):
        w = formula_div(float(a), float(b), float(c), float(d))
        assert (g.real, g.imag) == (w.real, w.imag)


@pytest.mark.parametrize("x, y", [(1 + 0j, 0j), (1 + 1j, 0j), (0j, 0j), (1 + 1j, -0.0 + 0j)])
def test_complex_divide_by_zero_is_nan(x, y):
    g = cx(tv.divide(tv.array([x]), tv.array([y])))[0]
    assert math.isnan(g.real) and math.isnan(g.imag)


def test_complex_result_always_has_imag():
    a = tv.array([1 + 1j, 2 - 1j])
    b = tv.array([1 - 1j, 2 + 1j])
    r = tv.add(a, b)
    assert r.is_complex and r.imag.tolist() == [0.0, 0.0]
    z = tv.add(tv.array(0j), tv.array(0j))
    assert z.is_complex and z.shape == ()
    m = tv.multiply(tv.array([1.0, 2.0]), tv.array([1j]))
    assert cx(m).tolist() == [1j, 2j]


@pytest.mark.parametrize("sa, sb, shape", [
    ((2, 3), (3,), (2, 3)),
    ((2, 1), (1, 3), (2, 3)),
    ((3, 1, 1), (1, 4, 1), (3, 4, 1)),
    ((0,), (), (0,)),
    ((0,), (1,), (0,)),
    ((0,), (0,), (0,)),
    ((1, 0), (3, 1), (3, 0)),
])
def test_complex_broadcast_shapes(sa, sb, shape):
    rng = np.random.default_rng(7)
    a = rng.normal(size=sa) + 1j * rng.normal(size=sa)
    b = rng.normal(size=sb) + 1j * rng.normal(size=sb)
    A = tv.array(a.tolist()) if a.ndim else tv.array(complex(a))
    B = tv.array(b.tolist()) if b.ndim else tv.array(complex(b))
    if (A.shape, B.shape) != (sa, sb):
        pytest.skip("this shape cannot be built from a list")
    A, B = (X if X.is_complex else X + 0j for X in (A, B))
    for f, o in ((tv.add, np.add), (tv.subtract, np.subtract), (tv.multiply, None)):
        r = f(A, B)
        assert r.shape == shape and r.is_complex
        if o is not None:
            np.testing.assert_array_equal(cx(r).reshape(shape), o(a, b))


@pytest.mark.parametrize("sa, sb", [((2, 3), (4,)), ((4,), (2, 3)), ((3,), (2,))])
def test_complex_incompatible_message(sa, sb):
    A = tv.array((np.zeros(sa) + 1j).tolist())
    B = tv.array(np.zeros(sb).tolist())
    fmt = lambda s: "[" + ", ".join(map(str, s)) + "]"
    with pytest.raises(ValueError) as ei:
        tv.add(A, B)
    assert str(ei.value) == f"operands could not be broadcast together with shapes {fmt(sa)} {fmt(sb)}"


def test_power_and_mod_ignore_imaginary_parts():
    c = tv.array([1 + 2j, 7 + 1j])
    r = tv.power(c, tv.array(2.0))
    assert not r.is_complex and r.tolist() == [1.0, 49.0]
    m = tv.mod_(c, tv.array([3 + 5j, 4.0]))
    assert not m.is_complex and m.tolist() == [1.0, 3.0]


def test_complex_layout_follows_stretched_parts():
    a = tv.array(np.ones((3, 1, 1)).tolist()) + 1j
    b = tv.array(np.ones((1, 4, 1)).tolist())
    try:
        st = memoryview(tv.add(a, b)).strides
    except TypeError:
        pytest.skip("buffer export not available in this build")
    assert st == (8, 24, 96)
    assert memoryview(tv.add(tv.array(np.ones((3, 1)).tolist()) + 1j,
                             tv.array(np.ones((1, 4)).tolist()))).strides == (32, 8)


# Operands that are finite and a divisor whose squares stay normal, but whose
# cross products overflow or underflow: the quotient itself is representable.
@pytest.mark.parametrize("x,y", [
    (1e300 + 1j, 1e10 + 0j), (1e220 + 0j, 1e110 + 0j), (1e-220 + 0j, 1e-110 + 0j),
    (1e300 + 1e300j, 1e10 - 1e10j), (1e-300 + 1e-300j, 1e-10 + 1e-10j),
])
def test_complex_divide_where_only_numerator_products_leave_the_range(x, y):
    want = np.complex128(x) / np.complex128(y)
    for got in (cx(tv.divide(tv.array([x]), tv.array([y])))[0], cx(tv.array([x]) / y)[0]):
        assert got.real == pytest.approx(want.real, rel=1e-15, abs=0.0)
        assert got.imag == pytest.approx(want.imag, rel=1e-15, abs=0.0)

"""Differences, the trapezoidal integral and value clean-up: gradient, diff,
ediff1d, trapz, nan_to_num and trim_zeros."""

import math

import numpy as np
import pytest

import trelvan as t
from bitutil import check_borrow_refused, check_error, same_bits, Seq

NAN = math.nan
INF = math.inf
BIG = 1.7976931348623157e308


def ours(a):
    return t.array(np.asarray(a).tolist())


def is_row_major(x):
    return memoryview(x).c_contiguous


@pytest.fixture
def cube():
    return np.random.default_rng(5).uniform(-3.0, 3.0, (3, 4, 5))


# --- signatures and argument errors --------------------------------------------------------

A = t.array([1.0, 2.0, 4.0])
NOT_ARRAY = "'list' object is not an instance of 'ndarray'"


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: t.gradient([1.0, 2.0]), TypeError, NOT_ARRAY, "f"),
    (lambda: t.diff([1.0, 2.0]), TypeError, NOT_ARRAY, "a"),
    (lambda: t.ediff1d([1.0, 2.0]), TypeError, NOT_ARRAY, "ary"),
    (lambda: t.trapz(None), TypeError, "'None' is not an instance of 'ndarray'", "y"),
    (lambda: t.nan_to_num([1.0]), TypeError, NOT_ARRAY, "x"),
    (lambda: t.trim_zeros([1.0]), TypeError, NOT_ARRAY, "filt"),
    (lambda: t.diff(A, None), TypeError, None, "n"),
    (lambda: t.diff(A, 1.0), TypeError, None, "n"),
    (lambda: t.diff(A, axis=None), TypeError, None, "axis"),
    (lambda: t.diff(A, axis=2 ** 63), OverflowError, None, "axis"),
    (lambda: t.ediff1d(A, to_end=5), TypeError,
     "'int' object is not an instance of 'Sequence'", "to_end"),
    (lambda: t.ediff1d(A, to_begin={1.0: 2}), TypeError,
     "'dict' object is not an instance of 'Sequence'", "to_begin"),
    (lambda: t.ediff1d(A, to_end="ab"), TypeError, "a str is not accepted as a sequence",
     "to_end"),
    (lambda: t.ediff1d(A, to_begin=[1.0, "x"]), TypeError, None, "to_begin"),
    # to_end is converted before to_begin
    (lambda: t.ediff1d(A, to_begin=5, to_end="ab"), TypeError, None, "to_end"),
    (lambda: t.trapz(A, dx=None), TypeError, None, "dx"),
    (lambda: t.trapz(A, dx="1"), TypeError, None, "dx"),
    (lambda: t.nan_to_num(A, nan=None), TypeError, None, "nan"),
    (lambda: t.nan_to_num(A, posinf="9"), TypeError, None, "posinf"),
    (lambda: t.nan_to_num(A, neginf=[1.0]), TypeError, None, "neginf"),
    (lambda: t.trim_zeros(A, trim=1), TypeError, "'int' object is not an instance of 'str'",
     "trim"),
    (lambda: t.trim_zeros(A, trim=None), TypeError, "'None' is not an instance of 'str'", "trim"),
    # argument errors come before the function's own errors
    (lambda: t.diff(t.array(1.0), axis=0.5), TypeError, None, "axis"),
])
def test_argument_errors_carry_the_note_of_their_parameter(call, exc, text, note):
    check_error(call, exc, text, note)


@pytest.mark.parametrize("call, note", [
    (lambda a: t.gradient(a), "f"), (lambda a: t.diff(a), "a"), (lambda a: t.ediff1d(a), "ary"),
    (lambda a: t.trapz(a), "y"), (lambda a: t.nan_to_num(a), "x"),
    (lambda a: t.trim_zeros(a), "filt"),
])
def test_exclusively_borrowed_array_is_refused(under_exclusive_borrow, call, note):
    check_borrow_refused(under_exclusive_borrow(call, t.array([1.0, 2.0])), note)


def test_every_parameter_may_be_given_by_keyword():
    x = t.array([0.0, 1.0, 3.0, 0.0])
    assert t.gradient(f=x).tolist() == [1.0, 1.5, -0.5, -3.0]
    assert t.diff(a=x, n=1, axis=0).tolist() == [1.0, 2.0, -3.0]
    assert t.ediff1d(ary=x, to_end=(9,), to_begin=Seq(8)).tolist() == [8.0, 1.0, 2.0, -3.0, 9.0]
    assert t.trapz(y=x, dx=2).tolist() == 8.0
    assert t.nan_to_num(x=x, nan=1.0, posinf=2.0, neginf=3.0).tolist() == x.tolist()
    assert t.trim_zeros(filt=x, trim="f").tolist() == [1.0, 3.0, 0.0]


# --- gradient ------------------------------------------------------------------------------

@pytest.mark.parametrize("values, want", [
    ([3.0, 5.0], [2.0, 2.0]),
    ([1.0, 2.0, 4.0], [1.0, 1.5, 2.0]),
    # a 2-D input is one long row, across the row ends
    ([[1.0, 2.0], [4.0, 8.0]], [1.0, 1.5, 3.0, 4.0]),
])
def test_gradient_values(values, want):
    g = t.gradient(t.array(values))
    assert g.shape == (len(want),)
    assert g.tolist() == want


@pytest.mark.parametrize("x", [t.array([7.0]), t.array(7.0), t.array([[1 + 2j]])],
                         ids=["one value", "0-d", "complex"])
def test_gradient_of_one_value_is_a_real_zero_scalar(x):
    g = t.gradient(x)
    assert g.shape == () and g.tolist() == 0.0 and not g.is_complex


def test_gradient_of_nothing():
    with pytest.raises(ValueError, match="^Empty array$"):
        t.gradient(t.zeros((2, 0)))


def test_gradient_keeps_the_imaginary_parts():
    g = t.gradient(t.array([1 + 1j, 2 + 4j]))
    assert g.real.tolist() == [1.0, 1.0] and g.imag.tolist() == [3.0, 3.0]
    z = np.random.default_rng(1).normal(size=9) + 1j * np.random.default_rng(2).normal(size=9)
    g = t.gradient(ours(z))
    same_bits(g.real.tolist(), np.gradient(z.real).tolist())
    same_bits(g.imag.tolist(), np.gradient(z.imag).tolist())


def test_gradient_agrees_with_numpy(cube):
    v = cube.ravel()
    same_bits(t.gradient(ours(v)).tolist(), np.gradient(v).tolist())
    # a transposed input is read in its logical order
    same_bits(t.gradient(ours(cube[0]).T).tolist(), np.gradient(cube[0].T.ravel()).tolist())


# --- diff ----------------------------------------------------------------------------------

SQUARES = [1.0, 4.0, 9.0, 16.0]
M = [[1.0, 2.0, 3.0], [4.0, 6.0, 8.0], [9.0, 12.0, 15.0]]


@pytest.mark.parametrize("values, kw, want", [
    (SQUARES, {}, [3.0, 5.0, 7.0]),
    (SQUARES, {"n": 2}, [2.0, 2.0]),
    (SQUARES, {"n": 3}, [0.0]),
    (SQUARES, {"n": 0}, SQUARES),
    (SQUARES, {"n": -1}, SQUARES),
    (M, {"axis": 0}, [[3.0, 4.0, 5.0], [5.0, 6.0, 7.0]]),
    (M, {"axis": -2}, [[3.0, 4.0, 5.0], [5.0, 6.0, 7.0]]),
    (M, {}, [[1.0, 1.0], [2.0, 2.0], [3.0, 3.0]]),
    (M, {"n": 2, "axis": 0}, [[2.0, 2.0, 2.0]]),
])
def test_diff_values(values, kw, want):
    assert t.diff(t.array(values), **kw).tolist() == want


@pytest.mark.parametrize("values, kw, text", [
    (SQUARES, {"n": 4}, "Cannot compute diff: axis has less than 2 elements"),
    ([5.0], {}, "Cannot compute diff: axis has less than 2 elements"),
    ([[], []], {}, "Cannot compute diff: axis has less than 2 elements"),
    (M, {"axis": 2}, "Axis out of bounds"),
    (M, {"axis": -3}, "Axis out of bounds"),
    # the axis is tested first, also when nothing is applied
    (M, {"axis": 2, "n": 0}, "Axis out of bounds"),
    (7.0, {"axis": 0, "n": -1}, "Axis out of bounds"),
    (7.0, {}, "Axis out of bounds"),
])
def test_diff_errors(values, kw, text):
    check_error(lambda: t.diff(t.array(values), **kw), ValueError, text)


@pytest.mark.parametrize("axis", [0, 1, 2, -1])
@pytest.mark.parametrize("n", [1, 2])
@pytest.mark.parametrize("view", ["plain", "transposed"])
def test_diff_agrees_with_numpy(cube, axis, n, view):
    a, x = cube, ours(cube)
    if view == "transposed":
        a, x = cube.T, x.T
    r = t.diff(x, n, axis)
    assert r.shape == np.diff(a, n, axis).shape
    same_bits(r.tolist(), np.diff(a, n, axis).tolist())
    assert is_row_major(r)


def test_diff_without_applications_copies_the_layout(cube):
    x = ours(cube[0]).T
    r = t.diff(x, 0)
    assert memoryview(r).strides == memoryview(x).strides
    assert r.tolist() == x.tolist()
    # a copy, not the same storage
    x.fill(0.0)
    assert r.tolist() == cube[0].T.tolist()


def test_diff_of_an_empty_outer_axis():
    r = t.diff(t.zeros((0, 3)))
    assert r.shape == (0, 2)


# --- ediff1d -------------------------------------------------------------------------------

@pytest.mark.parametrize("values, kw, want", [
    ([1.0, 2.0, 4.0, 7.0], {"to_begin": [0], "to_end": [100, 200]},
     [0.0, 1.0, 2.0, 3.0, 100.0, 200.0]),
    ([[1.0, 2.0], [4.0, 7.0]], {}, [1.0, 2.0, 3.0]),
    ([3.0], {}, []),
    ([], {"to_begin": (1.5,), "to_end": range(2)}, [1.5, 0.0, 1.0]),
    (3.0, {"to_end": Seq(True, 2)}, [1.0, 2.0]),
    ([1.0, 2.0], {"to_begin": None, "to_end": []}, [1.0]),
])
def test_ediff1d_values(values, kw, want):
    assert t.ediff1d(t.array(values), **kw).tolist() == want


def test_ediff1d_agrees_with_numpy(cube):
    same_bits(t.ediff1d(ours(cube)).tolist(), np.ediff1d(cube).tolist())


# --- trapz ---------------------------------------------------------------------------------

@pytest.mark.parametrize("values, dx, want", [
    ([1.0, 2.0, 3.0], None, 4.0),
    ([1.0, 2.0, 3.0], 0.5, 2.0),
    ([1.0, 2.0, 3.0], 2, 8.0),
    ([5.0], None, 0.0),
    ([], None, 0.0),
    (7.0, None, 0.0),
    ([[1.0, 2.0], [3.0, 4.0]], None, 7.5),
])
def test_trapz_values(values, dx, want):
    r = t.trapz(t.array(values)) if dx is None else t.trapz(t.array(values), dx)
    assert r.shape == () and r.tolist() == want


def test_trapz_sums_its_terms_in_index_order():
    v = np.random.default_rng(3).uniform(-1e3, 1e3, 1001)
    dx = 0.37
    s = 0.0
    for i in range(1, len(v)):
        s = s + dx * ((v[i - 1] + v[i]) * 0.5)
    same_bits(t.trapz(ours(v), dx).tolist(), s)
    assert t.trapz(ours(v), dx).tolist() == pytest.approx(np.trapezoid(v, dx=dx), rel=1e-12)


# --- the imaginary part is ignored by all but gradient -------------------------------------

@pytest.mark.parametrize("call, want", [
    (lambda x: t.diff(x), [1.0, 2.0]),
    (lambda x: t.ediff1d(x), [1.0, 2.0]),
    (lambda x: t.trapz(x), 4.5),
    (lambda x: t.nan_to_num(x), [1.0, 2.0, 4.0]),
    (lambda x: t.trim_zeros(x), [1.0, 2.0, 4.0]),
])
def test_complex_input_is_read_by_its_real_part(call, want):
    r = call(t.array([1 + 5j, 2 - 1j, 4 + 0j]))
    assert not r.is_complex and r.tolist() == want


# --- nan_to_num ----------------------------------------------------------------------------

DIRTY = [NAN, INF, -INF, -0.0, 2.5]


@pytest.mark.parametrize("kw, want", [
    ({}, [0.0, BIG, -BIG, -0.0, 2.5]),
    ({"nan": -1, "posinf": 9, "neginf": None}, [-1.0, 9.0, -BIG, -0.0, 2.5]),
    ({"posinf": None, "neginf": -0.0}, [0.0, BIG, -0.0, -0.0, 2.5]),
    # replacements are stored as given, even when not finite
    ({"nan": INF, "posinf": NAN, "neginf": INF}, [INF, NAN, INF, -0.0, 2.5]),
])
def test_nan_to_num_values(kw, want):
    same_bits(t.nan_to_num(t.array(DIRTY), **kw).tolist(), want)


def test_nan_to_num_agrees_with_numpy(cube):
    c = cube.copy()
    c[0, 1, :] = NAN
    c[1, :, 2] = INF
    c[2, 3, 1::2] = -INF
    c[2, 0, 0] = -NAN  # sign bit set
    r = t.nan_to_num(ours(c).T)
    assert r.shape == (5, 4, 3) and is_row_major(r)
    same_bits(r.tolist(), np.nan_to_num(c.T).tolist())


def test_nan_to_num_keeps_the_shape_of_nothing():
    assert t.nan_to_num(t.zeros((2, 0))).shape == (2, 0)


# --- trim_zeros ----------------------------------------------------------------------------

Z = [0.0, 0.0, 1.0, 0.0, 2.0, 0.0, 0.0]


@pytest.mark.parametrize("values, trim, want", [
    (Z, None, [1.0, 0.0, 2.0]),
    (Z, "f", [1.0, 0.0, 2.0, 0.0, 0.0]),
    (Z, "b", [0.0, 0.0, 1.0, 0.0, 2.0]),
    (Z, "bf", [1.0, 0.0, 2.0]),
    (Z, "FB", Z),
    (Z, "", Z),
    ([0.0, -0.0, NAN, 0.0], None, [NAN]),
    ([0.0, 0.0], None, []),
    ([0.0, 0.0], "b", []),
    ([], None, []),
    ([[0.0, 1.0], [2.0, 0.0]], None, [1.0, 2.0]),
    (0.0, None, []),
])
def test_trim_zeros_values(values, trim, want):
    x = t.array(values)
    r = t.trim_zeros(x) if trim is None else t.trim_zeros(x, trim)
    assert r.ndim == 1
    same_bits(r.tolist(), want)


def test_trim_zeros_accepts_a_str_subclass():
    class S(str):
        pass
    assert t.trim_zeros(t.array(Z), S("f")).tolist() == [1.0, 0.0, 2.0, 0.0, 0.0]


# --- where the work runs -------------------------------------------------------------------

def test_no_function_uses_the_pool(pool_workers_seen):
    seen = pool_workers_seen("""
        t.set_parallel_thresholds(cheap=1, medium=1, expensive=1)
        x = t.ones((600, 600))
        t.gradient(x); t.diff(x, 2, 0); t.diff(x); t.ediff1d(x); t.trapz(x)
        t.nan_to_num(x); t.nan_to_num(x.T); t.trim_zeros(x)
        print(workers())
    """)
    assert seen == [0]

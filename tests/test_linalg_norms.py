"""linalg.norm, linalg.trace, linalg.diagonal and the diagonal/trace methods."""

import math

import numpy as np
import pytest

import trelvan as t
from bitutil import bits_of, check_borrow_refused, check_error, column_major, ours, same_bits

L = t.linalg
INF, NAN = math.inf, math.nan
M22 = [[1.0, 2.0], [3.0, 4.0]]
CUBE = np.arange(24.0).reshape(2, 3, 4) - 11.5


def rand(shape, seed=0):
    return np.random.default_rng(seed).uniform(-3.0, 3.0, shape)


# --- norm -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("x, ord_, want", [
    ([3.0, 4.0], None, 5.0),
    ([3.0, 4.0], 1, 7.0),
    ([3.0, 4.0], INF, 4.0),
    ([3.0, -4.0], True, 7.0),
    ([], 1, -0.0),
    ([], 2, -0.0),
    ([], INF, 0.0),
    ([NAN, -2.0], INF, 2.0),
    ([NAN, NAN], INF, 0.0),
    (M22, 1, 6.0),
    (M22, INF, 7.0),
    (M22, 2, math.sqrt(30.0)),
    (M22, None, math.sqrt(30.0)),
    ([[1.0, NAN], [3.0, 4.0]], 1, 4.0),
    ([[1.0, 3.0], [NAN, 4.0]], INF, 4.0),
    ([[NAN], [NAN]], 1, 0.0),
    (np.zeros((0, 3)), 1, 0.0),
    (np.zeros((3, 0)), INF, 0.0),
    (np.zeros((0, 3)), 2, -0.0),
    (CUBE, 1, float(np.abs(CUBE).sum())),
    (CUBE, 2, math.sqrt(float((CUBE ** 2).sum()))),
    (CUBE, INF, 11.5),
    (-2.5, 1, 2.5),
    (-2.5, INF, 2.5),
    (-2.5, None, 2.5),
])
def test_norm_values(x, ord_, want):
    r = L.norm(ours(x), ord_)
    assert isinstance(r, t.ndarray) and r.shape == ()
    same_bits(r.tolist(), want)


def test_norm_sums_run_in_element_order():
    # a single running sum: each 1 added to 1e16 rounds away
    assert L.norm(ours([1e16, 1.0, 1.0]), 1).tolist() == 1e16
    assert L.norm(ours([[1e8, 1.0], [1.0, 0.0]]), 2).tolist() == 1e8


@pytest.mark.parametrize("shape", [(7,), (5, 6), (2, 3, 4)])
@pytest.mark.parametrize("ord_", [1, 2, INF])
def test_norm_agrees_with_numpy(shape, ord_):
    x = rand(shape, 1)
    got = L.norm(ours(x), ord_).tolist()
    if len(shape) == 3:
        want = {1: np.abs(x).sum(), 2: np.sqrt((x ** 2).sum()), INF: np.abs(x).max()}[ord_]
    else:
        want = np.linalg.norm(x, "fro" if (ord_ == 2 and len(shape) == 2) else ord_)
    assert got == pytest.approx(want, rel=1e-13)


def test_norm_of_a_view_reads_logical_order():
    x = rand((4, 5), 2)
    for ord_ in (1, 2, INF):
        assert L.norm(column_major(x), ord_).tolist() == L.norm(ours(x), ord_).tolist()
    assert L.norm(ours(x).T, 1).tolist() == L.norm(ours(x.T), 1).tolist()


@pytest.mark.parametrize("shape, axis", [
    ((2, 3), 1), ((2, 3), -1), ((2, 3), 0), ((4,), 0), ((2, 3, 4), 1), ((2, 3, 4), -3),
])
@pytest.mark.parametrize("ord_", [1, 2, INF])
def test_norm_along_an_axis(shape, axis, ord_):
    x = rand(shape, 3)
    got = L.norm(ours(x), ord_, axis)
    want = np.linalg.norm(x, ord_, axis)
    assert got.shape == want.shape
    np.testing.assert_allclose(np.asarray(got.tolist()), want, rtol=1e-13)


@pytest.mark.parametrize("shape", [(5, 6), (2, 3, 4), (1, 4), (4, 1)])
@pytest.mark.parametrize("layout", ["column-major", "swapped view"])
def test_norm_of_any_layout_has_the_row_major_bits(shape, layout):
    x = rand(shape, 6)
    view = column_major(x) if layout == "column-major" else t.swapaxes(ours(np.swapaxes(x, 0, 1)), 0, 1)
    row = ours(x)
    for ord_ in (1, 2, INF):
        axes = [None] + list(range(len(shape)))
        for axis in axes:
            same_bits(L.norm(view, ord_, axis).tolist(), L.norm(row, ord_, axis).tolist())
            assert L.norm(view, ord_, axis).shape == L.norm(row, ord_, axis).shape


def test_norm_along_an_axis_skips_nan_for_inf_only():
    r = L.norm(ours([[NAN, 1.0], [2.0, -3.0]]), INF, 0).tolist()
    assert r == [2.0, 3.0]
    assert math.isnan(L.norm(ours([[NAN, 1.0]]), 1, 1).tolist()[0])


@pytest.mark.parametrize("shape, axis, shape_out", [
    ((0, 3), 0, (3,)), ((0, 3), 1, (0,)), ((2, 0, 2), 1, (2, 2)),
])
def test_norm_of_empty_lanes_accepts_any_order(shape, axis, shape_out):
    r = L.norm(t.zeros(shape), 5, axis)
    assert r.shape == shape_out
    assert [bits_of(v) for v in np.ravel(r.tolist())] == [0] * int(np.prod(shape_out))


@pytest.mark.parametrize("x, ord_, axis, text", [
    ([1.0, 2.0], -INF, None, "Unsupported norm order for 1D array: -inf"),
    ([1.0, 2.0], 3, None, "Unsupported norm order for 1D array: 3"),
    ([1.0, 2.0], 0.5, None, "Unsupported norm order for 1D array: 0.5"),
    ([1.0, 2.0], NAN, None, "Unsupported norm order for 1D array: NaN"),
    ([1.0, 2.0], 1e20, None, "Unsupported norm order for 1D array: 100000000000000000000"),
    ([1.0, 2.0], -1e-7, None, "Unsupported norm order for 1D array: -0.0000001"),
    ([], 0, None, "Unsupported norm order for 1D array: 0"),
    (M22, -1, None, "Unsupported norm order for matrix: -1"),
    (M22, 2.5, None, "Unsupported norm order for matrix: 2.5"),
    (CUBE, 7, None, "Unsupported norm order: 7"),
    (CUBE, -INF, None, "Unsupported norm order: -inf"),
    (1.0, 0, None, "Unsupported norm order: 0"),
    ([[0.0, 1.0]], 3, 0, "Unsupported norm order: 3"),
    ([[0.0, 1.0]], INF, 2, "axis out of bounds"),
    ([[0.0, 1.0]], 3, -3, "axis out of bounds"),
    (1.0, 2, 0, "axis out of bounds"),
    (1.0, 2, -1, "axis out of bounds"),
])
def test_norm_errors(x, ord_, axis, text):
    check_error(lambda: L.norm(ours(x), ord_, axis), ValueError, text)


def test_norm_argument_errors(under_exclusive_borrow):
    x = ours([1.0, 2.0])
    check_error(lambda: L.norm(x, "fro"), TypeError, None, "ord")
    check_error(lambda: L.norm(x, 2, 1.0), TypeError, None, "axis")
    check_error(lambda: L.norm(x, 2, 2 ** 63), OverflowError, None, "axis")
    check_error(lambda: L.norm([1.0]), TypeError,
                "'list' object is not an instance of 'ndarray'", "x")
    assert L.norm(x=x, ord=None, axis=None).tolist() == math.sqrt(5.0)
    check_borrow_refused(under_exclusive_borrow(L.norm, x), "x")


def test_norm_ignores_the_imaginary_part():
    assert L.norm(t.array([3 + 9j, 4.0])).tolist() == 5.0


def test_norm_releases_the_interpreter_lock(calls_that_let_others_run):
    x = t.ones((1_000_000,))
    assert calls_that_let_others_run(lambda: L.norm(x)) > 0


# --- linalg.trace and linalg.diagonal ---------------------------------------------------------------

def test_linalg_trace_and_diagonal():
    assert L.trace(ours(M22)) == 5.0
    assert type(L.trace(ours(M22))) is float
    same_bits(L.trace(t.zeros((0, 0))), 0.0)
    same_bits(L.trace(ours([[-0.0]])), 0.0)  # the sum starts from +0.0
    assert L.diagonal(ours([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])).tolist() == [1.0, 5.0]
    assert L.diagonal(ours([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])).tolist() == [1.0, 4.0]
    assert L.diagonal(t.zeros((0, 3))).shape == (0,)
    # a transposed view reads its own logical diagonal
    x = rand((3, 4), 4)
    assert L.diagonal(ours(x).T).tolist() == np.diagonal(x.T).tolist()
    # one running sum from +0.0, as trace's (sum() adds with compensation from Python 3.12 on)
    want = 0.0
    for v in np.diagonal(x[:, :3]).tolist():
        want = want + v
    same_bits(L.trace(column_major(x[:, :3])), want)


@pytest.mark.parametrize("f, x, text", [
    (L.trace, np.zeros((2, 3)), "trace requires a square matrix"),
    (L.trace, np.zeros(3), "trace requires a square matrix"),
    (L.trace, np.zeros((2, 2, 2)), "trace requires a square matrix"),
    (L.diagonal, np.zeros(3), "diagonal requires a 2D array"),
    (L.diagonal, 1.0, "diagonal requires a 2D array"),
    (L.diagonal, np.zeros((2, 2, 2)), "diagonal requires a 2D array"),
])
def test_linalg_trace_and_diagonal_errors(f, x, text):
    check_error(lambda: f(ours(x)), ValueError, text)


@pytest.mark.parametrize("f", [L.trace, L.diagonal])
def test_linalg_trace_and_diagonal_argument_errors(f, under_exclusive_borrow):
    check_error(lambda: f([[1.0]]), TypeError,
                "'list' object is not an instance of 'ndarray'", "a")
    check_borrow_refused(under_exclusive_borrow(f, ours(M22)), "a")


# --- ndarray.diagonal and ndarray.trace ------------------------------------------------------------

M33 = np.arange(9.0).reshape(3, 3)
M24 = np.arange(8.0).reshape(2, 4)


@pytest.mark.parametrize("x, args, want", [
    (M33, (), [0.0, 4.0, 8.0]),
    (M33, (1,), [1.0, 5.0]),
    (M33, (-1,), [3.0, 7.0]),
    (M33, (5,), []),
    (M33, (-5,), []),
    (M33, (0, 0, 0), [0.0, 3.0, 6.0]),  # one axis twice: runs down that axis
    (M33, (1, 1, 1), [0.0, 1.0]),  # ... where a positive offset moves nothing
    (M33, (-1, 1, 1), [1.0, 2.0]),
    (M33, (0, 1, 0), [0.0, 4.0, 8.0]),
    # the diagonal runs to the matrix edge, shifted or not
    (M24, (1,), [1.0, 6.0]),
    (M24, (2,), [2.0, 7.0]),
    (M24, (3,), [3.0]),
    (M24, (-1,), [4.0]),
    (M24.T, (-1,), [1.0, 6.0]),
    (M24.T, (1,), [4.0]),
    (CUBE, (0, 1, 2), [CUBE[0, w, w] for w in range(3)]),
    (CUBE, (0, 0, 2), [CUBE[w, 0, w] for w in range(2)]),
    (CUBE, (1, 2, 0), [CUBE[1, 0, 0]]),
    (CUBE, (-1, 2, 0), [CUBE[0, 0, 1], CUBE[1, 0, 2]]),
    (CUBE, (-2, 2, 1), [CUBE[0, 0, 2], CUBE[0, 1, 3]]),
    (np.zeros((0, 3, 3)), (0, 1, 2), []),  # no first matrix to read from
    (M33, (2 ** 63 - 1,), []),
    (M33, (-2 ** 63,), []),
])
def test_diagonal_method(x, args, want):
    d = ours(x).diagonal(*args)
    assert d.shape == (len(want),)
    assert d.tolist() == want


@pytest.mark.parametrize("rows, cols", [(3, 3), (2, 5), (5, 2), (1, 4), (4, 1)])
def test_diagonal_method_agrees_with_numpy_on_matrices(rows, cols):
    x = rand((rows, cols), 5)
    for layout in (ours, column_major):
        for offset in range(-6, 7):
            assert layout(x).diagonal(offset).tolist() == np.diagonal(x, offset).tolist()
            assert layout(x).T.diagonal(offset, 1, 0).tolist() == np.diagonal(x, offset).tolist()


@pytest.mark.parametrize("x, args, want", [
    (M33, (), 12.0),
    (M33, (1,), 6.0),
    (M33, (5,), -0.0),  # an empty diagonal sums to -0.0
    (M24, (1,), 7.0),
    (CUBE, (0, 1, 2), float(CUBE[0, 0, 0] + CUBE[0, 1, 1] + CUBE[0, 2, 2])),
    ([[-0.0, 1.0], [1.0, -0.0]], (), -0.0),
])
def test_trace_method(x, args, want):
    r = ours(x).trace(*args)
    assert type(r) is float
    same_bits(r, want)


@pytest.mark.parametrize("name", ["diagonal", "trace"])
@pytest.mark.parametrize("x, args, exc, text, note", [
    (np.zeros(3), (), ValueError, "diagonal requires at least 2-D array", None),
    (0.0, (), ValueError, "diagonal requires at least 2-D array", None),
    (M33, (0, 2, 1), ValueError, "axis1 out of bounds", None),
    (M33, (0, 2, 5), ValueError, "axis1 out of bounds", None),
    (M33, (0, 1, 2), ValueError, "axis2 out of bounds", None),
    (M33, (0, -1, 1), OverflowError, None, "axis1"),
    (M33, (0, 0, -1), OverflowError, None, "axis2"),
    (M33, (2 ** 63,), OverflowError, None, "offset"),
    (M33, (None,), TypeError, None, "offset"),
    (M33, (0, None), TypeError, None, "axis1"),
    (M33, (0, 0, 1.0), TypeError, None, "axis2"),
])
def test_method_errors(name, x, args, exc, text, note):
    check_error(lambda: getattr(ours(x), name)(*args), exc, text, note)


@pytest.mark.parametrize("name", ["diagonal", "trace"])
def test_methods_take_keywords_and_refuse_a_mutable_borrow(name, under_exclusive_borrow):
    x = ours(M33)
    assert getattr(x, name)(axis2=0, axis1=1, offset=1) == getattr(x, name)(1, 1, 0)
    with pytest.raises(TypeError):
        getattr(x, name)(axis3=0)
    check_borrow_refused(under_exclusive_borrow(lambda a: getattr(a, name)(), x))


def test_methods_ignore_the_imaginary_part():
    x = t.array([[1 + 2j, 0.0], [0.0, 3 - 1j]])
    assert x.diagonal().tolist() == [1.0, 3.0]
    assert L.diagonal(x).tolist() == [1.0, 3.0]
    assert x.trace() == 4.0
    assert L.trace(x) == 4.0

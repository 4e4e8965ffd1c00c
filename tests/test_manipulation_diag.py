"""Diagonals, triangle indices and index conversion."""

import collections.abc
import inspect
import math

import numpy as np
import pytest

import trelvan as tv
from bitutil import check_error, column_major, ours, strides

INF = float("inf")
NAN = float("nan")


def shape_and_values(a):
    return a.shape, a.tolist()


def grid(*shape):
    return np.arange(float(np.prod(shape))).reshape(shape)


# --- registration ------------------------------------------------------------------

@pytest.mark.parametrize("fn, signature, text", [
    (tv.diag, "(v, k=0)", ""),
    (tv.tril_indices, "(n, k=0, m=None)", ""),
    (tv.triu_indices, "(n, k=0, m=None)", ""),
    (tv.diagonal_ext, "(a, offset=0, axis1=0, axis2=1)", "提取对角线"),
    (tv.fill_diagonal, "(arr, vals, wrap=False)", "就地填充主对角线"),
    (tv.ravel_multi_index, "(multi_index, dims, mode='raise', order='C')",
     "将多维坐标转换为扁平索引"),
    (tv.unravel_index, "(indices, shape, order='C')", "将扁平索引转换为多维坐标"),
])
def test_signature_and_docstring(fn, signature, text):
    assert str(inspect.signature(fn)) == signature
    assert fn.__doc__.startswith(text) if text else fn.__doc__ in (None, "")


def test_fill_diagonal_docstring_states_the_rule():
    lines = tv.fill_diagonal.__doc__.splitlines()
    assert lines[-3:] == [
        "- 2D：step = shape[1] + 1；不 wrap 时 end = shape[1]^2；wrap 时 end = None。",
        "  沿 flat 视图按 step 步长写入，越界自动停止。",
        "- N-D (n>2)：要求所有维度等长；step = 1 + cumprod(shape[:-1]).sum()。"]


# --- diag ----------------------------------------------------------------------------

@pytest.mark.parametrize("x, k", [
    ([1.0, 2.0, 3.0], 0), ([1.0, 2.0, 3.0], 1), ([1.0, 2.0, 3.0], -1),
    (np.zeros(0), 0), (np.zeros(0), 2),
    (grid(3, 4), 0), (grid(3, 4), 1), (grid(3, 4), 3), (grid(3, 4), 4),
    (grid(3, 4), -1), (grid(3, 4), -2), (grid(3, 4), -3), (grid(4, 3), 2), (np.zeros((0, 3)), 0),
])
def test_diag_agrees_with_numpy(x, k):
    r = tv.diag(ours(x), k)
    assert shape_and_values(r) == shape_and_values(np.diag(np.asarray(x, float), k))
    assert strides(r) == strides(tv.zeros(r.shape))


@pytest.mark.parametrize("x, expected", [
    (5.0, [[5.0]]),
    (grid(2, 2, 2), np.diag(np.arange(8.0)).tolist()),  # taken flattened
])
def test_diag_of_other_ranks_builds_a_matrix(x, expected):
    assert tv.diag(ours(x)).tolist() == expected


@pytest.mark.parametrize("k", [0, 1, -2])
def test_diag_reads_any_layout(k):
    x = grid(3, 4)
    assert tv.diag(column_major(x), k).tolist() == np.diag(x, k).tolist()


def test_diag_of_complex_reads_real_parts():
    for x in ([1 + 2j, 3 - 1j], [[1 + 2j, 2j], [5.0, 4 - 4j]]):
        r = tv.diag(tv.array(x))
        assert not r.is_complex and r.tolist() == np.diag(np.real(x)).tolist()


@pytest.mark.parametrize("k, exc", [
    (2**62, ValueError), (-2**63, ValueError), (2**63 - 1, ValueError),
    (2**25, MemoryError),  # a size that fits the checks, but not memory
])
def test_diag_with_huge_offset_is_refused(k, exc):
    check_error(lambda: tv.diag(tv.array([1.0]), k), exc,
                "array is too big" if exc is ValueError else None)


@pytest.mark.parametrize("args, exc, note", [
    (([1.0], 0), TypeError, "v"),
    ((tv.array([1.0]), 1.0), TypeError, "k"),
    ((tv.array([1.0]), 2**63), OverflowError, "k"),
])
def test_diag_argument_errors(args, exc, note):
    check_error(lambda: tv.diag(*args), exc, note=note)


# --- diagonal_ext --------------------------------------------------------------------

@pytest.mark.parametrize("shape, offset, axis1, axis2", [
    ((3, 3), 0, 0, 1), ((3, 4), 1, 0, 1), ((3, 4), -2, 0, 1), ((4, 3), 2, 0, 1),
    ((3, 3), 1, 1, 0), ((3, 3), -1, 1, 0), ((3, 3), 3, 0, 1), ((3, 3), -3, 0, 1),
    ((2, 3, 3), 0, 1, 2), ((2, 3, 3), 1, 0, 2), ((2, 3, 4), -1, -1, -3),
    ((2, 3, 4, 5), 1, 3, 1), ((0, 3, 3), 0, 1, 2), ((3, 0), 0, 0, 1),
])
def test_diagonal_ext_agrees_with_numpy(shape, offset, axis1, axis2):
    x = grid(*shape)
    r = tv.diagonal_ext(ours(x), offset, axis1, axis2)
    assert shape_and_values(r) == shape_and_values(np.diagonal(x, offset, axis1, axis2))
    assert strides(r) == strides(tv.zeros(r.shape))


def test_diagonal_ext_of_complex_reads_real_parts():
    r = tv.diagonal_ext(tv.array([[1 + 2j, 2j], [5.0, 4 - 4j]]))
    assert not r.is_complex and r.tolist() == [1.0, 4.0]


@pytest.mark.parametrize("x, axes, text", [
    ([1.0, 2.0], (0, 1), "diagonal_ext: requires at least 2D array"),
    (grid(2, 2), (0, -2), "diagonal_ext: axis1 and axis2 cannot be equal"),
    (grid(2, 2), (5, 5), "diagonal_ext: axis1 and axis2 cannot be equal"),
    (grid(2, 2), (0, 2), "diagonal_ext: axis out of bounds"),
    (grid(2, 2), (-3, 0), "diagonal_ext: axis out of bounds"),
])
def test_diagonal_ext_axis_errors(x, axes, text):
    check_error(lambda: tv.diagonal_ext(ours(x), 0, *axes), ValueError, text)


@pytest.mark.parametrize("offset", [3, -3])
def test_diagonal_ext_empty_diagonal_takes_any_layout(offset):
    assert tv.diagonal_ext(column_major(grid(3, 3)), offset).shape == (0,)


@pytest.mark.parametrize("offset", [0, 1])
def test_diagonal_ext_refuses_other_layouts(offset):
    check_error(lambda: tv.diagonal_ext(column_major(grid(3, 3)), offset), ValueError,
                "diagonal_ext requires contiguous array")


# --- fill_diagonal -------------------------------------------------------------------

@pytest.mark.parametrize("shape, vals, wrap", [
    ((4, 4), [1.0, 2.0], False),
    ((4, 4), 7.0, False),
    ((5, 3), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], False),
    ((5, 3), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], True),
    ((7, 3), [9.0], True),
    ((3, 5), [1.0, 2.0, 3.0, 4.0], True),
    ((3, 3, 3), [1.0, 2.0, 3.0], False),
    ((2, 2, 2), [[4.0], [5.0]], True),
    ((1, 1, 1, 1), [3.0], False),
])
def test_fill_diagonal_agrees_with_numpy(shape, vals, wrap):
    want = np.zeros(shape)
    np.fill_diagonal(want, np.ravel(vals), wrap=wrap)
    a = tv.zeros(shape)
    assert tv.fill_diagonal(a, ours(vals), wrap) is None
    assert a.tolist() == want.tolist()


@pytest.mark.parametrize("make_arr, vals", [
    (lambda: tv.zeros((2, 3, 4)), []),               # no values: no test at all
    (lambda: column_major(grid(3, 3)), []),
    (lambda: tv.zeros((0, 3)), [1.0]),               # no elements
    (lambda: tv.zeros((2, 0, 4)), [1.0]),
])
def test_fill_diagonal_writes_nothing(make_arr, vals):
    a = make_arr()
    before = a.tolist()
    assert tv.fill_diagonal(a, ours(vals)) is None
    assert a.tolist() == before


@pytest.mark.parametrize("make_arr, vals, text", [
    (lambda: tv.zeros(3), [1.0], "fill_diagonal requires at least 2D array"),
    (lambda: tv.zeros(3), [], "fill_diagonal requires at least 2D array"),
    (lambda: tv.array(1.0), [1.0], "fill_diagonal requires at least 2D array"),
    (lambda: tv.zeros((2, 3, 4)), [1.0], "All dimensions of input must be of equal length"),
    (lambda: column_major(grid(3, 3)), [1.0], "fill_diagonal requires contiguous array"),
    (lambda: column_major(grid(2, 2, 2)), [1.0], "fill_diagonal requires contiguous array"),
])
def test_fill_diagonal_errors_leave_the_array_unchanged(make_arr, vals, text):
    a = make_arr()
    before = a.tolist()
    check_error(lambda: tv.fill_diagonal(a, ours(vals)), ValueError, text)
    assert a.tolist() == before


@pytest.mark.parametrize("vals, wrap, exc, note", [
    (1.0, False, TypeError, "vals"),
    ([1.0], False, TypeError, "vals"),
    (tv.array([1.0]), 1, TypeError, "wrap"),
    (tv.array([1.0]), None, TypeError, "wrap"),
])
def test_fill_diagonal_argument_errors(vals, wrap, exc, note):
    a = tv.zeros((2, 2))
    check_error(lambda: tv.fill_diagonal(a, vals, wrap), exc, note=note)
    assert a.tolist() == [[0.0, 0.0], [0.0, 0.0]]


def test_fill_diagonal_refuses_its_target_as_values():
    a = tv.zeros((2, 2))
    check_error(lambda: tv.fill_diagonal(a, a), RuntimeError, "Already mutably borrowed", "vals")
    assert a.tolist() == [[0.0, 0.0], [0.0, 0.0]]
    tv.fill_diagonal(a, tv.array([1.0]))  # the borrow was given back
    assert a.tolist() == [[1.0, 0.0], [0.0, 1.0]]


@pytest.mark.parametrize("vals, expected", [
    ([7.0], [[7 + 0j, 2j], [3 + 3j, 7 + 0j]]),          # a real source writes 0 imaginary
    ([5 - 1j, 6 + 2j], [[5 - 1j, 2j], [3 + 3j, 6 + 2j]]),
])
def test_fill_diagonal_on_complex_target_writes_whole_values(vals, expected):
    z = tv.array([[1 + 1j, 2j], [3 + 3j, 4 + 4j]])
    tv.fill_diagonal(z, tv.array(vals))
    assert z.tolist() == expected


def test_fill_diagonal_on_real_target_stays_real():
    a = tv.zeros((2, 2))
    tv.fill_diagonal(a, tv.array([1 + 5j]))
    assert not a.is_complex and a.tolist() == [[1.0, 0.0], [0.0, 1.0]]


# --- tril_indices / triu_indices -----------------------------------------------------

@pytest.mark.parametrize("n, k, m", [
    (3, 0, None), (3, 1, None), (2, 0, 4), (0, 0, None), (3, 0, 0), (3, 5, None),
    (3, -5, None), (4, -1, 6), (5, 2, 3), (6, -2, 2), (1, 0, 1),
])
@pytest.mark.parametrize("ours_fn, np_fn", [(tv.tril_indices, np.tril_indices),
                                            (tv.triu_indices, np.triu_indices)])
def test_triangle_indices_agree_with_numpy(ours_fn, np_fn, n, k, m):
    rows, cols = ours_fn(n, k, m)
    want_rows, want_cols = np_fn(n, k, m)
    assert rows.tolist() == want_rows.tolist() and cols.tolist() == want_cols.tolist()
    assert rows.shape == cols.shape == (len(want_rows),)
    assert strides(rows) == strides(cols) == strides(tv.zeros(rows.shape))


ALL_NINE = ([0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 2.0, 2.0, 2.0], [0.0, 1.0, 2.0] * 3)


@pytest.mark.parametrize("fn, args, expected", [
    # i + k and m - 1 never wrap around
    (tv.tril_indices, (3, 2**63 - 1), ALL_NINE),
    (tv.triu_indices, (3, 2**63 - 1), ([], [])),
    (tv.tril_indices, (3, -2**63), ([], [])),
    (tv.triu_indices, (3, -2**63), ALL_NINE),
    (tv.tril_indices, (2, 0, 2**64 - 1), ([0.0, 1.0, 1.0], [0.0, 0.0, 1.0])),
    # many rows without a column cost nothing
    (tv.tril_indices, (2**64 - 1, 0, 0), ([], [])),
    (tv.triu_indices, (2**64 - 1, 5, 3), ([], [])),
])
def test_triangle_indices_at_extreme_arguments(fn, args, expected):
    rows, cols = fn(*args)
    assert (rows.tolist(), cols.tolist()) == expected


@pytest.mark.parametrize("fn, args", [
    (tv.tril_indices, (2**40,)), (tv.triu_indices, (2**40,)),
    (tv.tril_indices, (2**62, 0, 1)), (tv.triu_indices, (1, 0, 2**64 - 1)),
    (tv.tril_indices, (2**64 - 1, 2**63 - 1)),
    (tv.triu_indices, (2, 2**63 - 1, 2**64 - 1)),  # 2^63 columns in row 0
])
def test_triangle_indices_too_big(fn, args):
    check_error(lambda: fn(*args), ValueError, "array is too big")


@pytest.mark.parametrize("args, exc, note", [
    ((-1,), OverflowError, "n"), ((3.0,), TypeError, "n"), ((3, 0.5), TypeError, "k"),
    ((3, 0, -1), OverflowError, "m"), ((3, 0, 2.0), TypeError, "m"),
])
@pytest.mark.parametrize("fn", [tv.tril_indices, tv.triu_indices])
def test_triangle_indices_argument_errors(fn, args, exc, note):
    check_error(lambda: fn(*args), exc, note=note)


# --- ravel_multi_index ---------------------------------------------------------------

def ravel(coords, dims, *args, **kw):
    return tv.ravel_multi_index([ours(c) for c in coords], dims, *args, **kw)


@pytest.mark.parametrize("coords, dims, mode, order, expected", [
    ([[1, 2], [3, 0]], [3, 4], "raise", "C", [7.0, 8.0]),
    ([[1, 2], [3, 0]], [3, 4], "raise", "F", [10.0, 2.0]),
    ([[1, 2], [3, 0]], [3, 4], "raise", "c", [10.0, 2.0]),
    ([[1, 2], [3, 0]], [3, 4], "raise", "K", [10.0, 2.0]),
    ([[-1], [5]], [3, 4], "wrap", "C", [9.0]),
    ([[0, 0], [-1, 9]], [3, 4], "wrap", "C", [3.0, 1.0]),
    ([[0, 0], [-8, -4]], [3, 4], "wrap", "C", [0.0, 0.0]),
    ([[5], [-2]], [3, 4], "clip", "C", [8.0]),
    ([[0, 0], [-7, 9]], [3, 4], "clip", "C", [0.0, 3.0]),
    ([[-0.5, 2.9, NAN], [1.5, 0, 3.99]], [3, 4], "raise", "C", [1.0, 8.0, 3.0]),
    ([[2]], [3, 4], "raise", "C", [8.0]),               # missing axes count as 0
    ([[2]], [3, 4], "raise", "F", [2.0]),
    ([[1], [2, 3, 9]], [3, 4], "raise", "C", [6.0]),     # extra values unread
    ([[1, 2, 0], [3, 0, 1], [0, 1, 4]], [3, 4, 5], "raise", "C", [35.0, 41.0, 9.0]),
    ([[INF, -INF, NAN], [-INF, INF, 2]], [3, 4], "clip", "C", [8.0, 3.0, 2.0]),
    # grids of 2^52 elements and beyond (sums rounded to the nearest double)
    ([[2**26 - 1, 0.5], [2**26 - 1, 2**26 - 0.5]], [2**26, 2**26], "raise", "C",
     [float(2**52 - 1), float(2**26 - 1)]),
    ([[2**39 + 0.5, 5], [7, 2**20 - 1]], [2**40, 2**20], "raise", "C",
     [float(2**59 + 7), float(6 * 2**20 - 1)]),
    ([[2**41, -1], [-3, 2**21]], [2**40, 2**20], "clip", "C",
     [float((2**40 - 1) * 2**20), float(2**20 - 1)]),
    ([[2**41 + 3], [-1]], [2**40, 2**20], "wrap", "F", [float(3 + (2**20 - 1) * 2**40)]),
])
def test_ravel_multi_index_values(coords, dims, mode, order, expected):
    r = ravel(coords, dims, mode, order)
    assert r.shape == (len(expected),) and r.tolist() == expected


@pytest.mark.parametrize("coords, shape", [
    ([1.0, 2.0], ()),                     # all 0-d: 0-d result
    ([[[1.0, 2.0], [0.0, 1.0]], [1.0, 2.0, 3.0, 0.0]], (4,)),
    ([np.zeros(0), np.zeros(0)], (0,)),
    ([np.zeros((2, 0)), [1.0]], (0,)),
    ([1.0, [2.0]], (1,)),
])
def test_ravel_multi_index_result_shape(coords, shape):
    r = ravel(coords, [3, 4])
    assert r.shape == shape
    assert r.tolist() == np.ravel_multi_index(
        [np.ravel(np.asarray(c, float)).astype(int)[:r.size] for c in coords],
        (3, 4)).reshape(shape).tolist()


def test_ravel_multi_index_reads_any_layout():
    x = grid(2, 3) % 3
    r = tv.ravel_multi_index([column_major(x), ours(np.ones(6))], [3, 4])
    assert r.tolist() == (x.ravel() * 4 + 1).tolist()


def test_ravel_multi_index_agrees_with_numpy_on_large_grids():
    rng = np.random.default_rng(3)
    dims = (7, 1, 13, 5)
    coords = [rng.integers(0, d, 50) for d in dims]
    for order in "CF":
        want = np.ravel_multi_index(coords, dims, order=order)
        assert ravel(coords, list(dims), order=order).tolist() == want.tolist()


@pytest.mark.parametrize("coords, dims, mode, text", [
    ([[-1]], [3], "raise", "invalid entry in coordinates array"),
    ([[3]], [3], "raise", "invalid entry in coordinates array"),
    ([[0, 1], [0, 4]], [3, 4], "raise", "invalid entry in coordinates array"),
    ([[-INF]], [3], "raise", "invalid entry in coordinates array"),
    ([[5, 0], [0, 0]], [3, 4], "raise", "invalid entry in coordinates array"),
    ([[2**26]], [2**26, 2**26], "raise", "invalid entry in coordinates array"),
    ([[INF]], [2**26, 2**26], "raise", "invalid entry in coordinates array"),
    ([[2**40]], [2**40, 2**20], "raise", "invalid entry in coordinates array"),
    ([[0, 0], [-0.5, -1]], [2**40, 2**20], "raise", "invalid entry in coordinates array"),
    ([[NAN], [INF]], [2**40, 2**20], "raise", "invalid entry in coordinates array"),
    ([[3]], [3], "WRAP", "invalid entry in coordinates array"),
    ([[3]], [3], "", "invalid entry in coordinates array"),
    ([[0]], [0], "raise", "invalid entry in coordinates array"),
    ([[0]], [0], "wrap", "invalid entry in coordinates array"),
    ([[5]], [0], "clip", "invalid entry in coordinates array"),
    ([], [3], "raise", "ravel_multi_index: multi_index does not match dims"),
    ([[0], [0]], [3], "raise", "ravel_multi_index: multi_index does not match dims"),
    ([[0, 1], [0]], [3, 4], "raise", "ravel_multi_index: coordinate arrays have different sizes"),
])
def test_ravel_multi_index_refusals(coords, dims, mode, text):
    check_error(lambda: ravel(coords, dims, mode), ValueError, text)


def test_ravel_multi_index_reads_nothing_on_an_empty_axis_without_coordinates():
    assert ravel([np.zeros(0)], [0], "wrap").shape == (0,)


@pytest.mark.parametrize("args, exc, note", [
    (([tv.array([1.0])], "34"), TypeError, "dims"),
    (([tv.array([1.0])], [3, -1]), OverflowError, "dims"),
    (([tv.array([1.0])], [3.0]), TypeError, "dims"),
    (([tv.array([1.0])], 3), TypeError, "dims"),
    (([[1.0]], [3]), TypeError, "multi_index"),
    ((tv.array([1.0]), [3]), TypeError, "multi_index"),
    (("ab", [3]), TypeError, "multi_index"),
    (([tv.array([1.0])], [3], 1), TypeError, "mode"),
    (([tv.array([1.0])], [3], "raise", None), TypeError, "order"),
])
def test_ravel_multi_index_argument_errors(args, exc, note):
    check_error(lambda: tv.ravel_multi_index(*args), exc, note=note)


def test_ravel_multi_index_takes_any_sequence():
    class Coords:  # a sequence by protocol only is not enough
        def __getitem__(self, i):
            return [tv.array([1.0])][i]

        def __len__(self):
            return 1
    check_error(lambda: tv.ravel_multi_index(Coords(), [3]), TypeError,
                "'Coords' object is not an instance of 'Sequence'", "multi_index")
    assert tv.ravel_multi_index((tv.array([1.0]), tv.array([2.0])), (3, 4)).tolist() == [6.0]


def test_ravel_multi_index_lets_go_of_coordinates_before_reading_dims():
    # Code run while dims converts may write the coordinate arrays: they were
    # copied and given back first, so the old values count.
    class Dim:
        def __index__(self):
            tv.copyto(x, tv.array([0.0, 9.0]))
            return 4

    class Dims:  # a sequence converted by iteration
        def __iter__(self):
            tv.copyto(x, tv.array([0.0, 8.0]))
            return iter([3, 4])

        def __len__(self):
            return 2

        def __getitem__(self, i):
            return [3, 4][i]
    collections.abc.Sequence.register(Dims)
    for dims, after in [([3, Dim()], [0.0, 9.0]), (Dims(), [0.0, 8.0])]:
        x = tv.array([1.0, 2.0])
        assert tv.ravel_multi_index([x, tv.array([3.0, 0.0])], dims).tolist() == [7.0, 8.0]
        assert x.tolist() == after


# --- unravel_index -------------------------------------------------------------------

@pytest.mark.parametrize("indices, shape, order", [
    ([5.0, 1.0], [2, 3], "C"),
    ([5.0, 1.0], [2, 3], "F"),
    ([[0.0, 7.0], [23.0, 11.0]], [2, 3, 4], "C"),
    ([[0.0, 7.0], [23.0, 11.0]], [2, 3, 4], "F"),
    ([0.0, 4.0], [1, 5, 1], "C"),
    (np.zeros(0), [2, 3], "C"),
    (4.0, [2, 3], "C"),
    (59.0, [3, 4, 5], "C"),
    # either side of 2^52 grid elements, where the division changes method
    ([2.0**52 - 1, 2.0**52 - 2, 12345678901234.0, 2.0**26], [2**26, 2**26], "C"),
    ([2.0**52 - 1, 2.0**52 - 2, 12345678901234.0, 2.0**26], [2**26, 2**26], "F"),
    ([3 * 2.0**51 - 1, 2.0**52 + 1, 7.0], [3, 2**51], "C"),
    ([3 * 2.0**51 - 1, 2.0**52 + 1, 7.0], [3, 2**51], "F"),
    ([float(7**18 - 1), 7.0**17, 1.0], [7] * 18, "C"),
])
def test_unravel_index_agrees_with_numpy(indices, shape, order):
    got = tv.unravel_index(ours(indices), shape, order)
    want = np.unravel_index(np.ravel(np.asarray(indices, dtype=np.int64)), shape, order=order)
    assert type(got) is list and len(got) == len(shape)
    lead = () if np.ndim(indices) == 0 else (np.size(indices),)
    for g, w in zip(got, want):
        assert g.shape == lead and np.ravel(g.tolist()).tolist() == w.tolist()


@pytest.mark.parametrize("indices, shape, order, expected", [
    ([2.9, 0.5, -0.5, NAN], [2, 3], "C", [[0.0, 0.0, 0.0, 0.0], [2.0, 0.0, 0.0, 0.0]]),
    ([5.0], [2, 3], "x", [[1.0], [2.0]]),               # any text but "C" is column-major
    ([5.0], [2, 3], "c", [[1.0], [2.0]]),
    ([5.0, 1.0], [], "C", []),
    ([2.0**62], [2**63, 4], "C", [[2.0**60], [0.0]]),  # grid larger than any index
])
def test_unravel_index_values(indices, shape, order, expected):
    assert [r.tolist() for r in tv.unravel_index(ours(indices), shape, order)] == expected


def test_unravel_index_reads_any_layout():
    x = grid(2, 3)
    got = tv.unravel_index(column_major(x), [3, 2])
    want = np.unravel_index(x.ravel().astype(int), (3, 2))
    assert [r.tolist() for r in got] == [list(v) for v in want]


@pytest.mark.parametrize("indices, shape, text", [
    ([1.0, 6.0, 9.0], [2, 3], "index 6 is out of bounds for array with size 6"),
    ([-1.0], [2, 3], "index -1 is out of bounds for array with size 6"),
    ([-1.5], [2, 3], "index -1 is out of bounds for array with size 6"),
    ([INF], [2, 3], f"index {2**63 - 1} is out of bounds for array with size 6"),
    ([-INF], [4], f"index {-2**63} is out of bounds for array with size 4"),
    ([0.0], [2, 0], "index 0 is out of bounds for array with size 0"),
    (3.0, [3], "index 3 is out of bounds for array with size 3"),
])
def test_unravel_index_out_of_bounds(indices, shape, text):
    check_error(lambda: tv.unravel_index(ours(indices), shape), ValueError, text)


def test_unravel_index_empty_indices_on_an_empty_grid():
    assert [r.shape for r in tv.unravel_index(tv.zeros(0), [2, 0])] == [(0,), (0,)]


@pytest.mark.parametrize("args, exc, note", [
    (([1.0], [3]), TypeError, "indices"),
    ((tv.array([1.0]), "23"), TypeError, "shape"),
    ((tv.array([1.0]), [3, -2]), OverflowError, "shape"),
    ((tv.array([1.0]), [3], b"C"), TypeError, "order"),
])
def test_unravel_index_argument_errors(args, exc, note):
    check_error(lambda: tv.unravel_index(*args), exc, note=note)


@pytest.mark.parametrize("shape", [[2, 3], [4], [2, 1, 5]])
@pytest.mark.parametrize("order", ["C", "F"])
def test_ravel_undoes_unravel(shape, order):
    flat = tv.array([float(i) for i in range(math.prod(shape))])
    coords = tv.unravel_index(flat, shape, order)
    assert tv.ravel_multi_index(coords, shape, order=order).tolist() == flat.tolist()

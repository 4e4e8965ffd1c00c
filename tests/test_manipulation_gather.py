"""Gathering and scattering along an axis (take_along_axis, put_along_axis,
choose) and the in-place masked and broadcast writers (place, putmask, copyto)."""

import math

import numpy as np
import pytest

import trelvan as t
from bitutil import (bits, check_borrow_refused, check_error, column_major, from_bits, notes_of,
                     ours, strides)

NAN = math.nan


def row_major_strides(shape):
    return tuple(s // 8 for s in np.zeros(shape).strides)


def cplx(x):
    """Our complex array with the values of x (real parts x, imaginary 10 x + 1)."""
    x = np.asarray(x, dtype=float)
    return t.array((x + 1j * (10 * x + 1)).tolist())


# --- registration -------------------------------------------------------------------------

@pytest.mark.parametrize("name, signature, text", [
    ("take_along_axis", "(arr, indices, axis)", "沿轴按索引数组取值。"),
    ("put_along_axis", "(arr, indices, values, axis)", "沿轴按索引数组写入值"),
    ("choose", "(a, choices)", "按索引数组从 choices 中选值。\n"
     "a 为索引数组（0..n-1），choices 为候选值数组列表。\n"
     "每个 choice 可以是标量（广播）或与 a 同形的数组（逐元素取值）。\n"
     "choice 会沿 a 的形状广播。"),
    ("place", "(arr, mask, vals)", "按布尔掩码循环写入 vals 到 arr"),
    ("putmask", "(arr, mask, vals)", "按布尔掩码逐元素写入值"),
    ("copyto", "(dst, src)", "将 src 的值复制到 dst"),
])
def test_signature_and_docstring(name, signature, text):
    f = getattr(t, name)
    assert f.__text_signature__ == signature
    assert f.__doc__.startswith(text)


def test_docstring_tails():
    assert t.put_along_axis.__doc__.endswith(
        "\n即对每个 (其它维度坐标, k)，写入 arr[..., idx[..., k], ...] = values[..., k, ...]。")
    assert "indices 与 values 同形（或可广播），按对应位置元素级取值。\n" in t.put_along_axis.__doc__
    assert t.putmask.__doc__.endswith("putmask 按位置元素级赋值，vals 不循环而是按对应索引取值。")


@pytest.mark.parametrize("call", [
    lambda: t.put_along_axis(t.zeros((2, 2)), t.zeros((2, 2)), t.array(1.0)),
    lambda: t.take_along_axis(t.zeros((2, 2)), t.zeros((2, 2))),
    lambda: t.choose(t.zeros(2)),
    lambda: t.copyto(t.zeros(2)),
    lambda: t.place(t.zeros(2), t.zeros(2)),
])
def test_missing_argument(call):
    with pytest.raises(TypeError):
        call()


def test_every_parameter_by_keyword():
    arr = t.zeros((1, 3))
    t.put_along_axis(arr=arr, indices=t.array([[2.0]]), values=t.array(4.0), axis=1)
    assert t.take_along_axis(arr=arr, indices=t.array([[2.0, 0.0]]), axis=-1).tolist() == [[4, 0]]
    assert t.choose(a=t.array([1.0]), choices=[t.array(1.0), t.array(2.0)]).tolist() == [2]
    t.place(arr=arr, mask=t.array([[1.0, 0.0, 0.0]]), vals=t.array([5.0]))
    t.putmask(arr=arr, mask=t.array([[0.0, 1.0, 0.0]]), vals=t.array(6.0))
    assert arr.tolist() == [[5, 6, 4]]
    t.copyto(dst=arr, src=t.array(7.0))
    assert arr.tolist() == [[7, 7, 7]]


# --- take_along_axis --------------------------------------------------------------------

@pytest.mark.parametrize("shape, axis, n_idx", [
    ((7,), 0, 7), ((7,), 0, 12), ((7,), -1, 3),
    ((3, 4), 0, 5), ((3, 4), 1, 4), ((3, 4), -1, 2), ((3, 4), -2, 1),
    ((2, 3, 4), 0, 3), ((2, 3, 4), 1, 6), ((2, 3, 4), 2, 4),
    ((2, 1, 4), 1, 3), ((1, 5), 0, 2),
])
def test_take_along_axis_matches_numpy(shape, axis, n_idx):
    rng = np.random.default_rng(sum(shape) + axis)
    a = rng.uniform(-5, 5, shape)
    ishape = list(shape)
    ishape[axis] = n_idx
    idx = rng.integers(0, shape[axis], ishape)
    got = t.take_along_axis(ours(a), ours(idx), axis)
    want = np.take_along_axis(a, idx, axis)
    assert got.shape == want.shape and bits(got) == bits(ours(want))
    assert strides(got) == row_major_strides(want.shape)


@pytest.mark.parametrize("arr, idx, axis, want", [
    ([[10, 30, 20], [60, 40, 50]], [[0, 2], [1, 0]], 1, [[10, 20], [40, 60]]),
    ([[10, 30, 20], [60, 40, 50]], [[0, 2], [1, 0]], -1, [[10, 20], [40, 60]]),
    ([[10, 30, 20], [60, 40, 50]], [[1, 0, 1]], 0, [[60, 30, 50]]),
    # indices are truncated; negatives, -0.0 and NaN select position 0
    ([[10, 30, 20]], [[-1.0, 2.7, NAN, -0.0, 1.999]], 1, [[10, 20, 10, 10, 30]]),
    # indices longer than arr on another axis: only their leading part is read
    ([[10, 30, 20], [60, 40, 50]], [[2, 1], [0, 0], [99, 99]], 1, [[20, 30], [60, 60]]),
])
def test_take_along_axis_cases(arr, idx, axis, want):
    assert t.take_along_axis(ours(arr), ours(idx), axis).tolist() == want


@pytest.mark.parametrize("arr_shape, idx, axis, shape", [
    ((2, 3), np.zeros((2, 0)), 1, (2, 0)),
    # another axis of arr is empty: nothing is read, not even bad indices
    ((0, 3), np.zeros((0, 2)), 1, (0, 2)),
    ((2, 0), np.full((4, 1), 99.0), 0, (4, 0)),
])
def test_take_along_axis_empty(arr_shape, idx, axis, shape):
    got = t.take_along_axis(t.zeros(arr_shape), ours(idx), axis)
    assert got.shape == shape


def test_take_along_axis_of_complex_gives_real_parts():
    got = t.take_along_axis(cplx([[1, 2, 3]]), ours([[2, 0]]), 1)
    assert got.dtype == "float64" and got.tolist() == [[3, 1]]


def test_take_along_axis_one_array_as_arr_and_indices():
    a = ours([[2, 0, 1]])
    assert t.take_along_axis(a, a, 1).tolist() == [[1, 2, 0]]


A23 = [[10.0, 30.0, 20.0], [60.0, 40.0, 50.0]]


@pytest.mark.parametrize("arr, idx, axis, text", [
    (t.array(1.0), t.array(0.0), 0, "take_along_axis: 0-d array not supported"),
    (ours(A23), ours([[0]]), 2, "take_along_axis: axis out of bounds"),
    (ours(A23), ours([[0]]), -3, "take_along_axis: axis out of bounds"),
    (column_major(A23), ours([[0], [1]]), 1, "take_along_axis requires contiguous arr"),
    (ours(A23), column_major([[0, 1], [1, 0]]), 1, "take_along_axis requires contiguous indices"),
    (ours(A23), ours([[0, 3], [0, 0]]), 1, "take_along_index: index out of bounds"),
    (ours(A23), ours([[0, 0], [0, math.inf]]), 1, "take_along_index: index out of bounds"),
    (ours(A23), ours([0, 1]), 1, "take_along_axis: indices shape not aligned with arr"),
    (ours(A23), ours([[[0]]]), 1, "take_along_axis: indices shape not aligned with arr"),
    (ours(A23), ours([[0, 1]]), 1, "take_along_axis: indices shape not aligned with arr"),
    (ours(A23), ours([[0], [1]]), 0, "take_along_axis: indices shape not aligned with arr"),
    (ours(A23), t.array(0.0), 0, "take_along_axis: indices shape not aligned with arr"),
])
def test_take_along_axis_errors(arr, idx, axis, text):
    check_error(lambda: t.take_along_axis(arr, idx, axis), ValueError, text)


@pytest.mark.parametrize("args, exc, note", [
    (([1.0], t.zeros((1, 1)), 0), TypeError, "arr"),
    ((t.zeros((1, 1)), None, 0), TypeError, "indices"),
    ((t.zeros((1, 1)), t.zeros((1, 1)), 1.0), TypeError, "axis"),
    ((t.zeros((1, 1)), t.zeros((1, 1)), 2 ** 63), OverflowError, "axis"),
])
def test_take_along_axis_argument_errors(args, exc, note):
    check_error(lambda: t.take_along_axis(*args), exc, note=note)


# --- put_along_axis ---------------------------------------------------------------------

@pytest.mark.parametrize("shape, axis", [((6,), 0), ((3, 5), 0), ((3, 5), 1), ((2, 3, 4), 1),
                                         ((2, 3, 4), -1)])
def test_put_along_axis_matches_numpy(shape, axis):
    rng = np.random.default_rng(len(shape) + axis)
    a = rng.uniform(-5, 5, shape)
    # distinct positions within each lane, fewer than the axis length
    idx = np.argsort(rng.uniform(size=shape), axis=axis)
    idx = np.take(idx, range(shape[axis] - 1), axis=axis)
    vals = rng.uniform(-5, 5, idx.shape)
    want = a.copy()
    np.put_along_axis(want, idx, vals, axis)
    got = ours(a)
    assert t.put_along_axis(got, ours(idx), ours(vals), axis) is None
    assert bits(got) == bits(ours(want))


@pytest.mark.parametrize("shape, idx, values, axis, want", [
    ((2, 3), [[2], [0]], [[5], [7]], 1, [[0, 0, 5], [7, 0, 0]]),
    ((2, 3), [[2], [0]], 9.0, 1, [[0, 0, 9], [9, 0, 0]]),
    ((2, 3), [[2], [0]], [[9]], -1, [[0, 0, 9], [9, 0, 0]]),
    # the later write to one position wins
    ((1, 3), [[1, 1]], [[3, 4]], 1, [[0, 4, 0]]),
    ((1, 3), [[-1, 2.9]], [[3, 4]], 1, [[3, 0, 4]]),
    # longer values and indices: only their leading parts are used
    ((2, 2), [[1], [0], [1]], [[5, 6], [7, 8], [9, 9]], 1, [[0, 5], [7, 0]]),
    ((2, 2), [[1, 1, 0]], [[5, 6, 7, 8]], 0, [[0, 0], [5, 6]]),
])
def test_put_along_axis_cases(shape, idx, values, axis, want):
    arr = t.zeros(shape)
    t.put_along_axis(arr, ours(idx), ours(values), axis)
    assert arr.tolist() == want


@pytest.mark.parametrize("shape, idx, axis", [
    ((2, 3), np.zeros((2, 0)), 1),
    ((2, 0), np.full((1, 1), 99.0), 0),  # nothing to write: the index is not even read
])
def test_put_along_axis_nothing_to_write(shape, idx, axis):
    arr = t.zeros(shape)
    t.put_along_axis(arr, ours(idx), t.array(1.0), axis)
    assert arr.tolist() == np.zeros(shape).tolist()


@pytest.mark.parametrize("values, want", [
    (cplx([[1, 2]]), [[5j, 1 + 11j, 2 + 21j]]),   # the source's imaginary parts
    (ours([[1, 2]]), [[5j, 1 + 0j, 2 + 0j]]),     # a real source writes 0.0 there
    (cplx(4.0), [[5j, 4 + 41j, 4 + 41j]]),        # a single complex value
])
def test_put_along_axis_into_complex(values, want):
    arr = t.array([[5j, 5j, 5j]])
    t.put_along_axis(arr, ours([[1, 2]]), values, 1)
    assert arr.tolist() == want


def test_put_along_axis_real_target_stays_real():
    arr = t.zeros((1, 2))
    t.put_along_axis(arr, ours([[1]]), cplx([[3]]), 1)
    assert arr.dtype == "float64" and arr.tolist() == [[0, 3]]


@pytest.mark.parametrize("arr, idx, values, axis, text", [
    (t.array(1.0), t.array(0.0), t.array(1.0), 0, "put_along_axis: 0-d array not supported"),
    (t.zeros((2, 3)), ours([[0]]), t.array(1.0), 2, "put_along_axis: axis out of bounds"),
    (t.zeros((2, 3)), ours([[0]]), t.array(1.0), -3, "put_along_axis: axis out of bounds"),
    (t.zeros((2, 3)), ours([[0], [0]]), ours([1, 2]), 1,
     "put_along_axis: values ndim 1 not aligned with arr ndim 2"),
    (t.zeros((2, 3)), ours([[0], [0]]), ours([1]), 1,
     "put_along_axis: values ndim 1 not aligned with arr ndim 2"),
    (column_major(np.zeros((2, 3))), ours([[0], [0]]), t.array(1.0), 1,
     "put_along_axis requires contiguous arr"),
    (t.zeros((2, 3)), column_major([[0, 1], [0, 1]]), t.array(1.0), 1,
     "put_along_axis requires contiguous indices"),
    (t.zeros((2, 3)), ours([[0, 1], [0, 1]]), column_major([[1, 2], [3, 4]]), 1,
     "put_along_axis requires contiguous values"),
    (t.zeros((2, 3)), ours([[0, 1]]), t.array(1.0), 1,
     "put_along_axis: indices shape not aligned with arr"),
    (t.zeros((2, 3)), ours([0, 1]), t.array(1.0), 1,
     "put_along_axis: indices shape not aligned with arr"),
    (t.zeros((2, 3)), ours([[0, 1], [0, 1]]), ours([[1, 2]]), 1,
     "put_along_axis: values shape not aligned with arr"),
    (t.zeros((2, 3)), ours([[0, 1], [0, 1]]), ours([[1], [2]]), 1,
     "put_along_axis: values shape not aligned with arr"),
])
def test_put_along_axis_errors_leave_arr_unchanged(arr, idx, values, axis, text):
    before = arr.tolist()
    check_error(lambda: t.put_along_axis(arr, idx, values, axis), ValueError, text)
    assert arr.tolist() == before


@pytest.mark.parametrize("idx", [[[0, 5]], [[1, 2], [0, 3]], [[0, 0], [0, math.inf]]])
def test_put_along_axis_bad_index_writes_nothing(idx):
    arr = t.zeros((len(idx), 3))
    vals = ours(np.ones(np.shape(idx)))
    check_error(lambda: t.put_along_axis(arr, ours(idx), vals, 1), ValueError,
                "put_along_axis: index out of bounds")
    assert arr.tolist() == np.zeros((len(idx), 3)).tolist()


# --- choose -----------------------------------------------------------------------------

@pytest.mark.parametrize("a, choices, want", [
    ([[0, 1], [1, 0]], [[[1, 2], [3, 4]], 10.0], [[1, 10], [10, 4]]),
    # broadcast along the rows, along the columns, and a leading axis of length 1
    ([[1, 0], [1, 1]], [np.zeros((2, 2)), [5, 6]], [[5, 0], [5, 6]]),
    ([[1, 0], [1, 1]], [np.zeros((2, 2)), [[5], [6]]], [[5, 0], [6, 6]]),
    ([[0, 1], [1, 1]], [[[[1, 2], [3, 4]]], np.zeros(2)], [[1, 0], [0, 0]]),
    # a shorter choice repeats its last element
    ([1, 1, 1, 1], [np.zeros(4), [7, 8]], [7, 8, 8, 8]),
    ([[1, 1, 1], [1, 1, 1], [1, 1, 1]], [0.0, [[1, 2], [3, 4]]], [[1, 2, 2], [3, 4, 4], [3, 4, 4]]),
    # one element of any shape serves everywhere
    ([[1, 1], [0, 1]], [[[[[3]]]], [[[9]]]], [[9, 9], [3, 9]]),
    # -1 takes choice 0, 2.9 choice 2, NaN choice 0
    ([-1, 2.9, NAN], [[1, 1, 1], [2, 2, 2], [3, 3, 3]], [1, 3, 1]),
    # a choice with no elements gives 0.0
    ([0, 1], [[1, 2], np.zeros((2, 0))], [1, 0]),
    # a 0-d a
    (1.0, [[4, 5], [6, 7]], 6),
])
def test_choose_cases(a, choices, want):
    got = t.choose(ours(a), [ours(c) for c in choices])
    assert got.tolist() == want
    assert got.shape == np.shape(a) and strides(got) == row_major_strides(np.shape(a))


@pytest.mark.parametrize("choice_shapes", [[(3, 4), (3, 4)], [(4,), (3, 1), ()],
                                            [(1, 4), (3, 4), (1, 1)]])
def test_choose_matches_numpy(choice_shapes):
    rng = np.random.default_rng(len(choice_shapes))
    a = rng.integers(0, len(choice_shapes), (3, 4))
    choices = [rng.uniform(-5, 5, s) for s in choice_shapes]
    got = t.choose(ours(a), [ours(c) for c in choices])
    assert bits(got) == bits(ours(np.choose(a, choices)))


def test_choose_reads_choices_in_logical_order_and_real_parts():
    got = t.choose(ours([[0, 1], [1, 0]]), [column_major([[1, 2], [3, 4]]), cplx([[7, 8], [9, 6]])])
    assert got.dtype == "float64" and got.tolist() == [[1, 8], [9, 4]]


def test_choose_a_among_its_choices_and_empty_a():
    a = ours([1, 0])
    assert t.choose(a, [a, ours([5, 6])]).tolist() == [5, 0]
    assert t.choose(t.zeros((0, 3)), [ours([1])]).shape == (0, 3)


@pytest.mark.parametrize("a, choices, exc, text, note", [
    (ours([3]), [ours(1), ours(2), ours(3)], ValueError, "choose: index 3 out of range [0, 3)", None),
    (ours([0, math.inf]), [ours(1)], ValueError,
     "choose: index 18446744073709551615 out of range [0, 1)", None),
    (ours([0]), [], ValueError, "choose: need at least one choice", None),
    (column_major(np.zeros((2, 2))), [ours(1)], ValueError, "choose requires contiguous a", None),
    (ours([0]), (ours(1),), TypeError, "'tuple' object is not an instance of 'list'", "choices"),
    (ours([0]), None, TypeError, "'None' is not an instance of 'list'", "choices"),
    (ours([0]), [ours(1), 2.0], TypeError, "'float' object is not an instance of 'ndarray'", None),
    ([0], [ours(1)], TypeError, "'list' object is not an instance of 'ndarray'", "a"),
    # the choices are accepted before a's layout is tested
    (column_major(np.zeros((2, 2))), [2.0], TypeError, None, None),
])
def test_choose_errors(a, choices, exc, text, note):
    check_error(lambda: t.choose(a, choices), exc, text, note)


def test_choose_choice_held_exclusively(under_exclusive_borrow):
    err = under_exclusive_borrow(lambda c: t.choose(ours([0]), [ours(1), c]), t.array([2.0]))
    check_borrow_refused(err)


# --- place and putmask ------------------------------------------------------------------

@pytest.mark.parametrize("arr, mask, vals, want", [
    ([1, 2, 3, 4, 5], [1, 0, 1, 1, 0], [7, 8], [7, 2, 8, 7, 5]),
    ([1, 2, 3, 4, 5], [0.5, NAN, 0, -0.0, 2], [9], [9, 9, 3, 4, 9]),
    ([1, 2, 3], [0, 1, 0], [[7, 8], [9, 10]], [1, 7, 3]),
    (1.0, 1.0, [4, 5], 4.0),
    # empty vals: nothing at all is checked
    (np.zeros((5, 1)), [1, 1], np.zeros(0), np.zeros((5, 1)).tolist()),
])
def test_place(arr, mask, vals, want):
    a = ours(arr)
    assert t.place(a, ours(mask), ours(vals)) is None
    assert a.tolist() == want


def test_place_skips_checks_without_values():
    a = column_major(np.arange(6.0).reshape(2, 3))
    t.place(a, ours([1]), t.zeros(0))
    assert a.tolist() == [[0, 1, 2], [3, 4, 5]]


@pytest.mark.parametrize("arr, mask, vals, want", [
    ([1, 2, 3, 4], [1, 0, 1, 0], [9], [9, 2, 9, 4]),
    ([1, 2, 3, 4], [1, 0, 1, 0], 9.0, [9, 2, 9, 4]),
    ([1, 2, 3, 4], [1, 0, 1, 0], [10, 20, 30, 40], [10, 2, 30, 4]),
    ([1, 2, 3, 4], [1, 0, 1, 0], [[10, 20], [30, 40]], [10, 2, 30, 4]),
    ([1, 2, 3, 4], [NAN, -0.0, 0, 1e-300], [10, 20, 30, 40], [10, 2, 3, 40]),
    ([1, 2, 3, 4], [1, 1, 1, 1], np.zeros(0), [1, 2, 3, 4]),
    ([[1, 2], [3, 4]], [[0, 1], [1, 0]], column_major([[5, 6], [7, 8]]), [[1, 6], [7, 4]]),
])
def test_putmask(arr, mask, vals, want):
    a = ours(arr)
    v = vals if isinstance(vals, t.ndarray) else ours(vals)
    assert t.putmask(a, ours(mask), v) is None
    assert a.tolist() == want


@pytest.mark.parametrize("f, vals, want", [
    (t.place, [7, 8], [7 + 0j, 2 + 2j, 8 + 0j]),
    (t.place, [7 + 1j, 8 + 2j], [7 + 1j, 2 + 2j, 8 + 2j]),
    (t.putmask, [7, 8, 9], [7 + 0j, 2 + 2j, 9 + 0j]),
    (t.putmask, [7 + 1j, 8 + 2j, 9 + 3j], [7 + 1j, 2 + 2j, 9 + 3j]),
    (t.putmask, 5 + 5j, [5 + 5j, 2 + 2j, 5 + 5j]),
    (t.putmask, [6], [6 + 0j, 2 + 2j, 6 + 0j]),
    (t.place, [6], [6 + 0j, 2 + 2j, 6 + 0j]),
])
def test_masked_write_into_complex(f, vals, want):
    z = t.array([1 + 1j, 2 + 2j, 3 + 3j])
    f(z, ours([1, 0, 1]), t.array(vals))
    assert z.tolist() == want


def test_place_example_of_a_complex_target():
    z = t.array([1 + 2j, 3 + 4j])
    t.place(z, t.array([1.0, 0.0]), t.array([7.0]))
    assert z.tolist() == [7 + 0j, 3 + 4j]


@pytest.mark.parametrize("f", [t.place, t.putmask])
def test_masked_write_real_target_stays_real(f):
    a = ours([1, 2])
    f(a, ours([0, 1]), t.array([5 + 6j, 7 + 8j]))
    assert a.dtype == "float64" and a.tolist() == [1, 7 if f is t.putmask else 5]


@pytest.mark.parametrize("f, arr, mask, vals, text", [
    (t.place, np.zeros((5, 1)), np.zeros(5), [1], "place: mask and arr must have the same shape"),
    (t.place, column_major(np.zeros((2, 3))), np.zeros((2, 3)), [1], "place requires contiguous array"),
    (t.place, np.zeros((2, 3)), column_major(np.ones((2, 3))), [1], "place requires contiguous mask"),
    (t.putmask, np.zeros((2, 2)), np.zeros(4), [1], "putmask: mask and arr must have the same shape"),
    (t.putmask, column_major(np.zeros((2, 3))), np.zeros((2, 3)), [1],
     "putmask requires contiguous array"),
    (t.putmask, np.zeros((2, 3)), column_major(np.ones((2, 3))), [1],
     "putmask requires contiguous mask"),
    (t.putmask, np.zeros(4), np.ones(4), [7, 8], "putmask: cannot broadcast 2 values to 4 positions"),
    (t.putmask, np.zeros(4), np.ones(4), np.zeros(5),
     "putmask: cannot broadcast 5 values to 4 positions"),
    # the shape is tested before the values are counted
    (t.putmask, np.zeros((2, 2)), np.zeros(3), np.zeros(0),
     "putmask: mask and arr must have the same shape"),
])
def test_masked_write_errors(f, arr, mask, vals, text):
    a = arr if isinstance(arr, t.ndarray) else ours(arr)
    m = mask if isinstance(mask, t.ndarray) else ours(mask)
    before = a.tolist()
    check_error(lambda: f(a, m, ours(vals)), ValueError, text)
    assert a.tolist() == before


@pytest.mark.parametrize("f", [t.place, t.putmask])
def test_masked_write_keeps_unmasked_bits(f):
    odd_nan = from_bits(0xFFF8000000000001)
    a = ours([odd_nan, -0.0, 1.0])
    f(a, ours([0, 0, 1]), ours([5, 6, 7]))
    assert bits(a) == bits(ours([odd_nan, -0.0, 5.0 if f is t.place else 7.0]))


def test_mask_and_vals_may_be_one_array():
    a, m = ours([1, 2, 3]), ours([0, 4, 5])
    t.putmask(a, m, m)
    assert a.tolist() == [1, 4, 5]
    t.place(a, m, m)
    assert a.tolist() == [1, 0, 4]


# --- copyto -----------------------------------------------------------------------------

ROWS = [[1, 2, 3], [1, 2, 3]]
SEVEN = np.full((2, 3), 7.0).tolist()


@pytest.mark.parametrize("src, want", [
    ([1, 2, 3], ROWS),
    ([[1, 2, 3]], ROWS),
    ([[1], [2]], [[1, 1, 1], [2, 2, 2]]),
    ([[1, 2, 3], [4, 5, 6]], [[1, 2, 3], [4, 5, 6]]),
    # an equal count reflows by flat position, whatever the shapes
    ([[1, 2], [3, 4], [5, 6]], [[1, 2, 3], [4, 5, 6]]),
    ([1, 2, 3, 4, 5, 6], [[1, 2, 3], [4, 5, 6]]),
    # one element of any shape fills everything
    (7.0, SEVEN), ([7.0], SEVEN), (np.full((1, 1, 1, 1), 7.0), SEVEN),
])
def test_copyto(src, want):
    dst = t.zeros((2, 3))
    assert t.copyto(dst, ours(src)) is None
    assert dst.tolist() == want


def test_copyto_broadcast_matches_numpy():
    rng = np.random.default_rng(5)
    for shape in [(4,), (3, 1), (1, 4), (2, 1, 4), (2, 3, 1)]:
        src = rng.uniform(-1, 1, shape)
        want = np.zeros((2, 3, 4))
        np.copyto(want, src)
        dst = t.zeros((2, 3, 4))
        t.copyto(dst, ours(src))
        assert bits(dst) == bits(ours(want)), shape


@pytest.mark.parametrize("dst, src, text", [
    (t.zeros((2, 3)), ours([1, 2]), "copyto: cannot broadcast src to dst shape"),
    (t.zeros((2, 3)), t.zeros((2, 2, 3)), "copyto: cannot broadcast src to dst shape"),
    (t.zeros((2, 3)), t.zeros((2, 0)), "copyto: cannot broadcast src to dst shape"),
    (column_major(np.zeros((2, 3))), ours([1, 2, 3]), "copyto requires contiguous dst"),
    (column_major(np.zeros((2, 3))), t.array(1.0), "copyto requires contiguous dst"),
    (t.zeros((2, 3)), column_major(np.ones((2, 3))), "copyto requires contiguous src"),
    (t.zeros(6), column_major(np.ones((2, 3))), "copyto requires contiguous src"),
])
def test_copyto_errors_leave_dst_unchanged(dst, src, text):
    before = dst.tolist()
    check_error(lambda: t.copyto(dst, src), ValueError, text)
    assert dst.tolist() == before


def test_copyto_column_major_src_broadcast_or_single():
    dst = t.zeros((2, 2, 3))
    t.copyto(dst, column_major([[1, 2, 3], [4, 5, 6]]))
    assert dst.tolist() == [[[1, 2, 3], [4, 5, 6]]] * 2
    t.copyto(dst, column_major([[9]]))
    assert dst.tolist() == np.full((2, 2, 3), 9.0).tolist()


def test_copyto_zero_d_and_empty():
    d = t.array(1.0)
    t.copyto(d, t.array(5.0))
    assert d.tolist() == 5.0
    e = t.zeros((0, 3))
    t.copyto(e, t.zeros((3, 0)))
    t.copyto(e, ours([1, 2, 3]))
    assert e.shape == (0, 3)


@pytest.mark.parametrize("src, want", [
    (t.array([1 + 2j, 3 + 4j]), [[1 + 2j, 3 + 4j]] * 2),
    (ours([1, 3]), [[1 + 0j, 3 + 0j]] * 2),
    (t.array([[5 + 6j]]), [[5 + 6j, 5 + 6j]] * 2),
    (t.array([[1 + 1j], [2 + 2j]]), [[1 + 1j, 1 + 1j], [2 + 2j, 2 + 2j]]),
])
def test_copyto_into_complex(src, want):
    dst = t.array([[9 + 9j, 9 + 9j], [9 + 9j, 9 + 9j]])
    t.copyto(dst, src)
    assert dst.tolist() == want


def test_copyto_real_target_stays_real():
    dst = t.zeros(2)
    t.copyto(dst, t.array([1 + 2j, 3 + 4j]))
    assert dst.dtype == "float64" and dst.tolist() == [1, 3]


# --- borrows of the in-place writers ----------------------------------------------------

WRITERS = {
    "put_along_axis": (lambda x, o: t.put_along_axis(x, ours([[0]]), o, 1), "values"),
    "place": (lambda x, o: t.place(x, o, ours([1])), "mask"),
    "putmask": (lambda x, o: t.putmask(x, ours([[1]]), o), "vals"),
    "copyto": (lambda x, o: t.copyto(x, o), "src"),
}


@pytest.mark.parametrize("name", WRITERS)
def test_target_passed_again_is_refused(name):
    call, param = WRITERS[name]
    x = ours([[3.0]])
    with pytest.raises(RuntimeError) as info:
        call(x, x)
    check_borrow_refused(info.value, param)
    assert x.tolist() == [[3.0]]
    # the target's borrow was given back
    call(x, ours([[4.0]]) if name != "place" else ours([[1.0]]))


def test_put_along_axis_target_as_indices_is_refused():
    x = ours([[0.0]])
    with pytest.raises(RuntimeError) as info:
        t.put_along_axis(x, x, ours([[1.0]]), 1)
    check_borrow_refused(info.value, "indices")
    assert x.tolist() == [[0.0]]


@pytest.mark.parametrize("name", WRITERS)
def test_target_held_elsewhere(name, under_exclusive_borrow):
    call, _ = WRITERS[name]
    err = under_exclusive_borrow(lambda x: call(x, ours([[1.0]])), ours([[3.0]]))
    assert type(err) is RuntimeError and str(err) == "Already borrowed"
    first = {"copyto": "dst"}.get(name, "arr")
    assert notes_of(err) == [f"while processing '{first}'"]

"""Subscript reads and writes, the slice methods and iteration of ndarray."""

import math
import operator

import numpy as np
import pytest

import selection_cases
import trelvan as tv


def arr(x):
    return tv.array(x)


def strides_of(a):
    return memoryview(a).strides


M23 = [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]


# --- reads ------------------------------------------------------------------------

@pytest.mark.parametrize("data, key, expected", [
    ([10.0, 20.0, 30.0], 1, 20.0),
    ([10.0, 20.0, 30.0], -3, 10.0),
    ([10.0, 20.0, 30.0], True, 20.0),
    ([10.0, 20.0, 30.0], False, 10.0),
    ([10.0, 20.0, 30.0], np.int64(2), 30.0),
    (M23, 1, [3.0, 4.0, 5.0]),
    (M23, -2, [0.0, 1.0, 2.0]),
    (2.5, 123, 2.5),
    (2.5, -9, 2.5),
    ([1 + 2j, 3.0], 0, 1 + 2j),
    ([[1 + 2j, 3.0], [4.0, 5 - 1j]], 1, [4 + 0j, 5 - 1j]),
])
def test_integer_key(data, key, expected):
    r = arr(data)[key]
    if isinstance(expected, list):
        assert isinstance(r, tv.ndarray)
        assert r.tolist() == expected
    else:
        assert type(r) is type(expected) and r == expected


@pytest.mark.parametrize("data, key", [
    ([1.0, 2.0, 3.0], 3),
    ([1.0, 2.0, 3.0], -4),
    ([], 0),
    ([], -1),
    ([1.0], 2**63 - 1),
    ([1.0], -2**63),
])
def test_integer_key_out_of_bounds(data, key):
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        arr(data)[key]


@pytest.mark.parametrize("key", [1.0, (0, 1), None, slice(0, 2), "a", 2**64, -2**70, {}])
def test_unsupported_key(key):
    with pytest.raises(TypeError, match="^Unsupported index type$"):
        arr([1.0, 2.0, 3.0])[key]


@pytest.mark.parametrize("data, key, expected", [
    ([10.0, 20.0, 30.0, 40.0], [True, False, True], [10.0, 30.0]),
    ([10.0, 20.0, 30.0, 40.0], [True] * 6, [10.0, 20.0, 30.0, 40.0]),
    ([10.0, 20.0, 30.0, 40.0], [], []),
    (M23, [False, True, False, True], [1.0, 3.0]),
    ([1 + 1j, 2 - 2j], [False, True], [2 - 2j]),
])
def test_boolean_list(data, key, expected):
    r = arr(data)[key]
    assert r.shape == (len(expected),)
    assert r.tolist() == expected


@pytest.mark.parametrize("key", [[1, 0], [True, 1], [True, None], [0.0]])
def test_boolean_list_rejects_non_booleans(key):
    with pytest.raises(TypeError, match="^Boolean index list must contain only booleans$"):
        arr([1.0, 2.0])[key]


@pytest.mark.parametrize("data, mask, expected", [
    ([1.0, 2.0, 3.0], [0.0, math.nan, -0.0], [2.0]),
    ([1.0, 2.0, 3.0], [1.0, 1.0, 1.0, 1.0, 1.0], [1.0, 2.0, 3.0]),
    ([1.0, 2.0, 3.0], [1.0], [1.0]),
    (M23, [[0.0, 1.0], [1.0, 0.0], [0.0, 1.0]], [1.0, 2.0, 5.0]),
    ([1 + 2j, 3.0], [0.0, 2.0], [3 + 0j]),
])
def test_mask_array(data, mask, expected):
    assert arr(data)[arr(mask)].tolist() == expected


def test_mask_array_agrees_with_numpy_on_every_kind_of_mask():
    # every length to 70 and around 1e3; empty, full, alternating, random,
    # sparse and runs of masks, longer and shorter than the array; real and
    # complex arrays and masks stored out of logical order
    assert selection_cases.mismatches(("a[mask]", "complex a[mask]")) == []


def test_array_masks_itself():
    a = arr([0.0, 1.5, 0.0, -2.0])
    assert a[a].tolist() == [1.5, -2.0]


def test_results_are_copies():
    a = arr(M23)
    row = a[0]
    a.fill(9.0)
    assert row.tolist() == [0.0, 1.0, 2.0]


def test_row_copy_keeps_block_order():
    # rows of a column-major array are strided: copied row-major; a full
    # slice of it is one forward block and keeps the column-major order
    t = arr(M23).T
    assert strides_of(t[0]) == (8,)
    assert strides_of(t.__getitem_slice__(slice(None))) == (8, 24)
    assert strides_of(t.__getitem_slice__(slice(None, None, -1))) == (16, 8)


# --- item assignment ----------------------------------------------------------------

@pytest.mark.parametrize("data, key, value, expected", [
    (M23, 1, 7.0, [[0.0, 1.0, 2.0], [7.0, 4.0, 5.0]]),
    (M23, 1, [1, 2, 3, 4], [[0.0, 1.0, 2.0], [1.0, 2.0, 3.0]]),
    (M23, 0, [], M23),
    (M23, 0, [[1, 2, 3]], [[1.0, 2.0, 3.0], [3.0, 4.0, 5.0]]),
    (M23, -1, arr([9.0, 8.0]), [[0.0, 1.0, 2.0], [9.0, 8.0, 5.0]]),
    ([1.0, 2.0], True, [5.0, 6.0], [1.0, 5.0]),
])
def test_item_assignment(data, key, value, expected):
    a = arr(data)
    a[key] = value
    assert a.tolist() == expected


def test_item_assignment_promotes_to_complex():
    a = arr(M23)
    a[0] = 1j
    assert a.is_complex
    assert a.imag.tolist() == [[1.0, 0.0, 0.0], [0.0, 0.0, 0.0]]
    a[0] = 5.0  # a real value clears the whole row's imaginary parts
    assert a.imag.tolist() == [[0.0, 0.0, 0.0], [0.0, 0.0, 0.0]]
    assert a.is_complex


@pytest.mark.parametrize("make", [
    lambda: arr(M23).T,
    lambda: arr([[1.0, 2.0], [3.0, 4.0]]).T.copy(),
])
def test_item_assignment_through_strides(make):
    a = make()
    ref = np.array(a.tolist())
    a[1] = [10.0, 20.0]
    ref[1, :2] = [10.0, 20.0]
    assert a.tolist() == ref.tolist()


@pytest.mark.parametrize("value", [
    [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]],
    [[1.0, 2j], [3.0, 4.0], [-5j, 6.0]],
], ids=["real", "complex"])
def test_item_assignment_reads_value_in_logical_order(value):
    # The value's transpose keeps column-major strides; the row takes its
    # elements in logical order.
    a = arr(np.zeros((2, 2, 3)).tolist())
    v = arr(value).T
    a[1] = v
    ref = np.zeros((2, 2, 3), dtype=complex)
    ref[1] = np.array(value).T
    assert np.array(a.tolist()).tolist() == (ref if a.is_complex else ref.real).tolist()


@pytest.mark.parametrize("key, value, exc, msg", [
    (5, 1.0, IndexError, "^Index out of bounds$"),
    (5, 1j, IndexError, "^Index out of bounds$"),
    (5, "bad", TypeError, "^Unsupported data type$"),
    (1.0, 1j, TypeError, None),
    (2**64, 1.0, OverflowError, None),
])
def test_failed_assignment_changes_nothing(key, value, exc, msg):
    a = arr([1.0, 2.0])
    with pytest.raises(exc, match=msg) as info:
        a[key] = value
    assert a.tolist() == [1.0, 2.0] and not a.is_complex
    if msg is None:
        assert "while processing 'index'" in getattr(info.value, "__notes__", [])


def test_assignment_errors_on_special_arrays():
    s = arr(2.0)
    with pytest.raises(IndexError, match="^Scalar array does not support item assignment$"):
        s[0] = 5.0
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del s[0]
    a = arr([1.0, 2.0])
    with pytest.raises(TypeError, match="^Unsupported data type$"):
        a[0] = a
    with pytest.raises(TypeError, match="^Unsupported data type$"):
        a.__setitem_slice__(slice(None), a)
    assert a.tolist() == [1.0, 2.0]


def test_delete_is_refused_before_the_borrow(under_exclusive_borrow):
    err = under_exclusive_borrow(lambda a: operator.delitem(a, 0), arr([1.0, 2.0]))
    assert (type(err), err.args) == (NotImplementedError, ("can't delete item",))


# --- slice methods --------------------------------------------------------------------

@pytest.mark.parametrize("sl", [
    slice(None), slice(None, None, -1), slice(1, None, 2), slice(-2, None), slice(3, 1),
    slice(10, -10, -3), slice(None, None, 2**62), slice(None, None, -2**63), slice(-100, 100),
])
@pytest.mark.parametrize("data", [[1.0, 2.0, 3.0, 4.0, 5.0], [], np.arange(12.0).reshape(4, 3).tolist()])
def test_getitem_slice_matches_python_ranges(data, sl):
    r = arr(data).__getitem_slice__(sl)
    ref = np.array(data, dtype=float).reshape(-1, *np.shape(data)[1:])[sl]
    assert r.shape == ref.shape
    assert r.tolist() == ref.tolist()


def test_getitem_slice_complex_and_keyword():
    a = arr([1 + 1j, 2 - 2j, 3.0])
    assert a.__getitem_slice__(py_slice=slice(None, None, 2)).tolist() == [1 + 1j, 3 + 0j]


@pytest.mark.parametrize("call, msg", [
    (lambda a: a.__getitem_slice__([0, 1]), "'list' object is not an instance of 'slice'"),
    (lambda a: a.__getitem_slice__(None), "'None' is not an instance of 'slice'"),
    (lambda a: a.__setitem_slice__(0, 1.0), "'int' object is not an instance of 'slice'"),
])
def test_slice_argument_type(call, msg):
    with pytest.raises(TypeError) as info:
        call(arr([1.0, 2.0]))
    assert info.value.args == (msg,)
    assert info.value.__notes__ == ["while processing 'py_slice'"]


@pytest.mark.parametrize("call", [
    lambda a: a.__getitem_slice__(slice(None, None, 0)),
    lambda a: a.__setitem_slice__(slice(None, None, 0), 1.0),
])
def test_zero_step(call):
    with pytest.raises(ValueError, match="^slice step cannot be zero$"):
        call(arr([1.0, 2.0]))


@pytest.mark.parametrize("call", [
    lambda a: a.__getitem_slice__(slice(None)),
    lambda a: a.__setitem_slice__(slice(None), 1.0),
])
def test_slice_of_0d_array(call):
    a = arr(3.0)
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        call(a)
    assert a.tolist() == 3.0


@pytest.mark.parametrize("data, sl, value, expected", [
    ([0.0] * 5, slice(None, None, -1), [1, 2, 3, 4, 5], [5.0, 4.0, 3.0, 2.0, 1.0]),
    ([0.0] * 5, slice(0, 4, 2), 9.0, [9.0, 0.0, 9.0, 0.0, 0.0]),
    ([[0.0] * 3] * 2, slice(0, 2), [1, 2, 3], [[1.0, 2.0, 3.0], [1.0, 2.0, 3.0]]),
    ([[0.0] * 3] * 2, slice(1, None), [[7], ], [[0.0, 0.0, 0.0], [7.0, 7.0, 7.0]]),
    ([0.0] * 3, slice(5, 9), [], [0.0, 0.0, 0.0]),
])
def test_setitem_slice(data, sl, value, expected):
    a = arr(data)
    assert a.__setitem_slice__(sl, value) is None
    assert a.tolist() == expected


@pytest.mark.parametrize("value", [[1, 2], [[[1, 2, 3]]], [], 1j * np.ones(4)])
def test_setitem_slice_shape_mismatch_changes_nothing(value):
    a = arr([[0.0] * 3] * 2)
    value = value.tolist() if isinstance(value, np.ndarray) else value
    with pytest.raises(ValueError, match="^Cannot broadcast value to slice shape$"):
        a.__setitem_slice__(slice(0, 2), value)
    assert a.tolist() == [[0.0] * 3] * 2 and not a.is_complex


def test_setitem_slice_complex():
    a = arr([1.0, 2.0, 3.0])
    a.__setitem_slice__(slice(1, None), 1j)
    assert a.tolist() == [1 + 0j, 1j, 1j]
    a.__setitem_slice__(slice(None, 1), 4.0)
    a.__setitem_slice__(slice(2, None), 5.0)
    assert a.tolist() == [4 + 0j, 1j, 5 + 0j]


def test_setitem_slice_through_column_major_storage():
    a = arr(M23).T
    a.__setitem_slice__(slice(None, None, 2), [[-1.0, -2.0]])
    assert a.tolist() == [[-1.0, -2.0], [1.0, 4.0], [-1.0, -2.0]]


# --- iteration -------------------------------------------------------------------------

@pytest.mark.parametrize("data, items", [
    ([], []),
    (np.zeros((0, 3)).tolist(), []),
    (2.5, [2.5]),
    ([1.0, 2.0], [1.0, 2.0]),
    (M23, M23),
    ([1 + 2j, 3.0], [1 + 2j, 3 + 0j]),
])
def test_iteration_items(data, items):
    got = list(iter(arr(data)))
    assert all(isinstance(g, tv.ndarray) for g in got)
    assert [g.tolist() for g in got] == items
    if items and not isinstance(items[0], list):
        assert all(g.shape == () for g in got)


def test_iterator_is_a_snapshot_and_stays_exhausted():
    a = arr([1.0, 2.0])
    it = iter(a)
    assert iter(it) is it
    a.fill(7.0)
    first = next(it)
    assert first.tolist() == 1.0
    first.fill(0.0)
    assert next(it).tolist() == 2.0
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)
    assert a.tolist() == [7.0, 7.0]


def test_iterator_cannot_be_created_from_python():
    with pytest.raises(TypeError):
        type(iter(arr([1.0])))()


@pytest.mark.parametrize("make", [
    lambda: arr(np.arange(24.0).reshape(2, 3, 4).tolist()).T,
    lambda: arr(np.arange(24.0).reshape(4, 3, 2).tolist()).__getitem_slice__(slice(None, None, -1)),
])
def test_iterated_items_match_subscripts(make):
    a = make()
    for i, item in enumerate(a):
        assert item.tolist() == a[i].tolist()
        assert strides_of(item) == strides_of(a[i])

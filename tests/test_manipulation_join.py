"""concatenate, stack, vstack, hstack, column_stack, tile and resize_rs."""

import numpy as np
import pytest

import trelvan as tv
from bitutil import check_error, column_major, ours, strides

SHAPE = "ShapeError/{}: {}"
OUT_OF_BOUNDS = SHAPE.format("OutOfBounds", "out of bounds indexing")
INCOMPATIBLE = SHAPE.format("IncompatibleShape", "incompatible shapes")
OVERFLOW = SHAPE.format("Overflow", "arithmetic overflow")

JOINS = ["concatenate", "stack", "vstack", "hstack", "column_stack"]


def rand(shape, seed=0):
    return np.random.default_rng(seed).uniform(-1.0, 1.0, shape)


def check(got, want):
    """Same shape and values as the NumPy array."""
    want = np.asarray(want)
    assert got.shape == want.shape
    assert np.array_equal(np.asarray(got.tolist()).reshape(want.shape), want)


# --- registration ----------------------------------------------------------------------

@pytest.mark.parametrize("name, sig", [
    ("concatenate", "(arrays, axis)"), ("stack", "(arrays, axis)"), ("vstack", "(arrays)"),
    ("hstack", "(arrays)"), ("column_stack", "(arrays)"), ("tile", "(a, reps)"),
    ("resize_rs", "(a, new_shape)"),
])
def test_signature(name, sig):
    assert getattr(tv, name).__text_signature__ == sig


def test_keywords():
    a = tv.array([1.0, 2.0])
    check(tv.concatenate(arrays=[a, a], axis=0), [1, 2, 1, 2])
    check(tv.tile(a=a, reps=[2]), [1, 2, 1, 2])
    check(tv.resize_rs(a=a, new_shape=[3]), [1, 2, 1])


# --- concatenate -----------------------------------------------------------------------

# (shapes, axis, result strides in elements): the joined axis is the outermost
# one, the others row-major, except a join along the last of several axes,
# which is column-major.
@pytest.mark.parametrize("shapes, axis, want_strides", [
    ([(2, 3), (4, 3)], 0, (3, 1)),
    ([(2, 3), (2, 4)], 1, (1, 2)),
    ([(2, 3)], 1, (1, 2)),
    ([(3,), (5,)], 0, (1,)),
    ([(2, 3, 4), (2, 1, 4)], 1, (4, 8, 1)),
    ([(2, 3, 4), (2, 3, 2)], 2, (1, 2, 6)),
    ([(2, 3, 4), (1, 3, 4), (3, 3, 4)], 0, (12, 4, 1)),
    ([(37, 29), (37, 3)], 1, (1, 37)),          # odd lengths: tails of the copies
    ([(5, 17, 9), (5, 17, 11)], 2, (1, 5, 85)),
])
def test_concatenate_values_and_layout(shapes, axis, want_strides):
    parts = [rand(s, i) for i, s in enumerate(shapes)]
    r = tv.concatenate([ours(p) for p in parts], axis)
    check(r, np.concatenate(parts, axis))
    assert strides(r) == want_strides


@pytest.mark.parametrize("layout", ["row", "column", "joined"])
@pytest.mark.parametrize("axis", [0, 1, 2])
def test_concatenate_reads_any_layout(layout, axis):
    x, y = rand((4, 6, 10), 1), rand((4, 6, 10), 2)
    make = {"row": ours,
            "column": lambda v: ours(v.transpose(2, 1, 0)).T,
            # a join result has the middle axis outermost
            "joined": lambda v: tv.stack([ours(v[:, k]) for k in range(v.shape[1])], 1)}[layout]
    check(tv.concatenate([make(x), make(y)], axis), np.concatenate([x, y], axis))


def test_concatenate_complex_and_real():
    r = tv.concatenate([tv.array([1.0, 2.0]), tv.array([3 + 4j])], 0)
    assert r.tolist() == [1 + 0j, 2 + 0j, 3 + 4j]
    z = tv.array([[1 + 1j, 2 - 1j]])
    r = tv.concatenate([z, tv.array([[5.0, 6.0]]), z], 1)
    check(r.real, [[1, 2, 5, 6, 1, 2]])
    check(r.imag, [[1, -1, 0, 0, 1, -1]])
    assert strides(r.imag) == strides(r.real) == (1, 1)


def test_concatenate_same_array_twice_and_list_subclass():
    class Arrays(list):
        pass
    a = tv.array([[1.0, 2.0]])
    check(tv.concatenate(Arrays([a, a]), 0), [[1, 2], [1, 2]])
    a.fill(0.0)  # no borrow is left behind


# --- stack -----------------------------------------------------------------------------

@pytest.mark.parametrize("axis, want_shape, want_strides", [
    (0, (2, 2, 3), (6, 3, 1)),
    (1, (2, 2, 3), (3, 6, 1)),
    (2, (2, 3, 2), (1, 2, 6)),
])
def test_stack_layout(axis, want_shape, want_strides):
    x, y = rand((2, 3), 3), rand((2, 3), 4)
    r = tv.stack([ours(x), column_major(y)], axis)
    check(r, np.stack([x, y], axis))
    assert r.shape == want_shape and strides(r) == want_strides


def test_stack_zero_d_and_complex():
    check(tv.stack([tv.array(1.0), tv.array(2.0), tv.array(3.0)], 0), [1, 2, 3])
    r = tv.stack([tv.array([1.0, 2.0]), tv.array([3j, 4 + 1j])], 1)
    check(r.real, [[1, 0], [2, 4]])
    check(r.imag, [[0, 3], [0, 1]])


# --- vstack, hstack, column_stack --------------------------------------------------------

@pytest.mark.parametrize("f, shapes, want", [
    (tv.vstack, [(3,), (3,)], lambda a: np.vstack(a)),
    (tv.vstack, [(3,)], lambda a: np.vstack(a)),
    (tv.vstack, [(2, 3), (1, 3)], lambda a: np.vstack(a)),
    (tv.vstack, [(2, 2, 3), (1, 2, 3)], lambda a: np.vstack(a)),
    (tv.hstack, [(2,), (3,)], lambda a: np.hstack(a)),
    (tv.hstack, [(2, 1), (2, 3)], lambda a: np.hstack(a)),
    (tv.column_stack, [(3,), (3,)], lambda a: np.column_stack(a)),
    (tv.column_stack, [(3,), (3, 2)], lambda a: np.column_stack(a)),
])
def test_row_and_column_joins(f, shapes, want):
    parts = [rand(s, i) for i, s in enumerate(shapes)]
    check(f([ours(p) for p in parts]), want(parts))


@pytest.mark.parametrize("f, args, want_strides", [
    (tv.vstack, [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], (3, 1)),
    (tv.hstack, [[[1.0], [2.0]], [[3.0, 4.0], [5.0, 6.0]]], (1, 2)),
    (tv.column_stack, [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], (1, 3)),
])
def test_row_and_column_join_layout(f, args, want_strides):
    assert strides(f([tv.array(x) for x in args])) == want_strides


@pytest.mark.parametrize("f", [tv.vstack, tv.hstack, tv.column_stack])
def test_row_and_column_joins_drop_imaginary_parts(f):
    r = f([tv.array([1 + 2j, 3 - 1j]), tv.array([5.0, 6.0])])
    assert not r.is_complex
    check(r, f([tv.array([1.0, 3.0]), tv.array([5.0, 6.0])]).tolist())


# --- join errors -----------------------------------------------------------------------

A23 = [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]


@pytest.mark.parametrize("call, exc, text, note", [
    # axis is converted before arrays is looked at
    (lambda: tv.concatenate(None, -1), OverflowError, None, "axis"),
    (lambda: tv.concatenate([tv.array(1.0)], 1.0), TypeError, None, "axis"),
    (lambda: tv.stack([tv.array(1.0)], None), TypeError, None, "axis"),
    (lambda: tv.concatenate((tv.array([1.0]),), 0), TypeError,
     "'tuple' object is not an instance of 'list'", "arrays"),
    (lambda: tv.vstack(None), TypeError, "'None' is not an instance of 'list'", "arrays"),
    (lambda: tv.hstack([tv.array([1.0]), 1.0]), TypeError,
     "'float' object is not an instance of 'ndarray'", None),
    (lambda: tv.column_stack([None]), TypeError, "'None' is not an instance of 'ndarray'", None),
    (lambda: tv.stack([tv.array(A23), tv.array([[1.0, 2.0]] * 3)], 0), ValueError,
     "All arrays must have the same shape", None),
    (lambda: tv.vstack([tv.array([1.0, 2.0, 3.0]), tv.array([1.0, 2.0])]), ValueError,
     "All arrays must have the same length", None),
    (lambda: tv.vstack([tv.array(A23), tv.array([[1.0] * 4])]), ValueError,
     "All arrays must have the same number of columns", None),
    (lambda: tv.vstack([tv.array(A23), tv.array([1.0, 2.0, 3.0])]), ValueError, INCOMPATIBLE,
     None),
    (lambda: tv.concatenate([tv.array(A23), tv.array([[1.0] * 4])], 0), ValueError, INCOMPATIBLE,
     None),
    (lambda: tv.concatenate([tv.array([1.0]), tv.array(2.0)], 0), ValueError, INCOMPATIBLE, None),
    (lambda: tv.hstack([tv.array([1.0, 2.0, 3.0]), tv.array([[1.0]] * 3)]), ValueError,
     INCOMPATIBLE, None),
    (lambda: tv.concatenate([tv.array(1.0), tv.array(2.0)], 0), ValueError, OUT_OF_BOUNDS, None),
    (lambda: tv.concatenate([tv.array(A23)], 2), ValueError, OUT_OF_BOUNDS, None),
    (lambda: tv.column_stack([tv.array(1.0), tv.array([1.0])]), ValueError, OUT_OF_BOUNDS, None),
    (lambda: tv.stack([tv.array(A23)], 3), ValueError, OUT_OF_BOUNDS, None),
    # the rank comes before the lengths, and both before the size
    (lambda: tv.concatenate([tv.array([1.0]), tv.zeros((0, 2**59))], 0), ValueError,
     INCOMPATIBLE, None),
    (lambda: tv.concatenate([tv.zeros((0, 2**59))] * 16, 1), ValueError, OVERFLOW, None),
    (lambda: tv.concatenate([tv.zeros((0, 2**59))] * 4, 1), ValueError, "array is too big",
     None),
])
def test_join_errors(call, exc, text, note):
    check_error(call, exc, text, note)


@pytest.mark.parametrize("name", JOINS)
def test_empty_list(name):
    args = ([],) if name not in ("concatenate", "stack") else ([], 0)
    check_error(lambda: getattr(tv, name)(*args), ValueError, "Need at least one array")


@pytest.mark.parametrize("name", JOINS)
def test_item_held_exclusively(name, under_exclusive_borrow):
    f = getattr(tv, name)
    other = tv.array([1.0, 2.0])
    call = (lambda a: f([other, a], 0)) if name in ("concatenate", "stack") else \
        (lambda a: f([other, a]))
    err = under_exclusive_borrow(call, tv.array([3.0, 4.0]))
    assert type(err) is RuntimeError and str(err) == "Already mutably borrowed"
    assert getattr(err, "__notes__", []) == []
    other.fill(0.0)  # the items borrowed before it were given back


# --- tile ------------------------------------------------------------------------------

@pytest.mark.parametrize("shape, reps", [
    ((3,), [2]), ((3,), [2, 2]), ((3,), [3, 1]), ((2, 2), [2]), ((2, 2), [1, 2]),
    ((2, 2), (2, 2)), ((2, 3), [2]), ((), [3]), ((2, 3, 4), [2, 1, 3]), ((2, 3, 4), [1, 3, 1]),
    ((5, 7), [3, 4]), ((1000,), [7]), ((3, 5), [1, 1, 2, 3]),
    # a count of 0 empties its axis
    ((2, 2), [0, 2]), ((3,), [0]), ((2, 3), [2, 0]),
    ((0, 3), [2, 2]), ((2, 0), [3]),
])
def test_tile_values(shape, reps):
    x = rand(shape, 5)
    # reps count from the first axis: a short list leaves the last axes alone
    want = np.tile(x, tuple(reps) + (1,) * (x.ndim - len(reps)))
    check(tv.tile(ours(x), reps), want)
    check(tv.tile(column_major(x) if x.ndim > 1 else ours(x), reps), want)


# The last repeated axis is the outermost; without repetition the copy keeps
# the input's layout, and added leading axes give a row-major copy.
@pytest.mark.parametrize("make, reps, want_strides", [
    (lambda: tv.array([1.0, 2.0, 3.0]), [2, 2], (1, 2)),
    (lambda: tv.array([1.0, 2.0, 3.0]), [3, 1], (3, 1)),
    (lambda: tv.zeros((2, 3, 4)), [1, 2, 1], (4, 8, 1)),
    (lambda: tv.zeros((2, 3, 4)), [1, 2, 2], (1, 2, 12)),
    (lambda: tv.zeros((2, 3, 4)), [2, 2, 1], (4, 16, 1)),
    (lambda: column_major(np.zeros((2, 4))), [1, 1], (1, 2)),
    (lambda: column_major(np.zeros((2, 4))), [], (1, 2)),
    (lambda: column_major(np.zeros((2, 4))), [1, 1, 1], (8, 4, 1)),
    (lambda: column_major(np.zeros((2, 4))), [2, 1], (4, 1)),
])
def test_tile_layout(make, reps, want_strides):
    assert strides(tv.tile(make(), reps)) == want_strides


def test_tile_adds_axes_to_any_layout():
    b = tv.tile(tv.array([[1.0, 2.0], [3.0, 4.0]]), [1, 2])  # column-major
    want = np.tile([[1, 2, 1, 2], [3, 4, 3, 4]], [2, 1, 1])
    check(tv.tile(b, [2, 1, 1]), want)
    check(tv.tile(b, [1, 1, 1]), want[:1])


def test_tile_zero_d_and_complex():
    r = tv.tile(tv.array(7.0), [])
    assert r.shape == () and r.tolist() == 7.0
    r = tv.tile(tv.array([1 + 2j, 3 - 4j]), [2])
    assert not r.is_complex and r.tolist() == [1.0, 3.0, 1.0, 3.0]


# --- resize_rs -------------------------------------------------------------------------

@pytest.mark.parametrize("shape, new_shape", [
    ((3,), [2, 4]), ((2, 2), [3]), ((2, 2), []), ((2, 2), [0]), ((2, 3), [3, 2]),
    ((4,), [2]), ((3,), [1000, 7]), ((5,), [2, 0, 3]),
])
def test_resize_values(shape, new_shape):
    x = rand(shape, 6)
    want = np.resize(x, new_shape)
    for a in (ours(x), column_major(x) if x.ndim > 1 else ours(x)):
        r = tv.resize_rs(a, new_shape)
        check(r, want)
        assert strides(r) == strides(ours(np.zeros(want.shape)))


def test_resize_of_empty_and_complex():
    r = tv.resize_rs(tv.zeros((0,)), [0, 5])
    assert r.shape == (0, 5)
    assert tv.resize_rs(tv.array([1 + 1j, 2 + 2j]), [3]).tolist() == [1.0, 2.0, 1.0]


# --- tile and resize_rs errors -----------------------------------------------------------

A = [1.0, 2.0]


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: tv.tile(None, [1]), TypeError, "'None' is not an instance of 'ndarray'", "a"),
    (lambda: tv.tile(tv.array(A), 2), TypeError, "'int' object is not an instance of 'Sequence'",
     "reps"),
    (lambda: tv.tile(tv.array(A), "ab"), TypeError, "a str is not accepted as a sequence", "reps"),
    (lambda: tv.tile(tv.array(A), [-1]), OverflowError, None, "reps"),
    (lambda: tv.tile(tv.array(A), [1.5]), TypeError, None, "reps"),
    (lambda: tv.tile(tv.zeros((0, 2**59)), [1, 16]), ValueError, OVERFLOW, None),
    (lambda: tv.tile(tv.array(A), [2**40, 2**30]), ValueError, OVERFLOW, None),
    (lambda: tv.tile(tv.array(A), [2**59]), ValueError, "array is too big", None),
    (lambda: tv.resize_rs(tv.array(A), 4), TypeError,
     "'int' object is not an instance of 'Sequence'", "new_shape"),
    (lambda: tv.resize_rs(tv.array(A), [-2]), OverflowError, None, "new_shape"),
    (lambda: tv.resize_rs(tv.array(A), [2**32, 2**32]), ValueError, OVERFLOW, None),
    (lambda: tv.resize_rs(tv.array(A), [0, 2**63]), ValueError, OVERFLOW, None),
    (lambda: tv.resize_rs(tv.array(A), [2**61]), ValueError, "array is too big", None),
    (lambda: tv.resize_rs(tv.zeros((0,)), [2]), ValueError, OUT_OF_BOUNDS, None),
    (lambda: tv.resize_rs(tv.zeros((0,)), []), ValueError, OUT_OF_BOUNDS, None),
])
def test_tile_and_resize_errors(call, exc, text, note):
    check_error(call, exc, text, note)


@pytest.mark.parametrize("f, second", [(tv.tile, [2]), (tv.resize_rs, [3])])
def test_tile_and_resize_held_exclusively(f, second, under_exclusive_borrow):
    err = under_exclusive_borrow(lambda a: f(a, second), tv.array([1.0]))
    assert type(err) is RuntimeError and str(err) == "Already mutably borrowed"
    assert getattr(err, "__notes__", []) == ["while processing 'a'"]

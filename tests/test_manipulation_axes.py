"""Axis permutations and dimension changes: transpose, transpose_axes, moveaxis,
swapaxes, reshape, flatten, flatten_full, squeeze, expand_dims, atleast_*d and
broadcast_to.  Values against NumPy; strides (memory order) as seen through the
buffer protocol."""

import math

import numpy as np
import pytest

import trelvan as tv
from bitutil import bits, check_borrow_refused, check_error, column_major, ours, strides

X = np.arange(24.0).reshape(2, 3, 4)
M = [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]


def same(r, want):
    want = np.asarray(want, dtype=float)
    assert r.shape == want.shape
    assert bits(r) == bits(ours(want))


def cplx(x):
    """A complex array of the shape of x, imaginary parts -10 times the real ones."""
    x = np.asarray(x, dtype=float)
    return tv.array((x - 10j * x).tolist())


# --- registration -------------------------------------------------------------------

@pytest.mark.parametrize("name, sig", [
    ("transpose", "(a)"), ("transpose_axes", "(a, axes=None)"),
    ("moveaxis", "(a, source, destination)"), ("swapaxes", "(a, axis1, axis2)"),
    ("squeeze", "(a)"), ("flatten", "(a)"), ("flatten_full", '(a, order="C")'),
    ("reshape", "(a, shape)"), ("expand_dims", "(a, axis)"), ("broadcast_to", "(a, shape)"),
    ("atleast_1d", "(a)"), ("atleast_2d", "(a)"), ("atleast_3d", "(a)"),
])
def test_signature_and_bare_docstring(name, sig):
    f = getattr(tv, name)
    assert f.__name__ == name and name in tv.__all__
    assert f.__text_signature__ == sig and not f.__doc__


def test_every_parameter_by_keyword():
    a = ours(X)
    assert tv.transpose_axes(a=a, axes=[2, 0, 1]).shape == (4, 2, 3)
    assert tv.moveaxis(a=a, source=[0], destination=[2]).shape == (3, 4, 2)
    assert tv.swapaxes(a=a, axis1=0, axis2=2).shape == (4, 3, 2)
    assert tv.flatten_full(a=a, order="F").shape == (24,)
    assert tv.expand_dims(a=a, axis=1).shape == (2, 1, 3, 4)
    assert tv.broadcast_to(a=a, shape=[2, 2, 3, 4]).shape == (2, 2, 3, 4)
    assert tv.reshape(a=a, shape=-1).shape == (24,)


@pytest.mark.parametrize("call, note", [
    (lambda a: tv.transpose(a), "a"),
    (lambda a: tv.transpose_axes(a, "x"), "a"),
    (lambda a: tv.moveaxis(a, 0, 0), "a"),
    (lambda a: tv.swapaxes(a, -1, 0), "a"),
    (lambda a: tv.reshape(a, 2), "a"),
    (lambda a: tv.flatten(a), "a"),
    (lambda a: tv.flatten_full(a, None), "a"),
    (lambda a: tv.squeeze(a), "a"),
    (lambda a: tv.expand_dims(a, 1.5), "a"),
    (lambda a: tv.atleast_1d(a), "a"),
    (lambda a: tv.atleast_2d(a), "a"),
    (lambda a: tv.atleast_3d(a), "a"),
    (lambda a: tv.broadcast_to(a, "x"), "a"),
])
def test_exclusively_borrowed_array_is_refused_before_other_arguments(
        under_exclusive_borrow, call, note):
    check_borrow_refused(under_exclusive_borrow(call, tv.array([1.0, 2.0])), note)


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: tv.transpose([1.0]), TypeError, "'list' object is not an instance of 'ndarray'", "a"),
    (lambda: tv.transpose_axes(ours(M), 1), TypeError,
     "'int' object is not an instance of 'Sequence'", "axes"),
    (lambda: tv.transpose_axes(ours(M), "10"), TypeError, None, "axes"),
    (lambda: tv.transpose_axes(ours(M), [0, 1.0]), TypeError, None, "axes"),
    (lambda: tv.moveaxis(ours(M), 0, 1), TypeError,
     "'int' object is not an instance of 'Sequence'", "source"),
    (lambda: tv.moveaxis(ours(M), [0], [2**63]), OverflowError, None, "destination"),
    (lambda: tv.swapaxes(ours(M), -1, 0), OverflowError, None, "axis1"),
    (lambda: tv.swapaxes(ours(M), 0, 1.0), TypeError, None, "axis2"),
    (lambda: tv.flatten_full(ours(M), None), TypeError, None, "order"),
    (lambda: tv.expand_dims(ours(M), 1.0), TypeError, None, "axis"),
    (lambda: tv.expand_dims(ours(M), 2**64), OverflowError, None, "axis"),
    # the shape parsers' own errors carry no note
    (lambda: tv.reshape(ours(M), 1.5), TypeError, "Shape must be a tuple, list, or integer", None),
    (lambda: tv.broadcast_to(ours(M), -1), TypeError, "Shape must be a tuple or integer", None),
    (lambda: tv.broadcast_to(ours(M), (-1,)), OverflowError, None, None),
    (lambda: tv.moveaxis(ours(M), [0]), TypeError, None, None),
])
def test_argument_errors(call, exc, text, note):
    check_error(call, exc, text, note)


# --- permutations ---------------------------------------------------------------------

def test_transpose_gives_column_major_and_back():
    t = tv.transpose(ours(M))
    same(t, np.transpose(M))
    assert strides(t) == (1, 3)
    assert bits(tv.flatten(t)) == bits(ours([1.0, 4.0, 2.0, 5.0, 3.0, 6.0]))
    back = tv.transpose(t)
    same(back, M)
    assert strides(back) == (3, 1)


@pytest.mark.parametrize("x", [np.array(7.5), np.array([1.0, -0.0, math.inf])])
def test_transpose_below_rank_two_is_a_copy(x):
    a = ours(x)
    r = tv.transpose(a)
    same(r, x)
    assert strides(r) == strides(a)


@pytest.mark.parametrize("f", [tv.transpose, lambda a: tv.transpose_axes(a, [1, 0]),
                               lambda a: tv.moveaxis(a, [0], [1]),
                               lambda a: tv.swapaxes(a, 1, 0)])
def test_permutations_carry_the_imaginary_part(f):
    r = f(cplx(M))
    want = np.transpose(np.asarray(M) - 10j * np.asarray(M))
    assert r.shape == (3, 2) and r.tolist() == want.tolist()


@pytest.mark.parametrize("axes", [None, [2, 1, 0], [0, 1, 2], [1, 2, 0], [-1, 0, -2], [2, 0, 1]])
def test_transpose_axes_permutes_lengths_and_strides(axes):
    a = ours(X)
    r = tv.transpose_axes(a) if axes is None else tv.transpose_axes(a, axes)
    same(r, np.transpose(X, axes))
    p = [2, 1, 0] if axes is None else [v % 3 for v in axes]
    assert strides(r) == tuple(strides(a)[i] for i in p)


def test_transpose_axes_without_list_matches_transpose():
    for a in (ours(M), column_major(M), ours(X)):
        t = tv.transpose(a)
        for r in (tv.transpose_axes(a), tv.transpose_axes(a, None)):
            assert bits(r) == bits(t) and strides(r) == strides(t)


def test_transpose_axes_of_zero_d_with_empty_list():
    same(tv.transpose_axes(tv.array(3.0), []), 3.0)


@pytest.mark.parametrize("shape, axes", [
    ((2, 3), [0, 1, 2]), ((2, 3), [0]), ((2, 3), [0, 0]), ((2, 3), [0, 2]),
    ((2, 3), [-3, 0]), ((2, 3, 4), [1, 1, -2]), ((), [0]),
])
def test_transpose_axes_refuses_non_permutations(shape, axes):
    a = tv.zeros(shape)
    check_error(lambda: tv.transpose_axes(a, axes), ValueError, "axes don't match array dimensions")


@pytest.mark.parametrize("source, destination, shape", [
    ([0], [2], (3, 4, 2)), ([0], [-1], (3, 4, 2)), ([2], [0], (4, 2, 3)),
    ([0, 1], [1, 2], (4, 2, 3)), ([1, 0], [0, 1], (3, 2, 4)), ([0, 1], [2, 0], (3, 4, 2)),
    ([-1, 0], [0, -1], (4, 3, 2)), ([2, 0], [1, 2], (3, 4, 2)), ((0, 1, 2), [2, 1, 0], (4, 3, 2)),
    ([], [], (2, 3, 4)),
])
def test_moveaxis_places_source_axes_at_destination(source, destination, shape):
    r = tv.moveaxis(ours(X), source, destination)
    assert r.shape == shape
    same(r, np.moveaxis(X, source, destination))


def test_moveaxis_keeps_the_storage_block():
    assert strides(tv.moveaxis(ours(M), [0], [1])) == (1, 3)
    assert strides(tv.moveaxis(ours(X), [2], [0])) == (1, 12, 4)


@pytest.mark.parametrize("shape, source, destination, text", [
    ((2, 3, 4), [0, 1], [1], "source and destination arguments must have the same number of elements"),
    ((2, 3, 4), [-4], [0], "axis out of bounds"),
    ((2, 3, 4), [3], [0], "axis out of bounds"),
    ((2, 3, 4), [0], [3], "axis out of bounds"),
    ((2, 3, 4), [0], [-4], "axis out of bounds"),
    ((), [0], [0], "axis out of bounds"),
    ((2, 3, 4), [0, 0], [1, 2], "repeated axis in moveaxis"),
    ((2, 3, 4), [0, -3], [1, 2], "repeated axis in moveaxis"),
    ((2, 3, 4), [0, 1], [2, -1], "repeated axis in moveaxis"),
])
def test_moveaxis_errors(shape, source, destination, text):
    a = tv.zeros(shape)
    check_error(lambda: tv.moveaxis(a, source, destination), ValueError, text)


def test_swapaxes_exchanges_lengths_and_strides():
    r = tv.swapaxes(ours(X), 0, 1)
    same(r, np.swapaxes(X, 0, 1))
    assert strides(r) == (4, 12, 1)


@pytest.mark.parametrize("a", [ours(X), column_major(M), tv.array([4.0, 5.0])])
def test_swapaxes_of_an_axis_with_itself_is_a_copy(a):
    r = tv.swapaxes(a, 0, 0)
    assert bits(r) == bits(a) and r.shape == a.shape and strides(r) == strides(a)


@pytest.mark.parametrize("shape, ax1, ax2", [((2, 3), 2, 0), ((2, 3), 0, 2), ((), 0, 0),
                                             ((2, 3), 2**64 - 1, 0)])
def test_swapaxes_out_of_range(shape, ax1, ax2):
    check_error(lambda: tv.swapaxes(tv.zeros(shape), ax1, ax2), ValueError,
                f"axis out of bounds: arr.ndim={len(shape)}, axis1={ax1}, axis2={ax2}")


# --- reshape, flatten, squeeze --------------------------------------------------------

@pytest.mark.parametrize("a", [ours(X), tv.transpose_axes(ours(X), [2, 0, 1])])
@pytest.mark.parametrize("shape", [(4, 6), [-1, 2], 24, (2, -1, 3)])
def test_reshape_reads_logical_order(a, shape):
    r = tv.reshape(a, shape)
    same(r, np.reshape(np.array(a.tolist()), shape))
    assert strides(r) == strides(ours(np.zeros(r.shape)))


@pytest.mark.parametrize("shape, text", [
    ((-1, -1), "can only specify one unknown dimension"),
    ((5, -1), "cannot reshape array of size 24 into shape [5, -1]"),
    ((0, 24), "0 is not a valid dimension size"),
    ((5, 5), "cannot reshape array of size 24 into shape [5, 5]"),
])
def test_reshape_errors(shape, text):
    check_error(lambda: tv.reshape(ours(X), shape), ValueError, text)


def test_flatten_reads_any_layout_and_keeps_complex():
    same(tv.flatten(column_major(M)), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
    r = tv.flatten(cplx(M))
    assert r.tolist() == (np.ravel(M) - 10j * np.ravel(M)).tolist()
    assert strides(r) == (1,)


@pytest.mark.parametrize("order", [None, "C", "f", "A", "K", ""])
def test_flatten_full_reads_row_major_unless_exactly_F(order):
    a = cplx(M)
    r = tv.flatten_full(a) if order is None else tv.flatten_full(a, order)
    assert r.tolist() == (np.ravel(M) - 10j * np.ravel(M)).tolist()


@pytest.mark.parametrize("a", [ours(X), column_major(X.reshape(6, 4)), tv.transpose(ours(X))])
def test_flatten_full_F_lists_axis_zero_fastest(a):
    x = np.array(a.tolist())
    r = tv.flatten_full(a, "F")
    same(r, x.ravel(order="F"))
    assert strides(r) == (1,)


def test_flatten_full_F_of_complex_is_real_and_low_rank_keeps_row_order():
    r = tv.flatten_full(cplx(M), "F")
    assert r.dtype == "float64" and r.tolist() == [1.0, 4.0, 2.0, 5.0, 3.0, 6.0]
    same(tv.flatten_full(ours([3.0, 1.0, 2.0]), "F"), [3.0, 1.0, 2.0])
    same(tv.flatten_full(tv.zeros((2, 0)), "F"), np.zeros(0))


@pytest.mark.parametrize("shape, want", [((1, 3, 1), (3,)), ((1, 1), ()), ((3,), (3,)),
                                         ((0, 1, 3), (0, 3))])
def test_squeeze_drops_length_one_axes(shape, want):
    x = np.arange(math.prod(shape), dtype=float).reshape(shape)
    r = tv.squeeze(ours(x))
    same(r, x.reshape(want))


@pytest.mark.parametrize("a", [column_major(M), tv.transpose(ours(M)),
                               tv.transpose_axes(ours(X[:1]), [2, 0, 1])])
def test_squeeze_reads_other_orders_in_logical_order(a):
    x = np.array(a.tolist())
    r = tv.squeeze(a)
    same(r, np.squeeze(x))
    assert strides(r) == strides(ours(np.zeros(r.shape)))


def test_squeeze_keeps_complex():
    r = tv.squeeze(cplx([[1.0, 2.0]]))
    assert r.tolist() == [1 - 10j, 2 - 20j]


# --- expand_dims, atleast_*d ---------------------------------------------------------

@pytest.mark.parametrize("x", [np.array(2.5), X[0], X])
@pytest.mark.parametrize("k", [0, 1, -1, -2, 2, 3])
def test_expand_dims_inserts_a_unit_axis(x, k):
    if not -x.ndim - 1 <= k <= x.ndim:
        check_error(lambda: tv.expand_dims(ours(x), k), ValueError, f"axis {k} out of bounds")
        return
    r = tv.expand_dims(ours(x), k)
    same(r, np.expand_dims(x, k))
    assert strides(r) == strides(ours(np.zeros(r.shape)))


@pytest.mark.parametrize("f, np_f", [
    (lambda a: tv.expand_dims(a, 1), lambda x: np.expand_dims(x, 1)),
    (lambda a: tv.expand_dims(a, -1), lambda x: np.expand_dims(x, -1)),
    (tv.atleast_3d, np.atleast_3d),
])
@pytest.mark.parametrize("a", [column_major(M), column_major(X.reshape(6, 4))])
def test_added_axes_read_other_layouts_in_logical_order(f, np_f, a):
    x = np.array(a.tolist())
    r = f(a)
    same(r, np_f(x))
    assert strides(r) == strides(ours(np.zeros(r.shape)))


@pytest.mark.parametrize("a", [tv.swapaxes(ours(X), 0, 1), tv.transpose(ours(X))])
@pytest.mark.parametrize("k", [0, 2, -1])
def test_expand_dims_reads_permuted_storage_in_logical_order(a, k):
    x = np.array(a.tolist())
    r = tv.expand_dims(a, k)
    same(r, np.expand_dims(x, k))
    assert strides(r) == strides(ours(np.zeros(r.shape)))


def test_expand_dims_of_complex_is_real():
    r = tv.expand_dims(cplx(M), 0)
    assert r.dtype == "float64"
    same(r, [M])


@pytest.mark.parametrize("x", [np.array(5.0), np.array([1.0, 2.0, 3.0]), np.zeros(0), np.array(M),
                               X, np.zeros((2, 0)), X.reshape(1, 2, 3, 4)])
@pytest.mark.parametrize("f, np_f", [(tv.atleast_1d, np.atleast_1d), (tv.atleast_2d, np.atleast_2d),
                                     (tv.atleast_3d, np.atleast_3d)])
def test_atleast_matches_numpy(x, f, np_f):
    same(f(ours(x)), np_f(x))


@pytest.mark.parametrize("f", [tv.atleast_1d, tv.atleast_2d])
def test_atleast_without_new_axes_keeps_the_memory_order(f):
    a = column_major(M)
    r = f(a)
    assert bits(r) == bits(a) and strides(r) == strides(a) == (1, 2)


@pytest.mark.parametrize("f, shape", [(tv.atleast_1d, (1,)), (tv.atleast_2d, (1, 1)),
                                      (tv.atleast_3d, (1, 1, 1)),
                                      (lambda a: tv.atleast_3d(tv.atleast_1d(a)), (1, 1, 1))])
def test_atleast_keeps_complex(f, shape):
    r = f(tv.array(2 - 3j))
    assert r.shape == shape and r.dtype == "complex128" and r.flatten().tolist() == [2 - 3j]


# --- broadcast_to -----------------------------------------------------------------------

@pytest.mark.parametrize("x, shape", [
    (np.array([1.0, 2.0, 3.0]), (2, 3)), (np.array([1.0]), (0,)), (np.array(4.0), (2, 2)),
    (np.array([[1.0], [2.0]]), [3, 2, 4]), (np.array([[1.0], [2.0]]), (2, 0)),
    (X, (2, 3, 4)), (X, [1, 1, 2, 3, 4]), (np.array(4.0), ()), (np.array(4.0), 3),
])
def test_broadcast_to_matches_numpy(x, shape):
    r = tv.broadcast_to(ours(x), shape)
    same(r, np.broadcast_to(x, shape))


def test_broadcast_to_memory_order():
    # a stretched axis gives a row-major copy; otherwise the input's order survives
    assert strides(tv.broadcast_to(ours([[1.0], [2.0]]), (2, 3))) == (3, 1)
    a = column_major(M)
    r = tv.broadcast_to(a, (1, 2, 3))
    assert bits(r) == bits(ours([M])) and strides(r)[1:] == (1, 2)


def test_broadcast_to_of_complex_is_real():
    r = tv.broadcast_to(cplx([1.0, 2.0]), (2, 2))
    assert r.dtype == "float64" and r.tolist() == [[1.0, 2.0], [1.0, 2.0]]


@pytest.mark.parametrize("x, shape, text", [
    (np.zeros(3), (3, 2), "Cannot broadcast shape [3] to [3, 2]"),
    (np.zeros((2, 3)), (3,), "Cannot broadcast shape [2, 3] to [3]"),
    (np.zeros((2, 3)), (), "Cannot broadcast shape [2, 3] to []"),
    (np.array(1.0), (2**32, 2**32), "Cannot broadcast shape [] to [4294967296, 4294967296]"),
    (np.array(1.0), (2**63,), f"Cannot broadcast shape [] to [{2**63}]"),
    (np.zeros(3), (0, 2**62, 2**62, 3), f"Cannot broadcast shape [3] to [0, {2**62}, {2**62}, 3]"),
    # describable, but too big to store
    (np.array(1.0), (2**62,), "array is too big"),
    (np.zeros(3), (0, 2**61, 3), "array is too big"),
])
def test_broadcast_to_refusals(x, shape, text):
    check_error(lambda: tv.broadcast_to(ours(x), shape), ValueError, text)

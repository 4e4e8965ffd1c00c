"""Reversal, rolling, rotation, splitting, compression, insertion and deletion:
roll, flip, rot90, split_rs, compress, insert_rs, delete_rs."""

import math

import numpy as np
import pytest

import selection_cases
import trelvan as t
from bitutil import check_borrow_refused, check_error, column_major, ours, same_bits, strides, Seq

NAN = math.nan
MAX_LEN = 2**60 - 1  # longest axis an (empty) array may have


def cplx(x):
    """Our complex array with the values of np.asarray(x)."""
    return t.array(np.asarray(x, dtype=complex).tolist())


def row_major(x):
    # the buffer export shows an empty array with stride 0
    return 0 in x.shape or memoryview(x).c_contiguous


def grid(*shape, seed=3):
    return np.random.default_rng(seed).uniform(-5.0, 5.0, shape)


# --- registration, argument errors and borrows -------------------------------------------

@pytest.mark.parametrize("f, signature, doc", [
    (t.roll, "(a, shift, axis)", ""),
    (t.rot90, "(a, k=1, axis1=0, axis2=1)", ""),
    (t.flip, "(a, axis=None)", ""),
    (t.delete_rs, "(a, indices, axis=None)", ""),
    (t.insert_rs, "(a, indices, values, axis=None)", ""),
    (t.split_rs, "(a, indices_or_sections, axis=0)", ""),
    (t.compress, "(condition, a, axis=None)", "按布尔条件沿轴筛选元素。"),
])
def test_signature_and_docstring(f, signature, doc):
    assert f.__text_signature__ == signature
    assert (f.__doc__ or "") == doc


A = t.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
NOT_ARRAY = "'list' object is not an instance of 'ndarray'"


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: t.roll([1.0], 1, 0), TypeError, NOT_ARRAY, "a"),
    (lambda: t.flip(None), TypeError, "'None' is not an instance of 'ndarray'", "a"),
    (lambda: t.rot90([[1.0]]), TypeError, NOT_ARRAY, "a"),
    (lambda: t.split_rs([1.0], 1), TypeError, NOT_ARRAY, "a"),
    (lambda: t.compress([1.0], A), TypeError, NOT_ARRAY, "condition"),
    (lambda: t.compress(A, [1.0]), TypeError, NOT_ARRAY, "a"),
    (lambda: t.insert_rs([1.0], [0], [1.0]), TypeError, NOT_ARRAY, "a"),
    (lambda: t.delete_rs([1.0], [0]), TypeError, NOT_ARRAY, "a"),
    (lambda: t.roll(A, 1), TypeError, None, None),
    (lambda: t.roll(A, None, 0), TypeError, None, "shift"),
    (lambda: t.roll(A, 1.0, 0), TypeError, None, "shift"),
    (lambda: t.roll(A, 1, 2**63), OverflowError, None, "axis"),
    (lambda: t.flip(A, 0.0), TypeError, None, "axis"),
    (lambda: t.rot90(A, None), TypeError, None, "k"),
    (lambda: t.rot90(A, 1, -1), OverflowError, None, "axis1"),
    (lambda: t.rot90(A, 1, 0, -1), OverflowError, None, "axis2"),
    (lambda: t.split_rs(A, 2, None), TypeError, None, "axis"),
    (lambda: t.split_rs(A, 2, 1.0), TypeError, None, "axis"),
    (lambda: t.compress(A, A, 1.5), TypeError, None, "axis"),
    (lambda: t.insert_rs(A, 1, [9.0]), TypeError, None, "indices"),
    (lambda: t.insert_rs(A, "1", [9.0]), TypeError, None, "indices"),
    (lambda: t.insert_rs(A, [1.0], [9.0]), TypeError, None, "indices"),
    (lambda: t.insert_rs(A, [2**63], [9.0]), OverflowError, None, "indices"),
    (lambda: t.insert_rs(A, [1], 9.0), TypeError, None, "values"),
    (lambda: t.insert_rs(A, [1], [1j]), TypeError, None, "values"),
    (lambda: t.insert_rs(A, [1], [9.0], 0.0), TypeError, None, "axis"),
    (lambda: t.delete_rs(A, 0), TypeError, None, "indices"),
    (lambda: t.delete_rs(A, [0], "0"), TypeError, None, "axis"),
])
def test_argument_errors(call, exc, text, note):
    check_error(call, exc, text, note)


@pytest.mark.parametrize("call, note", [
    (lambda a: t.roll(a, 1, 0), "a"),
    (lambda a: t.flip(a), "a"),
    (lambda a: t.rot90(a), "a"),
    (lambda a: t.split_rs(a, 2), "a"),
    (lambda a: t.compress(a, t.array([1.0, 2.0])), "condition"),
    (lambda a: t.compress(t.array([1.0]), a), "a"),
    (lambda a: t.insert_rs(a, [0], [1.0]), "a"),
    (lambda a: t.delete_rs(a, [0]), "a"),
])
def test_exclusively_borrowed_argument_is_refused(under_exclusive_borrow, call, note):
    check_borrow_refused(under_exclusive_borrow(call, t.array([1.0, 2.0])), note)


@pytest.mark.parametrize("call, text", [
    (lambda: t.rot90(t.array([1.0, 2.0])), "rot90 requires at least 2D array"),
    (lambda: t.rot90(t.array(1.0)), "rot90 requires at least 2D array"),
    (lambda: t.rot90(A, 1, 1, 1), "axes must be different"),
    (lambda: t.rot90(A, 1, 0, 2), "axis out of bounds"),
    (lambda: t.rot90(A, 1, 2, 2), "axis out of bounds"),
    (lambda: t.flip(A, 2), "axis 2 out of bounds"),
    (lambda: t.flip(A, -3), "axis -3 out of bounds"),
    (lambda: t.flip(t.array(1.0), 0), "axis 0 out of bounds"),
    (lambda: t.roll(A, 1, 2), "axis 2 out of bounds"),
    (lambda: t.roll(A, 1, -3), "axis -3 out of bounds"),
    (lambda: t.split_rs(A, 2, 2), "axis 2 out of bounds"),
    (lambda: t.split_rs(A, 2, -3), "axis -3 out of bounds"),
    (lambda: t.split_rs(t.array(1.0), 1), "axis 0 out of bounds"),
    (lambda: t.compress(t.array([1.0]), A, 2), "axis 2 out of bounds"),
    (lambda: t.compress(t.array([1.0]), t.array(1.0), 0), "axis 0 out of bounds"),
    (lambda: t.compress(t.array([1.0]), A.T, 1), "compress requires contiguous array"),
    (lambda: t.insert_rs(A, [0], [1.0], -3), "axis -3 out of bounds"),
    (lambda: t.insert_rs(t.array(1.0), [0], [1.0], 0), "axis 0 out of bounds"),
    (lambda: t.insert_rs(A, [0], [], 1), "insert_rs: values must not be empty"),
    (lambda: t.insert_rs(A, [], [], 0), "insert_rs: values must not be empty"),
    (lambda: t.insert_rs(t.zeros((0, MAX_LEN)), [0], [1.0], 1), "array is too big"),
    (lambda: t.delete_rs(A, [0], 2), "axis 2 out of bounds"),
    (lambda: t.delete_rs(A, [6]), "delete_rs: index out of bounds"),
    (lambda: t.delete_rs(A, [-7]), "delete_rs: index out of bounds"),
    (lambda: t.delete_rs(A, [-2**63], 1), "delete_rs: index out of bounds"),
    (lambda: t.delete_rs(A, [0, 3], 1), "delete_rs: index out of bounds"),
    (lambda: t.delete_rs(A, [-3], 0), "delete_rs: index out of bounds"),
    (lambda: t.delete_rs(t.array(1.0), [1]), "delete_rs: index out of bounds"),
    (lambda: t.delete_rs(t.zeros((2, 0)), [0], 1), "delete_rs: index out of bounds"),
    (lambda: t.delete_rs(t.zeros((2, 0)), [0]), "delete_rs: index out of bounds"),
])
def test_value_errors(call, text):
    check_error(call, ValueError, text)


# --- roll ---------------------------------------------------------------------------------

@pytest.mark.parametrize("shape, shift, axis", [
    ((5,), 2, 0), ((5,), 0, 0), ((5,), 5, -1), ((5,), -5, 0), ((5,), -1, 0),
    ((5,), 2**63 - 1, 0), ((5,), -2**63, 0),
    ((2, 3), 1, None), ((2, 3), 1, 1), ((2, 3), -1, -1), ((2, 3), 7, 1),
    ((3, 4, 5), 2, 1), ((3, 4, 5), -3, 2), ((3, 4, 5), 4, -3),
])
def test_roll_agrees_with_numpy(shape, shift, axis):
    a = grid(*shape)
    want = np.roll(a, shift, 0 if axis is None else axis)
    for x in (ours(a), column_major(a)):
        got = t.roll(x, shift, axis)
        same_bits(got.tolist(), want.tolist())
        assert row_major(got)


@pytest.mark.parametrize("shape, axis", [((0, 3), 1), ((0, 3), 0), ((2, 0), 1), ((2, 0), 0)])
def test_roll_of_empty_array_is_empty_copy(shape, axis):
    got = t.roll(t.zeros(shape), 3, axis)
    assert got.shape == shape and got.tolist() == np.zeros(shape).tolist()


@pytest.mark.parametrize("axis", [0, -1, 7, None])
def test_roll_of_0d_is_copy(axis):
    got = t.roll(t.array(2.5 - 1j), 3, axis)
    assert got.shape == () and got.tolist() == 2.5 - 1j


# --- flip ---------------------------------------------------------------------------------

@pytest.mark.parametrize("shape, axis", [
    ((6,), None), ((6,), 0), ((6,), -1), ((2, 3), None), ((2, 3), 0), ((2, 3), -2),
    ((2, 3), 1), ((3, 4, 5), 1), ((3, 4, 5), None), ((0, 3), 1), ((), None),
])
def test_flip_agrees_with_numpy(shape, axis):
    a = grid(*shape)
    want = np.flip(a, axis)
    xs = [ours(a)] + ([column_major(a)] if a.ndim == 2 else [])
    for x in xs:
        got = t.flip(x, axis)
        same_bits(got.tolist(), want.tolist())
        assert got.shape == shape and row_major(got)


def test_flip_without_axis_equals_none():
    assert t.flip(A).tolist() == t.flip(A, None).tolist() == [[6.0, 5.0, 4.0], [3.0, 2.0, 1.0]]


# --- rot90 --------------------------------------------------------------------------------

@pytest.mark.parametrize("shape, axes", [
    ((2, 3), (0, 1)), ((2, 3), (1, 0)), ((3, 4, 5), (1, 2)), ((3, 4, 5), (2, 0)),
    ((3, 4, 5), (0, 1)),
])
@pytest.mark.parametrize("k", [-5, -2, -1, 1, 2, 3, 5, 2**63 - 1, -2**63 + 1])
def test_rot90_turns_the_other_way_round_from_numpy(shape, axes, k):
    a = grid(*shape)
    want = np.rot90(a, -k, axes)
    for x in (ours(a), ours(a.T).T):
        got = t.rot90(x, k, *axes)
        same_bits(got.tolist(), want.tolist())
        assert row_major(got)


def test_rot90_examples_and_axis_exchange():
    b = t.array([[1.0, 2.0], [3.0, 4.0]])
    assert t.rot90(b).tolist() == [[3.0, 1.0], [4.0, 2.0]]
    assert t.rot90(A, 1).tolist() == [[4.0, 1.0], [5.0, 2.0], [6.0, 3.0]]
    assert t.rot90(A, 1, 1, 0).tolist() == t.rot90(A, 3, 0, 1).tolist()


@pytest.mark.parametrize("k", [0, 4, -4, -2**63])
def test_rot90_without_turn_copies_memory_order(k):
    x = column_major(grid(3, 4))
    got = t.rot90(x, k)
    assert got.tolist() == x.tolist() and strides(got) == strides(x) == (1, 3)


def test_complex_values_move_with_their_imaginary_parts():
    z = np.arange(6.0).reshape(2, 3) + 1j * np.arange(10.0, 16.0).reshape(2, 3)
    assert t.roll(cplx(z), 1, 1).tolist() == np.roll(z, 1, 1).tolist()
    assert t.flip(cplx(z), 0).tolist() == np.flip(z, 0).tolist()
    assert t.rot90(cplx(z), 1).tolist() == np.rot90(z, -1).tolist()


@pytest.mark.parametrize("call, want_shape", [
    (lambda z: t.roll(z, 5, 1), (0, MAX_LEN)),
    (lambda z: t.flip(z), (0, MAX_LEN)),
    (lambda z: t.rot90(z, 1), (MAX_LEN, 0)),
    (lambda z: t.rot90(z, 2), (0, MAX_LEN)),
    (lambda z: t.split_rs(z, [3], 1)[1], (0, MAX_LEN - 3)),
    (lambda z: t.delete_rs(z, [-1], 1), (0, MAX_LEN - 1)),
    (lambda z: t.insert_rs(z, [], [], 1), (0, MAX_LEN)),
    (lambda z: t.compress(t.array([0.0, 1.0]), z, 1), (0, 1)),
])
def test_empty_array_with_longest_axis(call, want_shape):
    assert call(t.zeros((0, MAX_LEN))).shape == want_shape


# --- split_rs -----------------------------------------------------------------------------

@pytest.mark.parametrize("n, ios, lengths", [
    (6, 3, [2, 2, 2]), (7, 3, [2, 2, 3]), (2, 4, [1, 1]), (5, 0, [5]), (5, 1, [5]),
    (5, True, [5]), (3, 2**64 - 1, [1, 1, 1]),
    (5, [2], [2, 3]), (5, [3, 1], [3, 0, 4]), (5, [2, 2], [2, 3]), (5, [0], [5]),
    (5, [5], [5]), (5, [-2], [3, 2]), (5, [7], [5]), (5, [-6], [5]), (5, [], [5]),
    (5, (1, 3), [1, 2, 2]), (5, Seq(4), [4, 1]), (5, [-2**63], [5]),
    (5, -1, [5]), (5, 2.5, [5]), (5, "ab", [5]), (5, [1, "x"], [5]), (5, None, [5]),
    (0, 3, []), (0, [1, 2], []),
])
def test_split_piece_lengths(n, ios, lengths):
    x = np.arange(float(n))
    pieces = t.split_rs(ours(x), ios)
    assert type(pieces) is list and [p.shape for p in pieces] == [(m,) for m in lengths]
    if lengths == [5] and n == 5:
        assert pieces[0].tolist() == x.tolist()


def test_split_middle_piece_covers_from_the_lower_boundary():
    assert [p.tolist() for p in t.split_rs(ours(np.arange(5.0)), [3, 1])] == [
        [0.0, 1.0, 2.0], [], [1.0, 2.0, 3.0, 4.0]]


@pytest.mark.parametrize("axis", [1, -1])
def test_split_along_columns_of_any_layout(axis):
    a = grid(2, 5)
    want = [p.tolist() for p in np.split(a, [2], axis=1)]
    for x in (ours(a), column_major(a)):
        pieces = t.split_rs(x, [2], axis)
        assert [p.tolist() for p in pieces] == want
        assert all(row_major(p) for p in pieces)


def test_split_of_complex_array_gives_real_pieces():
    pieces = t.split_rs(cplx([1 + 2j, 3 + 4j]), 2)
    assert [p.tolist() for p in pieces] == [[1.0], [3.0]]
    assert not any(p.is_complex for p in pieces)


def test_split_of_empty_array_with_huge_axis_has_no_product_overflow():
    # i * J passes 64 bits for these sections; the pieces still tile the axis.
    pieces = t.split_rs(t.zeros((0, MAX_LEN)), 32, 1)
    assert [p.shape[1] for p in pieces] == [
        (i + 1) * MAX_LEN // 32 - i * MAX_LEN // 32 for i in range(32)]


# --- compress -----------------------------------------------------------------------------

@pytest.mark.parametrize("cond, a, axis, want", [
    ([1, 0, 2], [10, 20, 30], None, [10, 30]),
    ([NAN, -0.0, 0.0], [10, 20, 30], None, [10]),
    ([1, 1], [10, 20, 30], None, [10, 20]),
    ([0, 1, 1, 1, 1], [10, 20, 30], None, [20, 30]),
    ([[1, 0], [0, 1]], [[1, 2], [3, 4]], None, [1, 4]),
    ([0, 1], [[1, 2], [3, 4]], None, [2]),
    ([0, 1, 1], [[1, 2], [3, 4], [5, 6]], 0, [[3, 4], [5, 6]]),
    ([1], [[1, 2], [3, 4], [5, 6]], 1, [[1], [3], [5]]),
    ([1], [[1, 2], [3, 4], [5, 6]], -1, [[1], [3], [5]]),
    ([[0, 1], [1, 1]], [[1, 2, 3], [4, 5, 6]], 1, [[2, 3], [5, 6]]),
    ([1, 0, 1, 1], [[[1, 2], [3, 4], [5, 6]]], 1, [[[1, 2], [5, 6]]]),
])
def test_compress_selects(cond, a, axis, want):
    got = t.compress(ours(cond), ours(a), axis)
    same_bits(got.tolist(), np.asarray(want, dtype=float).tolist())
    assert row_major(got)


@pytest.mark.parametrize("cond, shape, axis, want_shape", [
    ([0, 0], (3, 2), 1, (3, 0)),
    ([1, 0, 1], (0, 3), 1, (0, 2)),
    ([1, 1], (2, 0), 0, (2, 0)),
    ([1], (0,), None, (0,)),
])
def test_compress_empty_results(cond, shape, axis, want_shape):
    assert t.compress(ours(cond), t.zeros(shape), axis).shape == want_shape


def test_compress_layout_test_only_when_reading_slices():
    swapped = column_major(grid(3, 2))
    assert t.compress(ours([0, 0]), swapped, 1).shape == (3, 0)
    assert t.compress(ours([0, 1]), swapped, None).tolist() == [swapped.tolist()[0][1]]
    # a column of length-1 rows passes whatever its strides
    assert t.compress(ours([1]), column_major([[1.0, 2.0]]), 1).tolist() == [[1.0]]


def test_compress_of_complex_array_is_real():
    got = t.compress(ours([1, 1]), cplx([1 + 2j, 3 + 4j]))
    assert got.tolist() == [1.0, 3.0] and not got.is_complex


def test_compress_agrees_with_numpy_on_every_kind_of_condition():
    # every length to 70 and around 1e3; empty, full, alternating, random,
    # sparse and runs of conditions, longer and shorter than the axis;
    # conditions and inputs stored out of logical order
    assert selection_cases.mismatches(("compress",)) == []


# --- insert_rs ----------------------------------------------------------------------------

FIVE = [0, 1, 2, 3, 4]
TWO_BY_THREE = [[0, 1, 2], [3, 4, 5]]


@pytest.mark.parametrize("a, indices, values, axis, want", [
    (FIVE, [1, 3], [9], None, [0, 9, 1, 2, 9, 3, 4]),
    (FIVE, [3, 1], [9], None, [0, 9, 1, 2, 9, 3, 4]),
    (FIVE, [2, 2], [9], None, [0, 1, 9, 9, 2, 3, 4]),
    (FIVE, [1, 3], [7, 8], None, [0, 7, 8, 1, 2, 7, 8, 3, 4]),
    (FIVE, [0], [9], None, [9, 0, 1, 2, 3, 4]),
    (FIVE, [5], [9], None, [0, 1, 2, 3, 4, 9]),
    (FIVE, [7], [9], None, [0, 1, 2, 3, 4, 9]),
    (FIVE, [-1], [9], None, [0, 1, 2, 3, 9, 4]),
    (FIVE, [-7], [9], None, [0, 1, 2, 3, 4, 9]),
    (FIVE, [-2**63, 2**63 - 1], [9], None, [0, 1, 2, 3, 4, 9, 9]),
    (FIVE, [0, -1], [9], None, [9, 0, 1, 2, 3, 9, 4]),
    (FIVE, [-2, -1], [9], None, [0, 1, 2, 9, 3, 9, 4]),
    (FIVE, [-1, -7, 0], [9], None, [9, 0, 1, 2, 3, 9, 4, 9]),
    (FIVE, [], [9], None, FIVE),
    (FIVE, [1], [], None, FIVE),
    ([[1, 2], [3, 4]], [1], [9], None, [1, 9, 2, 3, 4]),
    (TWO_BY_THREE, [1], [9], 1, [[0, 9, 1, 2], [3, 9, 4, 5]]),
    (TWO_BY_THREE, [1], [7, 8], 1, [[0, 7, 1, 2], [3, 8, 4, 5]]),
    (TWO_BY_THREE, [1, 1], [9], 1, [[0, 9, 1, 2], [3, 9, 4, 5]]),
    (TWO_BY_THREE, [0, 3], [9], 1, [[9, 0, 1, 9, 2], [9, 3, 4, 9, 5]]),
    (TWO_BY_THREE, [3, 0], [7, 8], -1, [[7, 0, 1, 7, 2], [8, 3, 4, 8, 5]]),
    (TWO_BY_THREE, [-1], [9], 1, [[0, 1, 9, 2], [3, 4, 9, 5]]),
    (TWO_BY_THREE, [-9], [9], 1, [[0, 1, 2, 9], [3, 4, 5, 9]]),
    (TWO_BY_THREE, [-2**63], [9], 1, [[0, 1, 2, 9], [3, 4, 5, 9]]),
    (TWO_BY_THREE, [1], [7, 8, 5], 0, [[0, 1, 2], [7, 8, 5], [3, 4, 5]]),
    (TWO_BY_THREE, [0, 2, 9], [7, 8, 5, 6], 0, [[7, 8, 5], [0, 1, 2], [7, 8, 5], [3, 4, 5]]),
    (TWO_BY_THREE, [], [9], 0, TWO_BY_THREE),
    ([0, 1, 2], [1, 3], [9], 0, [0, 9, 1, 9, 2]),
    ([0, 1, 2], [1, 3], [9], None, [0, 9, 1, 2, 9]),
])
def test_insert(a, indices, values, axis, want):
    want = np.asarray(want, dtype=float)
    for x in (ours(a), column_major(a)):
        got = t.insert_rs(x, indices, values, axis)
        assert got.shape == want.shape and got.tolist() == want.tolist()
        assert row_major(got)


@pytest.mark.parametrize("shape, indices, values, axis, want", [
    ((2, 0), [0], [1, 2], 1, [[1], [2]]),
    ((2, 0), [0, 5], [1, 2, 3], 1, [[1], [2]]),
    ((2, 0), [0, -1], [1, 2, 3], 1, [[1], [2]]),
    ((0, 3), [1], [], 1, np.zeros((0, 4))),
    ((0, 3), [0], [1], 0, [[1, 1, 1]]),
    ((), [0, 1], [7], None, [7, 0, 7]),
])
def test_insert_into_empty_or_0d(shape, indices, values, axis, want):
    got = t.insert_rs(t.zeros(shape), indices, values, axis)
    assert got.tolist() == np.asarray(want, dtype=float).tolist()


@pytest.mark.parametrize("values, axis, want", [
    ([5, 6], None, [1 + 2j, 5 + 6j, 3 + 4j]),
    ([5, 6, 7], None, [1 + 2j, 5 + 6j, 7 + 0j, 3 + 4j]),
    ([5, 6, 7], 0, [1 + 2j, 5 + 6j, 3 + 4j]),
])
def test_insert_into_complex_reads_value_pairs(values, axis, want):
    got = t.insert_rs(cplx([1 + 2j, 3 + 4j]), [1], values, axis)
    assert got.is_complex and got.tolist() == want


def test_insert_accepts_other_sequences_and_float_like_values():
    got = t.insert_rs(ours(FIVE), Seq(1), (True, 2))
    assert got.tolist() == [0.0, 1.0, 2.0, 1.0, 2.0, 3.0, 4.0]


# --- delete_rs ----------------------------------------------------------------------------

@pytest.mark.parametrize("a, indices, axis, want", [
    (FIVE, [1, 3], None, [0, 2, 4]),
    (FIVE, [3, 1, 3], None, [0, 2, 4]),
    (FIVE, [-1], None, [0, 1, 2, 3]),
    (FIVE, [-5, 4], None, [1, 2, 3]),
    (FIVE, [], None, FIVE),
    (FIVE, [0, 1, 2, 3, 4], None, []),
    (TWO_BY_THREE, [0, 2], 1, [[1], [4]]),
    (TWO_BY_THREE, [-1, 0], -1, [[1], [4]]),
    (TWO_BY_THREE, [1], 0, [[0, 1, 2]]),
    (TWO_BY_THREE, [0], None, [1, 2, 3, 4, 5]),
    (TWO_BY_THREE, [4, 1], None, [0, 2, 3, 5]),
    (TWO_BY_THREE, [], 1, TWO_BY_THREE),
    (TWO_BY_THREE, [0, 1], 0, np.zeros((0, 3))),
])
def test_delete(a, indices, axis, want):
    want = np.asarray(want, dtype=float)
    for x in (ours(a), column_major(a)):
        got = t.delete_rs(x, indices, axis)
        assert got.shape == want.shape and got.tolist() == want.tolist()
        assert row_major(got)


@pytest.mark.parametrize("shape, indices, axis", [
    ((3, 4, 5), [0, 2], 1), ((3, 4, 5), [-1], 2), ((3, 4, 5), [1, 7, 20], None),
])
def test_delete_agrees_with_numpy(shape, indices, axis):
    a = grid(*shape)
    same_bits(t.delete_rs(ours(a), indices, axis).tolist(), np.delete(a, indices, axis).tolist())


@pytest.mark.parametrize("a, indices, axis, want_shape", [
    (t.array(1.0), [0], None, (0,)),
    (t.array(1.0), [-1], None, (0,)),
    (t.zeros((2, 0)), [], 1, (2, 0)),
    (t.zeros((2, 0)), [], None, (0,)),
    (t.zeros((0, 3)), [2], 1, (0, 2)),
])
def test_delete_from_empty_or_0d(a, indices, axis, want_shape):
    assert t.delete_rs(a, indices, axis).shape == want_shape


def test_delete_from_complex_array_is_real():
    got = t.delete_rs(cplx([1 + 2j, 3 + 4j]), [0])
    assert got.tolist() == [3.0] and not got.is_complex

"""Distinct values (unique and its variants), set operations and membership."""

import math
import sys

import numpy as np
import pytest

import trelvan as t
from bitutil import (bits_of, check_borrow_refused, check_error, column_major, from_bits, ours,
                     strides)

NAN = math.nan
INF = math.inf
NEG_NAN = from_bits(0xFFF8000000000000)
# A positive NaN with payload 1: before the usual NaN in both key orders.
NAN_P1 = from_bits(0x7FF0000000000001)
NAN_ONES = from_bits(0xFFFFFFFFFFFFFFFF)
NAN_TOP = from_bits(0x7FFFFFFFFFFFFFFF)


def same(got, want):
    """Same values, bit for bit (signs of zeros and NaN patterns count)."""
    got = got.tolist() if hasattr(got, "tolist") else got
    assert [bits_of(v) for v in np.ravel(got)] == [bits_of(v) for v in np.ravel(want)], (got, want)


def lists(res):
    return [r.tolist() for r in res]


# --- registration and arguments --------------------------------------------------------

@pytest.mark.parametrize("fn, sig", [
    (t.unique, "(a)"),
    (t.unique_full, "(a, return_index=False, return_inverse=False, return_counts=False)"),
    (t.unique_axis,
     "(a, axis, return_index=False, return_inverse=False, return_counts=False, sorted=True)"),
    (t.unique_all_rs, "(x)"),
    (t.intersect1d, "(ar1, ar2)"),
    (t.union1d, "(ar1, ar2)"),
    (t.setdiff1d, "(ar1, ar2)"),
    (t.setxor1d, "(ar1, ar2)"),
    (t.isin, "(element, test, invert=False)"),
])
def test_signatures(fn, sig):
    assert fn.__text_signature__ == sig


V = t.array([1.0, 2.0, 2.0])
M = t.array([[1.0, 2.0], [1.0, 2.0]])


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: t.unique([1.0]), TypeError, "'list' object is not an instance of 'ndarray'", "a"),
    (lambda: t.unique_full(V, 1), TypeError, "'int' object is not an instance of 'bool'",
     "return_index"),
    (lambda: t.unique_full(V, return_counts=None), TypeError,
     "'None' is not an instance of 'bool'", "return_counts"),
    (lambda: t.unique_axis(M, 0.0), TypeError, None, "axis"),
    (lambda: t.unique_axis(M, 2**63), OverflowError, None, "axis"),
    (lambda: t.unique_axis(M, 0, sorted=1), TypeError,
     "'int' object is not an instance of 'bool'", "sorted"),
    # the argument conversions come before the 0-d check
    (lambda: t.unique_axis(t.array(1.0), "0"), TypeError, None, "axis"),
    (lambda: t.unique_axis(t.array(1.0), 0), ValueError,
     "axis argument to unique is not supported for 0-d arrays", None),
    (lambda: t.unique_axis(t.array(1.0), -2**63), ValueError,
     "axis argument to unique is not supported for 0-d arrays", None),
    (lambda: t.unique_axis(M, 2), ValueError, "axis 2 is out of bounds for array of dimension 2", None),
    (lambda: t.unique_axis(M, -3), ValueError, "axis -3 is out of bounds for array of dimension 2", None),
    (lambda: t.unique_axis(M, -2**63), ValueError,
     f"axis {-2**63} is out of bounds for array of dimension 2", None),
    (lambda: t.unique_all_rs(None), TypeError, "'None' is not an instance of 'ndarray'", "x"),
    (lambda: t.intersect1d(V, (1.0,)), TypeError, "'tuple' object is not an instance of 'ndarray'",
     "ar2"),
    (lambda: t.setxor1d(2.0, V), TypeError, "'float' object is not an instance of 'ndarray'", "ar1"),
    (lambda: t.isin(V, [1.0]), TypeError, "'list' object is not an instance of 'ndarray'", "test"),
    (lambda: t.isin(V, V, invert=0), TypeError, "'int' object is not an instance of 'bool'", "invert"),
])
def test_argument_errors(call, exc, text, note):
    check_error(call, exc, text, note)


@pytest.mark.parametrize("call, note", [
    (lambda a: t.unique(a), "a"),
    (lambda a: t.unique_full(a), "a"),
    (lambda a: t.unique_axis(a, 0), "a"),
    (lambda a: t.unique_all_rs(a), "x"),
    (lambda a: t.union1d(a, V), "ar1"),
    (lambda a: t.setdiff1d(V, a), "ar2"),
    (lambda a: t.isin(V, a), "test"),
])
def test_exclusively_borrowed_array_is_refused(under_exclusive_borrow, call, note):
    check_borrow_refused(under_exclusive_borrow(call, t.array([1.0, 2.0])), note)


def test_keywords_and_the_same_array_twice():
    assert lists(t.unique_axis(a=M, axis=0, return_counts=True, sorted=False)) == [[[1.0, 2.0]], [2.0]]
    assert t.intersect1d(ar1=V, ar2=V).tolist() == [1.0, 2.0]
    assert t.isin(element=V, test=V, invert=True).tolist() == [0.0, 0.0, 0.0]


# --- unique: raw-bit order -------------------------------------------------------------

@pytest.mark.parametrize("data, want", [
    ([3.0, -1.0, 2.0, 3.0], [2.0, 3.0, -1.0]),
    ([-0.0, 0.0], [0.0, -0.0]),
    ([-1.0, -2.0, INF, -INF], [INF, -1.0, -2.0, -INF]),
    ([-1.0, 2.0, -0.0, 0.0, INF, -INF], [0.0, 2.0, INF, -0.0, -1.0, -INF]),
    # NaNs merge only with their own pattern
    ([NAN, NAN_P1, NAN, NEG_NAN, 1.0], [1.0, NAN_P1, NAN, NEG_NAN]),
    ([], []),
    (5.0, [5.0]),
])
def test_unique_in_raw_bit_order(data, want):
    r = t.unique(ours(data))
    assert r.shape == (len(want),)
    same(r, want)


@pytest.mark.parametrize("distinct", [3, 300, 5000, 20000])
def test_many_values_match_a_reference(distinct):
    # few distinct values and many take different routes to the same result
    rng = np.random.default_rng(distinct)
    pool = np.concatenate([rng.normal(size=distinct), [0.0, -0.0, INF, -INF, NAN, NEG_NAN]])
    a = pool[rng.integers(0, pool.size, 20000)].reshape(100, 200)
    want = sorted({bits_of(v) for v in a.ravel()})
    for x in (ours(a), column_major(a)):
        assert [bits_of(v) for v in t.unique(x).tolist()] == want
    numbers = a[~np.isnan(a)]
    b = rng.normal(size=50)
    assert t.union1d(ours(numbers), ours(b)).tolist() == np.union1d(numbers, b).tolist()
    some = pool[:7]
    assert t.setdiff1d(ours(numbers), ours(some)).tolist() == np.setdiff1d(numbers, some).tolist()
    assert t.isin(ours(a), ours(pool[::2])).tolist() == np.isin(a, pool[::2]).astype(float).tolist()


def total_key(v):
    """The unsigned form of the total order: numbers ascending, -0.0 before 0.0,
    negative NaNs first and positive NaNs last."""
    b = bits_of(v)
    return b ^ 0xFFFFFFFFFFFFFFFF if b >> 63 else b | 1 << 63


def reference_set(values):
    """Distinct values by the total order, zeros as 0.0, each run of NaNs merged."""
    keys = sorted({total_key(0.0 if v == 0 else v) for v in values})
    out = []
    for k in keys:
        v = from_bits(k ^ 1 << 63 if k >> 63 else k ^ 0xFFFFFFFFFFFFFFFF)
        if not (out and math.isnan(out[-1]) and math.isnan(v)):
            out.append(v)
    return out


def drawn_from(pool, n, rng):
    """n values holding every value of the pool at least once, shuffled."""
    return rng.permutation(np.concatenate([pool, pool[rng.integers(0, pool.size, n - pool.size)]]))


# Distinct keys are hashed while there are at most max(n // 16, 1024) of
# them, else every key is sorted; a sort of more than 48 keys is vectorised.
@pytest.mark.parametrize("n, distinct", [(40, 40), (200, 48), (200, 49), (20000, 1024),
                                         (20000, 1250), (20000, 1251), (20000, 20000)])
def test_distinct_values_around_the_sort_switches(n, distinct):
    rng = np.random.default_rng(distinct)
    # +0.0 and the all-ones NaN take the extreme raw keys, the NaNs with all
    # payload bits the extreme keys of the total order
    special = np.array([0.0, -0.0, INF, -INF, NAN, NEG_NAN, NAN_P1, NAN_ONES, NAN_TOP,
                        sys.float_info.max, 5e-324])
    pool = np.concatenate([special, rng.normal(size=distinct - special.size)])
    a = drawn_from(pool, n, rng)
    b = drawn_from(np.concatenate([pool[::2], rng.normal(size=distinct // 2)]), n, rng)
    same(t.unique(ours(a)), [from_bits(k) for k in sorted({bits_of(v) for v in a})])
    sa, sb = reference_set(a), reference_set(b)
    kb = {bits_of(v) for v in sb}
    ka = {bits_of(v) for v in sa}
    same(t.union1d(ours(a), ours(b)), reference_set(np.concatenate([a, b])))
    same(t.intersect1d(ours(a), ours(b)), [v for v in sa if bits_of(v) in kb])
    same(t.setdiff1d(ours(a), ours(b)), [v for v in sa if bits_of(v) not in kb])
    same(t.setxor1d(ours(a), ours(b)),
         sorted([v for v in sa if bits_of(v) not in kb] + [v for v in sb if bits_of(v) not in ka],
                key=total_key))


def colliding(n):
    """n distinct non-NaN values whose bit patterns share one home slot of the
    distinct-value hash table (multiplier 0x9E3779B97F4A7C15 after k ^= k >> 31)."""
    inv = pow(0x9E3779B97F4A7C15, -1, 2**64)
    out = []
    for m in range(1, 4 * n):
        x = m * inv % 2**64
        k = x ^ (x >> 31) ^ (x >> 62)
        v = from_bits(k)
        if not math.isnan(v):
            out.append(v)
        if len(out) == n:
            return out


def test_values_made_to_collide_give_the_same_results():
    keys = colliding(3000)
    data = np.array(keys * 2)
    want = sorted({bits_of(v) for v in keys})
    assert [bits_of(v) for v in t.unique(ours(data)).tolist()] == want
    element = np.concatenate([data[::7], [1.0, 2.0]])
    got = t.isin(ours(element), ours(data)).tolist()
    assert got == np.isin(element, data).astype(float).tolist()
    assert t.union1d(ours(data), ours(data[:5])).tolist() == np.union1d(data, data[:5]).tolist()


def test_empty_arrays_with_huge_axes_return_at_once():
    huge = t.zeros((3, 0, 2**28, 2**29))
    assert t.unique(huge).shape == (0,)
    assert all(r.shape == (0,) for r in t.unique_full(huge, True, True, True))
    assert all(r.shape == (0,) for r in t.unique_all_rs(huge))
    assert t.isin(huge, huge).shape == (3, 0, 2**28, 2**29)
    assert t.union1d(huge, V).tolist() == [1.0, 2.0]
    # rows without values along a long axis: one group counting them all
    d, first, counts = t.unique_axis(huge, 3, return_index=True, return_counts=True)
    assert d.shape == (3, 0, 2**28, 1)
    assert first.tolist() == [0.0] and counts.tolist() == [float(2**29)]
    r = t.unique_axis(huge, 1, True, True, True)
    assert r[0].shape == (3, 0, 2**28, 2**29) and [x.shape for x in r[1:]] == [(0,)] * 3


# --- unique_full: groups within 1e-15 --------------------------------------------------

@pytest.mark.parametrize("data, values, index, inverse, counts", [
    ([1.0, 1.0 + 5e-16, 2.0], [1.0, 2.0], [0, 2], [0, 0, 1], [2, 1]),
    # equal infinities are one group
    ([1.0, INF, INF], [1.0, INF], [0, 1], [0, 1, 1], [1, 2]),
    ([-INF, 3.0, -INF, INF], [-INF, 3.0, INF], [0, 1, 3], [0, 1, 0, 2], [2, 1, 1]),
    # NaNs never merge; each keeps its own group in the inverse
    ([NAN, NAN], [NAN, NAN], [0, 1], [0, 1], [1, 1]),
    ([NAN, 1.0, NAN, 1.0], [1.0, NAN, NAN], [1, 0, 2], [1, 0, 2, 0], [2, 1, 1]),
    # measured against the group's first value, not the previous one
    ([0.0, 6e-16, 1.2e-15, 1.8e-15], [0.0, 1.2e-15], [0, 2], [0, 0, 1, 1], [2, 2]),
    # the zeros tie: the first in input order is the group's value
    ([0.0, -0.0, -0.0], [0.0], [0], [0, 0, 0], [3]),
    ([-0.0, 0.0], [-0.0], [0], [0, 0], [2]),
    ([], [], [], [], []),
])
def test_unique_full_groups(data, values, index, inverse, counts):
    r = t.unique_full(ours(data), return_index=True, return_inverse=True, return_counts=True)
    assert len(r) == 4 and all(x.shape == (len(x.tolist()),) for x in r)
    same(r[0], values)
    assert r[1].tolist() == index and r[2].tolist() == inverse and r[3].tolist() == counts


@pytest.mark.parametrize("flags, picked", [
    ((False, False, False), [0]),
    ((True, False, False), [0, 1]),
    ((False, True, False), [0, 2]),
    ((False, False, True), [0, 3]),
    ((True, False, True), [0, 1, 3]),
])
def test_unique_full_returns_what_was_asked(flags, picked):
    data = [[3.0, 1.0], [3.0, 2.0]]
    full = lists(t.unique_full(ours(data), True, True, True))
    assert lists(t.unique_full(ours(data), *flags)) == [full[i] for i in picked]


def test_unique_full_keeps_input_order_among_equal_values():
    rng = np.random.default_rng(8)
    a = rng.choice([0.0, -0.0, 2.0, INF], 500)
    v, i, inv, c = t.unique_full(ours(a), True, True, True)
    firsts = [int(np.flatnonzero(a == x)[0]) for x in (0.0, 2.0, INF)]
    same(v, [a[firsts[0]], 2.0, INF])
    assert i.tolist() == firsts
    assert inv.tolist() == [float([0.0, 2.0, INF].index(x)) for x in a]
    assert c.tolist() == [float(np.sum(a == x)) for x in (0.0, 2.0, INF)]


def test_unique_full_matches_numpy_on_well_separated_values():
    a = np.random.default_rng(5).integers(-50, 50, (40, 30)).astype(float) / 8.0
    v, i, inv, c = t.unique_full(column_major(a), True, True, True)
    nv, ni, ninv, nc = np.unique(a, return_index=True, return_inverse=True, return_counts=True)
    assert v.tolist() == nv.tolist() and i.tolist() == ni.tolist()
    assert inv.tolist() == ninv.ravel().tolist() and c.tolist() == nc.tolist()


# --- unique_axis: distinct sub-arrays ---------------------------------------------------

R3 = [[1.0, 2.0], [1.0, 2.0], [0.0, 5.0]]


@pytest.mark.parametrize("data, axis, sort, want", [
    (R3, 0, True, [[[0.0, 5.0], [1.0, 2.0]], [2.0, 0.0], [1.0, 1.0, 0.0], [1.0, 2.0]]),
    (R3, 0, False, [[[1.0, 2.0], [0.0, 5.0]], [0.0, 2.0], [0.0, 0.0, 1.0], [2.0, 1.0]]),
    (R3, -1, True, [R3, [0.0, 1.0], [0.0, 1.0], [1.0, 1.0]]),
    # rows holding NaN never join, even an identical one; NaN sorts last
    ([[NAN, 1.0], [NAN, 1.0]], 0, True, [[[NAN, 1.0], [NAN, 1.0]], [0.0, 1.0], [0.0, 1.0], [1.0, 1.0]]),
    ([[1.0, NAN], [1.0, 2.0], [1.0, 2.0]], 0, True,
     [[[1.0, 2.0], [1.0, NAN]], [1.0, 0.0], [1.0, 0.0, 0.0], [2.0, 1.0]]),
    ([[NAN, 7.0], [NAN, 5.0]], 0, True, [[[NAN, 5.0], [NAN, 7.0]], [1.0, 0.0], [1.0, 0.0], [1.0, 1.0]]),
    # -0.0 and 0.0 are equal; the group shows the row first seen
    ([[0.0], [-0.0]], 0, True, [[[0.0]], [0.0], [0.0, 0.0], [2.0]]),
    ([3.0, 1.0, 3.0], 0, False, [[3.0, 1.0], [0.0, 1.0], [0.0, 1.0, 0.0], [2.0, 1.0]]),
])
def test_unique_axis_cases(data, axis, sort, want):
    got = t.unique_axis(ours(data), axis, True, True, True, sort)
    same(got[0], want[0])
    assert lists(got[1:]) == want[1:]


@pytest.mark.parametrize("axis", [0, 1, 2, -1])
def test_unique_axis_matches_numpy(axis):
    a = np.random.default_rng(axis + 7).integers(0, 2, (4, 3, 5)).astype(float)
    a[2] = a[0]
    want = np.unique(a, axis=axis, return_index=True, return_inverse=True, return_counts=True)
    for x in (ours(a), column_major(a)):
        got = t.unique_axis(x, axis, True, True, True)
        assert got[0].shape == want[0].shape
        assert lists(got) == [w.tolist() if i != 2 else w.ravel().tolist()
                              for i, w in enumerate(want)]


@pytest.mark.parametrize("shape, axis, want_shape, first, inverse, counts", [
    ((0, 3), 0, (0, 3), [], [], []),
    # every row holds no values, so all rows are equal
    ((3, 0), 0, (1, 0), [0.0], [0.0, 0.0, 0.0], [3.0]),
    ((2, 0, 4), 2, (2, 0, 1), [0.0], [0.0] * 4, [4.0]),
    ((3, 0), 1, (3, 0), [], [], []),
])
def test_unique_axis_of_empty_arrays(shape, axis, want_shape, first, inverse, counts):
    d, i, inv, c = t.unique_axis(t.zeros(shape), axis, True, True, True)
    assert d.shape == want_shape
    assert (i.tolist(), inv.tolist(), c.tolist()) == (first, inverse, counts)


# --- unique_all_rs ---------------------------------------------------------------------

@pytest.mark.parametrize("data, values, index, inverse, counts", [
    ([2.0, -0.0, 2.0, 0.0], [0.0, 2.0], [1, 0], [1, 0, 1, 0], [2, 2]),
    ([], [], [], [], []),
    (7.0, [7.0], [0], [0], [1]),
    # NaNs merged by runs: each goes to the NaN entry its run became
    ([NAN_P1, 1.0, NAN], [1.0, NAN_P1], [1, 0], [1, 0, 1], [1, 2]),
    ([NAN, NEG_NAN], [NEG_NAN], [0], [0, 0], [2]),
    ([NAN_P1, NAN, NAN_P1], [NAN_P1], [0], [0, 0, 0], [3]),
    ([NEG_NAN, 1.0, NAN, from_bits(0xFFF8000000000001)], [from_bits(0xFFF8000000000001), 1.0, NAN],
     [0, 1, 2], [0, 1, 2, 0], [2, 1, 1]),
])
def test_unique_all_rs_cases(data, values, index, inverse, counts):
    v, i, inv, c = t.unique_all_rs(ours(data))
    same(v, values)
    assert (i.tolist(), inv.tolist(), c.tolist()) == (index, inverse, counts)


def test_unique_all_rs_matches_numpy_without_nan():
    a = np.random.default_rng(9).integers(-20, 20, (30, 40)).astype(float) / 4.0
    got = t.unique_all_rs(column_major(a))
    want = np.unique_all(a)
    assert got[0].tolist() == want.values.tolist()
    assert got[1].tolist() == want.indices.tolist()
    assert got[2].tolist() == want.inverse_indices.ravel().tolist()
    assert got[3].tolist() == want.counts.tolist()


def test_unique_all_rs_maps_every_nan_inside():
    rng = np.random.default_rng(4)
    pats = [0x7FF8000000000000, 0x7FF0000000000001, 0x7FF8000000000002, 0xFFF8000000000000,
            0xFFF0000000000005, 0xFFFFFFFFFFFFFFFF]
    for numbers in (0, 3):
        data = [from_bits(pats[k]) for k in rng.integers(0, len(pats), 50)]
        data += [1.0, 2.0, 3.0][:numbers]
        rng.shuffle(data)
        v, i, inv, c = (x.tolist() for x in t.unique_all_rs(ours(data)))
        assert sum(c) == len(data) and all(0 <= q < len(v) for q in inv)
        for j, q in enumerate(inv):
            assert math.isnan(data[j]) == math.isnan(v[int(q)])
            assert i[int(q)] <= j


# --- set operations --------------------------------------------------------------------

@pytest.mark.parametrize("fn, a, b, want", [
    (t.intersect1d, [3, 1, 2, 1], [2, 3, 5], [2.0, 3.0]),
    (t.intersect1d, [-0.0], [0.0], [0.0]),
    (t.intersect1d, [NAN], [NAN], [NAN]),
    (t.intersect1d, [NAN], [NAN_P1], []),
    (t.intersect1d, [], [1.0], []),
    (t.union1d, [2, 1], [1, NAN, -INF], [-INF, 1.0, 2.0, NAN]),
    (t.union1d, [NAN], [NAN], [NAN]),
    (t.union1d, [-0.0, NAN_P1], [NAN, 0.0], [0.0, NAN_P1]),
    (t.union1d, [NAN, NEG_NAN], [], [NEG_NAN]),
    (t.union1d, [NEG_NAN, 1.0, NAN], [], [NEG_NAN, 1.0, NAN]),
    (t.union1d, [2.0, -0.0, 1.0, 0.0, 2.0], [], [0.0, 1.0, 2.0]),
    (t.union1d, [-INF, INF, -1.0], [], [-INF, -1.0, INF]),
    (t.union1d, -0.0, [], [0.0]),
    (t.setdiff1d, [5, 1, 3, 1], [3, 7], [1.0, 5.0]),
    (t.setdiff1d, [NAN, 1], [NAN], [1.0]),
    (t.setdiff1d, [NAN, 1], [NAN_P1], [1.0, NAN]),
    (t.setdiff1d, [2, 1, 2], [], [1.0, 2.0]),
    (t.setxor1d, [1, 2, 3], [2, 3, 4], [1.0, 4.0]),
    (t.setxor1d, [1, 1], [], [1.0]),
    (t.setxor1d, [NAN, -0.0], [0.0, NAN_P1], [NAN_P1, NAN]),
])
def test_set_operations(fn, a, b, want):
    r = fn(ours(a), ours(b))
    assert r.shape == (len(want),)
    same(r, want)


@pytest.mark.parametrize("fn, ref", [
    (t.intersect1d, np.intersect1d), (t.union1d, np.union1d),
    (t.setdiff1d, np.setdiff1d), (t.setxor1d, np.setxor1d),
])
def test_set_operations_match_numpy(fn, ref):
    rng = np.random.default_rng(2)
    for n1, n2 in [(50, 60), (200, 7), (0, 5), (1, 1)]:
        a = rng.integers(-30, 30, n1).astype(float)
        b = rng.integers(-30, 30, n2).astype(float).reshape(-1, 1)
        assert fn(ours(a), column_major(b)).tolist() == ref(a, b).tolist()


def test_complex_arguments_are_read_by_their_real_parts():
    z = t.array([1 + 5j, 2 - 1j, 1 + 0j])
    assert t.unique(z).tolist() == [1.0, 2.0]
    assert t.union1d(z, t.array([3j])).tolist() == [0.0, 1.0, 2.0]
    assert t.isin(z, t.array([2 + 9j])).tolist() == [0.0, 1.0, 0.0]
    assert t.unique_axis(z, 0)[0].tolist() == [1.0, 2.0]


# --- isin ------------------------------------------------------------------------------

Q = [[1.0, 2.0], [3.0, 4.0]]


@pytest.mark.parametrize("element, test, invert, want", [
    (Q, [4, 1], False, [[1.0, 0.0], [0.0, 1.0]]),
    (Q, [4, 1], True, [[0.0, 1.0], [1.0, 0.0]]),
    ([NAN], [NAN], False, [0.0]),
    ([NAN], [NAN], True, [1.0]),
    ([-0.0], [0.0], False, [1.0]),
    ([0.0], [-0.0], False, [1.0]),
    ([1.0, 2.0], [], False, [0.0, 0.0]),
    ([1.0, 2.0], [], True, [1.0, 1.0]),
    (2.0, [3.0, 2.0], False, 1.0),
    ([-INF, INF], [INF] * 30, False, [0.0, 1.0]),
])
def test_isin_cases(element, test, invert, want):
    r = t.isin(ours(element), ours(test), invert=invert)
    assert r.shape == np.shape(want) and r.tolist() == want


@pytest.mark.parametrize("m", [1, 15, 16, 17, 18, 100, 70000])
def test_isin_matches_numpy_around_the_scan_limit(m):
    rng = np.random.default_rng(m)
    test = np.concatenate([np.arange(m) - m / 2, [NAN, -0.0] * 10])
    test = rng.permutation(np.repeat(test, 3))
    element = np.concatenate([rng.integers(-60, 60, 300) / 2.0, [0.0, -0.0, NAN, INF, -INF]])
    for invert in (False, True):
        got = t.isin(ours(element), ours(test), invert=invert)
        assert got.tolist() == np.isin(element, test, invert=invert).astype(float).tolist()


def test_isin_keeps_the_layout_of_a_one_block_argument():
    a = np.arange(12.0).reshape(3, 4)
    col = column_major(a)
    r = t.isin(col, t.array([1.0, 6.0]))
    assert strides(r) == strides(col) == (1, 3)
    assert r.tolist() == np.isin(a, [1.0, 6.0]).astype(float).tolist()
    flipped = t.flip(col, 0)
    r = t.isin(flipped, t.array([1.0, 6.0]))
    assert strides(r) == strides(flipped)
    assert r.tolist() == np.isin(a[::-1], [1.0, 6.0]).astype(float).tolist()
    # one block in an axis order that is neither row- nor column-major
    b = np.arange(24.0).reshape(2, 3, 4)
    moved = t.moveaxis(ours(b), [0], [-1])
    r = t.isin(moved, t.array([1.0, 6.0, 23.0]))
    assert strides(r) == strides(moved) == (4, 1, 12)
    assert r.tolist() == np.isin(np.moveaxis(b, 0, -1), [1.0, 6.0, 23.0]).astype(float).tolist()
    # not one block: logical order, row-major
    spread = t.broadcast_to(t.array([1.0, 2.0, 6.0]), (2, 3))
    r = t.isin(spread, t.array([6.0, 1.0]))
    assert strides(r) == (3, 1) and r.tolist() == [[1.0, 0.0, 1.0]] * 2

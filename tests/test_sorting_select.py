"""partition, argpartition, searchsorted and searchsorted_axis."""

import math
import random

import numpy as np
import pytest

import trelvan as t
from bitutil import bits, bits_of, check_borrow_refused, check_error, from_bits, ours

NAN = math.nan
INF = math.inf


# --- the selections, literally: the element-by-element scans the fast paths must match ---

def _insertion_sort(z, lo, hi):
    for a in range(lo + 1, hi + 1):
        x, b = z[a], a
        while b > lo and z[b - 1] > x:
            z[b] = z[b - 1]
            b -= 1
        z[b] = x


def _select_value(z, lo, k):
    hi = len(z) - 1
    if lo == hi:
        return z[hi]
    while True:
        if hi - lo < 5:
            _insertion_sort(z, lo, hi)
            return z[k]
        mid = (lo + hi) // 2
        for a, b in ((lo, mid), (lo, hi), (mid, hi)):
            if z[a] > z[b]:
                z[a], z[b] = z[b], z[a]
        z[mid], z[lo + 1] = z[lo + 1], z[mid]
        p, i, j = z[lo + 1], lo + 1, hi
        while True:
            u = max(i, hi - 1)
            i += 1
            while i <= u and not z[i] >= p:
                i += 1
            j -= 1
            while j > lo + 1 and not z[j] <= p:
                j -= 1
            if i >= j:
                break
            z[i], z[j] = z[j], z[i]
        if k <= j:
            hi = j
        else:
            lo = j + 1
        if lo == hi:
            return z[hi]


def partition_of(lane, ranks):
    # NaNs go last in lane order, as the sort puts them; the numbers are a lane of their own
    if not ranks:
        return list(lane)
    z, start = [x for x in lane if x == x], 0
    for k in (k for k in ranks if k < len(z)):
        v = _select_value(z, start, k)
        rest = z[start:]
        z[start:] = ([x for x in rest if x < v] + [x for x in rest if x == v]
                     + [x for x in rest if x > v])
        start = k + 1
    return z + [x for x in lane if x != x]


def argpartition_of(lane, ranks):
    if not ranks:
        return [float(j) for j in range(len(lane))]
    p, start = [(x, j) for j, x in enumerate(lane) if x == x], 0
    n = len(p)
    for k in (k for k in ranks if k < n) if n != 1 else []:
        lo, hi = start, n - 1
        while True:
            mid = (lo + hi) // 2
            p[mid], p[hi] = p[hi], p[mid]
            pv, s = p[hi][0], lo
            for q in range(lo, hi):
                if p[q][0] < pv:
                    p[s], p[q] = p[q], p[s]
                    s += 1
            p[s], p[hi] = p[hi], p[s]
            if s == k:
                break
            lo, hi = (s + 1, hi) if s < k else (lo, s - 1)
            if lo >= hi:
                break
        start = k + 1
    return [float(j) for _, j in p] + [float(j) for j, x in enumerate(lane) if x != x]


def random_lane(rng, n):
    kind = rng.randrange(4)
    if kind == 0:
        return [rng.random() for _ in range(n)]
    if kind == 1:
        return [float(rng.randrange(4)) for _ in range(n)]
    if kind == 2:
        return [rng.choice([NAN, 0.0, -0.0, 1.0, -INF, rng.random()]) for _ in range(n)]
    return sorted(rng.random() for _ in range(n))[::rng.choice([1, -1])]


# --- partition and argpartition ---------------------------------------------------------

@pytest.mark.parametrize("lane, kth, values, positions", [
    ([3, 4, 2, 1], [2], [1, 2, 3, 4], [3, 2, 0, 1]),
    ([3, 4, 2, 1], [], [3, 4, 2, 1], [0, 1, 2, 3]),
    ([9, 8, 7, 6, 5, 4, 3, 2, 1, 0], [4], [0, 1, 2, 3, 4, 5, 8, 6, 7, 9],
     [9, 8, 7, 6, 5, 4, 2, 3, 0, 1]),
    ([7, 1, 6, 2, 5, 3, 4], [3], [1, 2, 3, 4, 5, 6, 7], [1, 3, 5, 6, 4, 2, 0]),
    ([2, 1, 2, 1, 2, 1, 2], [3], [1, 1, 1, 2, 2, 2, 2], None),
    # every rank ends in place: the second selection works after position 1
    ([5, 1, 4, 2, 3, 0, 6, 8], [1, 5], [0, 1, 2, 3, 4, 5, 6, 8], None),
    ([3, 1, 2], [-1], [1, 2, 3], None),
    ([3, 1, 2], [2, 2, 0], [1, 2, 3], None),
    ([4.0], [0], [4.0], [0]),
])
def test_documented_lanes(lane, kth, values, positions):
    assert t.partition(t.array(lane), kth).tolist() == values
    if positions is not None:
        assert t.argpartition(t.array(lane), kth).tolist() == positions


def test_every_lane_comes_out_as_the_plain_scans_leave_it():
    # long lanes take the block scans; ties, zeros of both signs and NaN included
    rng = random.Random(16)
    for n in [1, 2, 5, 6, 7, 40, 257, 700, 3000, 9000, 20000]:
        for _ in range(12):
            lane = random_lane(rng, n)
            ranks = sorted({rng.randrange(n) for _ in range(rng.randint(0, 3))})
            assert bits(t.partition(t.array(lane), ranks)) == [
                bits_of(v) for v in partition_of(lane, ranks)], (lane, ranks)
            assert t.argpartition(t.array(lane), ranks).tolist() == argpartition_of(lane, ranks)


@pytest.mark.parametrize("outer, L, inner", [(1, 300, 11), (2, 2100, 3), (3, 7, 9)])
def test_lanes_across_the_axis_come_out_as_the_plain_scans_leave_them(outer, L, inner):
    # lanes of a middle axis are read a few neighbours at a time, also a last short group
    rng = random.Random(L)
    lanes = [random_lane(rng, L) for _ in range(outer * inner)]
    a = np.moveaxis(np.array(lanes).reshape(outer, inner, L), -1, 1)
    for ranks in ([L // 2], [0, L // 3, L - 1]):
        want = np.moveaxis(np.array([partition_of(lane, ranks) for lane in lanes])
                           .reshape(outer, inner, L), -1, 1)
        assert bits(t.partition(ours(a), ranks, 1)) == [bits_of(v) for v in want.flat]
        want = np.moveaxis(np.array([argpartition_of(lane, ranks) for lane in lanes])
                           .reshape(outer, inner, L), -1, 1)
        assert t.argpartition(ours(a), ranks, 1).tolist() == want.tolist()


@pytest.mark.parametrize("shape, axis", [((1000,), -1), ((30, 40), 0), ((30, 40), 1),
                                         ((6, 7, 8), 1), ((6, 7, 8), -3)])
def test_every_rank_is_where_numpy_puts_it(shape, axis):
    a = np.random.default_rng(3).uniform(-5, 5, shape)
    a[a > 3] = np.round(a[a > 3])  # some ties
    n = shape[axis]
    kth = [0, n // 3, n // 2, n - 1]
    got = np.array(t.partition(ours(a), kth, axis).tolist())
    pos = np.array(t.argpartition(ours(a), kth, axis).tolist()).astype(np.int64)
    taken = np.take_along_axis(a, pos, axis)
    want = np.sort(a, axis)
    for k in kth:
        for r in (got, taken):
            at_k = np.take(r, [k], axis)
            np.testing.assert_array_equal(at_k, np.take(want, [k], axis))
            assert (np.take(r, range(k), axis) <= at_k).all()
            assert (np.take(r, range(k + 1, n), axis) >= at_k).all()
    np.testing.assert_array_equal(np.sort(pos, axis), np.broadcast_to(
        np.arange(n).reshape([-1 if d == axis % len(shape) else 1 for d in range(len(shape))]),
        shape))


ODD_NAN = from_bits(0xFFF8000000000001)


@pytest.mark.parametrize("lane, kth, values, positions", [
    # a NaN once stood at the rank, or a number smaller than the rank's after it
    ([3, NAN, 1, 2, NAN, 0], [2], [0, 1, 2, 3, NAN, NAN], [5, 2, 3, 0, 1, 4]),
    ([5, NAN, 4, 1, 2], [2], [1, 2, 4, 5, NAN], [4, 3, 2, 0, 1]),
    # a rank among the NaNs alone moves the numbers ahead of them, in lane order
    ([NAN, 2, ODD_NAN, 1], [3], [2, 1, NAN, ODD_NAN], [1, 3, 0, 2]),
    # ranks on both sides of the last number
    ([ODD_NAN, 2, NAN, 1], [1, 2], [1, 2, ODD_NAN, NAN], [3, 1, 0, 2]),
    ([NAN, NAN, NAN], [0, 2], [NAN, NAN, NAN], [0, 1, 2]),
    ([NAN], [0], [NAN], [0]),
    # no ranks: an unchanged copy, NaN or not
    ([NAN, 2, 1], [], [NAN, 2, 1], [0, 1, 2]),
])
def test_nan_goes_last_as_the_sort_puts_it(lane, kth, values, positions):
    a = t.array(lane)
    assert bits(t.partition(a, kth)) == [bits_of(v) for v in values]
    assert t.argpartition(a, kth).tolist() == positions


@pytest.mark.parametrize("shape, axis", [((5000,), 0), ((300, 7), 0), ((7, 300), 1),
                                         ((1000, 12), 0), ((4, 9, 5), 1)])
@pytest.mark.parametrize("nan_share", [0.001, 0.3, 0.97])
def test_ranks_with_nan_are_where_the_sort_puts_them(shape, axis, nan_share):
    # long lanes find the NaN in their first block scan, short ones before any
    rng = np.random.default_rng(int(nan_share * 1000) + len(shape))
    # ties, but no -0.0: which of two zeros lands at a rank is left open
    a = np.round(rng.uniform(-5, 5, shape), 1) + 0.0
    a[rng.random(shape) < nan_share] = np.nan
    a.flat[rng.integers(0, a.size, a.size // 50)] = ODD_NAN
    n = shape[axis]
    kth = [0, n // 3, n // 2, n - 2, n - 1]
    x = ours(a)
    want = np.array(t.sort(x, axis).tolist())
    got = np.array(t.partition(x, kth, axis).tolist())
    pos = np.array(t.argpartition(x, kth, axis).tolist()).astype(np.int64)
    taken = np.take_along_axis(a, pos, axis)
    for k in kth:
        at_k = np.take(want, [k], axis)
        for r in (got, taken):
            r_k = np.take(r, [k], axis)
            assert np.array_equal(r_k.view(np.uint64), at_k.view(np.uint64))
            left, right = np.take(r, range(k), axis), np.take(r, range(k + 1, n), axis)
            assert not (left > r_k).any() and not (right < r_k).any()
            assert not (np.isnan(left) & ~np.isnan(r_k)).any()
    np.testing.assert_array_equal(np.sort(pos, axis), np.broadcast_to(
        np.arange(n).reshape([-1 if d == axis else 1 for d in range(len(shape))]), shape))


def test_layout_and_complex_argument():
    a = np.arange(12.0)[::-1].reshape(3, 4)
    got = t.partition(ours(a).T, [1], 1)
    assert got.tolist() == np.partition(a.T, 1, 1).tolist()
    assert t.partition(t.array([3 + 1j, 1 - 2j, 2j]), [0]).tolist() == [0.0, 1.0, 3.0]
    assert t.argpartition(t.array([3 + 1j, 1 - 2j, 2j]), [0]).tolist() == [2.0, 1.0, 0.0]


def test_zero_d_argument_whatever_the_ranks():
    # argpartition gives the only position, 0, not the value
    for kth in ([], [0], [99], [-(2**63)]):
        assert t.partition(t.array(2.5), kth, 7).tolist() == 2.5
        assert t.argpartition(t.array(2.5), kth, 7).tolist() == 0.0


@pytest.mark.parametrize("fn", [t.partition, t.argpartition])
def test_argument_errors(fn, under_exclusive_borrow):
    a = t.array([3.0, 1.0, 2.0])
    check_error(lambda: fn(a, [3]), ValueError, "kth out of bounds")
    check_error(lambda: fn(a, [-4]), ValueError, "kth out of bounds")
    check_error(lambda: fn(a, [2**62]), ValueError, "kth out of bounds")
    check_error(lambda: fn(a, [-(2**63)]), ValueError, "kth out of bounds")
    check_error(lambda: fn(a, [0, 5]), ValueError, "kth out of bounds")
    check_error(lambda: fn(a, [2**63]), OverflowError, note="kth")
    check_error(lambda: fn(a, 1), TypeError, "'int' object is not an instance of 'Sequence'",
                "kth")
    check_error(lambda: fn(a, "01"), TypeError, note="kth")
    check_error(lambda: fn(a, [1.0]), TypeError, note="kth")
    check_error(lambda: fn(a, [5], 1), ValueError, "Axis out of bounds")  # before kth
    check_error(lambda: fn(a, [0], -2), ValueError, "Axis out of bounds")
    check_error(lambda: fn(a, [0], None), TypeError, note="axis")
    check_error(lambda: fn([3.0], [0]), TypeError, note="a")
    check_error(lambda: fn(t.array([]), [0]), ValueError, "kth out of bounds")
    check_borrow_refused(under_exclusive_borrow(lambda x: fn(x, [0]), a), "a")
    assert fn(a=a, kth=[True], axis=0).tolist() == fn(a, [1]).tolist()


def test_empty_arrays_return_at_once():
    huge = t.zeros((3, 0, 2**28, 2**29))
    for fn in (t.partition, t.argpartition):
        assert fn(huge, [5]).shape == (3, 0, 2**28, 2**29)
        assert fn(t.array([]), []).tolist() == []
        check_error(lambda: fn(huge, [0], 1), ValueError, "kth out of bounds")


def organ_pipe(n):
    return [float(min(j, n - 1 - j)) for j in range(n)]


def test_a_rising_and_falling_lane_is_exact_while_short():
    # the positions' selection takes time quadratic in such a lane
    lane = organ_pipe(1500)
    for ranks in ([3], [700, 1400]):
        assert t.partition(t.array(lane), ranks).tolist() == partition_of(lane, ranks)
        assert t.argpartition(t.array(lane), ranks).tolist() == argpartition_of(lane, ranks)


def test_long_lanes_stay_fast():
    # one scan of the whole range per step would take hours here: runs of equal
    # values and NaN, and a long lane that rises and falls
    n = 300_000
    for lane in (t.zeros((n,)), t.full((n,), NAN)):
        for fn in (t.partition, t.argpartition):
            assert fn(lane, [n // 2, n - 3]).shape == (n,)
    got = t.argpartition(t.zeros((n,)), [n // 2]).tolist()
    assert sorted(got) == [float(j) for j in range(n)]
    a = np.array(organ_pipe(1_000_000))
    want = np.sort(a)
    for k in (10, 500_000):
        for r in (np.array(t.partition(ours(a), [k]).tolist()),
                  a[np.array(t.argpartition(ours(a), [k]).tolist()).astype(np.int64)]):
            assert r[k] == want[k] and (r[:k] <= r[k]).all() and (r[k + 1:] >= r[k]).all()


# --- searchsorted -----------------------------------------------------------------------

@pytest.mark.parametrize("a, v, left, right", [
    ([1, 2, 2, 3], 2, 1, 3),
    ([1, 2, 2, 3], 0, 0, 0),
    ([1, 2, 2, 3], 5, 4, 4),
    ([1, 2, 2, 3], NAN, 0, 0),
    ([], 1, 0, 0),
    ([[1, 2], [3, 4]], 3, 2, 3),
    ([3, 1, 2], 2.5, 3, 3),
    ([-0.0, 0.0], 0.0, 0, 2),
])
def test_searchsorted_documented(a, v, left, right):
    x = ours(a)
    assert t.searchsorted(x, v) == left and type(t.searchsorted(x, v)) is int
    assert t.searchsorted(x, v, "left") == left
    assert t.searchsorted(a=x, v=v, side="right") == right


def test_searchsorted_agrees_with_numpy_on_sorted_data():
    rng = np.random.default_rng(9)
    for n in (1, 2, 3, 10, 1000, 4097):
        a = np.sort(rng.integers(-20, 20, n).astype(float))
        x = ours(a)
        for v in list(np.arange(-21.0, 21.0, 0.5)) + [-INF, INF]:
            for side in ("left", "right"):
                assert t.searchsorted(x, v, side) == np.searchsorted(a, v, side)


@pytest.mark.parametrize("shape, swap", [((6, 50), (0, 1)), ((4, 5, 30), (0, 2)), ((3, 4, 10), (1, 2))])
def test_searchsorted_reads_a_view_in_its_own_row_major_order(shape, swap):
    # a view is searched where it lies: each probe must follow its strides
    rng = np.random.default_rng(11)
    want = np.sort(rng.integers(-20, 20, int(np.prod(shape))).astype(float))
    view = t.swapaxes(ours(np.swapaxes(want.reshape(shape), *swap).copy()), *swap)
    assert view.tolist() == want.reshape(shape).tolist()
    for v in list(np.arange(-21.0, 21.0, 0.5)) + [-INF, INF]:
        for side in ("left", "right"):
            assert t.searchsorted(view, v, side) == np.searchsorted(want, v, side)


def test_searchsorted_errors(under_exclusive_borrow):
    x = t.array([1.0, 2.0])
    check_error(lambda: t.searchsorted(x, 1.0, "LEFT"), ValueError,
                "side must be 'left' or 'right'")
    check_error(lambda: t.searchsorted(x, 1.0, "left\0"), ValueError,
                "side must be 'left' or 'right'")
    check_error(lambda: t.searchsorted(x, 1.0, None), TypeError,
                "'None' is not an instance of 'str'", "side")
    check_error(lambda: t.searchsorted(x, "1"), TypeError, note="v")
    check_error(lambda: t.searchsorted(x, x), TypeError, note="v")
    check_error(lambda: t.searchsorted(None, 1.0), TypeError, note="a")
    check_borrow_refused(under_exclusive_borrow(lambda a: t.searchsorted(a, 1.0), x), "a")
    assert t.searchsorted(t.array([1.0, 2.0]), True, "right") == 1


# --- searchsorted_axis ------------------------------------------------------------------

M = [[1, 2, 3], [4, 5, 6]]


@pytest.mark.parametrize("a, v, kw, want", [
    (M, 4.5, {}, [3.0, 1.0]),
    (M, 4.5, {"axis": 0}, [2.0, 1.0, 1.0]),
    (M, [0, 5], {}, [[0.0, 3.0], [0.0, 1.0]]),
    (M, [2.5, 10], {"axis": 0}, [[1.0, 1.0, 0.0], [2.0, 2.0, 2.0]]),
    (M, [[5, 1]], {"axis": -1, "side": "right"}, [[3.0, 1.0], [2.0, 0.0]]),
    ([3, 1, 2], 2.5, {}, 0.0),
    ([NAN, 1], 0.5, {}, 1.0),
    ([NAN, 1], NAN, {}, 2.0),
    ([NAN, 1], [NAN, 0.5, 1, 2], {"side": "right"}, [2.0, 1.0, 2.0, 2.0]),
    ([1, 2], [], {}, []),
])
def test_searchsorted_axis_documented(a, v, kw, want):
    v = ours(v) if isinstance(v, list) else v
    got = t.searchsorted_axis(ours(a), v, **kw)
    assert got.tolist() == want and got.shape == np.asarray(want).shape


def scan_count(lane, u, side):
    for k, x in enumerate(lane):
        if (x >= u) if side == "left" else (x > u):
            return k
    return len(lane)


def test_searchsorted_axis_counts_as_the_scan_from_the_front():
    # unsorted and NaN lanes too: the first element that stops the scan decides
    rng = random.Random(4)
    values = [NAN, -INF, INF, -0.0, 0.0, 0.5, 1.0, 2.0, 3.0]
    for _ in range(60):
        lanes = [random_lane(rng, 9) for _ in range(3)]
        v = [rng.choice(values) for _ in range(rng.choice([1, 5, 17]))]
        for side in ("left", "right"):
            # lanes along axis 0 of a transposed view
            got = t.searchsorted_axis(ours(lanes).T, ours(v), side, 0).tolist()
            want = [[float(scan_count(lane, u, side)) for lane in lanes] for u in v]
            assert got == want


@pytest.mark.parametrize("shape, axis", [((1000,), None), ((20, 30), 0), ((20, 30), 1),
                                         ((4, 50, 3), 1)])
def test_searchsorted_axis_agrees_with_numpy_on_sorted_lanes(shape, axis):
    rng = np.random.default_rng(5)
    a = np.sort(rng.integers(-30, 30, shape).astype(float), -1 if axis is None else axis)
    v = rng.integers(-32, 32, 37) + rng.choice([0.0, 0.5], 37)
    ax = len(shape) - 1 if axis is None else axis
    for side in ("left", "right"):
        got = np.array(t.searchsorted_axis(ours(a), ours(v), side, axis).tolist())
        lanes = np.moveaxis(a, ax, -1)
        want = np.apply_along_axis(lambda lane: np.searchsorted(lane, v, side), -1, lanes)
        np.testing.assert_array_equal(got, np.moveaxis(want, -1, ax))
        one = t.searchsorted_axis(ours(a), float(v[0]), side, axis)
        np.testing.assert_array_equal(np.array(one.tolist()), np.moveaxis(want, -1, ax)[
            tuple(0 if d == ax else slice(None) for d in range(len(shape)))])


def test_searchsorted_axis_empty_arrays_return_at_once():
    huge = t.zeros((3, 0, 2**28, 2**29))
    assert t.searchsorted_axis(huge, 1.0).shape == (3, 0, 2**28)
    assert t.searchsorted_axis(huge, t.array([1.0, 2.0])).shape == (3, 0, 2**28, 2)
    assert t.searchsorted_axis(t.zeros((3, 0)), t.array([1.0, 2.0])).tolist() == [[0.0] * 2] * 3
    assert t.searchsorted_axis(t.zeros((3, 0)), 1.0).tolist() == [0.0] * 3


def test_searchsorted_axis_errors(under_exclusive_borrow):
    x = t.array([1.0, 2.0])
    check_error(lambda: t.searchsorted_axis(t.array(1.0), 1.0), ValueError, "axis out of bounds")
    check_error(lambda: t.searchsorted_axis(x, 1.0, axis=1), ValueError, "axis out of bounds")
    check_error(lambda: t.searchsorted_axis(x, 1.0, axis=-2), ValueError, "axis out of bounds")
    check_error(lambda: t.searchsorted_axis(x, 1.0, axis=2**63), OverflowError, note="axis")
    check_error(lambda: t.searchsorted_axis(x, 1.0, axis=1.0), TypeError, note="axis")
    # the axis is judged before the side's text, the side's type before both
    check_error(lambda: t.searchsorted_axis(x, 1.0, "up", 5), ValueError, "axis out of bounds")
    check_error(lambda: t.searchsorted_axis(x, 1.0, "up"), ValueError,
                "side must be 'left' or 'right'")
    check_error(lambda: t.searchsorted_axis(x, 1.0, None, 5), TypeError, note="side")
    check_error(lambda: t.searchsorted_axis(x, "1"), TypeError,
                "'str' object is not an instance of 'ndarray'")
    locked = t.array([1.0])
    check_borrow_refused(under_exclusive_borrow(lambda v: t.searchsorted_axis(x, v), locked))
    check_borrow_refused(under_exclusive_borrow(lambda a: t.searchsorted_axis(a, 1.0), x), "a")
    assert t.searchsorted_axis(t.array([1 + 5j, 2]), t.array([2 - 1j])).tolist() == [1.0]

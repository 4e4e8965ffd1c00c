"""Histograms, bincount, bincount_weighted and digitize."""

import bisect
import math
import struct

import numpy as np
import pytest

import trelvan as t
from bitutil import check_borrow_refused, check_error

NAN = math.nan
INF = math.inf
A = t.array


def bitlist(values):
    return [struct.pack("<d", v) for v in values]


# --- histogram ------------------------------------------------------------------------------

@pytest.mark.parametrize("values, kw, hist, edges", [
    # 4 is hi and lands in the last bin
    ([1, 2, 3, 4], {}, [1, 0, 0, 1, 0, 0, 1, 0, 0, 1], [1 + 0.3 * i for i in range(11)]),
    # NaN is left out of the extent and of the count
    ([5, 5, NAN], {}, [2], [5, 5]),
    # one zero-width bin counts only what lies in the range
    ([1, 2, 3], {"range": (0, 0)}, [0], [0, 0]),
    ([0, 2, 0, NAN], {"range": (0, 0)}, [2], [0, 0]),
    # a span too small for its bins has no width either; the bin is [lo, hi]
    ([0, 5e-324, 1], {"bins": 3, "range": (0, 5e-324)}, [2], [0, 5e-324]),
    # outside the range and NaN are never counted; 1 is the last bin
    ([-1, 0, 0.5, 1, 2, NAN], {"range": (0, 1)}, [1, 0, 0, 0, 0, 1, 0, 0, 0, 1],
     [0.1 * i for i in range(11)]),
    # lo > hi is accepted and holds no value
    ([1, 2, 3], {"bins": 2, "range": (3, 1)}, [0, 0], [3, 2, 1]),
    # a complex array counts by its real part; shape does not matter
    ([[1 + 5j, 2], [3, 4j]], {"bins": 3}, [1, 1, 2], [0, 1, 2, 3]),
    # the widest spans that are finite
    ([-8e307, 0, 8e307], {"bins": 4}, [1, 0, 1, 1], [-8e307 + 4e307 * i for i in range(5)]),
    ([0, 1], {"bins": 2, "range": (-8e307, 8e307)}, [0, 2], [-8e307, 0, 8e307]),
])
def test_histogram_values(values, kw, hist, edges):
    h, e = t.histogram(A(values), **kw)
    assert h.tolist() == hist
    assert e.tolist() == pytest.approx(edges, abs=1e-15)
    assert h.ndim == 1 and e.ndim == 1


def test_histogram_edges_are_lo_plus_width_times_i():
    lo, hi, bins = 0.1, 0.7, 7
    _, e = t.histogram(A([0.3]), bins, (lo, hi))
    width = (hi - lo) / bins
    assert bitlist(e.tolist()) == bitlist([lo + width * i for i in range(bins + 1)])


@pytest.mark.parametrize("first, rest", [(-0.0, 0.0), (0.0, -0.0)])
def test_histogram_extent_keeps_the_first_zero(first, rest):
    # lo and hi are the first zero seen, however many follow
    h, e = t.histogram(A([NAN, first] + [rest] * 40))
    assert h.tolist() == [41.0]
    assert bitlist(e.tolist()) == bitlist([first, first])


@pytest.mark.parametrize("values, text", [
    ([1, 2, 3, INF], "autodetected range of [1.0, inf] is not finite"),
    ([INF], "autodetected range of [inf, inf] is not finite"),
    ([-INF, 0.5, NAN], "autodetected range of [-inf, 0.5] is not finite"),
    ([-0.0, 1e16, INF], "autodetected range of [-0.0, inf] is not finite"),
    # no number at all: no range
    ([NAN, NAN], "autodetected range of [nan, nan] is not finite"),
])
def test_histogram_refuses_an_autodetected_range_that_is_not_finite(values, text):
    check_error(lambda: t.histogram(A(values)), ValueError, text)
    check_error(lambda: t.histogram(A(values), 0), ValueError, text)
    # a given range counts the values in it
    h, _ = t.histogram(A(values), 2, (0, 2))
    assert h.tolist() == np.histogram([v for v in values if 0 <= v <= 2], 2, (0, 2))[0].tolist()


def test_numpy_refuses_the_same_ranges():
    with pytest.raises(ValueError, match=r"autodetected range of \[1\.0, inf\] is not finite"):
        np.histogram([1, 2, 3, INF])
    with pytest.raises(ValueError, match=r"supplied range of \[0, inf\] is not finite"):
        np.histogram([0, 1], 2, (0, INF))
    with pytest.raises(ValueError), np.errstate(all="ignore"):
        np.histogram([-9e307, 0, 9e307], 4)


# The width and edges of the bins come from hi - lo: a range, found or
# given, whose span is not finite has none.
@pytest.mark.parametrize("values, bins, rng, text", [
    ([-9e307, 0, 9e307], 4, None, "autodetected range of [-9e+307, 9e+307] has a span that is not finite"),
    ([-1.7976931348623157e308, NAN, 1e300], 1, None,
     "autodetected range of [-1.7976931348623157e+308, 1e+300] has a span that is not finite"),
    ([0, 1], 2, (0, INF), "supplied range of [0.0, inf] is not finite"),
    ([0, 1], 2, (-INF, 1), "supplied range of [-inf, 1.0] is not finite"),
    ([0, 1], 2, (INF, INF), "supplied range of [inf, inf] is not finite"),
    ([0, 1], 2, (-9e307, 9e307), "supplied range of [-9e+307, 9e+307] has a span that is not finite"),
    # lo > hi, and zero bins, are no exceptions
    ([0, 1], 2, (1e308, -1e308), "supplied range of [1e+308, -1e+308] has a span that is not finite"),
    ([1.0], 0, (NAN, 2), "supplied range of [nan, 2.0] is not finite"),
    ([NAN], 0, (0, NAN), "supplied range of [0.0, nan] is not finite"),
])
def test_histogram_refuses_a_range_without_a_finite_span(values, bins, rng, text):
    check_error(lambda: t.histogram(A(values), bins, rng), ValueError, text)


# A finite span next to the largest double: its edges stay finite and the
# counts are NumPy's.
BIG = 1.7976931348623157e308


@pytest.mark.parametrize("values, bins", [([0.0, BIG], 3), ([0.0, BIG], 7), ([BIG, 2e307, -1.0], 3)])
def test_histogram_edges_next_to_the_largest_double(values, bins):
    h, e = t.histogram(A(values), bins)
    with np.errstate(all="ignore"):
        nh, ne = np.histogram(values, bins)
    assert h.tolist() == nh.tolist()
    # the edges as rounded as the span is (its last one need not be hi)
    np.testing.assert_allclose(e.tolist(), ne, rtol=0, atol=1e-15 * BIG)
    assert e.tolist()[-1] <= BIG


@pytest.mark.parametrize("x, bins", [([0.0, 1e308], 4), ([1e308, -2e307, 1.5e308], 10), ([0.0, BIG], 3)])
def test_histogram2d_edges_next_to_the_largest_double(x, bins):
    y = list(range(len(x)))
    c, (xe, ye) = t.histogram2d_rs(A(x), A([float(v) for v in y]), bins)
    with np.errstate(all="ignore"):
        nc, nxe, _ = np.histogram2d(x, y, bins)
    assert c.tolist() == nc.tolist()
    np.testing.assert_allclose(xe, nxe, rtol=1e-15)


# Values on the edges (and a rounding away from them) land in the bin the
# returned edges give them, as in NumPy.
@pytest.mark.parametrize("bins, rng", [
    (21, None), (3, None), (7, (0.1, 0.7)), (10, (-1.0, 2.0)), (97, None), (1000, (1e-3, 7.3)),
    (6, (-3e300, 5e300)),
])
def test_histogram_counts_follow_the_returned_edges(bins, rng):
    gen = np.random.default_rng(bins)
    lo, hi = rng or (-2.5, 48.0)
    x = np.concatenate([np.linspace(lo, hi, bins + 1), gen.uniform(lo, hi, 50)])
    x = np.concatenate([x, np.nextafter(x, -INF), np.nextafter(x, INF)])
    h, e = t.histogram(A(x.tolist()), bins, rng)
    nh, ne = np.histogram(x, bins, rng)
    assert h.tolist() == nh.tolist()
    e = e.tolist()
    assert bitlist(e[:-1]) == bitlist(ne[:-1].tolist())
    k = np.minimum(np.searchsorted(e, x, "right") - 1, bins - 1)
    inside = (x >= e[0]) & (x <= (rng[1] if rng else x.max()))
    assert h.tolist() == np.bincount(k[inside], minlength=bins).tolist()


def test_histogram_of_values_on_their_edges_agrees_with_numpy():
    assert t.histogram(t.arange(0.0, 50.0), 21)[0].tolist()[13:16] == [2.0, 2.0, 3.0]
    gen = np.random.default_rng(33)
    for _ in range(300):
        lo = gen.uniform(-100, 100)
        hi = lo + gen.uniform(1e-3, 200)
        bins = int(gen.integers(1, 60))
        x = np.concatenate([np.linspace(lo, hi, bins + 1), gen.uniform(lo, hi, 20)])
        assert t.histogram(A(x.tolist()), bins)[0].tolist() == np.histogram(x, bins)[0].tolist()


@pytest.mark.parametrize("bins, rng", [(10, None), (37, None), (100, (-0.5, 1.5)), (3, (0, 1))])
def test_histogram_agrees_with_numpy(bins, rng):
    x = np.random.default_rng(5).uniform(-1.0, 2.0, 5000)
    h, e = t.histogram(A(x.tolist()), bins, rng)
    nh, ne = np.histogram(x, bins, rng)
    assert h.tolist() == nh.tolist()
    np.testing.assert_allclose(e.tolist(), ne, rtol=1e-14, atol=1e-15)


def test_histogram_reads_views_in_row_major_order():
    x = A([[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]])
    assert t.histogram(x.T, 5)[0].tolist() == t.histogram(x, 5)[0].tolist()


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: t.histogram(A([]), range=[0, 1]), ValueError, "Empty array", None),
    (lambda: t.histogram(A([1.0]), range=[0, 1]), TypeError, "Range must be a tuple", None),
    (lambda: t.histogram(A([1.0]), range=(0, 1, 2)), ValueError,
     "Range must have exactly 2 elements", None),
    (lambda: t.histogram(A([1.0]), range=(0, "a")), TypeError, None, None),
    (lambda: t.histogram(A([1.0]), bins=3.0), TypeError, None, "bins"),
    (lambda: t.histogram(A([1.0]), bins=None), TypeError, None, "bins"),
    (lambda: t.histogram(A([1.0]), bins=-1), OverflowError, None, "bins"),
    (lambda: t.histogram([1.0]), TypeError, "'list' object is not an instance of 'ndarray'", "a"),
    # zero bins with a value to count
    (lambda: t.histogram(A([1.0, 2.0]), 0), ValueError, "bins must be positive", None),
    (lambda: t.histogram(A([1.0, 2.0]), 0, (1.5, 9)), ValueError, "bins must be positive", None),
    # B + 1 edges never wrap
    (lambda: t.histogram(A([1.0, 2.0, 3.0]), 2**62), ValueError, "array is too big", None),
    (lambda: t.histogram(A([1.0, 2.0, 3.0]), 2**64 - 1), ValueError, "array is too big", None),
])
def test_histogram_errors(call, exc, text, note):
    check_error(call, exc, text, note)


@pytest.mark.parametrize("values, rng", [([NAN], (0, 1)), ([5.0, 7.0], (0, 1)), ([5.0], (3, 1))])
def test_histogram_zero_bins_with_nothing_to_count(values, rng):
    h, e = t.histogram(A(values), 0, rng)
    assert h.shape == (0,)
    assert len(e.tolist()) == 1 and math.isnan(e.tolist()[0])


def test_histogram_zero_width_ignores_a_huge_bin_count():
    h, e = t.histogram(A([4.0, 4.0]), 2**62)
    assert (h.tolist(), e.tolist()) == ([2.0], [4.0, 4.0])


# --- histogram2d_rs ------------------------------------------------------------------------

@pytest.mark.parametrize("x, y, bins, counts, xedges, yedges", [
    ([0, 1, 2, 3], [0, 0, 1, 1], 2, [[2, 0], [0, 2]], [0.0, 1.5, 3.0], [0.0, 0.5, 1.0]),
    # NaN stays out of the extent, and its pair out of the counts
    ([5, NAN, 1, 3], [0, 1, 2, 3], 2, [[0, 1], [1, 1]], [1.0, 3.0, 5.0], [0.0, 1.5, 3.0]),
    ([1, 2, 3], [NAN, 1, 2], 2, [[0, 0], [1, 1]], [1.0, 2.0, 3.0], [1.0, 1.5, 2.0]),
    # a constant x puts every pair in x bin 0
    ([7, 7, 7], [0, 1, 2], 2, [[1, 2], [0, 0]], [7.0, 7.0, 7.0], [0.0, 1.0, 2.0]),
])
def test_histogram2d_values(x, y, bins, counts, xedges, yedges):
    c, (xe, ye) = t.histogram2d_rs(A(x), A(y), bins)
    assert c.tolist() == counts
    assert (xe, ye) == (xedges, yedges)
    assert type(xe) is list and type(ye) is list


def test_histogram2d_agrees_with_numpy():
    rng = np.random.default_rng(9)
    x, y = rng.normal(size=3000), rng.uniform(-1, 4, 3000)
    c, (xe, ye) = t.histogram2d_rs(A(x.tolist()), A(y.tolist()))
    nc, nxe, nye = np.histogram2d(x, y, 10)
    assert c.tolist() == nc.tolist()
    np.testing.assert_allclose(xe, nxe, rtol=1e-14)
    np.testing.assert_allclose(ye, nye, rtol=1e-14)


@pytest.mark.parametrize("bins", [2, 3, 7, 21])
def test_histogram2d_counts_follow_the_returned_edges(bins):
    # values on and one step beside the edges of both axes
    gen = np.random.default_rng(bins)
    ex, ey = np.linspace(-0.3, 2.8, bins + 1), np.linspace(0.0, 41.0, bins + 1)
    x = np.concatenate([ex, np.nextafter(ex[1:-1], -INF), np.nextafter(ex, INF)[:-1]])
    y = gen.permutation(np.concatenate([ey, np.nextafter(ey[1:-1], INF), np.nextafter(ey, -INF)[1:]]))
    c, (xe, ye) = t.histogram2d_rs(A(x.tolist()), A(y.tolist()), bins)
    # NumPy with our edges given puts each value by those edges; the last bin
    # reaches the largest value, also where the last edge falls short of it
    xe[-1], ye[-1] = max(xe[-1], x.max()), max(ye[-1], y.max())
    assert c.tolist() == np.histogram2d(x, y, [np.array(xe), np.array(ye)])[0].tolist()


# an axis without a value to count has no range to refuse
@pytest.mark.parametrize("x, y", [([], []), ([NAN, 1.0], [2.0, NAN]), ([1.0, 2.0], [NAN, NAN])])
def test_histogram2d_nothing_to_count(x, y):
    c, (xe, ye) = t.histogram2d_rs(A(x), A(y), 0)
    assert c.shape == (0, 0)
    assert len(xe) == len(ye) == 1 and math.isnan(xe[0]) and math.isnan(ye[0])
    c, (xe, ye) = t.histogram2d_rs(A(x), A(y), 2)
    assert c.tolist() == [[0.0, 0.0], [0.0, 0.0]]


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: t.histogram2d_rs(A([1.0, 2.0]), A([1.0])), ValueError,
     "x and y must have the same length", None),
    (lambda: t.histogram2d_rs(A([1.0]), A([2.0]), 0), ValueError, "bins must be positive", None),
    (lambda: t.histogram2d_rs(A([1.0]), A([2.0]), 2**32), ValueError, "array is too big", None),
    (lambda: t.histogram2d_rs(A([1.0]), A([2.0]), None), TypeError, None, "bins"),
    (lambda: t.histogram2d_rs(A([1.0]), [2.0]), TypeError,
     "'list' object is not an instance of 'ndarray'", "y"),
    # either axis's range, found as histogram finds it, needs a finite span
    (lambda: t.histogram2d_rs(A([-9e307, 0.0, 9e307]), A([0.0, 1.0, 2.0]), 2), ValueError,
     "autodetected range of [-9e+307, 9e+307] has a span that is not finite", None),
    (lambda: t.histogram2d_rs(A([0.0, 1.0]), A([1.0, INF]), 2), ValueError,
     "autodetected range of [1.0, inf] is not finite", None),
    (lambda: t.histogram2d_rs(A([-INF, NAN]), A([1.0, 2.0]), 0), ValueError,
     "autodetected range of [-inf, -inf] is not finite", None),
])
def test_histogram2d_errors(call, exc, text, note):
    check_error(call, exc, text, note)


# --- ranges too narrow for their bins ------------------------------------------------------

def up(x, k=1):
    for _ in range(k):
        x = math.nextafter(x, INF)
    return x


LO = float.fromhex("0x1.2c84afdd704fap+53")  # its neighbours are 2 apart
LO_TEXT = "[1.0573547985308148e+16, 1.057354798530815e+16]"
BELOW_2 = math.nextafter(2.0, 0.0)
TOO_MANY = "Too many bins for data range: "


# A range of positive span whose edges would meet has no room for its bins:
# the bins between equal edges hold nothing the quotients could put there.
@pytest.mark.parametrize("call, text", [
    (lambda: t.histogram(A([LO, up(LO)]), 64, (LO, up(LO))),
     "64 bins in the supplied range of " + LO_TEXT),
    (lambda: t.histogram(A([LO, up(LO), NAN]), 64), "64 bins in the autodetected range of " + LO_TEXT),
    (lambda: t.histogram(A([1.0]), 2, (1.0, up(1.0))),
     "2 bins in the supplied range of [1.0, 1.0000000000000002]"),
    (lambda: t.histogram(A([-1.0, up(-1.0)]), 2),
     "2 bins in the autodetected range of [-1.0, -0.9999999999999999]"),
    # where the step between doubles doubles
    (lambda: t.histogram(A([2.0]), 3, (BELOW_2, up(2.0))),
     "3 bins in the supplied range of [1.9999999999999998, 2.0000000000000004]"),
    # each axis of a grid, named; a width below the smallest double too
    (lambda: t.histogram2d_rs(A([LO, up(LO)]), A([0.0, 1.0]), 64),
     "64 bins in the autodetected range of " + LO_TEXT + " for x"),
    (lambda: t.histogram2d_rs(A([1.0, 2.0, 3.0]), A([-1.0, NAN, up(-1.0)]), 3),
     "3 bins in the autodetected range of [-1.0, -0.9999999999999999] for y"),
    (lambda: t.histogram2d_rs(A([0.0, 5e-324]), A([0.0, 1.0]), 3),
     "3 bins in the autodetected range of [0.0, 5e-324] for x"),
    # a grid axis refuses its range also where no pair is counted
    (lambda: t.histogram2d_rs(A([NAN, NAN]), A([LO, up(LO)]), 64),
     "64 bins in the autodetected range of " + LO_TEXT + " for y"),
])
def test_too_many_bins_for_the_range(call, text):
    check_error(call, ValueError, TOO_MANY + text)


# What has room, or no span to lack it, keeps its answer.
@pytest.mark.parametrize("values, bins, rng, hist, edges", [
    # one step of the doubles holds one bin, and across 2.0 two
    ([LO, up(LO)], 1, None, [2], [LO, up(LO)]),
    ([BELOW_2, 2.0, up(2.0)], 2, None, [1, 2], [BELOW_2, 2.0, up(2.0)]),
    # 64 steps in 64 bins: an edge on each double
    ([1.0, up(1.0, 5), up(1.0, 64)], 64, None, [1] + [0] * 4 + [1] + [0] * 57 + [1],
     [up(1.0, i) for i in range(65)]),
    ([0.0, 5e-324, 1e-323], 3, (0.0, 1e-323), [1, 1, 1], [0.0, 5e-324, 1e-323, 1.5e-323]),
    # constant data, or a range of no span: one bin
    ([LO, LO], 64, None, [2], [LO, LO]),
    ([1.0, LO], 64, (LO, LO), [1], [LO, LO]),
    # lo > hi holds no value
    ([1.0, up(1.0)], 2, (up(1.0), 1.0), [0, 0], [up(1.0), 1.0, 1.0]),
])
def test_narrow_ranges_that_keep_their_answer(values, bins, rng, hist, edges):
    h, e = t.histogram(A(values), bins, rng)
    assert h.tolist() == hist
    assert bitlist(e.tolist()) == bitlist(edges)


def test_narrow_grid_axes_that_keep_their_answer():
    # a constant x and a y of two steps in two bins
    c, (xe, ye) = t.histogram2d_rs(A([LO, LO, LO]), A([1.0, up(1.0), up(1.0, 2)]), 2)
    assert c.tolist() == [[1, 2], [0, 0]]
    assert (xe, ye) == ([LO] * 3, [1.0, up(1.0), up(1.0, 2)])


# Random narrow ranges: each one is refused, or counts every value in the
# bin its returned edges give it.
def test_narrow_ranges_count_by_their_edges_or_are_refused():
    gen = np.random.default_rng(114)
    refused = kept = 0
    for _ in range(300):
        lo = float(gen.choice([-1, 1]) * 2.0 ** gen.uniform(-30, 60))
        hi = lo + math.ulp(lo) * float(2 ** gen.uniform(0, 12))
        bins = int(gen.choice([2, 10, 64, gen.integers(1, 200)]))
        x = [lo, hi] + gen.uniform(lo, hi, 8).tolist()
        try:
            h, e = t.histogram(A(x), bins, (lo, hi))
        except ValueError as err:
            assert str(err).startswith(TOO_MANY + f"{bins} bins in the supplied range of")
            refused += 1
            continue
        e = e.tolist()
        assert all(a < b for a, b in zip(e, e[1:]))
        want = [0.0] * bins
        for v in x:
            want[min(bisect.bisect_right(e, v) - 1, bins - 1)] += 1
        assert h.tolist() == want
        kept += 1
    assert refused > 50 and kept > 50


# --- bincount ------------------------------------------------------------------------------

@pytest.mark.parametrize("values, minlength, want", [
    ([0, 1, 1, 3], 0, [1, 2, 0, 1]),
    # keys are truncated toward zero: above -1 is key 0
    ([2.7, -0.5], 0, [1, 0, 1]),
    ([-0.999, -0.0], 0, [2]),
    ([1], 5, [0, 1, 0, 0, 0]),
    ([], 0, []),
    ([], 3, [0, 0, 0]),
    ([[3, 0], [0, 1]], 0, [2, 1, 0, 1]),
])
def test_bincount_values(values, minlength, want):
    assert t.bincount(A(values), minlength).tolist() == want


@pytest.mark.parametrize("high, n", [(1000, 200_000), (70_000, 50_000), (3, 10)])
def test_bincount_agrees_with_numpy(high, n):
    # high 70_000 counts past the few-bins tallies, after they have started
    k = np.random.default_rng(3).integers(0, high, n)
    k[n // 2] = high - 1
    got = t.bincount(A(k.astype(float).tolist()), 5).tolist()
    assert got == np.bincount(k, minlength=5).tolist()


def test_bincount_runs_of_one_key():
    x = [4.0] * 1000 + [0.5] * 999 + [-0.5] * 7
    assert t.bincount(A(x)).tolist() == [1006.0, 0.0, 0.0, 0.0, 1000.0]


# A NaN, or a value whose key is negative, is refused (naming the first such
# value) and nothing is counted; the few-bins and the many-bins counts alike.
@pytest.mark.parametrize("values, found", [
    ([-1, 2], "-1.0"),
    ([2.7, -0.5, NAN], "nan"),
    ([NAN], "nan"),
    ([-7, NAN], "-7.0"),
    ([-INF, 1.0], "-inf"),
    ([0.0] * 5000 + [-1.0] + [NAN], "-1.0"),
    ([1e5, 3.0, -2.5], "-2.5"),
    ([3.0, -1e300, 1e5], "-1e+300"),
])
@pytest.mark.parametrize("weighted", [False, True])
def test_bincount_refuses_negative_and_nan_values(values, found, weighted):
    text = "x must hold no negative or NaN values, found " + found
    if weighted:
        call = lambda: t.bincount_weighted(A(values), A([1.0] * len(values)))
    else:
        call = lambda: t.bincount(A(values))
    check_error(call, ValueError, text)


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: t.bincount(A([1e19])), ValueError, "array is too big", None),
    (lambda: t.bincount(A([1.0, INF])), ValueError, "array is too big", None),
    (lambda: t.bincount(A([1.0]), 2**63), ValueError, "array is too big", None),
    (lambda: t.bincount(A([]), 2**64 - 1), ValueError, "array is too big", None),
    (lambda: t.bincount(A([1.0]), None), TypeError, None, "minlength"),
    (lambda: t.bincount(A([1.0]), -1), OverflowError, None, "minlength"),
    (lambda: t.bincount(A([1.0]), 2.0), TypeError, None, "minlength"),
    (lambda: t.bincount((1.0,)), TypeError, "'tuple' object is not an instance of 'ndarray'",
     "x"),
    (lambda: t.bincount_weighted(A([0.0, 1.0]), A([1.0])), ValueError,
     "weights must be at least as long as x", None),
    (lambda: t.bincount_weighted(A([INF]), A([1.0])), ValueError, "array is too big", None),
    (lambda: t.bincount_weighted(A([1e20]), A([1.0])), ValueError, "array is too big", None),
    (lambda: t.bincount_weighted(A([1.0]), A([1.0]), 2**63), ValueError, "array is too big",
     None),
    (lambda: t.bincount_weighted(A([1.0]), A([1.0]), -2), OverflowError, None, "minlength"),
    (lambda: t.bincount_weighted(A([1.0]), None), TypeError,
     "'None' is not an instance of 'ndarray'", "weights"),
])
def test_bincount_errors(call, exc, text, note):
    check_error(call, exc, text, note)


# --- bincount_weighted ---------------------------------------------------------------------

@pytest.mark.parametrize("values, weights, minlength, want", [
    ([0, 1, 1], [0.5, 1, 2], 0, [0.5, 3.0]),
    # keys are truncated toward zero: above -1 is key 0
    ([-0.5, 2, -0.0], [10, 100, 1], 0, [11.0, 0.0, 100.0]),
    ([], [], 0, [0.0]),
    ([], [], 3, [0.0, 0.0, 0.0]),
    # extra weights are not used
    ([1], [4, 5, 6], 0, [0.0, 4.0]),
    # both flat in row-major order, whatever their shapes
    ([[0, 1], [1, 2]], [1, 2, 4, 8], 0, [1.0, 6.0, 8.0]),
])
def test_bincount_weighted_values(values, weights, minlength, want):
    assert t.bincount_weighted(A(values), A(weights), minlength).tolist() == want


def test_bincount_weighted_sums_in_value_order():
    # w + sum, in order: 1e16 then 1 then -1e16 leaves 0, the other order 1
    got = t.bincount_weighted(A([0.0, 0.0, 0.0]), A([1e16, 1.0, -1e16])).tolist()
    assert got == [0.0]


def test_bincount_weighted_agrees_with_numpy():
    rng = np.random.default_rng(4)
    k = rng.integers(0, 50, 1000)
    w = rng.normal(size=1000)
    got = t.bincount_weighted(A(k.astype(float).tolist()), A(w.tolist())).tolist()
    np.testing.assert_allclose(got, np.bincount(k, w), rtol=1e-12, atol=1e-12)


# --- digitize -----------------------------------------------------------------------------

@pytest.mark.parametrize("values, bins, want", [
    ([0.5, 1, 1.5, 10], [1, 2, 3], [0, 1, 1, 3]),
    ([0.5, 1, 1.5, 10], [3, 1, 2], [0, 1, 1, 3]),
    ([NAN, 5], [1, 2], [0, 2]),
    ([2, 1.9], [2, 2], [2, 0]),
    ([0, 1, 7], [1], [0, 1, 1]),
    ([1, 2], [], [0, 0]),
    ([], [1, 2], []),
    # NaN bins sort after every number and are never at or below a value
    ([5, 0.5], [NAN, 2, 1], [2, 0]),
    ([INF, -INF], [NAN, NAN], [0, 0]),
    ([-INF, INF, 3], [INF, -INF, 3], [1, 3, 2]),
    ([[1, 5], [0, 3]], [2, 4], [0, 2, 0, 1]),
    (2.5, [1, 2, 3], [2]),
])
def test_digitize_values(values, bins, want):
    got = t.digitize(A(values), A(bins))
    assert got.tolist() == want and got.ndim == 1


def test_digitize_agrees_with_numpy():
    rng = np.random.default_rng(8)
    x = rng.uniform(-1, 2, 3000)
    bins = np.sort(rng.uniform(-1, 2, 57))
    x[:57] = bins  # values on the edges
    assert t.digitize(A(x.tolist()), A(bins.tolist())).tolist() == np.digitize(x, bins).tolist()


@pytest.mark.parametrize("expensive", [1, 32768, 2**62])
def test_digitize_same_on_every_path(thresholds, expensive):
    rng = np.random.default_rng(6)
    x = rng.uniform(-3, 3, 70_001)
    x[::97] = NAN
    x[1::89] = 1.0
    bins = [1.0, -2.0, NAN, 1.0, 0.25, 2.5, -INF, 1.0, 0.0]
    want = [float(sum(e <= v for e in bins if e == e)) for v in x]
    thresholds(expensive=expensive)
    assert t.digitize(A(x.tolist()), A(bins)).tolist() == want


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: t.digitize(A([1.0]), [1.0]), TypeError,
     "'list' object is not an instance of 'ndarray'", "bins"),
    (lambda: t.digitize(A([1.0])), TypeError, None, None),
])
def test_digitize_errors(call, exc, text, note):
    check_error(call, exc, text, note)


# --- shared ------------------------------------------------------------------------------

def test_only_digitize_uses_the_pool(pool_workers_seen):
    seen = pool_workers_seen("""
        t.set_parallel_thresholds(cheap=1, medium=1, expensive=1)
        x = t.array([float(i % 50) for i in range(100000)])
        t.histogram(x, 7)
        t.histogram2d_rs(x, x, 3)
        t.bincount(x)
        t.bincount_weighted(x, x)
        print(workers())
        t.digitize(x, t.array([3.0, 1.0]))
        print(workers())
    """)
    assert seen == [0, 2]


@pytest.mark.parametrize("call, note", [
    (lambda a: t.histogram(a), "a"),
    (lambda a: t.histogram2d_rs(A([1.0]), a), "y"),
    (lambda a: t.bincount(a), "x"),
    (lambda a: t.bincount_weighted(A([1.0]), a), "weights"),
    (lambda a: t.digitize(A([1.0]), a), "bins"),
])
def test_exclusively_borrowed_array_is_refused(under_exclusive_borrow, call, note):
    check_borrow_refused(under_exclusive_borrow(call, A([1.0, 2.0])), note)


def test_every_argument_by_keyword():
    x = A([0.0, 1.0, 1.0])
    assert t.histogram(a=x, bins=2, range=(0, 1))[0].tolist() == [1.0, 2.0]
    assert t.histogram2d_rs(x=x, y=x, bins=1)[0].tolist() == [[3.0]]
    assert t.bincount(x=x, minlength=3).tolist() == [1.0, 2.0, 0.0]
    assert t.bincount_weighted(x=x, weights=x, minlength=1).tolist() == [0.0, 2.0]
    assert t.digitize(x=x, bins=x).tolist() == [1.0, 3.0, 3.0]

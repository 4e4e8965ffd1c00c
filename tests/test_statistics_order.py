"""Median and percentile, weighted average, covariance and correlation."""

import math
import random
import struct

import numpy as np
import pytest

import trelvan as t
from bitutil import bits_of as bits, check_borrow_refused, check_error, results_at_width, same_values
from test_reductions_extrema import layouts

NAN = math.nan
INF = math.inf
# A quiet NaN with its sign bit and a payload: its place in the order shows.
ODD_NAN = struct.unpack("<d", struct.pack("<Q", 0xFFF8000000000001))[0]


def ours(a):
    return t.array(np.asarray(a).tolist())


# --- the order a lane is read in: the stable sort; a NaN makes the lane NaN ---------

def first_nan(lane):
    return next((v for v in lane if v != v), None)


def median_of(lane):
    if first_nan(lane) is not None:
        return first_nan(lane)
    s, n = sorted(lane), len(lane)
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) * 0.5


def percentile_of(lane, q):
    if first_nan(lane) is not None:
        return first_nan(lane)
    s, n = sorted(lane), len(lane)
    h = q / 100.0 * float(n - 1)
    lo, hi = math.floor(h), math.ceil(h)
    if lo != hi and hi < n:
        frac = h - lo
        v = (1.0 - frac) * s[lo] + frac * s[hi]
        return s[lo] if v < s[lo] else s[hi] if v > s[hi] else v
    return s[min(lo, n - 1)]


# --- registration and arguments --------------------------------------------------------

V = t.array([1.0, 2.0, 3.0, 4.0])
M = t.array([[1.0, 2.0], [3.0, 4.0]])
NOT_BOOL_NONE = "'None' is not an instance of 'bool'"


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: t.median([1.0, 2.0]), TypeError, "'list' object is not an instance of 'ndarray'", "x"),
    (lambda: t.median(M, axis=0.0), TypeError, None, "axis"),
    (lambda: t.percentile(V, [50.0]), TypeError, None, "q"),
    (lambda: t.percentile(V, t.array(50.0)), TypeError, None, "q"),
    (lambda: t.percentile(V, 50, axis=2 ** 63), OverflowError, None, "axis"),
    (lambda: t.percentile(V, 50, keepdims=None), TypeError, NOT_BOOL_NONE, "keepdims"),
    # conversions come before the range check
    (lambda: t.percentile(V, 150, keepdims=1), TypeError,
     "'int' object is not an instance of 'bool'", "keepdims"),
    (lambda: t.average((1.0,)), TypeError, "'tuple' object is not an instance of 'ndarray'", "a"),
    (lambda: t.average(V, weights=[1.0, 1.0, 1.0, 1.0]), TypeError,
     "'list' object is not an instance of 'ndarray'", "weights"),
    (lambda: t.average(V, weights=2.0), TypeError,
     "'float' object is not an instance of 'ndarray'", "weights"),
    (lambda: t.average(V, returned=None), TypeError, NOT_BOOL_NONE, "returned"),
    (lambda: t.average(V, axis="0"), TypeError, None, "axis"),
    (lambda: t.cov(M, rowvar=None), TypeError, NOT_BOOL_NONE, "rowvar"),
    (lambda: t.cov(None), TypeError, "'None' is not an instance of 'ndarray'", "a"),
    (lambda: t.corrcoef_rs([[1.0]]), TypeError, "'list' object is not an instance of 'ndarray'", "a"),
])
def test_argument_errors_carry_the_note_of_their_parameter(call, exc, text, note):
    check_error(call, exc, text, note)


@pytest.mark.parametrize("call, note", [
    (lambda a: t.median(a), "x"),
    (lambda a: t.percentile(a, 50), "x"),
    (lambda a: t.average(a), "a"),
    (lambda a: t.average(t.array([1.0, 2.0]), weights=a), "weights"),
    (lambda a: t.cov(a), "a"),
    (lambda a: t.corrcoef_rs(a), "a"),
])
def test_exclusively_borrowed_array_is_refused(under_exclusive_borrow, call, note):
    check_borrow_refused(under_exclusive_borrow(call, t.array([1.0, 2.0])), note)


def test_parameters_by_keyword_and_numbers_as_q():
    assert t.percentile(x=V, q=25, axis=None, keepdims=False).tolist() == 1.75
    assert t.percentile(V, True).tolist() == percentile_of([1.0, 2.0, 3.0, 4.0], 1.0)
    assert t.average(a=M, axis=1, weights=t.array([1.0, 3.0]), returned=False).tolist() == [1.75, 3.75]
    assert t.cov(a=M, rowvar=False).shape == (2, 2)
    assert t.median(x=M, axis=None).tolist() == 2.5


# --- values ---------------------------------------------------------------------------------

A23 = t.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])


@pytest.mark.parametrize("call, want, shape", [
    (lambda: t.median(t.array([3.0, 1.0, 2.0])), 2.0, ()),
    (lambda: t.median(t.array([4.0, 1.0, 3.0, 2.0])), 2.5, ()),
    (lambda: t.median(t.array([5.0])), 5.0, ()),
    # the two middle values are added before halving
    (lambda: t.median(t.array([1e308, 1e308])), INF, ()),
    # equal values keep their lane order
    (lambda: t.median(t.array([0.0, -0.0, 1.0])), -0.0, ()),
    (lambda: t.median(t.array([-0.0, 0.0, 1.0])), 0.0, ()),
    # a NaN anywhere makes the lane NaN
    (lambda: t.median(t.array([3.0, NAN, 1.0])), NAN, ()),
    (lambda: t.median(t.array([NAN, 2.0, NAN])), NAN, ()),
    (lambda: t.median(t.array([1.0, NAN, 3.0])), NAN, ()),
    (lambda: t.percentile(t.array([1.0, NAN, 3.0]), 50), NAN, ()),
    (lambda: t.percentile(t.array([1.0, 2.0, NAN]), 0), NAN, ()),
    (lambda: t.median(t.array([[1.0, NAN], [3.0, 4.0], [5.0, 6.0]]), 0), [3.0, NAN], (2,)),
    (lambda: t.percentile(t.array([[1.0, NAN], [3.0, 4.0]]), 50, 1, True), [[NAN], [3.5]],
     (2, 1)),
    (lambda: t.median(A23, 0), [2.5, 3.5, 4.5], (3,)),
    (lambda: t.median(A23, -2), [2.5, 3.5, 4.5], (3,)),
    (lambda: t.median(A23, 1), [2.0, 5.0], (2,)),
    (lambda: t.median(A23, -1), [2.0, 5.0], (2,)),
    (lambda: t.median(t.array([[1 + 9j, 5 - 1j, 2j]])), 1.0, ()),
    (lambda: t.percentile(V, 0), 1.0, ()),
    (lambda: t.percentile(V, 25), 1.75, ()),
    (lambda: t.percentile(V, 50), 2.5, ()),
    (lambda: t.percentile(V, 100), 4.0, ()),
    # two separately rounded products, (1 - 0.3) * 1 + 0.3 * 2, not 1 + 0.3 * (2 - 1)
    (lambda: t.percentile(t.array([1.0, 2.0]), 30), 1.2999999999999998, ()),
    (lambda: t.percentile(M, 50, 0), [2.0, 3.0], (2,)),
    (lambda: t.percentile(M, 50, 0, True), [[2.0, 3.0]], (1, 2)),
    (lambda: t.percentile(M, 50, 1, True), [[1.5], [3.5]], (2, 1)),
    (lambda: t.percentile(M, 50, keepdims=True), 2.5, ()),
    (lambda: t.percentile(t.array([[7.0], [1.0]]), 100.0, -1), [7.0, 1.0], (2,)),
])
def test_order_statistic_values(call, want, shape):
    r = call()
    assert r.shape == shape
    same_values(r.tolist(), want)


@pytest.mark.parametrize("call, text", [
    (lambda: t.percentile(V, 100.5), "Percentile must be between 0 and 100"),
    (lambda: t.percentile(V, -1), "Percentile must be between 0 and 100"),
    (lambda: t.percentile(V, NAN), "Percentile must be between 0 and 100"),
    # the range is tested before the input is looked at
    (lambda: t.percentile(t.zeros((0,)), 150), "Percentile must be between 0 and 100"),
    (lambda: t.percentile(V, 200, axis=5), "Percentile must be between 0 and 100"),
    (lambda: t.median(t.zeros((0,))), "Cannot compute median of empty array"),
    (lambda: t.median(t.zeros((3, 0))), "Cannot compute median of empty array"),
    (lambda: t.percentile(t.zeros((0, 2)), 5), "Cannot compute percentile of empty array"),
    (lambda: t.median(t.zeros((0, 3)), 0), "Cannot compute median of empty array"),
    (lambda: t.percentile(t.zeros((3, 0)), 5, 1), "Cannot compute percentile of empty array"),
    # lanes of length 0 are refused before the result is made, however many
    (lambda: t.median(t.zeros((2 ** 40, 0)), 1), "Cannot compute median of empty array"),
    (lambda: t.median(V, 0), "axis is only supported for 2-D arrays"),
    (lambda: t.percentile(t.array(1.0), 5, 0), "axis is only supported for 2-D arrays"),
    (lambda: t.median(t.zeros((2, 2, 2)), 0), "axis is only supported for 2-D arrays"),
    (lambda: t.median(M, 2), "axis out of bounds"),
    (lambda: t.percentile(M, 5, -3), "axis out of bounds"),
])
def test_order_statistic_errors(call, text):
    check_error(call, ValueError, text)


@pytest.mark.parametrize("shape, axis, want", [
    ((3, 0), 0, (0,)), ((0, 3), 1, (0,)), ((0, 0), 0, (0,)), ((2 ** 40, 0), 0, (0,)),
])
def test_no_lanes_is_an_empty_result(shape, axis, want):
    assert t.median(t.zeros(shape), axis).shape == want
    assert t.percentile(t.zeros(shape), 10, axis, True).shape == tuple(
        1 if i == axis else d for i, d in enumerate(shape))


def lane_kinds(n, rng):
    pools = [
        lambda: rng.uniform(-1.0, 1.0),
        lambda: rng.choice([0.0, -0.0, 1.0, -1.0, NAN, ODD_NAN]),
        lambda: rng.choice([0.0, -0.0]),
        lambda: rng.choice([NAN, ODD_NAN, 2.0]),
        lambda: float(rng.randint(-3, 3)),
        lambda: rng.choice([0.0, -0.0]) if rng.random() < 0.5 else rng.uniform(-1.0, 1.0),
    ]
    return [[p() for _ in range(n)] for p in pools]


# Long lanes go through the sampled selection, short ones select over everything.
@pytest.mark.parametrize("n", [1, 2, 5, 64, 40_001, 70_000])
def test_lanes_read_the_element_of_the_stable_nan_last_sort(n):
    rng = random.Random(n)
    for lane in lane_kinds(n, rng) + [sorted(rng.uniform(-1, 1) for _ in range(n))]:
        a = t.array(lane)
        same_values(t.median(a).tolist(), median_of(lane))
        for q in (0, 0.1, 37.5, 50, 99.9, 100):
            same_values(t.percentile(a, q).tolist(), percentile_of(lane, q))


def test_a_zero_or_nan_is_the_very_element_at_its_rank():
    # bits matter here: no arithmetic touches the element read
    assert bits(t.median(t.array([0.0, -0.0, -0.0])).tolist()) == bits(-0.0)
    assert bits(t.median(t.array([-1.0, 0.0, -0.0, 0.0, -0.0])).tolist()) == bits(-0.0)
    # a lane's NaN is its first one
    assert bits(t.percentile(t.array([ODD_NAN, 1.0, NAN]), 100).tolist()) == bits(ODD_NAN)
    assert bits(t.percentile(t.array([NAN, 1.0, ODD_NAN]), 100).tolist()) == bits(NAN)
    assert bits(t.median(t.array([2.0, ODD_NAN, 1.0, NAN])).tolist()) == bits(ODD_NAN)
    # a long lane: the middle one of a hundred thousand zeros
    many = [0.0] * 50_000 + [-0.0] + [0.0] * 50_000
    assert bits(t.median(t.array(many)).tolist()) == bits(-0.0)
    many[50_000], many[50_001] = 0.0, -0.0
    assert bits(t.median(t.array(many)).tolist()) == bits(0.0)


@pytest.mark.parametrize("shape", [(5, 3), (40_000, 3)])
@pytest.mark.parametrize("axis", [0, 1])
def test_lanes_along_an_axis_follow_the_same_order(shape, axis):
    rng = random.Random(3)
    values = [rng.choice([0.0, -0.0, NAN, 1.5, -2.0]) for _ in range(shape[0] * shape[1])]
    m = np.array(values).reshape(shape)
    lanes = [list(m[:, j]) for j in range(shape[1])] if axis == 0 else [list(r) for r in m]
    a = ours(m)
    same_values(t.median(a, axis).tolist(), [median_of(lane) for lane in lanes])
    same_values(t.percentile(a, 62.5, axis).tolist(), [percentile_of(lane, 62.5) for lane in lanes])


@pytest.mark.parametrize("q", [89, 90, 95, 96])
def test_percentile_of_equal_neighbours_is_their_value(q):
    # the two rounded products once gave 0.8999999999999999 and 0.9000000000000001
    x = 0.1 * np.array([0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 1, 1, 9, 9, 9, 8, 8, 7])
    assert t.percentile(ours(x), q).tolist() == np.percentile(x, q) == 0.9


def test_percentile_stays_between_the_values_it_interpolates():
    # values a few ulp apart, where the rounding of the products shows; an
    # inside result keeps the bits of the interpolation
    rng = random.Random(12)
    for _ in range(200):
        base = rng.uniform(-2.0, 2.0)
        lane = [base + rng.randint(0, 3) * math.ulp(base) for _ in range(rng.randint(2, 9))]
        s, n = sorted(lane), len(lane)
        for q in (rng.uniform(0.0, 100.0) for _ in range(20)):
            got = t.percentile(t.array(lane), q).tolist()
            h = q / 100.0 * (n - 1)
            lo, hi = math.floor(h), min(math.ceil(h), n - 1)
            assert s[lo] <= got <= s[hi]
            frac = h - lo
            plain = (1.0 - frac) * s[lo] + frac * s[hi]
            if s[lo] <= plain <= s[hi]:
                assert got == plain


def test_order_statistics_agree_with_numpy():
    x = np.random.default_rng(8).uniform(-5.0, 5.0, (37, 23))
    a = ours(x)
    for axis in (None, 0, 1):
        np.testing.assert_array_equal(t.median(a, axis).tolist(), np.median(x, axis))
        for q in (0, 13.7, 50, 91, 100):
            np.testing.assert_allclose(t.percentile(a, q, axis).tolist(),
                                       np.percentile(x, q, axis), rtol=1e-15, atol=1e-15)


def test_lanes_holding_nan_agree_with_numpy():
    x = np.random.default_rng(9).uniform(-5.0, 5.0, (37, 23))
    x[4, 6] = x[20, 6] = x[30, 11] = NAN
    x[12, :] = NAN
    a = ours(x)
    for axis in (None, 0, 1):
        np.testing.assert_array_equal(t.median(a, axis).tolist(), np.median(x, axis))
        for q in (0, 37.5, 100):
            np.testing.assert_allclose(t.percentile(a, q, axis).tolist(),
                                       np.percentile(x, q, axis), rtol=1e-15, atol=1e-15)


def test_layout_does_not_matter_and_the_input_is_left_alone():
    x = np.random.default_rng(2).uniform(-1, 1, (6, 50_000))
    a = ours(x)
    before = a.tolist()
    for axis in (0, 1):
        assert t.median(a.T, axis).tolist() == t.median(ours(x.T), axis).tolist()
    assert t.median(a.T).tolist() == t.median(a).tolist() == np.median(x)
    assert t.percentile(a.T, 30).tolist() == t.percentile(ours(x.T), 30).tolist()
    assert a.tolist() == before


# --- average ---------------------------------------------------------------------------------

W31 = t.array([3.0, 1.0])


@pytest.mark.parametrize("call, want, shape", [
    (lambda: t.average(V), 2.5, ()),
    (lambda: t.average(V, returned=True), [2.5, 4.0], (2,)),
    (lambda: t.average(t.array([1.0, 2.0]), weights=W31), 1.25, ()),
    (lambda: t.average(t.array([1.0, 2.0]), weights=W31, returned=True), [1.25, 4.0], (2,)),
    (lambda: t.average(M, 0), [2.0, 3.0], (2,)),
    (lambda: t.average(M, 1), [1.5, 3.5], (2,)),
    (lambda: t.average(M, -1), [1.5, 3.5], (2,)),
    (lambda: t.average(M, 1, t.array([1.0, 3.0])), [1.75, 3.75], (2,)),
    (lambda: t.average(M, 0, returned=True), [[2.0, 2.0], [3.0, 2.0]], (2, 2)),
    (lambda: t.average(M, 0, W31, True), [[1.5, 4.0], [2.5, 4.0]], (2, 2)),
    # only the weights' length counts, paired in row-major order
    (lambda: t.average(V, weights=t.array([[1.0, 0.0], [0.0, 1.0]])), 2.5, ()),
    (lambda: t.average(t.zeros((0, 3)), 1, t.array([1.0, 2.0])), [], (0,)),
    (lambda: t.average(t.zeros((0,))), NAN, ()),
    (lambda: t.average(t.zeros((0,)), returned=True), [NAN, 0.0], (2,)),
    (lambda: t.average(t.zeros((2, 0)), 1, returned=True), [[NAN, 0.0], [NAN, 0.0]], (2, 2)),
    # every sum starts from -0.0
    (lambda: t.average(t.array([-0.0, -0.0])), -0.0, ()),
    (lambda: t.average(t.array([[-0.0], [-0.0]]), 0), [-0.0], (1,)),
    (lambda: t.average(t.array([-0.0, -0.0]), weights=t.array([1.0, 2.0])), -0.0, ()),
    # a NaN weight sum is not zero
    (lambda: t.average(V, weights=t.array([1.0, NAN, 1.0, 1.0])), NAN, ()),
    (lambda: t.average(t.array([1 + 2j, 3 - 2j])), 2.0, ()),
    (lambda: t.average(t.zeros((2, 3, 4)) + 1.0, 1, returned=True).shape, (2, 4, 2), None),
])
def test_average_values(call, want, shape):
    r = call()
    if shape is None:
        assert r == want
        return
    assert r.shape == shape
    same_values(r.tolist(), want)


@pytest.mark.parametrize("call, text", [
    (lambda: t.average(t.array([1.0, 2.0]), weights=t.array([1.0, -1.0])),
     "sum of weights must not be zero"),
    (lambda: t.average(V, weights=t.array([1.0, 2.0, 3.0])),
     "weights must have the same length as data"),
    (lambda: t.average(M, 0, t.array([1.0, 2.0, 3.0])),
     "weights must have the same length as the axis dimension"),
    (lambda: t.average(M, 1, t.array([-0.0, 0.0])), "sum of weights must not be zero"),
    (lambda: t.average(t.zeros((0,)), weights=t.zeros((0,))), "sum of weights must not be zero"),
    (lambda: t.average(t.zeros((2, 0)), 1, t.zeros((0,))), "sum of weights must not be zero"),
    (lambda: t.average(M, 2), "axis out of bounds"),
    (lambda: t.average(M, -3), "axis out of bounds"),
    (lambda: t.average(t.array(5.0), 0), "axis out of bounds"),
])
def test_average_errors(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


def test_average_sums_in_index_order_and_agrees_with_numpy():
    x = np.random.default_rng(4).uniform(-1, 1, (5, 7, 3))
    w = np.random.default_rng(5).uniform(0.1, 1, 7)
    a = ours(x)

    def lane_average(values, weights):
        s, ws = -0.0, -0.0
        for v, q in zip(values, weights):
            s, ws = s + v * q, ws + q
        return s / ws

    got = t.average(a, 1, ours(w)).tolist()
    want = [[lane_average(x[i, :, k], w) for k in range(3)] for i in range(5)]
    same_values(got, want)
    for axis in (None, 0, 1, 2, -1):
        np.testing.assert_allclose(t.average(a, axis).tolist(), np.average(x, axis), rtol=1e-14)
    np.testing.assert_allclose(t.average(a.T, 1).tolist(), np.average(x.T, 1), rtol=1e-14)


# --- average against the plain walk of each lane ------------------------------------------------
#
# Lanes along memory are summed several side by side, lanes across it a
# vector of them at a time: every lane must still give the bits of its own
# left-to-right sum from -0.0.  Lane lengths cross every vector width and the
# grouping of lanes, lane counts the groups of side-by-side sums (a last group
# joins the one before it), the row widths every vector width and the run of
# 2048 lanes.

def walk_average(lane, weights):
    """(average, weight sum) of one lane summed left to right from -0.0, or
    the error text."""
    s, ws = -0.0, -0.0
    for k, v in enumerate(lane):
        if weights is None:
            s = s + v
        else:
            s, ws = s + v * weights[k], ws + weights[k]
    if weights is None:
        ws = float(len(lane))
    elif ws == 0.0:
        return "sum of weights must not be zero"
    return (s / ws if ws != 0.0 else NAN), ws


def lanes_of(v, axis):
    """The lanes of a NumPy array along axis (every element when None), in the
    row-major order of the result."""
    if axis is None:
        return [v.ravel().tolist()]
    m = np.moveaxis(v, axis, -1)
    return m.reshape(-1, v.shape[axis]).tolist() if m.size else \
        [[] for _ in range(int(np.prod(m.shape[:-1])))]


def spread(rng, shape):
    """Values over many magnitudes, so that any other order of the additions
    shows in the last bits."""
    return rng.standard_normal(shape) * 10.0 ** rng.integers(-6, 7, shape)


def close(rng, shape):
    """Values one unit in the last place apart, of both signs, about one
    magnitude per array: sums cancel to a few units in the last place, and
    about the smallest normal numbers to subnormals (subnormals among them)."""
    scale = float(rng.choice([1.0, 3e-300, 2.0**-1022]))
    pool = [s * v for x in (scale, 1.5 * scale) for v in (x, math.nextafter(x, INF))
            for s in (1.0, -1.0)]
    if scale < 1.0:
        pool += [5e-324, -5e-324, -1e-310]
    return rng.choice(pool, shape)


def special(rng, shape):
    v = spread(rng, shape)
    v = np.where(rng.random(shape) < 0.2, close(rng, shape), v)
    for value, share in ((NAN, 0.02), (INF, 0.02), (-INF, 0.02), (-0.0, 0.2), (0.0, 0.05)):
        v[rng.random(shape) < share] = value
    return v


def zeros(rng, shape):
    """Mostly zeros of both signs: the sign of a sum of products shows how
    each product and addition was made."""
    return rng.choice([-0.0, 0.0, -0.0, 1.0], shape)


def weight_kinds(rng, n):
    """Weights of length n: plain, with NaN, infinities and signed zeros, and
    ones whose left-to-right sum is zero (or not quite)."""
    kinds = {"plain": rng.uniform(0.1, 2.0, n), "special": special(rng, n),
             "signed zeros": np.concatenate([[1.0], rng.choice([-0.0, 0.0, 1.0], n)])[:n]}
    if n:
        kinds["negative zeros"] = np.full(n, -0.0)
        # 0.1 + 0.2 - 0.3 is not zero from the left
        kinds["cancelling"] = np.resize([1.0, -1.0, 0.1, 0.2, -0.3], n) if n > 1 else np.zeros(1)
    return kinds


AVERAGE_LENGTHS = [0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 65]
LANE_COUNTS = [1, 2, 7, 8, 9, 15, 16, 17, 23, 40]


def average_inputs():
    """(label, NumPy values, axes, {kind: weights} per axis) of every input,
    the same in every process."""
    rng = np.random.default_rng(50)
    inputs = []

    def add(label, v, axes):
        weights = {axis: weight_kinds(rng, v.size if axis is None else v.shape[axis])
                   for axis in axes}
        inputs.append((label, v, axes, weights))

    for m in AVERAGE_LENGTHS:
        for count in LANE_COUNTS:
            make = {8: special, 17: special, 9: zeros, 16: zeros}.get(count, spread)
            add(f"{count} lanes of {m}", make(rng, (count, m)), (0, 1))
        # all passing through the side by side sums at once, and a few at a time
        for count in (9, 23):
            add(f"{count} lanes of {m}, close values", close(rng, (count, m)), (0, 1))
    add("1-D", special(rng, 129), (None, 0, -1))
    add("1-D zeros", zeros(rng, 40), (None, 0))
    add("empty", np.zeros(0), (None, 0))
    add("no lanes", np.zeros((0, 5)), (0, 1))
    for shape in [(3, 17, 33), (2, 65, 5), (5, 4, 9), (3, 7, 40), (2, 0, 3), (1, 1, 300)]:
        add(f"{shape}", spread(rng, shape), (None, 0, 1, 2, -2))
    # rows wider than one run of lanes side by side
    add("rows of 2100", spread(rng, (9, 2100)), (0, 1))
    return inputs


def average_results():
    """{(input, layout, axis, weights, returned): (shape, result bits) or the
    error text} of average on every input."""
    out = {}
    for label, v, axes, weights in average_inputs():
        for layout, a in layouts(v):
            for axis in axes:
                for kind, w in [(None, None)] + list(weights[axis].items()):
                    for returned in (False, True):
                        key = label, layout, axis, kind, returned
                        try:
                            r = t.average(a, axis, None if w is None else ours(w), returned)
                        except ValueError as e:
                            out[key] = str(e)
                            continue
                        out[key] = (r.shape, [bits(x) for x in np.ravel(r.tolist())])
    return out


def nan_as_one(result):
    """The same result with every NaN as one pattern: the payload that an
    addition of two NaN keeps is the hardware's choice."""
    if isinstance(result, str):
        return result
    shape, values = result
    return shape, ["nan" if b & 0x7FF0000000000000 == 0x7FF0000000000000 and
                   b & 0xFFFFFFFFFFFFF else b for b in values]


def average_expected():
    """{(input, axis, weights, returned): what average_results holds} by the
    plain walk of each lane."""
    want = {}
    for label, v, axes, weights in average_inputs():
        for axis in axes:
            rest = () if axis is None else v.shape[:axis % v.ndim] + v.shape[axis % v.ndim + 1:]
            for kind, w in [(None, None)] + list(weights[axis].items()):
                pairs = [walk_average(lane, None if w is None else w.tolist())
                         for lane in lanes_of(v, axis)]
                # every lane has the same weights: an error is every lane's
                error = next((p for p in pairs if isinstance(p, str)), None)
                want[label, axis, kind, False] = error or (rest, [bits(p[0]) for p in pairs])
                want[label, axis, kind, True] = error or (
                    rest + (2,), [bits(x) for p in pairs for x in p])
    return want


def average_mismatches(got, want):
    return [key for key, result in got.items()
            if nan_as_one(result) != nan_as_one(want[key[:1] + key[2:]])]


@pytest.fixture(scope="module")
def average_want():
    return average_expected()


def test_average_of_every_lane_is_its_left_to_right_sum(average_want):
    got = average_results()
    assert len(got) > 10_000
    assert average_mismatches(got, average_want) == []


@pytest.mark.parametrize("width", ["16", "32", "64"])
def test_average_on_every_vector_width(average_want, width):
    got = results_at_width("TRELVAN_STATS_VECTOR_BYTES", width, "test_statistics_order",
                           "average_results")
    assert average_mismatches(got, average_want) == []


# --- covariance and correlation ---------------------------------------------------------------

def covariance_reference(x, rowvar=True):
    """The pair sums as plain Python loops, in the order of the formula."""
    x = np.atleast_2d(np.asarray(x, dtype=float))
    if not rowvar:
        x = x.T
    nv, n = x.shape
    means = []
    for v in range(nv):
        s = -0.0
        for i in range(n):
            s = s + float(x[v, i])
        means.append(s / n if n else NAN)
    d = [[float(x[v, i]) - means[v] for i in range(n)] for v in range(nv)]
    scale = 1.0 / (float(n) + -1.0) if n != 1 else INF
    out = []
    for k in range(nv):
        row = []
        for l in range(nv):
            s = 0.0
            for i in range(n):
                s = s + d[k][i] * d[l][i]
            row.append(scale * s)
        out.append(row)
    return out


@pytest.mark.parametrize("call, want", [
    # the sum 5.0 times the rounded 1/3, not 5.0 / 3
    (lambda: t.cov(V), [[1.6666666666666665]]),
    (lambda: t.cov(A23), [[1.0, 1.0], [1.0, 1.0]]),
    (lambda: t.cov(A23, False), [[4.5] * 3] * 3),
    (lambda: t.cov(t.array([[1.0], [2.0]])), [[NAN, NAN], [NAN, NAN]]),
    (lambda: t.cov(t.zeros((2, 0))), [[-0.0, -0.0], [-0.0, -0.0]]),
    (lambda: t.cov(t.zeros((0,))), [[-0.0]]),
    (lambda: t.cov(t.array([[1 + 1j, 2 - 5j]])), [[0.5]]),
    (lambda: t.corrcoef_rs(t.array([[1.0, 2.0, 3.0], [3.0, 2.0, 1.0]])), [[1.0, -1.0], [-1.0, 1.0]]),
    (lambda: t.corrcoef_rs(t.array([[1.0, 1.0, 1.0], [1.0, 2.0, 3.0]])), [[0.0, 0.0], [0.0, 1.0]]),
    # C / (sqrt(C) * sqrt(C)), 1.0 only up to rounding
    (lambda: t.corrcoef_rs(t.array([1.0, 5.0, 2.0])), [[0.9999999999999998]]),
    (lambda: t.corrcoef_rs(t.array([[1.0], [2.0]])), [[NAN, NAN], [NAN, NAN]]),
])
def test_covariance_values(call, want):
    same_values(call().tolist(), want)


@pytest.mark.parametrize("shape, rowvar, want", [
    ((0, 3), True, (0, 0)), ((3, 0), False, (0, 0)), ((2 ** 40, 0), False, (0, 0)),
])
def test_covariance_of_no_variables(shape, rowvar, want):
    assert t.cov(t.zeros(shape), rowvar).shape == want
    if rowvar:
        assert t.corrcoef_rs(t.zeros(shape)).shape == want


@pytest.mark.parametrize("call, text", [
    # more dimensions are refused rather than read as their leading matrix
    (lambda: t.cov(t.zeros((2, 2, 2))), "array must be 1-D or 2-D"),
    (lambda: t.corrcoef_rs(t.zeros((1, 1, 1, 1))), "array must be 1-D or 2-D"),
    (lambda: t.cov(t.array(3.0)), "array must be 1-D or 2-D"),
    (lambda: t.cov(t.zeros((2 ** 40, 0))), "array is too big"),
])
def test_covariance_errors(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


# Fewer than eight variables take the plain loop, more the blocked kernel,
# with tiles cut off at the edges.
@pytest.mark.parametrize("shape", [(1, 9), (3, 7), (8, 5), (9, 13), (17, 33), (40, 130)])
@pytest.mark.parametrize("rowvar", [True, False])
def test_every_covariance_entry_is_the_formula_bit_for_bit(shape, rowvar):
    x = np.random.default_rng(shape[0]).uniform(-3.0, 3.0, shape)
    x[0, 0] = -x[0, 0] * 1e8  # cancellation shows any change of order
    c = t.cov(ours(x), rowvar).tolist()
    same_values(c, covariance_reference(x, rowvar))
    same_values(c, [list(col) for col in zip(*c)])


def test_covariance_and_correlation_agree_with_numpy():
    x = np.random.default_rng(6).uniform(-1, 1, (30, 200))
    a = ours(x)
    np.testing.assert_allclose(t.cov(a).tolist(), np.cov(x), rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(t.cov(a, False).tolist(), np.cov(x, rowvar=False),
                               rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(t.corrcoef_rs(a).tolist(), np.corrcoef(x), rtol=1e-12, atol=1e-15)
    # the layout of the input does not matter
    assert t.cov(a.T, False).tolist() == t.cov(a).tolist()


def test_correlation_divides_by_the_product_of_roots_and_a_constant_variable_gives_zero():
    x = t.array([[2.0, 2.0, 2.0, 2.0], [0.1, 0.2, 0.3, 0.7], [0.3, 0.6, 0.9, 2.1]])
    r = t.corrcoef_rs(x).tolist()
    assert r[0] == [0.0, 0.0, 0.0] and r[1][0] == r[2][0] == 0.0
    c = t.cov(x).tolist()
    want = c[1][2] / (math.sqrt(c[1][1]) * math.sqrt(c[2][2]))
    assert bits(r[1][2]) == bits(want)

"""Extrema and their positions along an axis against a plain front-to-back
walk of each lane, on every vector width the machine can run.

Contiguous lanes are folded by vector kernels in an order of their own and
mended afterwards (the sign of a zero, the start of the nan forms); lanes
side by side take the lane rule a vector of lanes at a time, and so do short
lanes in memory order, their elements gathered or a vector of whole lanes at
a time.  The lane lengths here cross every vector width and unroll (2, 4 and
8 doubles, four vectors a step) and the lengths where the paths change, and
the row widths and lane counts every vector width and the segment of 2048
lanes."""

import math

import numpy as np
import pytest

import trelvan as t
from bitutil import bits_of, results_at_width

NAN = math.nan
INF = math.inf


# --- the plain walk of one lane ------------------------------------------------------------------

def best_of(lane, better, start):
    """Value and position a walk from `start` ends on: an element replaces the
    best so far when better(v, best); None for a start of nothing found, which
    the first element that is not NaN replaces."""
    best, at = start, 0
    for k, v in enumerate(lane):
        if v == v and (best is None or better(v, best)):
            best, at = v, k
    return best, at


def greater(v, b):
    return v > b


def less(v, b):
    return v < b


def ptp_lane(lane):
    lo, hi = best_of(lane, less, INF)[0], best_of(lane, greater, -INF)[0]
    return hi - lo


def nan_value(better):
    def lane(values):
        best = best_of(values, better, None)[0]
        return NAN if best is None else best
    return lane


LANE_RULES = {
    "max": lambda lane: best_of(lane, greater, -INF)[0],
    "min": lambda lane: best_of(lane, less, INF)[0],
    "ptp": ptp_lane,
    "argmax_axis": lambda lane: float(best_of(lane, greater, -INF)[1]),
    "argmin_axis": lambda lane: float(best_of(lane, less, INF)[1]),
    "nanmax": nan_value(greater),
    "nanmin": nan_value(less),
    "nanargmax_axis": lambda lane: float(best_of(lane, greater, None)[1]),
    "nanargmin_axis": lambda lane: float(best_of(lane, less, None)[1]),
}

CALLS = {name: getattr(t, name) for name in LANE_RULES}
CALLS["method max"] = lambda a, axis: a.max(axis)
CALLS["method min"] = lambda a, axis: a.min(axis)
CALLS["max keepdims"] = lambda a, axis: t.max(a, axis, keepdims=True)
CALLS["nanmin keepdims"] = lambda a, axis: t.nanmin(a, axis, keepdims=True)
RULE_OF = {"method max": "max", "method min": "min", "max keepdims": "max",
           "nanmin keepdims": "nanmin"}


# Without an axis: one lane of every element in row-major order.
WITHOUT_AXIS = ["nanmax", "nanmin", "nanargmax_axis", "nanargmin_axis", "nanmin keepdims"]


def by_lane(v, axis, rule):
    """The rule's value of every lane of a NumPy array, in row-major order."""
    if axis is None:
        return [rule(v.ravel().tolist())]
    m = np.moveaxis(v, axis, -1)
    return [rule(lane) for lane in m.reshape(-1, v.shape[axis]).tolist()] if m.size else \
        [rule([]) for _ in range(int(np.prod(m.shape[:-1])))]


# --- inputs ---------------------------------------------------------------------------------------

# Lane lengths around every vector width, unroll and tail, and around the
# lengths below which lanes go side by side (shorter than a vector, and
# shorter than 128).
LENGTHS = [0, *range(1, 18), 31, 32, 33, 39, 40, 50, 63, 64, 65, 100, 127, 128, 129]


def special_lanes(n, rng):
    """Lanes of length n whose answer a vector fold or its mending may get
    wrong: ties and extremes at the first and last place, signed zeros,
    NaN placements, infinities, lanes with nothing to find, one unit in the
    last place deciding."""
    if n == 0:
        return []
    base = rng.integers(-5, 0, n).astype(float)
    lanes = [[NAN] * n, [-INF] * n, [INF] * n, [NAN] * (n - 1) + [-INF],
             [NAN] * (n - 1) + [INF], [-0.0] * n, [0.0] * n]
    for first, rest in ((-0.0, 0.0), (0.0, -0.0)):
        # the first zero, then zeros of the other sign: in every vector slot
        # after it, and in earlier slots of later steps
        for at in {0, min(1, n - 1), n // 3}:
            for sign in (1.0, -1.0):  # below and above the zeros
                zeros = sign * base
                zeros[at] = first
                zeros[at + 1:] = rest
                lanes.append(zeros.tolist())
        lanes.append((base.tolist() + [first])[1:])  # one zero, at the end
    for at in {0, n // 2, n - 1}:
        hi = base.copy()
        hi[at] = 7.0
        lanes += [hi.tolist(), (-hi).tolist()]     # a lone extreme
        tie = base.copy()
        tie[[at, n - 1]] = 7.0
        tie[0] = 7.0
        lanes += [tie.tolist(), (-tie).tolist()]   # ties at the first and last place
    # a tie with the last element from each place of the last few vectors:
    # the last elements of a lane may be looked at twice
    for at in {max(n - d, 0) for d in (2, 3, 5, 8, 9, 17)}:
        tie = base.copy()
        tie[[at, n - 1]] = 7.0
        lanes += [tie.tolist(), (-tie).tolist()]
        nan = base.copy()
        nan[at] = NAN
        lanes += [nan.tolist(), [NAN if k <= at else -INF for k in range(n)]]
    return lanes + neighbour_lanes(n)


# Each centre with the values one unit in the last place above and below it:
# about 1 and -2, about the smallest normal number, and about zero (the
# smallest subnormals).
TINY = 2.2250738585072014e-308
NEIGHBOURS = [(c, math.nextafter(c, INF), math.nextafter(c, -INF)) for c in (1.0, -2.0, TINY)]
NEIGHBOURS.append((0.0, 5e-324, -5e-324))


def neighbour_lanes(n):
    """Lanes of one centre where a value one unit in the last place away
    decides the answer: at one place and tied with it at the last place."""
    lanes = []
    for centre, up, down in NEIGHBOURS:
        for at in {0, n // 2, max(n - 2, 0), max(n - 9, 0), n - 1}:
            for odd in (up, down):
                lane = [centre] * n
                lane[at] = lane[n - 1] = odd
                lanes.append(lane)
    return lanes


def near_lanes(count, n, rng):
    """Values a unit or two in the last place apart (about zero both zeros
    and subnormals), some NaN."""
    pools = [[c, up, down] for c, up, down in NEIGHBOURS]
    pools[-1] += [-0.0, 1e-323, -1e-323]
    v = np.array([rng.choice(pools[k % len(pools)], n) for k in range(count)]).reshape(count, n)
    v[rng.random(v.shape) < 0.1] = NAN
    return v


def random_lanes(count, n, rng):
    """Few distinct values (many ties), both zeros, some NaN and infinities."""
    v = rng.choice([-2.0, -1.0, -0.0, 0.0, 1.0, 2.0, 3.0], (count, n))
    v[rng.random(v.shape) < 0.15] = NAN
    v[rng.random(v.shape) < 0.03] = INF
    v[rng.random(v.shape) < 0.03] = -INF
    return v


def layouts(v):
    """The same values in several memory layouts, with their names."""
    out = [("row-major", to_ours(v))]
    if v.ndim >= 2:
        out.append(("column-major", to_ours(v.T).T))
        # every other element: gaps between the elements of every lane
        out.append(("strided", to_ours(np.stack([v, np.full(v.shape, 99.0)], -1)).T[0].T))
    if v.ndim == 3:
        out.append(("permuted", t.transpose_axes(to_ours(np.transpose(v, (1, 2, 0))), [2, 0, 1])))
    return out


def to_ours(v):
    return t.array(v.tolist()) if v.size else t.zeros(v.shape)


def extrema_inputs():
    """(label, NumPy values, axes) of every input, the same in every process."""
    rng = np.random.default_rng(2024)
    inputs = []
    for n in LENGTHS:
        lanes = (special_lanes(n, rng) + random_lanes(9, n, rng).tolist()
                 + near_lanes(8, n, rng).tolist())
        m = np.array(lanes).reshape(len(lanes), n)
        inputs.append((f"lanes of {n}", m, (0, 1)))
        inputs.append((f"lanes of {n} side by side", m.T.copy(), (0,)))
    inputs.append(("lanes of 129, 1-D", random_lanes(1, 129, rng)[0], (0,)))
    inputs.append(("no lanes", np.zeros((0, 5)), (0, 1)))
    for shape in [(3, 17, 33), (2, 65, 5), (5, 4, 9), (2, 0, 3)]:
        inputs.append((f"{shape}", random_lanes(1, int(np.prod(shape)), rng).reshape(shape),
                       (0, 1, 2)))
    # rows wider than one segment of lanes
    inputs.append(("rows of 2100", random_lanes(4, 2100, rng), (0,)))
    # more lanes than one segment, not a whole number of vectors of them
    for n in (1, 3, 5, 8, 10, 17, 50, 100):
        lanes = np.array(special_lanes(n, rng)).reshape(-1, n)
        lanes = np.concatenate([lanes, near_lanes(200, n, rng)])
        many = np.concatenate([lanes, random_lanes(2053 - len(lanes), n, rng)])
        inputs.append((f"2053 lanes of {n}", many, (1,)))
    return inputs


def extrema_results():
    """{(input, layout, call, axis): result bits} of the functions under test."""
    out = {}
    for label, v, axes in extrema_inputs():
        for layout, a in layouts(v):
            for name, call in CALLS.items():
                for axis in axes + ((None,) if name in WITHOUT_AXIS else ()):
                    r = call(a, axis)
                    out[label, layout, name, axis] = (r.shape, [bits_of(x) for x in
                                                                r.ravel().tolist()])
    return out


def expected():
    want = {}
    for label, v, axes in extrema_inputs():
        for name in CALLS:
            rule = LANE_RULES[RULE_OF.get(name, name)]
            for axis in axes + ((None,) if name in WITHOUT_AXIS else ()):
                values = by_lane(v, axis, rule)
                shape = list(v.shape)
                if axis is None:
                    shape = [1] * v.ndim if name.endswith("keepdims") else []
                elif name.endswith("keepdims"):
                    shape[axis] = 1
                else:
                    del shape[axis]
                if name.startswith("arg") and not shape:
                    shape = [1]
                want[label, name, axis] = (tuple(shape), values)
    return want


def is_nan_bits(b):
    return b & 0x7FF0000000000000 == 0x7FF0000000000000 and b & 0xFFFFFFFFFFFFF != 0


def mismatches(got, want):
    wrong = []
    for (label, layout, name, axis), (shape, values) in got.items():
        w_shape, w_values = want[label, name, axis]
        w_values = [bits_of(x) for x in w_values]
        if name == "ptp":  # inf - inf is a NaN of the hardware's
            values = ["nan" if is_nan_bits(b) else b for b in values]
            w_values = ["nan" if is_nan_bits(b) else b for b in w_values]
        if shape != w_shape or values != w_values:
            wrong.append((label, layout, name, axis))
    return wrong


@pytest.fixture(scope="module")
def want():
    return expected()


def test_extrema_follow_the_walk_of_each_lane(want):
    got = extrema_results()
    assert len(got) > 1000
    assert mismatches(got, want) == []


# TRELVAN_STATS_VECTOR_BYTES makes a process run the kernels of narrower
# vectors (wider than the machine's, its own).
@pytest.mark.parametrize("width", ["16", "32", "64"])
def test_extrema_on_every_vector_width(want, width):
    got = results_at_width("TRELVAN_STATS_VECTOR_BYTES", width, "test_reductions_extrema",
                           "extrema_results")
    assert mismatches(got, want) == []

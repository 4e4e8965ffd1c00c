"""sort, argsort (functions and methods), lexsort and sort_complex."""

import functools
import hashlib
import math
import os
import pickle
import resource
import struct
import subprocess
import sys

import numpy as np
import pytest

import trelvan as t
from bitutil import (Seq, bits, bits_of, check_borrow_refused, check_error, ours,
                     same_for_every_thread_count, strides)

NAN = math.nan
INF = math.inf
# NaNs that differ in sign and payload: their order among themselves shows.
NAN_A = struct.unpack("<d", struct.pack("<Q", 0x7FF8000000000001))[0]
NAN_B = struct.unpack("<d", struct.pack("<Q", 0xFFF8000000000002))[0]

# Runs up to this length are sorted by insertion; longer runs of values and
# runs of positions from SPREAD_MIN on whose numbers span a finite range are
# first spread by value (values over n buckets, positions over 2n, up to
# 2**14); the rest are split on digits whose width follows the powers of two
# up to 4096.
INSERTION_MAX = 16
SPREAD_MIN = 128
SWITCH_SIZES = [0, 1, 2, 3, INSERTION_MAX - 1, INSERTION_MAX, INSERTION_MAX + 1,
                31, 32, 33, 63, 64, 65, SPREAD_MIN - 1, SPREAD_MIN, SPREAD_MIN + 1,
                255, 256, 257, 1023, 1024, 1025, 2047, 2048, 2049, 4095, 4096, 4097, 8191, 8192, 8193, 70_000]
# Runs of more than 2**15 values or 2**14 positions are first spread over 256
# buckets only; a scatter of 2**16 items or more takes four parts at once.
LONG_SIZES = [2**14 - 1, 2**14, 2**14 + 1, 2**15 - 1, 2**15, 2**15 + 1, 2**16 - 1, 2**16, 2**16 + 1]
# On 256-bit vectors value runs from this length on go to the vectorised
# sort, which is not stable: NaNs and the zeros are put in place around it.
VECTOR_MIN = 2**16


def level(v):
    """The sort key of one value: numbers ascending (the zeros equal), NaNs after."""
    return (True, 0.0) if v != v else (False, v)


def stable_order(values):
    return sorted(range(len(values)), key=lambda i: level(values[i]))


def sorted_values(values):
    return [values[i] for i in stable_order(values)]


def tricky(n, seed, infinities=True):
    """n values full of ties: zeros of both signs, NaNs with payloads, infinities
    (unless told not to: they leave no finite range to spread over),
    neighbours one ulp apart and repeated small integers."""
    rng = np.random.default_rng(seed)
    pool = np.array([0.0, -0.0, NAN, NAN_A, NAN_B, INF if infinities else 7.0,
                     -INF if infinities else -7.0, 1.0, np.nextafter(1.0, 2.0),
                     np.nextafter(1.0, 0.0), -1.0, 2.0, -2.5, 1e-310, -1e-310, 3.0])
    x = pool[rng.integers(0, pool.size, n)]
    wide = rng.random(n) < 0.3
    x[wide] = rng.normal(0.0, 1e3, int(wide.sum()))
    return x.tolist()


def mostly_distinct(n, seed):
    """n normal values, one in ten replaced by a NaN with a sign and payload or by a
    repeat of a value already there, and three zeros of each sign: after a spread
    the runs come nearly in order, the few zeros in one short run."""
    rng = np.random.default_rng(seed)
    x = rng.normal(0.0, 1.0, n)
    odd = np.flatnonzero(rng.random(n) < 0.1)
    x[odd] = np.where(rng.random(odd.size) < 0.5, np.array([NAN_A, NAN_B])[odd % 2],
                      x[rng.integers(0, n, odd.size)])
    x[rng.choice(n, 6, replace=False)] = [0.0, -0.0, -0.0, 0.0, 0.0, -0.0]
    return x.tolist()


def replaced(x, rng, share, by):
    """x with about `share` of its values replaced by values drawn from `by`."""
    odd = rng.random(x.size) < share
    x[odd] = rng.choice(by, int(odd.sum()))
    return x


# Kinds of input that a sort has to get right: rng, n -> values.
KINDS = {
    "many duplicates": lambda rng, n: rng.integers(-40, 40, n) * 0.25,
    "all equal": lambda rng, n: np.full(n, 2.5),
    "all -0.0": lambda rng, n: np.full(n, -0.0),
    "sorted": lambda rng, n: np.sort(rng.normal(size=n)),
    # with a run of zeros of both signs in the middle
    "reversed": lambda rng, n: np.sort(replaced(rng.normal(size=n), rng, 0.1, [0.0, -0.0]))[::-1],
    "few distinct": lambda rng, n: rng.choice([1.0, -3.0, 0.0, -0.0, INF, NAN_B, 1e-310], n),
    "NaN-heavy": lambda rng, n: replaced(rng.normal(size=n), rng, 0.9, [NAN, NAN_A, NAN_B]),
    "zero-heavy": lambda rng, n: replaced(rng.normal(size=n), rng, 0.9, [0.0, -0.0]),
    # half the values equal the greatest
    "top-heavy": lambda rng, n: np.where(np.arange(n) % 2 == 0, 1e300, rng.normal(size=n)),
}


def lanes_sorted_one_by_one(f, x, axis):
    """f applied to each lane of the NumPy array x along axis as a 1-D array."""
    moved = np.moveaxis(x, axis, -1)
    out = np.empty(moved.shape)
    for idx in np.ndindex(moved.shape[:-1]):
        out[idx] = np.array(f(ours(moved[idx])).tolist())
    return np.moveaxis(out, -1, axis)


# --- values and positions ---------------------------------------------------------------------

@pytest.mark.parametrize("call, want", [
    (lambda: t.argsort(t.array([2.0, 1.0, 2.0, 1.0])), [1.0, 3.0, 0.0, 2.0]),
    (lambda: t.sort(t.array([0.0, -0.0])), [0.0, -0.0]),
    (lambda: t.sort(t.array([-0.0, 0.0])), [-0.0, 0.0]),
    (lambda: t.sort(t.array([[3.0, 1.0, 2.0], [0.0, 5.0, 4.0]]), 0), [[0.0, 1.0, 2.0], [3.0, 5.0, 4.0]]),
    (lambda: t.sort(t.array([[3.0, 1.0, 2.0], [0.0, 5.0, 4.0]])), [[1.0, 2.0, 3.0], [0.0, 4.0, 5.0]]),
    (lambda: t.sort(t.array([[3.0, 1.0, 2.0], [0.0, 5.0, 4.0]]), -2), [[0.0, 1.0, 2.0], [3.0, 5.0, 4.0]]),
    (lambda: t.argsort(t.array([[3.0, 1.0, 2.0], [0.0, 5.0, 4.0]]), 0), [[1.0, 0.0, 0.0], [0.0, 1.0, 1.0]]),
    (lambda: t.array([[3.0, 1.0, 2.0], [0.0, 5.0, 4.0]]).sort(), [[1.0, 2.0, 3.0], [0.0, 4.0, 5.0]]),
    (lambda: t.array([[3.0, 1.0, 2.0], [0.0, 5.0, 4.0]]).argsort(axis=0), [[1.0, 0.0, 0.0], [0.0, 1.0, 1.0]]),
    (lambda: t.sort(a=t.array([3.0, NAN, 1.0, -INF]), axis=0), [-INF, 1.0, 3.0, NAN]),
    (lambda: t.argsort(t.array([NAN, 2.0, NAN, 1.0])), [3.0, 1.0, 0.0, 2.0]),
    (lambda: t.sort(t.array([2.0 + 5j, 1.0 - 1j])), [1.0, 2.0]),
    (lambda: t.argsort(t.array([2.0 + 5j, 1.0 - 1j])), [1.0, 0.0]),
    (lambda: t.sort(t.zeros((0,))), []),
    (lambda: t.argsort(t.zeros((2, 0)), 0), [[], []]),
])
def test_sort_values(call, want):
    got = call()
    assert got.dtype == "float64"
    assert bits(got) == [bits_of(v) for v in np.ravel(np.array(want, dtype=float))]
    assert got.shape == np.shape(want)


@pytest.mark.parametrize("infinities", [True, False])
@pytest.mark.parametrize("n", SWITCH_SIZES)
def test_every_size_gives_the_stable_nan_last_order(n, infinities):
    x = tricky(n, seed=n, infinities=infinities)
    order = stable_order(x)
    assert t.argsort(ours(x)).tolist() == [float(i) for i in order]
    assert bits(t.sort(ours(x))) == [bits_of(x[i]) for i in order]


@pytest.mark.parametrize("make", [lambda n: tricky(n, seed=n, infinities=False),
                                  lambda n: mostly_distinct(n, seed=n)],
                         ids=["ties", "mostly distinct"])
@pytest.mark.parametrize("n", LONG_SIZES)
def test_long_runs_give_the_stable_nan_last_order(n, make):
    x = make(n)
    order = stable_order(x)
    assert t.argsort(ours(x)).tolist() == [float(i) for i in order]
    assert bits(t.sort(ours(x))) == [bits_of(x[i]) for i in order]
    # Rows are sorted where they lie, columns through a copy.
    two = np.array(make(2 * n)).reshape(2, n)
    want = [bits_of(v) for row in two for v in sorted_values(row.tolist())]
    assert bits(t.sort(ours(two), 1)) == want
    assert bits(t.sort(ours(two.T), 0).T) == want


@pytest.mark.parametrize("n", [INSERTION_MAX + 1, 100, VECTOR_MIN - 1, VECTOR_MIN, VECTOR_MIN + 1])
@pytest.mark.parametrize("kind", KINDS)
def test_kinds_of_input_give_the_stable_nan_last_order(kind, n):
    x = KINDS[kind](np.random.default_rng(n), n).tolist()
    want = [bits_of(v) for v in sorted_values(x)]
    assert bits(t.sort(ours(x))) == want
    # a lane read and written with a stride
    two = np.stack([x, x[::-1]], axis=1)
    got = t.sort(ours(two), 0)
    assert bits(got.T) == want + [bits_of(v) for v in sorted_values(x[::-1])]


# --- the vector sort on every vector width --------------------------------------------------

# Runs of values go to the vector sort (as integer keys) from 512 values on
# vectors of 512 bits or more, from 2**16 on 256 bits, never on 128 bits; the
# keys of few distinct values go to it from 49 on every width.
# TRELVAN_SORT_VECTOR_BYTES makes a process follow another width's rule, and
# on a wider machine also run the sorter of that width (AVX2's, SSE4's), so
# that every length here is sorted both ways and by every sorter the machine
# can run; 2000 also takes the sort of distinct values rather than the hash.
WIDTHS = ["64", "32", "16"]
WIDTH_SIZES = [511, 512, 513, 2000, 4096, 7000, 2**16 - 1, 2**16, 2**16 + 1]
DBL_MAX = sys.float_info.max
# NaNs whose keys, raw or in the total order, are the extreme ones, and the
# nearest to the infinities
NAN_PAYLOADS = [NAN, NAN_A, NAN_B] + [struct.unpack("<d", struct.pack("<Q", b))[0] for b in (
    0xFFFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFF, 0x7FF0000000000001, 0xFFF0000000000001)]


FEW_SPECIAL = np.r_[[INF, -INF, 0.0, -0.0, DBL_MAX, -DBL_MAX, 5e-324, -5e-324, 1e-310, -1e-310],
                    NAN_PAYLOADS, 1.0 + np.arange(60) * 2.0**-52, -(1.0 - np.arange(60) * 2.0**-53),
                    np.arange(1, 61) * 2.0**-1070, 3.0 - np.arange(60) * 2.0**-51]


def placed(x, rng, count, by):
    """x with `count` of its places set to values drawn from `by`."""
    x[rng.choice(x.size, count, replace=False)] = rng.choice(by, count)
    return x


def ulps_below(rng, n, common):
    """n values, all `common` but about one in ten one to four ulps below it."""
    return np.where(rng.random(n) < 0.1,
                    common - rng.integers(1, 5, n) * np.spacing(np.nextafter(common, 0.0)), common)


def subnormals(rng, n):
    x = rng.integers(1, 2**52, n).view(np.float64) * rng.choice([-1.0, 1.0], n)
    return replaced(x, rng, 0.05, [0.0, -0.0, 2.2250738585072014e-308])


# Values that a sort of doubles by epsilon steps or a sentinel gets wrong,
# and the ties that the zeros and NaNs bring.
SPECIAL_KINDS = {
    "a few +inf": lambda rng, n: placed(rng.normal(size=n), rng, 3, [INF]),
    "-inf": lambda rng, n: replaced(rng.normal(size=n), rng, 0.02, [-INF, -INF, -INF, INF]),
    "DBL_MAX beside +inf": lambda rng, n: replaced(rng.normal(size=n), rng, 0.05,
                                                   [DBL_MAX, INF, -DBL_MAX]),
    "ulps below 0.75": lambda rng, n: ulps_below(rng, n, 0.75),
    "tiny values below 0.0": lambda rng, n: np.where(
        rng.random(n) < 0.1, -rng.integers(1, 101, n) * 1e-20, 0.0),
    "ulps below 3.0": lambda rng, n: ulps_below(rng, n, 3.0),
    "subnormals": subnormals,
    "zeros of both signs": lambda rng, n: rng.choice([0.0, -0.0, 1.0], n),
    "NaN payloads": lambda rng, n: replaced(rng.normal(size=n), rng, 0.2, NAN_PAYLOADS),
    # few enough distinct values that the distinct-value functions sort their
    # keys alone, and more than the insertion sort takes: the extreme keys
    # reach the vector sort
    "a few hundred special values": lambda rng, n: rng.choice(FEW_SPECIAL, n),
}
WIDTH_KINDS = dict(KINDS, **SPECIAL_KINDS, **{
    # a value of magnitude 2 or more in most places
    "common large value": lambda rng, n: replaced(
        rng.normal(size=n), rng, 0.9, [1e300] * 5 + [-3.0, 0.0, -0.0, NAN_A]),
})
# A million values of the mixes that went wrong most, through the main paths.
MILLION_KINDS = ["a few +inf", "tiny values below 0.0", "zeros of both signs"]
MILLION_OPS = ["sort", "sort of rows", "unique", "union1d", "isin"]

SORT_AT_WIDTH = """
import hashlib, pickle, sys
import trelvan as t

def digest(a):
    return hashlib.sha256(bytes(memoryview(a))).hexdigest()

OPS = {
    "sort": lambda a, b: t.sort(a),
    "argsort": lambda a, b: t.argsort(a),
    "ndarray.sort": lambda a, b: a.sort(),
    "sort of rows": lambda a, b: t.sort(t.stack([a, b], 0), 1),
    "sort of columns": lambda a, b: t.sort(t.stack([a, b], 1), 0),
    "unique": lambda a, b: t.unique(a),
    "intersect1d": t.intersect1d,
    "union1d": t.union1d,
    "setdiff1d": t.setdiff1d,
    "setxor1d": t.setxor1d,
    "isin": t.isin,
}
out = []
for x, y, ops in pickle.load(sys.stdin.buffer):
    a, b = t.bytes_to_floats(x), t.bytes_to_floats(y)
    out.append([digest(OPS[op](a, b)) for op in ops])
pickle.dump(out, sys.stdout.buffer)
"""


def digest(x):
    return hashlib.sha256(np.ascontiguousarray(x).tobytes()).hexdigest()


def total_keys(x):
    """The keys of the total order: numbers ascending, -0.0 before 0.0, NaNs at both ends."""
    b = x.view(np.uint64)
    return np.where(b >> np.uint64(63) == 1, ~b, b | np.uint64(1 << 63))


def from_total_keys(k):
    return np.where(k >> np.uint64(63) == 1, k & ~np.uint64(1 << 63), ~k).view(np.float64)


def distinct(k):
    """The distinct unsigned keys of k, ascending."""
    k = np.sort(k)
    return k[np.concatenate([[True], k[1:] != k[:-1]])]


def total_order_set_keys(x):
    """Keys of the distinct values by the total order, zeros as 0.0, each run of NaNs merged."""
    keys = distinct(total_keys(np.where(x == 0.0, 0.0, x)))
    nan = np.isnan(from_total_keys(keys))
    if nan.all():
        return keys[:1]
    first, end = int(np.argmax(~nan)), len(keys) - int(np.argmax(~nan[::-1]))
    return np.concatenate([keys[:first][:1], keys[first:end], keys[end:][:1]])


def total_order_set(x):
    return from_total_keys(total_order_set_keys(x))


def members(k, of):
    """Which of the keys k are among the ascending keys `of`."""
    if len(of) == 0:
        return np.zeros(len(k), dtype=bool)
    return of[np.minimum(np.searchsorted(of, k), len(of) - 1)] == k


class Expected:
    """What the functions must give for x and y, from NumPy; what several of
    them share is worked out once."""

    def __init__(self, x, y):
        self.x, self.y = x, y

    @functools.cached_property
    def sorted(self):
        return np.sort(self.x, kind="stable"), np.sort(self.y, kind="stable")

    @functools.cached_property
    def sets(self):
        return total_order_set_keys(self.x), total_order_set_keys(self.y)

    @functools.cached_property
    def shared(self):
        kx, ky = self.sets
        return members(kx, ky), members(ky, kx)


WANT_AT_WIDTH = {
    "sort": lambda e: e.sorted[0],
    "argsort": lambda e: np.argsort(e.x, kind="stable").astype(float),
    "ndarray.sort": lambda e: e.sorted[0],
    "sort of rows": lambda e: np.stack(e.sorted),
    "sort of columns": lambda e: np.stack(e.sorted, 1),
    "unique": lambda e: distinct(e.x.view(np.uint64)).view(np.float64),
    "intersect1d": lambda e: from_total_keys(e.sets[0][e.shared[0]]),
    "union1d": lambda e: total_order_set(np.concatenate([e.x, e.y])),
    "setdiff1d": lambda e: from_total_keys(e.sets[0][~e.shared[0]]),
    "setxor1d": lambda e: from_total_keys(
        np.sort(np.concatenate([e.sets[0][~e.shared[0]], e.sets[1][~e.shared[1]]]))),
    "isin": lambda e: np.isin(e.x, e.y).astype(float),
}


@pytest.fixture(scope="module")
def width_cases():
    """The inputs of every kind and length: x, and y holding half of x's values
    in another order and half of another draw of its kind; with the digests of
    what each function must give for them."""
    inputs, want = [], []
    cases = [(kind, n, list(WANT_AT_WIDTH)) for kind in WIDTH_KINDS for n in WIDTH_SIZES]
    cases += [(kind, 10**6, MILLION_OPS) for kind in MILLION_KINDS]
    for kind, n, ops in cases:
        rng = np.random.default_rng(n)
        make = WIDTH_KINDS[kind]
        x = np.asarray(make(rng, n), dtype=float)
        y = np.where(rng.random(n) < 0.5, rng.permutation(x), np.asarray(make(rng, n), dtype=float))
        inputs.append((x.tobytes(), y.tobytes(), ops))
        e = Expected(x, y)
        want.append((kind, n, ops, [digest(WANT_AT_WIDTH[op](e)) for op in ops]))
    return pickle.dumps(inputs), want


@pytest.mark.parametrize("width", WIDTHS)
def test_kinds_of_input_on_every_vector_width(width_cases, width):
    inputs, want = width_cases
    env = dict(os.environ, TRELVAN_SORT_VECTOR_BYTES=width)
    out = subprocess.run([sys.executable, "-c", SORT_AT_WIDTH], input=inputs, env=env,
                         capture_output=True)
    assert out.returncode == 0, out.stderr.decode()
    got = pickle.loads(out.stdout)
    wrong = [(kind, n, op) for (kind, n, ops, w), g in zip(want, got)
             for op, wo, go in zip(ops, w, g) if wo != go]
    assert wrong == []


@pytest.mark.parametrize("x", [
    [5.0] * 40,                                    # nothing to split
    [NAN, NAN_B, NAN_A] * 20,                      # NaNs only: input order
    [-0.0, 0.0] * 30,                              # zeros only: input order
    [1.0 + k * 2.0**-52 for k in range(300)][::-1],  # keys differ in the last bits only
    [float(2**k) for k in range(-60, 60)][::-1],     # keys differ in the exponent only
    [float(v) for v in range(5000, 0, -1)],
    [2.0**k for k in range(-1000, 1000)][::-1],      # each spread splits off only the top
    [1.0 + k * 2.0**-52 for k in range(3000)] + [1e300, -1e300],  # one crowded bucket
    [1e308, -1e308, 5.0, NAN, 0.0, -0.0] * 40,       # a range past the largest float
    [NAN_B] * 200 + [-0.0] * 100 + [0.0] * 100,      # NaNs and zeros alone
])
def test_degenerate_runs(x):
    assert bits(t.sort(ours(x))) == [bits_of(v) for v in sorted_values(x)]
    assert t.argsort(ours(x)).tolist() == [float(i) for i in stable_order(x)]


@pytest.mark.parametrize("infinities", [True, False])
@pytest.mark.parametrize("shape", [(2, 2), (5, 37), (37, 5), (3, 4, 50), (2, 3000), (4, 1, 200)])
def test_lanes_match_one_dimensional_sorts_bit_for_bit(shape, infinities):
    x = np.array(tricky(int(np.prod(shape)), seed=len(shape), infinities=infinities)).reshape(shape)
    a = ours(x)
    for axis in range(len(shape)):
        for f in (t.sort, t.argsort):
            want = lanes_sorted_one_by_one(f, x, axis)
            assert bits(f(a, axis)) == bits(ours(want)), (f, axis)
            assert bits(f(a, axis - len(shape))) == bits(ours(want)), (f, axis)


def test_lanes_come_out_the_same_for_every_thread_count():
    a = ours(np.array(tricky(60 * 700, seed=3)).reshape(60, 700))
    same_for_every_thread_count(lambda: (bits(t.sort(a)), bits(t.argsort(a, 0))))


def row_major_strides(shape):
    return tuple(int(np.prod(shape[k + 1:])) for k in range(len(shape)))


def test_views_give_row_major_results_and_arguments_stay_unchanged():
    x = np.array(tricky(6 * 50, seed=9)).reshape(6, 50)
    x3 = np.array(tricky(4 * 5 * 30, seed=10)).reshape(4, 5, 30)
    for view, np_view in [(ours(x).T, x.T), (ours(x.T).T, x),
                          (t.swapaxes(ours(x3), 0, 2), np.swapaxes(x3, 0, 2))]:
        before = bits(view)
        for f in (t.sort, t.argsort):
            for axis in range(view.ndim):
                got = f(view, axis)
                assert strides(got) == row_major_strides(view.shape)
                assert bits(got) == bits(ours(lanes_sorted_one_by_one(f, np_view, axis)))
        for m in (view.sort, view.argsort):
            assert strides(m(0)) == row_major_strides(view.shape)
        assert bits(view) == before


@pytest.mark.parametrize("shape, axis", [((1000,), 0), ((30, 40), 0), ((30, 40), 1), ((4, 5, 6), 1)])
def test_numpy_agrees_on_nan_free_stable_sorts(shape, axis):
    x = np.random.default_rng(5).integers(-20, 20, shape) * 0.5
    assert t.sort(ours(x), axis).tolist() == np.sort(x, axis, kind="stable").tolist()
    assert t.argsort(ours(x), axis).tolist() == np.argsort(x, axis, kind="stable").tolist()


@pytest.mark.parametrize("shape", [(0,), (3, 0, 2**28, 2**29), (2**40, 0), (0, 2**40)])
def test_empty_arrays_keep_their_shape_at_once(shape):
    a = t.zeros(shape)
    for axis in range(-len(shape), len(shape)):
        for got in (t.sort(a, axis), t.argsort(a, axis), a.sort(axis), a.argsort(axis),
                    t.sort_complex(a, axis)):
            assert got.shape == shape
    assert t.sort_complex(a).dtype == "complex128"


# --- errors ---------------------------------------------------------------------------------

A = t.array([1.0, 2.0])


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: t.sort(t.array(1.0)), ValueError, "Axis out of bounds", None),
    (lambda: t.sort(t.array(1.0), 0), ValueError, "Axis out of bounds", None),
    (lambda: t.argsort(t.array(1.0), -1), ValueError, "Axis out of bounds", None),
    (lambda: t.array(1.0).sort(), ValueError, "Axis out of bounds", None),
    (lambda: t.sort(t.zeros((2, 3)), 2), ValueError, "Axis out of bounds", None),
    (lambda: t.argsort(t.zeros((2, 3)), -3), ValueError, "Axis out of bounds", None),
    (lambda: t.zeros((2, 3)).argsort(2), ValueError, "Axis out of bounds", None),
    (lambda: t.sort(t.zeros((2, 0)), 2), ValueError, "Axis out of bounds", None),
    (lambda: t.sort(A, -2**63), ValueError, "Axis out of bounds", None),
    (lambda: t.sort(None), TypeError, "'None' is not an instance of 'ndarray'", "a"),
    (lambda: t.argsort([1.0]), TypeError, "'list' object is not an instance of 'ndarray'", "a"),
    (lambda: t.sort(A, None), TypeError, None, "axis"),
    (lambda: t.argsort(A, 0.0), TypeError, None, "axis"),
    (lambda: A.sort(axis=None), TypeError, None, "axis"),
    (lambda: t.sort(A, 2**63), OverflowError, None, "axis"),
    (lambda: t.sort_complex(A, 1), ValueError, "Axis out of bounds", None),
    (lambda: t.sort_complex(t.zeros((2, 2)), 2), ValueError, "Axis out of bounds", None),
    (lambda: t.sort_complex(t.zeros((2, 2)), None), TypeError, None, "axis"),
    (lambda: t.sort_complex(5.0), TypeError, "'float' object is not an instance of 'ndarray'", "a"),
    (lambda: t.lexsort(5), TypeError, None, "keys"),
    (lambda: t.lexsort("ab"), TypeError, None, "keys"),
    (lambda: t.lexsort([A, 1.0]), TypeError, "'float' object is not an instance of 'ndarray'", "keys"),
])
def test_argument_errors(call, exc, text, note):
    check_error(call, exc, text, note)


@pytest.mark.parametrize("call, note", [
    (lambda a: t.sort(a), "a"),
    (lambda a: t.argsort(a, 0), "a"),
    (lambda a: a.sort(), None),
    (lambda a: a.argsort(), None),
    (lambda a: t.lexsort([t.array([1.0, 2.0]), a]), "keys"),
    (lambda a: t.sort_complex(a), "a"),
])
def test_exclusively_borrowed_array_is_refused(under_exclusive_borrow, call, note):
    check_borrow_refused(under_exclusive_borrow(call, t.array([1.0, 2.0])), note)


# --- lexsort ----------------------------------------------------------------------------------

def lex_order(keys):
    n = len(keys[0])
    return sorted(range(n), key=lambda i: tuple(level(k[i]) for k in reversed(keys)))


@pytest.mark.parametrize("keys, want", [
    ([[1.0, 2.0, 1.0, 2.0], [0.0, 0.0, 1.0, 1.0]], [0.0, 1.0, 2.0, 3.0]),
    ([[0.0, 0.0, 1.0, 1.0], [1.0, 2.0, 1.0, 2.0]], [0.0, 2.0, 1.0, 3.0]),
    ([[3.0, 1.0, 2.0, 1.0]], [1.0, 3.0, 2.0, 0.0]),
    ([], []),
    ([[]], []),
    ([[7.0]], [0.0]),
    # two NaNs tie at their level and the next key decides; a NaN goes after numbers
    ([[5.0, 4.0, 3.0], [NAN, NAN_B, 1.0]], [2.0, 1.0, 0.0]),
    # -0.0 and 0.0 tie
    ([[2.0, 1.0], [0.0, -0.0]], [1.0, 0.0]),
    # longer keys: only their first n elements count
    ([[2.0, 1.0], [0.0, 0.0, -9.0]], [1.0, 0.0]),
])
def test_lexsort_values(keys, want):
    got = t.lexsort([ours(k) for k in keys])
    assert got.tolist() == want and got.dtype == "float64" and got.shape == (len(want),)


def test_lexsort_accepts_tuples_sequences_and_complex_keys():
    k = [t.array([2.0 + 1j, 1.0 - 5j]), t.array([0.0, 0.0])]
    assert t.lexsort(tuple(k)).tolist() == [1.0, 0.0]
    assert t.lexsort(Seq(*k)).tolist() == [1.0, 0.0]
    assert t.lexsort(keys=k).tolist() == [1.0, 0.0]


@pytest.mark.parametrize("n", [2, INSERTION_MAX + 1, 300, 5000])
def test_lexsort_chains_the_levels(n):
    keys = [tricky(n, seed=s) for s in range(3)]
    coarse = (np.array(tricky(n, seed=7)) > 0).astype(float).tolist()  # many ties
    for ks in (keys, [keys[0], coarse], [keys[1], coarse, coarse]):
        assert t.lexsort([ours(k) for k in ks]).tolist() == [float(i) for i in lex_order(ks)]
    x = np.random.default_rng(n).integers(0, 4, (3, n)).astype(float)
    assert t.lexsort([ours(k) for k in x]).tolist() == np.lexsort(x).tolist()


def test_lexsort_key_of_ties_leaves_the_order_to_the_others():
    x = tricky(40, seed=2)
    same = t.broadcast_to(t.array([5.0]), (40,))
    assert t.lexsort([ours(x), same]).tolist() == [float(i) for i in stable_order(x)]
    assert t.lexsort([same, ours(x)]).tolist() == [float(i) for i in stable_order(x)]


LEX_TEXT = "lexsort keys must be 1-D and at least as long as the first key"


@pytest.mark.parametrize("keys", [
    [t.zeros((2, 2))],
    [t.array([1.0, 2.0]), t.array([1.0])],
    [t.array([1.0, 2.0]), t.zeros((2, 1))],
    [t.array([1.0, 2.0]), t.array(3.0)],
    [t.array([1.0, 2.0, 3.0]), t.zeros((0,))],
])
def test_lexsort_refuses_keys_it_cannot_compare(keys):
    check_error(lambda: t.lexsort(keys), ValueError, LEX_TEXT)


@pytest.mark.parametrize("keys, want", [
    ([t.array([4.0]), t.zeros((3, 3))], [0.0]),
    ([t.array(4.0), t.zeros((0,))], [0.0]),
    ([t.zeros((1, 1)), t.array(1.0)], [0.0]),
    ([t.zeros((0,)), t.zeros((2, 2))], []),
    ([t.zeros((0, 3))], []),
])
def test_lexsort_first_key_of_at_most_one_element_needs_no_comparison(keys, want):
    assert t.lexsort(keys).tolist() == want


# --- sort_complex -----------------------------------------------------------------------------

def complex_lane(re, im):
    return sorted(zip(re, im), key=lambda z: (level(z[0]), level(z[1])))


@pytest.mark.parametrize("call, want", [
    (lambda: t.sort_complex(t.array([3.0, 1.0, 2.0])), [1 + 0j, 2 + 0j, 3 + 0j]),
    (lambda: t.sort_complex(t.array([1 + 2j, 1 - 1j, 0 + 5j])), [0 + 5j, 1 - 1j, 1 + 2j]),
    (lambda: t.sort_complex(t.array([[2 + 1j, 1 + 0j], [1 + 0j, 2 - 1j]]), 0),
     [[1 + 0j, 1 + 0j], [2 + 1j, 2 - 1j]]),
    (lambda: t.sort_complex(t.array([[2 + 1j, 1 + 0j], [1 + 0j, 2 - 1j]])),
     [[1 + 0j, 2 + 1j], [1 + 0j, 2 - 1j]]),
    (lambda: t.sort_complex(a=t.array([[3.0, 1.0], [0.0, -1.0]]), axis=-2), [[0j, -1 + 0j], [3 + 0j, 1 + 0j]]),
    (lambda: t.sort_complex(t.array(2 - 3j)), 2 - 3j),
])
def test_sort_complex_values(call, want):
    got = call()
    assert got.dtype == "complex128" and got.tolist() == want


def test_sort_complex_of_a_real_0d_array_is_a_real_copy():
    got = t.sort_complex(t.array(3.0), 5)
    assert got.dtype == "float64" and got.tolist() == 3.0


@pytest.mark.parametrize("n", [2, INSERTION_MAX + 1, 1000])
def test_sort_complex_orders_by_real_then_imaginary_part_nan_last(n):
    re, im = tricky(n, seed=11), tricky(n, seed=12)
    re = [(r if k % 3 else 1.0) for k, r in enumerate(re)]  # equal real parts: im decides
    z = t.array([complex(r, i) for r, i in zip(re, im)])
    got = t.sort_complex(z)
    want = complex_lane(re, im)
    lane = got.tolist()
    assert [bits_of(c.real) for c in lane] == [bits_of(r) for r, _ in want]
    assert [bits_of(c.imag) for c in lane] == [bits_of(i) for _, i in want]


def test_sort_complex_sorts_each_lane_and_agrees_with_numpy():
    rng = np.random.default_rng(4)
    z = rng.integers(-3, 3, (6, 7)) + 1j * rng.integers(-3, 3, (6, 7))
    a = t.array(z.tolist())
    assert t.sort_complex(a, 0).tolist() == np.sort_complex(z.T).T.tolist()
    assert t.sort_complex(a.T).tolist() == np.sort_complex(z.T).tolist()
    assert np.sort_complex(z.ravel()).tolist() == t.sort_complex(t.array(z.ravel().tolist())).tolist()


# --- the interpreter lock and the pool ----------------------------------------------------------

@pytest.mark.parametrize("shape", [(1_000_000,), (1000, 1000)])
def test_sorts_release_the_interpreter_lock(calls_that_let_others_run, shape):
    a = ours(np.random.default_rng(1).random(shape))
    assert calls_that_let_others_run(lambda: t.sort(a)) > 0
    assert calls_that_let_others_run(lambda: a.argsort()) > 0


@pytest.mark.parametrize("shape, call", [((1_000_000,), t.sort), ((1000, 1000), t.argsort),
                                         ((1000, 1000), lambda a: a.sort(0))])
def test_argument_stays_borrowed_while_the_lock_is_released(changes_refused_during, shape, call):
    """Another thread trying to change the argument meanwhile is refused."""
    a = ours(np.random.default_rng(3).random(shape))
    want = bytes(memoryview(call(a)))

    class Refusal:
        def __float__(self):  # only reached when the exclusive borrow was granted
            raise LookupError

    def change():
        try:
            a.fill(Refusal())
        except LookupError:
            pass

    same = []
    refused = changes_refused_during(lambda: same.append(bytes(memoryview(call(a))) == want),
                                     change, runs=5)
    assert same == [True] * 5 and refused > 0


def test_lexsort_and_sort_complex_keep_the_interpreter_lock(calls_that_let_others_run):
    a = ours(np.random.default_rng(2).random(300_000))
    assert calls_that_let_others_run(lambda: t.lexsort([a, a]), calls=10) == 0
    assert calls_that_let_others_run(lambda: t.sort_complex(a), calls=10) == 0


def test_only_sorts_of_two_or_more_axes_use_the_pool(pool_workers_seen):
    counts = pool_workers_seen("""
        a = t.array([float(v % 97) for v in range(200_000)])
        t.sort(a); t.argsort(a); a.sort(); a.argsort()
        t.lexsort([a, a]); t.sort_complex(a.reshape((400, 500)), 0)
        print(workers())
        t.sort(t.array([[2.0, 1.0], [0.0, 3.0]]))
        print(workers())
    """)
    assert counts == [0, 2]


# --- stack use ----------------------------------------------------------------------------------

# The default thread stack of some C libraries; glibc takes its thread stacks
# from the stack limit, so lowering that shows what the pool's workers need.
SMALL_STACK = 128 * 1024

DEEP_SORT = """
import struct, sys, threading
import trelvan as t

def f(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]

# Keys that differ in the sign bit, then each in one bit four lower than the
# last, all inside one value bucket twice over: as deep as the splits go.
run = [-f(1)] + [f(1 << b) for b in range(59, 6, -4)] + [0.0] * 16 + [1e-200] * 120 + [1.0]
want = sorted(run)
# long enough for the vectorised sort
long_run = [float(i * 7919 %% 70001) for i in range(70001)]

def on_this_thread():
    a = t.array(run)
    assert t.sort(a).tolist() == want
    assert [run[int(i)] for i in t.argsort(a).tolist()] == want
    assert [run[int(i)] for i in t.lexsort([a, a]).tolist()] == want
    assert [z.real for z in t.sort_complex(a).tolist()] == want
    assert t.sort(t.array(long_run)).tolist() == sorted(long_run)
    print("ok")

def on_the_pool():
    two = t.array([run, run[::-1]])
    assert t.sort(two).tolist() == [want, want]
    assert [run[int(i)] for i in t.argsort(two).tolist()[0]] == want
    assert t.sort(t.array([long_run, long_run])).tolist()[1] == sorted(long_run)
    print("ok")

if sys.argv[1] == "thread":
    threading.stack_size(%d)
    th = threading.Thread(target=on_this_thread)
    th.start()
    th.join()
else:
    on_the_pool()
""" % SMALL_STACK


def run_deep_sort(where, limit_stack=False):
    def small_limit():
        resource.setrlimit(resource.RLIMIT_STACK, (SMALL_STACK, resource.RLIM_INFINITY))

    out = subprocess.run([sys.executable, "-c", DEEP_SORT, where], capture_output=True, text=True,
                         preexec_fn=small_limit if limit_stack else None)
    assert (out.returncode, out.stdout) == (0, "ok\n"), out.stderr


@pytest.mark.parametrize("where, limit_stack", [("thread", False), ("pool", True)],
                         ids=["calling thread", "pool workers"])
def test_deep_runs_sort_on_a_small_stack(where, limit_stack):
    run_deep_sort(where, limit_stack)


# --- running out of memory ----------------------------------------------------------------------

# Under a tightening address-space limit every sort either gives its full
# result or raises MemoryError; the process lives on.  Runs long enough for
# the vectorised sort, with zeros of both signs and NaNs to put back.
OUT_OF_MEMORY = """
import resource
import numpy as np
import trelvan as t

x = np.random.default_rng(3).normal(size=200_000)
x[::5], x[1::7], x[2::11] = -0.0, 0.0, np.nan
a, rows, cols = (t.array(v.tolist()) for v in (x, x.reshape(2, -1), x.reshape(-1, 2)))
calls = [lambda: t.sort(a), lambda: t.sort(rows), lambda: t.sort(cols, 0), lambda: t.unique(a),
         lambda: t.union1d(a, a), lambda: t.intersect1d(a, rows)]
want = [bytes(memoryview(f())) for f in calls]
used = int([l for l in open("/proc/self/status") if l.startswith("VmSize")][0].split()[1]) * 1024
seen = set()
for extra in range(0, 24 << 20, 1 << 20):
    for f, w in zip(calls, want):
        resource.setrlimit(resource.RLIMIT_AS, (used + extra, resource.RLIM_INFINITY))
        try:
            seen.add("ok" if bytes(memoryview(f())) == w else "wrong")
        except MemoryError:
            seen.add("MemoryError")
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(sorted(seen))
"""


@pytest.mark.skipif(bool(os.environ.get("TRELVAN_SANITIZED")),
                    reason="the sanitizer runtime aborts when its own mappings fail")
def test_sorts_that_run_out_of_memory_raise_memory_error():
    out = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY], capture_output=True, text=True)
    assert (out.returncode, out.stdout) == (0, "['MemoryError', 'ok']\n"), out.stderr

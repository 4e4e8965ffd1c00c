"""Picking elements by conditions (where, select_rs, extract), the nonzero
family (nonzero, ndarray.nonzero, nonzero_arrs, argwhere, flatnonzero,
count_nonzero) and the index grids ix_rs and _arange_arrays."""

import math
import os
import time

import numpy as np
import pytest

import selection_cases
import trelvan as t
from bitutil import (bits, bits_of, check_borrow_refused, check_error, column_major,
                     in_fresh_process, ours, results_at_width, strides)

NAN = math.nan
PAYLOAD_NAN = -math.nan  # a NaN with the sign bit, told apart by its bits


def values(a):
    return a.tolist()


# --- registration -------------------------------------------------------------------------

@pytest.mark.parametrize("name, signature, has_text", [
    ("where", "(condition, x=None, y=None)", False),
    ("select_rs", "(condlist, choicelist, default=0.0)", True),
    ("extract", "(condition, a)", False),
    ("nonzero", "(a)", False),
    ("nonzero_arrs", "(a)", True),
    ("argwhere", "(a)", False),
    ("flatnonzero", "(a)", False),
    ("count_nonzero", "(a)", False),
    ("ix_rs", "(args)", True),
    ("_arange_arrays", "(shape)", True),
])
def test_signature_and_docstring(name, signature, has_text):
    f = getattr(t, name)
    assert f.__text_signature__ == signature
    # the signature line leaves __doc__; what follows it stays
    assert bool((f.__doc__ or "").strip()) == has_text


def test_nonzero_method_takes_no_arguments():
    assert t.ndarray.nonzero.__text_signature__ == "($self)"
    with pytest.raises(TypeError):
        t.zeros(2).nonzero(1)


# --- where with x and y ---------------------------------------------------------------------

@pytest.mark.parametrize("cond, x, y, want", [
    # flat pairing: x and y of any shapes, the result of the condition's shape
    ([[1, 0], [0, 1]], [1, 2, 3, 4], [[5, 6], [7, 8]], [[1, 6], [7, 4]]),
    ([[1, 0], [0, 1]], [[[1, 2, 3, 4]]], [5, 6, 7, 8], [[1, 6], [7, 4]]),
    # the surplus of x and y is ignored
    ([1, 0, 0, 1], [1, 2, 3, 4, 5], [5, 6, 7, 8, 9], [1, 6, 7, 4]),
    # NaN picks x, -0.0 picks y
    ([NAN, -0.0, 0.0, 2.5], [1, 2, 3, 4], [5, 6, 7, 8], [1, 6, 7, 4]),
    (3.0, [1, 2], [5], 1.0),
    (0.0, [1], [5, 6], 5.0),
    (np.zeros((0, 3)), [1], [2], np.zeros((0, 3))),
])
def test_where_picks_by_flat_position(cond, x, y, want):
    got = t.where(ours(cond), ours(x), ours(y))
    assert got.shape == np.shape(want)
    assert values(got) == np.asarray(want, dtype=float).tolist()


def test_where_reads_every_operand_in_logical_order():
    c = np.array([[1.0, 0.0, 3.0], [0.0, NAN, 0.0]])
    x = np.arange(6.0).reshape(2, 3)
    y = -np.arange(6.0).reshape(2, 3) - 1
    want = np.where(c, x, y).tolist()
    for cond in (ours(c), column_major(c)):
        for xs in (ours(x), column_major(x)):
            for ys in (ours(y), column_major(y)):
                assert values(t.where(cond, xs, ys)) == want
    # flat pairing against a transposed x of another shape
    assert values(t.where(ours([1, 0, 1, 0, 1, 0]), ours(x).T, ours(y))) == [0, -2, 1, -4, 2, -6]


def test_where_agrees_with_numpy_on_equal_shapes():
    rng = np.random.default_rng(3)
    c = rng.integers(0, 2, (7, 11)).astype(float)
    c[rng.random((7, 11)) < 0.1] = NAN
    x, y = rng.normal(size=(7, 11)), rng.normal(size=(7, 11))
    assert values(t.where(ours(c), ours(x), ours(y))) == np.where(c, x, y).tolist()


def test_where_keeps_the_bits_it_picks_and_ignores_imaginary_parts():
    x = t.array([PAYLOAD_NAN, -0.0, 1j])
    got = t.where(t.array([1j, 1, 1]), x, t.array([7.0, 8.0, 9.0]))
    assert got.dtype == "float64"
    assert bits(got) == [bits_of(7.0), bits_of(-0.0), bits_of(0.0)]
    assert bits(t.where(t.array([1.0]), t.array([PAYLOAD_NAN]), t.array([0.0]))) == \
        [bits_of(PAYLOAD_NAN)]


@pytest.mark.parametrize("nx, ny", [(3, 4), (4, 3), (0, 0)])
def test_where_refuses_short_operands(nx, ny):
    check_error(lambda: t.where(t.ones((2, 2)), t.ones(nx), t.ones(ny)), ValueError,
                "ShapeError/OutOfBounds: out of bounds indexing")


@pytest.mark.parametrize("n", [262143, 262144])
def test_where_serial_and_pool_give_the_same_bits(n, thresholds):
    rng = np.random.default_rng(n)
    c = rng.integers(0, 3, n).astype(float)
    c[::97] = NAN
    c[1::89] = -0.0
    x, y = rng.normal(size=n), rng.normal(size=n)
    x[::101] = PAYLOAD_NAN
    y[::103] = -0.0
    C, X, Y = ours(c), ours(x), ours(y)
    thresholds(cheap=262144)
    default = t.where(C, X, Y)
    thresholds(cheap=1)
    pooled = t.where(C, X, Y)
    thresholds(cheap=2**62)
    serial = t.where(C, X, Y)
    assert bits(default) == bits(pooled) == bits(serial)
    assert np.array_equal(np.array(values(serial)), np.where(c, x, y), equal_nan=True)


def test_only_where_goes_to_the_pool_from_the_cheap_threshold(pool_workers_seen):
    seen = pool_workers_seen("""
        c = t.ones(262143)
        t.where(c, c, c); print(workers())
        for f in (t.nonzero, t.nonzero_arrs, t.argwhere, t.flatnonzero, t.count_nonzero, t.where):
            f(c)
        t.extract(c, c); t.select_rs([c], [c]); print(workers())
        t.set_parallel_thresholds(cheap=1)
        for f in (t.nonzero, t.nonzero_arrs, t.argwhere, t.flatnonzero, t.count_nonzero, t.where):
            f(c)
        t.extract(c, c); t.select_rs([c], [c]); print(workers())
        t.set_parallel_thresholds(cheap=262144)
        c = t.ones(262144)
        t.where(c, c, c); print(workers())
    """)
    assert seen == [0, 0, 0, 2]


# --- where without x and y ------------------------------------------------------------------

@pytest.mark.parametrize("cond, want", [
    ([[0, 2], [3, 0]], [[0, 1], [1, 0]]),
    ([[0, 0], [0, 0]], [[], []]),
    ([NAN, -0.0, 0.0, 1], [[0, 3]]),
    (5.0, [[0]]),
    (0.0, [[]]),
    (np.zeros((2, 0, 3)), [[], [], []]),
])
def test_where_of_a_condition_alone_lists_positions(cond, want):
    got = t.where(ours(cond))
    assert type(got) is tuple
    assert [values(a) for a in got] == want


def test_where_counts_none_as_absent():
    assert [values(a) for a in t.where(ours([0, 1]), None, None)] == [[1]]
    assert [values(a) for a in t.where(ours([0, 1]), y=None)] == [[1]]


def test_where_argument_errors(under_exclusive_borrow):
    c = t.ones(2)
    check_error(lambda: t.where(c, c), TypeError, "Both x and y must be provided together")
    check_error(lambda: t.where(c, y=c), TypeError, "Both x and y must be provided together")
    check_error(lambda: t.where([1, 0]), TypeError,
                "'list' object is not an instance of 'ndarray'", note="condition")
    # converted first, so a bad x wins over the missing y
    check_error(lambda: t.where(c, 1.0), TypeError,
                "'float' object is not an instance of 'ndarray'", note="x")
    check_error(lambda: t.where(c, c, 2), TypeError,
                "'int' object is not an instance of 'ndarray'", note="y")
    check_borrow_refused(under_exclusive_borrow(lambda a: t.where(c, c, a), t.ones(2)), "y")


# --- select_rs --------------------------------------------------------------------------------

def test_select_last_true_condition_wins():
    got = t.select_rs([ours([1, 0, 1, 0]), ours([1, 1, 0, 0])],
                      [ours([1, 2, 3, 4]), ours([5, 6, 7, 8])], 9.0)
    assert values(got) == [5, 6, 3, 9]


@pytest.mark.parametrize("conds, choices, default, want", [
    # NaN is true, -0.0 false; default when absent is 0.0
    ([[NAN, -0.0, 0.0]], [[1, 2, 3]], None, [1, 0, 0]),
    # result of the first condition's shape, pairs cut to the shortest
    ([[[1, 1], [1, 1]], [1]], [[1, 2, 3], [7, 8, 9, 10]], 4, [[7, 2], [3, 4]]),
    ([[1, 1, 1, 1], [1, 1, 1, 1, 1, 1]], [[5], [6, 7]], -1, [6, 7, -1, -1]),
    ([1.0], [[3, 4]], 0, 3.0),
    ([np.zeros((0, 2))], [[1]], 0, np.zeros((0, 2))),
    # default is anything float() takes
    ([[0, 1]], [[1, 2]], True, [1, 2]),
])
def test_select_cases(conds, choices, default, want):
    args = [[ours(c) for c in conds], [ours(c) for c in choices]]
    if default is not None:
        args.append(default)
    got = t.select_rs(*args)
    assert got.shape == np.shape(want)
    assert values(got) == np.asarray(want, dtype=float).tolist()


def test_select_reads_conditions_and_choices_in_logical_order():
    c = np.array([[1.0, 0.0, 1.0], [0.0, 0.0, 1.0]])
    v = np.arange(1.0, 7.0).reshape(2, 3)
    want = np.select([c != 0], [v], -1.0).tolist()
    for cond in (ours(c), column_major(c)):
        for choice in (ours(v), column_major(v)):
            assert values(t.select_rs([cond], [choice], -1.0)) == want
    # a transposed condition pairs with a flat choice in its own logical order
    assert values(t.select_rs([ours(c).T], [ours([1, 2, 3, 4, 5, 6])])) == \
        [[1, 0], [0, 0], [5, 6]]


def test_select_agrees_with_numpy_where_conditions_exclude_each_other():
    rng = np.random.default_rng(5)
    k = rng.integers(0, 4, (6, 5))
    conds = [(k == i).astype(float) for i in range(3)]
    choices = [rng.normal(size=(6, 5)) for _ in range(3)]
    got = t.select_rs([ours(c) for c in conds], [ours(c) for c in choices], 2.5)
    assert values(got) == np.select([c != 0 for c in conds], choices, 2.5).tolist()


def test_select_errors(under_exclusive_borrow):
    a = t.ones(2)
    check_error(lambda: t.select_rs([], []), ValueError, "condlist must not be empty")
    check_error(lambda: t.select_rs([a], [a, a]), ValueError,
                "condlist and choicelist must have the same length")
    check_error(lambda: t.select_rs((a,), [a]), TypeError,
                "'tuple' object is not an instance of 'list'", note="condlist")
    check_error(lambda: t.select_rs([a], (a,)), TypeError,
                "'tuple' object is not an instance of 'list'", note="choicelist")
    check_error(lambda: t.select_rs([a], [a], "x"), TypeError, None, note="default")
    # every condition is checked before any choice, without a note
    check_error(lambda: t.select_rs([a, 1], [None, a]), TypeError,
                "'int' object is not an instance of 'ndarray'")
    check_error(lambda: t.select_rs([a, a], [None, a]), TypeError,
                "'None' is not an instance of 'ndarray'")
    err = under_exclusive_borrow(lambda b: t.select_rs([a], [b]), t.ones(2))
    check_borrow_refused(err)


def test_select_accepts_list_subclasses_and_leaves_inputs_alone():
    class L(list):
        pass
    c, v = ours([1, 0]), ours([5, 6])
    assert values(t.select_rs(L([c]), L([v]), 1)) == [5, 1]
    assert values(c) == [1, 0] and values(v) == [5, 6]


def test_select_reads_only_real_parts():
    got = t.select_rs([t.array([1j, 1, 2 + 0j])], [t.array([5 + 1j, 6j, 7.0])], 1.5)
    assert got.dtype == "float64" and values(got) == [1.5, 0.0, 7.0]


# --- extract ----------------------------------------------------------------------------------

@pytest.mark.parametrize("cond, a, want", [
    ([1, 0, 1, 1], [10, 20, 30], [10, 30]),
    ([NAN, -0.0, 2], [[1, 2], [3, 4]], [1, 3]),
    (1.0, [7, 8], [7]),
    ([0, 0], [1, 2], []),
    ([], [1, 2], []),
])
def test_extract_pairs_flat_positions(cond, a, want):
    got = t.extract(ours(cond), ours(a))
    assert got.shape == (len(want),)
    assert values(got) == want


def test_extract_reads_in_logical_order_and_only_real_parts():
    c = np.array([[1.0, 0.0, 1.0], [1.0, 1.0, 0.0]])
    a = np.arange(6.0).reshape(2, 3)
    want = np.extract(c, a).tolist()
    assert values(t.extract(column_major(c), column_major(a))) == want
    assert values(t.extract(ours(c).T, ours(a))) == [0, 1, 3, 4]
    assert values(t.extract(t.array([1j, 1]), t.array([3 + 4j, 5]))) == [5]


def test_extract_and_flatnonzero_agree_with_numpy_on_every_kind_of_condition():
    # every length to 70 and around 1e3; empty, full, alternating, random,
    # sparse and runs of conditions, longer and shorter than the values;
    # conditions and values stored out of logical order
    assert selection_cases.mismatches(("extract", "flatnonzero")) == []


@pytest.fixture(scope="module")
def selections_want():
    return selection_cases.want_digests()


# TRELVAN_SELECT_VECTOR_BYTES makes a process run the selection and gather
# kernels of narrower vectors: every case of every selection then runs on
# each kernel this machine can run.
@pytest.mark.parametrize("width", ["16", "32", "64"])
def test_selections_on_every_vector_width(selections_want, width):
    got = results_at_width("TRELVAN_SELECT_VECTOR_BYTES", width, "selection_cases",
                           "ours_digests")
    assert [w[0] for w in selections_want] == [g[0] for g in got]
    assert [w[0] for w, g in zip(selections_want, got) if w != g] == []


def small_selection_growth():
    """{selection: (growth, growth)}: bytes the process grows by to keep 5000
    results of 8 values, then 5000 of 9 besides them."""
    page = os.sysconf("SC_PAGE_SIZE")

    def resident():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * page

    a = t.array([float(k) for k in range(16)])
    g = t.array([[float(k) for k in range(16)]])
    calls = {"a[mask]": lambda c: a[c], "extract": lambda c: t.extract(c, a),
             "compress": lambda c: t.compress(c, a), "compress axis": lambda c: t.compress(c, g, 1),
             "masked_select": lambda c: t.masked_select(a, c, 1),
             "flatnonzero": lambda c: t.flatnonzero(c)}
    # The first results take the memory that loading freed: not measured.
    kept = [[t.flatnonzero(a) for _ in range(5000)]]
    out = {}
    for name, call in calls.items():
        growth = []
        for count in (8, 9):
            c = t.array([1.0] * count + [0.0] * (16 - count))
            before = resident()
            kept.append([call(c) for _ in range(5000)])
            growth.append(resident() - before)
        out[name] = tuple(growth)
    return out


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="reads /proc/self/statm")
def test_small_selections_keep_storage_of_their_size():
    # The slots that compactions write past their values must not leave a
    # result of 9 values in a block of 128 for its lifetime.
    growth = in_fresh_process("test_searching", "small_selection_growth")
    assert [name for name, (eight, nine) in growth.items() if nine > 1.3 * eight] == []


def test_extract_argument_notes():
    check_error(lambda: t.extract(t.ones(1), [1]), TypeError,
                "'list' object is not an instance of 'ndarray'", note="a")


# --- the nonzero family -----------------------------------------------------------------------

def family(a):
    """Every result form for our array a, as plain lists."""
    return {
        "nonzero": t.nonzero(a),
        "method": a.nonzero(),
        "arrs": [values(x) for x in t.nonzero_arrs(a)],
        "argwhere": (t.argwhere(a).shape, values(t.argwhere(a))),
        "flat": values(t.flatnonzero(a)),
        "count": t.count_nonzero(a),
    }


def numpy_family(x):
    nz = [v.tolist() for v in np.nonzero(x)]
    aw = np.argwhere(x)
    return {"nonzero": nz, "method": nz, "arrs": nz, "argwhere": (aw.shape, aw.tolist()),
            "flat": np.flatnonzero(x).tolist(), "count": int(np.count_nonzero(x))}


def sample(shape, seed):
    rng = np.random.default_rng(seed)
    x = rng.integers(-1, 2, shape).astype(float)
    x[rng.random(shape) < 0.1] = NAN
    x[rng.random(shape) < 0.1] = -0.0
    return x


@pytest.mark.parametrize("shape", [(1,), (13,), (3, 4), (2, 1, 5), (4, 3, 2, 2), (0,), (3, 0),
                                   (1, 1, 1)])
def test_family_agrees_with_numpy(shape):
    x = sample(shape, sum(shape) + len(shape))
    want = numpy_family(x)
    assert family(ours(x)) == want
    if len(shape) > 1:
        assert family(column_major(x)) == want
        assert family(ours(x.T).T) == want


@pytest.mark.parametrize("x", [[[0, 0, 0], [0, 0, 0]], [[0, 2, 0], [3, 0, 1]], [0.0], [1.0]])
def test_position_results_have_the_strides_of_a_fresh_array(x):
    # empty results included: those of an empty shape are all zero
    a = ours(x)
    results = [t.argwhere(a), t.flatnonzero(a), t.extract(a, a), *t.nonzero_arrs(a), *t.where(a)]
    for r in results:
        assert strides(r) == strides(t.zeros(r.shape)), r.shape


def test_family_results_are_python_ints_and_float_arrays():
    a = ours([[0, 2], [3, 0]])
    assert all(type(v) is int for lst in t.nonzero(a) for v in lst)
    assert type(t.count_nonzero(a)) is int
    arrs = t.nonzero_arrs(a)
    assert type(arrs) is list and all(x.dtype == "float64" for x in arrs)
    assert t.argwhere(a).dtype == "float64" and t.flatnonzero(a).dtype == "float64"


@pytest.mark.parametrize("x, want", [
    (5.0, {"nonzero": [[0]], "method": [[0]], "arrs": [[0]], "argwhere": ((1, 0), [[]]),
           "flat": [0], "count": 1}),
    (NAN, {"nonzero": [[0]], "method": [[0]], "arrs": [[0]], "argwhere": ((1, 0), [[]]),
           "flat": [0], "count": 1}),
    (-0.0, {"nonzero": [[]], "method": [[]], "arrs": [[]], "argwhere": ((0, 0), []),
            "flat": [], "count": 0}),
])
def test_family_of_a_0d_array(x, want):
    assert family(t.array(x)) == want


def test_family_reads_only_real_parts():
    a = t.array([1j, 2, 0])
    assert family(a) == numpy_family(np.array([0.0, 2.0, 0.0]))


def test_family_on_an_empty_array_with_long_axes():
    a = t.zeros((0, 2**40))
    assert family(a)["nonzero"] == [[], []]
    assert t.argwhere(a).shape == (0, 2)
    assert t.count_nonzero(a) == 0 and values(t.flatnonzero(a)) == []


def test_family_walk_does_not_pay_per_length_one_axis():
    # 2e5 elements under 1e5 axes of length 1: a walk that steps through
    # every axis at every row would take about 1e10 steps per call
    n, ones = 100_000, 100_000
    x = [0.0] * (2 * n)
    x[3] = x[-1] = 1.0
    a = t.reshape(t.array(x), (n,) + (1,) * ones + (2,))
    start = time.perf_counter()
    got = family(a)
    got["where"] = [values(v) for v in t.where(a)]
    assert time.perf_counter() - start < 5.0
    assert got["flat"] == [3, 2 * n - 1] and got["count"] == 2
    rows = [[1, n - 1]] + [[0, 0]] * ones + [[1, 1]]
    assert got["nonzero"] == got["method"] == got["arrs"] == got["where"] == rows
    assert got["argwhere"] == ((2, ones + 2), [list(r) for r in zip(*rows)])


@pytest.mark.parametrize("name", ["nonzero", "nonzero_arrs", "argwhere", "flatnonzero",
                                  "count_nonzero"])
def test_family_argument_errors(name, under_exclusive_borrow):
    f = getattr(t, name)
    check_error(lambda: f([1.0]), TypeError, "'list' object is not an instance of 'ndarray'",
                note="a")
    check_borrow_refused(under_exclusive_borrow(f, t.ones(2)), "a")


# --- ix_rs --------------------------------------------------------------------------------------

@pytest.mark.parametrize("args, want", [
    (([0, 1], [2, 3, 4]), [[[0], [1]], [[2, 3, 4]]]),
    (([1, 2, 3, 4],), [[1, 2, 3, 4]]),
    ((), []),
    # a number is one element; booleans are numbers; nested lists flatten
    ((5, [True, False]), [[[5]], [[1, 0]]]),
    (([[1, 2], [3, 4]], [7]), [[[1], [2], [3], [4]], [[7]]]),
    (([], [1, 2], [3]), [np.zeros((0, 1, 1)).tolist(), [[[1], [2]]], [[[3]]]]),
])
def test_ix_builds_an_open_mesh(args, want):
    got = t.ix_rs(args)
    assert type(got) is tuple
    assert [values(a) for a in got] == want
    n = len(args)
    for i, a in enumerate(got):
        assert a.shape == tuple(np.size(args[i]) if k == i else 1 for k in range(n))


def test_ix_reads_objects_through_tolist():
    assert values(t.ix_rs((np.array([3.0, 4.0]),))[0]) == [3, 4]
    assert values(t.ix_rs((t.array([[1.0, 2.0]]), [0]))[0]) == [[1], [2]]


def test_ix_errors():
    check_error(lambda: t.ix_rs([[1, 2]]), TypeError,
                "'list' object is not an instance of 'tuple'", note="args")
    check_error(lambda: t.ix_rs(([1], "ab")), TypeError, "Unsupported data type")
    check_error(lambda: t.ix_rs((t.array([1j, 2.0]),)), TypeError, "Unsupported data type")
    check_error(lambda: t.ix_rs(([[1], [1, 2]],)), ValueError,
                "All sub-arrays must have the same shape")


# --- _arange_arrays ------------------------------------------------------------------------------

@pytest.mark.parametrize("shape, want", [
    ((2, 3), [[0, 1], [0, 1, 2]]),
    (3, [[0, 1, 2]]),
    ([0, 2], [[], [0, 1]]),
    ((), []),
])
def test_arange_arrays(shape, want):
    got = t._arange_arrays(shape)
    assert type(got) is tuple
    assert [values(a) for a in got] == want
    assert all(a.shape == (len(w),) for a, w in zip(got, want))


def test_arange_arrays_errors():
    check_error(lambda: t._arange_arrays(-1), TypeError, "Shape must be a tuple or integer")
    check_error(lambda: t._arange_arrays("ab"), TypeError, "Shape must be a tuple or integer")
    check_error(lambda: t._arange_arrays((2, -1)), OverflowError)
    # refused like zeros, before any length is allocated; lengths that fit one
    # by one but not together are refused too
    for shape in (2**62, (3, 2**62), (2**61, 2), (2**59, 2**59)):
        check_error(lambda: t._arange_arrays(shape), ValueError, "array is too big")

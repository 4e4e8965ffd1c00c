"""Subscript helpers: getitem_multi, setitem_multi, getitem_scalar,
masked_select and iscomplex_cpx."""

import gc

import numpy as np
import pytest

import selection_cases
import trelvan as t

I64_MAX = 2**63 - 1
I64_MIN = -(2**63)


def ours(x):
    return t.array(np.asarray(x, dtype=float).tolist())


def values(a):
    return np.array(a.tolist(), dtype=complex if a.dtype == "complex128" else float).reshape(a.shape)


def get(n, key):
    return values(t.getitem_multi(ours(n), key, n.shape))


def np_key(key):
    """The same key for NumPy: lists of ints become index arrays."""
    def conv(k):
        if not isinstance(k, list):
            return k
        if k and all(type(x) is bool for x in k):
            return np.array(k, dtype=bool)
        return np.array(k, dtype=np.intp)
    return tuple(conv(k) for k in key)


@pytest.fixture
def restore_thresholds():
    before = t.get_parallel_thresholds()
    yield
    t.set_parallel_thresholds(**before)


N234 = np.arange(24.0).reshape(2, 3, 4) * 1.5 - 7


# --- reads that NumPy agrees with ----------------------------------------------------

@pytest.mark.parametrize("key", [
    (1, 2, 3),
    (-1, -2, -3),
    (1,),
    (),
    (slice(None, None, -1),),
    (slice(1, None), slice(None, None, 2), slice(3, 0, -2)),
    (0, slice(None), [1, 2]),                    # index entries apart: block first
    (slice(None), [0, 2], [1, 1]),               # together: block in place
    ([1, 0],),
    ([[0], [1]], [0, 1, 2]),                     # (2, 1) with (3,) broadcast
    (slice(None), slice(None), [[0, 1], [2, 3]]),
    ([1], slice(None), [[3], [0]]),
    ([0, 1, 1], 2),
    (slice(None), [-1, 0, -3]),
    ([], slice(None)),
    (slice(10, 20),),
    (slice(-100, None), [True, False, True]),
])
def test_reads_agree_with_numpy(key):
    r = get(N234, key)
    e = N234[np_key(key)]
    assert r.shape == e.shape
    assert np.array_equal(r, e)


def test_result_is_a_new_array_and_all_integers_give_0d():
    a = ours(N234)
    r = t.getitem_multi(a, (1, 2, 3), (2, 3, 4))
    assert isinstance(r, t.ndarray) and r.shape == () and r.tolist() == N234[1, 2, 3]
    s = t.getitem_multi(a, (slice(None),), (2, 3, 4))
    t.setitem_multi(s, (0, 0, 0), (2, 3, 4), 99.0)
    assert a.tolist()[0][0][0] == N234[0, 0, 0]
    z = t.getitem_multi(t.array(2.5), (), ())
    assert z.shape == () and z.tolist() == 2.5


def test_complex_array_selects_both_parts():
    n = np.array([[1 + 2j, -3j, 4], [0.5, 6 - 1j, 7j]])
    a = t.array(n.tolist())
    for key in [([1, 0], [2, 1]), (slice(None), 1), (1, 2)]:
        r = t.getitem_multi(a, key, (2, 3))
        assert r.dtype == "complex128"
        assert np.array_equal(values(r), n[np_key(key)])


def test_transposed_source_reads_logical_order():
    a = ours(N234.reshape(6, 4)).T           # shape (4, 6), not row-major
    n = N234.reshape(6, 4).T
    for key in [([3, 0], slice(None, None, 2)), (slice(1, 3), [5, 0, 1]), (2, 4)]:
        assert np.array_equal(values(t.getitem_multi(a, key, (4, 6))), n[np_key(key)])


# --- key readings --------------------------------------------------------------------

class Holder:
    def __init__(self, arr):
        self._array = arr


class FreshHolder:
    """Each read of `_array` makes a new array that nothing else refers to."""

    def __init__(self, values):
        self.values = values

    @property
    def _array(self):
        return t.array(list(self.values))


@pytest.mark.parametrize("item, expected", [
    (True, [3.0, 4.0]),                                   # a bool is the integer 1
    ([True, False, True], [[1, 2], [5, 6]]),
    ([np.True_, np.False_, np.True_], [[1, 2], [5, 6]]),  # judged by truth values
    ([True, 2], [[3, 4], [5, 6]]),                         # not all bools: integers
    ([1.9, -0.5], [[3, 4], [1, 2]]),                      # truncated, not wrapped
    (np.int64(-1), [5.0, 6.0]),
    (t.array(1.0), [[3, 4]]),                              # a 0-d array keeps its axis
    (Holder(t.array([2.0, 0.0])), [[5, 6], [1, 2]]),
    (FreshHolder([2.0, 2.0, 0.0]), [[5, 6], [5, 6], [1, 2]]),
    (t.array([float("nan"), 1.0]), [[1, 2], [3, 4]]),       # NaN is position 0
    (t.array([-1e300]), [[1, 2]]),                        # saturates: out of range
])
def test_item_readings(item, expected):
    a = t.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])
    if expected == [[1, 2]]:
        with pytest.raises(IndexError, match="^Index out of bounds$"):
            t.getitem_multi(a, (item,), (3, 2))
        return
    r = t.getitem_multi(a, (item,), (3, 2))
    assert r.tolist() == expected


def test_list_items_that_grow_the_list_are_read_as_given():
    # each conversion appends an item like itself: the items given decide
    key = []

    class Index:
        def __index__(self):
            key.append(Index())
            return 1

    class FakeBool:
        def __bool__(self):
            key.append(FakeBool())
            return True

    FakeBool.__name__ = "bool"
    a = t.array([10.0, 20.0, 30.0])
    for item in (Index, FakeBool):
        key[:] = [item(), item()]
        r = t.getitem_multi(a, (key,), (3,))
        assert r.tolist() == ([20.0, 20.0] if item is Index else [10.0, 20.0])


def test_fresh_holder_array_stays_alive_while_read():
    a = ours(np.arange(6.0))
    for _ in range(50):
        key = FreshHolder([5.0, 1.0, 3.0])
        assert t.getitem_multi(a, (key,), (6,)).tolist() == [5.0, 1.0, 3.0]
        gc.collect()
    m = FreshHolder([1.0, 0.0, 1.0, 0.0, 0.0, 1.0])   # a whole-array mask
    assert t.getitem_multi(a, (m,), (6,)).tolist() == [0.0, 2.0, 5.0]


def test_whole_array_01_mask_is_a_mask_only_alone_and_exact():
    n = np.array([[1.0, 0.0, 1.0], [0.0, 1.0, 1.0]])
    a = ours(N234[0, :2, :3])
    m = ours(n)
    src = N234[0, :2, :3]
    assert t.getitem_multi(a, (m,), (2, 3)).tolist() == src[n == 1].tolist()
    mneg = ours(np.where(n == 0, -0.0, 1.0))
    assert t.getitem_multi(a, (mneg,), (2, 3)).tolist() == src[n == 1].tolist()
    # a NaN disqualifies: integer positions, NaN as 0
    mnan = ours(np.where(n == 0, np.nan, 1.0))
    assert t.getitem_multi(a, (mnan,), (2, 3)).shape == (2, 3, 3)
    # as one of two items, or of another shape: positions 0 and 1
    assert np.array_equal(values(t.getitem_multi(a, (m, slice(None)), (2, 3))),
                          src[n.astype(int)])
    one = ours([1.0, 0.0])
    assert t.getitem_multi(a, (one,), (2, 3)).tolist() == [src[1].tolist(), src[0].tolist()]


def test_key_may_hold_the_array_itself():
    a = t.array([1.0, 0.0, 2.0])
    assert t.getitem_multi(a, (a,), (3,)).tolist() == [0.0, 1.0, 2.0]
    b = t.array([0.0, 0.0, 1.0])                       # a 0/1 mask of itself
    t.setitem_multi(b, (b,), (3,), 5.0)
    assert b.tolist() == [0.0, 0.0, 5.0]


@pytest.mark.parametrize("s", [
    slice(None, None, I64_MAX), slice(None, None, -I64_MAX), slice(None, None, I64_MIN),
    slice(I64_MIN, I64_MAX, -I64_MAX), slice(I64_MAX, I64_MIN, -1), slice(I64_MIN, None, 3),
    slice(-2, I64_MIN, -2), slice(3, -100), slice(None, -1, -1),
])
def test_hostile_slices_match_python(s):
    data = [1.0, 2.0, 3.0, 4.0, 5.0]
    assert t.getitem_multi(t.array(data), (s,), (5,)).tolist() == data[s]
    b = t.array(data)
    t.setitem_multi(b, (s,), (5,), 0.0)
    expect = list(data)
    expect[s] = [0.0] * len(data[s])
    assert b.tolist() == expect


def test_empty_array_with_long_axes_neither_loops_nor_allocates():
    shape = (3, 0, 2**28, 2**29)
    z = t.zeros(shape)
    r = t.getitem_multi(z, (slice(None), slice(None), slice(None, None, I64_MAX)), shape)
    assert r.shape == (3, 0, 1, 2**29)
    assert t.getitem_multi(z, ([0, 2], slice(None), [5, -1]), shape).shape == (2, 0, 2**29)
    t.setitem_multi(z, (slice(None, None, I64_MIN),), shape, 1.0)
    t.setitem_multi(z, (1, slice(None), [0, 1]), shape, [])


# --- errors --------------------------------------------------------------------------

@pytest.mark.parametrize("key, exc, text", [
    (None, TypeError, "'None' is not an instance of 'tuple'"),
    ([0], TypeError, "'list' object is not an instance of 'tuple'"),
    ((None,), TypeError, "Unsupported index type: NoneType"),
    ((Ellipsis,), TypeError, "Unsupported index type: ellipsis"),
    ((1.5,), TypeError, "Unsupported index type: float"),
    (("x",), TypeError, "Unsupported index type: str"),
    ((2**63,), TypeError, "Unsupported index type: int"),
    ((slice(0, 3, 0),), ValueError, "slice step cannot be zero"),
    ((slice(0.5, 3),), TypeError, None),
    ((slice(2**64, 3),), OverflowError, None),
    (([[0, 1], [2]],), ValueError, "All sub-arrays must have the same shape"),
    ((["a"],), TypeError, "Unsupported data type"),
    ((2,), IndexError, "Index out of bounds"),
    ((-3,), IndexError, "Index out of bounds"),
    ((I64_MIN,), IndexError, "Index out of bounds"),
    ((0, 0, 0), IndexError, "Index out of bounds"),             # longer than shape
    ((slice(None), slice(None), slice(None)), IndexError, "Index out of bounds"),
    (([0, 2],), IndexError, "Index out of bounds"),
    (([True, False, False, True],), IndexError, "Index out of bounds"),
    (([0, 1], [0, 1, 2]), ValueError, "shape mismatch in advanced index"),
    (([0, 5], [0, 1, 2]), IndexError, "Index out of bounds"),   # bounds before shapes
])
def test_read_errors(key, exc, text):
    a = t.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    with pytest.raises(exc) as e:
        t.getitem_multi(a, key, (2, 3))
    if text is not None:
        assert str(e.value) == text


@pytest.mark.parametrize("shape", [(3, 2), (2,), (2, 3, 1), (), [6]])
def test_shape_must_be_the_arrays_own(shape):
    a = t.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    with pytest.raises(ValueError, match="^shape does not match the array's shape$"):
        t.getitem_multi(a, (slice(None),), shape)
    with pytest.raises(ValueError, match="^shape does not match the array's shape$"):
        t.setitem_multi(a, (slice(None),), shape, 9.0)
    assert a.tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]


@pytest.mark.parametrize("call, exc, note", [
    (lambda a: t.getitem_multi(None, (0,), (3,)), TypeError, "while processing 'a'"),
    (lambda a: t.getitem_multi(a, (0,), "abc"), TypeError, "while processing 'shape'"),
    (lambda a: t.getitem_multi(a, (0,), (-3,)), OverflowError, "while processing 'shape'"),
    (lambda a: t.setitem_multi([1.0], (0,), (3,), 1.0), TypeError, "while processing 'a'"),
    (lambda a: t.setitem_multi(a, (0,), 3, 1.0), TypeError, "while processing 'shape'"),
    (lambda a: t.getitem_scalar(a, "0"), TypeError, "while processing 'indices'"),
    (lambda a: t.masked_select(a, a, -1), OverflowError, "while processing 'block'"),
    (lambda a: t.masked_select(a, [1.0], 1), TypeError, "while processing 'mask'"),
    (lambda a: t.iscomplex_cpx(5), TypeError, "while processing 'data'"),
    (lambda a: t.iscomplex_cpx("ab"), TypeError, "while processing 'data'"),
])
def test_argument_errors_carry_their_note(call, exc, note):
    with pytest.raises(exc) as e:
        call(t.array([1.0, 2.0, 3.0]))
    assert note in getattr(e.value, "__notes__", [])


def test_signatures():
    for f, sig in [(t.getitem_multi, "(a, key, shape)"), (t.setitem_multi, "(a, key, shape, value)"),
                   (t.getitem_scalar, "(a, indices)"), (t.iscomplex_cpx, "(data)"),
                   (t.masked_select, "(a, mask, block)")]:
        assert f.__text_signature__ == sig
        assert (f.__doc__ is None) == (f is not t.masked_select)
    assert len(t.masked_select.__doc__.splitlines()) == 3
    a = t.array([1.0, 2.0])
    assert t.getitem_multi(a=a, key=(1,), shape=(2,)).tolist() == 2.0


# --- the pool ------------------------------------------------------------------------

@pytest.mark.parametrize("m", [49151, 49152])
@pytest.mark.parametrize("apart", [False, True])
def test_pool_and_serial_gather_are_bit_identical(m, apart, restore_thresholds):
    rng = np.random.default_rng(5)
    n = rng.standard_normal((64, 3, 300))
    n[0, 0, :5] = [np.nan, -0.0, np.inf, 5e-324, -np.inf]
    a = ours(n)
    ri = rng.integers(-64, 64, m)
    ci = rng.integers(0, 300, m)
    ci[:5] = range(5)
    ri[:5] = 0
    rows, cols = ours(ri), ours(ci)
    # exactly m outputs: a block in place, or a block first and a 1-long slice
    key = (rows, slice(0, 1), cols) if apart else (rows, 0, cols)

    def run(threshold):
        t.set_parallel_thresholds(medium=threshold)
        r = t.getitem_multi(a, key, n.shape)
        return np.array(r.tolist()).view(np.int64)
    pooled, serial = run(1), run(2**62)
    t.set_parallel_thresholds(medium=49152)
    default = run(49152)
    assert np.array_equal(pooled, serial) and np.array_equal(default, serial)
    e = n[ri, 0:1, ci] if apart else n[ri, 0, ci]
    assert np.array_equal(e.ravel().view(np.int64), serial.ravel())


def test_pool_gather_at_exact_threshold_counts(restore_thresholds):
    n = np.arange(49152.0)
    idx = np.random.default_rng(1).integers(0, 49152, 49152)
    for size in (49151, 49152):
        got = []
        for th in (1, 2**62):
            t.set_parallel_thresholds(medium=th)
            got.append(t.getitem_multi(ours(n), (ours(idx[:size]),), (49152,)).tolist())
        assert got[0] == got[1] == n[idx[:size]].tolist()


# --- assignment ----------------------------------------------------------------------

@pytest.mark.parametrize("key, value", [
    ((slice(None),), 7.0),
    (([0, 1, 0], 2, 1), [1.0, 2.0, 3.0]),                 # the later write wins
    ((1, slice(None, None, -1), [0, 3]), [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]),
    ((slice(None), [0, 2], [1, 1]), np.arange(4.0).reshape(2, 2)),
    (([[0], [1]], [0, 1, 2], 3), np.arange(6.0).reshape(2, 3)),
    ((0, slice(None), [1, 2]), np.arange(6.0).reshape(2, 3)),
    ((slice(None, None, 2), 1), [9.0]),
])
def test_assignment_agrees_with_numpy(key, value):
    n = N234.copy()
    a = ours(n)
    t.setitem_multi(a, key, n.shape, t.array(np.asarray(value, dtype=float).tolist()))
    k = np_key(key)
    n[k] = np.asarray(value).reshape(np.shape(n[k])) if np.size(value) > 1 else value
    assert np.array_equal(values(a), n)


def test_later_write_wins():
    a = t.zeros(4)
    t.setitem_multi(a, ([0, 0],), (4,), [1.0, 2.0])
    assert a.tolist() == [2.0, 0.0, 0.0, 0.0]


def test_assignment_matches_counts_not_shapes():
    a = t.zeros((2, 3))
    t.setitem_multi(a, (slice(None), slice(None)), (2, 3), [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])
    assert a.tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
    with pytest.raises(ValueError) as e:
        t.setitem_multi(a, (slice(None), slice(None)), (2, 3), [1.0, 2.0, 3.0, 4.0, 5.0])
    assert str(e.value) == "could not broadcast input array of size 5 into selection of size 6"
    t.setitem_multi(a, ([],), (2, 3), [])
    t.setitem_multi(a, ([], slice(None)), (2, 3), 1.0)
    assert a.tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]


@pytest.mark.parametrize("key, value, exc", [
    (([0, 3],), 1.0, IndexError),
    ((0, 0, 0), 1.0, IndexError),
    (([0, 1], [0, 1, 2]), 1.0, ValueError),
    ((slice(None),), [1.0, 2.0, 3.0], ValueError),
    ((slice(None),), "x", TypeError),
    ((None,), 1.0, TypeError),
])
def test_failed_assignment_changes_nothing(key, value, exc):
    a = t.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    with pytest.raises(exc):
        t.setitem_multi(a, key, (2, 3), value)
    assert a.tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
    assert a.dtype == "float64"


def test_complex_assignment():
    a = t.zeros(3)
    t.setitem_multi(a, ([1],), (3,), 1 + 2j)
    assert a.dtype == "complex128" and a.tolist() == [0j, 1 + 2j, 0j]
    t.setitem_multi(a, (slice(None),), (3,), t.array([1j, 2j, 3j]))
    t.setitem_multi(a, ([2],), (3,), 5.0)                 # a real value clears imag
    assert a.tolist() == [1j, 2j, 5 + 0j]
    b = t.zeros(2)
    t.setitem_multi(b, ([],), (2,), 1j)                   # empty selection still promotes
    assert b.dtype == "complex128" and b.tolist() == [0j, 0j]


def test_mask_and_0d_assignment():
    a = ours(np.arange(6.0).reshape(2, 3))
    t.setitem_multi(a, (t.array([[1.0, 0.0, 1.0], [0.0, 0.0, 1.0]]),), (2, 3), [7.0, 8.0, 9.0])
    assert a.tolist() == [[7.0, 1.0, 8.0], [3.0, 4.0, 9.0]]
    c = t.array(1.0)
    t.setitem_multi(c, (), (), 3.0)
    assert c.tolist() == 3.0


def test_mask_through_transposed_array():
    n = np.arange(6.0).reshape(2, 3)
    m = np.array([[1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
    a = ours(n).T                                            # (3, 2), not row-major
    assert t.getitem_multi(a, (ours(m),), (3, 2)).tolist() == n.T[m == 1].tolist()
    t.setitem_multi(a, (ours(m),), (3, 2), [10.0, 11.0, 12.0, 13.0])
    e = n.T.copy()
    e[m == 1] = [10.0, 11.0, 12.0, 13.0]
    assert np.array_equal(values(a), e)


def test_assignment_through_transposed_target():
    n = np.arange(12.0).reshape(3, 4)
    a = ours(n).T
    e = n.T.copy()
    t.setitem_multi(a, ([3, 0], slice(1, None)), (4, 3), [[1.0, 2.0], [3.0, 4.0]])
    e[[3, 0], 1:] = [[1.0, 2.0], [3.0, 4.0]]
    assert np.array_equal(values(a), e)


# --- getitem_scalar, masked_select, iscomplex_cpx ------------------------------------

@pytest.mark.parametrize("indices, expected", [
    ([1], 4.0), ([-1, -1], 6.0), ([0, -3], 1.0), ([], 1.0), ((1, 2), 6.0),
    ([2, 0], IndexError), ([0, -4], IndexError), ([0, 0, 0], IndexError), ([I64_MIN], IndexError),
])
def test_getitem_scalar(indices, expected):
    a = t.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    if expected is IndexError:
        with pytest.raises(IndexError, match="^Index out of bounds$"):
            t.getitem_scalar(a, indices)
    else:
        r = t.getitem_scalar(a, indices)
        assert type(r) is float and r == expected


def test_getitem_scalar_0d_empty_transposed_complex():
    assert t.getitem_scalar(t.array(2.5), []) == 2.5
    with pytest.raises(IndexError):
        t.getitem_scalar(t.zeros((2, 0)), [1])
    assert t.getitem_scalar(ours(np.arange(6.0).reshape(2, 3)).T, [2, 1]) == 5.0
    assert t.getitem_scalar(t.array([1 + 2j]), [0]) == 1.0


@pytest.mark.parametrize("a, mask, block, expected", [
    ([0, 1, 10, 11, 20, 21], [1, 0, 1], 2, [0, 1, 20, 21]),
    ([1, 2, 3], [0, float("nan"), -0.0], 1, [2]),
    ([1, 2, 3], [1, 1, 1, 1, 1], 1, [1, 2, 3]),            # surplus mask elements
    ([1, 2, 3, 4, 5], [1, 1, 1], 2, [1, 2, 3, 4]),          # no whole third block
    ([1, 2, 3], [1, 1], 0, []),
    ([1, 2, 3], [1, 1], 2**63, []),
    ([1, 2, 3], [1, 1], 2**64 - 1, []),
    ([], [1.0], 1, []),
])
def test_masked_select(a, mask, block, expected):
    r = t.masked_select(ours(a), ours(mask), block)
    assert r.shape == (len(expected),) and r.tolist() == expected


def test_gathers_and_masks_agree_with_numpy():
    # index arrays of up to 20 indices and of 100 and 1000, in range after
    # one wrap or NaN, alone and beside a slice, stored out of logical order;
    # each index past its axis, wherever it stands, is refused; whole-array
    # masks of every kind and length, read and assigned
    assert selection_cases.mismatches(("getitem_multi", "complex getitem_multi",
                                       "setitem_multi", "masked_select")) == []


def test_masked_select_reads_logical_order():
    n = np.arange(12.0).reshape(3, 4)
    a = ours(n).T                                           # (4, 3) transposed
    m = ours([[1.0, 0.0], [0.0, 1.0]]).T
    assert t.masked_select(a, m, 3).tolist() == n.T.ravel()[[0, 1, 2, 9, 10, 11]].tolist()


class NoFloatImag:
    imag = "x"


@pytest.mark.parametrize("data, expected", [
    ([1, 2.5, 3 + 1e-13j, 3 + 2e-12j], [0.0, 0.0, 0.0, 1.0]),
    ((1e-12j, -2e-12j, complex(0, float("nan")), True), [0.0, 1.0, 0.0, 0.0]),
    ([np.complex128(1j), np.float64(2.0)], [1.0, 0.0]),
    ([], []),
    (range(3), [0.0, 0.0, 0.0]),
    ([1, "ab"], AttributeError),
    ([NoFloatImag()], TypeError),
])
def test_iscomplex_cpx(data, expected):
    if isinstance(expected, type):
        with pytest.raises(expected):
            t.iscomplex_cpx(data)
    else:
        r = t.iscomplex_cpx(data)
        assert r.shape == (len(expected),) and r.tolist() == expected


def test_iscomplex_cpx_judges_the_items_it_was_given():
    # reading `imag` changes the list: the items taken at the start decide
    items = []

    class Grows:
        @property
        def imag(self):
            items.append(Grows())
            return 1.0

    class Clears:
        @property
        def imag(self):
            items.clear()
            return 0.0

    items[:] = [Grows(), 2j]
    assert t.iscomplex_cpx(items).tolist() == [1.0, 1.0]
    items[:] = [Clears(), 2j, 3.0]
    assert t.iscomplex_cpx(items).tolist() == [0.0, 1.0, 0.0]


# --- borrows -------------------------------------------------------------------------

def while_held_exclusively(a, fn):
    """fn() while `a` is exclusively borrowed (inside a.fill's conversion of
    its argument); returns what fn raised or returned."""
    out = {}

    class Callback:
        def __float__(self):
            try:
                out["value"] = fn()
            except Exception as e:
                out["error"] = e
            return 0.0

    a.fill(Callback())
    return out


def test_borrow_conflicts():
    a = t.array([1.0, 0.0, 1.0])
    r = while_held_exclusively(a, lambda: t.getitem_multi(a, (0,), (3,)))
    e = r["error"]
    assert type(e) is RuntimeError and str(e) == "Already mutably borrowed"
    assert "while processing 'a'" in e.__notes__
    r = while_held_exclusively(a, lambda: t.setitem_multi(a, (0,), (3,), 1.0))
    assert type(r["error"]) is RuntimeError and str(r["error"]) == "Already borrowed"
    # a held key array is no mask and no index array: it is unsupported
    b = t.array([10.0, 20.0, 30.0])
    r = while_held_exclusively(a, lambda: t.getitem_multi(b, (a,), (3,)))
    assert type(r["error"]) is TypeError and str(r["error"]) == "Unsupported index type: ndarray"
    r = while_held_exclusively(a, lambda: t.masked_select(b, a, 1))
    assert type(r["error"]) is RuntimeError and "while processing 'mask'" in r["error"].__notes__


def test_index_block_too_big_to_exist_is_refused():
    # four index arrays of 2**16 broadcast to 2**64 positions
    n = 2**16
    a = t.zeros((1, 1, 1, 1))
    key = tuple(t.zeros(tuple(n if i == k else 1 for i in range(4))) for k in range(4))
    for call in (lambda: t.getitem_multi(a, key, (1, 1, 1, 1)),
                 lambda: t.setitem_multi(a, key, (1, 1, 1, 1), 1.0)):
        with pytest.raises((ValueError, MemoryError)):
            call()
    # a value of several elements is not compared with a size that cannot exist
    with pytest.raises(ValueError, match="^array is too big$"):
        t.setitem_multi(a, key, (1, 1, 1, 1), [1.0, 2.0])
    assert a.tolist() == [[[[0.0]]]]

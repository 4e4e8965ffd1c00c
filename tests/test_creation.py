import math
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import trelvan as t

NAN = float("nan")
INF = float("inf")


def bits(values):
    # NaN payloads and signs are not part of the results' contract
    return ["nan" if v != v else struct.pack("<d", v) for v in values]


def same_bits(arr, expected):
    return bits(arr.tolist()) == bits(expected)


def notes(excinfo):
    return getattr(excinfo.value, "__notes__", [])


def check_error(call, exc, message, note):
    # message None: only the type matters; note None: no argument note
    with pytest.raises(exc) as e:
        call()
    if message is not None:
        assert str(e.value) == message
    assert notes(e) == ([f"while processing '{note}'"] if note else [])


# --- shapes and values ----------------------------------------------------------

@pytest.mark.parametrize(
    "func, args, shape, value",
    [
        ("zeros", ((),), (), 0.0),
        ("zeros", (0,), (0,), 0.0),
        ("zeros", ((2, 0),), (2, 0), 0.0),
        ("zeros", ([2, 3],), (2, 3), 0.0),
        ("zeros", (3,), (3,), 0.0),
        ("ones", ((2, 3),), (2, 3), 1.0),
        ("ones", ((),), (), 1.0),
        ("empty", ((2, 2),), (2, 2), 0.0),
        ("full", ((2,), True), (2,), 1.0),
        ("full", ((2, 1), -0.0), (2, 1), -0.0),
        ("full", ((3,), NAN), (3,), NAN),
        ("full", ((), 7), (), 7.0),
        ("full", ((2, 2), 2.5), (2, 2), 2.5),
    ],
)
def test_filled_shapes(func, args, shape, value):
    a = getattr(t, func)(*args)
    assert a.shape == shape
    assert a.dtype == "float64"
    n = math.prod(shape)
    flat = np.array(a.tolist(), dtype=float).reshape(-1).tolist() if n else []
    assert len(flat) == n
    assert bits(flat) == bits([value] * n)


def test_full_keeps_negative_zero_sign():
    a = t.full((4,), -0.0)
    assert all(math.copysign(1.0, v) == -1.0 for v in a.tolist())


@pytest.mark.parametrize(
    "call, exc, message, note",
    [
        (lambda: t.full((2,), 1 + 2j), TypeError, None, "fill_value"),
        (lambda: t.full("bad", "bad"), TypeError, None, "fill_value"),
        (lambda: t.full((2,), None), TypeError, None, "fill_value"),
        (lambda: t.zeros("bad"), TypeError, "Shape must be a tuple or integer", None),
        (lambda: t.zeros(-1), TypeError, "Shape must be a tuple or integer", None),
        (lambda: t.zeros((2**62, 4)), ValueError, "array is too big", None),
        (lambda: t.ones((2**32, 2**32)), ValueError, "array is too big", None),
        (lambda: t.empty((2**64 - 1,)), ValueError, "array is too big", None),
        (lambda: t.full((2**61,), 1.0), ValueError, "array is too big", None),
        (lambda: t.zeros(), TypeError, "zeros() missing 1 required positional argument: 'shape'", None),
        (lambda: t.full((2,)), TypeError, "full() missing 1 required positional argument: 'fill_value'", None),
        (lambda: t.ones((2,), 3), TypeError, "ones() takes 1 positional arguments but 2 were given", None),
    ],
)
def test_filled_shape_errors(call, exc, message, note):
    check_error(call, exc, message, note)


@pytest.mark.parametrize(
    "func, extra, value",
    [("zeros_like", (), 0.0), ("ones_like", (), 1.0), ("empty_like", (), 0.0), ("full_like", (3.5,), 3.5)],
)
@pytest.mark.parametrize("source", [[[1 + 2j, 3], [4, 5]], [[1.0, 2.0, 3.0]], 2.0, []])
def test_like_functions_take_only_the_shape(func, extra, value, source):
    a = t.array(source)
    r = getattr(t, func)(a, *extra)
    assert r.shape == a.shape
    assert r.dtype == "float64"
    assert not r.is_complex
    n = math.prod(a.shape)
    flat = np.array(r.tolist(), dtype=float).reshape(-1).tolist() if n else []
    assert flat == [value] * n


@pytest.mark.parametrize("func, extra", [("zeros_like", ()), ("ones_like", ()), ("empty_like", ()), ("full_like", (1.0,))])
@pytest.mark.parametrize("bad, message", [([1, 2], "'list' object is not an instance of 'ndarray'"),
                                          (None, "'None' is not an instance of 'ndarray'")])
def test_like_functions_refuse_non_arrays(func, extra, bad, message):
    with pytest.raises(TypeError) as e:
        getattr(t, func)(bad, *extra)
    assert str(e.value) == message
    assert notes(e) == ["while processing 'a'"]


@pytest.mark.parametrize(
    "call, note",
    [
        (lambda a: t.zeros_like(a), "a"),
        (lambda a: t.ones_like(a), "a"),
        (lambda a: t.empty_like(a), "a"),
        (lambda a: t.full_like(a, 1.0), "a"),
        (lambda a: t.meshgrid(a), None),
        (lambda a: t.meshgrid(t.array([1.0]), a, indexing="ij"), None),
    ],
)
def test_exclusively_borrowed_input_is_refused(under_exclusive_borrow, call, note):
    a = t.array([1.0, 2.0])
    err = under_exclusive_borrow(call, a)
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
    assert getattr(err, "__notes__", []) == ([f"while processing '{note}'"] if note else [])
    assert a.tolist() == [0.0, 0.0]


def test_full_like_checks_array_before_fill_value():
    with pytest.raises(TypeError) as e:
        t.full_like([1], "x")
    assert notes(e) == ["while processing 'a'"]
    with pytest.raises(TypeError) as e:
        t.full_like(t.zeros(2), "x")
    assert notes(e) == ["while processing 'fill_value'"]


# --- eye ---------------------------------------------------------------------------

@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((3,), {}, [[1, 0, 0], [0, 1, 0], [0, 0, 1]]),
        ((2, 3, 1), {}, [[0, 1, 0], [0, 0, 1]]),
        ((3,), {"k": -1}, [[0, 0, 0], [1, 0, 0], [0, 1, 0]]),
        ((2, None, 5), {}, [[0, 0], [0, 0]]),
        ((2, 3, -5), {}, [[0, 0, 0], [0, 0, 0]]),
        ((4, 2, -2), {}, [[0, 0], [0, 0], [1, 0], [0, 1]]),
        ((1,), {}, [[1]]),
    ],
)
def test_eye_values(args, kwargs, expected):
    assert t.eye(*args, **kwargs).tolist() == expected


@pytest.mark.parametrize("n, m, k", [(0, None, 0), (3, 0, 0), (5, 7, 2), (7, 5, -3), (6, 6, 0), (4, 9, -1), (9, 4, 8)])
def test_eye_matches_numpy(n, m, k):
    a = t.eye(n, m, k)
    b = np.eye(n, m, k)
    assert a.shape == b.shape
    assert a.tolist() == b.tolist()


@pytest.mark.parametrize(
    "call, exc, message, note",
    [
        (lambda: t.eye(-1), OverflowError, None, "n"),
        (lambda: t.eye(2, -1), OverflowError, None, "m"),
        (lambda: t.eye(2, k=2**31), OverflowError, "out of range integral type conversion attempted", "k"),
        (lambda: t.eye(2, k=-(2**31) - 1), OverflowError, "out of range integral type conversion attempted", "k"),
        (lambda: t.eye(2.0), TypeError, None, "n"),
        (lambda: t.eye(2, k=1.0), TypeError, None, "k"),
        (lambda: t.eye(2**40, 2**40), ValueError, "array is too big", None),
        (lambda: t.eye(2**64 - 1, 2), ValueError, "array is too big", None),
    ],
)
def test_eye_errors(call, exc, message, note):
    check_error(call, exc, message, note)


def test_eye_extreme_diagonal_offsets():
    assert t.eye(2, 2, 2**31 - 1).tolist() == [[0, 0], [0, 0]]
    assert t.eye(2, 2, -(2**31)).tolist() == [[0, 0], [0, 0]]
    assert t.eye(2**20, 0).shape == (2**20, 0)


# --- build_array -----------------------------------------------------------------

class Listy:
    def __init__(self, value):
        self.value = value

    def tolist(self):
        return self.value


class Raising:
    def tolist(self):
        raise RuntimeError("nope")


@pytest.mark.parametrize(
    "data, shape, flat, code",
    [
        ([], (0,), [], 1),
        ([[]], (1, 0), [], 1),
        (5, (), [5.0], 1),
        (2.5, (), [2.5], 0),
        (True, (), [1.0], 2),
        ([True, False], (2,), [1.0, 0.0], 2),
        ([True, 1], (2,), [1.0, 1.0], 1),
        ([1, 2.0], (2,), [1.0, 2.0], 0),
        ([[1, 2], [3, 4]], (2, 2), [1.0, 2.0, 3.0, 4.0], 1),
        (((1, 2), [3, 4]), (2, 2), [1.0, 2.0, 3.0, 4.0], 1),
        ([[True], [2.5]], (2, 1), [1.0, 2.5], 0),
        ([[[]], [[]]], (2, 1, 0), [], 1),
        (Listy([1, 2]), (2,), [1.0, 2.0], 1),
        ([Listy(1.5), Listy(2.5)], (2,), [1.5, 2.5], 0),
        ([2**53 + 1], (1,), [float(2**53)], 1),
    ],
)
def test_build_array(data, shape, flat, code):
    arr, c = t.build_array(data)
    assert arr.shape == shape
    assert c == code and type(c) is int
    got = np.array(arr.tolist(), dtype=float).reshape(-1).tolist() if flat else []
    assert got == flat


def test_build_array_of_ndarrays():
    a = t.array([1, 2, 3])
    arr, c = t.build_array([a, a])
    assert arr.shape == (2, 3) and c == 0
    assert arr.tolist() == [[1.0, 2.0, 3.0]] * 2


@pytest.mark.parametrize(
    "data, exc, message",
    [
        ([[1, 2], [3]], ValueError, "All sub-arrays must have the same shape"),
        ([1, [2]], ValueError, "All sub-arrays must have the same shape"),
        ([[1], 2], ValueError, "All sub-arrays must have the same shape"),
        ([[[1]], [[1, 2]]], ValueError, "All sub-arrays must have the same shape"),
        (["a"], TypeError, "non-numeric element"),
        ("abc", TypeError, "non-numeric element"),
        (None, TypeError, "non-numeric element"),
        ([1 + 2j], TypeError, "non-numeric element"),
        ({"a": 1}, TypeError, "non-numeric element"),
        ([Raising()], TypeError, "non-numeric element"),
        ([10**400], OverflowError, None),
        ([[1], [10**400]], OverflowError, None),
        # every item is converted before the shapes are compared
        ([[1], [1, 2], ["a"]], TypeError, "non-numeric element"),
        ([[1], [1, 2], [10**400]], OverflowError, None),
        ([[1], [1, 2], [Raising()]], TypeError, "non-numeric element"),
    ],
)
def test_build_array_errors(data, exc, message):
    check_error(lambda: t.build_array(data), exc, message, None)


def test_build_array_runaway_input_is_an_error():
    deep = []
    for _ in range(100000):
        deep = [deep]
    with pytest.raises(RecursionError):
        t.build_array(deep)

    class Loop:
        def tolist(self):
            return self

    with pytest.raises(RecursionError):
        t.build_array(Loop())


def test_build_array_snapshot_survives_mutation():
    data = []

    class Grower:
        def tolist(self):
            data.extend([[9.0]] * 1000)
            return [1.0]

    data[:] = [Grower(), [2.0]]
    arr, code = t.build_array(data)
    assert arr.tolist() == [[1.0], [2.0]]
    assert code == 0


# --- arange ---------------------------------------------------------------------

@pytest.mark.parametrize(
    "args, expected",
    [
        ((0, 5), [0.0, 1.0, 2.0, 3.0, 4.0]),
        ((5, 0), []),
        ((0, 5, -1), []),
        ((5, 0, -1), [5.0, 4.0, 3.0, 2.0, 1.0]),
        ((0.5, 2.5), [0.5, 1.5]),
        ((1, 1.3, 0.1), [1.0, 1.1, 1.2]),
        ((0, 0.9, 0.3), [0.0, 0.3, 0.6]),
        ((10, 9, -0.3), [10.0, 9.7, 9.4, 9.1]),
        ((0, NAN), []),
        ((NAN, 1), []),
        ((0, 1, NAN), []),
        ((3, 3), []),
    ],
)
def test_arange_values(args, expected):
    assert same_bits(t.arange(*args), expected)


def test_arange_fourth_value_and_length():
    a = t.arange(0, 1, 0.1)
    assert a.shape == (10,)
    assert a.tolist()[3] == 0.30000000000000004


@pytest.mark.parametrize(
    "start, stop, step",
    [(0, 10, 1), (0, 1, 0.1), (-3, 7, 0.7), (5, -5, -0.25), (1e-3, 1e-2, 1e-4), (2.5, 1000, 3.3), (-1, 1, 2 / 3)],
)
def test_arange_matches_numpy_and_index_formula(start, stop, step):
    got = t.arange(start, stop, step).tolist()
    want = np.arange(start, stop, step)
    assert len(got) == len(want)
    np.testing.assert_allclose(got, want, rtol=1e-15, atol=1e-15)
    assert same_bits(t.arange(start, stop, step), [start + step * float(i) for i in range(len(got))])


def arange_reference(start, stop, step):
    q = (stop - start) / step if step > 0 else (start - stop) / (-step)
    count = math.ceil(q) if q > 0 else 0
    out = []
    for i in range(count):
        v = start + step * float(i)
        if not (v < stop if step > 0 else v > stop):
            break
        out.append(v)
    return out


@pytest.mark.parametrize(
    "start, stop, step",
    [(0, 2048, 1), (0, 2049, 1), (0, 4096.5, 1), (1, 1 + 0.1 * 2049, 0.1), (1, 1 + 0.1 * 4096, 0.1),
     (5000, 0, -1.2345), (1e16, 1e16 + 6000, 1), (0, 1, 1 / 4099), (-7, 3000, 0.7), (0.1, -409.7, -0.1)],
)
def test_arange_long_sequences_end_at_first_failing_value(start, stop, step):
    assert same_bits(t.arange(start, stop, step), arange_reference(start, stop, step))


@pytest.mark.parametrize(
    "call, exc, message, note",
    [
        (lambda: t.arange(0, 1, 0), ValueError, "Step cannot be zero", None),
        (lambda: t.arange(0, 1, -0.0), ValueError, "Step cannot be zero", None),
        (lambda: t.arange(5), TypeError, "arange() missing 1 required positional argument: 'stop'", None),
        (lambda: t.arange("a", 1), TypeError, None, "start"),
        (lambda: t.arange(0, "b"), TypeError, None, "stop"),
        (lambda: t.arange(0, 1, "c"), TypeError, None, "step"),
        (lambda: t.arange(0, 1, None), TypeError, None, "step"),
        (lambda: t.arange(0, INF), ValueError, "array is too big", None),
        (lambda: t.arange(-INF, 0), ValueError, "array is too big", None),
        (lambda: t.arange(0, 2.0**62), ValueError, "array is too big", None),
        (lambda: t.arange(0, 1e300, 1e-300), ValueError, "array is too big", None),
    ],
)
def test_arange_errors(call, exc, message, note):
    check_error(call, exc, message, note)


# --- linspace, logspace, geomspace ---------------------------------------------------

def linspace_formula(start, stop, num, endpoint=True):
    if num == 1:
        return [float(start)]
    step = (stop - start) / (num - 1 if endpoint else num)
    return [start + i * step for i in range(num)]


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((0, 1, 5), {}, [0.0, 0.25, 0.5, 0.75, 1.0]),
        ((0, 1, 5), {"endpoint": False}, [0.0, 0.2, 0.4, 0.6000000000000001, 0.8]),
        ((3, 7, 1), {}, [3.0]),
        ((3, 7, 1, False), {}, [3.0]),
        ((0, INF, 3), {}, [NAN, INF, INF]),
        ((0, 1), {"num": 3}, [0.0, 0.5, 1.0]),
    ],
)
def test_linspace_values(args, kwargs, expected):
    assert same_bits(t.linspace(*args, **kwargs), expected)


def test_linspace_defaults_and_endpoint():
    assert t.linspace(0, 1).shape == (50,)
    assert t.linspace(0, 1, 10).tolist()[-1] == 1.0


@pytest.mark.parametrize(
    "start, stop, num, endpoint",
    [(0, 1, 7, True), (-2.5, 3.1, 11, False), (1e-3, 1e3, 9, True), (0.1, 0.7, 3, True), (10, -10, 33, True),
     (1, 2, 1000, False)],
)
def test_linspace_index_formula_bit_exact(start, stop, num, endpoint):
    got = t.linspace(start, stop, num, endpoint)
    assert same_bits(got, linspace_formula(start, stop, num, endpoint))
    np.testing.assert_allclose(got.tolist(), np.linspace(start, stop, num, endpoint=endpoint), rtol=1e-15, atol=1e-15)


@pytest.mark.parametrize(
    "args, expected",
    [
        ((0, 2, 3, 10), [1.0, 10.0, 100.0]),
        ((0, 3, 4, 2), [1.0, 2.0, 4.0, 8.0]),
        ((2, 5, 1, 10), [100.0]),
        ((0, 1, 2, -8), [1.0, -8.0]),
    ],
)
def test_logspace_values(args, expected):
    assert same_bits(t.logspace(*args), expected)


@pytest.mark.parametrize("start, stop, num, base", [(0, 3, 7, 10.0), (-2, 2, 9, 2.0), (1, 1.5, 5, 3.7)])
def test_logspace_matches_pow_and_numpy(start, stop, num, base):
    got = t.logspace(start, stop, num, base)
    assert same_bits(got, [math.pow(base, y) for y in linspace_formula(start, stop, num)])
    np.testing.assert_allclose(got.tolist(), np.logspace(start, stop, num, base=base), rtol=1e-14)


@pytest.mark.parametrize(
    "args, expected",
    [
        ((5, 7, 1), [5.0]),
        ((0, 1, 3), [NAN, NAN, NAN]),
        ((1, 0, 3), [NAN, 0.0, 0.0]),
        ((-1, -100, 3), [NAN, NAN, NAN]),
    ],
)
def test_geomspace_values(args, expected):
    assert same_bits(t.geomspace(*args), expected)


def test_geomspace_starts_exactly_at_one():
    g = t.geomspace(1, 1000, 4).tolist()
    assert g[0] == 1.0
    assert g[-1] == math.exp(math.log(1000))


@pytest.mark.parametrize("start, stop, num", [(1, 1000, 4), (2, 1024, 10), (0.5, 0.001, 6), (3, 3, 3)])
def test_geomspace_formula_and_numpy(start, stop, num):
    got = t.geomspace(start, stop, num)
    ls, le = math.log(start), math.log(stop)
    step = (le - ls) / (num - 1)
    assert same_bits(got, [math.exp(ls + i * step) for i in range(num)])
    np.testing.assert_allclose(got.tolist(), np.geomspace(start, stop, num), rtol=1e-13)


@pytest.mark.parametrize(
    "call, exc, message, note",
    [
        (lambda: t.linspace(0, 1, 0), ValueError, "Number of samples must be positive", None),
        (lambda: t.linspace(0, 1, -1), OverflowError, None, "num"),
        (lambda: t.linspace(0, 1, 2.0), TypeError, None, "num"),
        (lambda: t.linspace(0, 1, 5, 1), TypeError, "'int' object is not an instance of 'bool'", "endpoint"),
        (lambda: t.linspace("x", 1, 0), TypeError, None, "start"),
        (lambda: t.linspace(0, 1, 2**62), ValueError, "array is too big", None),
        (lambda: t.linspace(0, 1, 2**64 - 1), ValueError, "array is too big", None),
        (lambda: t.logspace(0, 1), TypeError, "logspace() missing 2 required positional arguments: 'num' and 'base'", None),
        (lambda: t.logspace(0, 1, 0, 10), ValueError, "Number of samples must be positive", None),
        (lambda: t.logspace(0, 1, 3, "b"), TypeError, None, "base"),
        (lambda: t.logspace(0, 1, 2**62, 10), ValueError, "array is too big", None),
        (lambda: t.geomspace(1, 2, 0), ValueError, "Number of samples must be positive", None),
        (lambda: t.geomspace(1, 2, -3), OverflowError, None, "num"),
        (lambda: t.geomspace(1, 2, 2**62), ValueError, "array is too big", None),
    ],
)
def test_range_errors(call, exc, message, note):
    check_error(call, exc, message, note)


# --- meshgrid -------------------------------------------------------------------

@pytest.fixture
def xyz():
    return t.array([1.0, 2.0, 3.0]), t.array([10.0, 20.0]), t.array([-1.0, -2.0, -3.0, -4.0])


@pytest.mark.parametrize("indexing", ["xy", "ij", "IJ", "foo", None, "ij\x00", "\ud800", "i\udcffj"])
@pytest.mark.parametrize("count", [1, 2, 3])
def test_meshgrid_matches_numpy(xyz, indexing, count):
    inputs = xyz[:count]
    kwargs = {} if indexing is None else {"indexing": indexing}
    got = t.meshgrid(*inputs, **kwargs)
    np_indexing = "ij" if indexing == "ij" else "xy"
    want = np.meshgrid(*[np.array(a.tolist()) for a in inputs], indexing=np_indexing)
    assert type(got) is tuple and len(got) == count
    for g, w in zip(got, want):
        assert g.shape == w.shape
        assert g.tolist() == w.tolist()


def test_meshgrid_shapes_and_copies(xyz):
    x, y, z = xyz
    assert [g.shape for g in t.meshgrid(x, y, z)] == [(2, 3, 4)] * 3
    assert [g.shape for g in t.meshgrid(x, y, z, indexing="ij")] == [(3, 2, 4)] * 3
    (g,) = t.meshgrid(x)
    assert g.tolist() == x.tolist() and g is not x


def test_meshgrid_complex_and_empty_inputs():
    c = t.array([1 + 5j, 2 - 1j])
    g = t.meshgrid(c, t.array([0.0]))
    assert [a.is_complex for a in g] == [False, False]
    assert g[0].tolist() == [[1.0, 2.0]]
    e = t.meshgrid(t.array([1.0, 2.0]), t.array([]))
    assert [a.shape for a in e] == [(0, 2), (0, 2)]


# The subscript slots refuse slice keys: slices come through __getitem_slice__.
STRIDED_ROUTES = [
    lambda: t.flip(t.array([5.0, 3.0, 1.0])),
    lambda: t.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]).T[0],
    lambda: t.array([1.0, 9.0, 3.0, 9.0, 5.0]).__getitem_slice__(slice(None, None, 2)),
    lambda: t.array([5.0, 3.0, 1.0]).__getitem_slice__(slice(None, None, -1)),
    lambda: t.array([[1.0], [3.0], [5.0]]).T.squeeze(),
]


@pytest.mark.parametrize("route", range(len(STRIDED_ROUTES)))
def test_meshgrid_accepts_any_stride(route):
    try:
        column = STRIDED_ROUTES[route]()
    except Exception:
        pytest.skip("this route to a strided view is not available in this build")
    values = sorted(column.tolist())
    assert values == [1.0, 3.0, 5.0]
    x, y = t.meshgrid(column, t.array([7.0, 8.0]))
    assert x.tolist() == [column.tolist()] * 2
    assert y.tolist() == [[7.0] * 3, [8.0] * 3]
    xi, yi = t.meshgrid(column, t.array([7.0, 8.0]), indexing="ij")
    assert xi.tolist() == [[v, v] for v in column.tolist()]


@pytest.mark.parametrize(
    "call, exc, message, note",
    [
        (lambda x: t.meshgrid(), ValueError, "Need at least one array", None),
        (lambda x: t.meshgrid([1, 2]), TypeError, "'list' object is not an instance of 'ndarray'", None),
        (lambda x: t.meshgrid(x, None), TypeError, "'None' is not an instance of 'ndarray'", None),
        (lambda x: t.meshgrid(x, indexing=1), TypeError, "'int' object is not an instance of 'str'", "indexing"),
        (lambda x: t.meshgrid(indexing=None), TypeError, "'None' is not an instance of 'str'", "indexing"),
        (lambda x: t.meshgrid(t.zeros((2, 2))), ValueError, "All inputs must be 1-D arrays", None),
        (lambda x: t.meshgrid(x, t.array(1.0)), ValueError, "All inputs must be 1-D arrays", None),
        (lambda x: t.meshgrid(t.zeros((2, 2)), [1]), ValueError, "All inputs must be 1-D arrays", None),
        (lambda x: t.meshgrid(x, bad=1), TypeError, "meshgrid() got an unexpected keyword argument 'bad'", None),
        (lambda x: t.meshgrid(*[t.zeros(2**22)] * 3), ValueError, "array is too big", None),
    ],
)
def test_meshgrid_errors(call, exc, message, note):
    check_error(lambda: call(t.array([1.0, 2.0])), exc, message, note)


# --- signatures --------------------------------------------------------------------

@pytest.mark.parametrize(
    "name, signature",
    [
        ("zeros", "(shape)"),
        ("ones", "(shape)"),
        ("full", "(shape, fill_value)"),
        ("empty", "(shape)"),
        ("zeros_like", "(a)"),
        ("ones_like", "(a)"),
        ("empty_like", "(a)"),
        ("full_like", "(a, fill_value)"),
        ("eye", "(n, m=None, k=0)"),
        ("build_array", "(data)"),
        ("arange", "(start, stop, step=1.0)"),
        ("linspace", "(start, stop, num=50, endpoint=True)"),
        ("logspace", "(start, stop, num, base)"),
        ("geomspace", "(start, stop, num)"),
        ("meshgrid", '(*args, indexing="xy")'),
    ],
)
def test_signatures(name, signature):
    assert getattr(t, name).__text_signature__ == signature


def test_keywords_accepted():
    assert t.full(shape=(2,), fill_value=3).tolist() == [3.0, 3.0]
    assert t.eye(n=2, m=3, k=1).tolist() == [[0, 1, 0], [0, 0, 1]]
    assert t.linspace(start=0, stop=1, num=3, endpoint=True).tolist() == [0.0, 0.5, 1.0]
    assert t.arange(start=0, stop=3, step=1.5).tolist() == [0.0, 1.5]


# --- crash safety --------------------------------------------------------------------

class EvilFloat:
    def __float__(self):
        raise ZeroDivisionError("boom")

    def __index__(self):
        raise ZeroDivisionError("boom")


ODD_VALUES = [None, "s", b"b", 1 + 1j, -1, 0, 2**64, 2**200, -(2**200), NAN, INF, -INF, 1e308, [], [1, [2]],
              (), (2**63,), [2**62, 2**62], EvilFloat(), object(), True]

CREATION_FUNCS = ["zeros", "ones", "full", "empty", "zeros_like", "ones_like", "empty_like", "full_like", "eye",
                  "build_array", "arange", "linspace", "logspace", "geomspace", "meshgrid",
                  "_format_complex_repr", "_format_complex_str", "_format_int_repr", "_format_int_str",
                  "_format_float_repr", "_format_float_str", "_format_int_val_repr", "_format_int_val_str"]


@pytest.mark.parametrize("name", CREATION_FUNCS)
def test_odd_arguments_never_crash(name):
    f = getattr(t, name)
    arr = t.array([1.0, 2.0])
    for a in ODD_VALUES + [arr]:
        for args in [(a,), (a, a), (arr, a), (a, 1.0, 3), (0, a, 3, a), (1, 2, a, 2.0)]:
            try:
                f(*args)
            except (TypeError, ValueError, OverflowError, ZeroDivisionError, MemoryError, RecursionError):
                pass


@pytest.mark.parametrize("values", [[NAN, INF, -INF, -0.0, 5e-324, 1.7976931348623157e308, -1e-300, 1e16, 2.0**63],
                                    [2.0**-9, 0.001953125, -1e-10, 1e-10, 9.999999995e-5]])
def test_extreme_values_have_texts_in_every_style(values):
    for name in CREATION_FUNCS[15:]:
        out = getattr(t, name)(t.array(values))
        assert out.count("\n") < len(values) * 2
    assert str(t.array(values)) and repr(t.array([complex(v, -v) for v in values]))


# Large results come from blocks that are kept for reuse once freed: a reused
# block holds the last array's values, so a zeroed request must never get one.
def test_large_zeros_after_large_garbage_are_zero():
    n = 1_500_000  # 12 MB, a large block
    for _ in range(3):
        junk = t.full(n, 7.5)
        del junk
        z = t.zeros(n)
        assert memoryview(z).tobytes() == bytes(8 * n)
        z2 = t.zeros_like(t.full((1000, 1500), -1.0))
        assert memoryview(z2).tobytes() == bytes(8 * n)


def test_repeated_large_results_keep_memory_bounded():
    code = (
        "import trelvan as t\n"
        "def rss(): return int(open('/proc/self/statm').read().split()[1]) * 4096\n"
        "b = t.ones(2_000_000)\n"
        "for i in range(400):\n"
        "    x = b + b; y = t.zeros(700_000); z = t.full(3_000_000, 1.0)\n"
        "    if i == 50: first = rss()\n"
        "print(rss() - first)\n")
    if not os.path.exists("/proc/self/statm"):
        pytest.skip("no /proc here")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert int(out.stdout) < 64 * 2**20

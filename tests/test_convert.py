"""Conversions between Python values and arrays."""

import array
import gc
import itertools
import math
import os
import shutil
import subprocess
import sys
import sysconfig
import threading
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import trelvan as t


class HasToList:
    def __init__(self, value):
        self.value = value

    def tolist(self):
        return self.value


class IndexOnly:
    def __index__(self):
        return 7


class FloatRaisesIndexWorks:
    def __float__(self):
        raise ValueError("no float")

    def __index__(self):
        return 5


class ComplexRaises:
    def __complex__(self):
        raise ValueError("no complex")


class UnclassifiableComplex:
    """Defines __complex__, but asking for its class raises."""

    def __complex__(self):
        return 1j

    @property
    def __class__(self):
        raise RuntimeError("no class")


class FloatList(list):
    def __float__(self):
        return 2.0


class FloatTuple(tuple):
    def __float__(self):
        return 3.0


@pytest.mark.parametrize("data, shape, values, dtype", [
    (3, (), 3.0, "float64"),
    (True, (), 1.0, "float64"),
    (2.5, (), 2.5, "float64"),
    ([], (0,), [], "float64"),
    ([[]], (1, 0), [[]], "float64"),
    ([[1, 2], [3, 4]], (2, 2), [[1.0, 2.0], [3.0, 4.0]], "float64"),
    ((1, 2), (2,), [1.0, 2.0], "float64"),
    ([(1, 2), (3, 4)], (2, 2), [[1.0, 2.0], [3.0, 4.0]], "float64"),
    ([1, 2j], (2,), [1 + 0j, 2j], "complex128"),
    (1 + 2j, (), 1 + 2j, "complex128"),
    ([IndexOnly(), 1.5], (2,), [7.0, 1.5], "float64"),
    (FloatRaisesIndexWorks(), (), 5.0, "float64"),
    (HasToList([[1, 2, 3]]), (1, 3), [[1.0, 2.0, 3.0]], "float64"),
    ([HasToList([1, 2]), [3, 4]], (2, 2), [[1.0, 2.0], [3.0, 4.0]], "float64"),
    ([[[1], [2]], [[3], [4]]], (2, 2, 1), [[[1.0], [2.0]], [[3.0], [4.0]]], "float64"),
    # sequences that are also numbers are read as numbers, with or without complex values
    (FloatList([1.0, 5.0]), (), 2.0, "float64"),
    ([FloatList([1.0]), FloatTuple((4.0,))], (2,), [2.0, 3.0], "float64"),
    ([FloatList([1.0]), FloatTuple((4.0,)), 1j], (3,), [2 + 0j, 3 + 0j, 1j], "complex128"),
])
def test_array_from_values(data, shape, values, dtype):
    a = t.array(data)
    assert a.shape == shape
    assert a.dtype == dtype
    assert a.tolist() == values


@pytest.mark.parametrize("data, exc, text", [
    ([[], [1.0]], ValueError, "All sub-arrays must have the same shape"),
    ([1.0, [2.0]], ValueError, "All sub-arrays must have the same shape"),
    ([[1, 2], [3]], ValueError, "All sub-arrays must have the same shape"),
    ([(1, 2), (3,)], ValueError, "All sub-arrays must have the same shape"),
    ("12", TypeError, "Unsupported data type"),
    (None, TypeError, "Unsupported data type"),
    ([1, "a"], TypeError, "Unsupported data type"),
    ([1, None], TypeError, "Unsupported data type"),
    (b"ab", TypeError, "Unsupported data type"),
    (bytearray(b"ab"), TypeError, "Unsupported data type"),
    (HasToList("x"), TypeError, "Unsupported data type"),
    ({1: 2}, TypeError, "Unsupported data type"),
    (2**1100, TypeError, "Unsupported data type"),
    ([1.0, ComplexRaises()], TypeError, "Unsupported data type"),
    ((UnclassifiableComplex(),), TypeError, "Unsupported data type"),
])
def test_array_conversion_errors(data, exc, text):
    with pytest.raises(exc) as ei:
        t.array(data)
    assert ei.type is exc and str(ei.value) == text
    with pytest.raises(exc):
        t.ndarray(data)


def test_array_of_ndarray_copies_both_parts():
    src = t.array([[1.0, 2.0], [3.0, 4.0]])
    copy = t.array(src)
    assert copy.tolist() == src.tolist() and copy is not src
    assert t.array(t.array(4.0)).shape == ()
    z = t.array(t.array([1j, 2]))
    assert z.dtype == "complex128" and z.tolist() == [1j, 2 + 0j]


def test_user_errors_inside_walk_are_replaced():
    class Bad:
        def __float__(self):
            raise ZeroDivisionError

        def tolist(self):
            raise KeyError

    with pytest.raises(TypeError, match="Unsupported data type"):
        t.array([1.0, Bad()])


class _TypeAndMemoryError(TypeError, MemoryError):
    pass


# Only a plain TypeError is taken as a refusal without a closer look.
@pytest.mark.parametrize("exc", [MemoryError, RecursionError, _TypeAndMemoryError])
@pytest.mark.parametrize("wrap", [lambda x: x, lambda x: [x], lambda x: [[1.0], x]])
def test_memory_and_recursion_errors_inside_walk_pass_on(exc, wrap):
    class Raising:
        def __float__(self):
            raise exc

    with pytest.raises(exc):
        t.array(wrap(Raising()))


@pytest.mark.parametrize("make", [
    lambda: _nest(100_000),
    lambda: _self_tolist(),
    lambda: [_self_tolist()],
])
def test_runaway_nesting_raises_recursion_error(make):
    with pytest.raises(RecursionError):
        t.array(make())


def _nest(depth):
    x = 1.0
    for _ in range(depth):
        x = [x]
    return x


def _self_tolist():
    class Self:
        def tolist(self):
            return self
    return Self()


def test_list_emptied_during_conversion_is_safe():
    class Emptier:
        def __init__(self, owner):
            self.owner = owner

        def __float__(self):
            self.owner.clear()
            return 1.0

    lst = [1.0, None, 2.0, 3.0]
    lst[1] = Emptier(lst)
    # the fast pass recorded four items but saw fewer: a shape error, no crash
    with pytest.raises((ValueError, TypeError)):
        t.array(lst)


def test_large_flat_list_round_trips():
    vals = [math.sin(i) for i in range(10_000)]
    assert t.array(vals).tolist() == vals


@pytest.mark.parametrize("make, expected", [
    (lambda: t.array(2.0), 2.0),
    (lambda: t.array(1j), 1j),
    (lambda: t.array([[1.0], [2.0]]), [[1.0], [2.0]]),
    (lambda: t.array([1, 2j]), [1 + 0j, 2j]),
    (lambda: t.array([[1], [2]]).tolist(), [[1.0], [2.0]]),
])
def test_tolist_shapes_and_types(make, expected):
    a = make()
    got = a.tolist() if isinstance(a, t.ndarray) else a
    assert got == expected
    if isinstance(expected, complex):
        assert isinstance(got, complex)


def test_tolist_of_empty_axes():
    zeros = getattr(t, "zeros", None)
    if zeros is None:
        pytest.skip("zeros not available")
    assert zeros((2, 0)).tolist() == [[], []]
    assert zeros((0, 3)).tolist() == []


def test_complex_tolist_keeps_complex_where_imag_is_zero():
    out = t.array([[1, 2j], [3, 4]]).tolist()
    assert all(isinstance(v, complex) for row in out for v in row)


def _unwrap(value, depth):
    for _ in range(depth):
        assert isinstance(value, list) and len(value) == 1
        value = value[0]
    return value


@pytest.mark.parametrize("data", [2.5, 1 - 2j])
def test_tolist_of_an_array_with_very_many_axes(data):
    # one Python list per axis, far deeper than any native stack could recurse
    depth = 50_000
    a = t.array([data]).reshape((1,) * depth)
    assert a.ndim == depth
    assert _unwrap(a.tolist(), depth) == data


@pytest.mark.parametrize("make", [
    lambda: t.array([[[0, 1, 2, 3], [4, 5, 6, 7], [8, 9, 10, 11]],
                     [[12, 13, 14, 15], [16, 17, 18, 19], [20, 21, 22, 23]]]).T,
    lambda: t.array([[1, 2j, 3], [4, 5, 6 - 1j]]).T,
    lambda: t.array([[1, 2], [3, 4]]).T.reshape((1, 2, 2, 1)),
    lambda: t.array([[[1.0]], [[2.0]]]).T,
])
def test_tolist_follows_strides(make):
    np = pytest.importorskip("numpy")
    a = make()
    expected = np.asarray(memoryview(a.real))
    if a.is_complex:
        expected = expected + 1j * np.asarray(memoryview(a.imag))
    assert a.tolist() == expected.tolist()


# --- numbers of other libraries ------------------------------------------------------------

class ForeignComplex:
    """A complex number of some other library: like NumPy's complex scalars, its
    float method drops the imaginary part."""

    def __init__(self, value):
        self.value = value

    def __complex__(self):
        return self.value

    def __float__(self):
        return self.value.real


# 0-d arrays too: a complex long double one's float method drops the
# imaginary part with only a warning, as the scalars' do.
FOREIGN_COMPLEX = [np.complex128(1 + 2j), np.complex64(1 + 2j), np.clongdouble(1 + 2j),
                   ForeignComplex(1 + 2j), np.array(1 + 2j, dtype=np.clongdouble),
                   np.array(1 + 2j), np.array(1 + 2j, dtype=np.complex64)]
FOREIGN_REAL = [np.float64(2.5), np.float32(2.5), np.int64(3), np.bool_(True), np.array(2.5),
                np.array(2.5, dtype=np.longdouble), np.array(3), Fraction(5, 2), Decimal("2.5")]


def _ids(values):
    return [f"0-d {v.dtype}" if isinstance(v, np.ndarray) else type(v).__name__ for v in values]


@pytest.fixture
def no_warnings():
    # NumPy's complex scalars warn when float-converted, which is the fault
    # shown.  Recorded rather than raised: a warning raised as an error would
    # be discarded as a failed conversion and hide the lost imaginary part.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        yield
    assert [str(w.message) for w in caught] == []


def _set_first(a, value):
    a[0] = value
    return a


# Each route that takes a complex value, with what it gives for the value 1+2j.
COMPLEX_ROUTES = [
    (lambda z: t.array(z), 1 + 2j),
    (lambda z: t.ndarray(z), 1 + 2j),
    (lambda z: t.array([z, 3.0]), [1 + 2j, 3 + 0j]),
    (lambda z: t.array([[z], [3]]), [[1 + 2j], [3 + 0j]]),
    (lambda z: t.array((3.0, z)), [3 + 0j, 1 + 2j]),
    (lambda z: t.array([1.0, 2.0]) + z, [2 + 2j, 3 + 2j]),
    (lambda z: t.array([1.0, 2.0]) * z, [1 + 2j, 2 + 4j]),
    (lambda z: t.array([1j, 2.0]) - z, [-1 - 1j, 1 - 2j]),
    (lambda z: _set_first(t.array([1.0, 2.0]), z), [1 + 2j, 2 + 0j]),
]


@pytest.mark.parametrize("z", FOREIGN_COMPLEX, ids=_ids(FOREIGN_COMPLEX))
@pytest.mark.parametrize("route, want", COMPLEX_ROUTES)
def test_complex_numbers_of_other_libraries_stay_complex(no_warnings, z, route, want):
    r = route(z)
    assert r.dtype == "complex128" and r.tolist() == want


# Each route that takes a real number, with what it gives for its value v.
REAL_ROUTES = [
    (lambda x: t.array(x), lambda v: v),
    (lambda x: t.array([x, 3.0]), lambda v: [v, 3.0]),
    (lambda x: t.array([1.0, 2.0]) + x, lambda v: [1.0 + v, 2.0 + v]),
    (lambda x: t.full((2,), x), lambda v: [v, v]),
    (lambda x: _set_first(t.array([1.0, 2.0]), x), lambda v: [v, 2.0]),
]


@pytest.mark.parametrize("x", FOREIGN_REAL, ids=_ids(FOREIGN_REAL))
@pytest.mark.parametrize("route, want", REAL_ROUTES)
def test_real_numbers_of_other_libraries_stay_real(no_warnings, x, route, want):
    r = route(x)
    assert r.dtype == "float64" and r.tolist() == want(float(x))


# Each route that puts a real number beside complex values, with what it gives for its value v.
REAL_INTO_COMPLEX_ROUTES = [
    (lambda x: t.array([x, 1j]), lambda v: [v + 0j, 1j]),
    (lambda x: t.array([1j, 2.0]) + x, lambda v: [v + 1j, 2.0 + v + 0j]),
    (lambda x: t.array([1j, 2.0]) / x, lambda v: [1j / v, 2.0 / v + 0j]),
    (lambda x: _set_first(t.array([1j, 2.0]), x), lambda v: [v + 0j, 2 + 0j]),
]


@pytest.mark.parametrize("x", FOREIGN_REAL, ids=_ids(FOREIGN_REAL))
@pytest.mark.parametrize("route, want", REAL_INTO_COMPLEX_ROUTES)
def test_real_numbers_of_other_libraries_beside_complex_values(no_warnings, x, route, want):
    r = route(x)
    assert r.dtype == "complex128" and r.tolist() == want(float(x))


@pytest.mark.parametrize("z", FOREIGN_COMPLEX + [1j], ids=_ids(FOREIGN_COMPLEX + [1j]))
@pytest.mark.parametrize("call, note", [
    (lambda z: t.full((2,), z), "fill_value"),
    (lambda z: t.full_like(t.zeros(2), z), "fill_value"),
    (lambda z: t.zeros(2).fill(z), "value"),
    (lambda z: t.clip(t.zeros(2), z, 5.0), "a_min"),
])
def test_float_arguments_refuse_complex_numbers_as_they_refuse_complex(no_warnings, z, call, note):
    with pytest.raises(TypeError) as ei:
        call(z)
    text = str(ei.value)
    assert text.startswith("must be real number, not ") and text.endswith(type(z).__name__)
    assert ei.value.__notes__ == [f"while processing '{note}'"]


@pytest.mark.parametrize("z", FOREIGN_COMPLEX + [1j], ids=_ids(FOREIGN_COMPLEX + [1j]))
@pytest.mark.parametrize("op", [lambda a, z: a ** z, lambda a, z: a == z, lambda a, z: a < z])
def test_real_only_operators_refuse_complex_numbers_as_they_refuse_complex(no_warnings, z, op):
    with pytest.raises(TypeError, match="^Unsupported operand type$"):
        op(t.array([1.0, 2.0]), z)


@pytest.mark.parametrize("op", [lambda a, z: a + z, lambda a, z: z - a, lambda a, z: a * z])
def test_operators_discard_a_failed_complex_test(op):
    with pytest.raises(TypeError, match="^Unsupported operand type$"):
        op(t.array([1.0, 2.0]), UnclassifiableComplex())



# --- arrays from exported buffers --------------------------------------------------------------

# Per float size: -0.0, NaNs with payloads (quiet, signalling, negative), the
# smallest and largest subnormals, the largest finite value, infinities, 1, 1/3.
FLOAT_BITS = {
    2: [0x8000, 0x7E01, 0x7C01, 0xFE00, 0x0001, 0x83FF, 0x7BFF, 0x7C00, 0xFC00, 0x3C00, 0x3555],
    4: [0x80000000, 0x7FC00123, 0x7F800001, 0xFFC00000, 0x00000001, 0x807FFFFF, 0x7F7FFFFF,
        0x7F800000, 0xFF800000, 0x3F800000, 0x3EAAAAAB],
    8: [0x8000000000000000, 0x7FF8000000000123, 0x7FF0000000000001, 0xFFF8000000000000, 1,
        0x800FFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000,
        0x3FF0000000000000, 0x3FD5555555555555],
}
# Each width's limits, and integers whose nearest double is a tie or just off one.
INTS = [0, 1, -1, 127, -128, 255, 2**15, -(2**15) - 1, 2**31 - 1, -(2**31), 2**32 - 1,
        2**53 + 1, 2**53 + 3, -(2**53) - 1, 2**62 + 2**9 + 1, 2**63 - 1, -(2**63),
        2**63 + 2**10, 2**63 + 2**11 + 1, 2**64 - 1]


def _floats(size):
    return np.array(FLOAT_BITS[size], dtype=f"u{size}").view(f"f{size}")


def _pool(dtype):
    """Special values of a dtype, one axis."""
    dt = np.dtype(dtype)
    if dt.kind == "f":
        return _floats(dt.itemsize).astype(dt)
    if dt.kind == "c":
        # parts set one by one: arithmetic would quiet the NaNs
        part = _floats(dt.itemsize // 2)
        z = np.zeros(len(part), dtype=dt.newbyteorder("="))
        z.real, z.imag = part, np.roll(part, 3)
        return z.astype(dt)
    if dt.kind == "b":
        return np.array([True, False, False, True, True])
    info = np.iinfo(dt)
    return np.array([v for v in INTS if info.min <= v <= info.max], dtype=dt)


BUFFER_DTYPES = ["f8", ">f8", "f4", ">f4", "f2", ">f2", "i1", "u1", "i2", ">u2", "i4", "u4",
                 ">i4", "i8", "u8", ">i8", ">u8", "?", "c8", "c16", ">c16"]


def _unaligned(p):
    v = np.resize(p, 12)
    return np.frombuffer(b"\0" + v.tobytes(), dtype=v.dtype, offset=1).reshape(3, 4)


BUFFER_LAYOUTS = {
    "1-D": lambda p: p,
    "C 2-D": lambda p: np.resize(p, (4, 6)),
    "Fortran": lambda p: np.asfortranarray(np.resize(p, (4, 6))),
    "reversed": lambda p: np.resize(p, 24)[::-1],
    "step -3": lambda p: np.resize(p, 31)[::-3],
    "steps in 2-D": lambda p: np.resize(p, (6, 8))[::2, 1::3],
    "3-D transposed": lambda p: np.resize(p, (2, 3, 4)).transpose(2, 0, 1),
    "3-D middle axis reversed": lambda p: np.resize(p, (2, 3, 4))[:, ::-1, :],
    "broadcast": lambda p: np.broadcast_to(np.resize(p, 6), (3, 6)),
    "length-1 axes": lambda p: np.resize(p, (1, 12, 1)),
    "one element": lambda p: p[2:3],
    "rows with gaps": lambda p: np.resize(p, (4, 8))[:, :6],
    "unaligned": _unaligned,
}


def _bits(part):
    return np.array(memoryview(part)).view(np.uint64)


def _same_array(got, want):
    assert got.shape == want.shape and got.dtype == want.dtype
    assert (_bits(got.real) == _bits(want.real)).all()
    if want.is_complex:
        assert (_bits(got.imag) == _bits(want.imag)).all()


@pytest.mark.parametrize("layout", BUFFER_LAYOUTS.values(), ids=BUFFER_LAYOUTS.keys())
@pytest.mark.parametrize("dtype", BUFFER_DTYPES)
def test_buffer_gives_the_tolist_values_bit_for_bit(dtype, layout):
    x = layout(_pool(dtype))
    got = t.array(x)
    _same_array(got, t.array(x.tolist()))
    assert got.shape == x.shape


def test_every_half_float_converts_exactly():
    x = np.arange(2**16, dtype=np.uint16).view(np.float16)
    _same_array(t.array(x), t.array(x.tolist()))


@pytest.mark.parametrize("shape", [(0,), (0, 3), (2, 0, 3), (3, 0)])
@pytest.mark.parametrize("dtype", ["f8", ">i4", "f2", "?", "c8", "c16"])
def test_empty_buffer_keeps_its_shape_and_kind(dtype, shape):
    x = np.zeros(shape, dtype=dtype)
    for got in (t.array(x), t.array(np.asfortranarray(x)), t.ndarray(x), t.array(t.array(x))):
        assert got.shape == shape and got.size == 0
        assert got.dtype == ("complex128" if x.dtype.kind == "c" else "float64")


@pytest.mark.parametrize("dtype", ["f8", "i8", "f4", "c16"])
@pytest.mark.parametrize("order", ["C", "F"])
def test_large_buffers(dtype, order):
    # above the pool threshold: copied without the interpreter lock
    x = np.asarray(np.resize(_pool(dtype), (600, 500)), order=order)
    _same_array(t.array(x), t.array(x.tolist()))


def test_large_buffer_copies_let_other_threads_run(thresholds, calls_that_let_others_run):
    x = np.asfortranarray(np.linspace(0.5, 2.0, 3_000_000).reshape(1000, 3000))
    thresholds(2**62)
    assert calls_that_let_others_run(lambda: t.array(x)) == 0
    thresholds(1)
    assert calls_that_let_others_run(lambda: t.array(x)) > 0


# Each route that converts an object; given HasToList(x.tolist()) it takes the tolist route.
BUFFER_ROUTES = {
    "constructor": lambda v, shape: t.ndarray(v),
    "nested": lambda v, shape: t.array([v, v]),
    "nested in a tuple": lambda v, shape: t.array((v, v)),
    "complex operator": lambda v, shape: t.array([1j]) * v,
    "assignment": lambda v, shape: _set_first(t.zeros((2,) + shape), v),
}


@pytest.mark.parametrize("route", BUFFER_ROUTES.values(), ids=BUFFER_ROUTES.keys())
@pytest.mark.parametrize("make", [
    lambda: np.asfortranarray(np.resize(_pool("f8"), (3, 4))),
    lambda: np.resize(_pool(">u8"), 9)[::-2],
    lambda: np.resize(_pool("c8"), (2, 3)),
    lambda: np.resize(_pool("f2"), (2, 3)).T,
])
def test_buffer_routes_match_their_tolist_routes(route, make):
    x = make()
    _same_array(route(x, x.shape), route(HasToList(x.tolist()), x.shape))


class MaskedLike(np.ndarray):
    """A subclass whose tolist, written in Python, lists other values than its buffer holds."""

    def tolist(self):
        return [None if v < 0 else v for v in np.asarray(self).tolist()]


# Objects that keep the tolist route (or its error): formats not read from a
# buffer, tolist methods written in Python, and 0-d objects.
KEPT_ROUTE = {
    "long double": np.array([1.5, 2**70 + 1.0], dtype=np.longdouble),
    "complex long double": np.array([1 + 2j], dtype=np.clongdouble),
    "object": np.array([1, 2.5, 3j], dtype=object),
    "structured": np.zeros(3, dtype="i4,f8"),
    "datetime": np.array([1, 2], dtype="M8[s]"),
    "str": np.array(["a", "b"]),
    "bytes array": np.array([b"ab", b"c"]),
    "masked": np.ma.masked_array([1.0, 2.0], mask=[False, True]),
    "unmasked": np.ma.masked_array([1.0, 2.0]),
    "python tolist": np.array([1.0, -2.0]).view(MaskedLike),
    "char memoryview": memoryview(b"ab").cast("c"),
    "0-d": np.array(2.5),
    "0-d complex": np.array(1 - 2j),
    "NumPy scalar": np.float32(1.5),
}


def _outcome(make):
    try:
        a = make()
    except Exception as e:
        return type(e), str(e)
    return a.dtype, a.shape, a.tolist()


@pytest.mark.parametrize("x", KEPT_ROUTE.values(), ids=KEPT_ROUTE.keys())
def test_other_objects_keep_the_tolist_route(x):
    t.array(np.zeros(2))  # the base type read first must not speak for its subclasses
    assert _outcome(lambda: t.array(x)) == _outcome(lambda: t.array(HasToList(x.tolist())))


@pytest.mark.parametrize("x, want", [
    (array.array("d", [1.5, -0.0]), [1.5, -0.0]),
    (array.array("q", [2**53 + 1, -3]), [2.0**53, -3.0]),
    (memoryview(np.array([[1, 2], [3, 4]], dtype=">i2")), [[1.0, 2.0], [3.0, 4.0]]),
    (memoryview(array.array("B", [1, 255])), [1.0, 255.0]),
    # memoryview's own tolist knows no complex format: a buffer read fixes that
    (memoryview(np.array([1 + 2j, 3])), [1 + 2j, 3 + 0j]),
])
def test_standard_library_buffers(x, want):
    assert t.array(x).tolist() == want


def test_buffer_written_by_another_thread_meanwhile():
    # Read without the interpreter lock: every value is one that was written.
    x = np.ones(2_000_000)
    done = threading.Event()

    def writer():
        while not done.is_set():
            x[:] = 2.0
            x[:] = 1.0

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        for _ in range(5):
            values = np.array(memoryview(t.array(x)))
            assert np.isin(values, [1.0, 2.0]).all()
    finally:
        done.set()
        thread.join()


# --- complex data, complex numbers and tuples --------------------------------------------------

def _double(bits):
    return np.array([bits], dtype=np.uint64).view(np.float64)[0].item()


NEG0, INF, NAN = -0.0, math.inf, _double(0x7FF8000000000123)
NEG_NAN = _double(0xFFF0000000000456)  # a signalling payload


def _c(re, im):
    """A Python complex with exactly these parts (arithmetic could change a NaN or a zero)."""
    return complex(np.array([re, im]).view(np.complex128)[0])


def _c64(re, im):
    return np.array([re, im], dtype=np.float32).view(np.complex64)[0]


SPECIALS = [_c(NEG0, NAN), _c(INF, NEG0), _c(NEG_NAN, -INF), _c(0.0, NEG0)]


def _np_complex(dtype):
    return np.array(SPECIALS, dtype=dtype)


# Each value with the kind and shape of its array; the values come from NumPy's
# conversion of the same object.
COMPLEX_AND_TUPLE_CASES = {
    "complex": (1 + 2j, "complex128", ()),
    "complex of special parts": (_c(NAN, NEG0), "complex128", ()),
    "complex of zero parts": (_c(NEG0, NEG0), "complex128", ()),
    "complex subclass": (type("C", (complex,), {})(3 - 4j), "complex128", ()),
    "np.complex128": (np.complex128(_c(NEG_NAN, INF)), "complex128", ()),
    "np.complex64": (_c64(NEG0, NAN), "complex128", ()),
    "0-d complex128": (np.array(_c(INF, NEG_NAN)), "complex128", ()),
    "0-d complex64": (np.array(_c64(-1.5, NEG0)), "complex128", ()),
    "complex128": (_np_complex(np.complex128), "complex128", (4,)),
    "complex64": (_np_complex(np.complex64), "complex128", (4,)),
    "big-endian complex128": (_np_complex(">c16"), "complex128", (4,)),
    "one complex128": (np.array([_c(NEG0, NAN)]), "complex128", (1,)),
    "empty complex128": (np.zeros(0, complex), "complex128", (0,)),
    "empty 2-D complex64": (np.zeros((2, 0), np.complex64), "complex128", (2, 0)),
    "2-D complex128": (np.resize(_np_complex(complex), (3, 4)), "complex128", (3, 4)),
    "Fortran complex128": (np.asfortranarray(np.resize(_np_complex(complex), (3, 4))),
                           "complex128", (3, 4)),
    "reversed complex128": (np.resize(_np_complex(complex), 9)[::-2], "complex128", (5,)),
    "column of complex64": (np.resize(_np_complex(np.complex64), (4, 3))[:, 1], "complex128", (4,)),
    "complex memoryview": (memoryview(_np_complex(complex)), "complex128", (4,)),
    "complex128 of reals": (np.array([1.0, NEG0], complex), "complex128", (2,)),
    "empty tuple": ((), "float64", (0,)),
    "tuple": ((1.0, 2.0), "float64", (2,)),
    "tuple of special reals": ((NEG0, NAN, -INF), "float64", (3,)),
    "tuple of bools and ints": ((True, 2, False), "float64", (3,)),
    "tuple with a complex": ((1.0, _c(NEG0, NEG0)), "complex128", (2,)),
    "tuple of tuples": (((1, 2), (3, 4)), "float64", (2, 2)),
    "tuple of an empty tuple": (((),), "float64", (1, 0)),
    "tuple of lists": (([1, 2j], [3, 4]), "complex128", (2, 2)),
    "list of tuples": ([(1, 2), (3.5, NEG0)], "float64", (2, 2)),
    "list of a tuple and a list": ([(1, 2j), [3, 4]], "complex128", (2, 2)),
    "tuple of a NumPy array": ((np.array([1.0, 2.0]), np.array([1j, NEG0])), "complex128", (2, 2)),
    "complex first": ([1j, 2.0, 3.0], "complex128", (3,)),
    "complex last": ([1.0, 2, _c(NAN, NEG0)], "complex128", (3,)),
    "complex with bools": ([True, 1j, False], "complex128", (3,)),
    "special complex values": (SPECIALS + [NEG0, NAN], "complex128", (6,)),
    "nested complex": ([[1, 2j], [3, 4]], "complex128", (2, 2)),
    "complex deep down": ([[[1.0]], [[_c(INF, NAN)]]], "complex128", (2, 1, 1)),
    "NumPy complex scalars": ([np.complex64(1j), np.complex128(2), 3], "complex128", (3,)),
    "complex and real arrays": ([np.array([1.0, 2.0]), np.array([1j, 2])], "complex128", (2, 2)),
    "real and complex arrays": ([np.array([1j, 2]), np.array([1.0, NEG0])], "complex128", (2, 2)),
}


@pytest.mark.parametrize("data, dtype, shape", COMPLEX_AND_TUPLE_CASES.values(),
                         ids=COMPLEX_AND_TUPLE_CASES.keys())
def test_complex_data_and_tuples(data, dtype, shape):
    want = np.array(data).astype(dtype)
    for a in (t.array(data), t.ndarray(data)):
        assert a.dtype == dtype and a.shape == shape
        assert (_bits(a.real) == want.real.view(np.uint64)).all()
        if a.is_complex:
            assert (_bits(a.imag) == want.imag.view(np.uint64)).all()


@pytest.mark.parametrize("data, exc, text", [
    ((1, "a"), TypeError, "Unsupported data type"),
    ([1j, None], TypeError, "Unsupported data type"),
    ((1j, [2, "b"]), TypeError, "Unsupported data type"),
    ([np.array([1j, 2]), "c"], TypeError, "Unsupported data type"),
    (((1, 2), (3,)), ValueError, "All sub-arrays must have the same shape"),
    (((1, 2), 3), ValueError, "All sub-arrays must have the same shape"),
    ([[1j], 2], ValueError, "All sub-arrays must have the same shape"),
    ([1j, [2]], ValueError, "All sub-arrays must have the same shape"),
    ([(1, 2j), [3]], ValueError, "All sub-arrays must have the same shape"),
    ([np.zeros(2, complex), np.zeros(3)], ValueError, "All sub-arrays must have the same shape"),
    # shapes are compared once every item is read: an item's error comes first
    (([1j, 2], [3], "x"), TypeError, "Unsupported data type"),
    (([1j, "x"], [3]), TypeError, "Unsupported data type"),
])
def test_complex_data_and_tuple_errors(data, exc, text):
    for convert in (t.array, t.ndarray):
        with pytest.raises(exc) as ei:
            convert(data)
        assert ei.type is exc and str(ei.value) == text


# The real walk alone (ix_rs reads each argument through it) raises where
# array() would go on to the complex walk.
@pytest.mark.parametrize("data, exc, text", [
    (1j, TypeError, "Unsupported data type"),
    (np.complex128(1j), TypeError, "Unsupported data type"),
    ((1, 2), TypeError, "Unsupported data type"),
    ([1.0, 2j], TypeError, "Unsupported data type"),
    ([(1, 2)], TypeError, "Unsupported data type"),
    ([[1, 2], [3, 1j]], TypeError, "Unsupported data type"),
    (np.array([1j, 2]), TypeError, "Unsupported data type"),
    (np.array(1j), TypeError, "Unsupported data type"),
    ([np.array([1.0]), np.array([1j])], TypeError, "Unsupported data type"),
    # shapes are compared after the last item, so a later refusal comes first
    ([[1, 2], [3], 1j], TypeError, "Unsupported data type"),
    ([[1, 2], [3]], ValueError, "All sub-arrays must have the same shape"),
])
def test_real_walk_alone_refuses_complex_data_and_tuples(data, exc, text):
    with pytest.raises(exc) as ei:
        t.ix_rs((data,))
    assert ei.type is exc and str(ei.value) == text


# --- 0-d arrays of NumPy ------------------------------------------------------------------------

def _0d(values, i):
    """Element i of values as a 0-d array, its bits copied as they are."""
    return values[i:i + 1].reshape(())


def _object_0d(value):
    a = np.empty((), dtype=object)
    a[()] = value
    return a


# Each one's value is NumPy's own cast of it to float64 or complex128.
ZERO_D_NUMBERS = {
    "float64 -0.0": np.array(NEG0),
    "float64 NaN with a payload": np.array(NAN),
    "float64 negative signalling NaN": np.array(NEG_NAN),
    "float64 smallest subnormal": np.array(5e-324),
    "float64 -inf": np.array(-INF),
    "big-endian float64 NaN": np.array(NEG_NAN, dtype=">f8"),
    "read-only float64": np.array(-2.5).view(),
    "float32 signalling NaN": _0d(_floats(4), 2),
    "float32 NaN with a payload": _0d(_floats(4), 1),
    "float16 NaN with a payload": _0d(_floats(2), 1),
    "float16 subnormal": _0d(_floats(2), 4),
    "int64 2**53 + 1": np.array(2**53 + 1),
    "uint64 2**64 - 1": np.array(2**64 - 1, dtype=np.uint64),
    "big-endian int32": np.array(-7, dtype=">i4"),
    "uint8": np.array(255, dtype=np.uint8),
    "bool": np.array(True),
    "long double 1/3": np.array(1, dtype=np.longdouble) / 3,
    "object holding a float": _object_0d(-0.0),
    "complex128 of an infinity and a NaN": np.array(_c(INF, NEG_NAN)),
    "complex128 of zeros": np.array(_c(NEG0, 0.0)),
    "complex64 of NaNs with payloads": _0d(_pool("c8"), 1),
    "big-endian complex128": _0d(_pool(">c16"), 2),
    "complex long double": np.array(_c(NEG0, 1.5), dtype=np.clongdouble),
}
ZERO_D_NUMBERS["read-only float64"].flags.writeable = False

# Each route that moves a number without arithmetic, with where it puts it and
# whether its result is complex whatever the number.
ZERO_D_ROUTES = {
    "array": (lambda x: t.array(x), (), False),
    "constructor": (lambda x: t.ndarray(x), (), False),
    "list": (lambda x: t.array([x, x]), (1,), False),
    "list after a float": (lambda x: t.array([1.5, x]), (1,), False),
    "list after a 0-d array": (lambda x: t.array([np.array(1.5), x]), (1,), False),
    "nested list": (lambda x: t.array([[x], [2]]), (0, 0), False),
    "tuple": (lambda x: t.array((x,)), (0,), False),
    "list with a complex": (lambda x: t.array([1j, x]), (1,), True),
    "assignment": (lambda x: _set_first(t.zeros(2), x), (0,), False),
    "assignment into a complex array": (lambda x: _set_first(t.array([1j, 2]), x), (0,), True),
    "slice assignment": (lambda x: _set_slice(t.zeros(2), x), (1,), False),
}


def _set_slice(a, value):
    a.__setitem_slice__(slice(None), value)
    return a


def _part_bits(v):
    z = complex(v)
    return int(np.float64(z.real).view(np.uint64)), int(np.float64(z.imag).view(np.uint64))


@pytest.mark.parametrize("x, route, at, complex_route", [
    pytest.param(x, *route, id=f"{route_name}-{name}")
    for route_name, route in ZERO_D_ROUTES.items() for name, x in ZERO_D_NUMBERS.items()
])
def test_0d_arrays_give_their_number_bit_for_bit(no_warnings, x, route, at, complex_route):
    complex_x = x.dtype.kind == "c"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # NumPy's cast of a signalling NaN warns
        want = x.astype(np.complex128 if complex_x else np.float64).item()
    got = route(x)
    assert got.dtype == ("complex128" if complex_x or complex_route else "float64")
    v = got.tolist()
    for i in at:
        v = v[i]
    assert _part_bits(v) == _part_bits(want)


# One 0-d float64 array read from its buffer makes later ones of its dtype
# read by their float method: the same bits, and the value of the moment.
def test_0d_float64_arrays_read_again_follow_their_writes_bit_for_bit(no_warnings):
    x = np.array(1.0)
    for v in (NEG0, NAN, NEG_NAN, 5e-324, -INF, 2.5):
        x[()] = v
        for got in (t.array(x).tolist(), t.array([x, x]).tolist()[1],
                    _set_first(t.zeros(2), x).tolist()[0]):
            assert _part_bits(got) == _part_bits(v)


def test_complex_long_double_0d_array_after_a_real_one():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the lost imaginary part warns
        got = t.array([np.array(1.5), np.array(1 + 2j, dtype=np.clongdouble)])
    assert got.tolist() == [1.5 + 0j, 1 + 2j]


class FloatMethod(np.ndarray):
    def __float__(self):
        return 42.0


# Numbers that a list's fast pass may read by the float method of an earlier
# item's type: 0-d arrays of real and complex dtypes, and of a subclass whose
# float method drops an imaginary part.
LIST_NEIGHBOURS = {
    "float64": np.array(1.5),
    "complex long double": np.array(1 + 2j, dtype=np.clongdouble),
    "complex128": np.array(-1j),
    "float": 0.25,
    "float32": np.array(0.1, dtype=np.float32),
    "int64": np.array(3),
    "bool": np.array(True),
    "long double": np.array(0.1, dtype=np.longdouble),
    "big-endian float64": np.array(2.5, dtype=">f8"),
    "object holding a complex": _object_0d(2 - 1j),
    "subclass with its own float method": np.array(2.5).view(FloatMethod),
    "complex subclass with its own float method": np.array(1 + 1j).view(FloatMethod),
}


def _alone(x):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return t.array(x).tolist()


# Each item of a list gives what it gives alone, whatever comes before it,
# also where warnings are errors.
@pytest.mark.parametrize("warning_filter", ["always", "error"])
@pytest.mark.parametrize("names", [
    pytest.param(names, id=" | ".join(names))
    for first, second in itertools.product(LIST_NEIGHBOURS, repeat=2)
    for names in ((first, second), (first, second, first))
])
def test_list_items_give_what_they_give_alone(warning_filter, names):
    items = [LIST_NEIGHBOURS[n] for n in names]
    want = [_alone(x) for x in items]
    if any(isinstance(v, complex) for v in want):
        want = [complex(v) for v in want]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter(warning_filter)
        got = t.array(items).tolist()
    assert got == want and [str(w.message) for w in caught] == []


class _OnRelease:
    """Calls `f` when it is released."""

    def __init__(self, f):
        self.f = f

    def __del__(self):
        self.f()


_LOCAL = threading.local()


# Threads that convert a 0-d float64 array leave no reference behind: the
# dtype known is the interpreter's. The last converts as its thread ends (an
# object that its threading.local held goes then).
@pytest.mark.parametrize("convert", [
    lambda x: t.array(x),
    lambda x: (t.array(x), t.array(x)),
    lambda x: (t.array(np.array(0.5)), t.array([x, x])),
    lambda x: setattr(_LOCAL, "last", _OnRelease(lambda: t.array(x))),
])
def test_threads_leave_no_reference_to_the_dtype_or_names(convert):
    x = np.array(2.5)

    def in_threads(count):
        workers = [threading.Thread(target=convert, args=(x,)) for _ in range(count)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        gc.collect()  # other arrays of that dtype, in cycles, would go at any time

    # the names that the conversion looks up, each interned once
    held = [x.dtype] + [sys.intern(n) for n in ("ndim", "dtype", "tolist", "__complex__")]
    in_threads(20)  # what is made once for the process is made by now
    before = [sys.getrefcount(o) for o in held]
    in_threads(1000)
    assert [sys.getrefcount(o) for o in held] == before


# A thread of C code that takes the interpreter lock time and again gets a
# new thread state each time, which may lie where the last one was: a dtype
# known to an earlier one is not trusted by its address, which a dtype freed
# meanwhile may hand on to another.
GIL_CYCLES = r"""
#include <Python.h>
#include <pthread.h>
static PyObject* step;
static int count;
static void* run(void* unused) {
    for (int i = 0; i < count; ++i) {
        PyGILState_STATE s = PyGILState_Ensure();
        PyObject* r = PyObject_CallFunction(step, "i", i);
        if (r) Py_DECREF(r); else PyErr_Print();
        PyGILState_Release(s);
    }
    return unused;
}
int cycles(PyObject* f, int n) {
    pthread_t thread;
    step = f;
    count = n;
    Py_BEGIN_ALLOW_THREADS
    pthread_create(&thread, NULL, run, NULL);
    pthread_join(thread, NULL);
    Py_END_ALLOW_THREADS
    return 0;
}
"""

GIL_CYCLES_RUN = """
import ctypes, gc, sys, warnings
import numpy as np
import trelvan as t
lib = ctypes.PyDLL(sys.argv[1])
lib.cycles.argtypes = [ctypes.py_object, ctypes.c_int]
wrong = []

def step(i):
    # A fresh dtype object each time, freed before the next.
    if i % 2 == 0:
        a = np.zeros((), dtype=np.dtype("f8", metadata={"i": i}))
        a[()] = 1.5
        want = (1.5, [0.5, 1.5])
    else:
        a = np.zeros((), dtype=np.dtype(np.clongdouble, metadata={"i": i}))
        a[()] = 1 + 2j
        want = (1 + 2j, [0.5, 1 + 2j])
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        got = (t.array(a).tolist(), t.array([np.array(0.5), a]).tolist())
    if got != want:
        wrong.append((i, got))
    del a
    gc.collect()

dtype = np.dtype("f8")
t.array(np.array(2.0))
before = sys.getrefcount(dtype)
lib.cycles(step, 200)
lib.cycles(lambda i: t.array(np.array(2.5)), 200)
print(wrong, sys.getrefcount(dtype) - before)
"""


def test_thread_states_made_one_after_another_on_one_thread(tmp_path):
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler")
    plain_env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    (tmp_path / "cycles.c").write_text(GIL_CYCLES)
    lib = tmp_path / "libcycles.so"
    subprocess.run([cc, "-shared", "-fPIC", "-O2", f"-I{sysconfig.get_paths()['include']}",
                    str(tmp_path / "cycles.c"), "-o", str(lib), "-lpthread"],
                   check=True, env=plain_env)
    out = subprocess.run([sys.executable, "-c", GIL_CYCLES_RUN, str(lib)], capture_output=True,
                         text=True, timeout=300)
    assert (out.returncode, out.stdout) == (0, "[] 0\n"), out.stderr


# A dtype remembered as one of native doubles is trusted only while it is
# held for that: one freed meanwhile, by code that ran while it was being
# remembered or while a thread ended, may hand its address on to another.
def _complex_dtypes_keep_their_imaginary_parts(count=500):
    # Made all at once, before anything else, to take whatever room was freed
    # for their size.
    arrays = [np.array(1 + 2j, np.dtype(np.clongdouble, metadata={"c": i}))
              for i in range(count)]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a lost imaginary part would warn
        return [t.array(a).tolist() for a in arrays]


def test_a_dtype_replaced_by_code_that_converts_is_not_taken_for_a_new_one():
    converts = _OnRelease(lambda: t.array(np.array(2.0, np.dtype("f8", metadata={"n": 3}))))
    t.array(np.array(1.0, np.dtype("f8", metadata={"b": converts})))
    del converts
    replacing = np.dtype("f8", metadata={"n": 2})
    t.array(np.array(1.0, replacing))  # frees the first, which converts
    del replacing
    got = _complex_dtypes_keep_their_imaginary_parts()
    assert got == [1 + 2j] * len(got)


def test_a_dtype_freed_as_a_thread_ends_is_not_taken_for_a_new_one_meanwhile():
    got = []

    def run():
        t.array(np.array(1.0, np.dtype("f8", metadata={"m": 1})))
        # goes as the thread ends
        _LOCAL.last = _OnRelease(lambda: got.extend(_complex_dtypes_keep_their_imaginary_parts()))

    for _ in range(5):
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
    assert got == [1 + 2j] * len(got) and len(got) == 5 * 500


# Other 0-d arrays, with what array() gives for each: the float method of
# strings and of a subclass that has its own, the tolist of the rest.
ZERO_D_OTHERS = {
    "str of a number": (np.array("2.5"), 2.5),
    "str": (np.array("abc"), TypeError("Unsupported data type")),
    "bytes of a number": (np.array(b"-0.0"), -0.0),
    "datetime": (np.array(1, dtype="M8[s]"), TypeError("Unsupported data type")),
    "void": (np.zeros((), dtype="V8"), TypeError("Unsupported data type")),
    "structured": (np.zeros((), dtype="i4,f8"), [0.0, 0.0]),
    "object holding None": (_object_0d(None), TypeError("Unsupported data type")),
    "object holding a complex": (_object_0d(1 - 2j), 1 - 2j),
    "object holding a list": (_object_0d([1, 2]), [1.0, 2.0]),
    "subclass with its own float method": (np.array(2.5).view(FloatMethod), 42.0),
    "memoryview": (memoryview(np.array(-1.5)), -1.5),
    "memoryview of a complex": (memoryview(np.array(1j)), TypeError("Unsupported data type")),
}


@pytest.mark.parametrize("x, want", ZERO_D_OTHERS.values(), ids=ZERO_D_OTHERS.keys())
def test_other_0d_arrays(no_warnings, x, want):
    for convert in (lambda: t.array(x).tolist(), lambda: t.array([x]).tolist()[0]):
        if isinstance(want, Exception):
            with pytest.raises(type(want)) as ei:
                convert()
            assert str(ei.value) == str(want)
        else:
            assert repr(convert()) == repr(want)


class WithLength(np.ndarray):
    def __len__(self):
        return 1


# A 0-d subclass whose own length answers is no 0-d array to the operators and
# the float conversions, whatever its buffer holds: its float method speaks.
@pytest.mark.parametrize("use, exc, text", [
    (lambda x: t.array([1.5]) + x, TypeError, "Unsupported operand type"),
    (lambda x: t.full((2,), x), TypeError,
     "float() argument must be a string or a real number, not 'complex'"),
])
def test_0d_subclass_with_a_length_of_its_own(use, exc, text):
    x = np.array(2.5 - 1j).view(WithLength)
    with pytest.raises(exc) as ei:
        use(x)
    assert ei.type is exc and str(ei.value) == text

"""Bytes and typed buffers to arrays and back, range gather, integer helpers."""

import math
import struct

import numpy as np
import pytest

import trelvan as tv
from bitutil import bits, check_borrow_refused, check_error

# Every layout that converts, with values inside its range (fractions included
# for the integer kinds, which truncate toward zero).
LAYOUTS = {
    "<f8": [0.1, -2.5e300, 5e-324, -0.0, math.inf],
    ">f8": [0.1, -2.5e300, 5e-324, -0.0, -math.inf],
    "<f4": [0.1, -3.4e38, 1e-45, -0.0, 1e300],
    ">f4": [0.1, -3.4e38, 1e-45, 65504.5, -1e300],
    "|b1": [0.0, -0.0, 2.5, -1.0, math.nan],
    "<i1": [-128.0, 127.9, -0.5, 3.0, 42.7],
    "<i2": [-32768.0, 32767.0, -7.9, 0.0, 1000.5],
    ">i2": [-32768.0, 32767.0, -7.9, 0.0, 1000.5],
    "<i4": [-2.0**31, 2.0**31 - 1, -1.5, 123456.7, 0.0],
    ">i4": [-2.0**31, 2.0**31 - 1, -1.5, 123456.7, 0.0],
    "<i8": [-2.0**63, 2.0**62 + 2048, -1.5, 9007199254740993.0, 0.0],
    ">i8": [-2.0**63, 2.0**62 + 2048, -1.5, 1e18, 0.0],
    "|u1": [0.0, 255.0, 254.9, 1.5, 128.0],
    "<u2": [0.0, 65535.0, 7.9, 40000.0, 1.0],
    ">u2": [0.0, 65535.0, 7.9, 40000.0, 1.0],
    "<u4": [0.0, 2.0**32 - 1, 3e9, 0.5, 77.0],
    ">u4": [0.0, 2.0**32 - 1, 3e9, 0.5, 77.0],
    "<u8": [0.0, 2.0**64 - 2048, 1e19, 0.5, 2.0**63],
    ">u8": [0.0, 2.0**64 - 2048, 1e19, 0.5, 2.0**63],
}


def ours(values):
    return tv.array(values) if values else tv.zeros((0,))


# --- against NumPy ------------------------------------------------------------------

@pytest.mark.parametrize("typestr", LAYOUTS)
def test_encoding_matches_numpy(typestr):
    values = LAYOUTS[typestr]
    with np.errstate(all="ignore"):  # float32 overflow to inf is the point of a row
        want = np.array(values).astype(np.dtype(typestr)).tobytes()
    assert tv.array_interface(tv.array(values), typestr)["data"] == want


@pytest.mark.parametrize("typestr", LAYOUTS)
def test_decoding_matches_numpy(typestr):
    with np.errstate(all="ignore"):
        data = np.array(LAYOUTS[typestr] * 2).astype(np.dtype(typestr)).tobytes()
    want = np.frombuffer(data, np.dtype(typestr)).astype(float).reshape(2, 5)
    got = tv.from_buffer_typed(data, typestr, (2, 5))
    assert got.shape == (2, 5)
    assert bits(got) == bits(tv.array(want.tolist()))


@pytest.mark.parametrize("make", [
    lambda: tv.array(np.arange(24.0).reshape(2, 3, 4).tolist()).T,  # strided view
    lambda: tv.array(np.arange(12.0).reshape(4, 3).tolist()).__getitem_slice__(
        slice(None, None, -2)),
    lambda: tv.array(7.9),
])
@pytest.mark.parametrize("typestr", ["<f8", ">i2", "|u1"])
def test_interface_encodes_in_logical_order(make, typestr):
    a = make()
    d = tv.array_interface(a, typestr)
    assert list(d) == ["shape", "typestr", "data", "version"]
    assert (d["shape"], d["typestr"], d["version"]) == (a.shape, typestr, 3)
    want = np.array(a.tolist()).astype(np.dtype(typestr)).tobytes()
    assert d["data"] == want
    # and back: decoding restores the (converted) values and the shape
    back = tv.from_buffer_typed(d["data"], typestr, a.shape)
    assert back.tolist() == np.frombuffer(want, np.dtype(typestr)).astype(float).reshape(
        a.shape).tolist()


def test_interface_ignores_imaginary_parts():
    d = tv.array_interface(tv.array([1.5 + 2j, -3.0]), "<f8")
    assert d["data"] == struct.pack("<2d", 1.5, -3.0)


# --- typestr grammar ------------------------------------------------------------------

@pytest.mark.parametrize("typestr, data, shape, want", [
    ("<f+8", struct.pack("<d", 2.5), (1,), [2.5]),
    ("=f008", struct.pack("<d", 2.5), [1], [2.5]),  # anything but ">" is little-endian
    ("xf8", struct.pack("<d", 2.5), (1,), [2.5]),
    ("|b1", bytes([0, 1, 2, 255]), (4,), [0.0, 1.0, 1.0, 1.0]),
    ("<u8", b"\xff" * 8, (1,), [18446744073709551616.0]),
    ("<i8", b"\xff" * 8, (1,), [-1.0]),
    ("<i4", bytes([1, 0, 0, 0, 2, 0, 0, 0]), (2,), [1.0, 2.0]),
    (">i4", bytes([1, 0, 0, 0, 2, 0, 0, 0]), (2,), [16777216.0, 33554432.0]),
    # no element is converted, so any kind and size pass
    ("<c16", b"", (0,), []),
    ("<x3", b"", (2, 0), []),
    ("é88", b"", (0, 5), []),  # first character two bytes; the size starts at byte 3
])
def test_typestrs_read(typestr, data, shape, want):
    got = tv.from_buffer_typed(data, typestr, shape)
    assert got.shape == tuple(shape) and np.ravel(got.tolist()).tolist() == want


@pytest.mark.parametrize("typestr, shape, text", [
    ("<f0", (), "invalid"),  # size 0 is refused before any element is read
    ("<f0", (0,), "invalid"),
    ("<f-8", (1,), "invalid"), ("<f", (1,), "invalid"), ("f", (1,), "invalid"),
    ("", (1,), "invalid"), ("<f 8", (1,), "invalid"), ("<f8\0", (1,), "invalid"),
    ("<é8", (1,), "invalid"),  # the third byte lies inside a character
    ("<f18446744073709551616", (0,), "invalid"),
    ("<c16", (1,), "unsupported"), ("<i3", (1,), "unsupported"), ("<b2", (1,), "unsupported"),
    ("é88", (1,), "unsupported"),
])
def test_bad_typestrs(typestr, shape, text):
    check_error(lambda: tv.from_buffer_typed(bytes(256), typestr, shape), ValueError,
                f"{text} array interface typestr")


def test_interface_size_zero_judged_at_first_element():
    assert tv.array_interface(tv.zeros((2, 0)), "<f0")["data"] == b""
    check_error(lambda: tv.array_interface(tv.array([1.0]), "<f0"), ValueError,
                "unsupported array interface typestr")


# --- sizes ----------------------------------------------------------------------------

@pytest.mark.parametrize("nbytes, shape, typestr", [
    (7, (1,), "<f8"),
    (0, (), "|u1"),
    (23, (2, 3), "<i4"),
    (64, (2**32, 2**32), "|u1"),  # element count overflows
    (64, (2**62,), "<f8"),  # byte count overflows
    (64, (2**63, 2, 0), "<f8"),  # the product overflows before it reaches the zero length
])
def test_buffer_too_small(nbytes, shape, typestr):
    check_error(lambda: tv.from_buffer_typed(bytes(nbytes), typestr, shape), ValueError,
                "buffer smaller than shape requires")


def test_surplus_bytes_ignored_and_zero_d():
    got = tv.from_buffer_typed(struct.pack("<3d", 1.5, 2.5, 3.5), "<f8", ())
    assert got.shape == () and got.tolist() == 1.5
    got = tv.from_buffer_typed(struct.pack("<3d", 1.5, 2.5, 3.5) + b"\x01", "<f8", (1, 2))
    assert got.tolist() == [[1.5, 2.5]]


@pytest.mark.parametrize("count, n", [(None, 2), (1, 1), (5, 2), (-1, 2), (0, 0), (2, 2)])
def test_bytes_to_floats_count(count, n):
    data = struct.pack("<2d", 0.5, -7.25) + b"\x09\x08\x07\x06"
    got = tv.bytes_to_floats(data) if count is None else tv.bytes_to_floats(data, count=count)
    assert got.shape == (n,) and got.tolist() == [0.5, -7.25][:n]


def test_bytes_to_floats_keeps_bits():
    # NaN payloads (a signalling one too) and signed zeros pass unchanged
    words = [0x7FF0000000000001, 0xFFF8DEADBEEF0000, 0x8000000000000000, 0x0000000000000001]
    assert bits(tv.bytes_to_floats(struct.pack("<4Q", *words))) == words


# --- argument errors --------------------------------------------------------------------

@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: tv.bytes_to_floats(bytearray(8)), TypeError,
     "'bytearray' object is not an instance of 'bytes'", "bytes"),
    (lambda: tv.bytes_to_floats(memoryview(bytes(8))), TypeError,
     "'memoryview' object is not an instance of 'bytes'", "bytes"),
    (lambda: tv.bytes_to_floats(bytes(8), None), TypeError, None, "count"),
    (lambda: tv.bytes_to_floats(bytes(8), 1.0), TypeError, None, "count"),
    (lambda: tv.bytes_to_floats(bytes(8), 2**63), OverflowError, None, "count"),
    (lambda: tv.from_buffer_typed("ab", "<f8", ()), TypeError,
     "'str' object is not an instance of 'bytes'", "bytes"),
    (lambda: tv.from_buffer_typed(bytes(8), b"<f8", ()), TypeError,
     "'bytes' object is not an instance of 'str'", "typestr"),
    (lambda: tv.from_buffer_typed(bytes(8), "<f8", 1), TypeError,
     "'int' object is not an instance of 'Sequence'", "shape"),
    (lambda: tv.from_buffer_typed(bytes(8), "<f8", (-1,)), OverflowError, None, "shape"),
    (lambda: tv.from_buffer_typed(bytes(8), "<f8", (1.0,)), TypeError, None, "shape"),
    (lambda: tv.array_interface([1.0], "<f8"), TypeError,
     "'list' object is not an instance of 'ndarray'", "arr"),
    (lambda: tv.array_interface(tv.array([1.0]), None), TypeError,
     "'None' is not an instance of 'str'", "typestr"),
])
def test_buffer_argument_errors(call, exc, text, note):
    check_error(call, exc, text, note)


def test_interface_of_exclusively_held_array(under_exclusive_borrow):
    err = under_exclusive_borrow(lambda a: tv.array_interface(a, "<f8"), tv.array([1.0]))
    check_borrow_refused(err, "arr")
    err = under_exclusive_borrow(lambda a: tv.tuple_getitem(a, [(0, 1, 1)]), tv.array([1.0]))
    check_borrow_refused(err, "a")


# --- tuple_getitem ----------------------------------------------------------------------

GRID = np.arange(12.0).reshape(3, 4)
CUBE = np.arange(60.0).reshape(3, 4, 5)


SOURCES = {  # NumPy array and ours with the same logical values, in either memory order
    "grid": (GRID, lambda: tv.array(GRID.tolist())),
    "grid.T": (GRID.T, lambda: tv.array(GRID.tolist()).T),
    "cube": (CUBE, lambda: tv.array(CUBE.tolist())),
    "cube.T": (CUBE.T, lambda: tv.array(CUBE.tolist()).T),
}


@pytest.mark.parametrize("source, keys", [
    ("grid", (slice(0, 3, 2), slice(1, 4))),
    ("grid", (slice(None), slice(None, None, 3))),
    ("grid", (slice(2, 2), slice(None))),
    ("grid", (slice(1, None), slice(-1, None))),
    ("grid.T", (slice(1, None, 2), slice(None, 2))),
    ("cube", (slice(None, None, 2), slice(1, 3), slice(None, None, 4))),
    ("cube.T", (slice(1, 4, 2), slice(None), slice(2, None))),
    ("cube.T", (slice(None), slice(0, 4, 3), slice(2, 3))),
])
def test_gather_matches_numpy_slicing(source, keys):
    want, make = SOURCES[source]
    want = want[keys]
    ranges = [k.indices(n) for k, n in zip(keys, SOURCES[source][0].shape)]
    got = tv.tuple_getitem(make(), ranges)
    assert got.shape == want.shape and got.tolist() == want.tolist()


@pytest.mark.parametrize("ranges, want", [
    ([(0, 10, 1), (2, 99, 1)], GRID[:, 2:]),  # bounds past the end clamp to the axis
    ([(-5, 2, 1), (0, 4, 2)], GRID[:2, ::2]),  # a negative start clamps to 0
    ([(5, 9, 1), (0, 4, 1)], GRID[3:]),  # wholly past the end: nothing
    ([(3, 0, -1), (0, 4, 1)], GRID[3:0]),  # a negative step selects nothing
    ([(0, 3, 0), (1, 2, -7)], GRID[:, 1:2]),  # steps below 1 count as 1
    ([(1, 3, 2**63 - 1), (0, 4, 2**62)], GRID[1:2, :1]),  # one position, whatever the step
    ([(-2**63, 2**63 - 1, 1), (-2**63, -2**63, 1)], GRID[:, :0]),
])
def test_gather_stays_inside_axes(ranges, want):
    got = tv.tuple_getitem(tv.array(GRID.tolist()), ranges)
    assert got.shape == want.shape and got.tolist() == want.tolist()


def test_gather_copies_real_parts():
    a = tv.array([[1 + 2j, 3.0], [4.0, 5j]])
    got = tv.tuple_getitem(a, [(0, 2, 1), (1, 2, 1)])
    assert not got.is_complex and got.tolist() == [[3.0], [0.0]]
    z = tv.array(2.5)
    got = tv.tuple_getitem(z, [])
    z.fill(0.0)
    assert got.shape == () and got.tolist() == 2.5


@pytest.mark.parametrize("ranges, exc, text", [
    (((0, 1, 1),), TypeError, "'tuple' object is not an instance of 'list'"),
    ([[0, 1, 1]], TypeError, "'list' object is not an instance of 'tuple'"),
    ([(0, 1)], TypeError, "expected tuple of length 3, but got tuple of length 2"),
    ([(0, 1, 1, 1)], TypeError, "expected tuple of length 3, but got tuple of length 4"),
    ([(0, 1.5, 1)], TypeError, None),
    ([(0, 2**63, 1)], OverflowError, None),
    ([], ValueError, "tuple length must match ndim"),
    ([(0, 1, 1), (0, 1, 1)], ValueError, "tuple length must match ndim"),
])
def test_gather_range_errors(ranges, exc, text):
    check_error(lambda: tv.tuple_getitem(tv.array([1.0, 2.0]), ranges), exc, text)


def test_gather_array_argument():
    check_error(lambda: tv.tuple_getitem([1.0], [(0, 1, 1)]), TypeError,
                "'list' object is not an instance of 'ndarray'", "a")


# --- imax and isum ----------------------------------------------------------------------

@pytest.mark.parametrize("values", [
    [2**62, 2**62],
    [-2**63] * 3,
    [2**63 - 1] * 5,
    [2**63 - 1, 1, -1, -2**63, -2**63],
    [2**63 - 1] * 1000 + [-1],
    [],
    (5, -7),
    range(-3, 100, 7),
])
def test_isum_is_exact(values):
    assert tv.isum(values) == sum(values) and type(tv.isum(values)) is int


@pytest.mark.parametrize("values, want", [
    ([-5, -2, -9], -2), ((1, 2), 2), (range(3, 0, -1), 3), ([-2**63], -2**63),
    ([True, 2**63 - 1], 2**63 - 1),
])
def test_imax(values, want):
    assert tv.imax(values) == want


@pytest.mark.parametrize("fn", [tv.imax, tv.isum])
@pytest.mark.parametrize("values, exc, text", [
    ("12", TypeError, "a str is not accepted as a sequence"),
    (5, TypeError, "'int' object is not an instance of 'Sequence'"),
    ([1, 2.0], TypeError, None),
    ([1, 2**63], OverflowError, None),
])
def test_integer_helper_errors(fn, values, exc, text):
    check_error(lambda: fn(values), exc, text, "values")


def test_imax_empty():
    check_error(lambda: tv.imax([]), ValueError, "max() arg is an empty sequence")

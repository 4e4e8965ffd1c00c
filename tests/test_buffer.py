"""Buffer export, the array interface dictionary and borrow conflicts."""

import ctypes
import math
import struct

import numpy as np
import pytest

import trelvan as tv

M23 = [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]


class Py_buffer(ctypes.Structure):
    _fields_ = [
        ("buf", ctypes.c_void_p),
        ("obj", ctypes.py_object),
        ("len", ctypes.c_ssize_t),
        ("itemsize", ctypes.c_ssize_t),
        ("readonly", ctypes.c_int),
        ("ndim", ctypes.c_int),
        ("format", ctypes.c_char_p),
        ("shape", ctypes.POINTER(ctypes.c_ssize_t)),
        ("strides", ctypes.POINTER(ctypes.c_ssize_t)),
        ("suboffsets", ctypes.POINTER(ctypes.c_ssize_t)),
        ("internal", ctypes.c_void_p),
    ]


_get = ctypes.pythonapi.PyObject_GetBuffer
_get.argtypes = [ctypes.py_object, ctypes.POINTER(Py_buffer), ctypes.c_int]
_get.restype = ctypes.c_int
_release = ctypes.pythonapi.PyBuffer_Release
_release.argtypes = [ctypes.POINTER(Py_buffer)]
_release.restype = None

SIMPLE, WRITABLE, FORMAT, ND = 0, 0x1, 0x4, 0x8
STRIDES = 0x10 | ND
C_CONTIG, F_CONTIG, ANY_CONTIG = 0x20 | STRIDES, 0x40 | STRIDES, 0x80 | STRIDES


def get_buffer(obj, flags):
    """(len, ndim, shape, strides, format, first value) of a raw export."""
    view = Py_buffer()
    _get(obj, ctypes.byref(view), flags)  # ctypes raises the pending error
    try:
        nd = view.ndim
        shape = tuple(view.shape[i] for i in range(nd)) if view.shape else None
        strides = tuple(view.strides[i] for i in range(nd)) if view.strides else None
        assert view.buf
        first = ctypes.c_double.from_address(view.buf).value if view.len else None
        return view.len, nd, shape, strides, view.format, first
    finally:
        _release(ctypes.byref(view))


def col_major():
    return tv.array(M23).T  # (3, 2) column-major


def reversed_rows():
    return tv.array(M23).__getitem_slice__(slice(None, None, -1))  # row-major copy


# --- memoryview -----------------------------------------------------------------

@pytest.mark.parametrize("make, shape, strides, nbytes", [
    (lambda: tv.array(M23), (2, 3), (24, 8), 48),
    (lambda: tv.array([1.0, 2.0]), (2,), (8,), 16),
    (lambda: tv.array(2.5), (), (), 8),
    (lambda: tv.array([]).reshape((-1, 3)), (0, 3), (24, 8), 0),
    (lambda: tv.array([1 + 2j, 3 - 4j]), (2,), (8,), 16),
])
def test_memoryview_fields(make, shape, strides, nbytes):
    a = make()
    m = memoryview(a)
    assert (m.format, m.itemsize, m.readonly) == ("d", 8, True)
    assert (m.shape, m.strides, m.nbytes) == (shape, strides, nbytes)
    assert m.tolist() == a.real.tolist()


def test_memoryview_of_column_major_array():
    m = memoryview(col_major())
    assert m.shape == (3, 2) and m.strides == (8, 24)
    assert m.tolist() == [[0.0, 3.0], [1.0, 4.0], [2.0, 5.0]]
    assert not m.c_contiguous and m.f_contiguous


def test_export_holds_a_shared_borrow():
    a = tv.array([1.0, 2.0])
    m = memoryview(a)
    m2 = memoryview(a)
    assert a[1] == 2.0 and a.copy().tolist() == [1.0, 2.0]  # reads still work
    for change in (lambda: a.__setitem__(0, 5.0), lambda: a.fill(0.0),
                   lambda: a.put(tv.array([0.0]), tv.array([3.0])), lambda: a.resize(3)):
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            change()
    m.release()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        a[0] = 5.0
    m2.release()
    a[0] = 5.0
    assert a.tolist() == [5.0, 2.0]


@pytest.mark.parametrize("flags", [WRITABLE, WRITABLE | C_CONTIG, WRITABLE | STRIDES | FORMAT])
def test_writable_request_refused(flags):
    a = tv.array([1.0])
    with pytest.raises(BufferError, match="^Object is not writable$"):
        get_buffer(a, flags)
    a[0] = 2.0  # no borrow left behind


# --- raw requests ------------------------------------------------------------------

@pytest.mark.parametrize("make, flags, outcome", [
    (lambda: tv.array(M23), SIMPLE, (48, 2, None, None, None, 0.0)),
    (lambda: tv.array(M23), ND | FORMAT, (48, 2, (2, 3), None, b"d", 0.0)),
    (lambda: tv.array(M23), STRIDES, (48, 2, (2, 3), (24, 8), None, 0.0)),
    (lambda: tv.array(M23), C_CONTIG, (48, 2, (2, 3), (24, 8), None, 0.0)),
    (lambda: tv.array(M23), ANY_CONTIG, (48, 2, (2, 3), (24, 8), None, 0.0)),
    (lambda: tv.array(M23), F_CONTIG, "not F-contiguous"),
    (col_major, SIMPLE, "not C-contiguous"),
    (col_major, ND, "not C-contiguous"),
    (col_major, C_CONTIG, "not C-contiguous"),
    (col_major, STRIDES, (48, 2, (3, 2), (8, 24), None, 0.0)),
    (col_major, F_CONTIG, (48, 2, (3, 2), (8, 24), None, 0.0)),
    (col_major, ANY_CONTIG, (48, 2, (3, 2), (8, 24), None, 0.0)),
    (reversed_rows, C_CONTIG, (48, 2, (2, 3), (24, 8), None, 3.0)),
    (lambda: tv.array([]), SIMPLE, (0, 1, None, None, None, None)),
    (lambda: tv.array([]).reshape((-1, 3)), F_CONTIG, (0, 2, (0, 3), (24, 8), None, None)),
    (lambda: tv.array([1.0, 2.0]), F_CONTIG, (16, 1, (2,), (8,), None, 1.0)),
    (lambda: tv.array([[1.0, 2.0]]).T, C_CONTIG, (16, 2, (2, 1), (8, 16), None, 1.0)),
    (lambda: tv.array(7.0), F_CONTIG | FORMAT, (8, 0, (), (), b"d", 7.0)),
])
def test_raw_requests(make, flags, outcome):
    a = make()
    if isinstance(outcome, str):
        with pytest.raises(BufferError, match=outcome):
            get_buffer(a, flags)
    else:
        assert get_buffer(a, flags) == outcome
    a.fill(1.0)  # every export was released


def _owner_after_refusal(a, flags):
    view = Py_buffer()
    view.obj = "stale"  # whatever a consumer's record held before the call
    with pytest.raises((BufferError, RuntimeError)):
        _get(a, ctypes.byref(view), flags)
    return ctypes.c_void_p.from_address(ctypes.addressof(view) + Py_buffer.obj.offset).value


@pytest.mark.parametrize("make, flags", [
    (lambda: tv.array([1.0]), WRITABLE),
    (col_major, C_CONTIG),
    (lambda: tv.array(M23), F_CONTIG),
])
def test_refused_request_leaves_no_owner_in_the_view(make, flags):
    a = make()
    assert _owner_after_refusal(a, flags) is None
    a.fill(1.0)  # and no borrow


def test_export_of_an_exclusively_borrowed_array_leaves_no_owner():
    a = tv.array([1.0, 2.0])
    seen = []
    a.fill(Reentrant(lambda: seen.append(_owner_after_refusal(a, SIMPLE))))
    assert seen == [None]


# --- interchange with NumPy ----------------------------------------------------------

@pytest.mark.parametrize("make", [
    lambda: tv.array(M23), col_major, lambda: tv.array(3.0), lambda: tv.array([]),
    lambda: tv.array([[1.5, -2.0]]).T.copy(),
])
def test_numpy_round_trips(make):
    a = make()
    expected = np.array(a.tolist(), dtype=float)
    via_buffer = np.asarray(memoryview(a))
    assert via_buffer.shape == expected.shape and np.array_equal(via_buffer, expected)
    direct = np.asarray(a)
    assert direct.shape == expected.shape and np.array_equal(direct, expected)
    d = a.__array_interface__
    via_dict = np.frombuffer(d["data"], dtype=np.dtype(d["typestr"])).reshape(d["shape"])
    assert np.array_equal(via_dict, expected)


@pytest.mark.parametrize("shape, strides", [
    ((0,), (8,)), ((0, 3), (24, 8)), ((3, 0), (0, 8)), ((2, 0, 4), (0, 32, 8)),
])
@pytest.mark.parametrize("make", [tv.zeros, lambda s: tv.zeros(s[::-1]).T])
def test_empty_array_exports_row_major_strides(make, shape, strides):
    m = memoryview(make(shape))
    assert (m.shape, m.strides, m.nbytes) == (shape, strides, 0)
    assert m.c_contiguous and m.tolist() == np.zeros(shape).tolist()
    assert np.asarray(m).shape == shape
    assert np.frombuffer(m).shape == (0,)


# --- array interface --------------------------------------------------------------------

def test_interface_dict_keeps_every_bit():
    # signed zero, NaN payloads, infinities and subnormals pass through "<f8" unchanged
    bits = [0x8000000000000000, 0x7FF8000000000001, 0xFFF4000000000000, 0x7FF0000000000000,
            0x0000000000000001, 0x3FB999999999999A]
    values = [struct.unpack("<d", struct.pack("<Q", b))[0] for b in bits]
    d = tv.array(values).__array_interface__
    assert struct.unpack("<6Q", d["data"]) == tuple(bits)


@pytest.mark.parametrize("make", [
    lambda: tv.array(M23), col_major, lambda: tv.array(3.0), lambda: tv.array([]).reshape((-1, 3)),
    lambda: tv.array([[1 + 2j, 3.0]]),
])
def test_numpy_reads_the_interface_dict(make):
    a = make()

    class Holder:
        __array_interface__ = a.__array_interface__

    got = np.asarray(Holder())
    assert got.dtype == np.float64 and got.shape == a.shape
    assert got.tolist() == a.real.tolist()


def test_interface_dict_layout():
    d = tv.array([1.5, -2.0]).__array_interface__
    assert list(d) == ["shape", "typestr", "data", "version"]
    assert d == {"shape": (2,), "typestr": "<f8", "data": struct.pack("<2d", 1.5, -2.0),
                 "version": 3}
    assert tv.array(1.0).__array_interface__["shape"] == ()
    assert tv.array([1 + 9j]).__array_interface__["data"] == struct.pack("<d", 1.0)


def _interface(values, typestr):
    # The getter always encodes <f8; other typestrs reach the same encoder
    # through the module-level array_interface.
    return tv.array_interface(tv.array(values), typestr)["data"]


@pytest.mark.parametrize("values, typestr, data", [
    ([300.0, -1.9, -300.0, math.nan], "<i1", bytes([127, 0xFF, 0x80, 0])),
    ([-5.0, 300.0, 2.9, math.nan, -math.inf], "<u1", bytes([0, 255, 2, 0, 0])),
    ([1.0, -2.0], ">i4", struct.pack(">2i", 1, -2)),
    ([1.0, -2.0], "<i4", struct.pack("<2i", 1, -2)),
    ([1e300, -1e300, math.inf], "<i8", struct.pack("<3q", 2**63 - 1, -2**63, 2**63 - 1)),
    ([1e300, 65535.9, -1.0], "<u2", struct.pack("<3H", 65535, 65535, 0)),
    ([1e300, 4e9], ">u8", struct.pack(">2Q", 2**64 - 1, 4000000000)),
    # just below the overflow threshold rounds to the largest float32, at it to inf
    ([0.1, 1e300, -1e300, 3.4028235677973362e38, -3.4028235677973366e38], "<f4",
     struct.pack("<5f", 0.1, math.inf, -math.inf, 3.4028234663852886e38, -math.inf)),
    ([0.1, -0.0], ">f8", struct.pack(">2d", 0.1, -0.0)),
    ([1.5], "<f+8", struct.pack("<d", 1.5)),
    ([1.5], "|f8", struct.pack("<d", 1.5)),
    ([1.5], "=f008", struct.pack("<d", 1.5)),
    ([1.5, -2.7, 300.0], "<i1", bytes([1, 0xFE, 0x7F])),
    ([1.5, -2.7, 300.0], "<u1", bytes([1, 0, 0xFF])),
    ([], "<f0", b""),
    ([], "<x3", b""),
    ([0.0, -0.0, math.nan, 2.0], "<b1", bytes([0, 0, 1, 1])),
    ([], "<c16", b""),
    ([], "<f2", b""),
])
def test_typestr_encodings(values, typestr, data):
    assert _interface(values, typestr) == data


@pytest.mark.parametrize("typestr, message", [
    ("f", "invalid"), ("<f", "invalid"), ("<f-8", "invalid"), ("<f+", "invalid"),
    ("<f8 ", "invalid"), ("<f++8", "invalid"), ("<f" + "9" * 21, "invalid"),
    # "é8" is two characters whose third UTF-8 byte starts the size 8, of kind "8"
    ("é8", "unsupported"), ("<é8", "invalid"), ("<\u00e98", "invalid"),
    ("<c16", "unsupported"), ("<f2", "unsupported"), ("<i3", "unsupported"),
    ("<b2", "unsupported"), ("<f18446744073709551615", "unsupported"), ("<f0", "unsupported"),
    ("<f18446744073709551616", "invalid"),
])
def test_bad_typestrs(typestr, message):
    with pytest.raises(ValueError, match=f"^{message} array interface typestr$"):
        _interface([1.0], typestr)


# --- conflicts with an exclusive borrow ---------------------------------------------

class Reentrant:
    """A fill value whose float conversion runs while fill holds `a` exclusively."""

    def __init__(self, action):
        self.action = action
        self.error = None

    def __float__(self):
        try:
            self.action()
        except Exception as e:  # noqa: BLE001 - the error is the result
            self.error = e
        return 1.0


@pytest.mark.parametrize("action", [
    lambda a: a[0],
    lambda a: a[[True]],
    lambda a: iter(a),
    lambda a: memoryview(a),
    lambda a: a.__getitem_slice__(slice(None)),
    lambda a: a.__array_interface__,
    lambda a: a.item(0),
    lambda a: a.take(tv.array([0.0]), None),
    lambda a: a.reshape(-1),
    lambda a: a.T,
    lambda a: a.copy(),
    lambda a: a.repeat(2),
    lambda a: a.__round__(None),
    lambda a: a.conj(),
])
def test_reads_of_an_exclusively_borrowed_array(action):
    a = tv.array([1.0, 2.0])
    probe = Reentrant(lambda: action(a))
    a.fill(probe)
    assert isinstance(probe.error, RuntimeError)
    assert probe.error.args == ("Already mutably borrowed",)
    assert a.tolist() == [1.0, 1.0]


@pytest.mark.parametrize("action", [
    lambda a: a.__setitem__(0, 1.0),
    lambda a: a.__setitem_slice__(slice(None), 1.0),
    lambda a: a.put(tv.array([0.0]), tv.array([1.0])),
    lambda a: a.resize(1),
])
def test_writes_of_an_exclusively_borrowed_array(action):
    a = tv.array([1.0, 2.0])
    probe = Reentrant(lambda: action(a))
    a.fill(probe)
    assert isinstance(probe.error, RuntimeError)
    assert probe.error.args == ("Already borrowed",)


def test_mask_that_is_exclusively_borrowed_is_unsupported():
    a, mask = tv.array([1.0, 2.0]), tv.array([1.0, 0.0])
    probe = Reentrant(lambda: a[mask])
    mask.fill(probe)
    assert isinstance(probe.error, TypeError)
    assert probe.error.args == ("Unsupported index type",)

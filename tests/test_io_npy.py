"""NPY files and NPZ archives: save_npy, load_npy, savez_npz, load_npz.

NumPy and Python's zipfile are the oracles for what is written; files they
write, and hand-built ones for the malformed cases, are what is read."""

import io
import os
import struct
import subprocess
import sys
import textwrap
import zipfile
import zlib

import numpy as np
import pytest

import trelvan as tv
from bitutil import bits, check_borrow_refused, check_error, ours, strides

MAGIC = b"\x93NUMPY"
SHORT = "failed to fill whole buffer"


def npy_bytes(header, data=b"", version=(1, 0)):
    """A .npy file with this header text (no padding added) and data bytes."""
    h = header.encode("utf-8", "surrogateescape") if isinstance(header, str) else header
    size = struct.pack("<H", len(h)) if version[0] == 1 else struct.pack("<I", len(h))
    return MAGIC + bytes(version) + size + h + data


def f8(*values):
    return struct.pack(f"<{len(values)}d", *values)


def write(path, data):
    path.write_bytes(data)
    return str(path)


def np_values(a):
    return np.asarray(a.tolist(), dtype=float)


# --- save_npy -------------------------------------------------------------------------

SHAPES = [(), (0,), (1,), (3,), (2, 3), (0, 5), (2, 3, 4), (1, 1, 1, 1)]


@pytest.mark.parametrize("shape", SHAPES)
def test_save_npy_bytes_equal_numpy_save(shape, tmp_path):
    x = np.arange(float(np.prod(shape))).reshape(shape) * 0.37 - 1
    ours_path, np_path = tmp_path / "o.npy", tmp_path / "n.npy"
    tv.save_npy(str(ours_path), ours(x))
    np.save(np_path, x)
    assert ours_path.read_bytes() == np_path.read_bytes()


def test_length_3_layout(tmp_path):
    p = tmp_path / "a.npy"
    tv.save_npy(str(p), tv.array([1.0, 2.0, 3.0]))
    b = p.read_bytes()
    text = "{'descr': '<f8', 'fortran_order': False, 'shape': (3,), }"
    assert len(b) == 152 and b[:10] == MAGIC + b"\x01\x00" + struct.pack("<H", 118)
    assert b[10:128] == (text + " " * 60 + "\n").encode()
    assert b[128:] == f8(1.0, 2.0, 3.0)


@pytest.mark.parametrize("ndim", [0, 5, 20, 21, 22, 23, 40, 200])
def test_header_padding_is_the_fewest_spaces_to_a_64_byte_boundary(ndim, tmp_path):
    # from about 20 axes on, the fewest spaces is no longer NumPy's choice
    shape = (1,) * ndim
    p = tmp_path / "a.npy"
    tv.save_npy(str(p), tv.zeros(shape))
    b = p.read_bytes()
    (h,) = struct.unpack("<H", b[8:10])
    text = b[10:10 + h].decode()
    dict_text = text.rstrip(" \n")
    assert text.endswith("\n") and (10 + h) % 64 == 0 and h - (len(dict_text) + 1) < 64
    assert tv.load_npy(str(p)).shape == shape
    if ndim <= 64:  # NumPy's rank limit
        assert np.load(p).shape == shape


@pytest.mark.parametrize("shape, view", [
    ((4, 6), lambda a: a.T),
    ((2, 3, 4), lambda a: a.T),
    ((300, 200), lambda a: a.T),
    ((4, 6), lambda a: a[1]),
], ids=["transpose", "transpose-3d", "transpose-over-a-staging-block", "row"])
def test_column_major_and_row_views_are_written_in_logical_order(shape, view, tmp_path):
    x = np.arange(float(np.prod(shape))).reshape(shape)
    p = tmp_path / "v.npy"
    tv.save_npy(str(p), view(ours(x)))
    got = np.load(p)
    np.testing.assert_array_equal(got, view(x))
    assert got.flags.c_contiguous


def test_special_values_keep_their_bits(tmp_path):
    vals = [0.0, -0.0, float("inf"), -float("inf"), float("nan"), 5e-324, 1.7976931348623157e308]
    p = tmp_path / "s.npy"
    tv.save_npy(str(p), tv.array(vals))
    assert bits(tv.load_npy(str(p))) == bits(tv.array(vals))
    assert np.load(p).tobytes() == f8(*vals)


def test_complex_array_is_written_as_its_real_parts(tmp_path):
    p = tmp_path / "c.npy"
    tv.save_npy(str(p), tv.array([1 + 2j, -3 - 4j]))
    got = tv.load_npy(str(p))
    assert got.tolist() == [1.0, -3.0] and not got.is_complex


def test_save_npy_overwrites_a_longer_file(tmp_path):
    p = tmp_path / "a.npy"
    p.write_bytes(b"x" * 10000)
    tv.save_npy(str(p), tv.array(2.5))
    assert np.load(p) == 2.5 and p.stat().st_size == 136


def test_header_over_65535_bytes_is_refused_before_the_file_is_touched(tmp_path):
    p = tmp_path / "a.npy"
    p.write_bytes(b"keep")
    a = tv.zeros((1,) * 22000)
    with pytest.raises(ValueError):
        tv.save_npy(str(p), a)
    with pytest.raises(ValueError):
        tv.savez_npz(str(p), [a], ["a"])
    assert p.read_bytes() == b"keep"


# --- load_npy -------------------------------------------------------------------------

def test_round_trip_large_array(tmp_path):
    x = np.random.default_rng(1).standard_normal((300, 700))
    p = tmp_path / "big.npy"
    np.save(p, x)
    got = tv.load_npy(str(p))
    assert got.shape == x.shape and np_values(got).tobytes() == x.tobytes()


@pytest.mark.parametrize("version", [(1, 0), (2, 0), (3, 0)])
@pytest.mark.parametrize("fortran", [False, True])
def test_numpy_versions_and_memory_orders(version, fortran, tmp_path):
    x = np.arange(24.0).reshape(2, 3, 4)
    x = np.asfortranarray(x) if fortran else x
    p = tmp_path / "v.npy"
    with open(p, "wb") as fh:
        np.lib.format.write_array(fh, x, version=version)
    got = tv.load_npy(str(p))
    assert got.shape == (2, 3, 4)
    np.testing.assert_array_equal(np_values(got), x)
    assert memoryview(got).c_contiguous


DTYPE_VALUES = [
    ("<f8", [1.5, -0.0, float("inf"), -2.25e-310]),
    (">f8", [1.5, -0.0, float("-inf"), 1e300]),
    ("<f4", [1.5, -3.25, 3.4028234663852886e38, 1e-45]),
    (">f4", [0.1, -7.0]),
    ("<i8", [-(2**63), 2**63 - 1, -1, 0]),
    (">i8", [-(2**53), 12345]),
    ("<i4", [-(2**31), 2**31 - 1]),
    (">i2", [-32768, 32767]),
    ("|i1", [-128, 127, 0]),
    ("|u1", [0, 255]),
    ("<u2", [0, 65535]),
    (">u4", [2**32 - 1, 7]),
    ("<u8", [2**64 - 1, 2**53 + 1, 0]),
    ("|b1", [True, False, True]),
]


@pytest.mark.parametrize("descr, values", DTYPE_VALUES, ids=[d for d, _ in DTYPE_VALUES])
def test_numpy_dtypes_convert_as_numpy_does(descr, values, tmp_path):
    x = np.array(values, dtype=descr)
    grid = np.asfortranarray(np.stack([x, x[::-1]]))
    p1, p2 = tmp_path / "a.npy", tmp_path / "f.npy"
    np.save(p1, x)
    with open(p2, "wb") as fh:
        np.lib.format.write_array(fh, grid, version=(2, 0))
    assert bits(tv.load_npy(str(p1))) == bits(tv.array(x.astype(float).tolist()))
    assert tv.load_npy(str(p2)).tolist() == grid.astype(float).tolist()


@pytest.mark.parametrize("shape", [(1, 3), (3, 1), (2, 1, 3), (2, 0, 3), (1, 1)])
def test_fortran_order_results_have_row_major_strides(shape, tmp_path):
    # NumPy marks such shapes fortran_order False, other writers need not
    x = np.arange(float(np.prod(shape))).reshape(shape)
    header = "{'descr': '<f8', 'fortran_order': True, 'shape': %r, }" % (shape,)
    p = write(tmp_path / "f.npy", npy_bytes(header, x.ravel(order="F").tobytes()))
    got = tv.load_npy(p)
    assert got.tolist() == x.tolist()
    assert strides(got) == strides(tv.zeros(shape))


def test_transposed_numpy_array_loads_in_logical_order(tmp_path):
    # numpy.save writes a transposed array as fortran_order: True
    x = np.arange(6.0).reshape(2, 3).T
    p = tmp_path / "t.npy"
    np.save(p, x)
    assert tv.load_npy(str(p)).tolist() == x.tolist()


@pytest.mark.parametrize("dtype, descr", [
    (np.complex128, "'<c16'"),
    (np.float16, "'<f2'"),
    ("S3", "'|S3'"),
    ("U2", "'<U2'"),
    ([("a", "<f8")], "[('a', '<f8')]"),
])
def test_unsupported_descr(dtype, descr, tmp_path):
    p = tmp_path / "u.npy"
    np.save(p, np.zeros(2, dtype=dtype))
    check_error(lambda: tv.load_npy(str(p)), ValueError, "unsupported .npy descr: " + descr)


@pytest.mark.parametrize("descr", ["'<f3'", "'<i0'", "'f'", "<f8", '"<c8"', "'<f8 '", "{'x': 1}"])
def test_hand_written_descr_that_names_no_layout(descr, tmp_path):
    header = "{'descr': %s, 'fortran_order': False, 'shape': (1,), }" % descr
    p = write(tmp_path / "d.npy", npy_bytes(header, f8(1)))
    check_error(lambda: tv.load_npy(p), ValueError, "unsupported .npy descr: " + descr)


def test_double_quoted_descr(tmp_path):
    p = write(tmp_path / "d.npy", npy_bytes('{"descr": ">i2", "shape": (2,)}', b"\x01\x00\xff\xfe"))
    assert tv.load_npy(p).tolist() == [256.0, -2.0]


def test_object_descr_is_unsupported(tmp_path):
    p = tmp_path / "o.npy"
    np.save(p, np.array([None, 1], dtype=object), allow_pickle=True)
    check_error(lambda: tv.load_npy(str(p)), ValueError, "unsupported .npy descr: '|O'")


NOT_NPY = "Not a valid .npy file"
OVERFLOW = "ShapeError/Overflow: arithmetic overflow"


@pytest.mark.parametrize("shape_text, shape", [
    ("(3,)", (3,)),
    ("(3)", (3,)),
    ("( 3 )", (3,)),
    ("(+3,)", (3,)),
    ("(2, 3)", (2, 3)),
    ("(2,3,)", (2, 3)),
    ("(\u30002\u00a0, 3\u2029)", (2, 3)),
    ("()", ()),
    ("(  )", ()),
    # Python 2 wrote its long integers with an L
    ("(3L,)", (3,)),
    ("(2L, 3L)", (2, 3)),
    # anything else is refused, never skipped into a shape of other rank
    ("(2,,3,)", NOT_NPY),
    ("(3,,)", NOT_NPY),
    ("(,)", NOT_NPY),
    ("(,3)", NOT_NPY),
    ("(-1,)", NOT_NPY),
    ("(-0,)", NOT_NPY),
    ("(2.5,)", NOT_NPY),
    ("(1e3,)", NOT_NPY),
    ("(two,)", NOT_NPY),
    ("(+, -, 2)", NOT_NPY),
    ("(3 L,)", NOT_NPY),
    ("(3l,)", NOT_NPY),
    ("(L,)", NOT_NPY),
    ("(0x10,)", NOT_NPY),
    ("(2\udce2\u2000, 3)", NOT_NPY),  # a stray lead byte before a space is no space
    ("(\udc80 4, \udcc2 5)", NOT_NPY),
    ("((2, 3),)", NOT_NPY),
    ("[2, 3]", NOT_NPY),
    ("3", NOT_NPY),
    (")3(", NOT_NPY),
    ("(18446744073709551616,)", OVERFLOW),
    ("(99999999999999999999,)", OVERFLOW),
])
def test_shape_text(shape_text, shape, tmp_path):
    header = "{'descr': '<f8', 'fortran_order': False, 'shape': %s, }\n" % shape_text
    if isinstance(shape, str):
        p = write(tmp_path / "s.npy", npy_bytes(header, f8(1, 2, 3, 4, 5, 6)))
        check_error(lambda: tv.load_npy(p), ValueError, shape)
        return
    n = int(np.prod(shape))
    p = write(tmp_path / "s.npy", npy_bytes(header, f8(*range(1, max(n, 1) + 1))))
    got = tv.load_npy(p)
    assert got.shape == shape
    assert np_values(got).ravel().tolist() == [float(v) for v in range(1, n + 1)]


def test_python2_file_of_numpy(tmp_path):
    # the bytes of the file that NumPy keeps among its own test data
    header = "{'descr': '<f8', 'fortran_order': False, 'shape': (2L,), }" + " " * 11 + "\n"
    p = write(tmp_path / "win64python2.npy", npy_bytes(header, f8(1, 1)))
    assert os.path.getsize(p) == 96
    got = tv.load_npy(p)
    assert got.shape == (2,) and got.tolist() == [1.0, 1.0]


@pytest.mark.parametrize("header", [
    "{'fortran_order': False, }",
    "{'descr': '<f8', 'shape': 7}",
    "not a dictionary",
    "{'descr': '<f8', 'fortran_order': False, 'shape': (2,)",
    "",
    "{'descr': '<f8', 'fortran_order': 1, 'shape': (2,), }",
    "{'descr': '<f8', 'fortran_order': 'True', 'shape': (2,), }",
    "{'descr': '<f8', 'fortran_order': true, 'shape': (2,), }",
    "{'descr': '<f8', 'fortran_order': None, 'shape': (2,), }",
    "{'descr': '<f8', 'fortran_order': , 'shape': (2,), }",
    # the key is found as a key, not as text inside another value
    "{'descr': '<f8', 'note': 'shape': (2,)}",
], ids=["no-shape", "no-parentheses", "garbage", "unclosed", "empty", "order-1",
        "order-quoted", "order-lower-case", "order-none", "order-missing-value", "shape-in-text"])
def test_malformed_header_is_refused(header, tmp_path):
    # read leniently, each gives a 0-d array of whatever bytes follow
    p = write(tmp_path / "h.npy", npy_bytes(header, f8(4.5, 6.0)))
    check_error(lambda: tv.load_npy(p), ValueError, NOT_NPY)


def test_header_length_0_is_refused(tmp_path):
    p = write(tmp_path / "z.npy", MAGIC + b"\x01\x00\x00\x00" + f8(4.5, 6.0))
    check_error(lambda: tv.load_npy(p), ValueError, NOT_NPY)


def test_missing_descr_and_order_read_as_little_endian_row_major(tmp_path):
    p = write(tmp_path / "m.npy", npy_bytes("{'shape': (2, 2)}", f8(1, 2, 3, 4)))
    assert tv.load_npy(p).tolist() == [[1.0, 2.0], [3.0, 4.0]]


def test_fortran_order_key_of_a_hand_built_header(tmp_path):
    header = "{'shape': (2, 3), 'fortran_order': True, 'descr': '<f8'}"
    p = write(tmp_path / "f.npy", npy_bytes(header, f8(1, 2, 3, 4, 5, 6)))
    assert tv.load_npy(p).tolist() == [[1.0, 3.0, 5.0], [2.0, 4.0, 6.0]]


@pytest.mark.parametrize("data, error", [
    (b"", SHORT),
    (MAGIC, SHORT),
    (MAGIC + b"\x01\x00\x76", SHORT),
    (npy_bytes("{'shape': (1,)}")[:-3], SHORT),
    (b"\x93NUMPZ\x01\x00\x00\x00", "Not a valid .npy file"),
    (b"PK\x03\x04" + b"\x00" * 200, "Not a valid .npy file"),
    (npy_bytes("{'shape': (1,)}", f8(1), version=(0, 0)), "Not a valid .npy file"),
    (npy_bytes("{'shape': (1,)}", f8(1), version=(4, 0)), "Not a valid .npy file"),
    (npy_bytes("{'shape': (2, 2)}", f8(1, 2, 3)), SHORT),
    (npy_bytes("{'shape': (3,)}", f8(1, 2) + b"\x00" * 7), SHORT),
    (npy_bytes("{'shape': (1099511627776,)}", f8(1, 2)), SHORT),
    (npy_bytes("{'shape': (4294967296, 4294967296)}"), "ShapeError/Overflow: arithmetic overflow"),
    (npy_bytes("{'shape': (4294967296, 4294967296, 0)}"), "array is too big"),
    (npy_bytes("{'shape': (3,)}", f8(1, 2, 3, 4, 5)), None),
], ids=["empty", "magic-only", "9-bytes", "short-header", "wrong-magic", "zip", "version-0",
        "version-4", "short-data", "partial-value", "2**40-values", "overflow",
        "overflow-times-0", "surplus-ignored"])
def test_load_npy_errors_and_sizes(data, error, tmp_path):
    p = write(tmp_path / "e.npy", data)
    if error is None:
        tv.load_npy(p)
    else:
        check_error(lambda: tv.load_npy(p), ValueError, error)


def test_version_2_header_length_uses_all_four_bytes(tmp_path):
    header = "{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }" + " " * 70000 + "\n"
    p = write(tmp_path / "v2.npy", npy_bytes(header, f8(7, 8), version=(2, 0)))
    assert tv.load_npy(p).tolist() == [7.0, 8.0]


def _fifo_feed(tmp_path, payload):
    """A named pipe fed by another process."""
    src, path = tmp_path / "payload", str(tmp_path / "pipe")
    src.write_bytes(payload)
    os.mkfifo(path)
    return path, subprocess.Popen(["sh", "-c", 'cat "$0" > "$1"', str(src), path])


@pytest.mark.parametrize("values, count, error", [
    (200000, 200000, None),
    (5, 200000, SHORT),
])
def test_load_from_a_pipe(values, count, error, tmp_path):
    # no size known in advance: the buffer must follow the bytes that arrive
    data = npy_bytes("{'shape': (%d,)}" % count, np.arange(float(values)).tobytes())
    path, feeder = _fifo_feed(tmp_path, data)
    try:
        if error is None:
            assert tv.load_npy(path).tolist() == np.arange(float(count)).tolist()
        else:
            check_error(lambda: tv.load_npy(path), ValueError, error)
    finally:
        feeder.wait(timeout=60)


# --- file and argument errors ----------------------------------------------------------

def test_open_and_create_failures(tmp_path):
    missing = str(tmp_path / "no" / "such.npy")
    text = "No such file or directory (os error 2)"
    check_error(lambda: tv.load_npy(missing), ValueError, "Failed to open file: " + text)
    check_error(lambda: tv.load_npz(missing), ValueError, "Failed to open file: " + text)
    check_error(lambda: tv.save_npy(missing, tv.zeros(2)), ValueError,
                "Failed to create file: " + text)
    check_error(lambda: tv.savez_npz(missing, [], []), ValueError,
                "Failed to create file: " + text)
    nul = "file name contained an unexpected NUL byte"
    check_error(lambda: tv.load_npy("a\0b"), ValueError, "Failed to open file: " + nul)
    check_error(lambda: tv.save_npy(str(tmp_path / "a\0b"), tv.zeros(1)), ValueError,
                "Failed to create file: " + nul)


def test_load_of_a_directory_is_an_os_error(tmp_path):
    check_error(lambda: tv.load_npy(str(tmp_path)), ValueError, "Is a directory (os error 21)")


@pytest.mark.parametrize("call, note", [
    (lambda: tv.save_npy(b"a.npy", tv.zeros(1)), "filename"),
    (lambda: tv.save_npy("a.npy", [1.0]), "a"),
    (lambda: tv.load_npy(None), "filename"),
    (lambda: tv.savez_npz(1, [], []), "filename"),
    (lambda: tv.load_npz(b"x"), "filename"),
])
def test_argument_types(call, note, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    check_error(call, TypeError, note=note)
    assert os.listdir(tmp_path) == []


def test_signatures_and_keywords(tmp_path):
    for f, params in [(tv.save_npy, "(filename, a)"), (tv.load_npy, "(filename)"),
                      (tv.savez_npz, "(filename, arrays, names)"), (tv.load_npz, "(filename)")]:
        assert f.__text_signature__ == params and not f.__doc__
    p = str(tmp_path / "k.npy")
    tv.save_npy(a=tv.array([1.0]), filename=p)
    assert tv.load_npy(filename=p).tolist() == [1.0]
    z = str(tmp_path / "k.npz")
    tv.savez_npz(names=["q"], arrays=[tv.array([2.0])], filename=z)
    assert [(n, a.tolist()) for n, a in tv.load_npz(filename=z)] == [("q", [2.0])]


def test_exclusively_borrowed_array_is_refused(under_exclusive_borrow, tmp_path):
    p = tmp_path / "b.npy"
    err = under_exclusive_borrow(lambda a: tv.save_npy(str(p), a), tv.zeros(3))
    check_borrow_refused(err, "a")
    err = under_exclusive_borrow(lambda a: tv.savez_npz(str(p), [tv.zeros(1), a], ["x", "y"]),
                                 tv.zeros(3))
    check_borrow_refused(err)
    assert not p.exists()


# --- savez_npz --------------------------------------------------------------------------

def test_archive_members_and_options(tmp_path):
    p = tmp_path / "a.npz"
    tv.savez_npz(str(p), [tv.array([1.0, 2.0, 3.0]), tv.array(5.0)], ["a", "b.npy"])
    single = tmp_path / "a.npy"
    tv.save_npy(str(single), tv.array([1.0, 2.0, 3.0]))
    with zipfile.ZipFile(p) as z:
        assert z.testzip() is None
        infos = z.infolist()
        assert [i.filename for i in infos] == ["a.npy", "b.npy"]
        for i in infos:
            assert i.compress_type == zipfile.ZIP_STORED and i.compress_size == i.file_size
            assert i.date_time == (1980, 1, 1, 0, 0, 0)
            assert i.external_attr >> 16 == 0o100644 and i.create_system == 3
            assert i.flag_bits & 1 == 0
        assert z.read("a.npy") == single.read_bytes() and infos[0].file_size == 152
    with np.load(p) as z:
        assert z["a"].tolist() == [1.0, 2.0, 3.0] and z["b"].tolist() == 5.0
    assert [n for n, _ in tv.load_npz(str(p))] == ["a", "b"]


def test_round_trip_of_views_complex_and_empty(tmp_path):
    x = np.arange(12.0).reshape(3, 4)
    arrays = [ours(x).T, tv.array([1 + 1j, 2 - 2j]), tv.zeros((0, 3)), tv.array(-0.0)]
    names = ["t", "c", "e", "z"]
    p = str(tmp_path / "r.npz")
    tv.savez_npz(p, arrays, names)
    got = tv.load_npz(p)
    assert [n for n, _ in got] == names
    assert got[0][1].tolist() == x.T.tolist() and got[1][1].tolist() == [1.0, 2.0]
    assert got[2][1].shape == (0, 3) and bits(got[3][1]) == bits(tv.array(-0.0))
    with np.load(p) as z:
        assert z["t"].tolist() == x.T.tolist()


def test_empty_archive(tmp_path):
    p = str(tmp_path / "e.npz")
    tv.savez_npz(p, [], [])
    assert tv.load_npz(p) == [] and zipfile.ZipFile(p).namelist() == []


def test_longest_member_name(tmp_path):
    p = str(tmp_path / "l.npz")
    tv.savez_npz(p, [tv.zeros(1)], ["n" * 65531])
    assert zipfile.ZipFile(p).namelist() == ["n" * 65531 + ".npy"]
    assert tv.load_npz(p)[0][0] == "n" * 65531


def test_utf8_and_path_names(tmp_path):
    p = str(tmp_path / "n.npz")
    # the last name ends the directory with what looks like a ZIP64 locator
    names = ["d\u00e9j\u00e0", "dir/m", "\u6570\u636e.npy", "PK\x06\x07" + "x" * 12]
    tv.savez_npz(p, [tv.array([float(i)]) for i in range(4)], names)
    assert zipfile.ZipFile(p).namelist() == ["d\u00e9j\u00e0.npy", "dir/m.npy", "\u6570\u636e.npy",
                                             names[3] + ".npy"]
    assert [n for n, _ in tv.load_npz(p)] == ["d\u00e9j\u00e0", "dir/m", "\u6570\u636e", names[3]]


def _refusal_cases():
    a = tv.zeros(2)
    return [
        (lambda p: tv.savez_npz(p, [a, a], ["x", "x.npy"]), ValueError,
         "invalid Zip archive: Duplicate filename: x.npy"),
        (lambda p: tv.savez_npz(p, [a, a, a], ["x", "y"]), ValueError,
         "arrays and names length mismatch"),
        (lambda p: tv.savez_npz(p, (a,), ["x"]), TypeError,
         "'tuple' object is not an instance of 'list'"),
        (lambda p: tv.savez_npz(p, [a], None), TypeError,
         "'None' is not an instance of 'list'"),
        (lambda p: tv.savez_npz(p, [a, 1.5], ["x", "y"]), TypeError,
         "'float' object is not an instance of 'ndarray'"),
        (lambda p: tv.savez_npz(p, [a, a], ["x", b"y"]), TypeError,
         "'bytes' object is not an instance of 'str'"),
        (lambda p: tv.savez_npz(p, [a, a], ["x", "y" * 65532]), ValueError,
         "invalid Zip archive: File name too long"),
    ]


@pytest.mark.parametrize("case", range(len(_refusal_cases())))
@pytest.mark.parametrize("existing", [False, True])
def test_refused_archive_leaves_the_path_as_it_was(case, existing, tmp_path):
    call, exc, text = _refusal_cases()[case]
    p = tmp_path / "r.npz"
    if existing:
        p.write_bytes(b"before")
    check_error(lambda: call(str(p)), exc, text)
    assert (p.read_bytes() == b"before") if existing else not p.exists()


# --- load_npz ----------------------------------------------------------------------------

def test_numpy_savez_and_savez_compressed(tmp_path):
    rng = np.random.default_rng(3)
    data = {"rand": rng.standard_normal(5000), "grid": np.arange(600.0).reshape(20, 30),
            "fort": np.asfortranarray(np.arange(6.0).reshape(2, 3)), "zero": np.float64(2.0),
            "ints": np.arange(-50, 50, dtype=np.int32).reshape(10, 10), "big": np.arange(9.0, dtype=">f8"),
            "mask": np.arange(7) % 2 == 0}
    for save in (np.savez, np.savez_compressed):
        p = tmp_path / f"{save.__name__}.npz"
        save(p, **data)
        got = tv.load_npz(str(p))
        assert [n for n, _ in got] == list(data)
        for (_, arr), want in zip(got, data.values()):
            assert np_values(arr).tobytes() == np.ascontiguousarray(want, dtype="<f8").tobytes()


def _zip(path, members, compression=zipfile.ZIP_STORED):
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, data in members:
            z.writestr(name, data)
    return str(path)


def test_only_npy_members_are_kept(tmp_path):
    good = npy_bytes("{'shape': (2,)}", f8(1, 2))
    p = _zip(tmp_path / "m.npz", [
        ("notes.txt", b"hello"), ("empty.npy", b""), ("bad.npy", b"x" * 200),
        ("m.NPY", good), ("tiny.npy", MAGIC + b"\x01\x00"), ("cut.npy", good[:12]),
        ("a.npy.npy", good), (".npy", good), ("dir/m.npy", good),
    ], zipfile.ZIP_DEFLATED)
    got = tv.load_npz(p)
    assert [(n, a.tolist()) for n, a in got] == [("a", [1.0, 2.0]), ("", [1.0, 2.0]),
                                                  ("dir/m", [1.0, 2.0])]


@pytest.mark.parametrize("compression", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])
@pytest.mark.parametrize("member, error", [
    (npy_bytes("{'shape': (4,)}", f8(1, 2)), SHORT),
    (npy_bytes("{'shape': (1099511627776,)}", f8(1, 2)), SHORT),
    (npy_bytes("{'descr': '<i2', 'shape': (3,)}", b"\x01\x00\x02\x00\x03"), SHORT),
    (npy_bytes("{'descr': '<c16', 'shape': (1,)}", f8(1, 2)), "unsupported .npy descr: '<c16'"),
    (npy_bytes("{'shape': (4294967296, 4294967296)}"), "ShapeError/Overflow: arithmetic overflow"),
    (npy_bytes("{'shape': (1,)}", f8(1), version=(9, 0)), "Not a valid .npy file"),
    (npy_bytes("{'shape': (-1,)}", f8(1, 2)), "Not a valid .npy file"),
])
def test_bad_npy_member_fails_the_load(member, error, compression, tmp_path):
    p = _zip(tmp_path / "b.npz", [("ok.npy", npy_bytes("{'shape': ()}", f8(1))), ("x.npy", member)],
             compression)
    check_error(lambda: tv.load_npz(p), ValueError, error)


def _patch(path, old, new):
    b = path.read_bytes()
    assert b.count(old) >= 1
    path.write_bytes(b.replace(old, new))
    return str(path)


@pytest.mark.parametrize("old, new", [(f8(2.0), f8(3.0)), (b"surplus!", b"surplus?")],
                         ids=["in-values", "in-surplus-bytes"])
def test_checksum_mismatch(old, new, tmp_path):
    p = tmp_path / "c.npz"
    _zip(p, [("a.npy", npy_bytes("{'shape': (2,)}", f8(1.0, 2.0) + b"surplus!"))])
    _patch(p, old, new)
    check_error(lambda: tv.load_npz(str(p)), ValueError, "Invalid checksum")


@pytest.mark.parametrize("name", ["a.npy", "notes.txt"])
def test_encrypted_member_fails_the_whole_load(name, tmp_path):
    p = tmp_path / "e.npz"
    _zip(p, [(name, b"data")])
    b = bytearray(p.read_bytes())
    for sig in (b"PK\x03\x04", b"PK\x01\x02"):
        at = b.index(sig)
        flag_at = at + (6 if sig == b"PK\x03\x04" else 8)
        b[flag_at] |= 1
    p.write_bytes(bytes(b))
    check_error(lambda: tv.load_npz(str(p)), ValueError,
                "unsupported Zip archive: Password required to decrypt file")


def test_other_compression_method(tmp_path):
    p = _zip(tmp_path / "b.npz", [("a.npy", npy_bytes("{'shape': ()}", f8(1)))], zipfile.ZIP_BZIP2)
    check_error(lambda: tv.load_npz(p), ValueError, "compression method not supported: 12")


def test_corrupt_and_truncated_deflate_data(tmp_path):
    payload = np.arange(5000.0).tobytes()
    comp = zlib.compressobj(6, zlib.DEFLATED, -15)
    stream = comp.compress(npy_bytes("{'shape': (5000,)}", payload)) + comp.flush()
    p = _zip(tmp_path / "d.npz", [("a.npy", npy_bytes("{'shape': (5000,)}", payload))],
             zipfile.ZIP_DEFLATED)
    raw = open(p, "rb").read()
    assert stream in raw
    bad = tmp_path / "bad.npz"
    bad.write_bytes(raw.replace(stream, b"\xff" * 8 + stream[8:]))
    check_error(lambda: tv.load_npz(str(bad)), ValueError, "corrupt deflate stream")
    # a stream cut short: the central directory still claims the full sizes
    cut = tmp_path / "cut.npz"
    with zipfile.ZipFile(p) as z:
        info = z.infolist()[0]
    data_at = info.header_offset + 30 + len(info.filename)
    cut.write_bytes(raw[:data_at + 100])
    check_error(lambda: tv.load_npz(str(cut)), ValueError)


@pytest.mark.parametrize("data, prefix", [
    (b"", "invalid Zip archive: "),
    (b"not a zip archive at all" * 10, "invalid Zip archive: "),
    (b"PK\x05\x06" + b"\x00" * 8 + struct.pack("<II", 1000, 0) + b"\x00\x00", "invalid Zip archive: "),
])
def test_not_an_archive(data, prefix, tmp_path):
    p = write(tmp_path / "n.npz", data)
    with pytest.raises(ValueError) as info:
        tv.load_npz(p)
    assert str(info.value).startswith(prefix)


def _central_records(raw):
    """The archive split at its central directory: the bytes before it, its
    records one by one, and the plain end record."""
    cd_at, end_at = raw.index(b"PK\x01\x02"), raw.rindex(b"PK\x05\x06")
    records, at = [], cd_at
    while at < end_at:
        n, x, c = struct.unpack("<HHH", raw[at + 28:at + 34])
        records.append(bytearray(raw[at:at + 46 + n + x + c]))
        at += 46 + n + x + c
    return raw[:cd_at], records, bytearray(raw[end_at:])


def _rebuild(head, records, end):
    cd = b"".join(records)
    struct.pack_into("<HHII", end, 8, len(records), len(records), len(cd), len(head))
    return head + cd + bytes(end)


def _same_member_twice(raw):
    head, records, end = _central_records(raw)
    return _rebuild(head, records + [records[0]], end)


def _data_into_next_header(raw):
    head, records, end = _central_records(raw)
    csize = struct.unpack_from("<I", records[0], 20)[0]
    struct.pack_into("<I", records[0], 20, csize + 10)
    return _rebuild(head, records, end)


@pytest.mark.parametrize("damage", [_same_member_twice, _data_into_next_header],
                         ids=["same-member-twice", "data-into-next-header"])
def test_overlapping_members_are_refused(damage, tmp_path):
    # one compressed member listed many times would inflate once per listing
    member = npy_bytes("{'shape': (2,)}", f8(1, 2))
    p = _zip(tmp_path / "o.npz", [("a.npy", member), ("b.npy", member)])
    p = write(tmp_path / "o.npz", damage(open(p, "rb").read()))
    check_error(lambda: tv.load_npz(p), ValueError, "invalid Zip archive: Overlapped entries")


_RSS_CHILD = textwrap.dedent("""
    import resource, sys
    import trelvan as tv
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    try:
        out = [(n, a.shape) for n, a in tv.load_npz(sys.argv[1])]
    except ValueError as e:
        out = str(e)
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    print(repr(out), grown < 64 * 1024)
""")


def _deflated_member(payload, declared_size, crc_of=None):
    """A one-member archive of raw deflate data, its central record claiming
    declared_size bytes with the CRC-32 of crc_of (of the whole payload when
    None)."""
    comp = zlib.compressobj(6, zlib.DEFLATED, -15)
    stream = b"".join(comp.compress(c) for c in payload) + comp.flush()
    crc = zlib.crc32(crc_of if crc_of is not None else b"".join(payload))
    usize = declared_size
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, crc, len(stream), usize,
                        5, 0) + b"a.npy" + stream
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x21, crc,
                          len(stream), usize, 5, 0, 0, 0, 0, 0, 0) + b"a.npy"
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end


def _hostile_archives():
    """(builder, printed result) pairs; each archive is built only when used."""
    noise = lambda: os.urandom(400_000)
    small = npy_bytes("{'shape': (2,)}", f8(1, 2))
    v2 = MAGIC + b"\x02\x00" + struct.pack("<I", 400_000_000)
    many = npy_bytes("{'shape': (50000000,)}")
    zeros = [bytes(1 << 20)] * 200
    return [
        # a lying recorded size and a header length the data never reach
        (lambda: _deflated_member([v2, noise()], 0xFFFFFFFE), "[]"),
        (lambda: _deflated_member([many, noise()], 0xFFFFFFFE), repr(SHORT)),
        # declared small, inflates huge: only the declared bytes are taken
        (lambda: _deflated_member([small] + zeros, len(small), small), "[('a', (2,))]"),
    ]


@pytest.mark.parametrize("case", range(3), ids=["header-length", "value-count", "bomb"])
def test_memory_follows_the_bytes_a_hostile_archive_produces(case, tmp_path):
    build, want = _hostile_archives()[case]
    p = write(tmp_path / "h.npz", build())
    out = subprocess.run([sys.executable, "-c", _RSS_CHILD, p], capture_output=True, text=True,
                         env=dict(os.environ))
    assert out.stdout.strip() == want + " True", out.stderr


def test_data_prepended_to_the_archive(tmp_path):
    p = tmp_path / "s.npz"
    tv.savez_npz(str(p), [tv.array([1.0, 2.0])], ["a"])
    p.write_bytes(b"#!stub\n" * 100 + p.read_bytes())
    assert [(n, a.tolist()) for n, a in tv.load_npz(str(p))] == [("a", [1.0, 2.0])]
    assert zipfile.ZipFile(p).read("a.npy")  # the oracle agrees the file is an archive


class _Unseekable(io.RawIOBase):
    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


def test_data_descriptors(tmp_path):
    # zipfile writing to an unseekable stream records sizes after the data
    sink = _Unseekable()
    with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.npy", npy_bytes("{'shape': (3,)}", f8(1, 2, 3)))
        z.writestr("b.npy", npy_bytes("{'shape': ()}", f8(4)))
    assert int.from_bytes(sink.buf[6:8], "little") & 8
    p = write(tmp_path / "dd.npz", bytes(sink.buf))
    assert [(n, a.tolist()) for n, a in tv.load_npz(p)] == [("a", [1.0, 2.0, 3.0]), ("b", 4.0)]


def _zip64_archive(name, data):
    """One stored member whose central record keeps its sizes and offset in a
    ZIP64 extra field, closed by ZIP64 end records."""
    n = name.encode()
    crc = zlib.crc32(data)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x21, crc, len(data), len(data),
                        len(n), 0) + n + data
    extra = struct.pack("<HHQQQ", 1, 24, len(data), len(data), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x032D, 45, 0, 0, 0, 0x21, crc,
                          0xFFFFFFFF, 0xFFFFFFFF, len(n), len(extra), 0, 0, 0, 0o100644 << 16,
                          0xFFFFFFFF) + n + extra
    cd_at, end64_at = len(local), len(local) + len(central)
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(central), cd_at)
    locator = struct.pack("<IIQI", 0x07064B50, 0, end64_at, 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return local + central + end64 + locator + end


def test_zip64_extra_fields_and_end_records(tmp_path):
    member = npy_bytes("{'shape': (2,)}", f8(5, 6))
    p = write(tmp_path / "z64.npz", _zip64_archive("a.npy", member))
    assert zipfile.ZipFile(p).read("a.npy") == member  # the fixture is a valid archive
    assert [(n, a.tolist()) for n, a in tv.load_npz(p)] == [("a", [5.0, 6.0])]


@pytest.mark.parametrize("record, at, value, error", [
    # the ZIP64 extra field: uncompressed size, compressed size, offset
    (b"\x01\x00\x18\x00", 4, 2**64 - 1, None),
    (b"\x01\x00\x18\x00", 12, 2**64 - 1, "invalid Zip archive: Overlapped entries"),
    (b"\x01\x00\x18\x00", 12, 2**40, "invalid Zip archive: Overlapped entries"),
    (b"\x01\x00\x18\x00", 20, 2**64 - 1, "invalid Zip archive: Local header out of range"),
    # the ZIP64 end record: member counts, directory size and offset
    (b"PK\x06\x06", 32, 2**64 - 1, None),
    (b"PK\x06\x06", 40, 2**64 - 1, "invalid Zip archive: Central directory out of range"),
    (b"PK\x06\x06", 48, 2**63, "invalid Zip archive: Central directory out of range"),
], ids=["usize", "csize", "csize-2**40", "offset", "count", "cd-size", "cd-offset"])
def test_huge_zip64_values(record, at, value, error, tmp_path):
    # a recorded uncompressed size is never trusted for an allocation
    raw = bytearray(_zip64_archive("a.npy", npy_bytes("{'shape': (2,)}", f8(5, 6))))
    struct.pack_into("<Q", raw, raw.index(record) + at, value)
    p = write(tmp_path / "h.npz", bytes(raw))
    if error is None:
        assert [(n, a.tolist()) for n, a in tv.load_npz(p)] == [("a", [5.0, 6.0])]
    else:
        check_error(lambda: tv.load_npz(p), ValueError, error)


def test_more_members_than_the_plain_end_record_counts(tmp_path):
    n = 70000
    p = str(tmp_path / "many.npz")
    arrays = [tv.array(float(i)) for i in range(n)]
    tv.savez_npz(p, arrays, [f"m{i}" for i in range(n)])
    with zipfile.ZipFile(p) as z:
        names = z.namelist()
        assert len(names) == n and names[-1] == f"m{n - 1}.npy"
    got = tv.load_npz(p)
    assert len(got) == n and got[-1][0] == f"m{n - 1}" and got[-1][1].tolist() == n - 1

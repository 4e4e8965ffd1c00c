"""save_text and load_text: value texts, line layouts, the number grammar, fields that
are no number, White_Space handling, ragged rows and the file errors."""

import os
import random
from decimal import Decimal, getcontext

import numpy as np
import pytest

import trelvan as tv
from bitutil import bits, bits_of, check_borrow_refused, check_error, ours, same_bits

NAN = float("nan")
INF = float("inf")
I64_MAX = "9223372036854775807"
I64_MIN = "-9223372036854775808"


@pytest.fixture
def path(tmp_path):
    return str(tmp_path / "t.txt")


def saved(path, a, *args, **kw):
    tv.save_text(path, a, *args, **kw)
    with open(path, "rb") as f:
        return f.read().decode()


def loaded(path, content, *args, **kw):
    with open(path, "wb") as f:
        f.write(content.encode() if isinstance(content, str) else content)
    return tv.load_text(path, *args, **kw)


def shortest_positional(x):
    if x != x:
        return "NaN"
    if x in (INF, -INF):
        return "inf" if x > 0 else "-inf"
    return np.format_float_positional(x, unique=True, trim="-")


# --- save_text ---------------------------------------------------------------------------------

@pytest.mark.parametrize("values, fmt, line", [
    ([1.0, 2.5, -0.0], None, "1 2.5 -0"),
    ([1.0, 2.5, -0.0], "%d", "1 2 0"),
    ([0.1, 1e21, 1e-7], "%.3f", "0.1 1000000000000000000000 0.0000001"),
    ([1e300], None, "1" + "0" * 300),
    ([5e-324], None, "0." + "0" * 323 + "5"),
    ([NAN, INF, -INF], None, "NaN inf -inf"),
    # a width between "%" and "d" leaves the digits alone
    ([2.7], "%5d", "2.7"),
    ([2.7, -2.7, -0.5, NAN], "row %i.", "2 -2 0 0"),
    ([INF, 2.0**63, 1e300, -INF, -(2.0**63), -1e300], "%d",
     " ".join([I64_MAX] * 3 + [I64_MIN] * 3)),
    ([2.0**63 - 1024, -(2.0**63 - 1024)], "%d", "9223372036854774784 -9223372036854774784"),
])
def test_save_text_value_texts(path, values, fmt, line):
    args = () if fmt is None else (fmt,)
    assert saved(path, tv.array(values), *args) == line + "\n"


def test_save_text_gives_shortest_round_trip_digits(path):
    rng = np.random.default_rng(5)
    xs = np.concatenate([
        rng.standard_normal(200) * 10.0 ** rng.integers(-320, 308, 200),
        rng.integers(0, 2**63, 50, dtype=np.uint64).view(np.float64),  # any bit pattern
        [np.nextafter(0, 1), 2.2250738585072014e-308, 1.7976931348623157e308, 0.3, 2.0**70],
    ])
    xs = xs[np.isfinite(xs)]
    got = saved(path, ours(xs)).rstrip("\n").split(" ")
    assert got == [shortest_positional(float(x)) for x in xs]


@pytest.mark.parametrize("shape, delimiter, text", [
    ((2, 3), ",", "0,1,2\n3,4,5\n"),
    ((2, 3), "::", "0::1::2\n3::4::5\n"),
    ((2, 2, 2), " ", "".join(f"{i}\n" for i in range(8))),
    ((), " ", "0\n"),
    ((0,), " ", "\n"),
    ((0, 3), " ", ""),
    ((3, 0), " ", "\n\n\n"),
    ((2, 0, 3), " ", ""),
])
def test_save_text_layouts(path, shape, delimiter, text):
    a = ours(np.arange(int(np.prod(shape)), dtype=float).reshape(shape))
    assert saved(path, a, "%.18e", delimiter) == text


def test_save_text_writes_logical_order_and_real_parts(path):
    t = tv.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]).T
    assert saved(path, t, delimiter=",") == "1,3,5\n2,4,6\n"
    assert saved(path, tv.array([1 + 2j, -3j])) == "1 -0\n"


def test_save_text_output_loads_in_numpy(path):
    x = np.random.default_rng(2).standard_normal((50, 7)) * 1e5
    tv.save_text(path, ours(x), delimiter=",")
    assert np.array_equal(np.loadtxt(path, delimiter=","), x)


def test_save_text_argument_errors(path, under_exclusive_borrow):
    a = tv.array([1.0])
    with open(path, "w") as f:
        f.write("kept")
    check_error(lambda: tv.save_text(1, a), TypeError, note="filename")
    check_error(lambda: tv.save_text(path, [1.0]), TypeError,
                "'list' object is not an instance of 'ndarray'", "a")
    check_error(lambda: tv.save_text(path, a, None), TypeError, note="fmt")
    check_error(lambda: tv.save_text(path, a, "%d", None), TypeError, note="delimiter")
    check_borrow_refused(under_exclusive_borrow(lambda b: tv.save_text(path, b), tv.array([2.0])),
                         "a")
    # every refusal comes before the file is touched
    with open(path) as f:
        assert f.read() == "kept"


@pytest.mark.parametrize("name, text", [
    ("missing/t.txt", "Failed to create file: No such file or directory (os error 2)"),
    ("t\0.txt", "Failed to create file: file name contained an unexpected NUL byte"),
])
def test_save_text_create_errors(tmp_path, name, text):
    check_error(lambda: tv.save_text(str(tmp_path / name), tv.array([1.0])), ValueError, text)
    assert os.listdir(tmp_path) == []


# --- load_text: lines, rows and shapes ---------------------------------------------------------

RAGGED_SHAPE = ValueError("ShapeError/IncompatibleShape: incompatible shapes")
RAGGED_SHORT = ValueError("ShapeError/OutOfBounds: out of bounds indexing")


def not_a_number(text, line, field):
    return ValueError(f"could not convert '{text}' to float (line {line}, field {field})")


def check_loaded(path, content, want, *args, **kw):
    if isinstance(want, Exception):
        check_error(lambda: loaded(path, content, *args, **kw), type(want), str(want))
    else:
        got = loaded(path, content, *args, **kw)
        assert got.shape == np.shape(want) and got.tolist() == want


@pytest.mark.parametrize("content, want", [
    ("1 2\n3 4\n", [[1, 2], [3, 4]]),
    ("1\n2\n3", [1, 2, 3]),
    ("1 2 3", [[1, 2, 3]]),
    ("x y\n1 2\n", [[1, 2]]),
    ("1 a 2\n", not_a_number("a", 1, 2)),
    ("1 2\r\n3 4\r\n", [[1, 2], [3, 4]]),
    ("\t 1\t2  \n\n   \n3 4", [[1, 2], [3, 4]]),
    ("", []),
    ("\n\n \n", []),
    ("a b\nc\n", []),
    # rows of unequal length are never reflowed
    ("1 2\n3 4 5\n6\n", RAGGED_SHAPE),
    ("1 2\n3\n4 5 6\n", RAGGED_SHAPE),
    ("1\n2 3\n", RAGGED_SHAPE),
    ("1 2\n3 4 5 6\n", RAGGED_SHAPE),
    ("1 2 3\n4 5\n", RAGGED_SHORT),
    ("1 2\n3\n", RAGGED_SHORT),
])
def test_load_text_rows(path, content, want):
    check_loaded(path, content, want)


@pytest.mark.parametrize("content, want", [
    # White_Space outside ASCII separates and trims
    ("1\u00a02\u30003\u20024\n", [[1, 2, 3, 4]]),
    ("\u2028\u00851 2\u2029\u205f\n", [[1, 2]]),
    ("1\u16802\u202f3\n", [[1, 2, 3]]),
    # characters that are not White_Space (Python's str.split() splits at the first two)
    ("1\x1c2\n1\x1f2\n1\u200b2\n1\u180e2\n1\ufeff2\n", []),
    ("1 \U0001f600 2\n", not_a_number("\U0001f600", 1, 2)),
])
def test_load_text_white_space(path, content, want):
    check_loaded(path, content, want)


@pytest.mark.parametrize("content, delimiter, want", [
    ("1,,2\n", ",", not_a_number("", 1, 2)),
    ("1, 2\n3 ,4\n", ",", [[1, 2], [3, 4]]),
    ("1 2\n", ",", []),
    ("12\n34\n", "", [[1, 2], [3, 4]]),
    ("12 3\n", "", not_a_number("", 1, 3)),
    ("1\u00e92\n", "", not_a_number("\u00e9", 1, 2)),
    ("1::2::3\n", "::", [[1, 2, 3]]),
    ("1::2::::3\n", "::", not_a_number("", 1, 3)),
    ("1\u00a72\u00a7x\n", "\u00a7", not_a_number("x", 1, 3)),
    # a delimiter at the line's ends is trimmed away before splitting
    (" 1 2 \n", " ", [[1, 2]]),
    ("1 2\n", None, [[1, 2]]),
])
def test_load_text_delimiters(path, content, delimiter, want):
    check_loaded(path, content, want, delimiter)


@pytest.mark.parametrize("field, value", [
    ("+1", 1.0), ("-1", -1.0), ("1.", 1.0), (".5", 0.5), ("-.5", -0.5), ("1e3", 1000.0),
    ("1E+3", 1000.0), ("2.5e-3", 0.0025), ("007", 7.0), ("0e99999999999999999999", 0.0),
    ("inf", INF), ("-Infinity", -INF), ("+INF", INF), ("NaN", NAN), ("-nan", NAN),
    ("1e400", INF), ("-1e400", -INF), ("1" + "0" * 400, INF), ("0.5e309", INF),
    ("1e99999999999999999999", INF), ("1e-400", 0.0), ("-1e-400", -0.0),
    ("0." + "0" * 400 + "1", 0.0), ("0." + "0" * 400 + "1e400", 0.1),
    ("1" + "0" * 400 + "e-400", 1.0), ("2.4703282292062328e-324", 5e-324),
    ("2.4703282292062327e-324", 0.0), ("-1e-99999999999999999999", -0.0),
    ("1.7976931348623158e308", 1.7976931348623157e308), ("1.7976931348623159e308", INF),
    # not numbers
    ("+", None), ("-", None), (".", None), ("+.", None), ("e5", None), ("1e", None),
    ("1e+", None), ("1.2.3", None), ("1e5.5", None), ("--1", None), ("+-1", None),
    ("0x10", None), ("1_000", None), ("1,000", None), ("nan(1)", None), ("infinit", None),
    ("infinityy", None), ("1d3", None), ("\uff11", None), ("1.5x", None), ("in", None),
])
def test_load_text_number_grammar(path, field, value):
    if value is None:
        check_loaded(path, f"7 {field} 8\n", not_a_number(field, 1, 2))
        return
    got = loaded(path, f"7 {field} 8\n")
    want = [[7.0, value, 8.0]]
    assert got.shape == np.shape(want)
    if value != value:
        assert got.tolist()[0][1] != got.tolist()[0][1]
    else:
        same_bits(got.tolist(), want)


@pytest.mark.parametrize("content, kw, want", [
    # dropping the field would move the next ones into its column
    ("1,NA,3\n4,NA,6", {"delimiter": ","}, not_a_number("NA", 1, 2)),
    ("1,2,3\n4,5,x", {"delimiter": ","}, not_a_number("x", 2, 3)),
    ("1, NA ,3\n", {"delimiter": ","}, not_a_number("NA", 1, 2)),
    ("1,2,\n", {"delimiter": ","}, not_a_number("", 1, 3)),
    ("1 x y 2\n", {}, not_a_number("x", 1, 2)),
    ("1 2\n3 4\n5 6\n7 8 ?\n", {}, not_a_number("?", 4, 3)),
    # lines count from 1 over the whole file, blank and skipped ones included
    ("\n\n1 2\n3 ?\n", {}, not_a_number("?", 4, 2)),
    ("x\n1 2\n3 ?\n", {"skiprows": 2}, not_a_number("?", 3, 2)),
    # a line without any number is a header; a skipped line is never parsed
    ("a,b,c\n1,2,3\n", {"delimiter": ","}, [[1, 2, 3]]),
    ("1 2\nnote: none\n3 4\n", {}, [[1, 2], [3, 4]]),
    ("1 NA\n2 3\n", {"skiprows": 1}, [[2, 3]]),
])
def test_load_text_field_that_is_no_number(path, content, kw, want):
    check_loaded(path, content, want, **kw)


@pytest.mark.parametrize("content, kw, want", [
    ("\ufeff1\n2\n3", {}, [1, 2, 3]),
    ("\ufeff1,2\n3,4\n", {"delimiter": ","}, [[1, 2], [3, 4]]),
    ("\ufeffx,y\n1,2\n", {"delimiter": ","}, [[1, 2]]),
    ("\ufeff", {}, []),
    ("\ufeffa b\n1 2", {"skiprows": 1}, [[1, 2]]),
    # only the first bytes of the file are a mark
    ("1 2\n\ufeff3 4\n", {}, not_a_number("\ufeff3", 2, 1)),
    ("\ufeff\ufeff1 2\n", {}, not_a_number("\ufeff1", 1, 1)),
])
def test_load_text_byte_order_mark(path, content, kw, want):
    check_loaded(path, content, want, **kw)


def test_load_text_rounds_correctly(path):
    rnd = random.Random(11)
    fields = []
    for _ in range(3000):
        digits = "".join(rnd.choice("0123456789") for _ in range(rnd.randint(1, 40)))
        cut = rnd.randint(0, len(digits))
        fields.append(f"{digits[:cut]}.{digits[cut:]}e{rnd.randint(-360, 330)}")
    # halfway cases between neighbouring doubles, written out in full
    getcontext().prec = 800
    for x in (1.0, 0.1, 1e23, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308 / 2):
        mid = (Decimal(x) + Decimal(float(np.nextafter(x, INF)))) / 2
        fields += [format(mid, "f"), format(mid.next_plus(), "f"), format(mid.next_minus(), "f")]
    got = loaded(path, "\n".join(fields))
    assert bits(got) == [bits_of(float(f)) for f in fields]


def test_load_text_reads_across_block_boundaries(path):
    # lines straddle the reader's blocks, and one line is longer than a block
    x = np.random.default_rng(3).standard_normal((120_000, 3))
    np.savetxt(path, x, fmt="%.17g")
    assert np.array_equal(np.array(tv.load_text(path).tolist()), x)
    wide = np.arange(300_000.0)
    with open(path, "w") as f:
        f.write(" ".join(map(repr, wide.tolist())) + "\n1" + " 2" * 299_999)
    got = tv.load_text(path)
    assert got.shape == (2, 300_000) and got.tolist()[0] == wide.tolist()


def test_round_trip_keeps_every_bit(path):
    rng = np.random.default_rng(9)
    x = rng.integers(0, 2**64, (40, 5), dtype=np.uint64).view(np.float64)
    x[0, :3] = [-0.0, INF, -INF]
    x[np.isnan(x)] = NAN  # "NaN" reads back as the one quiet NaN
    tv.save_text(path, ours(x), delimiter="\t")
    got = tv.load_text(path, "\t")
    assert got.shape == x.shape
    assert bits(got) == [bits_of(v) for v in x.ravel().tolist()]


# --- load_text: skiprows and bad bytes ---------------------------------------------------------

@pytest.mark.parametrize("skiprows, want", [
    (0, [[1, 2], [3, 4]]),
    (1, [[1, 2], [3, 4]]),  # the blank first line counts
    (2, [[3, 4]]),
    (3, []),
    (2**64 - 1, []),
])
def test_load_text_skiprows_counts_every_line(path, skiprows, want):
    got = loaded(path, "\n1 2\n3 4", skiprows=skiprows)
    assert got.shape == np.shape(want) and got.tolist() == want


@pytest.mark.parametrize("bad", [
    b"\xff", b"\x80", b"\xc0\x80", b"\xe0\x80\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
    b"\xf5\x80\x80\x80", b"\xe2\x80", b"1 2\xe2\x80",
])
def test_load_text_invalid_utf8(path, bad):
    text = "stream did not contain valid UTF-8"
    check_error(lambda: loaded(path, b"1 2\n" + bad + b"\n3 4\n"), ValueError, text)
    # a skipped line takes its fault along
    assert loaded(path, bad + b"\n1 2\n3 4", skiprows=1).tolist() == [[1, 2], [3, 4]]
    # at the very end of the file, with no newline after it
    check_error(lambda: loaded(path, b"1 2\n" + bad), ValueError, text)


def test_load_text_file_errors(tmp_path):
    missing = "Failed to open file: No such file or directory (os error 2)"
    check_error(lambda: tv.load_text(str(tmp_path / "none.txt")), ValueError, missing)
    check_error(lambda: tv.load_text(str(tmp_path / "a\0b")), ValueError,
                "Failed to open file: file name contained an unexpected NUL byte")
    # opening a directory works, reading it does not, skipped lines or not
    for skiprows in (0, 3):
        check_error(lambda: tv.load_text(str(tmp_path), skiprows=skiprows), ValueError,
                    "Is a directory (os error 21)")


@pytest.mark.parametrize("args, kw, exc, note", [
    ((1,), {}, TypeError, "filename"),
    (("f",), {"delimiter": 1}, TypeError, "delimiter"),
    (("f",), {"skiprows": None}, TypeError, "skiprows"),
    (("f",), {"skiprows": 1.0}, TypeError, "skiprows"),
    (("f",), {"skiprows": -1}, OverflowError, "skiprows"),
    (("f",), {"skiprows": 2**64}, OverflowError, "skiprows"),
])
def test_load_text_argument_errors(args, kw, exc, note):
    check_error(lambda: tv.load_text(*args, **kw), exc, note=note)

import math

import numpy as np
import pytest

import trelvan as tv
from bitutil import (bits, bits_of, check_error, check_every_path, column_major, notes, ours,
                     pair_grid, same_for_every_thread_count, strides)

INF, NAN = math.inf, math.nan
BINARY = ["bitwise_and", "bitwise_or", "bitwise_xor", "left_shift", "right_shift"]
UNARY = ["invert", "bitwise_not", "bitwise_count"]
ALL = ["invert", "bitwise_and", "bitwise_or", "bitwise_xor", "bitwise_not", "left_shift",
       "right_shift", "binary_repr", "packbits", "unpackbits", "bitwise_count"]


# --- registration --------------------------------------------------------------------------------


def test_registered_in_order_with_docstrings():
    i = tv.__all__.index("invert")
    assert tv.__all__[i:i + len(ALL)] == ALL
    sigs = {"binary_repr": "(num, width)", "packbits": '(a, bitorder="big")',
            "unpackbits": '(a, count=None, bitorder="big")'}
    for name in ALL:
        f = getattr(tv, name)
        want = sigs.get(name, "(x1, x2)" if name in BINARY else "(x)")
        assert f.__text_signature__ == want
    assert tv.packbits.__doc__ == "将布尔/整数数组按比特打包为 uint8"
    assert tv.unpackbits.__doc__ == "将 uint8 数组展开为比特"
    assert tv.bitwise_count.__doc__.startswith("逐元素统计绝对值二进制表示中置位比特数")
    assert "uint8" in tv.bitwise_count.__doc__
    assert not tv.bitwise_and.__doc__ and not tv.binary_repr.__doc__


@pytest.mark.parametrize("name", BINARY + UNARY + ["packbits", "unpackbits"])
@pytest.mark.parametrize("bad, text", [
    (2.0, "'float' object is not an instance of 'ndarray'"),
    ([1.0], "'list' object is not an instance of 'ndarray'"),
    (None, "'None' is not an instance of 'ndarray'"),
])
def test_array_arguments(name, bad, text):
    f = getattr(tv, name)
    a = tv.array([1.0])
    calls = [((bad,), "x" if name in UNARY else "a")]
    if name in BINARY:
        calls = [((bad, a), "x1"), ((a, bad), "x2"), ((bad, bad), "x1")]
    for args, noted in calls:
        check_error(lambda: f(*args), TypeError, text, noted)
    a.fill(0.0)  # no borrow is left behind


@pytest.mark.parametrize("name", BINARY + UNARY + ["packbits", "unpackbits"])
def test_operand_held_exclusively(name, under_exclusive_borrow):
    f = getattr(tv, name)
    other = tv.array([1.0])
    err = under_exclusive_borrow(lambda a: f(other, a) if name in BINARY else f(a),
                                 tv.array([2.0]))
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
    noted = "x2" if name in BINARY else ("x" if name in UNARY else "a")
    assert notes(err) == f"while processing '{noted}'"


def test_argument_count_errors():
    a = tv.array([1.0])
    with pytest.raises(TypeError, match=r"^binary_repr\(\) missing 1 required positional "
                                        r"argument: 'width'$"):
        tv.binary_repr(5)
    with pytest.raises(TypeError, match=r"^bitwise_and\(\) takes 2 positional arguments but 3"):
        tv.bitwise_and(a, a, a)
    with pytest.raises(TypeError, match=r"^packbits\(\) got an unexpected keyword argument 'axis'"):
        tv.packbits(a, axis=0)
    with pytest.raises(TypeError, match=r"^invert\(\) got multiple values for argument 'x'"):
        tv.invert(a, x=a)
    assert tv.unpackbits(bitorder="little", count=2, a=tv.array([1.0])).tolist() == [1.0, 0.0]
    assert tv.left_shift(x2=tv.array([2.0]), x1=tv.array([1.0])).tolist() == [4.0]


# --- the integer view ----------------------------------------------------------------------------

# bitwise_or with 0 is the integer view and back
@pytest.mark.parametrize("x, want", [
    (NAN, 0.0), (INF, 2.0**63), (-INF, -2.0**63), (2.0**63, 2.0**63), (-2.0**63, -2.0**63),
    (1e19, 2.0**63), (-1e19, -2.0**63), (-0.0, 0.0), (0.5, 0.0), (-0.5, 0.0), (-0.9, 0.0),
    (2.9, 2.0), (-2.9, -2.0), (2.0**53 + 2, 2.0**53 + 2), (-1.0, -1.0),
    (9223372036854774784.0, 9223372036854774784.0),
])
def test_integer_view(x, want):
    for f in (tv.bitwise_or, tv.bitwise_xor):
        assert bits(f(tv.array([x]), tv.array([0.0]))) == [bits_of(want)]


# --- binary operations ---------------------------------------------------------------------------

EDGES = [
    ("bitwise_and", 12, 10, 8.0), ("bitwise_or", 12, 10, 14.0), ("bitwise_xor", 12, 10, 6.0),
    ("bitwise_and", -1.5, 3, 3.0), ("bitwise_and", 2.9, -2.9, 2.0), ("bitwise_and", NAN, 5, 0.0),
    ("bitwise_or", NAN, 5, 5.0), ("bitwise_xor", -1, 5, -6.0), ("bitwise_or", INF, 0, 2.0**63),
    ("bitwise_or", -INF, 0, -2.0**63), ("bitwise_xor", 1e19, 0, 2.0**63),
    ("bitwise_or", 2.0**53, 1, 2.0**53), ("bitwise_or", 2.0**53 + 2, 1, 2.0**53 + 4),
    ("bitwise_and", -0.0, -0.5, 0.0), ("bitwise_xor", -0.5, 0.5, 0.0),
    ("left_shift", 1, 3, 8.0), ("left_shift", 1, 64, 1.0), ("left_shift", 1, 65, 2.0),
    ("left_shift", 1, -1, -2.0**63), ("left_shift", 1, 63, -2.0**63),
    ("left_shift", 3, 62, -2.0**62), ("left_shift", -3, 2, -12.0), ("left_shift", 5, 0.9, 5.0),
    ("left_shift", 5, NAN, 5.0), ("left_shift", 1, INF, -2.0**63), ("left_shift", 1, -INF, 1.0),
    ("left_shift", -0.5, 3, 0.0),
    ("right_shift", -8, 1, -4.0), ("right_shift", -7, 1, -4.0), ("right_shift", 8, -1, 0.0),
    ("right_shift", -8, -1, -1.0), ("right_shift", -1, 100, -1.0), ("right_shift", 7, 64, 7.0),
    ("right_shift", 1e19, 1, 2.0**62), ("right_shift", -INF, 63, -1.0),
]


@pytest.mark.parametrize("name", BINARY)
def test_edge_table_every_path(thresholds, name):
    rows = [r[1:] for r in EDGES if r[0] == name]
    f = getattr(tv, name)
    a = np.array([r[0] for r in rows], dtype=float)
    b = np.array([r[1] for r in rows], dtype=float)
    want = [bits_of(r[2]) for r in rows]
    for cheap in (2**62, 1):
        thresholds(cheap)
        assert bits(f(ours(a), ours(b))) == want
        assert bits(f(ours(a), ours(b.reshape(1, -1)))) == want  # general path
        assert [bits(f(tv.array(x), ours([y, y])))[1] for x, y in zip(a, b)] == want
        assert [bits(f(ours([x, x]), tv.array(y)))[1] for x, y in zip(a, b)] == want


def test_shift_operand_order_on_scalar_paths():
    assert tv.left_shift(tv.array(1.0), ours([1, 2, 3])).tolist() == [2.0, 4.0, 8.0]
    assert tv.left_shift(ours([1, 2, 3]), tv.array(1.0)).tolist() == [2.0, 4.0, 6.0]


@pytest.mark.parametrize("name", BINARY)
def test_agrees_with_numpy_int64(name):
    rng = np.random.default_rng(BINARY.index(name))
    a = rng.integers(-2**53, 2**53 + 1, 5000)
    a[:2000] >>= rng.integers(0, 53, 2000)
    b = rng.integers(0, 64, 5000) if "shift" in name else rng.integers(-2**53, 2**53 + 1, 5000)
    got = getattr(tv, name)(ours(a.astype(float)), ours(b.astype(float))).tolist()
    assert got == getattr(np, name)(a, b).astype(float).tolist()


def test_shapes():
    f = tv.bitwise_and
    assert f(tv.zeros([3, 1]), tv.zeros([1, 4])).shape == (3, 4)
    assert f(tv.zeros([4]), tv.zeros([2, 4])).shape == (2, 4)
    assert f(tv.zeros([3, 0]), tv.zeros([1, 0])).shape == (3, 0)
    assert f(tv.zeros([0]), tv.zeros([1])).shape == (0,)
    assert f(tv.array(1.0), tv.zeros([1])).shape == (1,)
    r = f(tv.array(7.0), tv.array(3.0))
    assert r.shape == () and r.tolist() == 3.0
    with pytest.raises(ValueError) as ei:
        f(tv.zeros([2, 3]), tv.zeros([4]))
    assert str(ei.value) == "Incompatible shapes for broadcasting: [2, 3] and [4]"
    c = tv.bitwise_or(tv.array([1 + 5j, 2 + 0j]), tv.array([4.0, 4.0]))
    assert c.tolist() == [5.0, 6.0] and not c.is_complex


SPECIALS = [0.0, -0.0, 1.0, -1.0, 2.9, -2.9, 0.5, -0.5, 63.0, 64.0, -1.0, 1e19, -1e19, INF,
            -INF, NAN, 2.0**53 + 2, -(2.0**62), 12345.0, 7.0, 9223372036854774784.0]


@pytest.mark.parametrize("name", BINARY)
def test_serial_and_pool_identical(thresholds, name):
    f = getattr(tv, name)
    check_every_path(thresholds, f, SPECIALS)
    n = len(SPECIALS)
    a, b = pair_grid(SPECIALS)
    a_col, b_col = column_major(a), column_major(b)
    seen = []
    for cheap in (2**62, 1):
        thresholds(cheap)
        seen.append([bits(f(tv.array(-5.0), a_col)), bits(f(a_col, tv.array(3.0)))])
        # layouts: the engine's, whichever formula it carries
        assert strides(f(a_col, b_col)) == (1, n) and strides(f(a_col, tv.array(3.0))) == (1, n)
    assert seen[0] == seen[1]


def test_thread_count_changes_no_bits(thresholds):
    thresholds(1)
    rng = np.random.default_rng(9)
    a = rng.integers(-2**60, 2**60, (40, 33)).astype(float)
    b = rng.integers(-70, 70, (40, 33)).astype(float)
    same_for_every_thread_count(
        lambda: [bits(getattr(tv, name)(ours(a), ours(b))) for name in BINARY])


# --- unary maps ----------------------------------------------------------------------------------


@pytest.mark.parametrize("name, x, want", [
    ("invert", [0.0, -0.0, 1.0, NAN, INF, 1e-300], [1.0, 1.0, 0.0, 0.0, 0.0, 0.0]),
    ("bitwise_not", [0.0, -0.0, 5.0, -5.0, 2.7, -2.7, NAN, INF, -INF, -0.5],
     [-1.0, -1.0, -6.0, 4.0, -3.0, 1.0, -1.0, -2.0**63, 2.0**63, -1.0]),
    ("bitwise_count", [0.0, 1.0, 255.0, -5.9, 0.5, NAN, INF, -INF, 2.0**63, -2.0**63, 2.0**62],
     [0.0, 1.0, 8.0, 2.0, 0.0, 0.0, 63.0, 63.0, 63.0, 63.0, 1.0]),
])
def test_unary_values(name, x, want):
    assert bits(getattr(tv, name)(ours(x))) == [bits_of(w) for w in want]


def test_unary_agree_with_numpy():
    rng = np.random.default_rng(3)
    a = rng.integers(-2**62, 2**62, 5000)
    a[:2500] >>= rng.integers(0, 62, 2500)
    a[:1000] = rng.integers(-2**53, 2**53, 1000)
    x = ours(a.astype(float))
    assert tv.bitwise_count(x).tolist() == np.bitwise_count(
        a.astype(float).astype(np.int64)).astype(float).tolist()
    small = a[:1000]
    assert tv.bitwise_not(ours(small.astype(float))).tolist() == np.invert(small).astype(
        float).tolist()


@pytest.mark.parametrize("name", UNARY)
def test_unary_layouts_and_shapes(name):
    f = getattr(tv, name)
    vals = np.arange(-6.0, 6.0).reshape(3, 4) * 1.5
    col = column_major(vals)
    r = f(col)
    assert strides(r) == strides(col) == (1, 3)
    assert r.tolist() == f(ours(vals)).tolist()
    assert f(tv.array(3.0)).shape == () and f(tv.zeros([2, 0])).shape == (2, 0)
    assert not f(tv.array([0j, 1 + 1j])).is_complex
    assert f(tv.array([0 + 1j])).tolist() == f(tv.array([0.0])).tolist()


def test_unary_maps_hold_the_lock(calls_that_let_others_run):
    a = tv.array(np.linspace(-1e6, 1e6, 1_000_000).tolist())
    assert calls_that_let_others_run(lambda: tv.bitwise_count(a)) == 0


def test_only_the_binary_operations_use_the_pool(pool_workers_seen):
    before, after = pool_workers_seen("""
        t.set_parallel_thresholds(cheap=1, medium=1, expensive=1)
        a = t.array([1.0, 2.0, 3.0] * 1000)
        for f in (t.invert, t.bitwise_not, t.bitwise_count, t.packbits, t.unpackbits):
            f(a)
        t.binary_repr(5, None)
        print(workers())
        t.bitwise_and(a, a)
        print(workers())
    """)
    assert before == 0 and after > 0


# --- packbits, unpackbits ------------------------------------------------------------------------


@pytest.mark.parametrize("x, order, want", [
    ([1.0, 1.0, 1.0], "big", [224.0]),
    ([1.0, 1.0, 1.0], "little", [7.0]),
    ([NAN, 0.0, -0.0, 0.5, INF, -3.0, 0.0, 0.0, 1.0], "big", [156.0, 128.0]),
    ([1.0, 1.0, 1.0], "BIG", [7.0]),
    ([1.0, 1.0, 1.0], "b", [7.0]),
    ([1.0, 1.0, 1.0], "", [7.0]),
    ([1.0, 1.0, 1.0], "big ", [7.0]),
])
def test_packbits_values(x, order, want):
    assert tv.packbits(ours(x), order).tolist() == want


def test_packbits_logical_order_and_shapes():
    m = ours([[1.0, 1.0], [0.0, 0.0]])
    assert tv.packbits(m).tolist() == [192.0]
    assert tv.packbits(m.T).tolist() == [160.0]
    r = tv.packbits(tv.zeros([0]))
    assert r.shape == (0,) and r.tolist() == []
    assert tv.packbits(tv.array(2.0)).tolist() == [128.0]
    assert tv.packbits(tv.array([0j, 1j, 1 + 0j])).tolist() == [32.0]


@pytest.mark.parametrize("x, count, order, want", [
    ([224.0], None, "big", [1, 1, 1, 0, 0, 0, 0, 0]),
    ([224.0], None, "little", [0, 0, 0, 0, 0, 1, 1, 1]),
    ([300.0], None, "big", [1] * 8), ([1e10], None, "big", [1] * 8), ([INF], None, "big", [1] * 8),
    ([-1.0], None, "big", [0] * 8), ([NAN], None, "big", [0] * 8), ([-0.5], None, "big", [0] * 8),
    ([3.99], None, "big", [0, 0, 0, 0, 0, 0, 1, 1]),
    ([224.0], 3, "big", [1, 1, 1]), ([224.0], 0, "big", []),
    ([224.0], 20, "big", [1, 1, 1] + [0] * 5),
    ([224.0, 1.0], 11, "little", [0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0]),
])
def test_unpackbits_values(x, count, order, want):
    assert tv.unpackbits(ours(x), count, order).tolist() == [float(v) for v in want]


@pytest.mark.parametrize("order", ["big", "little"])
def test_packing_agrees_with_numpy(order):
    rng = np.random.default_rng(5)
    for shape in [(0,), (1,), (7,), (8,), (9,), (3, 5), (2047,), (2049,), (3, 700, 3)]:
        x = rng.choice([0.0, 1.0, -0.0, 2.5, NAN, -INF], shape)
        got = tv.packbits(ours(x) if x.ndim else tv.array(x.item()), order).tolist()
        want = np.packbits((x != 0).ravel(), bitorder=order).astype(float).tolist()
        assert got == want
        b = rng.integers(0, 256, shape).astype(float)
        n = b.size
        for count in (None, 0, 1, max(8 * n - 3, 0), 8 * n, 8 * n + 5):
            got = tv.unpackbits(ours(b), count, order).tolist()
            # NumPy pads a count beyond the data with zeros; ours never extends
            upto = None if count is None else min(count, 8 * n)
            want = np.unpackbits(b.ravel().astype(np.uint8), count=upto, bitorder=order)
            assert got == want.astype(float).tolist()


@pytest.mark.parametrize("order", ["big", "little"])
def test_unpack_undoes_pack(order):
    x = np.random.default_rng(6).integers(0, 2, 1001).astype(float)
    packed = tv.packbits(ours(x), bitorder=order)
    assert tv.unpackbits(packed, count=1001, bitorder=order).tolist() == x.tolist()


@pytest.mark.parametrize("call, exc, text, noted", [
    (lambda a: tv.unpackbits(a, -1), OverflowError, None, "count"),
    (lambda a: tv.unpackbits(a, 2**64), OverflowError, None, "count"),
    (lambda a: tv.unpackbits(a, 2.0), TypeError, None, "count"),
    (lambda a: tv.unpackbits(a, None, None), TypeError, "'None' is not an instance of 'str'",
     "bitorder"),
    (lambda a: tv.packbits(a, 1), TypeError, "'int' object is not an instance of 'str'",
     "bitorder"),
    (lambda a: tv.packbits(a, "\ud800"), UnicodeEncodeError, None, "bitorder"),
    (lambda a: tv.unpackbits(a, -1, None), OverflowError, None, "count"),  # count comes first
    (lambda a: tv.unpackbits(tv.zeros([0]), -1), OverflowError, None, "count"),
])
def test_packing_argument_errors(call, exc, text, noted):
    a = tv.array([1.0, 2.0])
    check_error(lambda: call(a), exc, text, noted)
    a.fill(0.0)


# --- binary_repr ---------------------------------------------------------------------------------


@pytest.mark.parametrize("num, width, want", [
    (5, None, "101"), (0, None, "0"), (0, 4, "0000"), (0, 0, "0"), (5, 8, "00000101"),
    (3, 1, "11"), (5, True, "101"), (2**63 - 1, None, "1" * 63), (1, False, "1"),
    (-4, None, "100"), (-8, None, "1000"), (-1, None, "1"), (-5, 8, "11111011"),
    (-1, 8, "11111111"), (-2, None, "10"), (-3, 2, "101"), (-129, 9, "101111111"),
    # negative numbers always give a valid two's-complement pattern
    (-5, None, "1011"), (-8, 3, "1000"), (-1, 0, "1"), (-2**63 + 1, None, "1" + "0" * 62 + "1"),
    (-5, 2, "1011"), (-1, 64, "1" * 64), (-1, 70, "1" * 70), (-2**63, None, "1" + "0" * 63),
    (-2**63, 66, "111" + "0" * 63), (-6, 65, "1" * 62 + "010"),
    (5, 300, "0" * 297 + "101"), (5, 70000, "0" * 69997 + "101"),
])
def test_binary_repr(num, width, want):
    assert tv.binary_repr(num, width) == want
    assert tv.binary_repr(width=width, num=num) == want


def test_binary_repr_agrees_with_numpy_where_the_width_suffices():
    rng = np.random.default_rng(7)
    for num in [int(v) for v in rng.integers(-2**62, 2**62, 300)] + list(range(-40, 40)):
        if num >= 0:
            assert tv.binary_repr(num, None) == np.binary_repr(num)
        m = (-num - 1).bit_length() + 1 if num < 0 else max(num.bit_length(), 1)
        for width in (m, m + 1, m + 7):
            assert tv.binary_repr(num, width) == np.binary_repr(num, width)


@pytest.mark.parametrize("num, width, exc, noted", [
    (5.0, None, TypeError, "num"), (2**63, None, OverflowError, "num"),
    (-2**63 - 1, None, OverflowError, "num"), ("5", 3, TypeError, "num"),
    (5, -1, OverflowError, "width"), (5, 2**64, OverflowError, "width"),
    (5, 3.0, TypeError, "width"), (5.5, -1, TypeError, "num"),
])
def test_binary_repr_argument_errors(num, width, exc, noted):
    check_error(lambda: tv.binary_repr(num, width), exc, note=noted)


@pytest.mark.parametrize("width", [2**62, 2**63, 2**64 - 1])
def test_binary_repr_too_wide_to_allocate(width):
    with pytest.raises(MemoryError):
        tv.binary_repr(-5, width)

import ctypes
import ctypes.util
import math

import numpy as np
import pytest

import trelvan as tv
from bitutil import bits, bits_of, flat, from_bits, ours, same_for_every_thread_count, strides

libm = ctypes.CDLL(ctypes.util.find_library("m"))
libm.pow.restype = libm.fmod.restype = ctypes.c_double
libm.pow.argtypes = libm.fmod.argtypes = [ctypes.c_double, ctypes.c_double]

QNAN_PAYLOAD = from_bits(0x7FF8000000000123)
SPECIALS = [0.0, -0.0, math.inf, -math.inf, math.nan, QNAN_PAYLOAD, 5e-324, -5e-324,
            2.2250738585072014e-308, 1e308, -1e308, 1.0, -1.5, 3.0, 0.5, -7.0, 2.0]


def same_values(got, want):
    """Bit equality except that any NaN matches any NaN."""
    g = list(flat(got.tolist()))
    w = list(np.asarray(want, dtype=np.float64).ravel())
    assert len(g) == len(w)
    for x, y in zip(g, w):
        if math.isnan(y):
            assert math.isnan(x)
        else:
            assert bits_of(x) == bits_of(y), (x, y)


def ref_div(a, b):
    with np.errstate(all="ignore"):
        return float(np.float64(a) / np.float64(b))


FUNCTIONS = {
    "add": (tv.add, lambda a, b: a + b),
    "subtract": (tv.subtract, lambda a, b: a - b),
    "multiply": (tv.multiply, lambda a, b: a * b),
    "divide": (tv.divide, ref_div),
    "power": (tv.power, libm.pow),
    "mod_": (tv.mod_, libm.fmod),
}

S = np.array(SPECIALS)
n = len(SPECIALS)
PATHS = {
    # name: (first operand, second operand, reference pairs in result order)
    "same-shape": (np.repeat(S, n), np.tile(S, n)),
    "general": (S.reshape(n, 1), S.reshape(1, n)),
    "general-3d": (S[:15].reshape(3, 1, 5), S[:2].reshape(2, 1)),
}


def reference(fn, a, b):
    a2, b2 = np.broadcast_arrays(a, b)
    return np.array([fn(float(x), float(y)) for x, y in zip(a2.ravel(), b2.ravel())]).reshape(
        a2.shape)


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("path", PATHS)
def test_special_values_identical_serial_and_parallel(thresholds, name, path):
    fn, ref = FUNCTIONS[name]
    a, b = PATHS[path]
    A, B = ours(a), ours(b)
    results = []
    for cheap in (2**62, 262144, 1):
        thresholds(cheap)
        r = fn(A, B)
        assert r.shape == np.broadcast_shapes(a.shape, b.shape)
        results.append((bits(r), strides(r)))
    assert results[0] == results[1] == results[2]
    same_values(fn(A, B), reference(ref, a, b))


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("side", ["left", "right"])
def test_scalar_paths_identical_serial_and_parallel(thresholds, name, side):
    fn, ref = FUNCTIONS[name]
    for s in SPECIALS:
        x0 = ours(np.float64(s))
        xs = ours(S)
        args = (x0, xs) if side == "left" else (xs, x0)
        results = []
        for cheap in (2**62, 1):
            thresholds(cheap)
            r = fn(*args)
            assert r.shape == (n,)
            results.append((bits(r), strides(r)))
        assert results[0] == results[1]
        want = [ref(s, v) if side == "left" else ref(v, s) for v in SPECIALS]
        same_values(fn(*args), want)


@pytest.mark.parametrize("fn, a, b, want", [
    (tv.divide, [1.0, -1.0, 1.0, 0.0], [0.0, 0.0, -0.0, 0.0], [math.inf, -math.inf, -math.inf, math.nan]),
    (tv.mod_, [-7.0, 7.0, -4.0, 5.0, math.inf, 2.5, -6.0, 6.0, -0.0, 5.5],
     [3.0, -3.0, 2.0, 0.0, 2.0, math.inf, 3.0, 3.0, 5.0, 2.0],
     [-1.0, 1.0, -0.0, math.nan, math.nan, 2.5, -0.0, 0.0, -0.0, 1.5]),
    (tv.power, [math.nan, 1.0, -8.0, 0.0, -0.0], [0.0, math.nan, 1 / 3, -1.0, -1.0],
     [1.0, 1.0, math.nan, math.inf, -math.inf]),
])
def test_documented_element_values(thresholds, fn, a, b, want):
    for cheap in (2**62, 1):
        thresholds(cheap)
        same_values(fn(ours(a), ours(b)), want)


@pytest.mark.parametrize("fn, s, xs, side, want", [
    (tv.mod_, 10.0, [3.0, -3.0], "left", [1.0, 1.0]),
    (tv.mod_, 3.0, [10.0, -10.0], "right", [1.0, -1.0]),
    (tv.power, 2.0, [0.0, 1.0, 10.0], "left", [1.0, 2.0, 1024.0]),
    (tv.divide, 1.0, [0.0, -0.0], "left", [math.inf, -math.inf]),
    (tv.subtract, 1.0, [3.0], "left", [-2.0]),
    (tv.subtract, 1.0, [3.0], "right", [2.0]),
])
def test_scalar_keeps_its_side(thresholds, fn, s, xs, side, want):
    for cheap in (2**62, 1):
        thresholds(cheap)
        args = (ours(np.float64(s)), ours(xs))
        same_values(fn(*(args if side == "left" else args[::-1])), want)


@pytest.mark.parametrize("sa, sb, shape", [
    ((2, 3), (3,), (2, 3)),
    ((4, 1), (3,), (4, 3)),
    ((2, 1), (1, 3), (2, 3)),
    ((3,), (1, 3), (1, 3)),
    ((7, 1, 5), (1, 3, 1), (7, 3, 5)),
    ((1,), (), (1,)),
    ((), (), ()),
    ((0,), (0,), (0,)),
    ((0,), (), (0,)),
    ((0, 1), (0, 3), (0, 3)),
    ((1, 0), (3, 1), (3, 0)),
    ((1,), (0,), (0,)),
])
def test_shapes_and_values_agree_with_numpy(thresholds, sa, sb, shape):
    rng = np.random.default_rng(1)
    a, b = rng.normal(size=sa), rng.normal(size=sb)
    for cheap in (2**62, 1):
        thresholds(cheap)
        for fn, npfn in ((tv.add, np.add), (tv.subtract, np.subtract), (tv.multiply, np.multiply),
                         (tv.divide, np.divide), (tv.mod_, np.fmod)):
            r = fn(ours(a), ours(b))
            assert r.shape == shape
            np.testing.assert_array_equal(np.array(r.tolist()).reshape(shape), npfn(a, b))


@pytest.mark.parametrize("sa, sb", [((2, 3), (4,)), ((3,), (4,)), ((2, 2, 3), (2, 4, 1)),
                                    ((0,), (2,)), ((5, 2), (5,))])
def test_incompatible_shapes_message(sa, sb):
    a, b = ours(np.zeros(sa)), ours(np.zeros(sb))
    text = "Incompatible shapes for broadcasting: [%s] and [%s]"
    fmt = lambda s: ", ".join(map(str, s))
    for fn in (tv.add, tv.power, tv.mod_):
        with pytest.raises(ValueError) as ei:
            fn(a, b)
        assert str(ei.value) == text % (fmt(sa), fmt(sb))
    with pytest.raises(ValueError) as ei:
        b + a  # the reflected order names the operands as written
    assert str(ei.value) == text % (fmt(sb), fmt(sa))


def test_refused_broadcast_of_empty_operands():
    a = tv.zeros((0, 2**40, 1))
    b = tv.zeros((0, 1, 2**40))
    with pytest.raises(ValueError, match="^Broadcasting failed$"):
        tv.add(a, b)
    assert tv.add(tv.zeros((0, 2**20, 1)), tv.zeros((0, 1, 2**20))).shape == (0, 2**20, 2**20)


def test_unallocatable_result_is_memory_error(thresholds):
    a = tv.zeros((2**23, 1))
    b = tv.zeros((1, 2**23))
    for cheap in (2**62, 1):
        thresholds(cheap)
        with pytest.raises(MemoryError):
            tv.add(a, b)


# --- memory order of results ----------------------------------------------------------------

@pytest.mark.parametrize("sa, sb, want", [
    ((3, 1, 1), (4, 1), (1, 3, 12)),
    ((1000, 1), (1, 1000), (1000, 1)),
    ((600, 1, 1), (1, 600, 1), (1, 600, 360000)),
    ((3,), (1, 3), (3, 1)),
    ((0, 1), (0, 3), (3, 1)),
    ((2, 3), (3,), (3, 1)),
])
def test_general_path_layout(thresholds, sa, sb, want):
    A, B = ours(np.ones(sa)), ours(np.ones(sb))
    for cheap in (2**62, 1):
        thresholds(cheap)
        assert strides(tv.add(A, B)) == want
        assert strides(A * B) == want


def test_same_shape_layout(thresholds):
    x = np.arange(12.0).reshape(3, 4)
    R = ours(x)
    C = ours(x.T.copy()).T  # same values, column-major
    assert strides(C) == (1, 3)
    for cheap in (2**62, 1):
        thresholds(cheap)
        assert strides(tv.add(C, C)) == (1, 3)
        assert strides(tv.add(R, C)) == (4, 1)
        assert strides(tv.add(C, R)) == (4, 1)
        assert tv.add(R, C).tolist() == (x + x).tolist()
        assert strides(C - 1.0) == (1, 3)
        assert strides(tv.add(C, ours(np.float64(1.0)))) == (1, 3)


def test_collect_order_of_broadcast_column_major_operand(thresholds):
    x = np.arange(12.0).reshape(3, 4)
    C = ours(x.T.copy()).T
    row = ours(np.ones((1, 4)))
    for cheap in (2**62, 1):
        thresholds(cheap)
        r = tv.add(C, row)
        # the operand counts as if copied row-major before broadcasting
        assert strides(r) == (4, 1)
        assert r.tolist() == (x + 1).tolist()


def test_result_never_shares_operand_storage(thresholds):
    a = ours(np.arange(6.0))
    z = ours(np.float64(0.0))
    for cheap in (2**62, 1):
        thresholds(cheap)
        r = tv.add(a, z)
        assert r is not a
        r2 = a + 0.0
        assert r2.tolist() == a.tolist() and r2 is not a


def test_worker_count_changes_nothing(thresholds):
    thresholds(1)
    rng = np.random.default_rng(4)
    cases = [(rng.normal(size=(7, 1, 5)), rng.normal(size=(1, 3, 1))),
             (rng.normal(size=(64, 33)), rng.normal(size=(64, 33))),
             (rng.normal(size=(2, 1000)), np.float64(1.5))]
    same_for_every_thread_count(lambda: [
        (bits(f(ours(a), ours(b))), strides(f(ours(a), ours(b))))
        for a, b in cases for f in (tv.add, tv.divide, tv.power)])

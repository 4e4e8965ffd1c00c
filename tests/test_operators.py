import math
import operator

import numpy as np
import pytest

import trelvan as tv


def arr(x):
    return tv.array(np.asarray(x, dtype=float).tolist())


class FloatLike:
    def __float__(self):
        return 2.5


class IndexLike:
    def __index__(self):
        return 3


class RightAdder:
    def __radd__(self, other):
        return "radd called"


X = [1.5, -2.0, 0.0, 4.0]
OPS = {"+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv}


@pytest.mark.parametrize("sym", OPS)
@pytest.mark.parametrize("other, s", [(2.0, 2.0), (3, 3.0), (True, 1.0), (FloatLike(), 2.5),
                                      (IndexLike(), 3.0), (np.float64(0.5), 0.5)])
def test_number_operands_both_sides(thresholds, sym, other, s):
    op = OPS[sym]
    a = arr(X)
    with np.errstate(all="ignore"):
        fwd = [float(op(np.float64(x), np.float64(s))) for x in X]
        rev = [float(op(np.float64(s), np.float64(x))) for x in X]
    for cheap in (2**62, 1):
        thresholds(cheap)
        r = op(a, other)
        assert not r.is_complex and r.tolist() == fwd
        if not isinstance(other, np.float64):  # numpy's own operator takes that side
            assert op(other, a).tolist() == rev


@pytest.mark.parametrize("sym", OPS)
@pytest.mark.parametrize("sa, sb", [((3,), (3,)), ((2, 3), (3,)), ((4, 1), (1, 5)), ((3,), ()),
                                    ((), (3,)), ((), ())])
def test_array_operands_agree_with_numpy(thresholds, sym, sa, sb):
    rng = np.random.default_rng(2)
    a, b = rng.normal(size=sa), rng.uniform(0.5, 2, sb)
    A = arr(a) if a.ndim else tv.array(float(a))
    B = arr(b) if b.ndim else tv.array(float(b))
    for cheap in (2**62, 1):
        thresholds(cheap)
        r = OPS[sym](A, B)
        assert r.shape == np.broadcast_shapes(sa, sb)
        np.testing.assert_array_equal(np.array(r.tolist()), OPS[sym](a, b))


def test_zero_d_array_operand_matches_number():
    a = arr(X)
    five = tv.array(5.0)
    assert (a + five).tolist() == (a + 5.0).tolist()
    assert (five - a).tolist() == (5.0 - a).tolist()
    assert (a + a).tolist() == [2 * x for x in X]


@pytest.mark.parametrize("expr", [
    "a + [1, 2]", "[1, 2] + a", "a + (1.0,)", "a + 10**400", "10**400 * a", "a + None",
    "None + a", "'x' + a", "a + 'x'", "a ** [1, 2]", "a ** 2j", "a ** None", "a + [1j]",
    "a - object()", "a + R",
])
def test_unsupported_operand(expr):
    a = arr([1.0, 2.0])
    with pytest.raises(TypeError) as ei:
        eval(expr, {"a": a, "R": RightAdder()})
    assert str(ei.value) == "Unsupported operand type"


@pytest.mark.parametrize("expr", ["2 ** a", "2.0 ** a", "a % 2", "a // 2", "a @ a", "a & a",
                                  "a << 1", "pow(a, 2, 7)", "pow(a, a, a)", "divmod(a, 2)"])
def test_interpreter_type_error(expr):
    a = arr([1.0, 2.0])
    with pytest.raises(TypeError) as ei:
        eval(expr, {"a": a})
    assert str(ei.value) != "Unsupported operand type"


def test_pow_with_none_modulo_is_plain_power():
    a = arr([1.0, 2.0, 3.0])
    assert pow(a, 2, None).tolist() == (a ** 2).tolist() == [1.0, 4.0, 9.0]


def test_augmented_assignment_rebinds():
    a = arr([1.0, 2.0])
    b = a
    a += 1
    assert a is not b and b.tolist() == [1.0, 2.0] and a.tolist() == [2.0, 3.0]
    a **= 2
    assert a.tolist() == [4.0, 9.0] and b.tolist() == [1.0, 2.0]


@pytest.mark.parametrize("base, e, want", [
    ([math.nan, -1.0, 0.0], 0, [1.0, 1.0, 1.0]),
    ([-4.0, 4.0], 0.5, [math.nan, 2.0]),
    ([0.0, -0.0], -1, [math.inf, -math.inf]),
    ([2.0, 3.0], [[1.0], [2.0]], [[2.0, 3.0], [4.0, 9.0]]),
    (5.0, [1.0, 2.0], [5.0, 25.0]),
    ([5.0], 2.0, [25.0]),
])
def test_power(thresholds, base, e, want):
    B = tv.array(base)
    E = tv.array(e) if isinstance(e, list) else e
    for cheap in (2**62, 1):
        thresholds(cheap)
        got = (B ** E).tolist()
        got_flat = np.array(got, dtype=float).ravel()
        np.testing.assert_array_equal(got_flat, np.array(want, dtype=float).ravel())


def test_power_zero_d_and_empty():
    assert (tv.array(3.0) ** 2).shape == ()
    assert (tv.array([]) ** 2).shape == (0,)
    assert (tv.array([]) + 1.0).shape == (0,)


def test_power_shape_error():
    with pytest.raises(ValueError) as ei:
        arr(np.zeros((2, 3))) ** arr(np.zeros(4))
    assert str(ei.value) == "Incompatible shapes for broadcasting: [2, 3] and [4]"


def test_real_shape_errors_name_operands_in_written_order():
    a, b = arr(np.zeros((2, 3))), arr(np.zeros(4))
    with pytest.raises(ValueError, match=r"^Incompatible shapes for broadcasting: \[2, 3\] and \[4\]$"):
        a - b
    with pytest.raises(ValueError, match=r"^Incompatible shapes for broadcasting: \[4\] and \[2, 3\]$"):
        b / a


# --- complex operands ----------------------------------------------------------------------

def test_complex_route_by_operand_kind():
    a = arr([1.0, 2.0])
    c = tv.array([1 + 1j, 2 - 1j])
    assert (a + 0j).is_complex and (a + 0j).imag.tolist() == [0.0, 0.0]
    assert (1j + a).tolist() == [1 + 1j, 2 + 1j]
    assert (c + 1).tolist() == [2 + 1j, 3 - 1j]
    assert (c * c).tolist() == [(1 + 1j) ** 2, (2 - 1j) ** 2]
    assert (c - [1, 2]).tolist() == [1j, -1j]
    assert ([1, 2] - c).tolist() == [-1j, 1j]
    assert (c + a).is_complex and (a + c).tolist() == [2 + 1j, 4 - 1j]
    assert (2 / tv.array([2j])).tolist() == [complex(0.0, -1.0)]
    r = c ** 2
    assert not r.is_complex and r.tolist() == [1.0, 4.0]


@pytest.mark.parametrize("expr, error, text", [
    ("c + None", TypeError, None),
    ("None + c", TypeError, None),
    ("c + [[1, 2], [3]]", ValueError, None),
    ("c + [1, 2, 3]", ValueError, "operands could not be broadcast together with shapes [2] [3]"),
    ("[1, 2, 3] + c", ValueError, "operands could not be broadcast together with shapes [3] [2]"),
    ("a23 + c", ValueError, "operands could not be broadcast together with shapes [2, 3] [2]"),
])
def test_complex_route_errors(expr, error, text):
    c = tv.array([1 + 1j, 2 - 1j])
    a23 = arr(np.zeros((2, 3)))
    with pytest.raises(error) as ei:
        eval(expr, {"c": c, "a23": a23})
    assert str(ei.value) != "Unsupported operand type"
    if text:
        assert str(ei.value) == text


def test_complex_empty_axis_stretches():
    c = tv.array([]) + 1j
    assert c.is_complex and c.shape == (0,)
    assert (c * tv.array([2.0])).shape == (0,)


# --- layout of scalar-path results -----------------------------------------------------------

def strides(a):
    try:
        return tuple(s // 8 for s in memoryview(a).strides)
    except TypeError:
        pytest.skip("buffer export not available in this build")


def test_scalar_path_keeps_column_major_layout(thresholds):
    x = np.arange(12.0).reshape(3, 4)
    C = tv.array(x.T.tolist())
    if not hasattr(C, "T"):
        pytest.skip("transpose not available in this build")
    C = C.T
    assert strides(C) == (1, 3)
    for cheap in (2**62, 1):
        thresholds(cheap)
        for r in (C + 1.0, 2.0 - C, C * 3, C / 2, C ** 2.0):
            assert strides(r) == (1, 3)
        assert (C + 1.0).tolist() == (x + 1).tolist()


# --- the interpreter lock ----------------------------------------------------------------------

@pytest.mark.parametrize("case", ["scalar", "power", "array", "reflected"])
def test_operators_release_the_lock(thresholds, calls_that_let_others_run, case):
    thresholds(2**62)  # serial on the calling thread: only a released lock lets others run
    a = arr(np.linspace(0.5, 2.0, 3_000_000))
    fn = {"scalar": lambda: a * 2.0, "power": lambda: a ** 1.5, "array": lambda: a ** a,
          "reflected": lambda: 2.0 / a}[case]
    assert calls_that_let_others_run(fn) > 0


def test_module_functions_hold_the_lock(thresholds, calls_that_let_others_run):
    thresholds(2**62)
    a = arr(np.linspace(0.5, 2.0, 3_000_000))
    assert calls_that_let_others_run(lambda: tv.power(a, a)) == 0


# --- operands held exclusively by an in-place method -------------------------------------------

@pytest.mark.parametrize("expr, outcome", [
    ("b + a", "Already mutably borrowed"),
    ("a + b", "Already mutably borrowed"),
    ("b ** a", "Already mutably borrowed"),
    ("c + a", "Already mutably borrowed"),
    ("tv.add(b, a)", "Already mutably borrowed"),
    ("a + 1", TypeError),
    ("1 + a", TypeError),
    ("a ** 2", TypeError),
    ("b + 1j", "ok"),
])
def test_operand_held_exclusively(expr, outcome):
    a = tv.array([1.0, 2.0])
    if not hasattr(a, "fill"):
        pytest.skip("fill not available in this build")
    env = {"a": a, "b": tv.array([3.0, 4.0]), "c": tv.array([1j, 2.0]), "tv": tv}
    seen = []

    class Callback:
        # Runs while fill holds `a` exclusively.
        def __float__(self):
            try:
                eval(expr, env)
                seen.append("ok")
            except RuntimeError as e:
                seen.append(str(e))
            except TypeError as e:
                seen.append(e)
            return 5.0

    a.fill(Callback())
    if outcome is TypeError:
        assert isinstance(seen[0], TypeError) and str(seen[0]) != "Unsupported operand type"
    else:
        assert seen == [outcome]
    assert a.tolist() == [5.0, 5.0]

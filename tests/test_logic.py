"""Comparisons (functions and operators), logical operations, isclose,
allclose, array_equal, all/any, isnan/isinf/isfinite, maximum/minimum."""

import math
import operator

import numpy as np
import pytest

import trelvan as tv
from bitutil import bits, bits_of, check_error, column_major, from_bits, ours, strides


SNAN = from_bits(0x7FF4000000000001)
NEG_QNAN = from_bits(0xFFF8000000000123)
NEXT_1E20 = math.nextafter(1e20, math.inf)
SPECIALS = [0.0, -0.0, math.inf, -math.inf, math.nan, NEG_QNAN, SNAN, 5e-324, 1e-12, 1e-13,
            5e-13, 1.0, 1.0 + 1e-12, 0.1 + 0.2, 0.3, 1e308, -1e308, 1e20, NEXT_1E20, -2.0, 2.0,
            3.0]


# --- reference formulas (Python floats are IEEE doubles) ------------------------------------

TOL = 1e-12


def truth(c):
    return 1.0 if c else 0.0


def quiet(x):
    return from_bits(bits_of(x) | 0x0008000000000000)


def ref_extremum(p, q, larger):
    if math.isnan(p):
        return quiet(p) if math.isnan(q) else q
    if math.isnan(q):
        return p
    if p == q:  # zeros of either sign: the maximum keeps +0.0, the minimum -0.0
        return from_bits(bits_of(p) & bits_of(q)) if larger else from_bits(bits_of(p) | bits_of(q))
    return max(p, q) if larger else min(p, q)


def ref_isclose(p, q, rtol=1e-05, atol=1e-08):
    if math.isinf(p) or math.isinf(q):
        return truth(p == q)
    return truth(abs(p - q) <= atol + rtol * abs(q))


REFS = {
    "equal": lambda x, y: truth(x == y or abs(x - y) < TOL),
    "not_equal": lambda x, y: truth(abs(x - y) >= TOL),
    "less": lambda x, y: truth(x < y),
    "less_equal": lambda x, y: truth(x <= y),
    "greater": lambda x, y: truth(x > y),
    "greater_equal": lambda x, y: truth(x >= y),
    "logical_and": lambda x, y: truth(x != 0 and y != 0),
    "logical_or": lambda x, y: truth(x != 0 or y != 0),
    "logical_xor": lambda x, y: truth((x != 0) != (y != 0)),
    "maximum": lambda x, y: ref_extremum(x, y, True),
    "minimum": lambda x, y: ref_extremum(x, y, False),
    "isclose": ref_isclose,
    "isclose_half": lambda x, y: ref_isclose(x, y, 0.5, 0.0),
}
FUNCS = {name: getattr(tv, name) for name in REFS if name != "isclose_half"}
FUNCS["isclose_half"] = lambda a, b: tv.isclose(a, b, 0.5, 0.0)
OPERATORS = {"equal": operator.eq, "not_equal": operator.ne, "less": operator.lt,
             "less_equal": operator.le, "greater": operator.gt, "greater_equal": operator.ge}
BINARY_NAMES = ["equal", "not_equal", "less", "less_equal", "greater", "greater_equal",
                "logical_and", "logical_or", "logical_xor", "maximum", "minimum"]
ALL_NAMES = BINARY_NAMES + ["isclose", "allclose", "array_equal", "all", "any", "isnan",
                            "isinf", "isfinite"]


def on_every_route(thresholds, fn, *args):
    """fn(*args) serially and on the pool: the same bits and strides; returns it."""
    seen = []
    for cheap in (2**62, 1):
        thresholds(cheap)
        r = fn(*args)
        seen.append((r.shape, bits(r), strides(r)))
    thresholds(262144)
    assert seen[0] == seen[1]
    return fn(*args)


S = np.array(SPECIALS)
N = len(SPECIALS)


@pytest.mark.parametrize("name", list(REFS))
@pytest.mark.parametrize("path", ["same-shape", "general"])
def test_two_array_paths_match_the_formula(thresholds, name, path):
    a, b = ((np.repeat(S, N), np.tile(S, N)) if path == "same-shape"
            else (S.reshape(N, 1), S.reshape(1, N)))
    r = on_every_route(thresholds, FUNCS[name], ours(a), ours(b))
    assert r.shape == np.broadcast_shapes(a.shape, b.shape) and not r.is_complex
    want = [REFS[name](x, y) for x in SPECIALS for y in SPECIALS]
    assert bits(r) == [bits_of(w) for w in want]


@pytest.mark.parametrize("name", list(REFS))
@pytest.mark.parametrize("side", ["left", "right"])
def test_scalar_paths_keep_operand_order(thresholds, name, side):
    fn, ref = FUNCS[name], REFS[name]
    for s in SPECIALS:
        args = (ours(s), ours(S)) if side == "left" else (ours(S), ours(s))
        r = on_every_route(thresholds, fn, *args)
        want = [ref(s, x) if side == "left" else ref(x, s) for x in SPECIALS]
        assert r.shape == (N,) and bits(r) == [bits_of(w) for w in want], s


@pytest.mark.parametrize("name", BINARY_NAMES + ["isclose"])
def test_pool_at_the_default_threshold_matches_serial(thresholds, name):
    rng = np.random.default_rng(4)
    for n in (262143, 262144):
        a = rng.choice(S, n)
        b = rng.choice(S, n)
        A, B = ours(a), ours(b)
        thresholds(2**62)
        serial = FUNCS[name](A, B)
        thresholds(262144)
        pooled = FUNCS[name](A, B)
        assert bits(serial) == bits(pooled) and strides(serial) == strides(pooled)


# --- edge tables ----------------------------------------------------------------------------

NAN, INF = math.nan, math.inf


@pytest.mark.parametrize("x, y, want", [
    # ==  !=  <  <=  >  >=
    (NAN, NAN, "000000"),
    (NAN, 1.0, "000000"),
    (INF, INF, "100101"),
    (-INF, -INF, "100101"),
    (INF, -INF, "010011"),
    (INF, 5.0, "010011"),
    (-0.0, 0.0, "100101"),
    (1e-12, 0.0, "010011"),
    (1e-13, 0.0, "100011"),
    (1.0, 1.0 + 1e-12, "011100"),
    (0.1 + 0.2, 0.3, "100011"),
    (1e308, -1e308, "010011"),
    (1e20, NEXT_1E20, "011100"),
])
def test_comparison_edge_table(x, y, want):
    A, B = tv.array([x]), tv.array([y])
    ops = ["equal", "not_equal", "less", "less_equal", "greater", "greater_equal"]
    got_f = "".join(str(int(getattr(tv, n)(A, B).tolist()[0])) for n in ops)
    got_o = "".join(str(int(OPERATORS[n](A, B).tolist()[0])) for n in ops)
    got_num = "".join(str(int(OPERATORS[n](A, y).tolist()[0])) for n in ops)
    assert got_f == got_o == got_num == want


@pytest.mark.parametrize("x, y, a, o, x_", [
    (0.0, -0.0, 0, 0, 0), (NAN, 0.0, 0, 1, 1), (INF, 0.0, 0, 1, 1), (NAN, 2.0, 1, 1, 0),
    (NAN, -0.0, 0, 1, 1), (NAN, NAN, 1, 1, 0), (5e-324, 0.0, 0, 1, 1), (-0.0, -0.0, 0, 0, 0),
])
def test_logical_edge_table(x, y, a, o, x_):
    for p, q in ((x, y), (y, x)):
        A, B = tv.array([p]), tv.array([q])
        got = [tv.logical_and(A, B), tv.logical_or(A, B), tv.logical_xor(A, B)]
        assert bits(got[0]) + bits(got[1]) + bits(got[2]) == [
            bits_of(float(a)), bits_of(float(o)), bits_of(float(x_))]


@pytest.mark.parametrize("x, y, mx, mn", [
    (NAN, 1.0, 1.0, 1.0), (1.0, NAN, 1.0, 1.0), (SNAN, 2.0, 2.0, 2.0), (2.0, SNAN, 2.0, 2.0),
    (NAN, -INF, -INF, -INF), (-INF, INF, INF, -INF), (-0.0, 0.0, 0.0, -0.0),
    (0.0, -0.0, 0.0, -0.0), (-0.0, -0.0, -0.0, -0.0), (3.0, 3.0, 3.0, 3.0),
    (NEG_QNAN, NAN, NEG_QNAN, NEG_QNAN), (SNAN, NEG_QNAN, quiet(SNAN), quiet(SNAN)),
])
def test_maximum_minimum_edge_table(x, y, mx, mn):
    A, B = tv.array([x]), tv.array([y])
    assert bits(tv.maximum(A, B)) == [bits_of(mx)]
    assert bits(tv.minimum(A, B)) == [bits_of(mn)]


@pytest.mark.parametrize("x, y, rtol, atol, want", [
    (INF, INF, 1e-5, 1e-8, 1.0),
    (-INF, -INF, 1e-5, 1e-8, 1.0),
    (INF, -INF, 1e-5, 1e-8, 0.0),
    (1.0, INF, 1e-5, 1e-8, 0.0),
    (INF, 1.0, 1e-5, 1e-8, 0.0),
    (INF, INF, 0.0, 0.0, 1.0),
    (NAN, NAN, 1e-5, 1e-8, 0.0),
    (NAN, 1.0, 1e-5, 1e-8, 0.0),
    (1.0, 2.0, 0.5, 0.0, 1.0),   # only |b| scales rtol
    (2.0, 1.0, 0.5, 0.0, 0.0),
    (1.0, 1.0, 0.0, -1.0, 0.0),  # negative bound: even equal values are not close
    (1.0, 1.0, NAN, 1e-8, 0.0),
    (1.0, 1.0 + 1e-9, 0.0, 1e-9, 0.0),  # the difference rounds to just above 1e-9
    (1.0, 1.5, 0.0, 0.5, 1.0),  # the bound itself is close
])
def test_isclose_edge_table(x, y, rtol, atol, want):
    r = tv.isclose(tv.array([x]), tv.array([y]), rtol, atol)
    assert bits(r) == [bits_of(want)]
    assert tv.allclose(tv.array([x]), tv.array([y]), rtol, atol) is (want == 1.0)


def test_isclose_tolerance_follows_the_array_element_on_the_scalar_left():
    four, twos = tv.array(4.0), tv.array([2.0, 2.0])
    assert tv.isclose(four, twos, 0.5, 0.0).tolist() == [0.0, 0.0]
    assert tv.isclose(twos, four, 0.5, 0.0).tolist() == [1.0, 1.0]


def test_isclose_defaults_and_keywords():
    a, b = tv.array([1.0, 1.0]), tv.array([1.0 + 1e-6, 1.0 + 1e-4])
    assert tv.isclose(a, b).tolist() == [1.0, 0.0]
    assert tv.isclose(a, b, atol=1e-3).tolist() == [1.0, 1.0]
    assert tv.isclose(b=b, a=a, rtol=0.0, atol=0.0).tolist() == [0.0, 0.0]


# --- agreement with NumPy on ordinary values ----------------------------------------------------

@pytest.mark.parametrize("name, theirs", [
    ("less", np.less), ("greater", np.greater), ("less_equal", np.less_equal),
    ("greater_equal", np.greater_equal), ("logical_and", np.logical_and),
    ("logical_or", np.logical_or), ("logical_xor", np.logical_xor), ("maximum", np.fmax),
    ("minimum", np.fmin), ("isclose", np.isclose),
])
@pytest.mark.parametrize("sa, sb", [((50,), (50,)), ((4, 1), (1, 5)), ((), (6,)), ((3, 4), ())])
def test_agrees_with_numpy(thresholds, name, theirs, sa, sb):
    rng = np.random.default_rng(8)
    pool = np.array([0.0, -0.0, 1.0, -1.0, 2.5, 1.0 + 1e-6, math.inf, -math.inf, math.nan])
    a, b = rng.choice(pool, sa), rng.choice(pool, sb)
    r = on_every_route(thresholds, getattr(tv, name), ours(a), ours(b))
    want = np.asarray(theirs(a, b), dtype=np.float64)
    assert r.shape == want.shape
    np.testing.assert_array_equal(np.array(r.tolist()), want)


def test_whole_array_answers_agree_with_numpy():
    rng = np.random.default_rng(3)
    pool = np.array([0.0, -0.0, 1.0, 2.0, 1.0 + 1e-9, math.inf, -math.inf, math.nan])
    for _ in range(200):
        a = rng.choice(pool, rng.integers(0, 5))
        b = rng.choice(pool, a.shape)
        A, B = ours(a), ours(b)
        assert tv.all(A) is bool(np.all(a)) and tv.any(A) is bool(np.any(a))
        assert tv.array_equal(A, B) is bool(np.array_equal(a, b))
        assert tv.allclose(A, B, 1e-5, 1e-8) is bool(np.allclose(a, b))
        # allclose accepts exactly where isclose gives 1.0
        assert tv.allclose(A, B, 1e-5, 1e-8) is tv.all(tv.isclose(A, B, 1e-5, 1e-8))
        for name in ("isnan", "isinf", "isfinite"):
            assert getattr(tv, name)(A).tolist() == getattr(np, name)(a).astype(float).tolist()


# --- shapes, layouts, empty and 0-d operands -------------------------------------------------------

@pytest.mark.parametrize("name", BINARY_NAMES + ["isclose"])
@pytest.mark.parametrize("sa, sb, shape", [
    ((), (), ()), ((), (0,), (0,)), ((0,), (), (0,)), ((0,), (0,), (0,)),
    ((2, 0), (0,), (2, 0)), ((0,), (1,), (0,)), ((1,), (0,), (0,)), ((2, 0), (2, 1), (2, 0)),
    ((1,), (), (1,)), ((1,), (5,), (5,)), ((3, 1), (1, 4), (3, 4)), ((2, 3), (3,), (2, 3)),
])
def test_result_shapes(thresholds, name, sa, sb, shape):
    r = on_every_route(thresholds, FUNCS[name], ours(np.ones(sa)), ours(np.ones(sb)))
    assert r.shape == shape and not r.is_complex


@pytest.mark.parametrize("name", BINARY_NAMES + ["isclose"])
def test_shape_errors(name):
    fn = FUNCS[name]
    with pytest.raises(ValueError) as ei:
        fn(ours(np.zeros((2, 3))), ours(np.zeros(4)))
    assert str(ei.value) == "Incompatible shapes for broadcasting: [2, 3] and [4]"
    with pytest.raises(ValueError) as ei:
        fn(ours(np.zeros(3)), ours(np.zeros((2, 0))))
    assert str(ei.value) == "Incompatible shapes for broadcasting: [3] and [2, 0]"
    # the non-zero lengths multiply past the signed 64-bit range
    with pytest.raises(ValueError, match="^Broadcasting failed$"):
        fn(tv.zeros((0, 2**29, 2**30)), tv.zeros((2**5, 1, 1, 1)))


@pytest.mark.parametrize("name", BINARY_NAMES + ["isclose"])
def test_result_layouts(thresholds, name):
    fn = FUNCS[name]
    # stretched (3, 1) and (3, 1, 1) lean column-major
    r = on_every_route(thresholds, fn, ours(np.ones((3, 1))), ours(np.ones((3, 1, 1))))
    assert r.shape == (3, 3, 1) and strides(r) == (1, 3, 9)
    # a column-major operand keeps its layout beside a 0-d one, on both sides
    assert strides(on_every_route(thresholds, fn, r, tv.array(1.0))) == (1, 3, 9)
    assert strides(on_every_route(thresholds, fn, tv.array(1.0), r)) == (1, 3, 9)
    # two column-major operands of one shape give a column-major result
    c = ours(np.arange(6.0).reshape(3, 2)).T
    assert strides(on_every_route(thresholds, fn, c, c)) == (1, 2)


def test_number_path_keeps_a_column_major_self(thresholds):
    c = ours(np.arange(12.0).reshape(4, 3)).T
    for op in OPERATORS.values():
        for cheap in (2**62, 1):
            thresholds(cheap)
            assert strides(op(c, 5.0)) == (1, 3) and strides(op(5.0, c)) == (1, 3)
    assert (c > 5.0).tolist() == (np.arange(12.0).reshape(4, 3).T > 5).astype(float).tolist()


def test_complex_operands_compare_real_parts():
    c, d = tv.array([1 + 2j, 0 + 1j, 2 + 0j]), tv.array([1 + 3j, 1 + 0j, 2 + 5j])
    assert (c == d).tolist() == [1.0, 0.0, 1.0] and not (c == d).is_complex
    assert tv.not_equal(c, d).tolist() == [0.0, 1.0, 0.0]
    assert (c < 1).tolist() == [0.0, 1.0, 0.0]
    assert tv.logical_and(c, d).tolist() == [1.0, 0.0, 1.0]
    assert tv.maximum(c, d).tolist() == [1.0, 1.0, 2.0]
    assert tv.isclose(c, d).tolist() == [1.0, 0.0, 1.0]
    assert tv.allclose(c, tv.array([1 + 9j, 0j, 2 - 1j]), 0.0, 0.0) is True
    assert tv.array_equal(c, tv.array([1 + 0j, 0j, 2 + 9j])) is True
    z = tv.array([1j, 0 + 2j])
    assert tv.any(z) is False and z.any() is False and z.all() is False
    n = tv.array([complex(1.0, math.nan)])
    assert tv.isnan(n).tolist() == [0.0] and tv.isfinite(n).tolist() == [1.0]


# --- the rich comparison -------------------------------------------------------------------------

class FloatLike:
    def __float__(self):
        return 2.0


class IndexLike:
    def __index__(self):
        return 2


class RaisingFloat:
    def __float__(self):
        raise RuntimeError("no")


@pytest.mark.parametrize("op", OPERATORS.values())
def test_numbers_take_the_number_path(op):
    a = tv.array([1.0, 2.0, 3.0, math.nan])
    want = op(a, tv.array(2.0)).tolist()
    for s in (2.0, 2, FloatLike(), IndexLike()):
        assert op(a, s).tolist() == want
    assert op(a, True).tolist() == op(a, 1.0).tolist()
    # reflection: 2 OP a is computed as a (mirrored OP) 2
    mirrored = {operator.lt: operator.gt, operator.le: operator.ge, operator.eq: operator.eq,
                operator.ne: operator.ne, operator.gt: operator.lt, operator.ge: operator.le}
    assert op(2, a).tolist() == mirrored[op](a, 2).tolist()


def test_operators_match_the_functions_and_give_arrays():
    a, b = ours(np.array([[1.0, 2.0, 3.0]])), ours(np.array([[2.0], [1.0]]))
    for name, op in OPERATORS.items():
        r = op(a, b)
        assert isinstance(r, tv.ndarray) and r.tolist() == getattr(tv, name)(a, b).tolist()
    z = tv.array(1.0) < 2.0
    assert isinstance(z, tv.ndarray) and z.shape == () and z.tolist() == 1.0
    assert (a == a).tolist() == [[1.0, 1.0, 1.0]]
    nan = float("nan")
    assert (a == nan).tolist() == (a != nan).tolist() == [[0.0, 0.0, 0.0]]
    assert (tv.zeros((2, 0)) < 1).shape == (2, 0)


@pytest.mark.parametrize("expr", [
    "a == None", "a == '1.0'", "a == b'1'", "a == [1.0, 2.0]", "a == (1.0,)", "a == 1j",
    "a < 10**400", "[1.0, 2.0] == a", "None != a", "a >= R", "a <= {}",
])
def test_unsupported_operands(expr):
    a = tv.array([1.0, 2.0])
    with pytest.raises(TypeError) as ei:
        eval(expr, {"a": a, "R": RaisingFloat()})
    assert str(ei.value) == "Unsupported operand type"


def test_arrays_are_unhashable():
    with pytest.raises(TypeError):
        hash(tv.array([1.0]))
    with pytest.raises(TypeError):
        {tv.array(1.0)}


def test_operator_shape_errors():
    a, b = ours(np.zeros((2, 3))), ours(np.zeros(4))
    with pytest.raises(ValueError, match=r"^Incompatible shapes for broadcasting: \[2, 3\] and \[4\]$"):
        a < b
    with pytest.raises(ValueError, match=r"^Incompatible shapes for broadcasting: \[4\] and \[2, 3\]$"):
        b == a


@pytest.mark.parametrize("expr, outcome", [
    ("a == b", "Already mutably borrowed"),   # self held
    ("b == a", "Already mutably borrowed"),   # other held
    ("b < 1.0", "ok"),
    ("1.0 > a", "Already mutably borrowed"),
])
def test_operands_held_exclusively(under_exclusive_borrow, expr, outcome):
    b = tv.array([1.0, 5.0])
    err = under_exclusive_borrow(lambda a: eval(expr, {"a": a, "b": b}), tv.array([1.0, 2.0]))
    if outcome == "ok":
        assert err.tolist() == [0.0, 0.0]
    else:
        assert isinstance(err, RuntimeError) and str(err) == outcome
    b.fill(0.0)  # every borrow was given back


@pytest.mark.parametrize("case", ["array", "number"])
def test_operators_release_the_lock(thresholds, calls_that_let_others_run, case):
    thresholds(2**62)
    a = ours(np.linspace(-1.0, 1.0, 3_000_000))
    assert calls_that_let_others_run((lambda: a < a) if case == "array" else (lambda: a >= 0.5)) > 0


def test_module_functions_hold_the_lock(thresholds, calls_that_let_others_run):
    thresholds(2**62)
    a = ours(np.linspace(-1.0, 1.0, 3_000_000))
    assert calls_that_let_others_run(lambda: tv.isclose(a, a)) == 0


# --- whole-array answers -----------------------------------------------------------------------------

@pytest.mark.parametrize("values, all_, any_", [
    ([], True, False), ([NAN], True, True), ([-0.0], False, False), ([1.0, 0.0, NAN], False, True),
    ([0.0, 0.0, -INF], False, True), (0.0, False, False), (5e-324, True, True),
    ([[1.0, 2.0], [3.0, 4.0]], True, True),
])
def test_all_any(values, all_, any_):
    a = tv.array(values) if values != [] else tv.zeros(0)
    assert tv.all(a) is all_ and a.all() is all_ and tv.all(a=a) is all_
    assert tv.any(a) is any_ and a.any() is any_


def test_all_any_scan_long_and_transposed_arrays():
    x = np.ones((700, 3))
    x[555, 2] = 0.0
    for a in (ours(x), ours(x.T.copy()).T):
        assert a.all() is False and a.any() is True
    assert ours(np.zeros(1000)).any() is False and ours(np.ones(1001)).all() is True


@pytest.mark.parametrize("a, b, want", [
    ([1.0, 2.0, 3.0], [1.0], False),
    ([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]], True),
    ([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], [1.0, 2.0, 3.0, 4.0, 5.0, 6.0 + 1e-3], False),
    (2.0, [2.0], True),
    ([NAN], [1.0], False),
    ([NAN], [NAN], False),
    ([INF, -INF], [INF, -INF], True),
    ([], [], True),
])
def test_allclose_pairs_counts_in_row_major_order(a, b, want):
    A, B = (tv.array(v) if v != [] else tv.zeros(0) for v in (a, b))
    assert tv.allclose(A, B, 1e-5, 1e-8) is want


def test_allclose_walks_column_major_operands_in_logical_order():
    x = np.arange(6.0).reshape(2, 3)
    t = ours(x.T.copy()).T  # (2, 3), stored column-major
    assert tv.allclose(t, ours(x.ravel()), 0.0, 0.0) is True
    assert tv.allclose(t, ours(x.T.ravel()), 0.0, 0.0) is False
    assert tv.allclose(ours(x.ravel()), ours(x.T.copy()).T.T, 0.0, 0.0) is False


@pytest.mark.parametrize("shape", [(100, 3), (5, 4, 15)])
def test_whole_array_answers_on_column_major_operands(shape):
    x = np.arange(1.0, 301.0).reshape(shape)
    view = column_major
    for at in [0, 299, 173]:  # the deciding element anywhere
        y = x.copy()
        y.flat[at] = 0.0
        X, Y = view(x), view(y)
        assert strides(X) == strides(Y) != strides(ours(x))
        assert tv.array_equal(X, view(x)) is True and tv.array_equal(X, Y) is False
        assert tv.allclose(X, view(x), 0.0, 0.0) is True and tv.allclose(X, Y, 0.0, 0.0) is False
        assert tv.array_equal(X, ours(y)) is False and tv.allclose(ours(x), Y, 0.0, 0.0) is False
        assert X.all() is True and Y.all() is False
        assert view(np.zeros(shape)).any() is False and view(x - y).any() is True


@pytest.mark.parametrize("a, b, want", [
    ([0.0], [-0.0], True), ([NAN], [NAN], False), ([INF], [INF], True),
    ([1.0, 2.0, 3.0], [[1.0, 2.0, 3.0]], False), (np.zeros((2, 0)), np.zeros((2, 0)), True),
    (np.zeros(0), np.zeros((0, 0)), False), ([1.0, 2.0], [1.0, 2.0 + 1e-15], False),
])
def test_array_equal(a, b, want):
    assert tv.array_equal(ours(a), ours(b)) is want


# --- classification -------------------------------------------------------------------------------------

@pytest.mark.parametrize("x, nan, inf, fin", [
    (NAN, 1, 0, 0), (NEG_QNAN, 1, 0, 0), (SNAN, 1, 0, 0), (INF, 0, 1, 0), (-INF, 0, 1, 0),
    (-0.0, 0, 0, 1), (5e-324, 0, 0, 1), (1e308, 0, 0, 1),
])
def test_classification(x, nan, inf, fin):
    a = tv.array([x])
    assert [bits(tv.isnan(a)), bits(tv.isinf(a)), bits(tv.isfinite(a))] == [
        [bits_of(float(nan))], [bits_of(float(inf))], [bits_of(float(fin))]]


@pytest.mark.parametrize("name", ["isnan", "isinf", "isfinite"])
def test_classification_keeps_shape_and_layout(name):
    fn = getattr(tv, name)
    assert fn(tv.array(INF)).shape == () and fn(tv.zeros((2, 0))).shape == (2, 0)
    x = np.array([[1.0, NAN, INF], [-INF, 0.0, 2.0]])
    c = ours(x.T.copy()).T
    r = fn(c)
    assert strides(r) == strides(c) == (1, 2)
    assert r.tolist() == getattr(np, name)(x).astype(float).tolist()


# --- arguments ----------------------------------------------------------------------------------------------

PARAMS = {n: ("x1", "x2") for n in BINARY_NAMES}
PARAMS.update({"isclose": ("a", "b"), "allclose": ("a", "b"), "array_equal": ("a", "b"),
               "all": ("a",), "any": ("a",), "isnan": ("x",), "isinf": ("x",),
               "isfinite": ("x",)})


@pytest.mark.parametrize("name", ALL_NAMES)
def test_docstrings(name):
    fn = getattr(tv, name)
    sig = {"isclose": "(a, b, rtol=1e-05, atol=1e-08)",
           "allclose": "(a, b, rtol, atol)"}.get(name, "(" + ", ".join(PARAMS[name]) + ")")
    assert fn.__text_signature__ == sig and not fn.__doc__


def test_methods_take_no_arguments():
    a = tv.array([1.0])
    for m in ("all", "any"):
        assert getattr(tv.ndarray, m).__text_signature__ == "($self)"
        with pytest.raises(TypeError):
            getattr(a, m)(1)


def call_with(name, operands):
    """The function with these array operands (and tolerances where it needs them)."""
    return getattr(tv, name)(*operands, *((1e-5, 1e-8) if name == "allclose" else ()))


@pytest.mark.parametrize("name", ALL_NAMES)
@pytest.mark.parametrize("bad, text", [
    (2.0, "'float' object is not an instance of 'ndarray'"),
    (None, "'None' is not an instance of 'ndarray'"),
    ([1.0, 2.0], "'list' object is not an instance of 'ndarray'"),
])
def test_operand_type_errors_carry_the_parameter_note(name, bad, text):
    a = tv.array([1.0, 2.0])
    params = PARAMS[name]
    for k, param in enumerate(params):
        # a bad first operand: the second (here not even an array) is not looked at
        operands = [a] * k + [bad] + [object()] * (len(params) - k - 1)
        check_error(lambda: call_with(name, operands), TypeError, text, param)
    a.fill(0.0)  # the borrow of an accepted operand was given back


@pytest.mark.parametrize("name", ["isclose", "allclose"])
@pytest.mark.parametrize("pos", [2, 3])
def test_tolerances_are_converted_with_a_note(name, pos):
    a = tv.array([1.0])
    args = [a, a, 1e-5, 1e-8]
    args[pos] = None
    check_error(lambda: getattr(tv, name)(*args), TypeError, note=["rtol", "atol"][pos - 2])
    args[pos] = 1  # ints and bools are numbers
    assert getattr(tv, name)(*args) is not None
    a.fill(0.0)


def test_argument_matching_errors():
    a = tv.array([1.0])
    with pytest.raises(TypeError, match="x2"):
        tv.equal(a)
    with pytest.raises(TypeError, match="x2"):
        tv.equal(a, a, x2=a)
    with pytest.raises(TypeError, match="atol"):
        tv.allclose(a, a, 1e-5)
    with pytest.raises(TypeError):
        tv.all(a, a)
    assert tv.greater(x2=a, x1=tv.array([2.0])).tolist() == [1.0]
    assert tv.maximum(a, x2=tv.array([3.0])).tolist() == [3.0]


@pytest.mark.parametrize("name", ALL_NAMES)
def test_held_operand_is_refused_and_borrows_come_back(under_exclusive_borrow, name):
    other = tv.array([1.0, 2.0])
    for k, param in enumerate(PARAMS[name]):
        def call(a, k=k):
            operands = [other] * len(PARAMS[name])
            operands[k] = a
            return call_with(name, operands)

        err = under_exclusive_borrow(call, tv.array([1.0, 2.0]))
        assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
        assert err.__notes__ == [f"while processing '{param}'"]
        other.fill(0.0)

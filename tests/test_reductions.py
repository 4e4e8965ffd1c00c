"""Reductions: sums, means, products, variances, extrema and their positions,
the NaN-skipping family and the running sums and products."""

import math
import os
import subprocess
import sys

import numpy as np
import pytest

import trelvan as t
from bitutil import bits_of as bits, check_borrow_refused, check_error, flat, same_bits, same_values

NAN = math.nan
INF = math.inf


def ours(a):
    return t.array(np.asarray(a).tolist()) if np.ndim(a) else t.array(float(a))


@pytest.fixture
def data():
    rng = np.random.default_rng(42)
    return rng.uniform(-2.0, 3.0, (3, 4, 5))


@pytest.fixture
def with_nans(data):
    d = data.copy()
    d[0, 1, :] = NAN
    d[1, :, 2] = NAN
    d[2, 3, 4] = NAN
    return d


# --- registration ----------------------------------------------------------------------------

SIGNATURES = [
    ("sum", "(x, axis=None, keepdims=False)", None),
    ("prod", "(x, axis=None, keepdims=False)", None),
    ("mean", "(x, axis=None, keepdims=False)", None),
    ("std", "(x, axis=None, ddof=0, keepdims=False)", None),
    ("var", "(x, axis=None, ddof=0, keepdims=False)", None),
    ("min", "(x, axis=None, keepdims=False)", None),
    ("max", "(x, axis=None, keepdims=False)", None),
    ("argmin", "(x)", None),
    ("argmax", "(x)", None),
    ("ptp", "(x, axis=None)", None),
    ("argmax_axis", "(a, axis=None)", None),
    ("argmin_axis", "(a, axis=None)", None),
    ("nansum", "(x, axis=None, keepdims=False)", "沿轴求和（NaN 视为 0）。"),
    ("nanprod", "(x, axis=None, keepdims=False)", "沿轴求积（NaN 视为 1）。"),
    ("nanmax", "(x, axis=None, keepdims=False)", "沿轴求最大值（忽略 NaN；若全为 NaN 则返回 NaN）。"),
    ("nanmin", "(x, axis=None, keepdims=False)", "沿轴求最小值（忽略 NaN；若全为 NaN 则返回 NaN）。"),
    ("nanmean", "(x, axis=None, keepdims=False)", "沿轴求均值（忽略 NaN；若全为 NaN 则返回 NaN）。"),
    ("nanvar", "(x, axis=None, ddof=0, keepdims=False)",
     "沿轴求方差（忽略 NaN；若有效元素数 <= ddof 则返回 NaN）。"),
    ("nanstd", "(x, axis=None, ddof=0, keepdims=False)", "沿轴求标准差（忽略 NaN）。"),
    ("nanargmax_axis", "(a, axis=None)", "沿轴求最大值索引（忽略 NaN；若全为 NaN 则返回 0）。"),
    ("nanargmin_axis", "(a, axis=None)", "沿轴求最小值索引（忽略 NaN；若全为 NaN 则返回 0）。"),
    ("nancumsum", "(x, axis=None)", "累积和（NaN 视为 0）。axis=None 时按扁平展开。"),
    ("nancumprod", "(x, axis=None)", "累积积（NaN 视为 1）。axis=None 时按扁平展开。"),
    ("median", "(x, axis=None)", None),
    ("percentile", "(x, q, axis=None, keepdims=False)", None),
    ("average", "(a, axis=None, weights=None, returned=False)", None),
    ("cov", "(a, rowvar=True)", None),
    ("corrcoef_rs", "(a)", None),
    ("histogram", "(a, bins=10, range=None)", None),
    ("histogram2d_rs", "(x, y, bins=10)", None),
    ("bincount", "(x, minlength=0)", None),
    ("bincount_weighted", "(x, weights, minlength=0)", None),
    ("digitize", "(x, bins)", None),
    ("gradient", "(f)", None),
    ("diff", "(a, n=1, axis=...)", None),
    ("trapz", "(y, dx=1.0)", None),
    ("ediff1d", "(ary, to_end=None, to_begin=None)", None),
    ("nan_to_num", "(x, nan=0.0, posinf=None, neginf=None)", None),
    ("trim_zeros", '(filt, trim="fb")', None),
]


@pytest.mark.parametrize("name, signature, text", SIGNATURES)
def test_function_signatures_and_docstrings(name, signature, text):
    f = getattr(t, name)
    assert f.__text_signature__ == signature
    assert f.__doc__ == text


# --- calling conventions -----------------------------------------------------------------------

A = t.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
NOT_BOOL_INT = "'int' object is not an instance of 'bool'"
NOT_BOOL_NONE = "'None' is not an instance of 'bool'"


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: t.sum(A, keepdims=1), TypeError, NOT_BOOL_INT, "keepdims"),
    (lambda: t.nansum(A, keepdims=0), TypeError, NOT_BOOL_INT, "keepdims"),
    (lambda: t.max(A, keepdims=None), TypeError, NOT_BOOL_NONE, "keepdims"),
    (lambda: A.min(None, 1), TypeError, NOT_BOOL_INT, "keepdims"),
    (lambda: t.var(A, ddof=None), TypeError, None, "ddof"),
    (lambda: t.var(A, ddof=-1), OverflowError, None, "ddof"),
    (lambda: A.std(0, 2 ** 64), OverflowError, None, "ddof"),
    (lambda: t.nanstd(A, ddof=1.0), TypeError, None, "ddof"),
    (lambda: t.sum(A, axis=1.5), TypeError, None, "axis"),
    (lambda: t.prod(A, axis=2 ** 63), OverflowError, None, "axis"),
    (lambda: A.cumsum(axis="0"), TypeError, None, "axis"),
    (lambda: t.nancumsum(A, 1.0), TypeError, None, "axis"),
    (lambda: t.argmax_axis(A, 2 ** 31), OverflowError,
     "out of range integral type conversion attempted", "axis"),
    (lambda: t.argmin_axis(A, -2 ** 31 - 1), OverflowError,
     "out of range integral type conversion attempted", "axis"),
    (lambda: t.sum([1.0, 2.0]), TypeError, "'list' object is not an instance of 'ndarray'", "x"),
    (lambda: t.argmax(None), TypeError, "'None' is not an instance of 'ndarray'", "x"),
    (lambda: t.nanargmax_axis((1.0,)), TypeError,
     "'tuple' object is not an instance of 'ndarray'", "a"),
    (lambda: t.argmin_axis(1.0), TypeError, "'float' object is not an instance of 'ndarray'", "a"),
    # argument errors come before any computation error, in signature order
    (lambda: t.mean(t.zeros((0,)), axis=0, keepdims=2), TypeError, NOT_BOOL_INT, "keepdims"),
    (lambda: t.var(A, axis=7, ddof=-1), OverflowError, None, "ddof"),
    (lambda: t.std([1.0], axis=1.5), TypeError,
     "'list' object is not an instance of 'ndarray'", "x"),
])
def test_argument_errors_carry_the_note_of_their_parameter(call, exc, text, note):
    check_error(call, exc, text, note)


@pytest.mark.parametrize("call, text", [
    (lambda: t.sum(), "sum() missing 1 required positional argument: 'x'"),
    (lambda: t.var(A, 0, 1, True, 5),
     "var() takes from 1 to 4 positional arguments but 5 were given"),
    (lambda: A.sum(0, True, 1),
     "ndarray.sum() takes from 0 to 2 positional arguments but 3 were given"),
    (lambda: t.mean(A, keepdim=True), "mean() got an unexpected keyword argument 'keepdim'"),
    (lambda: t.std(A, 0, axis=0), "std() got multiple values for argument 'axis'"),
    (lambda: t.argmax(A, 0), "argmax() takes 1 positional arguments but 2 were given"),
    (lambda: A.cumprod(0, 1),
     "ndarray.cumprod() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: t.nancumprod(A, ddof=0), "nancumprod() got an unexpected keyword argument 'ddof'"),
])
def test_argument_matching_texts(call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == text


@pytest.mark.parametrize("name", ["argmax", "argmin"])
def test_flat_position_methods_take_no_arguments(name):
    with pytest.raises(TypeError):
        getattr(A, name)(0)


def test_every_parameter_may_be_given_by_keyword_and_none_axis_is_no_axis():
    r = t.var(x=A, axis=None, ddof=1, keepdims=False)
    assert r.shape == () and r.tolist() == t.var(A, ddof=1).tolist()
    assert t.sum(A, None).tolist() == t.sum(A).tolist() == 21.0
    assert t.nanargmax_axis(a=A, axis=None).tolist() == 5.0


@pytest.mark.parametrize("call, note", [
    (lambda a: t.sum(a), "x"), (lambda a: t.var(a, 0), "x"), (lambda a: t.argmax(a), "x"),
    (lambda a: t.nanmean(a), "x"), (lambda a: t.argmax_axis(a, 0), "a"),
    (lambda a: t.nanargmin_axis(a), "a"), (lambda a: t.nancumsum(a), "x"),
    (lambda a: a.sum(), None), (lambda a: a.argmin(), None), (lambda a: a.cumsum(0), None),
])
def test_exclusively_borrowed_array_is_refused(under_exclusive_borrow, call, note):
    check_borrow_refused(under_exclusive_borrow(call, t.array([1.0, 2.0])), note)


def test_results_are_arrays_except_flat_positions():
    for r in (t.sum(A), A.max(), t.nanmean(A), t.ptp(A), t.argmax_axis(A)):
        assert isinstance(r, t.ndarray) and r.shape == ()
    for r in (t.argmax(A), A.argmin(), t.argmin(A), A.argmax()):
        assert type(r) is int
    # so a whole-array result is no number to test or convert: item() gives the number
    top = t.max(A)
    check_error(lambda: bool(top > 5.0), TypeError, "len() of unsized object")
    for convert in (float, int, lambda r: f"{r:.2f}"):
        with pytest.raises((TypeError, ValueError)):
            convert(top)
    assert type(top.item()) is float and top.item() == 6.0


def test_complex_input_reduces_by_its_real_part():
    z = t.array([[1 + 5j, -2 + 1j], [3 - 7j, 0.5j]])
    real = t.array([[1.0, -2.0], [3.0, 0.0]])
    for f in (t.sum, t.prod, t.mean, t.var, t.std, t.min, t.max, t.ptp, t.nansum, t.nanvar,
              t.nanmax, t.nanargmin_axis, t.nancumsum, t.argmax_axis):
        for axis in (None, 0, 1):
            r = f(z, axis)
            assert not r.is_complex
            same_bits(r.tolist(), f(real, axis).tolist())
    assert t.argmin(z) == 1 and z.argmax() == 2


# --- axes and shapes -----------------------------------------------------------------------------

@pytest.mark.parametrize("call, text", [
    (lambda: t.sum(A, 2), "axis out of bounds"),
    (lambda: t.mean(A, -3), "axis out of bounds"),
    (lambda: A.var(2), "axis out of bounds"),
    (lambda: t.prod(t.array(1.0), 0), "axis out of bounds"),
    (lambda: t.max(t.array(1.0), -1), "axis out of bounds"),
    (lambda: t.ptp(A, -3), "axis out of bounds"),
    (lambda: t.nansum(A, 2), "axis out of bounds"),
    (lambda: t.nanvar(t.array(1.0), 0), "axis out of bounds"),
    (lambda: t.nanargmax_axis(A, -3), "axis out of bounds"),
    (lambda: t.nancumprod(A, 2), "axis out of bounds"),
    (lambda: t.sum(A, -2 ** 63), "axis out of bounds"),
    # no wrapping for the axis forms of argmax / argmin
    (lambda: t.argmax_axis(A, -1), "axis out of bounds"),
    (lambda: t.argmin_axis(A, 2), "axis out of bounds"),
    (lambda: t.argmax_axis(t.array(1.0), 0), "axis out of bounds"),
    # the cumulative methods spell it with a capital
    (lambda: A.cumsum(2), "Axis out of bounds"),
    (lambda: A.cumprod(-3), "Axis out of bounds"),
    (lambda: t.array(5.0).cumsum(0), "Axis out of bounds"),
    (lambda: t.array([[1j]]).cumprod(7), "Axis out of bounds"),
])
def test_axis_out_of_bounds(call, text):
    check_error(call, ValueError, text)


REDUCERS = ["sum", "prod", "mean", "var", "std", "min", "max", "nansum", "nanprod", "nanmax",
            "nanmin", "nanmean", "nanvar", "nanstd"]


@pytest.mark.parametrize("shape, axis", [
    ((2, 3, 4), None), ((2, 3, 4), 0), ((2, 3, 4), 1), ((2, 3, 4), -1), ((5,), None), ((5,), 0),
    ((5,), -1), ((), None), ((1, 1), 1),
])
@pytest.mark.parametrize("keepdims", [False, True])
@pytest.mark.parametrize("name", REDUCERS)
def test_reduction_shapes(name, shape, axis, keepdims):
    a = ours(np.ones(shape))
    want = np.sum(np.ones(shape), axis=axis, keepdims=keepdims).shape
    assert getattr(t, name)(a, axis, keepdims=keepdims).shape == want
    if hasattr(a, name):
        assert getattr(a, name)(axis, keepdims=keepdims).shape == want


@pytest.mark.parametrize("call, shape", [
    (lambda a: t.ptp(a), ()), (lambda a: t.ptp(a, 1), (2,)), (lambda a: t.argmax_axis(a), ()),
    (lambda a: t.argmin_axis(a, 0), (3,)), (lambda a: t.nanargmax_axis(a, -1), (2,)),
    (lambda a: t.nanargmin_axis(a), ()), (lambda a: t.nancumsum(a), (6,)),
    (lambda a: t.nancumprod(a, 0), (2, 3)), (lambda a: a.cumsum(), (6,)),
    (lambda a: a.cumprod(1), (2, 3)),
])
def test_shapes_of_the_other_forms(call, shape):
    assert call(A).shape == shape


@pytest.mark.parametrize("call, want, shape", [
    (lambda: t.argmax_axis(t.array([1.0, 3.0, 3.0]), 0), [1.0], (1,)),
    (lambda: t.argmin_axis(t.array([3.0, 1.0, 1.0]), 0), [1.0], (1,)),
    (lambda: t.nanargmax_axis(t.array([1.0, 3.0, 3.0]), 0), 1.0, ()),
    (lambda: t.nancumsum(t.array(NAN)), [0.0], (1,)),
    (lambda: t.nancumprod(t.array(NAN)), [1.0], (1,)),
    (lambda: t.array(5.0).cumsum(), [5.0], (1,)),
])
def test_one_dimensional_and_zero_dimensional_forms(call, want, shape):
    r = call()
    assert r.shape == shape and r.tolist() == want


# --- values --------------------------------------------------------------------------------------

def lanes(a, axis):
    """Lanes of a NumPy array along an axis (all elements without one), in
    the row-major order of the result, and the result shape."""
    if axis is None:
        return [a.ravel().tolist()], ()
    m = np.moveaxis(a, axis, -1)
    return m.reshape(int(np.prod(m.shape[:-1])), a.shape[axis]).tolist(), m.shape[:-1]


def running(lane, start, step):
    r = start
    for v in lane:
        r = step(r, v)
    return r


def by_lane(a, axis, f):
    ls, shape = lanes(a, axis)
    return np.array([f(lane) for lane in ls], dtype=float).reshape(shape).tolist()


AXES = [None, 0, 1, 2, -1]


@pytest.mark.parametrize("axis", AXES)
@pytest.mark.parametrize("name, ddof", [("sum", None), ("mean", None), ("var", 0), ("var", 1),
                                        ("std", 0), ("std", 2)])
def test_sums_agree_with_numpy(data, name, ddof, axis):
    kw = {} if ddof is None else {"ddof": ddof}
    want = getattr(np, name)(data, axis=axis, **kw)
    got = getattr(t, name)(ours(data), axis, **kw)
    np.testing.assert_allclose(got.tolist(), want, rtol=1e-12, atol=0)
    np.testing.assert_allclose(getattr(ours(data), name)(axis, **kw).tolist(), want, rtol=1e-12)


@pytest.mark.parametrize("axis", AXES)
@pytest.mark.parametrize("name", ["min", "max", "ptp"])
def test_extrema_agree_with_numpy(data, name, axis):
    want = getattr(np, name)(data, axis=axis).tolist()
    same_bits(getattr(t, name)(ours(data), axis).tolist(), want)


@pytest.mark.parametrize("axis", AXES)
def test_prod_is_a_plain_running_product(data, axis):
    want = by_lane(data, axis, lambda lane: running(lane, 1.0, lambda p, v: p * v))
    same_bits(t.prod(ours(data), axis).tolist(), want)
    same_bits(ours(data).prod(axis).tolist(), want)


def test_whole_sums_of_many_values_are_accurate():
    rng = np.random.default_rng(1)
    v = rng.uniform(-1.0, 1e3, 300_001)
    got = t.sum(ours(v)).tolist()
    assert abs(got - math.fsum(v)) <= 1e-12 * abs(math.fsum(v))
    np.testing.assert_allclose(t.var(ours(v)).tolist(), np.var(v), rtol=1e-12)


def skip_nan(op):
    return lambda acc, v: acc if v != v else op(acc, v)


def nan_best(better):
    def lane(values):
        best = None
        for v in values:
            if v == v and (best is None or better(v, best)):
                best = v
        return NAN if best is None else best
    return lane


def nan_position(better):
    def lane(values):
        best, at = None, 0
        for k, v in enumerate(values):
            if v == v and (best is None or better(v, best)):
                best, at = v, k
        return float(at)
    return lane


def nan_var(ddof, root=False):
    def lane(values):
        valid = [v for v in values if v == v]
        c = len(valid)
        if c <= ddof:
            return NAN
        mean = running(valid, 0.0, lambda s, v: s + v) / c
        q = running(valid, 0.0, lambda s, v: s + (v - mean) * (v - mean))
        r = q / (c - ddof)
        return math.sqrt(r) if root else r
    return lane


NAN_LANES = [
    ("nansum", {}, lambda lane: running(lane, 0.0, skip_nan(lambda s, v: s + v))),
    ("nanprod", {}, lambda lane: running(lane, 1.0, skip_nan(lambda p, v: p * v))),
    ("nanmax", {}, nan_best(lambda v, b: v > b)),
    ("nanmin", {}, nan_best(lambda v, b: v < b)),
    ("nanmean", {}, lambda lane: (lambda c: NAN if not c else
                                  running(lane, 0.0, skip_nan(lambda s, v: s + v)) / c)(
                                      sum(v == v for v in lane))),
    ("nanvar", {"ddof": 0}, nan_var(0)),
    ("nanvar", {"ddof": 3}, nan_var(3)),
    ("nanstd", {"ddof": 1}, nan_var(1, root=True)),
    ("nanargmax_axis", {}, nan_position(lambda v, b: v > b)),
    ("nanargmin_axis", {}, nan_position(lambda v, b: v < b)),
]


@pytest.mark.parametrize("axis", AXES)
@pytest.mark.parametrize("name, kw, lane", NAN_LANES, ids=[f"{n}{k}" for n, k, _ in NAN_LANES])
def test_nan_reductions_follow_their_lane_rule_bit_for_bit(with_nans, name, kw, lane, axis):
    same_bits(getattr(t, name)(ours(with_nans), axis, **kw).tolist(),
              by_lane(with_nans, axis, lane))


def scan(a, axis, start, step, skip=False):
    """Running values along an axis (flat without one), as a nested list."""
    if axis is None:
        out, r = [], start
        for v in a.ravel().tolist():
            if not (skip and v != v):
                r = step(r, v)
            out.append(r)
        return out
    m = np.moveaxis(a, axis, -1).copy()
    for idx in np.ndindex(*m.shape[:-1]):
        r = start
        for k in range(m.shape[-1]):
            v = m[idx + (k,)]
            if not (skip and v != v):
                r = step(r, v)
            m[idx + (k,)] = r
    return np.moveaxis(m, -1, axis).tolist()


@pytest.mark.parametrize("axis", AXES)
def test_running_values_are_plain_scans(with_nans, data, axis):
    add, mul = (lambda r, v: r + v), (lambda r, v: r * v)
    same_bits(t.nancumsum(ours(with_nans), axis).tolist(), scan(with_nans, axis, 0.0, add, True))
    same_bits(t.nancumprod(ours(with_nans), axis).tolist(), scan(with_nans, axis, 1.0, mul, True))
    same_bits(ours(with_nans).cumsum(axis).tolist(), scan(with_nans, axis, 0.0, add))
    same_bits(ours(data).cumprod(axis).tolist(), scan(data, axis, 1.0, mul))


def complex_scan(z, axis):
    """Running complex products, each product of parts rounded on its own."""
    def step(r, v):
        return complex(r.real * v.real - r.imag * v.imag, r.imag * v.real + r.real * v.imag)
    return scan(z, axis, complex(1.0, 0.0), step)


# (2, 3, 4) along 1: lanes side by side in every block, blocks after the first
@pytest.mark.parametrize("shape, axis", [
    ((3, 4), None), ((3, 4), 0), ((3, 4), 1), ((3, 4), -2), ((2, 3, 4), 1),
])
def test_complex_cumulative_methods(shape, axis):
    rng = np.random.default_rng(3)
    z = rng.uniform(-1.5, 1.5, shape) + 1j * rng.uniform(-1.5, 1.5, shape)
    a = t.array(z.tolist())
    s = a.cumsum(axis)
    want = scan(z, axis, 0j, lambda r, v: r + v)
    same_bits(s.real.tolist(), np.real(want).tolist())
    same_bits(s.imag.tolist(), np.imag(want).tolist())
    p = a.cumprod(axis)
    want = np.array(complex_scan(z, axis))
    assert p.shape == want.shape
    same_bits(p.real.tolist(), want.real.tolist())
    same_bits(p.imag.tolist(), want.imag.tolist())


@pytest.mark.parametrize("axis, want, shape", [
    (None, [1j, -1, -1j, 1], (4,)),
    (0, [[1j, 1j], [-1, -1]], (2, 2)),
    (-1, [[1j, -1], [1j, -1]], (2, 2)),
])
def test_complex_cumprod_honours_the_axis(axis, want, shape):
    r = t.array([[1j, 1j], [1j, 1j]]).cumprod(axis)
    assert r.shape == shape and r.is_complex
    assert r.tolist() == want


def test_complex_cumprod_starts_from_one_plus_zero_i():
    # 0 * inf is NaN: the first step is the full product with (1, 0)
    r = t.array([complex(INF, 0.0)]).cumprod()
    assert r.real.tolist() == [INF] and math.isnan(r.imag.tolist()[0])


# --- edge cases ----------------------------------------------------------------------------------

def empty(shape):
    return t.zeros(shape)


@pytest.mark.parametrize("call, want", [
    (lambda: t.sum(empty((0,))), 0.0), (lambda: t.mean(empty((0,))), 0.0),
    (lambda: t.prod(empty((0,))), 1.0), (lambda: t.var(empty((0,)), ddof=0), NAN),
    (lambda: t.std(empty((2, 0))), NAN), (lambda: t.max(empty((0,))), -INF),
    (lambda: t.min(empty((0,))), INF), (lambda: t.ptp(empty((0,))), -INF),
    (lambda: t.sum(t.array(-0.0)), 0.0), (lambda: t.mean(t.array(-0.0)), 0.0),
    (lambda: t.prod(t.array(-0.0)), -0.0), (lambda: t.sum(t.array([-0.0, -0.0])), 0.0),
    (lambda: t.var(t.array(3.0)), 0.0), (lambda: t.var(t.array(3.0), ddof=1), NAN),
    (lambda: t.var(t.array(INF)), NAN), (lambda: t.var(t.array([1.0, 2.0, 3.0, 4.0])), 1.25),
    (lambda: t.var(t.array([1.0, 2.0, 3.0, 4.0]), ddof=1), 5 / 3),
    (lambda: t.std(t.array([1.0, 2.0, 3.0, 4.0]), ddof=4), NAN),
    (lambda: t.std(t.array([7.0]), ddof=1), NAN),
    (lambda: t.var(t.array([1.0, NAN])), NAN), (lambda: t.var(t.array([1.0, INF])), NAN),
    (lambda: t.max(t.array([NAN, NAN])), -INF), (lambda: t.min(t.array([NAN, NAN])), INF),
    (lambda: t.ptp(t.array([NAN, NAN])), -INF), (lambda: t.max(t.array([1.0, NAN, 3.0])), 3.0),
    (lambda: t.min(t.array([1.0, NAN, 3.0])), 1.0), (lambda: t.max(t.array(NAN)), -INF),
    (lambda: t.max(t.array([-0.0, 0.0])), 0.0), (lambda: t.max(t.array([0.0, -0.0])), 0.0),
    (lambda: t.min(t.array([-0.0, 0.0])), -0.0), (lambda: t.min(t.array([0.0, -0.0])), -0.0),
    (lambda: t.max(t.array([[-0.0, -0.0], [1.0, 0.0]]).T), 1.0),
    (lambda: t.max(t.array([[-0.0, -0.0], [-1.0, 0.0]]).T), 0.0),
    (lambda: t.min(t.array([[0.0, 0.0], [1.0, -0.0]]).T), -0.0),
    (lambda: t.ptp(t.array([5.0])), 0.0), (lambda: t.ptp(t.array([INF])), NAN),
    (lambda: t.ptp(t.array([-INF, INF])), INF),
    (lambda: t.nansum(t.array([NAN, NAN])), 0.0), (lambda: t.nanprod(t.array([NAN])), 1.0),
    (lambda: t.nanmax(t.array([NAN, NAN])), NAN), (lambda: t.nanmin(empty((0,))), NAN),
    (lambda: t.nanmean(empty((2, 0))), NAN), (lambda: t.nansum(empty((0,))), 0.0),
    (lambda: t.nansum(t.array(NAN)), 0.0), (lambda: t.nanprod(t.array(NAN)), 1.0),
    (lambda: t.nansum(t.array([-0.0])), 0.0),
    (lambda: t.nanmax(t.array([-0.0, 0.0])), -0.0), (lambda: t.nanmax(t.array([0.0, -0.0])), 0.0),
    (lambda: t.nanmin(t.array([-0.0, 0.0])), -0.0), (lambda: t.nanmin(t.array([0.0, -0.0])), 0.0),
    (lambda: t.nanmax(t.array([-INF, NAN])), -INF), (lambda: t.nanmin(t.array([NAN, INF])), INF),
    (lambda: t.nanvar(t.array([1.0, NAN, 3.0])), 1.0),
    (lambda: t.nanvar(t.array([1.0, NAN, 3.0]), ddof=1), 2.0),
    (lambda: t.nanstd(t.array([1.0, NAN, 3.0]), ddof=1), math.sqrt(2.0)),
    (lambda: t.nanvar(t.array([NAN, 4.0])), 0.0),
    (lambda: t.nanvar(t.array([NAN, 4.0]), ddof=1), NAN),
    (lambda: t.nanvar(t.array([2.0, INF])), NAN), (lambda: t.nanstd(empty((0,))), NAN),
    (lambda: t.nanargmax_axis(t.array([1.0, NAN, 3.0, 3.0])), 2.0),
    (lambda: t.nanargmin_axis(t.array([1.0, NAN, 3.0, 3.0])), 0.0),
    (lambda: t.nanargmax_axis(t.array([NAN, NAN])), 0.0),
    (lambda: t.nanargmin_axis(empty((0,))), 0.0),
    (lambda: t.nanargmax_axis(t.array([-INF, NAN])), 0.0),
    (lambda: t.nanargmin_axis(t.array([NAN, -INF])), 1.0),
    (lambda: t.argmax_axis(t.array([1.0, 3.0, 3.0])), 2.0),
])
def test_edge_values(call, want):
    r = call()
    assert r.shape == ()
    same_values(r.tolist(), want)


def test_nan_of_an_empty_lane_is_the_positive_quiet_nan():
    for r in (t.nanmax(t.array([NAN, NAN])), t.nanmean(empty((0,))), t.nanvar(t.array([-NAN])),
              t.nanmin(empty((2, 0)), 1)):
        assert {bits(v) for v in flat(r.tolist())} == {0x7FF8000000000000}


NAN_ROWS = t.array([[NAN, 1.0], [NAN, 2.0]])


@pytest.mark.parametrize("call, want, shape", [
    (lambda: t.sum(empty((2, 0, 3)), 1), [[0.0] * 3] * 2, (2, 3)),
    (lambda: t.prod(empty((2, 0, 3)), 1), [[1.0] * 3] * 2, (2, 3)),
    (lambda: t.mean(empty((2, 0, 3)), 0), [], (0, 3)),
    (lambda: t.var(empty((3, 0)), 0), [], (0,)),
    (lambda: t.max(empty((2, 0)), 1), [-INF, -INF], (2,)),
    (lambda: t.min(empty((2, 0)), 1), [INF, INF], (2,)),
    (lambda: t.ptp(empty((2, 0)), 1), [-INF, -INF], (2,)),
    (lambda: t.max(empty((2, 0)), 0), [], (0,)),
    (lambda: t.max(NAN_ROWS, 0), [-INF, 2.0], (2,)),
    (lambda: t.min(NAN_ROWS, 0), [INF, 1.0], (2,)),
    (lambda: t.ptp(NAN_ROWS, 0), [-INF, 1.0], (2,)),
    (lambda: t.ptp(t.array([[INF, NAN], [INF, 1.0]]), 0), [NAN, 0.0], (2,)),
    (lambda: t.max(t.array([[-0.0], [0.0]]), 0), [-0.0], (1,)),
    (lambda: t.max(t.array([[0.0], [-0.0]]), 0), [0.0], (1,)),
    (lambda: t.min(t.array([[-0.0], [0.0]]), 0), [-0.0], (1,)),
    (lambda: t.min(t.array([[0.0], [-0.0]]), 0), [0.0], (1,)),
    (lambda: t.max(t.array([[-0.0, 0.0]]), 1), [-0.0], (1,)),
    (lambda: t.sum(t.array([[-0.0], [-0.0]]), 0), [0.0], (1,)),
    (lambda: t.sum(t.array([[-0.0, -0.0]]), 1), [0.0], (1,)),
    (lambda: t.argmax_axis(empty((0,)), 0), [0.0], (1,)),
    (lambda: t.argmax_axis(empty((0, 3)), 0), [0.0] * 3, (3,)),
    (lambda: t.argmin_axis(empty((0, 3)), 1), [], (0,)),
    (lambda: t.argmax_axis(t.array([NAN, NAN]), 0), [0.0], (1,)),
    (lambda: t.argmin_axis(t.array([NAN, NAN]), 0), [0.0], (1,)),
    (lambda: t.argmax_axis(t.array([[1.0, 5.0], [7.0, 2.0]]), 0), [1.0, 0.0], (2,)),
    (lambda: t.argmax_axis(t.array([[1.0, 5.0], [7.0, 2.0]]), 1), [1.0, 0.0], (2,)),
    (lambda: t.argmin_axis(t.array([[1.0, 5.0], [7.0, 2.0]]), 0), [0.0, 1.0], (2,)),
    (lambda: t.argmax_axis(t.array([[-INF, 2.0], [-INF, 3.0]]), 0), [0.0, 1.0], (2,)),
    (lambda: t.nansum(empty((2, 0)), 1), [0.0, 0.0], (2,)),
    (lambda: t.nanprod(empty((2, 0)), 1), [1.0, 1.0], (2,)),
    (lambda: t.nanmean(empty((2, 0)), 1), [NAN, NAN], (2,)),
    (lambda: t.nanmax(empty((0, 3)), 1), [], (0,)),
    (lambda: t.nanmin(empty((0, 3)), 0), [NAN] * 3, (3,)),
    (lambda: t.nanvar(empty((0, 3)), 0), [NAN] * 3, (3,)),
    (lambda: t.nanargmax_axis(empty((0, 3)), 0), [0.0] * 3, (3,)),
    (lambda: t.nanargmax_axis(t.array([[NAN, 5.0], [2.0, NAN]]), 0), [1.0, 0.0], (2,)),
    (lambda: t.nanargmin_axis(t.array([[NAN, 5.0], [2.0, NAN]]), 1), [1.0, 0.0], (2,)),
    (lambda: t.nanargmax_axis(t.array([[NAN, 5.0], [2.0, NAN]])), 1.0, ()),
    (lambda: t.nanargmin_axis(t.array([[NAN, 5.0], [2.0, NAN]])), 2.0, ()),
    (lambda: t.nancumsum(t.array([INF, NAN, -INF])), [INF, INF, NAN], (3,)),
    (lambda: t.nancumsum(t.array([-0.0])), [0.0], (1,)),
    (lambda: t.nancumsum(empty((0,))), [], (0,)),
    (lambda: t.nancumprod(empty((2, 0)), 0), [[], []], (2, 0)),
    (lambda: t.array([-0.0]).cumsum(), [0.0], (1,)),
    (lambda: t.array([-0.0]).cumprod(), [-0.0], (1,)),
    (lambda: t.array([INF, -INF]).cumsum(), [INF, NAN], (2,)),
    (lambda: empty((0,)).cumsum(), [], (0,)),
    (lambda: empty((2, 0)).cumsum(0), [[], []], (2, 0)),
    (lambda: empty((2, 0)).cumprod(1), [[], []], (2, 0)),
])
def test_edge_arrays(call, want, shape):
    r = call()
    assert r.shape == shape
    same_values(r.tolist(), want)


@pytest.mark.parametrize("call", [
    lambda: t.mean(empty((2, 0, 3)), 1), lambda: t.var(empty((3, 0)), 1),
    lambda: t.std(empty((0,)), 0), lambda: empty((0, 2)).mean(0),
    lambda: empty((1, 0)).std(-1, keepdims=True),
])
def test_mean_and_variance_along_an_empty_axis(call):
    with pytest.raises(ValueError, match="^Invalid axis$"):
        call()


@pytest.mark.parametrize("call", [
    lambda: t.argmax(empty((0,))), lambda: t.argmin(empty((2, 0))), lambda: empty((0,)).argmax(),
    lambda: empty((0, 3)).argmin(), lambda: t.argmax_axis(empty((0,))),
    lambda: t.argmin_axis(empty((0, 2)), None),
])
def test_flat_positions_of_nothing(call):
    with pytest.raises(ValueError, match="^Empty array$"):
        call()


# argmax takes every later element unless it is NaN or below the best so far,
# so a NaN never wins while a number is there; argmin keeps a NaN at 0.
@pytest.mark.parametrize("v, imax, imin", [
    ([5.0, NAN, 0.0, 1.0], 0, 2), ([1.0, NAN, 0.0], 0, 2), ([NAN, 1.0], 1, 0), ([1.0, NAN], 0, 0),
    ([NAN, NAN], 0, 0), ([1.0, 3.0, 3.0], 2, 0), ([3.0, 1.0, 1.0], 0, 1),
    ([NAN, 2.0, 5.0, 1.0], 2, 0),
    ([0.0, -0.0], 1, 0), ([-INF, -INF], 1, 0), ([NAN, -INF, NAN], 1, 0), ([INF, INF], 1, 0),
    ([7.0], 0, 0),
])
def test_flat_positions(v, imax, imin):
    a = t.array(v)
    assert (t.argmax(a), a.argmax(), t.argmax_axis(a).tolist()) == (imax, imax, float(imax))
    assert (t.argmin(a), a.argmin(), t.argmin_axis(a).tolist()) == (imin, imin, float(imin))


@pytest.mark.parametrize("n", [17, 1000, 4099])
def test_flat_positions_of_long_arrays(n):
    rng = np.random.default_rng(n)
    v = rng.integers(0, 50, n).astype(float)
    v[rng.integers(0, n, n // 10)] = NAN
    valid = np.where(np.isnan(v), -np.inf, v)
    want_max = n - 1 - int(np.argmax(valid[::-1]))  # last of the largest
    assert t.argmax(ours(v)) == want_max
    v[0] = 3.0
    assert t.argmin(ours(v)) == int(np.nanargmin(v))  # first of the smallest
    assert t.argmax(t.array(0.5)) == 0


# --- layouts and routes ---------------------------------------------------------------------

def views():
    base = np.arange(60.0).reshape(3, 4, 5) * 0.37 - 7.0
    base[1, 2, 3] = NAN
    a = ours(base)
    return [("column-major", a.T), ("strided", a.T[1]),
            ("2-D column-major", t.array(base[0].tolist()).T)]


LAYOUT_CALLS = [
    ("sum", True), ("mean", True), ("var", True), ("std", True), ("prod", False),
    ("min", False), ("max", False), ("ptp", False), ("nansum", False), ("nanvar", False),
    ("nanmax", False), ("nanargmin_axis", False), ("nancumsum", False), ("argmax_axis", False),
]


@pytest.mark.parametrize("label, view", views(), ids=[v[0] for v in views()])
@pytest.mark.parametrize("name, rounding", LAYOUT_CALLS)
def test_views_reduce_like_their_row_major_copies(label, view, name, rounding):
    copy = t.array(view.tolist())
    for axis in [None] + list(range(view.ndim)):
        got, want = getattr(t, name)(view, axis).tolist(), getattr(t, name)(copy, axis).tolist()
        if rounding:
            np.testing.assert_allclose(got, want, rtol=1e-13)
        else:
            same_bits(got, want)
        if name in ("sum", "prod", "max"):
            same_bits(getattr(view, name)(axis).tolist(), got)
    assert t.argmax(view) == t.argmax(copy) and view.argmin() == copy.argmin()
    for axis in [None] + list(range(view.ndim)):
        same_bits(view.cumsum(axis).tolist(), copy.cumsum(axis).tolist())
        same_bits(view.cumprod(axis).tolist(), copy.cumprod(axis).tolist())


@pytest.fixture
def wide_nans():
    rng = np.random.default_rng(9)
    v = rng.uniform(-1.0, 1.0, (6, 70, 5))
    v[rng.random(v.shape) < 0.2] = NAN
    return ours(v)


@pytest.mark.parametrize("axis", [None, 0, 1, 2])
def test_nansum_gives_the_same_bits_serially_and_on_the_pool(thresholds, wide_nans, axis):
    results = []
    for cheap in (None, 4, 1):
        if cheap is not None:
            thresholds(cheap=cheap)
        results.append(t.nansum(wide_nans, axis).tolist())
    for r in results[1:]:
        same_bits(r, results[0])


@pytest.mark.parametrize("name", ["prod", "var", "std"])
def test_pool_reductions_do_not_depend_on_the_worker_count(name):
    rng = np.random.default_rng(5)
    a = ours(rng.uniform(0.5, 1.5, (5, 300, 7)))
    for axis in (0, 1, 2):
        with t.parallel_context(1):
            one = getattr(t, name)(a, axis).tolist()
        same_bits(getattr(t, name)(a, axis).tolist(), one)
        same_bits(getattr(a, name)(axis).tolist(), one)


def test_cumulative_scans_do_not_depend_on_the_block_count():
    rng = np.random.default_rng(6)
    v = rng.uniform(0.9, 1.1, (300, 40))
    a = ours(v)
    same_bits(a.cumprod(0).tolist(), scan(v, 0, 1.0, lambda r, x: r * x))
    same_bits(a.cumsum(1).tolist(), scan(v, 1, 0.0, lambda r, x: r + x))


# No elements, but leading lengths that multiply to 2**59 blocks: a scan that
# walked the blocks one by one would never return, so it runs in a child.
EMPTY_BLOCKS = """
import trelvan as t
x = t.zeros((2 ** 30, 2 ** 29, 0))
for r in (t.nancumsum(x, -1), t.nancumprod(x, 2), t.nancumsum(x, 1), x.cumsum(2),
          x.cumprod(-1)):
    assert r.shape == x.shape
print("done")
"""


def test_scans_of_no_elements_skip_their_empty_blocks():
    paths = [os.path.dirname(os.path.abspath(t.__file__)), os.environ.get("PYTHONPATH", "")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in paths if p))
    out = subprocess.run([sys.executable, "-c", EMPTY_BLOCKS], capture_output=True, text=True,
                         timeout=120, env=env)
    assert out.stdout.strip() == "done", out.stderr[-2000:]


@pytest.mark.parametrize("call", [
    lambda a: t.sum(a, 1), lambda a: t.max(a, 1), lambda a: t.prod(a, 1), lambda a: t.ptp(a, 1),
    lambda a: t.nansum(a, 1), lambda a: t.nanvar(a, 1), lambda a: t.argmax_axis(a, 1),
    lambda a: t.nanargmin_axis(a, 1),
])
def test_results_too_large_to_allocate_raise_memory_error(call):
    huge = t.zeros((3, 0, 2 ** 28, 2 ** 29))
    with pytest.raises(MemoryError):
        call(huge)


# --- the interpreter lock -----------------------------------------------------------------------

BIG = None


def big():
    global BIG
    if BIG is None:
        BIG = t.array(np.linspace(0.5, 2.0, 3_000_000).tolist())
    return BIG


@pytest.mark.parametrize("call", [
    lambda a: t.prod(a), lambda a: t.var(a), lambda a: t.max(a), lambda a: t.argmin(a),
    lambda a: a.cumsum(), lambda a: a.cumprod(),
], ids=["prod", "var", "max", "argmin", "cumsum", "cumprod"])
def test_functions_release_the_lock(calls_that_let_others_run, call):
    a = big()
    assert calls_that_let_others_run(lambda: call(a)) > 0


@pytest.mark.parametrize("call", [
    lambda a: a.prod(), lambda a: t.nanprod(a), lambda a: t.nancumsum(a),
    lambda a: t.average(a, weights=a), lambda a: t.average(a.reshape((1000, 3000)), 0),
    lambda a: t.average(a.reshape((1000, 3000)), 1),
], ids=["method prod", "nanprod", "nancumsum", "average", "average axis 0", "average axis 1"])
def test_methods_and_the_nan_family_hold_the_lock(calls_that_let_others_run, call):
    a = big()
    assert calls_that_let_others_run(lambda: call(a)) == 0

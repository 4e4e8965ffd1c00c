"""Conversions between Python values and arrays."""

import math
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


def test_array_of_ndarray_copies_through_tolist():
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


FOREIGN_COMPLEX = [np.complex128(1 + 2j), np.complex64(1 + 2j), np.clongdouble(1 + 2j),
                   ForeignComplex(1 + 2j)]
FOREIGN_REAL = [np.float64(2.5), np.float32(2.5), np.int64(3), np.bool_(True), np.array(2.5),
                Fraction(5, 2), Decimal("2.5")]


def _ids(values):
    return [type(v).__name__ for v in values]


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

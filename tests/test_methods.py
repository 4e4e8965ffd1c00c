"""Element access, shape, copy and value methods of ndarray."""

import math

import numpy as np
import pytest

import selection_cases
import trelvan as tv

M23 = [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]


def arr(x):
    return tv.array(x)


def strides_of(a):
    return memoryview(a).strides


def raises_with_note(exc, param, fn, msg=None):
    with pytest.raises(exc) as info:
        fn()
    assert f"while processing '{param}'" in getattr(info.value, "__notes__", [])
    if msg is not None:
        assert info.value.args == (msg,)


# --- item --------------------------------------------------------------------------

@pytest.mark.parametrize("data, args, expected", [
    ([[7.0]], (), 7.0),
    ([1.0, 2.0, 3.0], (-1,), 3.0),
    (M23, (1,), 3.0),
    (M23, (1, 2, "x"), 5.0),
    (M23, (-1, -1), 5.0),
    (4.5, (7,), 4.5),
    (4.5, ("x",), 4.5),
    ([1 + 2j, 3.0], (0,), 1 + 2j),
    ([[1 + 2j]], (), 1 + 2j),
])
def test_item(data, args, expected):
    r = arr(data).item(*args)
    assert type(r) is type(expected) and r == expected


@pytest.mark.parametrize("data, args, exc, msg", [
    ([], (), ValueError, "item requires exactly one element array when no indices given"),
    ([1.0, 2.0], (), ValueError, "item requires exactly one element array when no indices given"),
    ([1.0, 2.0, 3.0], (3,), IndexError, "Index out of bounds"),
    ([1.0, 2.0, 3.0], (-4,), IndexError, "Index out of bounds"),
    (M23, (9, "x"), IndexError, "Index out of bounds"),
    ([1.0], (1.0,), TypeError, None),
    ([1.0], (2**64,), OverflowError, None),
    # the left-out axis takes index 0, which an empty axis lacks
    ((3, 0), (1,), IndexError, "Index out of bounds"),
    ((2, 0, 2), (1, 0), IndexError, "Index out of bounds"),
])
def test_item_errors(data, args, exc, msg):
    a = tv.zeros(data) if isinstance(data, tuple) else arr(data)
    with pytest.raises(exc) as info:
        a.item(*args)
    if msg:
        assert info.value.args == (msg,)


def test_item_refuses_keywords():
    with pytest.raises(TypeError, match="unexpected keyword argument 'i'"):
        arr([1.0]).item(i=0)


# --- take ---------------------------------------------------------------------------

@pytest.mark.parametrize("data, indices, axis, expected", [
    ([[1.0, 2.0], [3.0, 4.0]], [0, 2], None, [1.0, 3.0]),
    ([[1.0, 2.0], [3.0, 4.0]], [9, 1.7, math.nan], None, [0.0, 2.0, 1.0]),
    ([[1.0, 2.0], [3.0, 4.0]], [-1, -4, -5], None, [4.0, 1.0, 0.0]),
    ([[1.0, 2.0], [3.0, 4.0]], [[0, 1], [2, 3]], None, [1.0, 2.0, 3.0, 4.0]),
    ([10.0, 20.0, 30.0], [5], 0, [30.0]),
    ([10.0, 20.0, 30.0], [-1], 0, [30.0]),
    ([10.0, 20.0, 30.0], [-7, 1e300, -math.inf], 0, [30.0, 30.0, 30.0]),
    (M23, [2, 0], 1, [[2.0, 0.0], [5.0, 3.0]]),
    (M23, [2, 0], -1, [[2.0, 0.0], [5.0, 3.0]]),
    (M23, [1], 0, [[3.0, 4.0, 5.0]]),
    (M23, [], 0, []),
    ([1 + 1j, 2 - 2j], [1, 7], None, [2 - 2j, 0j]),
    ([[1 + 1j, 2.0], [3.0, 4 - 4j]], [1], 1, [[2 + 0j], [4 - 4j]]),
])
def test_take(data, indices, axis, expected):
    r = arr(data).take(arr(indices), axis)
    assert r.tolist() == expected
    assert r.is_complex == arr(data).is_complex


def test_take_agrees_with_numpy_on_every_kind_of_index():
    # up to 20 indices and 100 and 1000 of them: in range, negative,
    # fractional, NaN, past either end, infinite and huge; index arrays
    # stored out of logical order; real and complex arrays
    assert selection_cases.mismatches(("take", "complex take")) == []


def test_take_keeps_the_result_shape():
    assert arr(M23).take(arr([1.0]), axis=0).shape == (1, 3)
    assert arr(M23).take(indices=arr([]), axis=1).shape == (2, 0)


@pytest.mark.parametrize("data, indices, axis, exc, msg", [
    (M23, [0], 2, ValueError, "Axis out of bounds"),
    (M23, [0], -3, ValueError, "Axis out of bounds"),
    (3.0, [0], 0, ValueError, "Axis out of bounds"),
    (M23, [0], 2**63 - 1, ValueError, "Axis out of bounds"),
    ([], [0], 0, IndexError, "Index out of bounds"),
])
def test_take_errors(data, indices, axis, exc, msg):
    with pytest.raises(exc) as info:
        arr(data).take(arr(indices), axis)
    assert info.value.args == (msg,)


def test_take_from_an_empty_axis():
    a = arr([1.0])
    a.resize((2, 0))
    assert a.take(arr([]), 1).shape == (2, 0)
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        a.take(arr([0.0]), 1)
    # with another axis empty too there is nothing to read: an empty result
    assert tv.zeros((0, 0)).take(arr([0.0, 5.0]), 1).shape == (0, 2)
    assert tv.zeros((0, 3, 0)).take(arr([1.0]), -1).shape == (0, 3, 1)


@pytest.mark.parametrize("call, param, exc, msg", [
    (lambda a: a.take([0, 1], None), "indices", TypeError,
     "'list' object is not an instance of 'ndarray'"),
    (lambda a: a.take(None, None), "indices", TypeError, "'None' is not an instance of 'ndarray'"),
    (lambda a: a.take(arr([0.0]), 1.5), "axis", TypeError, None),
    (lambda a: a.take(arr([0.0]), 2**64), "axis", OverflowError, None),
    (lambda a: a.put(arr([0.0]), [1.0]), "values", TypeError, None),
    (lambda a: a.put(a, arr([1.0])), "indices", RuntimeError, "Already mutably borrowed"),
    (lambda a: a.put(arr([0.0]), a), "values", RuntimeError, "Already mutably borrowed"),
])
def test_element_access_argument_errors(call, param, exc, msg):
    a = arr([1.0, 2.0])
    raises_with_note(exc, param, lambda: call(a), msg)
    assert a.tolist() == [1.0, 2.0]


# --- put ----------------------------------------------------------------------------

@pytest.mark.parametrize("indices, values, expected", [
    ([0, 1, 2, 3], [7, 8], [7.0, 8.0, 7.0, 8.0]),
    ([0, 9, 2], [1, 2, 3], [1.0, 0.0, 3.0, 0.0]),
    ([-1], [5], [0.0, 0.0, 0.0, 5.0]),
    ([-9, 4, 1e300, math.nan], [5, 6, 7, 8], [8.0, 0.0, 0.0, 0.0]),
    ([1, 1], [1, 2], [0.0, 2.0, 0.0, 0.0]),
    ([0, 1], [], [0.0, 0.0, 0.0, 0.0]),
    ([2.9, -0.5], [[1], [2]], [2.0, 0.0, 1.0, 0.0]),
])
def test_put(indices, values, expected):
    a = arr([0.0] * 4)
    assert a.put(arr(indices), arr(values)) is None
    assert a.tolist() == expected


def test_put_complex_values():
    a = arr([1.0, 2.0, 3.0])
    a.put(arr([1.0]), arr([5j]))
    assert a.tolist() == [1 + 0j, 5j, 3 + 0j]
    a.put(arr([1.0, 2.0]), arr([4.0]))  # real values clear the written imaginary parts
    assert a.tolist() == [1 + 0j, 4 + 0j, 4 + 0j]
    assert a.is_complex
    b = arr([1.0])
    b.put(arr([0.0]), arr([]).astype("complex"))  # nothing to store: no promotion
    assert not b.is_complex


@pytest.mark.parametrize("make", [lambda: arr(M23).T, lambda: arr(M23).T.copy()])
def test_put_through_strides(make):
    a = make()
    ref = np.array(a.tolist())
    a.put(arr([0.0, 3.0, 5.0]), arr([-1.0, -2.0, -3.0]))
    ref.flat[[0, 3, 5]] = [-1.0, -2.0, -3.0]
    assert a.tolist() == ref.tolist()


# --- reshape, flatten, ravel, squeeze, copy, T ----------------------------------------------

@pytest.mark.parametrize("shape, expected_shape", [
    (-1, (6,)),
    (6, (6,)),
    ([3, 2], (3, 2)),
    ((3, 2), (3, 2)),
    ((1, -1, 1), (1, 6, 1)),
    ((True, 6), (1, 6)),
    ((np.int64(2), 3), (2, 3)),
])
def test_reshape(shape, expected_shape):
    a = arr(M23)
    r = a.reshape(shape)
    assert r.shape == expected_shape
    assert r.flatten().tolist() == [0.0, 1.0, 2.0, 3.0, 4.0, 5.0]
    assert strides_of(r) == np.zeros(expected_shape).strides


@pytest.mark.parametrize("data, shape, exc, msg", [
    (M23, (2, -1, -1), ValueError, "can only specify one unknown dimension"),
    (M23, (4, -1), ValueError, "cannot reshape array of size 6 into shape [4, -1]"),
    (M23, (0, -1), ValueError, "0 is not a valid dimension size"),
    (M23, (4, 0, -1), ValueError, "cannot reshape array of size 6 into shape [4, 0, -1]"),
    (M23, (2, -3), ValueError, "-3 is not a valid dimension size"),
    (M23, (), ValueError, "cannot reshape array of size 6 into shape []"),
    (M23, 7, ValueError, "cannot reshape array of size 6 into shape [7]"),
    (M23, (9, 6148914691236517206), ValueError,
     "cannot reshape array of size 6 into shape [9, 6148914691236517206]"),
    (M23, (9, 6148914691236517206, -1), ValueError,
     "cannot reshape array of size 6 into shape [9, 6148914691236517206, -1]"),
    (M23, (2**62, 4, -1), ValueError, "cannot reshape array of size 6 into shape [4611686018427387904, 4, -1]"),
    (M23, 2.0, TypeError, "Shape must be a tuple, list, or integer"),
    (M23, None, TypeError, "Shape must be a tuple, list, or integer"),
    (M23, "6", TypeError, "Shape must be a tuple, list, or integer"),
    (M23, 2**64, TypeError, "Shape must be a tuple, list, or integer"),
    (M23, (2.0, 3), TypeError, None),
    (M23, [2, 2**64], OverflowError, None),
])
def test_reshape_errors(data, shape, exc, msg):
    with pytest.raises(exc) as info:
        arr(data).reshape(shape)
    if msg:
        assert info.value.args == (msg,)
    assert not getattr(info.value, "__notes__", None)


@pytest.mark.parametrize("shape, expected", [((-1,), (0,)), ((3, -1), (3, 0)), ((0, 3), None)])
def test_reshape_empty(shape, expected):
    a = arr([]).reshape((-1, 3))
    if expected is None:
        with pytest.raises(ValueError, match="^0 is not a valid dimension size$"):
            a.reshape(shape)
    else:
        assert a.reshape(shape).shape == expected


def test_reshape_of_column_major_storage_uses_logical_order():
    t = arr(M23).T
    assert t.reshape(6).tolist() == [0.0, 3.0, 1.0, 4.0, 2.0, 5.0]
    assert t.copy().reshape((2, 3)).tolist() == [[0.0, 3.0, 1.0], [4.0, 2.0, 5.0]]
    assert t.flatten().reshape((3, 2)).tolist() == [[0.0, 3.0], [1.0, 4.0], [2.0, 5.0]]


def test_reshape_keyword_and_complex():
    a = arr([[1j, 2.0], [3.0, 4 - 1j]])
    r = a.reshape(shape=(4,))
    assert r.tolist() == [1j, 2 + 0j, 3 + 0j, 4 - 1j]
    assert a.flatten().tolist() == r.tolist() == a.ravel().tolist()
    assert a.T.tolist() == [[1j, 3 + 0j], [2 + 0j, 4 - 1j]]


@pytest.mark.parametrize("make, expected", [
    (lambda: arr(2.0), [2.0]),
    (lambda: arr([]), []),
    (lambda: arr(M23).T, [0.0, 3.0, 1.0, 4.0, 2.0, 5.0]),
])
def test_flatten_and_ravel(make, expected):
    for r in (make().flatten(), make().ravel()):
        assert r.shape == (len(expected),) and r.tolist() == expected


@pytest.mark.parametrize("make, shape", [
    (lambda: arr([[[1.0], [2.0], [3.0]]]), (3,)),
    (lambda: arr([[1.0]]), ()),
    (lambda: arr(1.0), ()),
    (lambda: arr([]).reshape((1, -1, 3)), (0, 3)),
    (lambda: arr([[1.0, 2.0]]).T, (2,)),
])
def test_squeeze(make, shape):
    a = make()
    r = a.squeeze()
    assert r.shape == shape
    assert r.flatten().tolist() == a.flatten().tolist()


def test_squeeze_of_column_major_storage_uses_logical_order():
    assert arr(M23).T.squeeze().tolist() == [[0.0, 3.0], [1.0, 4.0], [2.0, 5.0]]
    assert arr([[1j, 2.0], [3.0, 4.0]]).T.squeeze().tolist() == [[1j, 3 + 0j], [2 + 0j, 4 + 0j]]


@pytest.mark.parametrize("make, shape, strides", [
    (lambda: arr(M23).T, (3, 2), (8, 24)),
    (lambda: arr(M23).T.copy(), (3, 2), (8, 24)),
    (lambda: arr(M23).T.T, (2, 3), (24, 8)),
    (lambda: arr([1.0, 2.0]).T, (2,), (8,)),
    (lambda: arr(5.0).T, (), ()),
    (lambda: arr(M23).__getitem_slice__(slice(None, None, -1)).T, (3, 2), (8, 24)),
])
def test_transpose_and_copy_layout(make, shape, strides):
    a = make()
    assert a.shape == shape and strides_of(a) == strides


def test_results_never_share_storage():
    a = arr([[1.0, 2.0], [3.0, 4.0]])
    results = [a.reshape(-1), a.flatten(), a.ravel(), a.squeeze(), a.copy(), a.T, a.conj(),
               a.astype("float"), a.__round__(None), a.repeat(1)]
    snapshot = [r.tolist() for r in results]
    a.fill(0.0)
    assert [r.tolist() for r in results] == snapshot


@pytest.mark.parametrize("name", ["flatten", "ravel", "squeeze", "copy", "conj", "conjugate"])
def test_no_argument_methods_refuse_arguments(name):
    with pytest.raises(TypeError):
        getattr(arr([1.0]), name)(1)


# --- repeat --------------------------------------------------------------------------

@pytest.mark.parametrize("data, repeats, axis, expected", [
    ([[1.0, 2.0], [3.0, 4.0]], 2, None, [1.0, 1.0, 2.0, 2.0, 3.0, 3.0, 4.0, 4.0]),
    ([[1.0, 2.0], [3.0, 4.0]], 2, 1, [[1.0, 2.0, 1.0, 2.0], [3.0, 4.0, 3.0, 4.0]]),
    ([[1.0, 2.0], [3.0, 4.0]], 2, -1, [[1.0, 2.0, 1.0, 2.0], [3.0, 4.0, 3.0, 4.0]]),
    ([[1.0, 2.0], [3.0, 4.0]], 2, 0, [[1.0, 2.0], [3.0, 4.0], [1.0, 2.0], [3.0, 4.0]]),
    ([1.0, 2.0], 2, 0, [1.0, 2.0, 1.0, 2.0]),
    ([1.0, 2.0], 0, None, []),
    ([[1.0, 2.0]], 0, 1, [[]]),
    (3.0, 3, None, [3.0, 3.0, 3.0]),
    ([1 + 1j, 2.0], 1, None, [1.0, 2.0]),
    ([], 2**62, None, []),
])
def test_repeat(data, repeats, axis, expected):
    r = arr(data).repeat(repeats, axis)
    assert r.tolist() == expected and not r.is_complex


@pytest.mark.parametrize("data, repeats, axis, exc, msg, note", [
    ([1.0], -1, None, OverflowError, None, "repeats"),
    ([1.0], 2**64, None, OverflowError, None, "repeats"),
    ([1.0], 1.0, None, TypeError, None, "repeats"),
    ([1.0], 1, "0", TypeError, None, "axis"),
    ([1.0], 1, 1, ValueError, "Axis out of bounds", None),
    ([1.0], 1, -2, ValueError, "Axis out of bounds", None),
    (1.0, 1, 0, ValueError, "Axis out of bounds", None),
    ([1.0, 2.0], 2**62, None, ValueError, "array is too big", None),
    ([1.0, 2.0], 2**63, 0, ValueError, "array is too big", None),
])
def test_repeat_errors(data, repeats, axis, exc, msg, note):
    with pytest.raises(exc) as info:
        arr(data).repeat(repeats, axis=axis)
    if msg:
        assert info.value.args == (msg,)
    if note:
        assert info.value.__notes__ == [f"while processing '{note}'"]


# --- fill ------------------------------------------------------------------------------

@pytest.mark.parametrize("make, value, expected", [
    (lambda: arr([[1.0, 2.0], [3.0, 4.0]]), 7, [[7.0, 7.0], [7.0, 7.0]]),
    (lambda: arr(M23).T, True, [[1.0, 1.0]] * 3),
    (lambda: arr([1j, 2.0]), 0, [1j, 0j]),
    (lambda: arr([]), 1.0, []),
    (lambda: arr(1.0), np.float32(0.5), 0.5),
])
def test_fill(make, value, expected):
    a = make()
    assert a.fill(value) is None
    assert a.tolist() == expected


@pytest.mark.parametrize("value, exc", [(1 + 2j, TypeError), ("1", TypeError), (None, TypeError),
                                        (2**2000, OverflowError)])
def test_fill_rejects(value, exc):
    a = arr([1.0])
    raises_with_note(exc, "value", lambda: a.fill(value))
    assert a.tolist() == [1.0]


# --- astype ----------------------------------------------------------------------------

@pytest.mark.parametrize("data, name, expected, is_complex", [
    ([1.7, -1.7, 2.5, -0.5], "int32", [1.0, -1.0, 2.0, -0.0], False),
    ([1.7, -1.7], "INT", [1.0, -1.0], False),
    ([math.inf, math.nan], "i8", [math.inf, math.nan], False),
    ([1.7], "float32", [1.7], False),
    ([1.7], "bool", [1.7], False),
    ([1.7], "", [1.7], False),
    ([1.7], " int", [1.7], False),
    ([1.5], "complex", [1.5 + 0j], True),
    ([1.5], "Complex128", [1.5 + 0j], True),
    ([1 + 2j], "c8", [1 + 2j], True),
    ([1 + 2j], "float64", [1.0], False),
    ([1 + 2j], "int64", [1.0], False),
])
def test_astype(data, name, expected, is_complex):
    r = arr(data).astype(name)
    got = r.tolist()
    assert r.is_complex == is_complex
    assert [str(x) for x in got] == [str(x) for x in expected]


def test_astype_keeps_memory_order_of_copies():
    t = arr(M23).T
    assert strides_of(t.astype("float64")) == (8, 24)
    assert strides_of(t.astype("complex")) == (8, 24)
    assert strides_of(t.astype("int")) == (16, 8)


@pytest.mark.parametrize("name, exc", [(float, TypeError), (None, TypeError), (3, TypeError),
                                       ("\ud800", UnicodeEncodeError)])
def test_astype_rejects(name, exc):
    raises_with_note(exc, "dtype", lambda: arr([1.0]).astype(name))


def test_astype_type_error_text():
    with pytest.raises(TypeError) as info:
        arr([1.0]).astype(float)
    assert info.value.args == ("'type' object is not an instance of 'str'",)


# --- __round__ ----------------------------------------------------------------------------

@pytest.mark.parametrize("data, ndigits, expected", [
    ([0.5, 1.5, 2.5, -0.5, -2.5], None, [1.0, 2.0, 3.0, -1.0, -3.0]),
    ([0.125], 2, [0.13]),
    ([15.0, 25.0, 123.0], -1, [20.0, 30.0, 120.0]),
    ([1.25, -7.5], 0, [1.0, -8.0]),
    ([1.5, -2.25, 0.0, 1e300], 400, [1.5, -2.25, 0.0, 1e300]),
    ([1.5, -2.25, 0.0, 1e300], -400, [0.0, -0.0, 0.0, 0.0]),
    ([math.inf, -math.inf], 400, [math.inf, -math.inf]),
    ([math.inf, -math.inf], -400, [math.inf, -math.inf]),
    ([123.456], 2**31 - 1, [123.456]),
    # x * scale overflows: finite values are already whole at that scale
    ([1e300, -1.7e308, 2.5, math.nan], 10, [1e300, -1.7e308, 2.5, math.nan]),
    ([1.7976931348623157e308], 300, [1.7976931348623157e308]),
    ([123.456], -2**31, [0.0]),
    ([1 + 5j], 0, [1.0]),
])
def test_round(data, ndigits, expected):
    r = arr(data).__round__(ndigits)
    assert not r.is_complex
    assert [str(x) for x in r.tolist()] == [str(x) for x in expected]


def test_round_matches_the_power_of_ten_formula():
    xs = np.linspace(-1000.0, 1000.0, 2001) / 7.0
    for n in (-3, -1, 1, 3, 7, 12):
        scale = 10.0 ** n if n >= 0 else 1.0 / 10.0 ** -n
        expected = [math.copysign(math.floor(abs(x * scale) + 0.5), x) / scale for x in xs]
        got = round(arr(xs.tolist()), n).tolist()
        assert got == expected


def test_round_through_builtin():
    assert round(arr([2.675]), 1).tolist() == [2.7]
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'ndigits'"):
        round(arr([1.0]))


@pytest.mark.parametrize("ndigits, exc", [(2**31, OverflowError), (-2**31 - 1, OverflowError),
                                          (1.0, TypeError), ("1", TypeError)])
def test_round_rejects(ndigits, exc):
    raises_with_note(exc, "ndigits", lambda: arr([1.0]).__round__(ndigits))


def test_round_keeps_gap_free_layout():
    assert strides_of(arr(M23).T.__round__(None)) == (8, 24)


# --- resize ----------------------------------------------------------------------------------

@pytest.mark.parametrize("data, shape, expected", [
    ([1.0, 2.0], (2, 3), [[1.0, 2.0, 1.0], [2.0, 1.0, 2.0]]),
    ([[1.0, 2.0], [3.0, 4.0]], 1, [1.0]),
    ([[1.0, 2.0], [3.0, 4.0]], 0, []),
    ([1.0, 2.0, 3.0], [2, 2], [[1.0, 2.0], [3.0, 1.0]]),
    ([1j, 2.0], (3,), [0.0, 2.0, 0.0]),
    ([], (0, 5), [[]] * 0),
    ([5.0], (), 5.0),
])
def test_resize(data, shape, expected):
    a = arr(data)
    assert a.resize(shape) is None
    assert a.tolist() == expected and not a.is_complex


def test_resize_reads_logical_order():
    a = arr(M23).T
    a.resize(4)
    assert a.tolist() == [0.0, 3.0, 1.0, 4.0]


@pytest.mark.parametrize("data, shape, exc, msg", [
    ([], (2, 2), ValueError, "ShapeError/OutOfBounds: out of bounds indexing"),
    ([1.0], (2**40, 2**40), ValueError, "array is too big"),
    ([1.0], (2**62,), ValueError, "array is too big"),
    ([1.0], (-1,), OverflowError, None),
    ([1.0], 2.5, TypeError, None),
    ([1j], None, TypeError, None),
])
def test_resize_errors_change_nothing(data, shape, exc, msg):
    a = arr(data)
    with pytest.raises(exc) as info:
        a.resize(shape)
    if msg:
        assert info.value.args == (msg,)
    assert a.tolist() == data


# --- conj ----------------------------------------------------------------------------------

@pytest.mark.parametrize("data, expected", [
    ([1.0, -2.0], [1.0, -2.0]),
    ([1 + 2j, 3 - 0j], [1 - 2j, 3 + 0j]),
    ([[1j, 2.0], [3.0, -4j]], [[-1j, 2 - 0j], [3 - 0j, 4j]]),
])
def test_conj(data, expected):
    a = arr(data)
    for r in (a.conj(), a.conjugate()):
        assert r.is_complex == a.is_complex
        assert r.tolist() == expected
    if a.is_complex:
        signs = [math.copysign(1.0, x) for x in np.ravel(a.conj().imag.tolist())]
        assert signs == [-math.copysign(1.0, x) for x in np.ravel(a.imag.tolist())]


def test_method_signatures():
    n = tv.ndarray
    assert n.conj.__doc__.startswith("共轭")
    assert n.repeat.__text_signature__ == "($self, repeats, axis=None)"
    assert n.take.__text_signature__ == "($self, indices, axis)"
    assert n.item.__text_signature__ == "($self, *args)"
    assert n.__round__.__text_signature__ == "($self, ndigits)"


# --- flat-position readers on column-major storage -------------------------------------

def _resized(a, shape):
    a.resize(shape)
    return a


@pytest.mark.parametrize("op", [
    lambda a: a.take(arr([0.0, 5.0, -1.0, 2.0]), None),
    lambda a: a.take(arr([2.0, 0.0]), 0),
    lambda a: a.take(arr([1.0, 1.0]), 1),
    lambda a: a.repeat(2, None),
    lambda a: a.repeat(2, 0),
    lambda a: a.repeat(3, 1),
    lambda a: a[[True, False, True, True]],
    lambda a: a[arr([[1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])],
    lambda a: _resized(a, (4, 4)),
], ids=["take-flat", "take-0", "take-1", "repeat", "repeat-0", "repeat-1", "bool-list", "mask",
        "resize"])
@pytest.mark.parametrize("data", [M23, [[1 + 1j, 2.0], [3.0, -4j], [5j, 6.0]]], ids=["real", "complex"])
def test_readers_by_position_follow_logical_order(op, data):
    # .T of a 2-d array keeps the transposed (column-major) strides.
    source = arr(data).T
    assert strides_of(source)[0] == 8
    row_major = arr(source.tolist())
    assert op(source).tolist() == op(row_major).tolist()

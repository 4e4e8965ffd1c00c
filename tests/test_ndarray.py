"""The ndarray class: getters, flags, length, borrows."""

import cmath
import math
import operator
import struct

import pytest

import trelvan as t


# Arrays of every kind: none is a number, not even with one element.  The
# buffer of the second reads as the digits "12345678".
NOT_NUMBERS = {
    "0-d": t.array(2.5),
    "0-d whose bytes read as digits": t.array(struct.unpack("<d", b"12345678")[0]),
    "0-d of a reduction": t.max(t.array([1.0, 7.0])),
    "0-d complex": t.array(1 + 2j),
    "1-d of one element": t.array([2.5]),
    "1-d": t.array([1.0, 2.0]),
    "2-d": t.array([[1.0, 2.0], [3.0, 4.0]]),
    "empty": t.array([]),
}


# float() and int() and the conversions that go through them (complex(),
# math's functions) name .item().
@pytest.mark.parametrize("a", NOT_NUMBERS.values(), ids=NOT_NUMBERS.keys())
@pytest.mark.parametrize("convert", [float, int, complex, math.sqrt, cmath.exp, "%f".__mod__])
def test_number_conversions_of_an_array_name_item(a, convert):
    with pytest.raises(TypeError) as ei:
        convert(a)
    assert str(ei.value) == "an ndarray is not a number: use .item() for its value"


# The conversions that refused an array before it had float and int slots
# keep their errors.
@pytest.mark.parametrize("a", NOT_NUMBERS.values(), ids=NOT_NUMBERS.keys())
@pytest.mark.parametrize("convert, text", [
    (operator.index, "'ndarray' object cannot be interpreted as an integer"),
    (lambda a: "%x" % a, "%x format: an integer is required, not ndarray"),
    (lambda a: "%d" % a, "%d format: a real number is required, not ndarray"),
])
def test_other_number_conversions_of_an_array_keep_their_errors(a, convert, text):
    with pytest.raises(TypeError) as ei:
        convert(a)
    assert str(ei.value) == text


def test_zero_d_array_getters():
    a = t.ndarray(2.5)
    assert (a.shape, a.ndim, a.size, a.dtype, a.is_complex) == ((), 0, 1, "float64", False)
    with pytest.raises(TypeError, match="^len\\(\\) of unsized object$"):
        len(a)


@pytest.mark.parametrize("data, shape, size, length", [
    ([], (0,), 0, 0),
    ([[1, 2, 3], [4, 5, 6]], (2, 3), 6, 2),
    ([[]], (1, 0), 0, 1),
])
def test_shape_size_len(data, shape, size, length):
    a = t.array(data)
    assert (a.shape, a.size, len(a), a.ndim) == (shape, size, length, len(shape))


@pytest.mark.parametrize("shape, ok", [
    ((0, 2**59), True),
    ((3, 0, 2**28, 2**29), True),
    ((2**64 - 1, 0), False),  # a length beyond any signed index
    ((0, 2**62, 2**62), False),
])
def test_empty_arrays_with_huge_axis_lengths(shape, ok):
    # Lengths must stay usable as Python lengths even when nothing is stored.
    if not ok:
        with pytest.raises(ValueError, match="^array is too big$"):
            t.zeros(shape)
        return
    a = t.zeros(shape)
    assert (a.shape, a.size, len(a)) == (shape, 0, shape[0])
    assert a.tolist() == [[]] * shape[0]


def test_complex_parts():
    a = t.array([1 + 2j, 3 - 4j])
    assert a.dtype == "complex128" and a.is_complex
    assert a.real.dtype == "float64" and a.real.tolist() == [1.0, 3.0]
    assert a.imag.dtype == "float64" and a.imag.tolist() == [2.0, -4.0]


def test_real_array_imag_is_zeros():
    im = t.array([5.0, -6.0]).imag
    assert im.tolist() == [0.0, 0.0] and not im.is_complex


def test_getters_return_new_objects():
    a = t.array([1.0, 2.0])
    assert a.flags is not a.flags
    assert a.real is not a.real
    r = a.real
    assert r.tolist() == a.tolist()


FLAG_NAMES = ["C_CONTIGUOUS", "F_CONTIGUOUS", "OWNDATA", "WRITEABLE", "ALIGNED",
              "WRITEBACKIFCOPY", "UPDATEIFCOPY"]


def test_flags_are_constants():
    a = t.array([[1.0, 2.0], [3.0, 4.0]])
    views = [a]
    if hasattr(a, "T"):
        views.append(a.T)
    for v in views:
        f = v.flags
        assert [getattr(f, n) for n in FLAG_NAMES] == [True] * 5 + [False] * 2


def test_flags_text():
    text = str(t.array(1.0).flags)
    assert text == repr(t.array(1.0).flags)
    lines = text.split("\n")
    assert len(lines) == 7 and not text.endswith("\n")
    assert lines[0] == "  C_CONTIGUOUS : true"
    assert lines[-1] == "  UPDATEIFCOPY : false"


@pytest.mark.parametrize("getter", ["shape", "ndim", "size", "dtype", "flags", "real", "imag",
                                    "is_complex"])
def test_getters_refuse_while_exclusively_borrowed(under_exclusive_borrow, getter):
    err = under_exclusive_borrow(lambda a: getattr(a, getter), t.array([1.0, 2.0]))
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"


@pytest.mark.parametrize("op", [len, lambda a: a.tolist()])
def test_reads_refuse_while_exclusively_borrowed(under_exclusive_borrow, op):
    err = under_exclusive_borrow(op, t.array([1.0, 2.0]))
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"


@pytest.mark.parametrize("name, nargs, refusal", [
    ("reshape", 1, "Already mutably borrowed"), ("astype", 1, "Already mutably borrowed"),
    ("take", 2, "Already mutably borrowed"), ("clip", 2, "Already mutably borrowed"),
    ("__getitem_slice__", 1, "Already mutably borrowed"),
    ("fill", 1, "Already borrowed"), ("resize", 1, "Already borrowed"),
    ("put", 2, "Already borrowed"), ("__setitem_slice__", 2, "Already borrowed"),
])
def test_method_checks_count_then_borrow_then_values(under_exclusive_borrow, name, nargs, refusal):
    if not hasattr(t.ndarray, name):
        pytest.skip(f"{name} not available")
    too_many = under_exclusive_borrow(lambda a: getattr(a, name)(*[object()] * 9),
                                      t.array([1.0, 2.0]))
    assert isinstance(too_many, TypeError) and " takes " in str(too_many)
    bad_values = under_exclusive_borrow(lambda a: getattr(a, name)(*[object()] * nargs),
                                        t.array([1.0, 2.0]))
    assert isinstance(bad_values, RuntimeError) and str(bad_values) == refusal


def test_exclusively_borrowed_array_as_data_is_unsupported(under_exclusive_borrow):
    err = under_exclusive_borrow(lambda a: t.array([a]), t.array([1.0, 2.0]))
    assert isinstance(err, TypeError) and str(err) == "Unsupported data type"


# Class table: members in their order, with the text signature Python shows.
CLASS_TABLE = [
    ("__getitem_slice__", "($self, py_slice)"), ("__setitem_slice__", "($self, py_slice, value)"),
    ("shape", None), ("__array_interface__", None), ("ndim", None), ("size", None),
    ("dtype", None), ("flags", None), ("T", None), ("reshape", "($self, shape)"),
    ("flatten", "($self)"), ("ravel", "($self)"), ("squeeze", "($self)"), ("copy", "($self)"),
    ("tolist", "($self)"), ("repeat", "($self, repeats, axis=None)"), ("fill", "($self, value)"),
    ("astype", "($self, dtype)"), ("real", None), ("is_complex", None), ("imag", None),
    ("conj", "($self)"), ("conjugate", "($self)"), ("__round__", "($self, ndigits)"),
    ("prod", "($self, axis=None, keepdims=False)"), ("cumsum", "($self, axis=None)"),
    ("cumprod", "($self, axis=None)"), ("diagonal", "($self, offset=0, axis1=0, axis2=1)"),
    ("trace", "($self, offset=0, axis1=0, axis2=1)"), ("item", "($self, *args)"),
    ("take", "($self, indices, axis)"), ("put", "($self, indices, values)"),
    ("resize", "($self, new_shape)"), ("sum", "($self, axis=None, keepdims=False)"),
    ("mean", "($self, axis=None, keepdims=False)"),
    ("std", "($self, axis=None, ddof=0, keepdims=False)"),
    ("var", "($self, axis=None, ddof=0, keepdims=False)"),
    ("min", "($self, axis=None, keepdims=False)"), ("max", "($self, axis=None, keepdims=False)"),
    ("argmin", "($self)"), ("argmax", "($self)"), ("all", "($self)"), ("any", "($self)"),
    ("nonzero", "($self)"), ("clip", "($self, a_min, a_max)"), ("sort", "($self, axis=...)"),
    ("argsort", "($self, axis=...)"),
]


@pytest.mark.parametrize("kind", ["method_descriptor", "getset_descriptor"])
def test_class_members_keep_the_table_order(kind):
    present = [k for k, v in vars(t.ndarray).items() if type(v).__name__ == kind]
    expected = [name for name, _ in CLASS_TABLE if name in present]
    assert present[:len(expected)] == expected


@pytest.mark.parametrize("name, signature", [row for row in CLASS_TABLE if row[1]])
def test_method_text_signatures(name, signature):
    member = getattr(t.ndarray, name, None)
    if member is None:
        pytest.skip(f"{name} not available")
    assert member.__text_signature__ == signature
    expected_doc = "共轭（复数取反虚部；实数返回自身副本）。" if name == "conj" else None
    if name in {"__getitem_slice__", "__setitem_slice__", "reshape", "flatten", "ravel",
                "squeeze", "copy", "tolist", "repeat", "fill", "astype", "conj", "conjugate",
                "__round__", "item", "take", "put", "resize"}:
        assert member.__doc__ == expected_doc


def test_class_signature():
    assert t.ndarray.__text_signature__ == "(data)"

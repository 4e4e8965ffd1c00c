
import numpy as np
import pytest

import trelvan as t

NAN = float("nan")
INF = float("inf")

FORMAT_FUNCS = [
    "_format_complex_repr",
    "_format_complex_str",
    "_format_int_repr",
    "_format_int_str",
    "_format_float_repr",
    "_format_float_str",
    "_format_int_val_repr",
    "_format_int_val_str",
]


def zero_d(x):
    return t.array(x)


def check_text_forms(a, s, dtype):
    assert str(a) == s
    assert repr(a) == "quorvex.ndarray(" + s + ") dtype=" + dtype


# --- single values (0-d arrays print the bare element text) -------------------

@pytest.mark.parametrize(
    "x, text",
    [
        (5.0, "5"),
        (-0.0, "0"),
        (1e15, "1" + "0" * 15),
        (0.1, "0.1"),
        (1e-9, "0"),
        (-1e-9, "-0"),
        (2.5, "2.5"),
        (-2.5, "-2.5"),
        (1 / 3, "0.33333333"),
        (1e16, "1" + "0" * 16),
        # every integer digit of the exact binary value
        (1e23, "99999999999999991611392"),
        (-1e23, "-99999999999999991611392"),
        (123456.123456789, "123456.12345679"),
        (NAN, "nan"),
        (INF, "inf"),
        (-INF, "-inf"),
        (-(2.0**63), "-9223372036854775808"),
        (2.0**60, "1152921504606846976"),
    ],
)
def test_int_val_value_text(x, text):
    assert t._format_int_val_str(zero_d(x)) == text


@pytest.mark.parametrize(
    "x, text",
    [
        (4e-9, "0."),
        (-4e-9, "0."),
        (5e-9, "0.00000001"),
        (1e-11, "1.0000000000e-11"),
        (-1e-11, "-1.0000000000e-11"),
        (1e305, "1.0000000000e305"),
        (1e20, "1.0000000000e20"),
        (3.0, "3."),
        (-3.0, "-3."),
        (1e12, "1" + "0" * 12 + "."),
        (2.5, "2.5"),
        (0.125, "0.125"),
        (0.000123456, "0.00012346"),
        (0.0, "0."),
        (-0.0, "-0."),
        (12345678901.5, "1.2345678902e10"),
        (0.1, "0.1"),
        (1.7976931348623157e308, "1.7976931348623157e308".replace("1.7976931348623157", "1.7976931349")),
        (5e-324, "4.9406564584e-324"),
        (NAN, "nan"),
        (INF, "inf"),
        (-INF, "-inf"),
    ],
)
def test_positional_value_text(x, text):
    assert t._format_float_str(zero_d(x)) == text


@pytest.mark.parametrize(
    "x, text",
    [
        (0.1, "0.1+0.j"),
        (NAN, "nan+nanj"),
        (INF, "inf+0.j"),
        (-INF, "-inf+0.j"),
        (3.0, "3.+0.j"),
        (-2.0, "-2.+0.j"),
        (-0.0, "0.+0.j"),
        (0.5, "0.5+0.j"),
        (1.5e-7, "0.00000015+0.j"),
        (1e16, "1" + "0" * 16 + "+0.j"),
        # shortest digits, not the exact binary expansion
        (1e23, "1" + "0" * 23 + "+0.j"),
        (-1.25e-5, "-0.0000125+0.j"),
        (123.456, "123.456+0.j"),
    ],
)
def test_complex_value_text_of_real_element(x, text):
    assert t._format_complex_str(zero_d(x)) == text


@pytest.mark.parametrize(
    "z, text",
    [
        (1 + 2j, "1.+2.j"),
        (1 - 2j, "1.-2.j"),
        (0.5 - 0.25j, "0.5-0.25j"),
        (complex(1, -0.0), "1.-0.j"),
        (complex(NAN, NAN), "nan+nanj"),
        (complex(1, NAN), "1.+nanj"),
        (complex(NAN, 0.0), "nan+0.j"),
        (complex(1, INF), "1.+infj"),
        (complex(-INF, -INF), "-inf-infj"),
        (complex(0.1, 1e23), "0.1+" + "1" + "0" * 23 + "j"),
    ],
)
def test_complex_element_prints_imaginary_part(z, text):
    assert t._format_complex_str(t.array([z])) == "[" + text + "]"


@pytest.mark.parametrize(
    "values, text",
    [
        ([1.0], "[1]"),
        ([-2.7, 2.7], "[-2  2]"),
        ([NAN], "[0]"),
        ([-0.0, 0.9], "[0 0]"),
        ([1e300, -1e300], "[ 9223372036854775807 -9223372036854775808]"),
        ([INF], "[9223372036854775807]"),
        ([2.0**53 + 2], "[9007199254740994]"),
    ],
)
def test_integer_style_truncates_toward_zero(values, text):
    assert t._format_int_str(t.array(values)) == text


# --- whole arrays -------------------------------------------------------------

@pytest.mark.parametrize(
    "values, text",
    [
        ([1.5, 2.25, 3.0], "[1.5  2.25 3.  ]"),
        ([1.5, NAN], "[1.5 nan]"),
        ([1.5, -INF], "[ 1.5 -inf]"),
        ([NAN], "[nan]"),
        ([-INF], "[-inf]"),
        ([NAN, INF, -INF], "[ nan  inf -inf]"),
        ([0.0, 0.0], "[0. 0.]"),
        ([0.0, -0.0], "[ 0. -0.]"),
        ([1.0, 2.0], "[1. 2.]"),
        ([100.0, 0.5], "[100.    0.5]"),
        ([1e-4, 0.05], "[0.0001 0.05  ]"),
        # scientific: smallest below 1e-4, largest from 1e8, or a spread above 1000
        ([1e-5, 1.0], "[1.e-05 1.e+00]"),
        ([0.0, 1e10], "[0.e+00 1.e+10]"),
        ([1.0, 1.5e3], "[1.0e+00 1.5e+03]"),
        ([1.0, 1000.0], "[   1. 1000.]"),
        ([1e8], "[1.e+08]"),
        ([99999999.0], "[99999999.]"),
        ([1.5e-5, 2e10], "[1.5e-05 2.0e+10]"),
        ([1.5e-5, 1e-5], "[1.5e-05 1.0e-05]"),
        ([1234.5, 1e-5], "[1.2345e+03 1.0000e-05]"),
        ([-2.5e10, 1.0], "[-2.5e+10  1.0e+00]"),
        ([1e-100, 1.0], "[1.e-100 1.e+000]"),
        ([100.0, 1e-5], "[1.e+02 1.e-05]"),
        ([1e100, 1e-5], "[1.e+100 1.e-005]"),
        ([1e-5, NAN, -INF], "[1.e-05    nan   -inf]"),
        ([-0.0, 1e-5], "[-0.e+00  1.e-05]"),
    ],
)
def test_float_array_text(values, text):
    assert t._format_float_str(t.array(values)) == text


def test_float_style_matches_numpy_on_plain_values():
    for values in ([1.5, 2.25, 3.0], [0.5, -0.25, 100.0], [1e-5, 1.0], [1.0, 1.5e3], [3.0, NAN, -INF]):
        assert t._format_float_str(t.array(values)) == str(np.array(values))


@pytest.mark.parametrize(
    "data, text",
    [
        ([[1, 2], [3, 4]], "[[1 2]\n [3 4]]"),
        ([[[1, 2], [3, 4]], [[5, 6], [7, 8]]], "[[[1 2]\n  [3 4]]\n\n [[5 6]\n  [7 8]]]"),
        (list(range(30)),
         "[" + " ".join(f"{i:2d}" for i in range(24)) + "\n " + " ".join(str(i) for i in range(24, 30)) + "]"),
        ([0.5, 2.0], "[0.5   2]"),
        ([], "[]"),
        ([[], []], "[[]\n []]"),
    ],
)
def test_int_val_array_text(data, text):
    assert t._format_int_val_str(t.array(data)) == text


def test_wrapped_rows_of_a_matrix_keep_their_indent():
    rows = [list(range(30)), list(range(30, 60))]

    def row(vals):
        first = " ".join(f"{v:2d}" for v in vals[:24])
        rest = " ".join(str(v) for v in vals[24:])
        return "[" + first + "\n  " + rest + "]"

    expected = "[" + row(rows[0]) + "\n " + row(rows[1]) + "]"
    assert t._format_int_val_str(t.array(rows)) == expected


@pytest.mark.parametrize("shape", [(30,), (2, 30), (3, 4, 5), (2, 2, 2, 2), (7, 11), (1, 100), (5, 40), (2, 3, 26)])
@pytest.mark.parametrize("scale", [1, -7, 123456])
def test_integer_layout_matches_numpy(shape, scale):
    a = np.arange(int(np.prod(shape))).reshape(shape) * scale
    assert t._format_int_val_str(t.array(a.tolist())) == str(a)


def test_long_float_row_wraps_at_line_width():
    values = [i + 0.5 for i in range(40)]
    text = t._format_float_str(t.array(values))
    lines = text.split("\n")
    assert len(lines) > 1
    assert all(len(line) <= 75 for line in lines)
    assert text == str(np.array(values))


# --- empty levels -------------------------------------------------------------

EMPTY_TEXTS = [
    ((0,), "[]"),
    ((2, 0), "[[]\n []]"),
    ((0, 3), "[]"),
    ((0, 0), "[]"),
    ((2, 0, 3), "[[]\n\n []]"),
    ((1, 2, 0), "[[[]\n  []]]"),
    ((2, 0, 0, 5), "[[]\n\n\n []]"),
]


@pytest.mark.parametrize("shape, text", EMPTY_TEXTS)
@pytest.mark.parametrize("name", FORMAT_FUNCS)
def test_empty_levels_print_as_brackets(name, shape, text):
    out = getattr(t, name)(t.zeros(shape))
    if name.endswith("_repr"):
        assert out.startswith("quorvex.ndarray(" + text + ") dtype=")
    else:
        assert out == text


@pytest.mark.parametrize("shape, text", EMPTY_TEXTS)
def test_empty_levels_in_ndarray_text_forms(shape, text):
    check_text_forms(t.zeros(shape), text, "float64")
    check_text_forms(t.zeros(shape) + 1j, text, "complex128")


# --- the eight functions and the text forms ------------------------------------

@pytest.mark.parametrize(
    "name, data, text",
    [
        ("_format_float_repr", [1.0, 2.0], "quorvex.ndarray([1. 2.]) dtype=float64"),
        ("_format_float_str", [1.0, 2.0], "[1. 2.]"),
        ("_format_int_val_str", 3.0, "3"),
        ("_format_float_str", 3.0, "3."),
        ("_format_int_str", 3.9, "3"),
        ("_format_complex_str", 3.0, "3.+0.j"),
        ("_format_int_str", [1.0], "[1]"),
        ("_format_int_repr", [1.0, -2.0], "quorvex.ndarray([ 1 -2]) dtype=int64"),
        ("_format_int_val_repr", [0.5, 2.0], "quorvex.ndarray([0.5   2]) dtype=int64"),
        ("_format_complex_repr", [1.0], "quorvex.ndarray([1.+0.j]) dtype=complex128"),
        ("_format_complex_str", [1 + 2j], "[1.+2.j]"),
        ("_format_complex_repr", [1 + 2j, -0.5j], "quorvex.ndarray([ 1.+2.j 0.-0.5j]) dtype=complex128"),
        ("_format_complex_str", 1 + 2j, "1.+2.j"),
        # the other styles show the real parts only
        ("_format_float_str", [1 + 2j], "[1.]"),
        ("_format_int_val_str", [[1, 2], [3, 4]], "[[1 2]\n [3 4]]"),
        ("_format_float_repr", [[1.5, 2.0], [3.0, 4.0]], "quorvex.ndarray([[1.5 2. ]\n [3.  4. ]]) dtype=float64"),
    ],
)
def test_format_functions(name, data, text):
    assert getattr(t, name)(t.array(data)) == text


def test_format_functions_take_keyword_and_have_signatures():
    for name in FORMAT_FUNCS:
        f = getattr(t, name)
        assert f(arr=t.array([1.0])).endswith(("]", "=int64", "=float64", "=complex128"))
        assert f.__text_signature__ == "(arr)"


@pytest.mark.parametrize("name", FORMAT_FUNCS)
@pytest.mark.parametrize("bad, message", [([1.0], "'list' object is not an instance of 'ndarray'"),
                                          (None, "'None' is not an instance of 'ndarray'")])
def test_format_functions_refuse_non_arrays(name, bad, message):
    with pytest.raises(TypeError) as e:
        getattr(t, name)(bad)
    assert str(e.value) == message
    assert e.value.__notes__ == ["while processing 'arr'"]


@pytest.mark.parametrize("name", FORMAT_FUNCS)
def test_format_functions_refuse_an_exclusively_borrowed_array(under_exclusive_borrow, name):
    err = under_exclusive_borrow(getattr(t, name), t.array([1.0, 2.0]))
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
    assert err.__notes__ == ["while processing 'arr'"]


@pytest.mark.parametrize("form", [repr, str])
def test_text_forms_refuse_an_exclusively_borrowed_array(under_exclusive_borrow, form):
    err = under_exclusive_borrow(form, t.array([1.0, 2.0]))
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"


@pytest.mark.parametrize("name", FORMAT_FUNCS)
def test_format_functions_argument_count(name):
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'arr'"):
        getattr(t, name)()


@pytest.mark.parametrize(
    "data, s",
    [
        ([0.5, 2.0], "[0.5   2]"),
        ([[1, 2], [3, 4]], "[[1 2]\n [3 4]]"),
        (2.5, "2.5"),
        ([1e-9, 1e16, NAN], "[" + " ".join(w.rjust(17) for w in ["0", "1" + "0" * 16, "nan"]) + "]"),
    ],
)
def test_real_ndarray_text_forms(data, s):
    check_text_forms(t.array(data), s, "float64")


@pytest.mark.parametrize(
    "data, s",
    [
        ([1 + 2j], "[1.+2.j]"),
        ([1 + 2j, 3.0], "[1.+2.j 3.+0.j]"),
        ([[1j, 2], [3, -4j]], "[[0.+1.j 2.+0.j]\n [3.+0.j 0.-4.j]]"),
        (1 - 1j, "1.-1.j"),
    ],
)
def test_complex_ndarray_text_forms(data, s):
    check_text_forms(t.array(data), s, "complex128")


def test_every_element_is_printed():
    n = 5000
    text = t._format_int_val_str(t.arange(0, n))
    assert "..." not in text
    assert text.split()[-1] == f"{n - 1}]"
    numbers = text.replace("[", " ").replace("]", " ").split()
    assert numbers == [str(i) for i in range(n)]


def test_large_float_array_text_is_complete():
    values = [i * 0.25 for i in range(20000)]
    text = t._format_float_str(t.array(values))
    parsed = [float(w) for w in text.replace("[", " ").replace("]", " ").split()]
    assert parsed == values


def test_many_axes_print_without_exhausting_the_stack():
    n = 200000
    assert str(t.zeros((1,) * n)) == "[" * n + "0" + "]" * n


def test_line_width_runs_out_at_depth():
    # at 80 levels of nesting no width is left: every further element wraps
    depth = 80
    text = t._format_int_val_str(t.ones((1,) * depth + (3,)))
    pad = " " * (depth + 1)
    assert text == "[" * (depth + 1) + "1\n" + pad + "1\n" + pad + "1" + "]" * (depth + 1)


@pytest.mark.parametrize("name", FORMAT_FUNCS)
@pytest.mark.parametrize(
    "data",
    [
        [[1.5, -2.0, 3.25], [4.0, 5.5, -6.0]],
        [[[1, 2], [3, 4]], [[5, 6], [7, 8]], [[9, 10], [11, 12]]],
        [[1 + 2j, 3 - 4j], [5j, -6.5 + 0.5j]],
        [[float(i * 7 % 31) for i in range(40)], [float(i) for i in range(40)]],
    ],
)
def test_transposed_views_print_their_logical_order(name, data):
    a = t.array(data)
    if not hasattr(a, "T"):
        pytest.skip("transposed views are not available in this build")
    logical = np.array(data).T.tolist()
    f = getattr(t, name)
    assert f(a.T) == f(t.array(logical))

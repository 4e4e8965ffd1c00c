// The `_format_` functions and the text forms of ndarray.
#include <array>
#include <iterator>
#include <string>
#include <utility>

#include "array/ndarray.h"
#include "formatting/array_text.h"
#include "py/args.h"
#include "py/module.h"

namespace qv {

namespace {

constexpr const char* kPrefix = "quorvex.ndarray(";

// Returns a new reference. The limit of 127 gives a string with one byte per character, which is
// what allows the plain copy into it; s must therefore be pure ASCII.
PyObject* ascii_str(const std::string& s) {
    PyObject* o = PyUnicode_New(Py_ssize_t(s.size()), 127);
    if (!o) throw py::PyErrSet{};
    std::char_traits<char>::copy(static_cast<char*>(PyUnicode_DATA(o)), s.data(), s.size());
    return o;
}

// Text of an array in a style, optionally wrapped as a repr with the suffix.
PyObject* text_of(const NdArray& v, fmt::Style style, const char* suffix) {
    // The prefix goes in first and the layout appends after it. Row widths and indents do not
    // count it, so continuation lines start at the same column in the repr and the plain text.
    std::string out;
    if (suffix) out = kPrefix;
    const core::Array* im = (style == fmt::Style::Complex && v.imag) ? &*v.imag : nullptr;
    fmt::format_array(v.data, im, style, out);
    if (suffix) out += suffix;
    return ascii_str(out);
}

using fmt::Style;

struct FormatFn {
    const char* name;
    const char* doc;
    Style style;
    const char* suffix;  // closes the repr form; none for the plain text
};

// Each row becomes one Python function; the repr and str rows of a style differ only in the
// suffix.
constexpr FormatFn kFormatFns[] = {
    {"_format_complex_repr", "_format_complex_repr(arr)\n--\n\n", Style::Complex, ") dtype=complex128"},
    {"_format_complex_str", "_format_complex_str(arr)\n--\n\n", Style::Complex, nullptr},
    {"_format_int_repr", "_format_int_repr(arr)\n--\n\n", Style::IntTrunc, ") dtype=int64"},
    {"_format_int_str", "_format_int_str(arr)\n--\n\n", Style::IntTrunc, nullptr},
    {"_format_float_repr", "_format_float_repr(arr)\n--\n\n", Style::Float, ") dtype=float64"},
    {"_format_float_str", "_format_float_str(arr)\n--\n\n", Style::Float, nullptr},
    {"_format_int_val_repr", "_format_int_val_repr(arr)\n--\n\n", Style::IntVal, ") dtype=int64"},
    {"_format_int_val_str", "_format_int_val_str(arr)\n--\n\n", Style::IntVal, nullptr},
};

// One instance per table row: the row is fixed at compile time because a plain C function has no
// place to carry it. The signature is built on the first call and then shared.
template <std::size_t I>
PyObject* format_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr const FormatFn& f = kFormatFns[I];
    static const py::Signature sig(f.name, {{"arr"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef r = ArrayRef::shared_arg(a[0], "arr");
    return text_of(*r, f.style, f.suffix);
}

template <std::size_t... I>
std::array<py::Function, sizeof...(I)> register_format_fns(std::index_sequence<I...>) {
    return {py::Function(kFormatFns[I].name, py::fast<format_impl<I>>, kFormatFns[I].doc)...};
}

// Runs when the module's static objects are initialised. The count comes from the table, so a new
// row needs no change here.
const auto reg_format_fns = register_format_fns(std::make_index_sequence<std::size(kFormatFns)>{});

// Complex arrays print both parts; real arrays print integer values plainly.
PyObject* ndarray_text(PyObject* self, bool repr) {
    ArrayRef r = ArrayRef::shared_self(self);
    // The dtype in the suffix names the stored type, not the look of the text: 1.0 prints as "1"
    // but is still labelled float64.
    if (r->is_complex()) return text_of(*r, Style::Complex, repr ? ") dtype=complex128" : nullptr);
    return text_of(*r, Style::IntVal, repr ? ") dtype=float64" : nullptr);
}

// ndarray_text can throw, and a C++ exception must not pass into the interpreter's C code, so both
// slots run it through py::guard.
PyObject* ndarray_repr(PyObject* self) {
    return py::guard([&] { return ndarray_text(self, true); });
}
PyObject* ndarray_str(PyObject* self) {
    return py::guard([&] { return ndarray_text(self, false); });
}

py::Slot s_repr("ndarray", Py_tp_repr, reinterpret_cast<void*>(ndarray_repr));
py::Slot s_str("ndarray", Py_tp_str, reinterpret_cast<void*>(ndarray_str));

}  // namespace

}  // namespace qv

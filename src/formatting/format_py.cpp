// The `_format_` functions and the text forms of ndarray.
#include <string>

#include "array/ndarray.h"
#include "formatting/array_text.h"
#include "py/args.h"
#include "py/module.h"

namespace qv {

namespace {

constexpr const char* kPrefix = "quorvex.ndarray(";

PyObject* ascii_str(const std::string& s) {
    PyObject* o = PyUnicode_New(Py_ssize_t(s.size()), 127);
    if (!o) throw py::PyErrSet{};
    std::char_traits<char>::copy(static_cast<char*>(PyUnicode_DATA(o)), s.data(), s.size());
    return o;
}

// Text of an array in a style, optionally wrapped as a repr with the suffix.
PyObject* text_of(const NdArray& v, fmt::Style style, const char* suffix) {
    std::string out;
    if (suffix) out = kPrefix;
    const core::Array* im = (style == fmt::Style::Complex && v.imag) ? &*v.imag : nullptr;
    fmt::format_array(v.data, im, style, out);
    if (suffix) out += suffix;
    return ascii_str(out);
}

template <fmt::Style S, bool Repr>
struct FormatFn {
    static const char* suffix() {
        if constexpr (!Repr) return nullptr;
        else if constexpr (S == fmt::Style::Float) return ") dtype=float64";
        else if constexpr (S == fmt::Style::Complex) return ") dtype=complex128";
        else return ") dtype=int64";
    }
    static const char* name() {
        if constexpr (S == fmt::Style::IntTrunc) return Repr ? "_format_int_repr" : "_format_int_str";
        else if constexpr (S == fmt::Style::IntVal)
            return Repr ? "_format_int_val_repr" : "_format_int_val_str";
        else if constexpr (S == fmt::Style::Float) return Repr ? "_format_float_repr" : "_format_float_str";
        else return Repr ? "_format_complex_repr" : "_format_complex_str";
    }
    static PyObject* impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        static const py::Signature sig(name(), {{"arr"}});
        py::Args a = sig.parse(args, nargs, kwnames);
        ArrayRef r = ArrayRef::shared_arg(a[0], "arr");
        return text_of(*r, S, suffix());
    }
};

using fmt::Style;
py::Function reg_c_repr("_format_complex_repr", py::fast<FormatFn<Style::Complex, true>::impl>,
                        "_format_complex_repr(arr)\n--\n\n");
py::Function reg_c_str("_format_complex_str", py::fast<FormatFn<Style::Complex, false>::impl>,
                       "_format_complex_str(arr)\n--\n\n");
py::Function reg_i_repr("_format_int_repr", py::fast<FormatFn<Style::IntTrunc, true>::impl>,
                        "_format_int_repr(arr)\n--\n\n");
py::Function reg_i_str("_format_int_str", py::fast<FormatFn<Style::IntTrunc, false>::impl>,
                       "_format_int_str(arr)\n--\n\n");
py::Function reg_f_repr("_format_float_repr", py::fast<FormatFn<Style::Float, true>::impl>,
                        "_format_float_repr(arr)\n--\n\n");
py::Function reg_f_str("_format_float_str", py::fast<FormatFn<Style::Float, false>::impl>,
                       "_format_float_str(arr)\n--\n\n");
py::Function reg_iv_repr("_format_int_val_repr", py::fast<FormatFn<Style::IntVal, true>::impl>,
                         "_format_int_val_repr(arr)\n--\n\n");
py::Function reg_iv_str("_format_int_val_str", py::fast<FormatFn<Style::IntVal, false>::impl>,
                        "_format_int_val_str(arr)\n--\n\n");

// Complex arrays print both parts; real arrays print integer values plainly.
PyObject* ndarray_text(PyObject* self, bool repr) {
    ArrayRef r = ArrayRef::shared_self(self);
    if (r->is_complex()) return text_of(*r, Style::Complex, repr ? ") dtype=complex128" : nullptr);
    return text_of(*r, Style::IntVal, repr ? ") dtype=float64" : nullptr);
}

PyObject* ndarray_repr(PyObject* self) noexcept {
    return py::guard([&] { return ndarray_text(self, true); });
}
PyObject* ndarray_str(PyObject* self) noexcept {
    return py::guard([&] { return ndarray_text(self, false); });
}

py::Slot s_repr("ndarray", Py_tp_repr, reinterpret_cast<void*>(ndarray_repr));
py::Slot s_str("ndarray", Py_tp_str, reinterpret_cast<void*>(ndarray_str));

}  // namespace

}  // namespace qv

// Diagonals and traces: linalg.diagonal and linalg.trace of a matrix, and the
// ndarray methods with an offset and a pair of axes.  All keep the
// interpreter lock: one pass over at most min(d1, d2) elements.
#include <algorithm>
#include <cstdint>
#include <string>

#include "array/ndarray.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::linalg {

namespace {

using core::Array;
using core::Dims;

// The diagonal that starts `offset` places right of (left: below) the first
// element, along axis1 and axis2, of the first matrix of value: every other
// axis stays at index 0.  Its length runs to the edge of the matrix.
Array offset_diagonal(const Array& value, std::int64_t offset, std::uint64_t axis1,
                      std::uint64_t axis2) {
    const std::size_t nd = value.ndim();
    if (nd <= 1) throw core::Error("diagonal requires at least 2-D array");
    if (axis1 >= nd) throw core::Error("axis1 out of bounds");
    if (axis2 >= nd) throw core::Error("axis2 out of bounds");
    const std::size_t d1 = value.dims[axis1], d2 = value.dims[axis2];
    // Written as unsigned, so the most negative offset has a magnitude too.
    const std::uint64_t k = offset < 0 ? 0 - std::uint64_t(offset) : std::uint64_t(offset);
    std::size_t len = 0;
    if (offset >= 0 && k < d2) len = std::min<std::size_t>(d1, d2 - k);
    if (offset < 0 && k < d1) len = std::min<std::size_t>(d1 - k, d2);
    // No first matrix to read from when another axis is empty.
    if (value.empty_elements()) len = 0;
    Array r = Array::uninit(Dims{len});
    if (len == 0) return r;
    const std::ptrdiff_t s1 = value.strides[axis1];
    const std::ptrdiff_t s2 = axis1 == axis2 ? 0 : value.strides[axis2];
    const double* p = value.ptr;
    if (offset < 0) p += std::ptrdiff_t(k) * s1;
    else if (axis1 != axis2) p += std::ptrdiff_t(k) * s2;
    const std::ptrdiff_t step = s1 + s2;
    for (std::size_t w = 0; w < len; ++w) r.ptr[w] = p[std::ptrdiff_t(w) * step];
    return r;
}

double sum_from(double s, const Array& v) {
    v.for_each([&](double x) { s = s + x; });
    return s;
}

PyObject* linalg_diagonal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("diagonal", {{"a"}});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    if (x->data.ndim() != 2) throw core::Error("diagonal requires a 2D array");
    return wrap_new(offset_diagonal(x->data, 0, 0, 1));
}

PyObject* linalg_trace(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("trace", {{"a"}});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const Array& m = x->data;
    if (m.ndim() != 2 || m.dims[0] != m.dims[1])
        throw core::Error("trace requires a square matrix");
    return py::float_obj(sum_from(0.0, offset_diagonal(m, 0, 0, 1))).release();
}

// The methods' shared front: self borrowed, then offset, axis1 and axis2.
// None is no default here: it fails the integer conversions.
Array method_diagonal(const py::Signature& sig, PyObject* self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kw) {
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef s = ArrayRef::shared_self(self);
    const std::int64_t offset = a[0] ? py::arg_i64(a[0], "offset") : 0;
    const std::uint64_t axis1 = a[1] ? py::arg_u64(a[1], "axis1") : 0;
    const std::uint64_t axis2 = a[2] ? py::arg_u64(a[2], "axis2") : 1;
    return offset_diagonal(s->data, offset, axis1, axis2);
}

PyObject* diagonal_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("ndarray.diagonal",
                                   {py::opt("offset"), py::opt("axis1"), py::opt("axis2")});
    return wrap_new(method_diagonal(sig, self, args, nargs, kw));
}

PyObject* trace_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("ndarray.trace",
                                   {py::opt("offset"), py::opt("axis1"), py::opt("axis2")});
    return py::float_obj(sum_from(-0.0, method_diagonal(sig, self, args, nargs, kw))).release();
}

py::Function f_trace("linalg.trace", py::fast<linalg_trace>, "trace(a)\n--\n\n");
py::Function f_diagonal("linalg.diagonal", py::fast<linalg_diagonal>, "diagonal(a)\n--\n\n");

py::Method m_diagonal("ndarray", "diagonal", py::fast<diagonal_method>,
                      "diagonal($self, offset=0, axis1=0, axis2=1)\n--\n\n");
py::Method m_trace("ndarray", "trace", py::fast<trace_method>,
                   "trace($self, offset=0, axis1=0, axis2=1)\n--\n\n");

}  // namespace

}  // namespace qv::linalg

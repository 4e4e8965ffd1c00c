// linalg.matrix_power: one small product per unit of the exponent.
#include <algorithm>
#include <utility>

#include "linalg/small.h"
#include "py/args.h"

namespace la {

namespace {

using qv::ArrayRef;

core::Array identity(std::size_t m) {
    core::Array r = core::Array::zeros(core::Dims{m, m});
    for (std::size_t i = 0; i < m; ++i) r.ptr[i * m + i] = 1.0;
    return r;
}

// R = x, then R = R x, |n| - 1 times: the running product stays on the left.
// The loop may run 2^31 times, so it works in two fixed buffers.
core::Array repeated_product(const core::Array& x, std::int64_t times) {
    if (times == 1) return x;
    const std::size_t m = x.dims[0];
    double xb[9], buf[2][9];
    double* r = buf[0];
    double* next = buf[1];
    x.copy_to_c(xb);
    std::copy(xb, xb + m * m, r);
    const auto rm = [&](std::size_t i, std::size_t j) { return r[i * m + j]; };
    const auto xm = [&](std::size_t i, std::size_t j) { return xb[i * m + j]; };
    for (std::int64_t t = 1; t < times; ++t) {
        naive_product(m, m, m, rm, xm, next);
        std::swap(r, next);
    }
    core::Array out = core::Array::uninit(x.dims);
    std::copy(r, r + m * m, out.ptr);
    return out;
}

core::Array matrix_power(const core::Array& a, std::int32_t n) {
    if (a.ndim() != 2 || a.dims[0] != a.dims[1])
        throw core::Error("matrix_power requires a square matrix");
    const std::size_t m = a.dims[0];
    if (m != 2 && m != 3) throw core::Error("matrix_power only supports 2x2 and 3x3 matrices");
    if (n == 0) return identity(m);
    // A power of one is a copy that keeps a's layout; higher powers read a
    // into a buffer and need no copy of their own.
    if (n == 1) return a.clone();
    if (n > 0) return repeated_product(a, n);
    return repeated_product(inv_small(a), -std::int64_t(n));
}

PyObject* matrix_power_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("matrix_power", {{"a"}, {"n"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    const std::int32_t n = py::arg_i32(p[1], "n");
    return qv::wrap_new(matrix_power(a->data, n));
}

py::Function f_matrix_power("linalg.matrix_power", py::fast<matrix_power_impl>,
                            "matrix_power(a, n)\n--\n\n");

}  // namespace

}  // namespace la

// Differences between neighbouring values and the trapezoidal integral.
// gradient, ediff1d and trapz read their array as one flat row-major
// sequence; diff works along one axis.  All keep the interpreter lock and
// run on the calling thread.
#include <algorithm>
#include <vector>

#include "broadcast/engine.h"
#include "py/module.h"
#include "py/sequence.h"
#include "statistics/reduce.h"

namespace qv::stats {

namespace {

// --- gradient --------------------------------------------------------------------------

// One-sided differences at the ends, halved central differences inside.
core::Array gradient_part(const core::Array& part) {
    const core::Array v = row_major(part);
    const std::size_t n = v.size();
    const double* p = v.ptr;
    core::Array g = core::Array::uninit(core::Dims{n});
    double* r = g.ptr;
    r[0] = p[1] - p[0];
    for (std::size_t i = 1; i + 1 < n; ++i) r[i] = (p[i + 1] - p[i - 1]) * 0.5;
    r[n - 1] = p[n - 1] - p[n - 2];
    return g;
}

PyObject* gradient_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("gradient", {{"f"}});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef f = ArrayRef::shared_arg(a[0], "f");
    const std::size_t n = f->data.size();
    if (n == 0) throw core::Error("Empty array");
    if (n == 1) return wrap_new(core::Array::scalar(0.0));
    NdArray g(gradient_part(f->data));
    if (f->imag) g.imag = gradient_part(*f->imag);
    return wrap_new(std::move(g));
}

// --- diff --------------------------------------------------------------------------------

// cur[..., j + 1, ...] - cur[..., j, ...] along the axis, row-major, through
// the engine's serial lock-step walk.
core::Array diff_once(const core::Array& cur, std::size_t axis) {
    const std::size_t len = cur.dims[axis];
    if (len < 2) throw core::Error("Cannot compute diff: axis has less than 2 elements");
    const core::Array hi = cur.slice_axis(axis, 1, len - 1, 1);
    const core::Array lo = cur.slice_axis(axis, 0, len - 1, 1);
    return bc::row_major_binary<bc::Subtract>(hi, lo);
}

PyObject* diff_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("diff", {{"a"}, py::opt("n"), py::opt("axis")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const std::int64_t n = a[1] ? py::arg_i64(a[1], "n") : 1;
    const std::int64_t ax = a[2] ? py::arg_i64(a[2], "axis") : -1;
    const core::Array& data = x->data;
    const std::size_t axis = wrap_axis(ax, data.ndim(), kAxisOutOfBoundsCap);
    // No application: a copy that keeps the input's memory layout.
    if (n <= 0) return wrap_new(deep_copy_array(data));
    // The first application reads the input in place; each needs the axis
    // one longer than the last, so the loop ends by L applications.
    core::Array cur = diff_once(data, axis);
    for (std::int64_t k = 1; k < n; ++k) cur = diff_once(cur, axis);
    return wrap_new(std::move(cur));
}

// --- ediff1d -----------------------------------------------------------------------------

PyObject* ediff1d_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("ediff1d",
                                   {{"ary"}, py::opt("to_end"), py::opt("to_begin")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "ary");
    const std::vector<double> end =
        a.given(1) ? py::arg_f64_seq(a[1], "to_end") : std::vector<double>{};
    const std::vector<double> begin =
        a.given(2) ? py::arg_f64_seq(a[2], "to_begin") : std::vector<double>{};
    const core::Array v = row_major(x->data);
    const std::size_t m = v.size();
    const std::size_t nd = m < 2 ? 0 : m - 1;
    const std::size_t total = core::checked_add(core::checked_add(begin.size(), nd), end.size());
    core::Array r = core::Array::uninit(core::Dims{total});
    double* out = std::copy(begin.begin(), begin.end(), r.ptr);
    bc::binary_unit(bc::Subtract{}, v.ptr + 1, v.ptr, out, nd);
    std::copy(end.begin(), end.end(), out + nd);
    return wrap_new(std::move(r));
}

// --- trapz -------------------------------------------------------------------------------

// One running sum in index order: the neighbours' sum, halved, times dx,
// then added.
double trapezoid_sum(const double* p, std::size_t m, double dx) {
    double s = 0.0;
    for (std::size_t i = 1; i < m; ++i) s = s + dx * ((p[i - 1] + p[i]) * 0.5);
    return s;
}

PyObject* trapz_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("trapz", {{"y"}, py::opt("dx")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef y = ArrayRef::shared_arg(a[0], "y");
    const double dx = a[1] ? py::arg_f64(a[1], "dx") : 1.0;
    const core::Array v = row_major(y->data);
    return wrap_new(core::Array::scalar(trapezoid_sum(v.ptr, v.size(), dx)));
}

py::Function f_gradient("gradient", py::fast<gradient_impl>, "gradient(f)\n--\n\n");
py::Function f_diff("diff", py::fast<diff_impl>, "diff(a, n=1, axis=...)\n--\n\n");
py::Function f_trapz("trapz", py::fast<trapz_impl>, "trapz(y, dx=1.0)\n--\n\n");
py::Function f_ediff1d("ediff1d", py::fast<ediff1d_impl>,
                       "ediff1d(ary, to_end=None, to_begin=None)\n--\n\n");

}  // namespace

}  // namespace qv::stats

// The cumsum and cumprod methods of ndarray: running sums and products over
// the flat array or along one axis, complex arrays included.
#include <optional>

#include "py/module.h"
#include "statistics/reduce.h"

namespace qv::stats {

namespace {

// f(o0, o1) over whole blocks of an axis scan: on the default pool, each
// block scanned by one thread; serial without an axis.
template <class F>
void scan_in_blocks(const AxisPlan& p, bool along_axis, F&& f) {
    if (!along_axis) return f(std::size_t(0), p.outer_len);
    if (p.block() == 0) return;
    tp::run_in_default_pool([&] { split_range(p.outer_len, f); });
}

template <class Step>
core::Array scan_part(const core::Array& part, std::optional<std::size_t> axis, double init,
                      Step step) {
    core::Array r = part.to_c();
    const AxisPlan p = scan_plan(r, axis);
    scan_in_blocks(p, axis.has_value(), [&](std::size_t o0, std::size_t o1) {
        scan_blocks(r.ptr, p, o0, o1, init, step);
    });
    return r;
}

// The complex running product from (1, 0): R' = R x - I y, I' = I x + R y,
// each product rounded on its own.
void complex_product_blocks(double* re, double* im, const AxisPlan& p, std::size_t o0,
                            std::size_t o1) {
    struct Z {
        double r, i;
    };
    scan_walk(
        p, o0, o1, Z{1.0, 0.0}, [=](std::size_t e) { return Z{re[e], im[e]}; },
        [=](Z z, std::size_t e) {
            const double x = re[e], y = im[e];
            return Z{re[e] = z.r * x - z.i * y, im[e] = z.i * x + z.r * y};
        });
}

NdArray complex_cumprod(const NdArray& v, std::optional<std::size_t> axis) {
    core::Array re = v.data.to_c(), im = v.imag->to_c();
    const AxisPlan p = scan_plan(re, axis);
    im = im.reshaped(re.dims);
    scan_in_blocks(p, axis.has_value(), [&](std::size_t o0, std::size_t o1) {
        complex_product_blocks(re.ptr, im.ptr, p, o0, o1);
    });
    return NdArray(std::move(re), std::move(im));
}

template <bool Product>
PyObject* cumulative(const py::Signature& sig, PyObject* self, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kw) {
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef s = ArrayRef::shared_self(self);
    const NdArray& v = *s;
    std::optional<std::size_t> axis;
    if (a.given(0))
        axis = wrap_axis(py::arg_i64(a[0], "axis"), v.data.ndim(), kAxisOutOfBoundsCap);
    const auto mul = [](double p, double x) { return p * x; };
    const auto add = [](double s, double x) { return s + x; };
    NdArray r = py::without_gil([&] {
        if (Product && v.imag) return complex_cumprod(v, axis);
        return v.map_parts([&](const core::Array& part) {
            return Product ? scan_part(part, axis, 1.0, mul) : scan_part(part, axis, 0.0, add);
        });
    });
    return wrap_new(std::move(r));
}

PyObject* cumsum_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("ndarray.cumsum", {py::opt("axis")});
    return cumulative<false>(sig, self, args, nargs, kw);
}

PyObject* cumprod_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("ndarray.cumprod", {py::opt("axis")});
    return cumulative<true>(sig, self, args, nargs, kw);
}

py::Method m_cumsum("ndarray", "cumsum", py::fast<cumsum_method>,
                    "cumsum($self, axis=None)\n--\n\n");
py::Method m_cumprod("ndarray", "cumprod", py::fast<cumprod_method>,
                     "cumprod($self, axis=None)\n--\n\n");

}  // namespace

}  // namespace qv::stats

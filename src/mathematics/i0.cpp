// Modified Bessel function of the first kind, order zero.
#include <cmath>

#include "array/ndarray.h"
#include "mathematics/unary_map.h"
#include "py/args.h"
#include "py/module.h"
#include "threadpool/pool.h"

namespace qv::numeric {

namespace {

// Large |v| (past about 23.8 the 39 passes fall short of the sum): the
// asymptotic expansion I0(x) = e^x / sqrt(2 pi x) * sum_k ((2k-1)!!)^2 / (k! (8x)^k).
// Its terms shrink to 1e-17 of the sum within 25 terms for x >= 20; e^x goes
// in as two halves, so only a result past about 713.98 overflows.
inline double i0_large(double v) {
    const double x = std::fabs(v);
    const double x8 = x * 8.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 64; ++k) {
        const double m = double(2 * k - 1);
        term = term * ((m * m) / (double(k) * x8));
        sum = sum + term;
        if (term < sum * 1e-17) break;
    }
    const double r = sum / std::sqrt(x * 6.283185307179586);
    if (x < 709.0) return std::exp(x) * r;
    const double h = std::exp(x * 0.5);
    return (h * r) * h;
}

inline double i0_series(double v) {
    // From 25 on the passes below stop short of their test by a factor of ten
    // or more: skip them rather than throw them away.
    if (std::fabs(v) >= 25.0 && std::isfinite(v)) return i0_large(v);
    const double h = v * 0.5;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 39; ++k) {
        const double q = h / double(k);
        term = term * (q * q);
        sum = sum + term;
        if (term < sum * 1e-18) return sum;
    }
    return std::isfinite(v) ? i0_large(v) : sum;
}

PyObject* i0_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("i0", {{"x"}});
    py::Args a = sig.parse(args, nargs, kw);
    ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    const std::uint64_t threshold = tp::threshold_expensive();
    return wrap_new(math::unary_map_nogil(x->data, threshold,
                                          [](double v) { return i0_series(v); }));
}

py::Function reg_i0("i0", py::fast<i0_impl>, "i0(x)\n--\n\n");

}  // namespace

}  // namespace qv::numeric

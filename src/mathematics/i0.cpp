// Modified Bessel function of the first kind, order zero.
#include <cfloat>
#include <cmath>

#include "array/ndarray.h"
#include "mathematics/unary_map.h"
#include "py/args.h"
#include "py/module.h"
#include "threadpool/pool.h"

namespace qv::numeric {

namespace {

// One pass of the power series: term_k = term_{k-1} * (h / k)^2.
inline bool i0_pass(double h, int k, double& term, double& sum) {
    const double q = h / double(k);
    term = term * (q * q);
    sum = sum + term;
    return term < sum * 1e-18;
}

inline double i0_series(double v) {
    const double h = v * 0.5;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 39; ++k)
        if (i0_pass(h, k, term, sum)) return sum;
    if (!std::isfinite(v)) return sum;
    // Large |v|: 39 terms fall short of the sum, so keep adding terms until
    // they stop mattering (about h + 7 sqrt(h) of them) or the sum overflows.
    for (int k = 40; k < 4096 && sum <= DBL_MAX; ++k)
        if (i0_pass(h, k, term, sum)) return sum;
    return sum;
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

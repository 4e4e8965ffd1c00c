// Piecewise-linear interpolation of sample points at query points.
#include <cmath>
#include <vector>

#include "array/ndarray.h"
#include "mathematics/unary_map.h"
#include "py/args.h"
#include "py/module.h"
#include "threadpool/pool.h"

namespace qv::numeric {

namespace {

// p and f hold at least m values each (m >= 1).
inline double interp_point(const double* p, const double* f, std::size_t m, double x, double left,
                           double right) {
    // The fills are for points outside the samples; an end sample gives its
    // own value (below).
    if (x < p[0]) return left;
    if (x > p[m - 1]) return right;
    std::size_t base = 0, size = m;
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        base = p[mid] <= x ? mid : base;
        size -= half;
    }
    const std::size_t i = p[base] <= x ? base + 1 : base;
    // A NaN query, or NaN samples that break the bracketing, leave no pair.
    if (i == 0) return NAN;
    // Every sample at or below x: x is the last one (or its repeats).
    if (i == m) return f[m - 1];
    const std::size_t lo = i - 1, hi = i;
    // On a sample point, or between equal values, the answer needs no
    // slope, which an infinite neighbour would turn into NaN.
    if (p[hi] == p[lo] || x == p[lo] || f[hi] == f[lo]) return f[lo];
    return f[lo] + ((x - p[lo]) * (f[hi] - f[lo])) / (p[hi] - p[lo]);
}

PyObject* interp_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig(
        "interp", {{"x"}, {"xp"}, {"fp"}, py::opt("left"), py::opt("right")});
    py::Args a = sig.parse(args, nargs, kw);
    ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    ArrayRef xp = ArrayRef::shared_arg(a[1], "xp");
    ArrayRef fp = ArrayRef::shared_arg(a[2], "fp");
    double left = 0.0, right = 0.0;
    const bool has_left = a.given(3), has_right = a.given(4);
    if (has_left) left = py::arg_f64(a[3], "left");
    if (has_right) right = py::arg_f64(a[4], "right");
    const std::vector<double> p = xp->data.to_vector();
    const std::vector<double> f = fp->data.to_vector();
    if (p.empty() || f.empty()) throw core::Error("array of sample points is empty");
    if (f.size() < p.size()) throw core::Error("fp and xp are not of the same length");
    if (!has_left) left = f.front();
    if (!has_right) right = f.back();
    const std::uint64_t threshold = tp::threshold_expensive();
    const double* pp = p.data();
    const double* fd = f.data();
    const std::size_t m = p.size();
    return wrap_new(math::unary_map_nogil(x->data, threshold, [=](double q) {
        return interp_point(pp, fd, m, q, left, right);
    }));
}

py::Function reg_interp("interp", py::fast<interp_impl>,
                        "interp(x, xp, fp, left=None, right=None)\n--\n\n");

}  // namespace

}  // namespace qv::numeric

// Sum, mean, product, variance and standard deviation, over everything or
// along one axis; each module function and its ndarray method share a core.
#include <cmath>
#include <functional>
#include <limits>

#include "broadcast/engine.h"
#include "core/clones.h"
#include "py/module.h"
#include "statistics/fold.h"
#include "statistics/reduce.h"
#include "statistics/simd.h"

namespace qv::stats {

namespace {

// --- sums in an order of their own ------------------------------------------------------

constexpr std::size_t kSums = 16;     // running sums of one block, side by side
constexpr std::size_t kBlock = 2048;  // values per block; blocks are added pairwise

// f is called with two values at a time (Vec2) and with single ones.
template <class F>
QV_CLONES_AVX2 double block_sum(const double* __restrict p, std::size_t n, F f) {
    Vec2 acc[kSums / 2] = {};
    std::size_t i = 0;
    for (; i + kSums <= n; i += kSums) {
        prefetch_ahead(p + i);
        for (std::size_t j = 0; j < kSums / 2; ++j) acc[j] = acc[j] + f(load2(p + i + 2 * j));
    }
    // Folds the eight vectors into acc[0] by halves: w = 4 adds acc[4..7] onto acc[0..3], then w =
    // 2 and w = 1 do the same with what remains.
    for (std::size_t w = kSums / 4; w > 0; w /= 2)
        for (std::size_t j = 0; j < w; ++j) acc[j] = acc[j] + acc[j + w];
    double s = acc[0][0] + acc[0][1];
    // The values that do not fill a round of kSums come last, one by one: 3 of them for n = 35.
    for (; i < n; ++i) s = s + f(p[i]);
    return s;
}

template <class F>
double unit_sum(const double* p, std::size_t n, F f) {
    if (n <= kBlock) return block_sum(p, n, f);
    // Rounding down to a multiple of kSums leaves the left part no scalar tail. As n is above
    // kBlock here, h is at least 1024 and the recursion ends. For n = 5000 the parts are 2496 and
    // 2504, and each splits once more.
    const std::size_t h = n / 2 / kSums * kSums;
    return unit_sum(p, h, f) + unit_sum(p + h, n - h, f);
}

// Steps of 1 and -1 go to the vector loops; any other stride, 0 included, uses four scalar sums
// per block.
template <class F>
double strided_sum(const double* p, std::ptrdiff_t s, std::size_t n, F f) {
    // Must come first: n - 1 in the backward case would wrap around for n = 0.
    if (n == 0) return 0.0;
    if (s == 1) return unit_sum(p, n, f);
    // A backward run covers the same memory as a forward one starting at its last element, so it
    // is read from there upwards.
    if (s == -1) return unit_sum(p - std::ptrdiff_t(n - 1), n, f);
    if (n > kBlock) {
        const std::size_t h = n / 2;
        return strided_sum(p, s, h, f) + strided_sum(p + std::ptrdiff_t(h) * s, s, n - h, f);
    }
    double acc[4] = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (std::size_t j = 0; j < 4; ++j) acc[j] = acc[j] + f(p[std::ptrdiff_t(i + j) * s]);
    // The up to three leftovers go to different sums: for n = 7, elements 4, 5 and 6 land in
    // acc[0], acc[1] and acc[2].
    for (std::size_t j = 0; i < n; ++i, ++j) acc[j] = acc[j] + f(p[std::ptrdiff_t(i) * s]);
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

// Sum of f over every element of x; +0.0 for no elements, and every sum
// starts from +0.0, so a lone -0.0 gives +0.0.
template <class F>
double whole_sum(const core::Array& x, F f) {
    if (x.empty_elements()) return 0.0;
    if (x.is_gapfree()) return unit_sum(x.lowest(), x.size(), f);
    // With gaps, each run is summed by strided_sum and the run totals are added one after another,
    // so the halving applies only within a run.
    double s = 0.0;
    core::walk_runs<1>(x.dims, {x.ptr}, {&x.strides}, core::Order::C,
                       [&](const std::array<double*, 1>& p,
                           const std::array<std::ptrdiff_t, 1>& is,
                           std::size_t len) { s = s + strided_sum(p[0], is[0], len, f); });
    return s;
}

// The addition that fold_along is instantiated with: step adds one value to a running sum, while
// lane sums a whole strided lane with the same halving as whole_sum.
struct SumOp {
    static constexpr double init = 0.0;
    static double step(double acc, double v) { return acc + v; }
    static double lane(const double* p, std::ptrdiff_t s, std::size_t m) {
        return strided_sum(p, s, m, std::identity{});
    }
};

// No elements give 0.0 rather than the NaN of 0 / 0; mean_along throws for an empty axis instead.
double whole_mean(const core::Array& x) {
    const std::size_t n = x.size();
    return n == 0 ? 0.0 : whole_sum(x, std::identity{}) / double(n);
}

core::Array mean_along(const core::Array& x, std::size_t axis) {
    const std::size_t m = x.dims[axis];
    if (m == 0) throw core::Error("Invalid axis");
    core::Array r = fold_along<SumOp>(x, axis);
    const double dm = double(m);
    const std::size_t n = r.size();
    for (std::size_t i = 0; i < n; ++i) r.ptr[i] = r.ptr[i] / dm;
    return r;
}

// --- cores ------------------------------------------------------------------------------------

core::Array reduce_sum(const core::Array& x, const Options& o) {
    if (!o.axis) return whole_result(x.dims, o.keepdims, whole_sum(x, std::identity{}));
    const std::size_t axis = wrap_axis(*o.axis, x.ndim());
    return kept_axis(fold_along<SumOp>(x, axis), x.dims, axis, o.keepdims);
}

core::Array reduce_mean(const core::Array& x, const Options& o) {
    if (!o.axis) return whole_result(x.dims, o.keepdims, whole_mean(x));
    const std::size_t axis = wrap_axis(*o.axis, x.ndim());
    return kept_axis(mean_along(x, axis), x.dims, axis, o.keepdims);
}

// Keeps one running product per result, with no blocks; the start value 1.0 is also the whole
// product of no elements. The plan is given keepdims, so no kept_axis call follows.
core::Array reduce_prod(const core::Array& x, const Options& o) {
    if (!o.axis) {
        double p = 1.0;
        x.for_each([&](double v) { p = p * v; });
        return whole_result(x.dims, o.keepdims, p);
    }
    const AxisPlan plan = lanes_along(x.dims, wrap_axis(*o.axis, x.ndim()), o.keepdims);
    return lane_values(x, plan, true,
                       running_kernel(plan, 1.0, [](double p, double v) { return p * v; }));
}

// count - ddof, or NaN when nothing is left.
double divisor(std::size_t count, std::uint64_t ddof) {
    // The test comes before the subtraction because both counts are unsigned: 3 - 5 would wrap to
    // a huge number. One value with ddof = 1 gives NaN, which carries through the division and the
    // square root.
    return count > ddof ? double(count - ddof) : std::numeric_limits<double>::quiet_NaN();
}

// Mean first, then the sum of squared deviations from it.
template <bool Sqrt>
core::Array reduce_var_or_std(const core::Array& x, const Options& o) {
    if (!o.axis) {
        const double m = whole_mean(x);
        // The callback is generic because block_sum passes it both Vec2 and double. For 1, 2, 3, 4
        // the mean is 2.5 and s is 5, so the variance is 1.25 with ddof = 0 and 5 / 3 with ddof =
        // 1.
        const double s = whole_sum(x, [m](auto v) {
            const auto t = v - m;
            return t * t;
        });
        const double var = s / divisor(x.size(), o.ddof);
        return whole_result(x.dims, o.keepdims, Sqrt ? std::sqrt(var) : var);
    }
    const std::size_t axis = wrap_axis(*o.axis, x.ndim());
    const core::Array mean = mean_along(x, axis);
    const AxisPlan plan = lanes_along(x.dims, axis, o.keepdims);
    const double div = divisor(plan.axis_len, o.ddof);
    return lane_values(x, plan, true, [&](const Segment& g, double* out) {
        double mu[kSegmentWidth], q[kSegmentWidth];
        // The segment's means are copied out of the flat result of mean_along, so that result must
        // hold its lanes in the plan's order.
        std::copy_n(mean.ptr + g.d, g.width, mu);
        std::fill_n(q, g.width, 0.0);
        // The rows run along the axis and each holds one value per lane, so g.width lanes advance
        // together, each with its own mean and sum; g.width must not exceed kSegmentWidth.
        for_rows(plan, g, [&](const double* row, std::size_t) {
            for (std::size_t j = 0; j < g.width; ++j) {
                const double t = row[j] - mu[j];
                q[j] = q[j] + t * t;
            }
        });
        for (std::size_t j = 0; j < g.width; ++j) {
            const double var = q[j] / div;
            out[j] = Sqrt ? std::sqrt(var) : var;
        }
    });
}

// --- entries -----------------------------------------------------------------------------------

constexpr Reduction kSum{"sum", kAxis | kKeepdims, reduce_sum};
constexpr Reduction kProd{"prod", kAxis | kKeepdims, reduce_prod};
constexpr Reduction kMean{"mean", kAxis | kKeepdims, reduce_mean};
constexpr Reduction kStd{"std", kAxis | kDdof | kKeepdims, reduce_var_or_std<true>};
constexpr Reduction kVar{"var", kAxis | kDdof | kKeepdims, reduce_var_or_std<false>};

// CPython reads the part of the docstring before the -- line as the signature, so the defaults
// shown there have to match what the entry accepts.
py::Function f_sum("sum", py::fast<function_entry<kSum, true>>,
                   "sum(x, axis=None, keepdims=False)\n--\n\n");
py::Function f_prod("prod", py::fast<function_entry<kProd, true>>,
                    "prod(x, axis=None, keepdims=False)\n--\n\n");
py::Function f_mean("mean", py::fast<function_entry<kMean, true>>,
                    "mean(x, axis=None, keepdims=False)\n--\n\n");
py::Function f_std("std", py::fast<function_entry<kStd, true>>,
                   "std(x, axis=None, ddof=0, keepdims=False)\n--\n\n");
py::Function f_var("var", py::fast<function_entry<kVar, true>>,
                   "var(x, axis=None, ddof=0, keepdims=False)\n--\n\n");

py::Method m_sum("ndarray", "sum", py::fast<method_entry<kSum>>,
                 "sum($self, axis=None, keepdims=False)\n--\n\n");
py::Method m_mean("ndarray", "mean", py::fast<method_entry<kMean>>,
                  "mean($self, axis=None, keepdims=False)\n--\n\n");
py::Method m_prod("ndarray", "prod", py::fast<method_entry<kProd>>,
                  "prod($self, axis=None, keepdims=False)\n--\n\n");
py::Method m_std("ndarray", "std", py::fast<method_entry<kStd>>,
                 "std($self, axis=None, ddof=0, keepdims=False)\n--\n\n");
py::Method m_var("ndarray", "var", py::fast<method_entry<kVar>>,
                 "var($self, axis=None, ddof=0, keepdims=False)\n--\n\n");

}  // namespace

}  // namespace qv::stats

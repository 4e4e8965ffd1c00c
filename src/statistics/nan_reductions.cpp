// Reductions and running values that pass over NaN elements.  Every lane is
// walked strictly in axis order, one plain operation per element; the
// extrema give what that walk gives (fold.h).
#include <cmath>
#include <limits>

#include "py/module.h"
#include "statistics/fold.h"
#include "statistics/reduce.h"

namespace qv::stats {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool is_nan(double v) { return v != v; }

// A NaN element becomes the operation's identity, which leaves the running
// value's bits as they are: p * 1.0 is p, and s + 0.0 is s because a sum that
// starts at +0.0 is never -0.0.  The choice then stays off the chain of
// dependent operations.
double nan_as_zero(double v) { return is_nan(v) ? 0.0 : v; }
double nan_as_one(double v) { return is_nan(v) ? 1.0 : v; }
const auto nan_add = [](double s, double v) { return s + nan_as_zero(v); };
const auto nan_mul = [](double p, double v) { return p * nan_as_one(v); };

// The lanes of an optional axis, each folded from `init` by `step`.
template <class Step>
core::Array nan_fold(const core::Array& x, const Options& o, double init, Step step) {
    const AxisPlan plan = axis_plan(x.dims, o.axis, o.keepdims);
    return lane_values(x, plan, false, running_kernel(plan, init, step));
}

// On the global pool from a quarter of the cheap threshold of lanes.
core::Array reduce_nansum(const core::Array& x, const Options& o) {
    const AxisPlan plan = axis_plan(x.dims, o.axis, o.keepdims);
    const bool on_pool = plan.lanes() >= (tp::threshold_cheap() >> 2);
    return lane_values(x, plan, on_pool, running_kernel(plan, 0.0, nan_add));
}

core::Array reduce_nanprod(const core::Array& x, const Options& o) {
    return nan_fold(x, o, 1.0, nan_mul);
}

// Without an axis one lane of every element in row-major order.
template <bool Max>
core::Array reduce_nanextremum(const core::Array& x, const Options& o) {
    if (!o.axis) {
        const core::Array c = row_major(x);
        return whole_result(x.dims, o.keepdims,
                            contiguous_extreme(Max, LaneForm::kNanValue, c.ptr, c.size()));
    }
    const std::size_t axis = wrap_axis(*o.axis, x.ndim());
    return kept_axis(extreme_along(x, axis, Max, LaneForm::kNanValue), x.dims, axis, o.keepdims);
}

// Means of the elements that are not NaN (NaN where there are none) and
// their counts, lane by lane.
void nan_means(const AxisPlan& p, const Segment& g, double* mean, double* count) {
    double s[kSegmentWidth];
    std::fill_n(s, g.width, 0.0);
    std::fill_n(count, g.width, 0.0);
    for_rows(p, g, [&](const double* row, std::size_t) {
        for (std::size_t j = 0; j < g.width; ++j) {
            s[j] = s[j] + nan_as_zero(row[j]);
            count[j] = count[j] + (is_nan(row[j]) ? 0.0 : 1.0);
        }
    });
    for (std::size_t j = 0; j < g.width; ++j) mean[j] = count[j] == 0.0 ? kNaN : s[j] / count[j];
}

core::Array reduce_nanmean(const core::Array& x, const Options& o) {
    const AxisPlan plan = axis_plan(x.dims, o.axis, o.keepdims);
    return lane_values(x, plan, false, [&](const Segment& g, double* out) {
        double count[kSegmentWidth];
        nan_means(plan, g, out, count);
    });
}

// Variance of the elements that are not NaN: their mean first, then the sum
// of squared deviations, over count - ddof; NaN when count <= ddof.
template <bool Sqrt>
core::Array reduce_nanvar(const core::Array& x, const Options& o) {
    const AxisPlan plan = axis_plan(x.dims, o.axis, o.keepdims);
    return lane_values(x, plan, false, [&](const Segment& g, double* out) {
        double mean[kSegmentWidth], count[kSegmentWidth], q[kSegmentWidth];
        nan_means(plan, g, mean, count);
        std::fill_n(q, g.width, 0.0);
        for_rows(plan, g, [&](const double* row, std::size_t) {
            for (std::size_t j = 0; j < g.width; ++j) {
                const double t = row[j] - mean[j];
                q[j] = q[j] + (is_nan(row[j]) ? 0.0 : t * t);
            }
        });
        for (std::size_t j = 0; j < g.width; ++j) {
            const std::uint64_t c = std::uint64_t(count[j]);
            const double var = c <= o.ddof ? kNaN : q[j] / double(c - o.ddof);
            out[j] = Sqrt ? std::sqrt(var) : var;
        }
    });
}

// Position of the first best element that is not NaN: a flat row-major
// position without an axis.
template <bool Max>
core::Array nan_positions(const core::Array& x, const Options& o) {
    if (!o.axis) {
        const core::Array c = row_major(x);
        return core::Array::scalar(
            contiguous_extreme(Max, LaneForm::kNanPosition, c.ptr, c.size()));
    }
    return extreme_along(x, wrap_axis(*o.axis, x.ndim()), Max, LaneForm::kNanPosition);
}

// Running values with NaN passed over (the running value repeats there):
// 1-D over the flat copy without an axis, the input's shape along one.
template <class Step>
core::Array nan_scan(const core::Array& x, const Options& o, double init, Step step) {
    const std::optional<std::size_t> axis =
        o.axis ? std::optional<std::size_t>(wrap_axis(*o.axis, x.ndim())) : std::nullopt;
    core::Array r = x.to_c();
    const AxisPlan plan = scan_plan(r, axis);
    scan_blocks(r.ptr, plan, 0, plan.outer_len, init, step);
    return r;
}

core::Array reduce_nancumsum(const core::Array& x, const Options& o) {
    return nan_scan(x, o, 0.0, nan_add);
}

core::Array reduce_nancumprod(const core::Array& x, const Options& o) {
    return nan_scan(x, o, 1.0, nan_mul);
}

constexpr Reduction kNansum{"nansum", kAxis | kKeepdims, reduce_nansum};
constexpr Reduction kNanprod{"nanprod", kAxis | kKeepdims, reduce_nanprod};
constexpr Reduction kNanmax{"nanmax", kAxis | kKeepdims, reduce_nanextremum<true>};
constexpr Reduction kNanmin{"nanmin", kAxis | kKeepdims, reduce_nanextremum<false>};
constexpr Reduction kNanmean{"nanmean", kAxis | kKeepdims, reduce_nanmean};
constexpr Reduction kNanvar{"nanvar", kAxis | kDdof | kKeepdims, reduce_nanvar<false>};
constexpr Reduction kNanstd{"nanstd", kAxis | kDdof | kKeepdims, reduce_nanvar<true>};
constexpr Reduction kNanargmax{"nanargmax_axis", kAxis, nan_positions<true>, "a"};
constexpr Reduction kNanargmin{"nanargmin_axis", kAxis, nan_positions<false>, "a"};
constexpr Reduction kNancumsum{"nancumsum", kAxis, reduce_nancumsum};
constexpr Reduction kNancumprod{"nancumprod", kAxis, reduce_nancumprod};

py::Function f_nansum("nansum", py::fast<function_entry<kNansum, false>>,
                      "nansum(x, axis=None, keepdims=False)\n--\n\n"
                      "沿轴求和（NaN 视为 0）。");
py::Function f_nanprod("nanprod", py::fast<function_entry<kNanprod, false>>,
                       "nanprod(x, axis=None, keepdims=False)\n--\n\n"
                       "沿轴求积（NaN 视为 1）。");
py::Function f_nanmax("nanmax", py::fast<function_entry<kNanmax, false>>,
                      "nanmax(x, axis=None, keepdims=False)\n--\n\n"
                      "沿轴求最大值（忽略 NaN；若全为 NaN 则返回 NaN）。");
py::Function f_nanmin("nanmin", py::fast<function_entry<kNanmin, false>>,
                      "nanmin(x, axis=None, keepdims=False)\n--\n\n"
                      "沿轴求最小值（忽略 NaN；若全为 NaN 则返回 NaN）。");
py::Function f_nanmean("nanmean", py::fast<function_entry<kNanmean, false>>,
                       "nanmean(x, axis=None, keepdims=False)\n--\n\n"
                       "沿轴求均值（忽略 NaN；若全为 NaN 则返回 NaN）。");
py::Function f_nanvar("nanvar", py::fast<function_entry<kNanvar, false>>,
                      "nanvar(x, axis=None, ddof=0, keepdims=False)\n--\n\n"
                      "沿轴求方差（忽略 NaN；若有效元素数 <= ddof 则返回 NaN）。");
py::Function f_nanstd("nanstd", py::fast<function_entry<kNanstd, false>>,
                      "nanstd(x, axis=None, ddof=0, keepdims=False)\n--\n\n"
                      "沿轴求标准差（忽略 NaN）。");
py::Function f_nanargmax("nanargmax_axis", py::fast<function_entry<kNanargmax, false>>,
                         "nanargmax_axis(a, axis=None)\n--\n\n"
                         "沿轴求最大值索引（忽略 NaN；若全为 NaN 则返回 0）。");
py::Function f_nanargmin("nanargmin_axis", py::fast<function_entry<kNanargmin, false>>,
                         "nanargmin_axis(a, axis=None)\n--\n\n"
                         "沿轴求最小值索引（忽略 NaN；若全为 NaN 则返回 0）。");
py::Function f_nancumsum("nancumsum", py::fast<function_entry<kNancumsum, false>>,
                         "nancumsum(x, axis=None)\n--\n\n"
                         "累积和（NaN 视为 0）。axis=None 时按扁平展开。");
py::Function f_nancumprod("nancumprod", py::fast<function_entry<kNancumprod, false>>,
                          "nancumprod(x, axis=None)\n--\n\n"
                          "累积积（NaN 视为 1）。axis=None 时按扁平展开。");

}  // namespace

}  // namespace qv::stats

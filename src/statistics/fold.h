// Reductions along one axis that read the input in place, in any layout.
//
//   core::Array r = fold_along<Op>(x, axis);   // row-major, x's dims without axis
//
// Op gives `init`, `step(acc, v)` (the running value after v, applied in k
// order along each lane) and `lane(p, stride, m)` (one whole lane, read with
// that stride; the value it gives is the op's own, in k order where the op
// needs that), and may give `rows` (lanes side by side through every k).
//
//   core::Array r = extreme_along(x, axis, max, form);   // the arg and nan extrema
//
// Also the maximum and minimum folds, and block_fold: folds of a contiguous
// block whose order is free, several ops in one pass.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "broadcast/engine.h"
#include "core/array.h"
#include "core/clones.h"
#include "statistics/lane_kernels.h"
#include "statistics/reduce.h"
#include "statistics/simd.h"

namespace qv::stats {

// A lane along an axis, folded in k order.
template <class Op>
struct InOrder {
    static double lane(const double* p, std::ptrdiff_t s, std::size_t m) {
        double acc = Op::init;
        for (std::size_t k = 0; k < m; ++k) acc = Op::step(acc, p[std::ptrdiff_t(k) * s]);
        return acc;
    }
};

// The position of the first element of p[0, n) equal to v, or n.
inline std::size_t first_equal_position(const double* p, std::size_t n, double v) {
    std::size_t k = 0;
    while (k < n && !(p[k] == v)) ++k;
    return k;
}

// What a lane of an extremum along an axis gives: its value as the plain
// walk from -inf / +inf leaves it, its position, and the nan forms'.
enum class LaneForm { kValue, kPosition, kNanValue, kNanPosition };

inline double start_of(bool max) {
    return max ? -std::numeric_limits<double>::infinity()
               : std::numeric_limits<double>::infinity();
}

// A lane p[0, m) in `form` (not kValue), from the first position `at` of
// its best value `best` as the kernels give them: the element there is the
// one the walk keeps, a zero's sign too.  Where nothing beats the start
// value the nan forms start from the first element that is not NaN.
inline double lane_from_position(bool max, LaneForm form, const double* p, std::size_t m,
                                 double best, double at) {
    std::size_t j = std::size_t(at);
    if (form != LaneForm::kPosition && best == start_of(max)) {
        j = 0;
        while (j < m && p[j] != p[j]) ++j;
    }
    if (form == LaneForm::kNanValue) return j < m ? p[j] : std::numeric_limits<double>::quiet_NaN();
    return j < m ? double(j) : 0.0;
}

// One contiguous lane p[0, m) in `form`.  The vector kernels fold in any
// order; where that may differ from the front-to-back walk (a zero, of which
// the walk keeps the first met; nothing better than the start value, where a
// nan form starts from the first element that is not NaN) the lane is looked
// through again.
inline double contiguous_extreme(bool max, LaneForm form, const double* p, std::size_t m) {
    const ExtremeKernels& k = extreme_kernels(max);
    if (form == LaneForm::kValue || form == LaneForm::kNanValue) {
        const double v = k.value(p, m);
        if (v != 0.0 && (form == LaneForm::kValue || v != start_of(max))) return v;
        const std::size_t i = first_equal_position(p, m, v);
        if (i < m) return p[i];
        return form == LaneForm::kValue ? v : std::numeric_limits<double>::quiet_NaN();
    }
    double best;
    const std::size_t i = k.position(p, m, &best);
    return lane_from_position(max, form, p, m, best, double(i));
}

// NaN never enters (an ordered comparison with it is false); among equal
// values the running one stays.
template <bool Max>
struct ExtremeOp : InOrder<ExtremeOp<Max>> {
    static constexpr double init =
        Max ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    static constexpr bool negative_zero_wins = !Max;
    template <class V>
    static V step(V acc, V v) {
        if constexpr (Max) {
            return v > acc ? v : acc;
        } else {
            return v < acc ? v : acc;
        }
    }
    static double lane(const double* p, std::ptrdiff_t s, std::size_t m) {
        if (s != 1) return InOrder<ExtremeOp>::lane(p, s, m);
        return contiguous_extreme(Max, LaneForm::kValue, p, m);
    }
    static void rows(double* acc, const double* v, std::size_t w, std::size_t m,
                     std::ptrdiff_t s) {
        extreme_kernels(Max).rows(acc, v, w, m, s);
    }
};
using MaxOp = ExtremeOp<true>;
using MinOp = ExtremeOp<false>;

// Running values of one pass, side by side, shared among the ops folded.
inline constexpr std::size_t kFolds = 16;

template <class... Ops, std::size_t... I>
QV_CLONES_AVX2 std::array<double, sizeof...(Ops)> block_fold_of(const double* __restrict p,
                                                                std::size_t n,
                                                                std::index_sequence<I...>) {
    constexpr std::size_t kVecs = kFolds / 2 / sizeof...(Ops);
    Vec2 acc[sizeof...(Ops)][kVecs];
    ((std::fill_n(acc[I], kVecs, splat2(Ops::init))), ...);
    std::size_t i = 0;
    for (; i + 2 * kVecs <= n; i += 2 * kVecs) {
        prefetch_ahead(p + i);
        for (std::size_t j = 0; j < kVecs; ++j) {
            const Vec2 v = load2(p + i + 2 * j);
            ((acc[I][j] = Ops::step(acc[I][j], v)), ...);
        }
    }
    std::array<double, sizeof...(Ops)> r{Ops::init...};
    for (std::size_t j = 0; j < kVecs; ++j)
        for (std::size_t k = 0; k < 2; ++k) ((r[I] = Ops::step(r[I], acc[I][j][k])), ...);
    for (; i < n; ++i) ((r[I] = Ops::step(r[I], p[i])), ...);
    return r;
}

// The fold of p[0, n) by each of Ops (order-free folds such as MaxOp and
// MinOp) in one pass over memory.  Of equal values, which one comes out is
// not settled: callers that tell +0.0 from -0.0 look the zeros up.
template <class... Ops>
std::array<double, sizeof...(Ops)> block_fold(const double* p, std::size_t n) {
    return block_fold_of<Ops...>(p, n, std::index_sequence_for<Ops...>{});
}

// The lanes of `axis` lie along the fastest-moving memory direction of x.
inline bool lanes_in_memory_order(const core::Array& x, std::size_t axis) {
    const std::ptrdiff_t s = std::abs(x.strides[axis]);
    for (std::size_t i = 0; i < x.ndim(); ++i)
        if (i != axis && x.dims[i] > 1 && std::abs(x.strides[i]) < s) return false;
    return true;
}

template <class Op>
void fold_run(double* __restrict acc, std::ptrdiff_t sa, const double* __restrict v,
              std::ptrdiff_t sv, std::size_t n) {
    if (sa == 1 && sv == 1) {
        for (std::size_t i = 0; i < n; ++i) acc[i] = Op::step(acc[i], v[i]);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        double& a = acc[std::ptrdiff_t(i) * sa];
        a = Op::step(a, v[std::ptrdiff_t(i) * sv]);
    }
}

// w lanes side by side through k = 0 .. m - 1: element k of lane j is
// v[k * s + j * sv], its running value acc[j * sa].
template <class Op>
void fold_rows(double* acc, std::ptrdiff_t sa, const double* v, std::ptrdiff_t sv, std::size_t w,
               std::size_t m, std::ptrdiff_t s) {
    if constexpr (requires { Op::rows(acc, v, w, m, s); }) {
        if (sa == 1 && sv == 1) return Op::rows(acc, v, w, m, s);
    }
    for (std::size_t k = 0; k < m; ++k) fold_run<Op>(acc, sa, v + std::ptrdiff_t(k) * s, sv, w);
}

// Lanes side by side in one run of the rows path: their running values stay
// in the first- or second-level cache while every k is folded in.
inline constexpr std::size_t kRowRun = 2048;

// f(out, so, first, sf, w) for runs of at most kRowRun lanes side by side:
// the first elements of lanes j < w are first[j * sf], their slots of out
// out[j * so].  Each run takes every k before the next run starts, so a
// row-major array is read in memory order whatever the axis.
template <class F>
void each_row_run(const core::Array& x, std::size_t axis, const core::Array& out, F&& f) {
    const core::Array first = x.index_axis(axis, 0);
    core::walk_runs<2>(out.dims, {out.ptr, first.ptr}, {&out.strides, &first.strides},
                       core::Order::C,
                       [&](const std::array<double*, 2>& p, const std::array<std::ptrdiff_t, 2>& is,
                           std::size_t len) {
                           for (std::size_t j = 0; j < len; j += kRowRun)
                               f(p[0] + std::ptrdiff_t(j) * is[0], is[0],
                                 p[1] + std::ptrdiff_t(j) * is[1], is[1],
                                 std::min(kRowRun, len - j));
                       });
}

// out[lane] = f(first element of the lane) for every lane of `axis`, each
// lane alone, in the row-major order of out (x's dims without axis).
template <class F>
void each_lane(const core::Array& x, std::size_t axis, const core::Array& out, F&& f) {
    each_row_run(x, axis, out,
                 [&](double* o, std::ptrdiff_t so, const double* v, std::ptrdiff_t sv,
                     std::size_t w) {
                     for (std::size_t j = 0; j < w; ++j)
                         o[std::ptrdiff_t(j) * so] = f(v + std::ptrdiff_t(j) * sv);
                 });
}

template <class Op>
core::Array fold_along(const core::Array& x, std::size_t axis) {
    core::Array out = core::Array::uninit(without_axis(x.dims, axis));
    const std::size_t n = out.size(), m = x.dims[axis];
    if (n == 0) return out;
    if (m == 0) {
        std::fill_n(out.ptr, n, Op::init);
        return out;
    }
    const std::ptrdiff_t s = x.strides[axis];
    if (n == 1 || lanes_in_memory_order(x, axis)) {
        // Lane by lane: each lane is one strided run.
        each_lane(x, axis, out, [&](const double* p) { return Op::lane(p, s, m); });
        return out;
    }
    std::fill_n(out.ptr, n, Op::init);
    each_row_run(x, axis, out,
                 [&](double* acc, std::ptrdiff_t sa, const double* v, std::ptrdiff_t sv,
                     std::size_t w) { fold_rows<Op>(acc, sa, v, sv, w, m, s); });
    return out;
}

// Each lane's extremum in `form` along `axis` of x, read in place: a
// row-major array of x's dims without the axis.  Lanes side by side start
// from position 0 and the start value (-inf or +inf; NaN, meaning nothing
// found yet, for the nan forms).  Strided rows are gathered first.  The
// values of the plain walk come from fold_along.
inline core::Array extreme_along(const core::Array& x, std::size_t axis, bool max,
                                 LaneForm form) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    core::Array out = core::Array::uninit(without_axis(x.dims, axis));
    const std::size_t n = out.size(), m = x.dims[axis];
    if (n == 0) return out;
    if (m == 0) {
        std::fill_n(out.ptr, n, form == LaneForm::kNanValue ? kNaN : 0.0);
        return out;
    }
    const std::ptrdiff_t s = x.strides[axis];
    // Lanes in memory order go one at a time, a vector of them at a time
    // (contiguous and not long), or, shorter than a vector, side by side as
    // rows do, their elements gathered.
    const LaneKernels& lanes = lane_kernels();
    const bool in_order = n == 1 || lanes_in_memory_order(x, axis);
    const bool gather = in_order && n > 1 && m < lanes.gather_below;
    const bool by_vectors = in_order && n > 1 && !gather && s == 1 && m < lanes.positions_below;
    if (in_order && !gather && !by_vectors) {
        std::vector<double> lane(s == 1 ? 0 : m);
        each_lane(x, axis, out, [&](const double* p) {
            if (s != 1) {
                for (std::size_t k = 0; k < m; ++k) lane[k] = p[std::ptrdiff_t(k) * s];
                p = lane.data();
            }
            return contiguous_extreme(max, form, p, m);
        });
        return out;
    }
    const ExtremeKernels& kernels = extreme_kernels(max);
    std::vector<double> buffer(3 * std::min(kRowRun, n));
    double* const best = buffer.data();
    double* const at = best + std::min(kRowRun, n);
    double* const gathered = at + std::min(kRowRun, n);
    if (by_vectors) {
        each_row_run(x, axis, out,
                     [&](double* o, std::ptrdiff_t so, const double* v, std::ptrdiff_t sv,
                         std::size_t w) {
                         kernels.positions(best, at, v, w, m, sv);
                         for (std::size_t j = 0; j < w; ++j)
                             o[std::ptrdiff_t(j) * so] = lane_from_position(
                                 max, form, v + std::ptrdiff_t(j) * sv, m, best[j], at[j]);
                     });
        return out;
    }
    const double start = form != LaneForm::kPosition ? kNaN : start_of(max);
    const ExtremeKernels::RowsAt by = form == LaneForm::kNanValue  ? kernels.rows_nan
                                      : form == LaneForm::kPosition ? kernels.rows_at
                                                                    : kernels.rows_nan_at;
    each_row_run(x, axis, out,
                 [&](double* o, std::ptrdiff_t so, const double* v, std::ptrdiff_t sv,
                     std::size_t w) {
                     std::fill_n(best, w, start);
                     std::fill_n(at, w, 0.0);
                     if (gather || sv == 1) {
                         by(best, at, v, w, m, s, gather ? sv : 1, 0.0);
                     } else {
                         for (std::size_t k = 0; k < m; ++k) {
                             const double* row = v + std::ptrdiff_t(k) * s;
                             for (std::size_t j = 0; j < w; ++j)
                                 gathered[j] = row[std::ptrdiff_t(j) * sv];
                             by(best, at, gathered, w, 1, 0, 1, double(k));
                         }
                     }
                     const double* r = form == LaneForm::kNanValue ? best : at;
                     for (std::size_t j = 0; j < w; ++j) o[std::ptrdiff_t(j) * so] = r[j];
                 });
    return out;
}

}  // namespace qv::stats

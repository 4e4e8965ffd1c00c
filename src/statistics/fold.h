// Reductions along one axis that read the input in place, in any layout.
//
//   core::Array r = fold_along<Op>(x, axis);   // row-major, x's dims without axis
//
// Op gives `init`, `step(acc, v)` (the running value after v, applied in k
// order along each lane) and `lane(p, stride, m)` (one whole lane, read with
// that stride; the value it gives is the op's own, in k order where the op
// needs that).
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

#include "broadcast/engine.h"
#include "core/array.h"
#include "core/clones.h"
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

// NaN never enters (an ordered comparison with it is false); among equal
// values the running one stays.
struct MaxOp : InOrder<MaxOp> {
    static constexpr double init = -std::numeric_limits<double>::infinity();
    static constexpr bool negative_zero_wins = false;
    template <class V>
    static V step(V acc, V v) {
        return v > acc ? v : acc;
    }
};
struct MinOp : InOrder<MinOp> {
    static constexpr double init = std::numeric_limits<double>::infinity();
    static constexpr bool negative_zero_wins = true;
    template <class V>
    static V step(V acc, V v) {
        return v < acc ? v : acc;
    }
};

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
    const core::Array first = x.index_axis(axis, 0);
    if (n == 1 || lanes_in_memory_order(x, axis)) {
        // Lane by lane: each lane is one strided run.
        core::walk_runs<2>(out.dims, {out.ptr, first.ptr}, {&out.strides, &first.strides},
                           core::Order::C,
                           [&](const std::array<double*, 2>& p,
                               const std::array<std::ptrdiff_t, 2>& is, std::size_t len) {
                               for (std::size_t j = 0; j < len; ++j)
                                   p[0][std::ptrdiff_t(j) * is[0]] =
                                       Op::lane(p[1] + std::ptrdiff_t(j) * is[1], s, m);
                           });
        return out;
    }
    // Sub-array by sub-array, k = 0, 1, ...: memory is read in order.
    std::fill_n(out.ptr, n, Op::init);
    for (std::size_t k = 0; k < m; ++k) {
        core::walk_runs<2>(out.dims, {out.ptr, first.ptr + std::ptrdiff_t(k) * s},
                           {&out.strides, &first.strides}, core::Order::C,
                           [](const std::array<double*, 2>& p,
                              const std::array<std::ptrdiff_t, 2>& is, std::size_t len) {
                               fold_run<Op>(p[0], is[0], p[1], is[1], len);
                           });
    }
    return out;
}

}  // namespace qv::stats

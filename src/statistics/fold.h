// Reductions along one axis that read the input in place, in any layout.
//
//   core::Array r = fold_along<Op>(x, axis);   // row-major, x's dims without axis
//
// Op gives `init`, `step(acc, v)` (the running value after v, applied in k
// order along each lane) and `lane(p, stride, m)` (one whole lane, read with
// that stride; the value it gives is the op's own, in k order where the op
// needs that).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>

#include "core/array.h"
#include "statistics/reduce.h"

namespace qv::stats {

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

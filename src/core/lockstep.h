// Lock-step blocks of several equal-shaped views (operands plus a result),
// their halving into rectangular sub-blocks for the pool, and the element
// walk over one block.  Used by every element-wise engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/array.h"

namespace core {

// Memory order a new result takes from the views it is computed from:
// row-major when all are row-major contiguous, column-major when all are
// column-major contiguous, otherwise column-major exactly when the summed
// tendency is negative.
inline Order collect_order(std::uint32_t common_flags, int tendency) {
    if (common_flags & kRowMajor) return Order::C;
    if (common_flags & kColMajor) return Order::F;
    return tendency < 0 ? Order::F : Order::C;
}

// The same over two arrays walked in lock step (the parts of a complex array).
inline Order collect_order(const Array& a, const Array& b) {
    const std::uint32_t fa = a.layout_flags();
    const std::uint32_t fb = b.layout_flags();
    return collect_order(fa & fb, Array::tendency_of(fa) + Array::tendency_of(fb));
}

// Layout flags of raw dims/strides (same rules as Array::layout_flags).
inline std::uint32_t layout_flags_of(const Dims& dims, const Strides& strides) {
    Array v;
    v.dims = dims;
    v.strides = strides;
    return v.layout_flags();
}

template <std::size_t K>
struct Lockstep {
    Dims dims;
    std::array<double*, K> ptr{};
    std::array<Strides, K> strides;
    // Whole-block facts inherited by every piece.
    bool flat = false;        // all parts contiguous in one common order
    Order order = Order::C;   // memory order of the result part

    std::size_t size() const { return product(dims); }
};

// Builds a block from arrays of equal dims, the last one being the result in
// `order`.  `flags` is the intersection of the layout flags of all parts.
template <std::size_t K>
Lockstep<K> make_lockstep(const std::array<const Array*, K>& parts, Order order,
                          std::uint32_t flags) {
    Lockstep<K> l;
    l.dims = parts[0]->dims;
    for (std::size_t k = 0; k < K; ++k) {
        l.ptr[k] = parts[k]->ptr;
        l.strides[k] = parts[k]->strides;
    }
    l.flat = (flags & (kRowMajor | kColMajor)) != 0;
    l.order = order;
    return l;
}

template <std::size_t K>
Lockstep<K> make_lockstep(const std::array<const Array*, K>& parts, Order order) {
    std::uint32_t flags = 15;
    for (std::size_t k = 0; k < K; ++k) flags &= parts[k]->layout_flags();
    return make_lockstep<K>(parts, order, flags);
}

// Halves along the outermost axis longer than 1 in the result's memory order.
// False when the block has one element (it cannot be cut).
template <std::size_t K>
bool halve(const Lockstep<K>& whole, Lockstep<K>& first, Lockstep<K>& second) {
    const std::size_t nd = whole.dims.size();
    std::size_t ax = nd;
    if (whole.order == Order::C) {
        for (std::size_t i = 0; i < nd; ++i)
            if (whole.dims[i] > 1) {
                ax = i;
                break;
            }
    } else {
        for (std::size_t i = nd; i-- > 0;)
            if (whole.dims[i] > 1) {
                ax = i;
                break;
            }
    }
    if (ax == nd) return false;
    const std::size_t len = whole.dims[ax];
    const std::size_t mid = len / 2;
    first = whole;
    second = whole;
    first.dims[ax] = mid;
    second.dims[ax] = len - mid;
    for (std::size_t k = 0; k < K; ++k)
        second.ptr[k] += std::ptrdiff_t(mid) * whole.strides[k][ax];
    return true;
}

// Visits a block as runs: run(ptrs, inner_strides, length).  A flat block is
// one run of unit strides; otherwise runs go along the result's fastest
// axis (length-1 axes skipped) and an odometer walks the rest in the result's
// memory order.
template <std::size_t K, typename Run>
void walk(const Lockstep<K>& l, Run&& run) {
    if (l.flat) {
        const std::size_t n = l.size();
        if (n == 0) return;
        std::array<std::ptrdiff_t, K> one;
        one.fill(1);
        run(l.ptr, one, n);
        return;
    }
    std::array<const Strides*, K> strides;
    for (std::size_t k = 0; k < K; ++k) strides[k] = &l.strides[k];
    walk_runs<K>(l.dims, l.ptr, strides, l.order, run);
}

}  // namespace core

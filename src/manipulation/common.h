// Helpers shared by the shape-manipulation functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/array.h"

namespace manip {

// A signed axis: ndim added once when negative; what is still outside
// [0, ndim) raises "axis {} out of bounds" with the caller's value.
inline std::size_t signed_axis(std::int64_t axis, std::size_t ndim) {
    std::size_t a;
    if (!core::try_wrap_axis(axis, ndim, a))
        throw core::Error("axis " + std::to_string(axis) + " out of bounds");
    return a;
}

// A position p along a length n, counted from the end when negative (n added
// once).  What is still outside [0, n] comes back as n + 1, so callers clamp
// or refuse it like any other position past the end.
inline std::size_t from_end(std::int64_t p, std::size_t n) {
    if (p >= 0) return std::uint64_t(p) > n ? n + 1 : std::size_t(p);
    const std::uint64_t m = std::uint64_t(-(p + 1)) + 1;  // |p| without overflow at INT64_MIN
    return m <= n ? n - std::size_t(m) : n + 1;
}

// Functions that address elements by flat position read the storage directly;
// anything not laid out row-major (length-1 axes aside) is refused with the
// caller's own "requires contiguous" text.
inline void require_row_major(const core::Array& a, const char* text) {
    if (!a.is_c_contiguous()) throw core::Error(text);
}

using core::Slabs;
using core::slabs;

// A row-major result assembled along `axis` from runs of whole slabs: a run
// (first, count) copies `count` consecutive slabs of `src` (row-major, `len`
// slabs per block); first == kFillSlab takes one slab from `fill` instead, the
// same fill slab for every run of a block (`inner` values per block).
using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
inline constexpr std::size_t kFillSlab = std::numeric_limits<std::size_t>::max();
core::Array gather_slabs(const double* src, std::size_t len, const core::Dims& out_dims,
                         std::size_t axis, const Runs& runs, const double* fill);

}  // namespace manip

// Lanes along one axis of a row-major list of values: lane i runs through
// flat position base(i) in steps of `inner`, L values long.  Shared by the
// sorts, partitions and sorted searches.
#pragma once

#include <cstddef>

#include "core/array.h"

namespace sorting {

struct Lanes {
    std::size_t L = 1, outer = 1, inner = 1;

    std::size_t count() const { return outer * inner; }
    std::size_t base(std::size_t i) const { return i % inner + L * inner * (i / inner); }

    void read(const double* flat, std::size_t i, double* out) const {
        const double* p = flat + base(i);
        for (std::size_t j = 0; j < L; ++j) out[j] = p[j * inner];
    }
};

// Only for arrays with elements: the other lengths of an empty array may
// multiply past 64 bits, so callers return their empty result first.
inline Lanes lanes_of(const core::Dims& dims, std::size_t axis) {
    core::Slabs s = core::slabs(dims, axis);
    return Lanes{s.len, s.outer, s.inner};
}

}  // namespace sorting

// Reading arrays as flat sequences of truth values, shared by the choice
// functions and the nonzero family.  An element is set when it is not equal
// to 0.0: NaN is set, -0.0 is not.  Only the real part is ever read.
#pragma once

#include <cstddef>
#include <vector>

#include "core/array.h"
#include "core/select.h"

namespace qv::search {

// The elements of `a` in logical row-major order as one axis: a view when `a`
// is row-major contiguous, else a row-major copy.
core::Array flat(const core::Array& a);

// Number of set elements.
std::size_t count_set(const core::Array& a);

// The first `m` elements of the one-axis row-major `x`, as a one-axis view.
inline core::Array head(const core::Array& x, std::size_t m) {
    core::Array v = x;
    v.dims[0] = m;
    return v;
}

// An uninitialised row-major array of these dims (at least one axis) whose
// storage holds one more row: the branch-free compaction loops write every
// element's candidate and advance only past the set ones, so their last
// write may land one row past the result.
inline core::Array with_spare_row(const core::Dims& dims) {
    std::size_t row = 1;
    for (std::size_t k = 1; k < dims.size(); ++k) row = core::checked_mul(row, dims[k]);
    return core::uninit_spare(dims, row);
}

// row(p, stride, len, idx, first) for each run along the last axis, in
// row-major order: idx holds the run's coordinates on the other axes, first
// the flat position of its first element.  Needs at least one axis and at
// least one element.
template <class Row>
void for_rows(const core::Array& a, Row&& row) {
    const std::size_t r = a.ndim();
    const std::size_t len = a.dims[r - 1];
    const std::ptrdiff_t s = a.strides[r - 1];
    core::SmallVec<std::size_t> idx(r - 1, 0);
    // Only axes longer than 1 ever step: a row must not cost one step per
    // length-1 axis.
    core::SmallVec<std::size_t> moving;
    for (std::size_t k = 0; k + 1 < r; ++k)
        if (a.dims[k] > 1) moving.push_back(k);
    const double* p = a.ptr;
    for (std::size_t first = 0;; first += len) {
        row(p, s, len, idx.data(), first);
        std::size_t j = moving.size();
        for (;;) {
            if (j == 0) return;
            const std::size_t k = moving[--j];
            if (++idx[k] < a.dims[k]) {
                p += a.strides[k];
                break;
            }
            p -= std::ptrdiff_t(idx[k] - 1) * a.strides[k];
            idx[k] = 0;
        }
    }
}

// The coordinates of the set elements of `a` (at least one axis): that on
// axis k of the i-th set element goes to cols[k][i * step].  Each column
// needs a spare row (with_spare_row).
void set_coords(const core::Array& a, double* const* cols, std::ptrdiff_t step);

// One float array per axis of `a` listing the coordinates of its set
// elements on that axis; a 0-d `a` gives one array, [0] or [].
std::vector<core::Array> index_lists(const core::Array& a);

}  // namespace qv::search

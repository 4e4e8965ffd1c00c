/*
 * Counts the nonzero elements of an array and lists their coordinates in two passes. count_set
 * gives the number of hits, the columns are sized from it plus a spare row, and set_coords then
 * fills them. Both passes apply the same test, so the count fits what is written as long as the
 * array doesn't change in between. count_set scans a gap-free array straight through and otherwise
 * goes row by row, as set_coords does.
 */
#include "searching/positions.h"

#include "array/shape_ops.h"
#include "core/clones.h"

namespace qv::search {

namespace {

QV_CLONES_AVX2 std::size_t count_unit(const double* __restrict p, std::size_t n) {
    std::size_t c = 0;
    for (std::size_t i = 0; i < n; ++i) c += p[i] != 0.0;
    return c;
}

}  // namespace

core::Array flat(const core::Array& a) {
    const std::size_t n = a.size();
    core::Array v = row_major(a);
    v.dims = core::Dims{n};
    v.strides = core::Strides{1};
    return v;
}

std::size_t count_set(const core::Array& a) {
    if (a.empty_elements()) return 0;
    // The count does not depend on the visiting order.
    if (a.is_gapfree()) return count_unit(a.lowest(), a.size());
    std::size_t c = 0;
    for_rows(a, [&](const double* p, std::ptrdiff_t s, std::size_t len, const std::size_t*,
                    std::size_t) {
        for (std::size_t j = 0; j < len; ++j) c += p[std::ptrdiff_t(j) * s] != 0.0;
    });
    return c;
}

void set_coords(const core::Array& a, double* const* cols, std::ptrdiff_t step) {
    // for_rows calls its row function before it tests for the end, so an empty array must not
    // reach it.
    if (a.empty_elements()) return;
    const std::size_t outer = a.ndim() - 1;
    double* last = cols[outer];
    std::ptrdiff_t at = 0;
    for_rows(a, [&](const double* p, std::ptrdiff_t s, std::size_t len, const std::size_t* idx,
                    std::size_t) {
        const std::ptrdiff_t row_start = at;
        // Branch-free: every element's coordinate is written, and kept only
        // when the element is set (the columns have a spare row).
        for (std::size_t j = 0; j < len; ++j) {
            // For the row 0, 5, 0 with step 1, slot 0 takes 0 and then 1, the 5 moves on to slot
            // 1, and the 2 written there doesn't count.
            last[at] = double(j);
            at += step * std::ptrdiff_t(p[std::ptrdiff_t(j) * s] != 0.0);
        }
        if (at == row_start) return;
        for (std::size_t k = 0; k < outer; ++k)
            for (std::ptrdiff_t i = row_start; i < at; i += step) cols[k][i] = double(idx[k]);
    });
}

std::vector<core::Array> index_lists(const core::Array& a) {
    std::vector<core::Array> out;
    if (a.ndim() == 0) {
        const bool set = *a.ptr != 0.0;
        core::Array only = core::Array::uninit(core::Dims{set ? 1u : 0u});
        if (set) only.ptr[0] = 0.0;
        out.push_back(std::move(only));
        return out;
    }
    const std::size_t count = count_set(a);
    std::vector<double*> cols;
    for (std::size_t k = 0; k < a.ndim(); ++k) {
        // out may reallocate as it grows, but cols points into the arrays' storage, which stays
        // put.
        out.push_back(with_spare_row(core::Dims{count}));
        cols.push_back(out.back().ptr);
    }
    set_coords(a, cols.data(), 1);
    return out;
}

}  // namespace qv::search

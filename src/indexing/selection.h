// The selection a parsed key makes: its checks, its shape, and one plan that
// the reader and the writer both walk.
//
// A plan is a list of walk axes, each an offset table (or an affine step)
// into the array's own storage: one axis per slice, and the broadcast block
// of the index entries flattened into one axis.  Output element t is the sum
// of one table entry per axis, found by an odometer over the walk axes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/array.h"
#include "core/smallvec.h"
#include "indexing/index_key.h"

namespace qv::indexing {

// Full slices for the axes the key does not reach.
void pad_key(KeyList& key, const core::Dims& shape);

bool is_mask(const KeyList& key);

// IndexError "Index out of bounds" for a key longer than `shape` or any index
// outside its axis.
void check_bounds(const KeyList& key, const core::Dims& shape);

// The broadcast shape of the entries other than slices (an integer counts as
// shape ()); ValueError "shape mismatch in advanced index" when they disagree.
core::Dims block_shape(const KeyList& key);

// The selection's shape: the block placed at its first entry when the index
// entries stand together, first otherwise; one axis per slice.
core::Dims selection_dims(const KeyList& key, const core::Dims& block);

// Element count of dims, 0 when a length is 0, else saturating at 2^64 - 1.
std::uint64_t saturating_count(const core::Dims& dims);

struct WalkAxis {
    const std::int64_t* tbl = nullptr;  // null: affine, offset c * mul
    std::ptrdiff_t mul = 0;
    std::size_t len = 0;
    std::ptrdiff_t offset(std::size_t c) const {
        return tbl ? std::ptrdiff_t(tbl[c]) * mul : std::ptrdiff_t(c) * mul;
    }
};

struct Plan {
    std::size_t size = 0;
    std::ptrdiff_t base = 0;
    core::SmallVec<WalkAxis> axes;
    std::vector<std::int64_t> owned;  // a materialised table, when one is needed
    core::Strides strides;            // of the storage the plan was made for
};

// For an array of these dims and strides; the key has passed the checks and
// the selection is not empty.  `block` is block_shape(key) (unused for a mask).
Plan make_plan(const KeyList& key, const core::Dims& dims, const core::Strides& strides,
               const core::Dims& block);

// f(t, offset) for output elements t in [t0, t1), in order.
template <class F>
void walk(const Plan& p, std::size_t t0, std::size_t t1, F&& f) {
    if (t0 >= t1) return;
    const std::size_t na = p.axes.size();
    if (na == 0) {
        f(t0, p.base);
        return;
    }
    core::SmallVec<std::size_t> c(na, 0);
    std::size_t r = t0;
    for (std::size_t i = na; i-- > 0;) {
        c[i] = r % p.axes[i].len;
        r /= p.axes[i].len;
    }
    const WalkAxis& in = p.axes[na - 1];
    std::size_t t = t0;
    for (;;) {
        std::ptrdiff_t outer = p.base;
        for (std::size_t i = 0; i + 1 < na; ++i) outer += p.axes[i].offset(c[i]);
        const std::size_t c0 = c[na - 1];
        const std::size_t run = std::min(in.len - c0, t1 - t);
        if (in.tbl && in.mul == 1) {
            const std::int64_t* tb = in.tbl + c0;
            for (std::size_t j = 0; j < run; ++j) f(t + j, outer + std::ptrdiff_t(tb[j]));
        } else if (in.tbl) {
            const std::int64_t* tb = in.tbl + c0;
            for (std::size_t j = 0; j < run; ++j) f(t + j, outer + std::ptrdiff_t(tb[j]) * in.mul);
        } else {
            std::ptrdiff_t off = outer + std::ptrdiff_t(c0) * in.mul;
            for (std::size_t j = 0; j < run; ++j, off += in.mul) f(t + j, off);
        }
        t += run;
        if (t >= t1) return;
        c[na - 1] = 0;
        for (std::size_t i = na - 1; i-- > 0;) {
            if (++c[i] < p.axes[i].len) break;
            c[i] = 0;
        }
    }
}

}  // namespace qv::indexing

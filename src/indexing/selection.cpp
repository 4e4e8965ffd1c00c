/*
 * Turns a parsed subscript key into a result shape and a plan of storage offsets. The key is
 * padded to one item per axis and bounds-checked, its index entries are broadcast into one block,
 * and the plan is then built from the array's strides. Result shape and plan take their axis order
 * from the same visitor, which is what makes output element t match step t of the walk. Planning
 * does not recheck positions, so the bounds check must come first. A plan may point into the key's
 * own positions, so the key must outlive it unchanged.
 */
#include "indexing/selection.h"

#include <type_traits>

#include "array/shape_ops.h"
#include "broadcast/engine.h"
#include "py/error.h"

namespace qv::indexing {

namespace {

// Merges several lambdas into one visitor, so that std::visit picks the overload for the
// alternative held.
template <class... Ts>
struct Overload : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overload(Ts...) -> Overload<Ts...>;

// An index entry (anything but a slice) seen uniformly: its positions and
// their shape.  An integer is one position of shape ().
struct Entry {
    // Borrowed from the key; for an integer it points at the index inside the variant itself.
    const std::int64_t* v = nullptr;
    std::size_t count = 0;
    std::int64_t lo = 0, hi = 0;
    core::Dims shape;
};

// Returns false for slices and masks and leaves `e` untouched, so callers pass a fresh Entry.
bool entry_of(const IndexSpec& s, Entry& e) {
    return std::visit(
        Overload{[&](const SliceSpec&) { return false; },
                 [&](const IntSpec& i) {
                     e = Entry{&i.index, 1, i.index, i.index, {}};
                     return true;
                 },
                 [&](const IndexList& l) {
                     e = Entry{l.pos.v, l.pos.n, l.pos.lo, l.pos.hi, core::Dims{l.pos.n}};
                     return true;
                 },
                 [&](const IndexArray& a) {
                     e = Entry{a.pos.v, a.pos.n, a.pos.lo, a.pos.hi, a.shape};
                     return true;
                 },
                 [&](const MaskPositions&) { return false; }},
        s);
}

[[noreturn]] void out_of_bounds() { index_out_of_bounds(); }

// Visits the selection's axes in order: block() where the index entries'
// block goes (at the first of them when they stand together, else first),
// slice(k, s) for each slice.
template <class Block, class Slice>
void in_selection_order(const KeyList& key, Block&& block, Slice&& slice) {
    std::size_t first = key.size(), last = 0, count = 0;
    for (std::size_t k = 0; k < key.size(); ++k) {
        if (std::holds_alternative<SliceSpec>(key[k])) continue;
        first = std::min(first, k);
        last = k;
        ++count;
    }
    // Entries on axes 1 and 2 give 2 - 1 + 1 = 2 = count, so they stand together; on axes 0 and 2
    // the span is 3 for 2 entries, so the block goes first. Without entries, block() is not
    // called.
    const bool together = count > 0 && last - first + 1 == count;
    if (count > 0 && !together) block();
    for (std::size_t k = 0; k < key.size(); ++k) {
        if (const auto* s = std::get_if<SliceSpec>(&key[k])) {
            slice(k, *s);
        } else if (together && k == first) {
            block();
        }
    }
}

}  // namespace

// Afterwards item k of a key that is not a mask belongs to axis k, which planning relies on to
// pair it with strides[k]. A key that is too long is left for check_bounds to refuse.
void pad_key(KeyList& key, const core::Dims& shape) {
    if (is_mask(key)) return;
    for (std::size_t k = key.size(); k < shape.size(); ++k)
        key.emplace_back(SliceSpec{0, signed_len(shape[k]), 1});
}

bool is_mask(const KeyList& key) {
    return key.size() == 1 && std::holds_alternative<MaskPositions>(key[0]);
}

void check_bounds(const KeyList& key, const core::Dims& shape) {
    if (is_mask(key)) return;
    // Must precede the loop, which reads shape[k] for every item.
    if (key.size() > shape.size()) out_of_bounds();
    for (std::size_t k = 0; k < key.size(); ++k) {
        Entry e;
        // Positions starts with hi at the lowest signed value, which as unsigned is 2^63 and would
        // fail the test below, so an empty entry is skipped.
        if (!entry_of(key[k], e) || e.count == 0) continue;
        // Testing lo first means hi is not negative when it is cast. On an axis of length 5, index
        // -7 wraps once to -2 and is refused here.
        if (e.lo < 0 || std::uint64_t(e.hi) >= shape[k]) out_of_bounds();
    }
}

// Folds the entry shapes from (), which broadcasts with anything: (3, 1) and then (4) give (3, 4).
core::Dims block_shape(const KeyList& key) {
    core::Dims b;
    for (const IndexSpec& s : key) {
        Entry e;
        if (!entry_of(s, e)) continue;
        core::Dims next;
        if (!bc::broadcast_shape(b, e.shape, next))
            throw core::Error("shape mismatch in advanced index");
        b = next;
    }
    return b;
}

// Lists of 2 positions on axes 0 and 2 around a slice of 6 give (2, 6), as the separated block
// goes first.
core::Dims selection_dims(const KeyList& key, const core::Dims& block) {
    if (is_mask(key)) return core::Dims{std::get<MaskPositions>(key[0]).pos.n};
    core::Dims out;
    in_selection_order(
        key, [&] {
            for (std::size_t d : block) out.push_back(d);
        },
        [&](std::size_t, const SliceSpec& s) { out.push_back(std::size_t(s.count())); });
    return out;
}

std::uint64_t saturating_count(const core::Dims& dims) {
    std::uint64_t n = 1;
    bool over = false;
    for (std::size_t d : dims) {
        if (d == 0) return 0;
        // The stored product wraps on overflow, so only `over` counts from then on. The loop still
        // continues, because a later length of 0 must make the count 0.
        over |= __builtin_mul_overflow(n, std::uint64_t(d), &n);
    }
    return over ? UINT64_MAX : n;
}

namespace {

// The block as one walk axis: the positions of its only varying entry when
// that entry spans the whole block, else a table of summed offsets.
void add_block(Plan& p, const KeyList& key, const core::Strides& strides,
               const core::Dims& block) {
    // Index entries exist in memory, but their broadcast block may not fit.
    const std::size_t nb = core::checked_size(block);
    struct Varying {
        Entry e;
        std::ptrdiff_t stride;
    };
    std::vector<Varying> vary;
    std::size_t first = key.size();
    for (std::size_t k = 0; k < key.size(); ++k) {
        Entry e;
        if (!entry_of(key[k], e)) continue;
        first = std::min(first, k);
        // A single position is the same for the whole block, so it moves the base and needs no
        // table.
        if (e.count == 1) {
            p.base += std::ptrdiff_t(e.v[0]) * strides[k];
        } else {
            vary.push_back({std::move(e), strides[k]});
        }
    }
    // With only single positions the block has one element, already in the base; a plan without
    // axes visits that offset once.
    if (vary.empty()) return;
    // The other entries add at most axes of length 1, so this entry's positions are already in
    // block order and its table is used without copying.
    if (vary.size() == 1 && vary[0].e.count == nb) {
        p.axes.push_back(WalkAxis{vary[0].e.v, vary[0].stride, nb});
        return;
    }
    // Each entry's step per block axis: its row-major stride on the aligned
    // axis, 0 where it has length 1 (or no axis).
    const std::size_t r = block.size();
    // For block (3, 4), an entry of shape (3, 1) gets steps {1, 0} and one of shape (4) gets {0,
    // 1}.
    std::vector<core::SmallVec<std::size_t>> step(vary.size());
    for (std::size_t i = 0; i < vary.size(); ++i) {
        const core::Dims& s = vary[i].e.shape;
        step[i] = core::SmallVec<std::size_t>(r, 0);
        std::size_t acc = 1;
        for (std::size_t j = s.size(); j-- > 0;) {
            if (s[j] > 1) step[i][r - s.size() + j] = acc;
            acc *= s[j];
        }
    }
    p.owned.resize(nb);
    core::SmallVec<std::size_t> c(r, 0);
    // The current position within each entry, updated along with the odometer `c`. Rows [[0], [2]]
    // and columns [1, 3] with strides 10 and 1 produce offsets 1, 3, 21, 23.
    std::vector<std::size_t> at(vary.size(), 0);
    for (std::size_t b = 0; b < nb; ++b) {
        std::ptrdiff_t off = 0;
        for (std::size_t i = 0; i < vary.size(); ++i)
            off += std::ptrdiff_t(vary[i].e.v[at[i]]) * vary[i].stride;
        p.owned[b] = off;
        for (std::size_t j = r; j-- > 0;) {
            if (++c[j] < block[j]) {
                for (std::size_t i = 0; i < vary.size(); ++i) at[i] += step[i][j];
                break;
            }
            // This axis advanced only c[j] - 1 times before running over, so exactly that much is
            // taken back before carrying to the next outer axis.
            for (std::size_t i = 0; i < vary.size(); ++i) at[i] -= (c[j] - 1) * step[i][j];
            c[j] = 0;
        }
    }
    // Strides are already applied, hence the multiplier 1. Moving the plan keeps this pointer
    // valid, but a copy's axis would still point at the source's table.
    p.axes.push_back(WalkAxis{p.owned.data(), 1, nb});
}

}  // namespace

Plan make_plan(const KeyList& key, const core::Dims& dims, const core::Strides& strides,
               const core::Dims& block) {
    Plan p;
    // Kept so that plan_for can reuse the plan for the other part when its strides are equal.
    p.strides = strides;
    if (is_mask(key)) {
        const MaskPositions& m = std::get<MaskPositions>(key[0]);
        const std::size_t n = m.pos.n;
        p.size = n;
        core::Array shape_only;
        shape_only.dims = dims;
        shape_only.strides = strides;
        // In contiguous storage a flat position is the offset itself. Otherwise it is converted:
        // for shape (2, 3) with strides (1, 2), position 4 is element (1, 1) at offset 3.
        if (shape_only.is_c_contiguous()) {
            p.axes.push_back(WalkAxis{m.pos.v, 1, n});
            return p;
        }
        p.owned.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            p.owned[i] = offset_of_flat(shape_only, std::size_t(m.pos.v[i]));
        p.axes.push_back(WalkAxis{p.owned.data(), 1, n});
        return p;
    }
    p.size = std::size_t(saturating_count(selection_dims(key, block)));
    in_selection_order(
        key, [&] { add_block(p, key, strides, block); },
        [&](std::size_t k, const SliceSpec& s) {
            // The start goes into the base and the step into the axis: start 5, stop 0, step -2
            // with stride 1 has 3 positions, at offsets 5, 3 and 1.
            const std::uint64_t n = s.count();
            p.base += std::ptrdiff_t(s.start) * strides[k];
            // With at most one position the step never moves.
            p.axes.push_back(WalkAxis{nullptr, n > 1 ? std::ptrdiff_t(s.step) * strides[k] : 0,
                                      std::size_t(n)});
        });
    return p;
}

}  // namespace qv::indexing

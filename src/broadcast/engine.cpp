/*
 * Shape arithmetic behind broadcasting: one function pairs axes from the right, one bounds the
 * element count, and one predicts the layout flags from which callers choose the result's memory
 * order.
 */
#include "broadcast/engine.h"

#include <cstdint>

namespace bc {

bool broadcast_shape(const core::Dims& a, const core::Dims& b, core::Dims& out) {
    const std::size_t r = a.size() > b.size() ? a.size() : b.size();
    out = core::Dims(r, 0);
    for (std::size_t k = 0; k < r; ++k) {
        // Missing leading axes count as 1: (3,1) with (4) pairs 3 with 1, then 1 with 4, giving
        // (3,4).
        const std::size_t p = k < r - a.size() ? 1 : a[k - (r - a.size())];
        const std::size_t q = k < r - b.size() ? 1 : b[k - (r - b.size())];
        if (p != 1 && q != 1 && p != q) return false;
        out[k] = p == 1 ? q : p;
    }
    return true;
}

std::size_t broadcast_count(const core::Dims& dims) {
    std::uint64_t nz = 1;
    // Zeros are skipped so that an empty result with oversized other axes still fails.
    for (std::size_t d : dims)
        if (d != 0 && (__builtin_mul_overflow(nz, std::uint64_t(d), &nz) ||
                       nz > std::uint64_t(INT64_MAX)))
            throw core::Error("Broadcasting failed");
    return core::checked_size(dims);
}

Facts stretched_copy_facts(const core::Dims& own, const core::Dims& target) {
    const std::size_t r = target.size();
    const std::size_t off = r - own.size();
    core::Dims padded(r, 1);
    for (std::size_t i = 0; i < own.size(); ++i) padded[off + i] = own[i];
    const core::Strides rm = core::default_strides(padded, core::Order::C);
    core::Strides st(r, 0);
    // A stretched axis gets stride 0, so every index along it reads the same element.
    for (std::size_t k = 0; k < r; ++k) st[k] = padded[k] == target[k] ? rm[k] : 0;
    const std::uint32_t flags = core::layout_flags_of(target, st);
    return Facts{flags, core::Array::tendency_of(flags)};
}

}  // namespace bc

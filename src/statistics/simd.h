// Doubles side by side, through the compiler's generic vector extension: two
// (SSE2 or NEON, the width every 64-bit target has) for the folds whose
// order is free, four and eight where a wider instruction set is picked.
#pragma once

#include <cstddef>
#include <cstring>

namespace qv::stats {

using Vec2 = double __attribute__((vector_size(16)));
// Wider vectors, for code compiled for an instruction set that has them.
using Vec4 = double __attribute__((vector_size(32)));
using Vec8 = double __attribute__((vector_size(64)));

// The vector of W doubles.
template <std::size_t W>
struct VecOf;
template <>
struct VecOf<2> {
    using type = Vec2;
};
template <>
struct VecOf<4> {
    using type = Vec4;
};
template <>
struct VecOf<8> {
    using type = Vec8;
};

inline Vec2 load2(const double* p) {
    Vec2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline Vec2 splat2(double x) { return Vec2{x, x}; }

// Asks for the two cache lines 2 KiB past p: a long single-thread pass keeps
// more memory requests in flight than the hardware prefetcher alone does.
inline void prefetch_ahead(const double* p) {
    __builtin_prefetch(p + 256);
    __builtin_prefetch(p + 264);
}

}  // namespace qv::stats

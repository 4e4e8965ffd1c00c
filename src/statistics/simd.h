// Two doubles side by side, through the compiler's generic vector extension
// (SSE2 or NEON, the width every 64-bit target has): for the folds whose
// order is free.
#pragma once

#include <cstddef>
#include <cstring>

namespace qv::stats {

using Vec2 = double __attribute__((vector_size(16)));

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

// Vector kernels of the extrema and sums along an axis, built for each vector width
// the processor may have (64 bytes with AVX-512, 32 with AVX2, otherwise 16:
// SSE2 or NEON); the widest the processor has runs.  TRELVAN_STATS_VECTOR_BYTES,
// read once at load and only by tests, narrows it, so that one machine runs
// the kernels of narrower ones.  Every width gives the same values.
//
// NaN is never taken, and an element replaces the best so far only when it
// is strictly better, as in the plain front-to-back walk of a lane.
#pragma once

#include <cstddef>

namespace qv::stats {

struct ExtremeKernels {
    // Of a contiguous lane p[0, n), starting from -inf (largest) or +inf
    // (smallest): the extreme value, its elements folded in any order, so
    // that of +0.0 and -0.0 either may come out.
    double (*value)(const double* p, std::size_t n);
    // The first position of the extreme value, and that value in *best; 0
    // and the start value when no element beats the start value.
    std::size_t (*position)(const double* p, std::size_t n, double* best);
    // Lanes side by side, m rows of them: element k of lane j < w is
    // p[k * stride + j], best[j] (at[j]) the lane's running value (position).
    // `rows` takes the element when it beats best[j]; `rows_at` also sets
    // at[j] to k0 + k then.  The nan forms also take the first element that
    // is not NaN while best[j] is NaN (nothing found yet).  With lanes ls
    // apart (ls != 1; element k of lane j at p[k * stride + j * ls]) the
    // elements are gathered and every row passes at once: for short lanes.
    void (*rows)(double* best, const double* p, std::size_t w, std::size_t m,
                 std::ptrdiff_t stride);
    using RowsAt = void (*)(double* best, double* at, const double* p, std::size_t w,
                            std::size_t m, std::ptrdiff_t stride, std::ptrdiff_t ls, double k0);
    RowsAt rows_at;
    RowsAt rows_nan;  // at is not used
    RowsAt rows_nan_at;
    // Contiguous lanes side by side, w of them, lane j at p + j * ls: best[j]
    // and at[j] as `position` gives them.
    void (*positions)(double* best, double* at, const double* p, std::size_t w, std::size_t m,
                      std::ptrdiff_t ls);
};

struct LaneKernels {
    ExtremeKernels max;
    ExtremeKernels min;
    // Both extrema of p[0, n) in one pass, as `value` gives them.
    void (*min_max)(const double* p, std::size_t n, double* lo, double* hi);
    // `rows` of both.
    void (*rows_min_max)(double* lo, double* hi, const double* p, std::size_t w, std::size_t m,
                         std::ptrdiff_t stride);
    // Sums of lanes side by side, laid out as for `rows`: out[j] = -0.0 +
    // p[j] + p[stride + j] + ... + p[(m - 1) * stride + j], from the left,
    // each term first multiplied by weights[k] when weights is not null.
    // Each lane's additions stay in that order, so every width gives the
    // bits of the plain loop.
    void (*rows_sum)(double* out, const double* p, const double* weights, std::size_t w,
                     std::size_t m, std::ptrdiff_t stride);
    // Lanes in memory order shorter than this go side by side, gathered
    // (`rows_at` and the like), rather than one at a time; contiguous lanes
    // shorter than `positions_below` a vector of them at a time (`positions`).
    std::size_t gather_below;
    std::size_t positions_below;
};

const LaneKernels& lane_kernels();

inline const ExtremeKernels& extreme_kernels(bool max) {
    return max ? lane_kernels().max : lane_kernels().min;
}

}  // namespace qv::stats

#include "statistics/lane_kernels.h"

#include <cstring>
#include <limits>

#include "core/clones.h"
#include "statistics/simd.h"

// The helpers taking vectors are inlined into entry points of their own
// instruction set: no vector crosses a call whose ABI would differ.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace qv::stats {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// x in every slot (V{} + x would make -0.0 +0.0).
template <class V>
[[gnu::always_inline]] inline V splat(double x) {
    V v;
    for (std::size_t l = 0; l < sizeof(V) / sizeof(double); ++l) v[l] = x;
    return v;
}

// Vectors folded side by side: enough to hide the latency of a compare and
// select on every width.
constexpr std::size_t kUnroll = 4;
// Rows of lanes side by side folded into one vector of running values.
constexpr std::size_t kRows = 4;
// Up to this many rows of sums are folded in all at once.
constexpr std::size_t kAllRows = 16;

// Whether v replaces the best so far b: it is better; in the nan forms also
// when it is the first element that is not NaN.  Macros, not functions: a
// mask that a function returns is taken apart element by element.
#define QV_BEATS(v, b) (Max ? (v) > (b) : (v) < (b))
#define QV_NAN_BEATS(v, b) (QV_BEATS(v, b) || ((b) != (b) && (v) == (v)))

// The kernels on vectors of W doubles.  Everything is inlined into the
// entry points below, which are compiled for the width's instruction set.
template <std::size_t W, bool Max>
struct Kernels {
    using V = typename VecOf<W>::type;
    static constexpr std::size_t kStep = kUnroll * W;
    static constexpr double kStart = Max ? -kInf : kInf;

    [[gnu::always_inline]] static inline void prefetch(const double* p) {
        // 2 KiB ahead: a long lane keeps more reads in flight than the
        // hardware prefetcher alone asks for.
        for (std::size_t j = 0; j < kStep; j += 8) __builtin_prefetch(p + j + 256);
    }

    // Each slot keeps the first position of its own best value, its
    // elements coming in increasing position; the first position of the
    // best value overall is the least among the slots that hold it.
    [[gnu::always_inline]] static inline std::size_t position(const double* p, std::size_t n,
                                                              double* best) {
        V b[kUnroll], at[kUnroll], ix[kUnroll];
        for (std::size_t u = 0; u < kUnroll; ++u) {
            b[u] = V{} + kStart;
            at[u] = V{};
            for (std::size_t l = 0; l < W; ++l) ix[u][l] = double(u * W + l);
        }
        std::size_t i = 0;
        for (; i + kStep <= n; i += kStep) {
            prefetch(p + i);
            for (std::size_t u = 0; u < kUnroll; ++u) {
                V v;
                std::memcpy(&v, p + i + u * W, sizeof v);
                const auto t = QV_BEATS(v, b[u]);
                b[u] = t ? v : b[u];
                at[u] = t ? ix[u] : at[u];
                ix[u] += double(kStep);
            }
        }
        // The slots of one vector take those of the others first: the
        // better value, or of equal ones the smaller position.
        for (std::size_t u = 1; u < kUnroll; ++u) {
            const V lower = at[u] < at[0] ? at[u] : at[0];
            V a = QV_BEATS(b[u], b[0]) ? at[u] : at[0];
            a = b[u] == b[0] ? lower : a;
            b[0] = QV_BEATS(b[u], b[0]) ? b[u] : b[0];
            at[0] = a;
        }
        double r = kStart;
        for (std::size_t l = 0; l < W; ++l) r = QV_BEATS(b[0][l], r) ? b[0][l] : r;
        double a = kInf;
        for (std::size_t l = 0; l < W; ++l)
            if (b[0][l] == r && at[0][l] < a) a = at[0][l];
        for (; i < n; ++i) {
            if (QV_BEATS(p[i], r)) {
                r = p[i];
                a = double(i);
            }
        }
        *best = r;
        return std::size_t(a);
    }
};

// The smallest (Lo) and the largest (Hi) element of a contiguous lane, its
// elements folded in any order, NaN never taken; +inf and -inf when there
// is none.
template <std::size_t W, bool Lo, bool Hi>
[[gnu::always_inline]] inline void fold_lane(const double* p, std::size_t n, double* lo,
                                             double* hi) {
    using K = Kernels<W, Hi>;
    using V = typename K::V;
    V l[kUnroll], h[kUnroll];
    for (std::size_t u = 0; u < kUnroll; ++u) {
        l[u] = V{} + kInf;
        h[u] = V{} - kInf;
    }
    std::size_t i = 0;
    for (; i + K::kStep <= n; i += K::kStep) {
        K::prefetch(p + i);
        for (std::size_t u = 0; u < kUnroll; ++u) {
            V v;
            std::memcpy(&v, p + i + u * W, sizeof v);
            if (Lo) l[u] = v < l[u] ? v : l[u];
            if (Hi) h[u] = v > h[u] ? v : h[u];
        }
    }
    for (; i + W <= n; i += W) {
        V v;
        std::memcpy(&v, p + i, sizeof v);
        if (Lo) l[0] = v < l[0] ? v : l[0];
        if (Hi) h[0] = v > h[0] ? v : h[0];
    }
    for (std::size_t u = 1; u < kUnroll; ++u) {
        if (Lo) l[0] = l[u] < l[0] ? l[u] : l[0];
        if (Hi) h[0] = h[u] > h[0] ? h[u] : h[0];
    }
    double a = kInf, b = -kInf;
    for (std::size_t k = 0; k < W; ++k) {
        a = l[0][k] < a ? l[0][k] : a;
        b = h[0][k] > b ? h[0][k] : b;
    }
    for (; i < n; ++i) {
        a = p[i] < a ? p[i] : a;
        b = p[i] > b ? p[i] : b;
    }
    if (Lo) *lo = a;
    if (Hi) *hi = b;
}

// Element v of a lane, numbered k, taken into its running value b and
// position a (At) when it beats b; in the nan forms (Nan) also when it is
// the first that is not NaN.  Each select on a comparison of its own: masks
// combined by & and |, or selects nested in one expression, are taken apart
// element by element where this body is first compiled.
template <bool Max, bool Nan, bool At, class V>
[[gnu::always_inline]] inline void take(V v, V& b, V& a, double k) {
    V nb = QV_BEATS(v, b) ? v : b;
    if constexpr (At) {
        const V kv = V{} + k;
        V na = QV_BEATS(v, b) ? kv : a;
        if constexpr (Nan) {
            const V found = v == v ? kv : a;
            na = b == b ? na : found;
        }
        a = na;
    }
    if constexpr (Nan) {
        const V found = v == v ? v : b;
        nb = b == b ? nb : found;
    }
    b = nb;
}

template <bool Max, bool Nan, bool At>
[[gnu::always_inline]] inline void take_one(double v, double& b, double* a, double k) {
    if (Nan ? QV_NAN_BEATS(v, b) : QV_BEATS(v, b)) {
        b = v;
        if constexpr (At) *a = k;
    }
}

// Rows of lanes side by side, m of them, row k at p + k * stride and
// numbered k0 + k: the smallest (Lo) and the largest (Hi) of each lane j < w
// folded into lo[j] and hi[j]; of one side only, also its nan form (Nan) and
// the positions of the elements taken, in at[j] (At).  A few rows at a time
// pass through each vector of running values while it is in a register.
template <std::size_t W, bool Lo, bool Hi, bool Nan = false, bool At = false>
[[gnu::always_inline]] inline void fold_rows(double* lo, double* hi, double* at, const double* p,
                                             std::size_t w, std::size_t m,
                                             std::ptrdiff_t stride, double k0) {
    static_assert(Lo != Hi || !(Nan || At), "the nan forms and positions fold one side");
    using V = typename VecOf<W>::type;
    for (std::size_t k = 0; k < m; k += kRows) {
        const std::size_t r = m - k < kRows ? m - k : kRows;
        const double* q = p + std::ptrdiff_t(k) * stride;
        const double first_k = k0 + double(k);
        std::size_t j = 0;
        for (; j + W <= w; j += W) {
            V l{}, h{}, a{};
            if constexpr (Lo) std::memcpy(&l, lo + j, sizeof l);
            if constexpr (Hi) std::memcpy(&h, hi + j, sizeof h);
            if constexpr (At) std::memcpy(&a, at + j, sizeof a);
            for (std::size_t i = 0; i < r; ++i) {
                V v;
                std::memcpy(&v, q + std::ptrdiff_t(i) * stride + j, sizeof v);
                if constexpr (Lo) take<false, Nan, At>(v, l, a, first_k + double(i));
                if constexpr (Hi) take<true, Nan, At>(v, h, a, first_k + double(i));
            }
            if constexpr (Lo) std::memcpy(lo + j, &l, sizeof l);
            if constexpr (Hi) std::memcpy(hi + j, &h, sizeof h);
            if constexpr (At) std::memcpy(at + j, &a, sizeof a);
        }
        for (; j < w; ++j) {
            for (std::size_t i = 0; i < r; ++i) {
                const double v = q[std::ptrdiff_t(i) * stride + j];
                if constexpr (Lo) take_one<false, Nan, At>(v, lo[j], at + j, first_k + double(i));
                if constexpr (Hi) take_one<true, Nan, At>(v, hi[j], at + j, first_k + double(i));
            }
        }
    }
}

#undef QV_NAN_BEATS
#undef QV_BEATS

// Rows k0, ..., k0 + r - 1 of the sums of lanes side by side
// (LaneKernels::rows_sum) into out[j] for the lanes from j on, vectors of W
// while they fit, then one each of W / 2, W / 4, ...: a narrow run still
// goes by vectors.  Returns the lanes left, fewer than two.
template <std::size_t W, bool Weighted>
[[gnu::always_inline]] inline std::size_t sum_columns(double* out, const double* q,
                                                      const double* weights, std::size_t j,
                                                      std::size_t w, std::size_t k0,
                                                      std::size_t r, std::ptrdiff_t stride) {
    using V = typename VecOf<W>::type;
    for (; j + W <= w; j += W) {
        V a = splat<V>(-0.0);
        if (k0 > 0) std::memcpy(&a, out + j, sizeof a);
        for (std::size_t i = 0; i < r; ++i) {
            V v;
            std::memcpy(&v, q + std::ptrdiff_t(i) * stride + j, sizeof v);
            if constexpr (Weighted) v = v * splat<V>(weights[k0 + i]);
            a = a + v;
        }
        std::memcpy(out + j, &a, sizeof a);
    }
    if constexpr (W > 2) return sum_columns<W / 2, Weighted>(out, q, weights, j, w, k0, r, stride);
    return j;
}

// A few rows at a time pass through each vector of running sums in a
// register.
template <std::size_t W, bool Weighted>
[[gnu::always_inline]] inline void sum_rows(double* out, const double* p, const double* weights,
                                            std::size_t w, std::size_t m,
                                            std::ptrdiff_t stride) {
    // Few rows all pass at once: each is then read front to back in one go.
    const std::size_t rows = m <= kAllRows ? m : kRows;
    for (std::size_t k = 0; k < m; k += rows) {
        const std::size_t r = m - k < rows ? m - k : rows;
        const double* q = p + std::ptrdiff_t(k) * stride;
        for (std::size_t j = sum_columns<W, Weighted>(out, q, weights, 0, w, k, r, stride); j < w;
             ++j) {
            double a = k > 0 ? out[j] : -0.0;
            for (std::size_t i = 0; i < r; ++i) {
                double v = q[std::ptrdiff_t(i) * stride + j];
                if constexpr (Weighted) v = v * weights[k + i];
                a = a + v;
            }
            out[j] = a;
        }
    }
}

// The entry points of one width, compiled with ATTR.
#define QV_LANE_KERNELS(NAME, W, ATTR)                                                          \
    template <bool Max>                                                                         \
    ATTR double NAME##_value(const double* p, std::size_t n) {                                  \
        double r;                                                                               \
        fold_lane<W, !Max, Max>(p, n, &r, &r);                                                  \
        return r;                                                                               \
    }                                                                                           \
    template <bool Max>                                                                         \
    ATTR std::size_t NAME##_position(const double* p, std::size_t n, double* best) {            \
        return Kernels<W, Max>::position(p, n, best);                                           \
    }                                                                                           \
    ATTR void NAME##_min_max(const double* p, std::size_t n, double* lo, double* hi) {          \
        fold_lane<W, true, true>(p, n, lo, hi);                                                 \
    }                                                                                           \
    template <bool Max>                                                                         \
    ATTR void NAME##_rows(double* best, const double* p, std::size_t w, std::size_t m,          \
                          std::ptrdiff_t stride) {                                              \
        fold_rows<W, !Max, Max>(best, best, nullptr, p, w, m, stride, 0.0);                     \
    }                                                                                           \
    ATTR void NAME##_rows_min_max(double* lo, double* hi, const double* p, std::size_t w,       \
                                  std::size_t m, std::ptrdiff_t stride) {                       \
        fold_rows<W, true, true>(lo, hi, nullptr, p, w, m, stride, 0.0);                        \
    }                                                                                           \
    template <bool Max, bool Nan, bool At>                                                      \
    ATTR void NAME##_rows_by(double* best, double* at, const double* p, std::size_t w,          \
                             std::size_t m, std::ptrdiff_t stride, double k0) {                 \
        fold_rows<W, !Max, Max, Nan, At>(best, best, at, p, w, m, stride, k0);                  \
    }                                                                                           \
    ATTR void NAME##_rows_sum(double* out, const double* p, const double* weights,              \
                              std::size_t w, std::size_t m, std::ptrdiff_t stride) {            \
        if (weights)                                                                            \
            sum_rows<W, true>(out, p, weights, w, m, stride);                                   \
        else                                                                                    \
            sum_rows<W, false>(out, p, weights, w, m, stride);                                  \
    }                                                                                           \
    template <bool Max>                                                                         \
    constexpr ExtremeKernels NAME##_side{NAME##_value<Max>, NAME##_position<Max>,               \
                                         NAME##_rows<Max>,  NAME##_rows_by<Max, false, true>,   \
                                         NAME##_rows_by<Max, true, false>,                      \
                                         NAME##_rows_by<Max, true, true>};                      \
    constexpr LaneKernels NAME##_kernels{NAME##_side<true>, NAME##_side<false>, NAME##_min_max, \
                                         NAME##_rows_min_max, NAME##_rows_sum};

QV_LANE_KERNELS(base, 2, )

#ifdef QV_X86_TARGETS
QV_LANE_KERNELS(avx2, 4, [[gnu::target("avx2")]])
QV_LANE_KERNELS(wide, 8, [[gnu::target("arch=x86-64-v4")]])
#endif

const LaneKernels& pick() {
    [[maybe_unused]] const std::size_t bytes = kernel_vector_bytes("TRELVAN_STATS_VECTOR_BYTES");
#ifdef QV_X86_TARGETS
    if (bytes == 64) return wide_kernels;
    if (bytes == 32) return avx2_kernels;
#endif
    return base_kernels;
}

}  // namespace

const LaneKernels& lane_kernels() {
    static const LaneKernels& k = pick();
    return k;
}

}  // namespace qv::stats

#include "statistics/lane_kernels.h"

#include <cstring>
#include <limits>
#include <utility>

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
// Contiguous lanes shorter than this go a vector of them at a time: longer
// ones are read faster one at a time.
constexpr std::size_t kPositionsBelow = 128;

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
    // 0, 1, 2, ...: the slots' positions in a vector.
    [[gnu::always_inline]] static inline V iota() {
        return [&]<std::size_t... L>(std::index_sequence<L...>) {
            return V{double(L)...};
        }(std::make_index_sequence<W>{});
    }

    [[gnu::always_inline]] static inline void prefetch(const double* p) {
        // 2 KiB ahead: a long lane keeps more reads in flight than the
        // hardware prefetcher alone asks for.
        for (std::size_t j = 0; j < kStep; j += 8) __builtin_prefetch(p + j + 256);
    }

    // Slot b, a takes slot c, d of another vector: the better value, or of
    // equal ones the smaller position.
    [[gnu::always_inline]] static inline void merge(V& b, V& a, V c, V d) {
        const V lower = d < a ? d : a;
        V na = QV_BEATS(c, b) ? d : a;
        na = c == b ? lower : na;
        b = QV_BEATS(c, b) ? c : b;
        a = na;
    }

    // Element v of each slot, at positions k, taken into b, a when better.
    [[gnu::always_inline]] static inline void take_at(V v, V k, V& b, V& a) {
        const auto t = QV_BEATS(v, b);
        b = t ? v : b;
        a = t ? k : a;
    }

    // The slots of v each other's: H, then H / 2, ... apart.
    template <std::size_t H>
    [[gnu::always_inline]] static inline V swapped(V v) {
        return [&]<std::size_t... L>(std::index_sequence<L...>) {
            return __builtin_shufflevector(v, v, (L ^ H)...);
        }(std::make_index_sequence<W>{});
    }
    template <std::size_t H>
    [[gnu::always_inline]] static inline void merge_slots(V& b, V& a) {
        if constexpr (H > 0) {
            merge(b, a, swapped<H>(b), swapped<H>(a));
            merge_slots<H / 2>(b, a);
        }
    }

    // Each slot keeps the first position of its own best value, its
    // elements coming in increasing position; the first position of the
    // best value overall is the least among the slots that hold it.  The
    // last W elements are looked at again rather than one by one: in each
    // slot they come after all it has seen, and an element seen twice keeps
    // its position.
    [[gnu::always_inline]] static inline std::size_t position(const double* p, std::size_t n,
                                                              double* best) {
        V b[kUnroll], at[kUnroll], ix[kUnroll];
        for (std::size_t u = 0; u < kUnroll; ++u) {
            b[u] = V{} + kStart;
            at[u] = V{};
            ix[u] = iota() + double(u * W);
        }
        std::size_t i = 0;
        for (; i + kStep <= n; i += kStep) {
            prefetch(p + i);
            for (std::size_t u = 0; u < kUnroll; ++u) {
                V v;
                std::memcpy(&v, p + i + u * W, sizeof v);
                take_at(v, ix[u], b[u], at[u]);
                ix[u] += double(kStep);
            }
        }
        double r = kStart, a = 0.0;
        if (n >= W) {
            for (; i + W <= n; i += W) {
                V v;
                std::memcpy(&v, p + i, sizeof v);
                take_at(v, iota() + double(i), b[0], at[0]);
            }
            if (i < n) {
                V v;
                std::memcpy(&v, p + n - W, sizeof v);
                take_at(v, iota() + double(n - W), b[0], at[0]);
                i = n;
            }
            for (std::size_t u = 1; u < kUnroll; ++u) merge(b[0], at[0], b[u], at[u]);
            merge_slots<W / 2>(b[0], at[0]);
            r = b[0][0];
            a = at[0][0];
        }
        for (; i < n; ++i) {
            if (QV_BEATS(p[i], r)) {
                r = p[i];
                a = double(i);
            }
        }
        *best = r;
        return std::size_t(a);
    }

    // The shuffle of x and y, block by block of 2H slots: the first H slots
    // of a block from x, the next H from y, each the lower (or upper) half
    // of that block of its source.
    static constexpr int half(std::size_t s, std::size_t H, bool upper) {
        const std::size_t from = s / (2 * H) * (2 * H) + s % (2 * H) % H + (upper ? H : 0);
        return int(s % (2 * H) < H ? from : W + from);
    }
    template <std::size_t H, bool Upper>
    [[gnu::always_inline]] static inline V halves(V x, V y) {
        return [&]<std::size_t... L>(std::index_sequence<L...>) {
            return __builtin_shufflevector(x, y, half(L, H, Upper)...);
        }(std::make_index_sequence<W>{});
    }

    // Vectors t and t + H (t < H) become vector t, block by block of 2H
    // slots the halves of t then those of t + H, each half the merge of the
    // two halves of its block.  From H = W / 2 down to 1: slot l of vector 0
    // ends as the merge of all slots of vector l.
    template <std::size_t H>
    [[gnu::always_inline]] static inline void merge_across(V* b, V* a) {
        for (std::size_t t = 0; t < H; ++t) {
            V lb = halves<H, false>(b[t], b[t + H]), la = halves<H, false>(a[t], a[t + H]);
            merge(lb, la, halves<H, true>(b[t], b[t + H]), halves<H, true>(a[t], a[t + H]));
            b[t] = lb;
            a[t] = la;
        }
        if constexpr (H > 1) merge_across<H / 2>(b, a);
    }

    // W lanes of n >= W elements, lane l at p + l * ls: slot l of best and
    // at as `position` gives them for lane l.  kChains vectors of slots per
    // lane, so that narrow vectors keep enough compares in flight; the last
    // W elements looked at again as there.
    static constexpr std::size_t kChains = W < 4 ? 4 / W : 1;
    [[gnu::always_inline]] static inline void positions(const double* p, std::size_t n,
                                                        std::ptrdiff_t ls, V& best, V& at) {
        V b[kChains][W], a[kChains][W];
        for (std::size_t c = 0; c < kChains; ++c)
            for (std::size_t l = 0; l < W; ++l) {
                b[c][l] = V{} + kStart;
                a[c][l] = V{};
            }
        const auto step = [&](std::size_t i, std::size_t c) {
            const V k = iota() + double(i);
            for (std::size_t l = 0; l < W; ++l) {
                V v;
                std::memcpy(&v, p + std::ptrdiff_t(l) * ls + i, sizeof v);
                take_at(v, k, b[c][l], a[c][l]);
            }
        };
        std::size_t i = 0;
        for (; i + kChains * W <= n; i += kChains * W)
            for (std::size_t c = 0; c < kChains; ++c) step(i + c * W, c);
        for (; i + W <= n; i += W) step(i, 0);
        if (i < n) step(n - W, 0);
        for (std::size_t c = 1; c < kChains; ++c)
            for (std::size_t l = 0; l < W; ++l) merge(b[0][l], a[0][l], b[c][l], a[c][l]);
        merge_across<W / 2>(b[0], a[0]);
        best = b[0][0];
        at = a[0][0];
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

// Element i of W lanes, lane l's at q[l * ls]: a gathered vector.
template <class V, std::size_t W>
[[gnu::always_inline]] inline V gather(const double* q, std::ptrdiff_t ls) {
    V v;
    for (std::size_t l = 0; l < W; ++l) v[l] = q[std::ptrdiff_t(l) * ls];
    return v;
}

// Rows of lanes side by side, m of them, row k at p + k * stride and
// numbered k0 + k: the smallest (Lo) and the largest (Hi) of each lane j < w
// folded into lo[j] and hi[j]; of one side only, also its nan form (Nan) and
// the positions of the elements taken, in at[j] (At).  A few rows at a time
// pass through each vector of running values while it is in a register.
// Across: lane j starts at p + j * ls rather than p + j, its elements
// gathered, and every row passes at once (for short lanes).
template <std::size_t W, bool Lo, bool Hi, bool Nan = false, bool At = false, bool Across = false>
[[gnu::always_inline]] inline void fold_rows(double* lo, double* hi, double* at, const double* p,
                                             std::size_t w, std::size_t m,
                                             std::ptrdiff_t stride, double k0,
                                             std::ptrdiff_t ls = 1) {
    static_assert(Lo != Hi || !(Nan || At), "the nan forms and positions fold one side");
    using V = typename VecOf<W>::type;
    if constexpr (!Across) ls = 1;
    const std::size_t rows = Across ? m : kRows;
    for (std::size_t k = 0; k < m; k += rows) {
        const std::size_t r = m - k < rows ? m - k : rows;
        const double* q = p + std::ptrdiff_t(k) * stride;
        const double first_k = k0 + double(k);
        std::size_t j = 0;
        for (; j + W <= w; j += W) {
            V l{}, h{}, a{};
            if constexpr (Lo) std::memcpy(&l, lo + j, sizeof l);
            if constexpr (Hi) std::memcpy(&h, hi + j, sizeof h);
            if constexpr (At) std::memcpy(&a, at + j, sizeof a);
            const double* qj = q + std::ptrdiff_t(j) * ls;
            for (std::size_t i = 0; i < r; ++i) {
                V v;
                if constexpr (Across)
                    v = gather<V, W>(qj + std::ptrdiff_t(i) * stride, ls);
                else
                    std::memcpy(&v, qj + std::ptrdiff_t(i) * stride, sizeof v);
                if constexpr (Lo) take<false, Nan, At>(v, l, a, first_k + double(i));
                if constexpr (Hi) take<true, Nan, At>(v, h, a, first_k + double(i));
            }
            if constexpr (Lo) std::memcpy(lo + j, &l, sizeof l);
            if constexpr (Hi) std::memcpy(hi + j, &h, sizeof h);
            if constexpr (At) std::memcpy(at + j, &a, sizeof a);
        }
        for (; j < w; ++j) {
            const double* qj = q + std::ptrdiff_t(j) * ls;
            for (std::size_t i = 0; i < r; ++i) {
                const double v = qj[std::ptrdiff_t(i) * stride];
                if constexpr (Lo) take_one<false, Nan, At>(v, lo[j], at + j, first_k + double(i));
                if constexpr (Hi) take_one<true, Nan, At>(v, hi[j], at + j, first_k + double(i));
            }
        }
    }
}

// Contiguous lanes side by side, w of them, lane j at p + j * ls: best[j]
// and at[j] as Kernels::position gives them, W lanes at a time.
template <std::size_t W, bool Max>
[[gnu::always_inline]] inline void lanes_positions(double* best, double* at, const double* p,
                                                   std::size_t w, std::size_t m,
                                                   std::ptrdiff_t ls) {
    using K = Kernels<W, Max>;
    std::size_t j = 0;
    for (; m >= W && j + W <= w; j += W) {
        typename K::V b, a;
        K::positions(p + std::ptrdiff_t(j) * ls, m, ls, b, a);
        std::memcpy(best + j, &b, sizeof b);
        std::memcpy(at + j, &a, sizeof a);
    }
    for (; j < w; ++j) at[j] = double(K::position(p + std::ptrdiff_t(j) * ls, m, best + j));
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
                             std::size_t m, std::ptrdiff_t stride, std::ptrdiff_t ls,           \
                             double k0) {                                                       \
        if (ls == 1) return fold_rows<W, !Max, Max, Nan, At>(best, best, at, p, w, m, stride, k0); \
        fold_rows<W, !Max, Max, Nan, At, true>(best, best, at, p, w, m, stride, k0, ls);        \
    }                                                                                           \
    ATTR void NAME##_rows_sum(double* out, const double* p, const double* weights,              \
                              std::size_t w, std::size_t m, std::ptrdiff_t stride) {            \
        if (weights)                                                                            \
            sum_rows<W, true>(out, p, weights, w, m, stride);                                   \
        else                                                                                    \
            sum_rows<W, false>(out, p, weights, w, m, stride);                                  \
    }                                                                                           \
    template <bool Max>                                                                         \
    ATTR void NAME##_positions(double* best, double* at, const double* p, std::size_t w,        \
                               std::size_t m, std::ptrdiff_t ls) {                              \
        lanes_positions<W, Max>(best, at, p, w, m, ls);                                         \
    }                                                                                           \
    template <bool Max>                                                                         \
    constexpr ExtremeKernels NAME##_side{NAME##_value<Max>,                                     \
                                         NAME##_position<Max>,                                  \
                                         NAME##_rows<Max>,                                      \
                                         NAME##_rows_by<Max, false, true>,                      \
                                         NAME##_rows_by<Max, true, false>,                      \
                                         NAME##_rows_by<Max, true, true>,                       \
                                         NAME##_positions<Max>};                                \
    constexpr LaneKernels NAME##_kernels{NAME##_side<true>, NAME##_side<false>, NAME##_min_max, \
                                         NAME##_rows_min_max, NAME##_rows_sum, W, kPositionsBelow};

QV_LANE_KERNELS(base, 2, )

#ifdef QV_X86_TARGETS
QV_LANE_KERNELS(avx2, 4, [[gnu::target("avx2")]])
QV_LANE_KERNELS(wide, 8, [[gnu::target("arch=x86-64-v4")]])
#endif

}  // namespace

const LaneKernels& lane_kernels() {
    static const LaneKernels& k =
        kernels_by_width("TRELVAN_STATS_VECTOR_BYTES", base_kernels,
                         QV_X86_ONLY(&avx2_kernels), QV_X86_ONLY(&wide_kernels));
    return k;
}

}  // namespace qv::stats

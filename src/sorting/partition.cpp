// partition and argpartition: every lane along an axis rearranged so that the
// values of the chosen ranks stand where a full sort would put them.
//
// The two use different selections (a median-of-three scan from both ends
// for the values, a middle-pivot single scan for the positions), so the
// elements between ranks can come out in different orders.  With several
// ranks each selection after the first works only on the positions after the
// previous rank, so an earlier rank is never moved again.
//
// NaN goes after every number, in lane order, where the sort puts it; the
// numbers before it are partitioned as a lane of their own.  The selections
// compare with a plain `<`, which NaN defeats, so NaN is looked for first:
// by the value selection in its first pass, which reads every element
// anyway, and for positions while the pairs are built.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "core/array.h"
#include "core/clones.h"
#include "py/args.h"
#include "py/module.h"
#include "py/sequence.h"
#include "sorting/lanes.h"
#include "sorting/stable_sort.h"
#include "sorting/value_sort.h"

namespace qv {

namespace {

// kth in the form the lanes use: a negative rank counts from the end once;
// every rank must then lie in [0, L).  Ascending, without duplicates.
std::vector<std::size_t> normalize_kth(const std::vector<std::int64_t>& kth, std::size_t L) {
    std::vector<std::size_t> ranks;
    ranks.reserve(kth.size());
    for (std::int64_t k : kth) {
        // Still negative after adding L wraps to far above any axis length.
        std::uint64_t r = std::uint64_t(k);
        if (k < 0) r += L;
        if (r >= L) throw core::Error("kth out of bounds");
        ranks.push_back(std::size_t(r));
    }
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    return ranks;
}

// Both selections can take time quadratic in the lane length (a lane that
// rises and falls again does it to the positions' selection).  Past this many
// elements scanned for one rank the range still open is finished by a
// selection of bounded cost: the rank then still ends in place, with smaller
// values before it and larger after, but the others may stand elsewhere than
// the plain passes would have left them.  Lanes of some ten thousand elements
// never get there.
std::uint64_t scan_budget(std::size_t n) { return (std::uint64_t(1) << 26) + 64 * std::uint64_t(n); }

// --- values -------------------------------------------------------------------------------

void insertion_sort(double* z, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const double x = z[i];
        std::size_t j = i;
        for (; j > 0 && z[j - 1] > x; --j) z[j] = z[j - 1];
        z[j] = x;
    }
}

// Elements examined at once at each end: long blocks for long ranges, short
// ones so that short ranges are not left to the element-by-element loop.
constexpr std::size_t kBlock = 256, kShortBlock = 64, kLongRange = 2048;
static_assert(kBlock <= 256, "distances within a block are kept in bytes");

// Offsets of the set bits of a 4-bit mask, packed one byte each from the low end.
constexpr std::array<std::uint32_t, 16> kBitOffsets = [] {
    std::array<std::uint32_t, 16> t{};
    for (unsigned m = 0; m < 16; ++m) {
        unsigned n = 0;
        for (unsigned b = 0; b < 4; ++b)
            if (m >> b & 1) t[m] |= b << (8 * n++);
    }
    return t;
}();
constexpr std::array<std::uint8_t, 16> kBitCounts = {0, 1, 1, 2, 1, 2, 2, 3,
                                                     1, 2, 2, 3, 2, 3, 3, 4};

// A 4-bit mask with its bits in the other order.
constexpr std::array<std::uint8_t, 16> kReversed = {0, 8, 4, 12, 2, 10, 6, 14,
                                                    1, 9, 5, 13, 3, 11, 7, 15};

// The four values from q (copied to out on the way with Copy) as a mask:
// bit b set when q[b] >= p (Up) or q[b] <= p, false with NaN; with Watch,
// bit 4 set when one of them is NaN.
template <bool Up, bool Copy, bool Watch>
inline unsigned mask_of_four(const double* q, double* out, double p) {
#if defined(__SSE2__)
    const __m128d pp = _mm_set1_pd(p);
    const __m128d a = _mm_loadu_pd(q), b = _mm_loadu_pd(q + 2);
    if constexpr (Copy) {
        _mm_storeu_pd(out, a);
        _mm_storeu_pd(out + 2, b);
    }
    const unsigned nan = Watch && _mm_movemask_pd(_mm_cmpunord_pd(a, b)) != 0;
    if constexpr (Up) {
        return unsigned(_mm_movemask_pd(_mm_cmpge_pd(a, pp))) |
               unsigned(_mm_movemask_pd(_mm_cmpge_pd(b, pp))) << 2 | nan << 4;
    } else {
        return unsigned(_mm_movemask_pd(_mm_cmple_pd(a, pp))) |
               unsigned(_mm_movemask_pd(_mm_cmple_pd(b, pp))) << 2 | nan << 4;
    }
#else
    double v[4];
    std::memcpy(v, q, sizeof v);
    if constexpr (Copy) std::memcpy(out, v, sizeof v);
    unsigned m = 0;
    for (unsigned i = 0; i < 4; ++i) {
        m |= unsigned(Up ? v[i] >= p : v[i] <= p) << i;
        m |= unsigned(Watch && v[i] != v[i]) << 4;
    }
    return m;
#endif
}

// The elements that stop a scan among `block` of them, in the order the scan
// meets them: upward from z[from] those >= p, downward from z[from] those
// <= p.  Writes their distances from `from` (plus up to 3 bytes of slack)
// and returns how many there are; with Watch, `nan` is set when the block
// holds NaN.  With Copy the block is read from src and copied into z on the way.
template <bool Up, bool Copy, bool Watch>
std::size_t find_stops(double* z, const double* src, std::size_t from, std::size_t block,
                       double p, std::uint8_t* out, bool& nan) {
    std::size_t n = 0;
    unsigned seen = 0;
    for (std::size_t t = 0; t < block; t += 4) {
        const std::size_t at = Up ? from + t : from - t - 3;
        const unsigned bits = mask_of_four<Up, Copy, Watch>((Copy ? src : z) + at, z + at, p);
        seen |= bits;
        // downwards the scan meets the highest address first
        const unsigned m = Up ? bits & 15 : kReversed[bits & 15];
        const std::uint32_t offsets = kBitOffsets[m] + std::uint32_t(t) * 0x01010101u;
        std::memcpy(out + n, &offsets, sizeof offsets);
        n += kBitCounts[m];
    }
    nan |= (seen & 16) != 0;
    return n;
}

// z[from, from + n) = src[from, from + n), except z[keep], which holds its
// value already.
void copy_keeping(double* z, const double* src, std::size_t from, std::size_t n,
                  std::size_t keep) {
    const double kept = z[keep];
    std::memcpy(z + from, src + from, n * sizeof(double));
    if (keep - from < n) z[keep] = kept;
}

// find_stops on the block from `from` whose lowest position is `low`, copying
// it from src first when src is given; z[keep] is not copied, as z holds its
// value already.
template <bool Up, bool Watch>
std::size_t stops_in_block(double* z, const double* src, std::size_t from, std::size_t low,
                           std::size_t block, std::size_t keep, double p, std::uint8_t* out,
                           bool& nan) {
    if (!src) return find_stops<Up, false, Watch>(z, nullptr, from, block, p, out, nan);
    if (keep - low >= block) return find_stops<Up, true, Watch>(z, src, from, block, p, out, nan);
    copy_keeping(z, src, low, block, keep);
    return find_stops<Up, false, Watch>(z, nullptr, from, block, p, out, nan);
}

// One pass of the scan from both ends over z(lo + 1, hi) around the pivot
// p = z[lo + 1] (not NaN); returns where the downward scan ends.  With `src`,
// z(lo + 1, hi) still has to be copied from there, except z[keep]: each
// part is copied just before the scan first reads it, so the lane is read
// from memory once for the copy and the pass together.  With Watch, `nan` is
// set when z(lo + 1, hi) holds NaN.
//
// The k-th element that stops the upward scan is swapped with the k-th that
// stops the downward one, for as long as the first lies below the second.
// While the unexamined middle is long, both ends are examined a block at a
// time without branching and the stops are paired from the two lists; the
// rest runs element by element from where the last swap left the scans,
// which gives the very swaps of the plain loop.
template <bool Watch>
std::size_t scan_pass(double* z, std::size_t lo, std::size_t hi, double p, const double* src,
                      std::size_t keep, bool& nan) {
    std::uint8_t left[kBlock + 4], right[kBlock + 4];
    const std::size_t block = hi - lo >= kLongRange ? kBlock : kShortBlock;
    std::size_t nl = 0, fl = 0, nr = 0, fr = 0;  // stops found / first unpaired
    std::size_t left_from = 0, right_from = 0;   // where the current blocks start
    std::size_t next_up = lo + 2, next_down = hi - 1;  // first unexamined at each end
    std::size_t i = lo + 1, j = hi;                    // where the last swap left the scans
    for (;;) {
        const bool need_left = fl == nl, need_right = fr == nr;
        if ((need_left || need_right) &&
            (next_down < next_up || next_down - next_up + 1 < block))
            break;
        if (need_left) {
            left_from = next_up;
            nl = stops_in_block<true, Watch>(z, src, left_from, left_from, block, keep, p, left,
                                             nan);
            fl = 0;
            next_up += block;
        }
        if (need_right && next_down - next_up + 1 >= block) {
            right_from = next_down;
            nr = stops_in_block<false, Watch>(z, src, right_from, right_from + 1 - block, block,
                                              keep, p, right, nan);
            fr = 0;
            next_down -= block;
        }
        if (fr == nr) break;
        const std::size_t pairs = std::min(nl - fl, nr - fr);
        for (std::size_t m = 0; m < pairs; ++m)
            std::swap(z[left_from + left[fl + m]], z[right_from - right[fr + m]]);
        if (pairs) {
            i = left_from + left[fl + pairs - 1];
            j = right_from - right[fr + pairs - 1];
        }
        fl += pairs;
        fr += pairs;
    }
    if (next_up <= next_down) {
        if (src) copy_keeping(z, src, next_up, next_down + 1 - next_up, keep);
        if (Watch)
            for (std::size_t t = next_up; t <= next_down; ++t) nan |= z[t] != z[t];
    }
    for (;;) {
        const std::size_t u = std::max(i, hi - 1);
        do ++i;
        while (i <= u && !(z[i] >= p));
        // j > lo + 1 here: it starts at hi and only passes below a swap
        do --j;
        while (j > lo + 1 && !(z[j] <= p));
        if (i >= j) return j;
        std::swap(z[i], z[j]);
    }
}

struct Selected {
    double v;
    // The split around v would move nothing: v without equals.
    bool settled;
    // The range holds NaN.  Nothing else is then meaningful, and z may be
    // only partly filled from src.
    bool nan;
};

// The value of rank k of z[0, n), rearranging z.  With `src` the values are
// still there, and z is filled from it during the first pass.  The first
// pass looks at every element, so NaN is found there and the selection
// stops: every later range is free of it.
//
// Each pass leaves values <= p on the side it drops to the left and values
// >= p on the side it drops to the right, v being on the kept side; so v
// has no equals outside the last range when it lies strictly between every
// pivot of a left drop and every pivot of a right drop.
Selected select_value(double* z, std::size_t n, std::size_t k, const double* src) {
    constexpr Selected kNan{0.0, false, true};
    if (src && n < 6) {
        std::memcpy(z, src, n * sizeof(double));
        src = nullptr;
    }
    std::size_t lo = 0, hi = n - 1;
    if (lo == hi) return {z[hi], true, z[hi] != z[hi]};
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double below = -kInf, above = kInf;  // largest left-drop pivot, smallest right-drop pivot
    bool first = true;
    std::uint64_t budget = scan_budget(n);
    for (;;) {
        if (hi - lo < 5) {
            if (first && std::any_of(z, z + n, [](double x) { return x != x; })) return kNan;
            insertion_sort(z + lo, hi - lo + 1);
            const double v = z[k];
            const bool lone = (k == lo || z[k - 1] != v) && (k == hi || z[k + 1] != v);
            return {v, lone && below < v && v < above, false};
        }
        const std::size_t mid = lo + (hi - lo) / 2;
        if (src) {
            for (std::size_t at : {lo, lo + 1, mid, hi}) z[at] = src[at];
        } else if (budget < hi - lo) {
            std::nth_element(z + lo, z + k, z + hi + 1, sorting::nan_last_less);
            return {z[k], false, false};
        }
        if (z[lo] > z[mid]) std::swap(z[lo], z[mid]);
        if (z[lo] > z[hi]) std::swap(z[lo], z[hi]);
        if (z[mid] > z[hi]) std::swap(z[mid], z[hi]);
        std::swap(z[mid], z[lo + 1]);
        const double p = z[lo + 1];
        if (p != p) return kNan;
        budget -= std::min<std::uint64_t>(budget, hi - lo);
        bool nan = false;
        std::size_t j;
        if (first) {
            j = scan_pass<true>(z, lo, hi, p, src, mid, nan);
            if (nan || z[lo] != z[lo] || z[hi] != z[hi]) return kNan;
        } else {
            j = scan_pass<false>(z, lo, hi, p, nullptr, mid, nan);
        }
        src = nullptr;
        first = false;
        if (k <= j) {
            hi = j;
            above = std::min(above, p);
        } else {
            lo = j + 1;
            below = std::max(below, p);
        }
        if (lo == hi) {
            const double v = z[hi];
            return {v, below < v && v < above, false};
        }
    }
}

// Stable three-way split of z[0, n) around v: below v, equal to v, above v.
// `rest` holds n values: the values above grow from its front, the equal
// ones from its back, so neither needs a branch.
void split_around(double* z, std::size_t n, double v, double* rest) {
    std::size_t below = 0, above = 0, equal = 0;
    for (std::size_t t = 0; t < n; ++t) {
        const double x = z[t];
        const bool lt = x < v, eq = x == v;
        z[below] = x;
        below += lt;
        rest[above] = x;
        above += !lt & !eq;
        rest[n - 1 - equal] = x;
        equal += eq;
    }
    double* out = z + below;
    for (std::size_t e = 0; e < equal; ++e) *out++ = rest[n - 1 - e];
    for (std::size_t g = 0; g < above; ++g) *out++ = rest[g];
}

// The selection already leaves only values <= v before v's position and
// values >= v after it, so the split moves something only when v has
// equals: when more than one element is neither below nor above v.
QV_CLONES_AVX2 bool split_moves(const double* z, std::size_t n, double v) {
    using Vec = double __attribute__((vector_size(32)));
    using Mask = std::int64_t __attribute__((vector_size(32)));
    const Vec vv = {v, v, v, v};
    Mask ordered = {0, 0, 0, 0};  // minus the count of elements below or above v
    std::size_t t = 0;
    for (; t + 4 <= n; t += 4) {
        Vec x;
        std::memcpy(&x, z + t, sizeof x);
        ordered += (x < vv) | (x > vv);
    }
    std::size_t others = std::size_t(-(ordered[0] + ordered[1] + ordered[2] + ordered[3]));
    for (; t < n; ++t) others += (z[t] < v) | (z[t] > v);
    return n - others != 1;
}

// The lane from src (null: z holds it already) into z.  False, with z left
// unfinished, when the lane holds NaN: the first selection finds it.
bool partition_numbers(const double* src, double* z, std::size_t L,
                       std::span<const std::size_t> ranks, double* rest) {
    std::size_t from = 0;
    for (std::size_t k : ranks) {
        const std::size_t n = L - from;
        const Selected s = select_value(z + from, n, k - from, from == 0 ? src : nullptr);
        if (s.nan) return false;
        if (!s.settled && split_moves(z + from, n, s.v)) split_around(z + from, n, s.v, rest);
        from = k + 1;
    }
    return true;
}

// The ranks below m: those that fall among the numbers of a lane with NaN.
std::span<const std::size_t> ranks_below(const std::vector<std::size_t>& ranks, std::size_t m) {
    return {ranks.data(), std::size_t(std::lower_bound(ranks.begin(), ranks.end(), m) -
                                      ranks.begin())};
}

// A lane with NaN, from src (every `step`) into z.
void partition_with_nan(const double* src, std::ptrdiff_t step, double* z, std::size_t L,
                        const std::vector<std::size_t>& ranks, double* rest) {
    const std::size_t m =
        sorting::numbers_then_nans(src, step, L, z, [](std::size_t, double v) { return v; });
    partition_numbers(nullptr, z, m, ranks_below(ranks, m), rest);
}

// --- positions ----------------------------------------------------------------------------

struct Pair {
    double value;
    std::uint64_t pos;
};
static_assert(sizeof(Pair) == 2 * sizeof(std::uint64_t));

// Places the pair of rank k in p[lo, hi] (lo <= k <= hi), which holds no
// NaN.  A scan finds nothing below a pivot not above `floor` (no value of
// the range is below floor), so such a pass is settled without one: a run
// of equal values then costs one step per pass instead of one scan.
void select_pair(Pair* p, std::size_t lo, std::size_t hi, std::size_t k) {
    double floor = -std::numeric_limits<double>::infinity();
    std::uint64_t budget = scan_budget(hi - lo + 1);
    for (;;) {
        if (budget < hi - lo) {
            std::nth_element(p + lo, p + k, p + hi + 1, [](const Pair& a, const Pair& b) {
                return sorting::nan_last_less(a.value, b.value);
            });
            return;
        }
        const std::size_t mid = lo + (hi - lo) / 2;
        std::swap(p[mid], p[hi]);
        const double pv = p[hi].value;
        std::size_t s = lo;
        const bool scan = pv > floor;
        if (scan) {
            budget -= hi - lo;
            // the swap of p[s] and p[t] when p[t] is below the pivot, done
            // with masks: a branch would be mispredicted on random data
            for (std::size_t t = lo; t < hi; ++t) {
                std::uint64_t x[2], y[2];
                std::memcpy(x, &p[t], sizeof x);
                std::memcpy(y, &p[s], sizeof y);
                const bool below = p[t].value < pv;
                const std::uint64_t m = 0 - std::uint64_t(below);
                for (int f = 0; f < 2; ++f) {
                    const std::uint64_t d = (x[f] ^ y[f]) & m;
                    x[f] ^= d;
                    y[f] ^= d;
                }
                std::memcpy(&p[s], y, sizeof y);
                std::memcpy(&p[t], x, sizeof x);
                s += below;
            }
        }
        std::swap(p[s], p[hi]);
        if (s == k) return;
        if (s < k) {
            lo = s + 1;
            if (scan) floor = pv;
        } else {
            hi = s - 1;
        }
        if (lo >= hi) return;
    }
}

void argpartition_lane(Pair* p, std::size_t L, std::span<const std::size_t> ranks) {
    if (L == 1) return;
    std::size_t from = 0;
    for (std::size_t k : ranks) {
        select_pair(p, from, L - 1, k);
        from = k + 1;
    }
}

// --- entry points -------------------------------------------------------------------------

struct Request {
    std::size_t axis = 0;
    std::vector<std::size_t> ranks;
};

// The checks both functions share, in their order; nothing is copied yet.
Request check(const core::Array& a, const std::vector<std::int64_t>& kth, std::int64_t axis) {
    Request q;
    q.axis = core::wrap_axis(axis, a.ndim(), "Axis out of bounds");
    q.ranks = normalize_kth(kth, a.dims[q.axis]);
    return q;
}

// An array with a's lengths and no elements, built without touching a lane:
// the other lengths may be huge.
core::Array empty_like_dims(const core::Array& a) { return core::Array::uninit(a.dims); }

// Lanes across the axis (inner > 1) are taken a few neighbours at a time:
// their elements at one axis position lie side by side, so each row of the
// group is read and written in one piece instead of one element per lane.
constexpr std::size_t kLaneGroup = 8;

// Lanes i0 ... i0 + g - 1 of one outer block into g consecutive vectors of L.
void read_group(const sorting::Lanes& lanes, const double* flat, std::size_t i0, std::size_t g,
                double* out) {
    const double* row = flat + lanes.base(i0);
    for (std::size_t k = 0; k < lanes.L; ++k, row += lanes.inner)
        for (std::size_t c = 0; c < g; ++c) out[c * lanes.L + k] = row[c];
}

void write_group(const sorting::Lanes& lanes, double* flat, std::size_t i0, std::size_t g,
                 const double* in) {
    double* row = flat + lanes.base(i0);
    for (std::size_t k = 0; k < lanes.L; ++k, row += lanes.inner)
        for (std::size_t c = 0; c < g; ++c) row[c] = in[c * lanes.L + k];
}

core::Array partition_array(const core::Array& a, const Request& q) {
    if (a.empty_elements()) return empty_like_dims(a);
    if (q.ranks.empty()) return a.to_c();
    const core::Array x = row_major(a);
    core::Array out = core::Array::uninit(a.dims);
    const sorting::Lanes lanes = sorting::lanes_of(a.dims, q.axis);
    const std::size_t L = lanes.L, inner = lanes.inner;
    // Scratch without the zero fill a vector would spend on it.
    const std::unique_ptr<double[]> rest(new double[L]);
    if (inner == 1) {
        for (std::size_t i = 0; i < lanes.count(); ++i) {
            const double* src = x.ptr + lanes.base(i);
            double* dst = out.ptr + lanes.base(i);
            if (partition_numbers(src, dst, L, q.ranks, rest.get())) continue;
            partition_with_nan(src, 1, dst, L, q.ranks, rest.get());
        }
        return out;
    }
    const std::unique_ptr<double[]> group(new double[core::checked_mul(kLaneGroup, L)]);
    for (std::size_t o = 0; o < lanes.outer; ++o) {
        for (std::size_t j = 0; j < inner; j += kLaneGroup) {
            const std::size_t i0 = o * inner + j, g = std::min(kLaneGroup, inner - j);
            read_group(lanes, x.ptr, i0, g, group.get());
            for (std::size_t c = 0; c < g; ++c) {
                double* z = group.get() + c * L;
                if (partition_numbers(nullptr, z, L, q.ranks, rest.get())) continue;
                partition_with_nan(x.ptr + lanes.base(i0 + c), std::ptrdiff_t(lanes.inner), z, L,
                                   q.ranks, rest.get());
            }
            write_group(lanes, out.ptr, i0, g, group.get());
        }
    }
    return out;
}

core::Array argpartition_array(const core::Array& a, const Request& q) {
    if (a.empty_elements()) return empty_like_dims(a);
    const core::Array x = row_major(a);
    core::Array out = core::Array::uninit(a.dims);
    const sorting::Lanes lanes = sorting::lanes_of(a.dims, q.axis);
    const std::size_t L = lanes.L;
    const std::unique_ptr<Pair[]> p(new Pair[L]);
    for (std::size_t i = 0; i < lanes.count(); ++i) {
        const double* src = x.ptr + lanes.base(i);
        double* dst = out.ptr + lanes.base(i);
        // Two values at a time: one unordered test finds NaN in either, so
        // the search costs next to nothing.
        bool nan = false;
        std::size_t j = 0;
        for (; j + 1 < L; j += 2) {
            const double v = src[j * lanes.inner], w = src[(j + 1) * lanes.inner];
            p[j] = Pair{v, j};
            p[j + 1] = Pair{w, j + 1};
            nan |= std::isunordered(v, w);
        }
        if (j < L) {
            const double v = src[j * lanes.inner];
            p[j] = Pair{v, j};
            nan |= v != v;
        }
        if (!nan || q.ranks.empty()) {
            argpartition_lane(p.get(), L, q.ranks);
        } else {
            const std::size_t m = sorting::numbers_then_nans(
                src, std::ptrdiff_t(lanes.inner), L, p.get(),
                [](std::size_t j, double v) { return Pair{v, j}; });
            argpartition_lane(p.get(), m, ranks_below(q.ranks, m));
        }
        // positions stay far below 2**63: the signed conversion is one instruction
        for (std::size_t j = 0; j < L; ++j) dst[j * lanes.inner] = double(std::int64_t(p[j].pos));
    }
    return out;
}

template <core::Array (*Work)(const core::Array&, const Request&), bool Positions>
PyObject* partition_entry(const py::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kw) {
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    const std::vector<std::int64_t> kth = py::arg_i64_seq(p[1], "kth");
    const std::int64_t axis = p[2] ? py::arg_i64(p[2], "axis") : -1;
    const core::Array& x = a->data;
    // A 0-d array has one position, 0, whatever the ranks.
    if (x.ndim() == 0) return wrap_new(core::Array::scalar(Positions ? 0.0 : *x.ptr));
    const Request q = check(x, kth, axis);
    return wrap_new(Work(x, q));
}

PyObject* partition_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("partition", {{"a"}, {"kth"}, py::opt("axis")});
    return partition_entry<partition_array, false>(sig, args, nargs, kw);
}

PyObject* argpartition_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("argpartition", {{"a"}, {"kth"}, py::opt("axis")});
    return partition_entry<argpartition_array, true>(sig, args, nargs, kw);
}

py::Function reg_partition("partition", py::fast<partition_impl>,
                           "partition(a, kth, axis=...)\n--\n\n");
py::Function reg_argpartition("argpartition", py::fast<argpartition_impl>,
                              "argpartition(a, kth, axis=...)\n--\n\n");

}  // namespace

}  // namespace qv

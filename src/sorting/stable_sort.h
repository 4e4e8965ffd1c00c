// The stable sort of the sorting functions: ascending, -0.0 tied with +0.0,
// every NaN after every number and NaNs among themselves in input order.
//
// Only stable splits into ordered buckets are used, so the result is exactly
// what a stable comparison sort under nan_last_less would give.  A long run
// is first spread over buckets by where its value lies between the least and
// the greatest (a monotone map: equal values share a bucket); what is left
// is split on digits of order_key, whose order is that comparison's order.
// Values move whole, so they keep their bits.
//
//   sort_values(src, 1, dst, 1, n, scratch);       // values, stable
//   sort_positions(n, value_of, sink, scratch);    // sink(rank, position)
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/array.h"

namespace sorting {

inline bool nan_last_less(double a, double b) {
    return a < b || (!std::isnan(a) && std::isnan(b));
}

// Unsigned key whose order is nan_last_less: a number's magnitude added to
// the sign bit's value or taken from it, so that both zeros share one key,
// and every NaN on the largest key.  Integer steps only: no branch.
inline std::uint64_t order_key(double v) {
    constexpr std::uint64_t kSign = std::uint64_t(1) << 63;
    constexpr std::uint64_t kInf = 0x7FF0000000000000u;
    const std::uint64_t b = std::bit_cast<std::uint64_t>(v);
    const std::uint64_t mag = b & ~kSign;
    const std::uint64_t neg = std::uint64_t(std::int64_t(b) >> 63);
    const std::uint64_t key = kSign + ((mag ^ neg) - neg);
    return key | (std::uint64_t(0) - std::uint64_t(mag > kInf));
}

// Switch points, exposed so that the tests can name the sizes around them.
inline constexpr std::size_t kInsertionMax = 16;  // longest run sorted by insertion
inline constexpr std::size_t kSpreadMin = 128;    // shortest run spread by value
// Plain values spread sooner: below kSpreadMin their digit splits cost
// twice as much as a spread, while positions gain nothing.
inline constexpr std::size_t kValueSpreadMin = kInsertionMax + 1;
inline constexpr std::size_t kManyPartsMin = std::size_t(1) << 16;  // see scatter
// A run of more bytes than this, too long to take about a bucket per item,
// is first spread over only kWideBuckets: few places to write to at once
// keep a scatter out of the cache at the speed of memory, and the buckets
// then fit the cache.
inline constexpr std::size_t kWideBytes = std::size_t(1) << 18;
inline constexpr std::size_t kWideBuckets = 256;
inline constexpr int kMaxDigitBits = 11;
inline constexpr int kMaxSpreadBits = 14;
// Spreads in a row: a run crowded into few buckets is spread once or twice
// more, then split on digits, whose depth is bounded whatever the values.
inline constexpr int kMaxSpreads = 3;
// Levels of bucket tables a sort may hold at once: the spreads, then splits
// of at least four key bits each.
inline constexpr int kMaxLevels = kMaxSpreads + 64 / 4;

// The bucket tables of one sort at a time, one per level of its recursion,
// and the counts of the one scatter under way.  They live on the heap: a
// deep run would otherwise take megabytes of a thread's stack.  Runs of up
// to n items never need more than 2n + 2 entries in a table.
class Tables {
public:
    static constexpr std::size_t kParts = 4;  // most parts of a scatter
    explicit Tables(std::size_t n)
        : stride_(std::min<std::size_t>(std::size_t(1) << kMaxSpreadBits, 2 * n) + 2),
          mem_(new std::size_t[stride_ * (kMaxLevels + kParts)]),
          small_(new std::uint32_t[stride_ * kParts]) {}
    std::size_t* level(int depth) const { return mem_.get() + stride_ * std::size_t(depth); }
    // kParts tables, of counts that fit 32 bits or of any counts
    std::uint32_t* counts(std::uint32_t) const { return small_.get(); }
    std::size_t* counts(std::size_t) const { return level(kMaxLevels); }

private:
    std::size_t stride_;
    std::unique_ptr<std::size_t[]> mem_;
    std::unique_ptr<std::uint32_t[]> small_;
};

// Scratch of n items from the array storage: large blocks come on huge
// pages and are kept for reuse, which the scattered writes of the sort want.
template <class T>
class Buffer {
    static_assert(alignof(T) <= alignof(double) && std::is_trivially_copyable_v<T>);
    static constexpr std::size_t kWords = (sizeof(T) + sizeof(double) - 1) / sizeof(double);

public:
    explicit Buffer(std::size_t n)
        : s_(core::Storage::alloc(core::checked_mul(n == 0 ? 1 : n, kWords), false)) {}
    T* get() const { return reinterpret_cast<T*>(s_->p); }

private:
    std::shared_ptr<core::Storage> s_;
};

// A position carried with its value.
template <class Idx>
struct Keyed {
    double value;
    Idx pos;
};

// Room for sorting runs of up to n values; reused run after run.  The
// second buffer is taken only for runs written with a stride.
struct ValueScratch {
    explicit ValueScratch(std::size_t n) : n(n), a(n), tables(n) {}
    double* second() {
        if (!b) b.emplace(n);
        return b->get();
    }
    std::size_t n;
    Buffer<double> a;
    std::optional<Buffer<double>> b;
    Tables tables;
};

// Room for ranking runs of up to n positions, held as Idx.
template <class Idx>
struct PositionScratch {
    explicit PositionScratch(std::size_t n) : a(n), b(n), tables(n) {}
    Buffer<Keyed<Idx>> a, b;
    Tables tables;
};

namespace detail {

template <class T>
constexpr std::size_t spread_min() {
    return std::is_same_v<T, double> ? kValueSpreadMin : kSpreadMin;
}

inline double value_of(double v) { return v; }
template <class Idx>
double value_of(const Keyed<Idx>& e) {
    return e.value;
}
template <class T>
std::uint64_t key_of(const T& e) {
    return order_key(value_of(e));
}

// A macro, not a function: the hint is lost when it passes through a call.
#if defined(__has_builtin)
#if __has_builtin(__builtin_expect_with_probability)
#define TRELVAN_COIN_FLIP(c) __builtin_expect_with_probability((c), true, 0.5)
#endif
#endif
#ifndef TRELVAN_COIN_FLIP
#define TRELVAN_COIN_FLIP(c) (c)
#endif

// Stable insertion of from[0 .. n) into to[0 .. n), which may be the same
// place; runs known to hold no NaN compare their values with a plain
// less-than, which orders them the same.
template <class T>
void insertion(const T* from, T* to, std::size_t n, bool nan_free) {
    if constexpr (std::is_same_v<T, double>) {
        // These runs come nearly in order, most values at most one place
        // from their own: the first step back is taken by a min and a max,
        // and only a value that goes further branches off, so that a
        // coin-flip order of neighbours costs no mispredicted branch.
        if (nan_free) {
            if (n == 0) return;
            double last = from[0];  // to[i - 1], the greatest so far
            to[0] = last;
            for (std::size_t i = 1; i < n; ++i) {
                const double v = from[i];
                // Told it is a coin flip, the compiler keeps the selects.
                const bool back = TRELVAN_COIN_FLIP(v < last);
                to[i - 1] = back ? v : last;
                last = back ? last : v;
                to[i] = last;
                if (i >= 2 && v < to[i - 2]) {
                    std::size_t j = i - 1;
                    for (; j > 0 && v < to[j - 1]; --j) to[j] = to[j - 1];
                    to[j] = v;
                }
            }
            return;
        }
    } else if (nan_free) {
        for (std::size_t i = 0; i < n; ++i) {
            const T v = from[i];
            const double k = value_of(v);
            std::size_t j = i;
            for (; j > 0 && k < value_of(to[j - 1]); --j) to[j] = to[j - 1];
            to[j] = v;
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const T v = from[i];
        const std::uint64_t k = key_of(v);
        std::size_t j = i;
        for (; j > 0 && k < key_of(to[j - 1]); --j) to[j] = to[j - 1];
        to[j] = v;
    }
}

template <class T>
void copy(const T* from, T* to, std::size_t n) {
    std::memcpy(static_cast<void*>(to), from, n * sizeof(T));
}

// Scatters the n items of x into y by bucket(item) < buckets <= 2^16,
// keeping input order within a bucket; ends[d] is then the end of bucket d
// in y.
//
// The input is taken as P parts side by side, each with its own counts: a
// count or a place in one part waits on none in another, where one table
// would chain every item on the one before.  Bucket numbers are taken a
// chunk at a time first, in a loop that can run on vector registers.
template <std::size_t P, class Count, class T, class Bucket>
void scatter(const T* x, T* y, std::size_t n, std::size_t buckets, std::size_t* ends,
             const Tables& tb, Bucket bucket) {
    static_assert(P <= Tables::kParts);
    constexpr std::size_t kChunk = 128;
    // Part k is x[k * q, (k + 1) * q), the last one also x[P * q, n).
    const std::size_t q = n / P;
    Count* const c = tb.counts(Count());  // c[k * buckets + d]
    std::fill_n(c, P * buckets, Count(0));
    std::uint16_t ids[P][kChunk];
    const auto chunks = [&](auto&& each) {
        for (std::size_t i = 0; i < q; i += kChunk) {
            const std::size_t m = std::min(kChunk, q - i);
            for (std::size_t k = 0; k < P; ++k)
                for (std::size_t j = 0; j < m; ++j)
                    ids[k][j] = std::uint16_t(bucket(x[k * q + i + j]));
            for (std::size_t j = 0; j < m; ++j) each(i + j, j);
        }
    };
    chunks([&](std::size_t, std::size_t j) {
        for (std::size_t k = 0; k < P; ++k) ++c[k * buckets + ids[k][j]];
    });
    for (std::size_t i = P * q; i < n; ++i) ++c[(P - 1) * buckets + bucket(x[i])];
    Count at = 0;
    for (std::size_t d = 0; d < buckets; ++d) {
        for (std::size_t k = 0; k < P; ++k) {
            const Count count = c[k * buckets + d];
            c[k * buckets + d] = at;
            at += count;
        }
        ends[d] = at;
    }
    chunks([&](std::size_t i, std::size_t j) {
        for (std::size_t k = 0; k < P; ++k) y[c[k * buckets + ids[k][j]]++] = x[k * q + i];
    });
    for (std::size_t i = P * q; i < n; ++i) {
        const T v = x[i];
        y[c[(P - 1) * buckets + bucket(v)]++] = v;
    }
}

template <class T, class Bucket>
void scatter(const T* x, T* y, std::size_t n, std::size_t buckets, std::size_t* ends,
             const Tables& tb, Bucket bucket) {
    // Four parts for a run out of the cache, whose writes wait on memory.
    if (n > 0xFFFFFFFFu)
        scatter<Tables::kParts, std::size_t>(x, y, n, buckets, ends, tb, bucket);
    else if (n >= kManyPartsMin)
        scatter<Tables::kParts, std::uint32_t>(x, y, n, buckets, ends, tb, bucket);
    else
        scatter<2, std::uint32_t>(x, y, n, buckets, ends, tb, bucket);
}

template <class T>
void sort_run(T* x, T* y, std::size_t n, bool in_x, int spreads, bool nan_free,
              const Tables& tb, int depth);

// After a scatter into y, its first `buckets` buckets sorted and the rest
// moved, into x (in_x) or where they lie.  Each long bucket is a run of its
// own, sorted straight to its place; the short ones between two long ones
// are finished by one insertion pass (an item never passes the bucket
// before its own, whose items all go first).  Without `order` the buckets
// are only moved.
template <class T>
void sort_buckets(T* x, T* y, std::size_t n, const std::size_t* ends, std::size_t buckets,
                  bool order, bool in_x, int spreads, bool nan_free, const Tables& tb,
                  int depth) {
    T* const to = in_x ? x : y;
    std::size_t lo = 0;
    std::size_t first = 0;  // start of the short buckets not yet in place
    const auto settle = [&](std::size_t hi) {
        if (order && hi > first)
            insertion(y + first, to + first, hi - first, nan_free);
        else if (in_x)
            copy(y + first, x + first, hi - first);
    };
    for (std::size_t d = 0; d < buckets; ++d) {
        const std::size_t hi = ends[d];
        if (order && hi - lo > kInsertionMax) {
            settle(lo);
            sort_run(y + lo, x + lo, hi - lo, !in_x, spreads, nan_free, tb, depth + 1);
            first = hi;
        }
        lo = hi;
    }
    settle(lo);
    if (in_x) copy(y + lo, x + lo, n - lo);
}

// Number of low key bits in which the items' keys differ.
template <class T>
int differing_bits(const T* x, std::size_t n) {
    const std::uint64_t k0 = key_of(x[0]);
    std::uint64_t diff = 0;
    for (std::size_t i = 1; i < n; ++i) diff |= key_of(x[i]) ^ k0;
    return 64 - std::countl_zero(diff);
}

// One split on the top w of the low `bits` key bits, where the items differ.
// About one bucket per two items keeps the tables small.
template <class T>
void split(T* x, T* y, std::size_t n, int bits, bool in_x, bool nan_free, const Tables& tb,
           int depth) {
    const int w = std::min(bits, std::clamp(int(std::bit_width(n)) - 1, 4, kMaxDigitBits));
    const int shift = bits - w;
    const std::uint64_t mask = (std::uint64_t(1) << w) - 1;
    const std::size_t buckets = std::size_t(1) << w;
    std::size_t* const ends = tb.level(depth);
    scatter(x, y, n, buckets, ends, tb, [&](const T& v) { return (key_of(v) >> shift) & mask; });
    // Keys that agree down to bit 0 are equal: nothing is left to order.
    sort_buckets(x, y, n, ends, buckets, shift > 0, in_x, kMaxSpreads, nan_free, tb, depth);
}

// Least and greatest value that is not NaN (+inf and -inf when there is
// none) of get(0) .. get(n - 1), in four independent folds so that the
// comparisons need not wait on each other.  Which zero stands for a zero
// bound may vary; the spread treats both alike.
struct Range {
    double lo = HUGE_VAL, hi = -HUGE_VAL;
};

inline void fold(double v, double& lo, double& hi) {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
}

template <class Get>
Range fold_range(std::size_t n, Get get) {
    Range a, b, c, d;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        fold(get(i), a.lo, a.hi);
        fold(get(i + 1), b.lo, b.hi);
        fold(get(i + 2), c.lo, c.hi);
        fold(get(i + 3), d.lo, d.hi);
    }
    for (; i < n; ++i) fold(get(i), a.lo, a.hi);
    for (const Range& r : {b, c, d}) {
        a.lo = r.lo < a.lo ? r.lo : a.lo;
        a.hi = r.hi > a.hi ? r.hi : a.hi;
    }
    return a;
}

// The same fold over values in one block, on vector registers of two: the
// selects above may otherwise become integer moves after each comparison.
inline Range fold_range(const double* p, std::size_t n) {
    using V = double __attribute__((vector_size(16)));
    V lo[2] = {{HUGE_VAL, HUGE_VAL}, {HUGE_VAL, HUGE_VAL}};
    V hi[2] = {{-HUGE_VAL, -HUGE_VAL}, {-HUGE_VAL, -HUGE_VAL}};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 2; ++k) {
            V v;
            std::memcpy(&v, p + i + 2 * k, sizeof v);
            lo[k] = v < lo[k] ? v : lo[k];
            hi[k] = v > hi[k] ? v : hi[k];
        }
    }
    Range r;
    for (; i < n; ++i) fold(p[i], r.lo, r.hi);
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) fold(lo[k][j], r.lo, r.hi), fold(hi[k][j], r.lo, r.hi);
    return r;
}

// One spread by value over up to 2^14 buckets and one more for the NaNs,
// which need no sorting among themselves.  The items are read from `from`,
// which is x or holds what x would.  False, with nothing moved, when the
// values (r: their range) span no finite positive length.
template <class T>
bool spread(const T* from, T* x, T* y, std::size_t n, bool in_x, int spreads, Range r,
            const Tables& tb, int depth) {
    const double length = r.hi - r.lo;
    if (!(length > 0.0) || length == HUGE_VAL) return false;
    // Plain values take a bucket each, positions two: their insertion
    // branches on each step back.
    const std::size_t nb =
        n > kWideBytes / sizeof(T)
            ? kWideBuckets
            : std::min<std::size_t>(std::size_t(1) << kMaxSpreadBits,
                                    std::is_same_v<T, double> ? n : 2 * n);
    const double scale = double(nb) / length;
    const double top = double(nb - 1);
    const double lo = r.lo;
    const auto nan_bucket = std::uint32_t(nb);
    // fl((v - lo) * scale) never decreases as v grows, and -0.0 and +0.0
    // give the same; it is clamped to [0, top] (a NaN to 0) before the
    // conversion.  Selects, not branches: the loop runs on vector registers.
    const auto bucket = [=](const T& e) -> std::uint32_t {
        const double v = value_of(e);
        double f = (v - lo) * scale;
        f = f > 0.0 ? f : 0.0;
        f = f < top ? f : top;
        return v == v ? std::uint32_t(std::int32_t(f)) : nan_bucket;
    };
    std::size_t* const ends = tb.level(depth);
    scatter(from, y, n, nb + 1, ends, tb, bucket);
    // The NaNs, last, are in order already.
    sort_buckets(x, y, n, ends, nb, true, in_x, spreads + 1, true, tb, depth);
    return true;
}

template <class T>
bool spread(T* x, T* y, std::size_t n, bool in_x, int spreads, const Tables& tb, int depth) {
    Range r;
    if constexpr (std::is_same_v<T, double>)
        r = fold_range(x, n);
    else
        r = fold_range(n, [&](std::size_t i) { return value_of(x[i]); });
    return spread(x, x, y, n, in_x, spreads, r, tb, depth);
}

// A whole input, already in x with its range taken, sorted into x (in_x)
// or y.
template <class T>
void sort_input(T* x, T* y, std::size_t n, bool in_x, Range r, const Tables& tb) {
    if (n >= spread_min<T>() && spread(x, x, y, n, in_x, 0, r, tb, 0)) return;
    sort_run(x, y, n, in_x, kMaxSpreads, false, tb, 0);
}

// The n items of x sorted into x (in_x) or y; the other buffer is scratch.
template <class T>
void sort_run(T* x, T* y, std::size_t n, bool in_x, int spreads, bool nan_free,
              const Tables& tb, int depth) {
    if (n <= kInsertionMax) {
        insertion(x, in_x ? x : y, n, nan_free);
        return;
    } else if (n >= spread_min<T>() && spreads < kMaxSpreads &&
               spread(x, y, n, in_x, spreads, tb, depth)) {
        return;
    } else if (const int bits = differing_bits(x, n); bits > 0) {
        split(x, y, n, bits, in_x, nan_free, tb, depth);
        return;
    }
    if (!in_x) copy(x, y, n);
}

}  // namespace detail

// The n values at src[i * ss], sorted, to dst[o * ds]; src is only read.
inline void sort_values(const double* src, std::ptrdiff_t ss, double* dst, std::ptrdiff_t ds,
                        std::size_t n, ValueScratch& s) {
    if (n == 0) return;
    if (ss == 1 && ds == 1 && n >= kValueSpreadMin && src != dst) {
        // The first spread reads src itself: no pass to copy it.
        const detail::Range r = detail::fold_range(src, n);
        if (detail::spread(src, dst, s.a.get(), n, true, 0, r, s.tables, 0)) return;
    }
    // Sorted in place in dst when it is one block: the scattered writes then
    // go to the scratch, which stays in cache from run to run.
    double* x = ds == 1 ? dst : s.a.get();
    const detail::Range r = detail::fold_range(n, [&](std::size_t i) {
        return x[i] = src[std::ptrdiff_t(i) * ss];
    });
    detail::sort_input(x, x == dst ? s.a.get() : s.second(), n, true, r, s.tables);
    if (x != dst)
        for (std::size_t o = 0; o < n; ++o) dst[std::ptrdiff_t(o) * ds] = x[o];
}

// The stable ranking of n items by value_of(i) under nan_last_less:
// sink(o, i) for the item i that takes rank o, each rank once.
template <class Idx, class ValueOf, class Sink>
void sort_positions(std::size_t n, ValueOf value_of, Sink sink, PositionScratch<Idx>& s) {
    if (n == 0) return;
    Keyed<Idx>* x = s.a.get();
    Keyed<Idx>* y = s.b.get();
    const detail::Range r = detail::fold_range(n, [&](std::size_t i) {
        x[i] = Keyed<Idx>{value_of(i), Idx(i)};
        return x[i].value;
    });
    detail::sort_input(x, y, n, false, r, s.tables);
    for (std::size_t o = 0; o < n; ++o) sink(o, std::size_t(y[o].pos));
}

}  // namespace sorting

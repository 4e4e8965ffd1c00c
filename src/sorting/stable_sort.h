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
inline constexpr int kMaxDigitBits = 11;
// Spreads in a row: a run crowded into few buckets is spread once more, then
// split on digits, whose depth is bounded whatever the values.
inline constexpr int kMaxSpreads = 2;
// Levels of bucket tables a sort may hold at once: the spreads, then splits
// of at least four key bits each.
inline constexpr int kMaxLevels = kMaxSpreads + 64 / 4;

// The bucket tables of one sort at a time, one per level of its recursion.
// They live on the heap: a deep run would otherwise take some 300 KB of a
// thread's stack.  Runs of up to n items never need more than 2n + 2
// entries in a table.
class Tables {
public:
    explicit Tables(std::size_t n)
        : stride_(std::min<std::size_t>(std::size_t(1) << kMaxDigitBits, 2 * n) + 2),
          mem_(new std::size_t[stride_ * kMaxLevels]) {}
    std::size_t* level(int depth) const { return mem_.get() + stride_ * std::size_t(depth); }

private:
    std::size_t stride_;
    std::unique_ptr<std::size_t[]> mem_;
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

inline double value_of(double v) { return v; }
template <class Idx>
double value_of(const Keyed<Idx>& e) {
    return e.value;
}
template <class T>
std::uint64_t key_of(const T& e) {
    return order_key(value_of(e));
}

// Stable insertion of from[0 .. n) into to[0 .. n), which may be the same
// place; runs known to hold no NaN compare their values with a plain
// less-than, which orders them the same.
template <class T>
void insertion(const T* from, T* to, std::size_t n, bool nan_free) {
    if (nan_free) {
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
void insertion(T* x, std::size_t n, bool nan_free) {
    insertion(x, x, n, nan_free);
}

template <class T>
void copy(const T* from, T* to, std::size_t n) {
    std::memcpy(static_cast<void*>(to), from, n * sizeof(T));
}

// Scatters the n items of x into y by bucket(item) < buckets, keeping input
// order within a bucket; ends[d] is then the end of bucket d in y.
template <class T, class Bucket>
void scatter(const T* x, T* y, std::size_t n, std::size_t buckets, std::size_t* ends,
             Bucket bucket) {
    std::size_t* const start = ends;  // start[d + 1] counts, then runs
    std::fill_n(start, buckets + 1, std::size_t(0));
    for (std::size_t i = 0; i < n; ++i) ++start[bucket(x[i]) + 1];
    for (std::size_t d = 1; d <= buckets; ++d) start[d] += start[d - 1];
    for (std::size_t i = 0; i < n; ++i) {
        const T v = x[i];
        y[start[bucket(v)]++] = v;
    }
    // start[d] advanced to the start of d + 1: ends[d] as promised.
}

template <class T>
void sort_run(T* x, T* y, std::size_t n, bool in_x, int spreads, bool nan_free,
              const Tables& tb, int depth);

// After a scatter into y: each long bucket sorted where it lies, then one
// insertion pass over the first `settle` items finishes the short ones (an
// item never passes the bucket before its own, whose items all go first)
// and only reads the long ones; when in_x that pass writes into x.
template <class T, class Long>
void sort_buckets(T* x, T* y, std::size_t n, const std::size_t* ends, std::size_t buckets,
                  std::size_t settle, bool in_x, int spreads, bool nan_free, const Tables& tb,
                  int depth, Long is_long) {
    std::size_t lo = 0;
    for (std::size_t d = 0; d < buckets; ++d) {
        const std::size_t hi = ends[d];
        if (hi - lo > kInsertionMax && is_long(d))
            sort_run(y + lo, x + lo, hi - lo, true, spreads, nan_free, tb, depth + 1);
        lo = hi;
    }
    if (in_x) {
        insertion(y, x, settle, nan_free);
        copy(y + settle, x + settle, n - settle);
    } else {
        insertion(y, settle, nan_free);
    }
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
    scatter(x, y, n, buckets, ends, [&](const T& v) { return (key_of(v) >> shift) & mask; });
    // Keys that agree down to bit 0 are equal: nothing is left to order.
    sort_buckets(x, y, n, ends, buckets, shift == 0 ? 0 : n, in_x, kMaxSpreads, nan_free, tb,
                 depth, [&](std::size_t) { return shift > 0; });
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

// One spread by value over up to 2048 buckets and one more for the NaNs,
// which need no sorting among themselves.  False, with nothing moved, when
// the values (r: their range) span no finite positive length.
template <class T>
bool spread(T* x, T* y, std::size_t n, bool in_x, int spreads, Range r, const Tables& tb,
            int depth) {
    const double length = r.hi - r.lo;
    if (!(length > 0.0) || length == HUGE_VAL) return false;
    const std::size_t nb = std::min<std::size_t>(std::size_t(1) << kMaxDigitBits, 2 * n);
    const double scale = double(nb) / length;
    const double top = double(nb - 1);
    const double lo = r.lo;
    // fl((v - lo) * scale) never decreases as v grows, and -0.0 and +0.0
    // give the same; the ends are clamped before the conversion.
    const auto bucket = [&](const T& e) -> std::size_t {
        const double v = value_of(e);
        if (v != v) return nb;
        const double f = (v - lo) * scale;
        return f >= top ? nb - 1 : (f > 0.0 ? std::size_t(std::int64_t(f)) : 0);
    };
    std::size_t* const ends = tb.level(depth);
    scatter(x, y, n, nb + 1, ends, bucket);
    // The NaNs, last, are in order already.
    sort_buckets(x, y, n, ends, nb, ends[nb - 1], in_x, spreads + 1, true, tb, depth,
                 [](std::size_t) { return true; });
    return true;
}

template <class T>
bool spread(T* x, T* y, std::size_t n, bool in_x, int spreads, const Tables& tb, int depth) {
    const Range r = fold_range(n, [&](std::size_t i) { return value_of(x[i]); });
    return spread(x, y, n, in_x, spreads, r, tb, depth);
}

// A whole input, already in x with its range taken, sorted into x (in_x)
// or y.
template <class T>
void sort_input(T* x, T* y, std::size_t n, bool in_x, Range r, const Tables& tb) {
    if (n >= kSpreadMin && spread(x, y, n, in_x, 0, r, tb, 0)) return;
    sort_run(x, y, n, in_x, kMaxSpreads, false, tb, 0);
}

// The n items of x sorted into x (in_x) or y; the other buffer is scratch.
template <class T>
void sort_run(T* x, T* y, std::size_t n, bool in_x, int spreads, bool nan_free,
              const Tables& tb, int depth) {
    if (n <= kInsertionMax) {
        insertion(x, n, nan_free);
    } else if (n >= kSpreadMin && spreads < kMaxSpreads &&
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

// The stable sort of the sorting functions: ascending, -0.0 tied with +0.0,
// every NaN after every number and NaNs among themselves in input order.
//
// That order is the order of order_key, so a radix sort on the key with
// stable splits gives exactly what a stable comparison sort under
// nan_last_less would; values are moved whole and their keys recomputed, so
// they keep their bits.
//
//   sort_values(src, 1, dst, 1, n, scratch);          // values, stable
//   sort_positions(n, key_of, sink, scratch);         // sink(rank, position)
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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
inline constexpr int kMaxDigitBits = 11;

template <class T>
using Buffer = std::unique_ptr<T[]>;

template <class T>
Buffer<T> uninit_buffer(std::size_t n) {
    return std::make_unique_for_overwrite<T[]>(n == 0 ? 1 : n);
}

// A position carried with its key.
template <class Idx>
struct Keyed {
    std::uint64_t key;
    Idx pos;
};

// Room for sorting runs of up to n values; reused run after run.
struct ValueScratch {
    explicit ValueScratch(std::size_t n) : a(uninit_buffer<double>(n)), b(uninit_buffer<double>(n)) {}
    Buffer<double> a, b;
};

// Room for ranking runs of up to n positions, held as Idx.
template <class Idx>
struct PositionScratch {
    explicit PositionScratch(std::size_t n)
        : a(uninit_buffer<Keyed<Idx>>(n)), b(uninit_buffer<Keyed<Idx>>(n)) {}
    Buffer<Keyed<Idx>> a, b;
};

namespace detail {

inline std::uint64_t key_of(double v) { return order_key(v); }
template <class Idx>
std::uint64_t key_of(const Keyed<Idx>& e) {
    return e.key;
}

template <class T>
void insertion(T* x, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const T v = x[i];
        const std::uint64_t k = key_of(v);
        std::size_t j = i;
        for (; j > 0 && k < key_of(x[j - 1]); --j) x[j] = x[j - 1];
        x[j] = v;
    }
}

template <class T>
void copy(const T* from, T* to, std::size_t n) {
    std::memcpy(static_cast<void*>(to), from, n * sizeof(T));
}

// Number of low key bits in which some key differs from k0, given the OR of
// all the keys xor k0.
inline int differing_bits(std::uint64_t diff) { return 64 - std::countl_zero(diff); }

template <class T>
int differing_bits(const T* x, std::size_t n, int bits) {
    const std::uint64_t k0 = key_of(x[0]);
    std::uint64_t diff = 0;
    for (std::size_t i = 1; i < n; ++i) diff |= key_of(x[i]) ^ k0;
    if (bits < 64) diff &= (std::uint64_t(1) << bits) - 1;
    return differing_bits(diff);
}

// Most significant digit first, each split stable: the n items in x, whose
// keys differ only in the low `bits` bits and do differ there, end sorted in
// x (in_x) or in y; the other buffer is scratch.  Each split takes about
// one bucket per two items, so that the tables stay small and the buckets
// left are mostly short enough for insertion.
template <class T>
void split(T* x, T* y, std::size_t n, int bits, bool in_x) {
    const int w = std::min(bits, std::clamp(int(std::bit_width(n)) - 1, 4, kMaxDigitBits));
    const int shift = bits - w;
    const std::uint64_t mask = (std::uint64_t(1) << w) - 1;
    const std::size_t buckets = std::size_t(1) << w;
    std::size_t start[(1 << kMaxDigitBits) + 1];
    std::size_t* const count = start + 1;
    std::fill_n(start, buckets + 1, std::size_t(0));
    for (std::size_t i = 0; i < n; ++i) ++count[(key_of(x[i]) >> shift) & mask];
    for (std::size_t d = 1; d <= buckets; ++d) start[d] += start[d - 1];
    std::size_t ends[1 << kMaxDigitBits];
    std::copy_n(start + 1, buckets, ends);
    for (std::size_t i = 0; i < n; ++i) {
        const T v = x[i];
        y[start[(key_of(v) >> shift) & mask]++] = v;
    }
    // Each bucket now lies in y and belongs, sorted, where the whole belongs.
    std::size_t lo = 0;
    for (std::size_t d = 0; d < buckets; ++d) {
        const std::size_t hi = ends[d], m = hi - lo;
        if (m > kInsertionMax && shift > 0) {
            const int rest = differing_bits(y + lo, m, shift);
            if (rest > 0) {
                split(y + lo, x + lo, m, rest, !in_x);
                lo = hi;
                continue;
            }
        } else if (m > 1 && shift > 0) {
            insertion(y + lo, m);
        }
        if (in_x) copy(y + lo, x + lo, m);
        lo = hi;
    }
}

}  // namespace detail

// The n values at src[i * ss], sorted, to dst[o * ds]; src is only read.
inline void sort_values(const double* src, std::ptrdiff_t ss, double* dst, std::ptrdiff_t ds,
                        std::size_t n, ValueScratch& s) {
    if (n == 0) return;
    double* x = ds == 1 ? dst : s.a.get();
    const std::uint64_t k0 = order_key(src[0]);
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = src[std::ptrdiff_t(i) * ss];
        diff |= order_key(v) ^ k0;
        x[i] = v;
    }
    if (n <= kInsertionMax) detail::insertion(x, n);
    else if (diff != 0) detail::split(x, s.b.get(), n, detail::differing_bits(diff), true);
    if (x != dst)
        for (std::size_t o = 0; o < n; ++o) dst[std::ptrdiff_t(o) * ds] = x[o];
}

// The stable ranking of n items by key_of(i): sink(o, i) for the item i that
// takes rank o, each rank once.
template <class Idx, class KeyOf, class Sink>
void sort_positions(std::size_t n, KeyOf key_of, Sink sink, PositionScratch<Idx>& s) {
    if (n == 0) return;
    Keyed<Idx>* x = s.a.get();
    const std::uint64_t k0 = key_of(0);
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = key_of(i);
        diff |= k ^ k0;
        x[i] = Keyed<Idx>{k, Idx(i)};
    }
    if (n <= kInsertionMax) detail::insertion(x, n);
    else if (diff != 0) detail::split(x, s.b.get(), n, detail::differing_bits(diff), true);
    for (std::size_t o = 0; o < n; ++o) sink(o, std::size_t(x[o].pos));
}

// Positions 0 .. n-1 in stable order of the key, for callers with one run.
template <class KeyOf, class Sink>
void rank_positions(std::size_t n, KeyOf key_of, Sink sink) {
    if (n <= 0xFFFFFFFFu) {
        PositionScratch<std::uint32_t> s(n);
        sort_positions(n, key_of, sink, s);
    } else {
        PositionScratch<std::uint64_t> s(n);
        sort_positions(n, key_of, sink, s);
    }
}

}  // namespace sorting

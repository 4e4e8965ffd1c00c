// The sort of plain values that sort (each lane, ndarray.sort) and the
// distinct-value functions share.
//
// Runs from a length that follows the vector width (none on 128-bit
// vectors) go to Highway's vectorised quicksort, which picks its target at
// run time, as unsigned keys in the numbers' order (its sort of doubles
// loses +inf and leaves some runs unsorted).  It is not stable, so it only
// ever sees numbers whose ties are identical bits: NaNs are kept out of it
// and the zeros, whose two signs tie, are written back in input order
// afterwards.  Shorter runs are spread by value (stable_sort.h), which is
// faster there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "sorting/stable_sort.h"

namespace sorting {

// Key runs longer than this take the vectorised sort.  Runs of values take
// it from vector_sort_min(), which is this second length on 256-bit vectors.
// Exposed so that the tests can name the sizes around them.
inline constexpr std::size_t kKeyInsertionMax = 48;
inline constexpr std::size_t kNarrowVectorSortMin = std::size_t(1) << 16;

// Bytes in a vector of the target that the vectorised sort dispatches to,
// 0 where it works without vectors.
std::size_t sorter_vector_bytes();
// The shortest run of values that the vectorised sort takes on vectors of
// that many bytes (none below 32), and on this machine.
std::size_t vector_sort_min(std::size_t bytes);
std::size_t vector_sort_min();

// Unsigned keys in the numeric order of the numbers, -0.0 just before +0.0,
// negative NaNs first and positive NaNs last; one key for each pattern.
// U: a pattern, or a vector of them.
template <class U>
inline U ordered_bits(U b) {
    return b ^ ((U{} - (b >> 63)) | (std::uint64_t(1) << 63));
}

inline std::uint64_t ordered_key(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return ordered_bits(b);
}

// ordered_key of v, -0.0 taken as +0.0; integer steps only, so that a NaN
// costs no branch.
inline std::uint64_t number_key(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return ordered_bits(b << 1 == 0 ? 0 : b);
}

inline double from_ordered_key(std::uint64_t k) {
    const std::uint64_t b = k ^ ((std::uint64_t(0) - (~k >> 63)) | (std::uint64_t(1) << 63));
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Values written with a stride, as an output of place_in_order.
struct Strided {
    double* p;
    std::ptrdiff_t step;
    double& operator[](std::size_t i) const { return p[std::ptrdiff_t(i) * step]; }
};

// out[from, end) = make(i, v) for the values v = src[i * step], i < n, for
// which keep(v), in input order; there are at least end - from of them.
// Every value is written and only a kept one moves on, so that no branch
// waits on the values; the slot under way is rewritten by a later kept
// value.  Returns where the writing stopped.
template <class Out, class Keep, class Make>
std::size_t place_in_order(const double* src, std::ptrdiff_t step, std::size_t n, Out out,
                           std::size_t from, std::size_t end, Keep keep, Make make) {
    std::size_t at = from;
    for (std::size_t i = 0; i < n && at < end; ++i) {
        const double v = src[std::ptrdiff_t(i) * step];
        out[at] = make(i, v);
        at += keep(v);
    }
    return at;
}

// make(i, v) for the numbers v = src[i * step], i < n, to out[0, m), then
// for the NaNs to out[m, n), each in input order, as the sorts order them;
// returns m.  The slot after the numbers, written on the way, takes a NaN.
template <class T, class Make>
std::size_t numbers_then_nans(const double* src, std::ptrdiff_t step, std::size_t n, T* out,
                              Make make) {
    const std::size_t m =
        place_in_order(src, step, n, out, 0, n, [](double v) { return v == v; }, make);
    place_in_order(src, step, n, out, m, n, [](double v) { return v != v; }, make);
    return m;
}

// Sorts runs of up to n values, one after another, into the order of the
// sorts: ascending, -0.0 tied with +0.0 and every NaN after every number,
// both in input order.  Values keep their bits.
class ValueSort {
public:
    explicit ValueSort(std::size_t n) : n_(n), vector_min_(vector_sort_min()) {}

    // The len values at src[i * ss], sorted, to dst[o * ds]; src is only
    // read and lies apart from dst.
    void operator()(const double* src, std::ptrdiff_t ss, double* dst, std::ptrdiff_t ds,
                    std::size_t len);

private:
    std::size_t n_;
    std::size_t vector_min_;
    std::optional<ValueScratch> spread_;  // taken at the first short run
    std::optional<Buffer<std::uint64_t>> keys_;  // of a long run written with a stride
};

// n unsigned keys in ascending order.  Any keys: Highway's sorter of
// integers takes 0 and 2^64 - 1 (+0.0 and NaNs as raw bits) in its stride.
void sort_keys(std::uint64_t* keys, std::size_t n);

}  // namespace sorting

#include "sorting/value_sort.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <hwy/contrib/sort/vqsort.h>

namespace sorting {

namespace {

// A sorter is made for each sort: one kept per thread would need a hook at
// thread exit, and glibc aborts when it finds no memory to register one.
// Where vectors are scalable a sorter takes a few KiB when it is made and
// cannot say that it got none, which would crash the sort; finding that much
// room first turns the failure into MemoryError.  Elsewhere (every x86
// target) it takes none, and the look would only cost time.
void vector_sort(std::uint64_t* keys, std::size_t n) {
#if !HWY_ARCH_X86
    constexpr std::size_t kRoom = std::size_t(16) << 10;  // above any vector length's need
    if (!core::find_room(kRoom)) throw std::bad_alloc();
#endif
    const hwy::Sorter sorter;
    sorter(keys, n, hwy::SortAscending());
}

// What the read of the values saw.
struct Seen {
    bool nan = false, neg_zero = false;
};

// k[i] = number_key(src[i * ss]) for i < n (the zeros are put back in input
// order afterwards).  A block is read two values at a time on vector
// registers, which the plain loop does not get on every target.
Seen read_in(const double* src, std::ptrdiff_t ss, std::uint64_t* k, std::size_t n) {
    Seen s;
    std::size_t i = 0;
    if (ss == 1) {
        using V = double __attribute__((vector_size(16)));
        using U = std::uint64_t __attribute__((vector_size(16)));
        U nan = {0, 0}, neg_zero = {0, 0};
        for (; i + 2 <= n; i += 2) {
            V v;
            std::memcpy(&v, src + i, sizeof v);
            U bits;
            std::memcpy(&bits, &v, sizeof bits);
            const U zero = U(v == 0.0);
            nan |= U(v != v);
            neg_zero |= bits & zero;
            const U key = ordered_bits(bits & ~zero);  // number_key
            std::memcpy(k + i, &key, sizeof key);
        }
        s.nan = (nan[0] | nan[1]) != 0;
        s.neg_zero = (neg_zero[0] | neg_zero[1]) != 0;
    }
    for (; i < n; ++i) {
        const double v = src[std::ptrdiff_t(i) * ss];
        s.nan |= v != v;
        s.neg_zero |= v == 0.0 && std::signbit(v);
        k[i] = number_key(v);
    }
    return s;
}

// dst[o * ds] = the value of k[o] for o in [from, to).  k may be dst itself
// (ds 1): each key is read before its place is written.
void values_out(const std::uint64_t* k, std::size_t from, std::size_t to, double* dst,
                std::ptrdiff_t ds) {
    if (ds == 1) {
        for (std::size_t o = from; o < to; ++o) {
            const double v = from_ordered_key(k[o]);
            std::memcpy(dst + o, &v, sizeof v);
        }
        return;
    }
    for (std::size_t o = from; o < to; ++o) dst[std::ptrdiff_t(o) * ds] = from_ordered_key(k[o]);
}

// The n values at src[i * ss], sorted, to dst[o * ds], through the keys
// k[0, n), which are dst itself when ds is 1.  The numbers are sorted as
// number_key keys: integers, whose order and steps are exact (Highway
// 1.0.3's sorter of doubles is not: it turns +inf into the largest finite
// double, and steps below a value by the machine epsilon, which skips
// values below one of magnitude under 1).  The NaNs, which alone take the
// keys 0 and 2^64 - 1, are put after them first; the zeros, one key for
// both signs, go back in input order with their own bits.
void sort_long(const double* src, std::ptrdiff_t ss, std::uint64_t* k, double* dst,
               std::ptrdiff_t ds, std::size_t n) {
    const Seen seen = read_in(src, ss, k, n);
    const std::size_t numbers =
        seen.nan ? numbers_then_nans(src, ss, n, k,
                                     [](std::size_t, double v) { return number_key(v); })
                 : n;
    // Numbers in order already need no sort; for most runs the look ends
    // after a few of them.
    if (!std::is_sorted(k, k + numbers)) vector_sort(k, numbers);
    std::size_t lo = n, hi = n;
    if (seen.neg_zero) {
        const auto [a, b] = std::equal_range(k, k + numbers, number_key(0.0));
        lo = std::size_t(a - k);
        hi = std::size_t(b - k);
    }
    values_out(k, 0, lo, dst, ds);
    place_in_order(src, ss, n, Strided{dst, ds}, lo, hi, [](double v) { return v == 0.0; },
                   [](std::size_t, double v) { return v; });
    values_out(k, hi, n, dst, ds);
}

}  // namespace

void ValueSort::operator()(const double* src, std::ptrdiff_t ss, double* dst, std::ptrdiff_t ds,
                           std::size_t len) {
    if (len < vector_min_) {
        if (!spread_) spread_.emplace(n_);
        sort_values(src, ss, dst, ds, len, *spread_);
        return;
    }
    static_assert(sizeof(std::uint64_t) == sizeof(double));
    std::uint64_t* k = reinterpret_cast<std::uint64_t*>(dst);
    if (ds != 1) {
        if (!keys_) keys_.emplace(n_);
        k = keys_->get();
    }
    sort_long(src, ss, k, dst, ds, len);
}

void sort_keys(std::uint64_t* keys, std::size_t n) {
    if (n > kKeyInsertionMax) {
        vector_sort(keys, n);
        return;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const std::uint64_t k = keys[i];
        std::size_t j = i;
        for (; j > 0 && keys[j - 1] > k; --j) keys[j] = keys[j - 1];
        keys[j] = k;
    }
}

}  // namespace sorting

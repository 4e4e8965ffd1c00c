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
    if (!core::can_allocate(kRoom)) throw std::bad_alloc();
#endif
    const hwy::Sorter sorter;
    sorter(keys, n, hwy::SortAscending());
}

// What a copy of the values saw.
struct Seen {
    bool nan = false, neg_zero = false;
};

// k[i] = ordered_key(src[i * ss]) for i < n, with -0.0 taken as +0.0 (the
// zeros are put back in input order afterwards).  A block is read two values
// at a time on vector registers, which the plain loop does not get on every
// target.  The keys of NaNs are left to the caller.
Seen keys_in(const double* src, std::ptrdiff_t ss, std::uint64_t* k, std::size_t n) {
    Seen s;
    std::size_t i = 0;
    if (ss == 1) {
        using V = double __attribute__((vector_size(16)));
        using M = std::int64_t __attribute__((vector_size(16)));
        using U = std::uint64_t __attribute__((vector_size(16)));
        M nan = {0, 0}, neg_zero = {0, 0};
        for (; i + 2 <= n; i += 2) {
            V v;
            std::memcpy(&v, src + i, sizeof v);
            U bits;
            std::memcpy(&bits, &v, sizeof bits);
            const U zero = U(v == 0.0);
            nan |= v != v;
            neg_zero |= M(bits & zero);
            bits &= ~zero;
            const U key = ordered_bits(bits);  // number_key
            std::memcpy(k + i, &key, sizeof key);
        }
        s.nan = nan[0] || nan[1];
        s.neg_zero = neg_zero[0] || neg_zero[1];
    }
    for (; i < n; ++i) {
        const double v = src[std::ptrdiff_t(i) * ss];
        s.nan |= v != v;
        s.neg_zero |= v == 0.0 && std::signbit(v);
        k[i] = number_key(v);
    }
    return s;
}

// The n values at src[i * ss], sorted, to w[0, n).  The numbers are sorted
// as keys (the vectorised sort of doubles slows down badly on many equal
// values at the top); the NaNs are put after them and, when -0.0 occurs,
// the zeros into their run, each in input order (the NaNs' keys turn back
// into their own bits).
void sort_long(const double* src, std::ptrdiff_t ss, double* w, std::size_t n) {
    static_assert(sizeof(double) == sizeof(std::uint64_t));
    auto* k = reinterpret_cast<std::uint64_t*>(w);
    const Seen seen = keys_in(src, ss, k, n);
    const std::size_t numbers =
        seen.nan ? numbers_then_nans(src, ss, n, k,
                                     [](std::size_t, double v) { return number_key(v); })
                 : n;
    // Numbers in order already need no sort; for most runs the look ends
    // after a few keys.
    if (!std::is_sorted(k, k + numbers)) sort_keys(k, numbers);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = from_ordered_key(k[i]);
        std::memcpy(w + i, &v, sizeof v);
    }
    if (seen.neg_zero) {
        const auto [lo, hi] = std::equal_range(w, w + numbers, 0.0);
        place_in_order(src, ss, n, w, std::size_t(lo - w), std::size_t(hi - w),
                       [](double v) { return v == 0.0; }, [](std::size_t, double v) { return v; });
    }
}

}  // namespace

void ValueSort::operator()(const double* src, std::ptrdiff_t ss, double* dst, std::ptrdiff_t ds,
                           std::size_t len) {
    if (len < kVectorSortMin) {
        if (!spread_) spread_.emplace(n_);
        sort_values(src, ss, dst, ds, len, *spread_);
        return;
    }
    double* w = dst;
    if (ds != 1) {
        if (!run_) run_.emplace(n_);
        w = run_->get();
    }
    sort_long(src, ss, w, len);
    if (w != dst)
        for (std::size_t o = 0; o < len; ++o) dst[std::ptrdiff_t(o) * ds] = w[o];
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

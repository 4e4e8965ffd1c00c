#include "sorting/value_sort.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include <hwy/contrib/sort/vqsort.h>

namespace sorting {

namespace {

// A sorter is made for each sort: one kept per thread would need a hook at
// thread exit, and glibc aborts when it finds no memory to register one.
// Where vectors are scalable a sorter takes a few KiB when it is made and
// cannot say that it got none, which would crash the sort; finding that much
// room first turns the failure into MemoryError.  Elsewhere (every x86
// target) it takes none, and the look would only cost time.
template <class T>
void vector_sort(T* keys, std::size_t n) {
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

// v as the long sort sees it: the value itself, or its number_key.
template <class T>
T sorted_as(double v) {
    if constexpr (std::is_same_v<T, double>)
        return v;
    else
        return number_key(v);
}

// w[i] = sorted_as<T>(src[i * ss]) for i < n (-0.0 taken as +0.0; the zeros
// are put back in input order afterwards).  A block is read two values at a
// time on vector registers, which the plain loop does not get on every
// target.
template <class T>
Seen read_in(const double* src, std::ptrdiff_t ss, T* w, std::size_t n) {
    constexpr bool kKeys = !std::is_same_v<T, double>;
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
            if constexpr (kKeys) {
                const U key = ordered_bits(bits & ~zero);  // number_key
                std::memcpy(w + i, &key, sizeof key);
            } else {
                std::memcpy(w + i, &v, sizeof v);
            }
        }
        s.nan = (nan[0] | nan[1]) != 0;
        s.neg_zero = (neg_zero[0] | neg_zero[1]) != 0;
    }
    for (; i < n; ++i) {
        const double v = src[std::ptrdiff_t(i) * ss];
        s.nan |= v != v;
        s.neg_zero |= v == 0.0 && std::signbit(v);
        w[i] = sorted_as<T>(v);
    }
    return s;
}

// Highway 1.0.3 steps below the greatest value of a part by subtracting the
// machine epsilon from it, which leaves a value of magnitude 2 or more as it
// was: a part made mostly of such a greatest value then stops shrinking, and
// the sort of doubles ends in a heapsort, up to 14 times slower (for 95% of
// one value at the top).  Only a value common in the whole run gets there;
// a sample of the n values at src[i * ss] finds one, from one in eight on,
// and such runs are sorted as keys, whose step is exact.  Where the sample
// lands changes only the time, never the result.
bool common_unsteppable_value(const double* src, std::ptrdiff_t ss, std::size_t n) {
    using V = double __attribute__((vector_size(16)));
    using M = std::int64_t __attribute__((vector_size(16)));
    constexpr int kSamples = 64, kCandidates = 16, kCommon = kSamples / 8;
    double s[kSamples];
    std::uint64_t z = 0;  // steps of the golden ratio: spread, and cheap
    for (double& v : s) {
        z += 0x9E3779B97F4A7C15u;
        v = src[std::ptrdiff_t((static_cast<unsigned __int128>(z) * n) >> 64) * ss];
    }
    // A common value turns up twice among the first samples, which is cheap
    // to look for; only then are all the samples counted.  NaNs never count.
    for (int c = 1; c < kCandidates; ++c) {
        const double v = s[c];
        if (v - 0x1p-52 != v) continue;
        bool again = false;
        for (int d = 0; d < c; ++d) again |= s[d] == v;
        if (!again) continue;
        const V both = {v, v};
        M same = {0, 0};
        for (int k = 0; k < kSamples; k += 2) {
            V u;
            std::memcpy(&u, s + k, sizeof u);
            same -= u == both;
        }
        if (same[0] + same[1] >= kCommon) return true;
    }
    return false;
}

// The n values at src[i * ss], sorted, to w[0, n), the numbers sorted as T
// (above).  The NaNs are put after them and, when -0.0 occurs, the zeros
// into their run, each in input order; keys turn back into the values' own
// bits.
template <class T>
void sort_long_as(const double* src, std::ptrdiff_t ss, double* w, std::size_t n) {
    static_assert(sizeof(T) == sizeof(double));
    auto* k = reinterpret_cast<T*>(w);
    const Seen seen = read_in(src, ss, k, n);
    const auto make = [](std::size_t, double v) { return sorted_as<T>(v); };
    const std::size_t numbers = seen.nan ? numbers_then_nans(src, ss, n, k, make) : n;
    // Numbers in order already need no sort; for most runs the look ends
    // after a few of them.
    if (!std::is_sorted(k, k + numbers)) vector_sort(k, numbers);
    if constexpr (!std::is_same_v<T, double>) {
        for (std::size_t i = 0; i < n; ++i) {
            const double v = from_ordered_key(k[i]);
            std::memcpy(w + i, &v, sizeof v);
        }
    }
    if (seen.neg_zero) {
        const auto [lo, hi] = std::equal_range(w, w + numbers, 0.0);
        place_in_order(src, ss, n, w, std::size_t(lo - w), std::size_t(hi - w),
                       [](double v) { return v == 0.0; }, [](std::size_t, double v) { return v; });
    }
}

void sort_long(const double* src, std::ptrdiff_t ss, double* w, std::size_t n) {
    if (common_unsteppable_value(src, ss, n))
        sort_long_as<std::uint64_t>(src, ss, w, n);
    else
        sort_long_as<double>(src, ss, w, n);
}

}  // namespace

void ValueSort::operator()(const double* src, std::ptrdiff_t ss, double* dst, std::ptrdiff_t ds,
                           std::size_t len) {
    if (len < vector_min_) {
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

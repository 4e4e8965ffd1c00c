#include "setops/keys.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace setops {

namespace {

// The n values sorted by the sort of values: the numbers ascending in
// w[0, m) (the zeros of both signs in one run), the NaNs in w[m, n).
struct SortedValues {
    SortedValues(const double* v, std::size_t n) : w(n), n(n) {
        sorting::ValueSort sort(n);
        sort(v, 1, w.get(), 1, n);
        const double* p = w.get();
        m = n;
        while (m > 0 && p[m - 1] != p[m - 1]) --m;
    }
    sorting::Buffer<double> w;
    std::size_t n, m;
};

// Appends key(p[i]) for i in [from, to), stepping by +1 or -1, to out[o..),
// each key once where equal keys stand together; returns the new end.  A key
// is compared with the one read before it, so that only the count waits on
// the last step.
template <class Key>
std::size_t append_distinct(const double* p, std::ptrdiff_t from, std::ptrdiff_t to,
                            std::ptrdiff_t step, Key key, const Keys& out, std::size_t o) {
    if (from == to) return o;
    std::uint64_t last = key(p[from]);
    out[o++] = last;
    for (std::ptrdiff_t i = from + step; i != to; i += step) {
        const std::uint64_t k = key(p[i]);
        out[o] = k;
        o += k != last;
        last = k;
    }
    return o;
}

// The keys of the NaNs, ascending and each once, split where the sign bit
// of the key turns on.
struct NanKeys {
    template <class Key>
    NanKeys(const SortedValues& s, Key key) {
        for (std::size_t i = s.m; i < s.n; ++i) keys.push_back(key(s.w.get()[i]));
        sorting::sort_keys(keys.data(), keys.size());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        split = std::size_t(std::partition_point(keys.begin(), keys.end(),
                                                 [](std::uint64_t k) { return k >> 63 == 0; }) -
                            keys.begin());
    }
    std::size_t append(std::size_t from, std::size_t to, const Keys& out, std::size_t o) const {
        return std::size_t(std::copy(keys.begin() + std::ptrdiff_t(from),
                                     keys.begin() + std::ptrdiff_t(to), out.begin() + o) -
                           out.begin());
    }
    std::vector<std::uint64_t> keys;
    std::size_t split = 0;
};

}  // namespace

// Raw-bit order: +0.0, the positive numbers ascending, the positive NaNs,
// -0.0, the negative numbers from the smallest magnitude, the negative NaNs.
Keys sorted_distinct(const double* v, std::size_t n, RawBits key) {
    const SortedValues s(v, n);
    const double* p = s.w.get();
    const auto z0 = std::ptrdiff_t(std::lower_bound(p, p + s.m, 0.0) - p);
    const auto z1 = std::ptrdiff_t(std::upper_bound(p, p + s.m, 0.0) - p);
    bool plus_zero = false, minus_zero = false;
    for (std::ptrdiff_t i = z0; i < z1; ++i) (std::signbit(p[i]) ? minus_zero : plus_zero) = true;
    const NanKeys nans(s, key);
    Keys out(n);
    std::size_t o = 0;
    if (plus_zero) out[o++] = raw_bit_key(0.0);
    o = append_distinct(p, z1, std::ptrdiff_t(s.m), 1, key, out, o);
    o = nans.append(0, nans.split, out, o);
    if (minus_zero) out[o++] = raw_bit_key(-0.0);
    o = append_distinct(p, z0 - 1, -1, -1, key, out, o);
    o = nans.append(nans.split, nans.keys.size(), out, o);
    out.shrink(o);
    return out;
}

// Numeric order, the zeros merged into +0.0: the negative NaNs, whose keys
// lack the sign bit, before the numbers, the positive ones after.
Keys sorted_distinct(const double* v, std::size_t n, NumberKey key) {
    const SortedValues s(v, n);
    const NanKeys nans(s, key);
    Keys out(n);
    std::size_t o = nans.append(0, nans.split, out, 0);
    o = append_distinct(s.w.get(), 0, std::ptrdiff_t(s.m), 1, key, out, o);
    o = nans.append(nans.split, nans.keys.size(), out, o);
    out.shrink(o);
    return out;
}

Keys set_keys(const double* v, std::size_t n) {
    Keys keys = sorted_distinct_keys(v, n, NumberKey{});
    // Distinct keys are distinct values but for NaNs, which sort to the two
    // ends: negative ones first, positive ones last.  Each end keeps its
    // first; with no number between them the two runs are one.
    const auto nan = [](std::uint64_t k) { return std::isnan(sorting::from_ordered_key(k)); };
    const std::size_t m = keys.size();
    std::size_t lead = 0, trail = 0;
    while (lead < m && nan(keys[lead])) ++lead;
    while (trail < m - lead && nan(keys[m - 1 - trail])) ++trail;
    if (trail > 1) keys.shrink(m - trail + 1);
    if (lead > 1) {
        std::copy(keys.begin() + lead, keys.end(), keys.begin() + 1);
        keys.shrink(keys.size() - (lead - 1));
    }
    return keys;
}

core::Array values_of(const std::uint64_t* keys, std::size_t n) {
    core::Array out = core::Array::uninit(core::Dims{n});
    for (std::size_t i = 0; i < n; ++i) out.ptr[i] = sorting::from_ordered_key(keys[i]);
    return out;
}

}  // namespace setops

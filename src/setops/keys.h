// Orders on float64 values that are defined for every bit pattern, and the
// sorted distinct values of a sequence.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/array.h"
#include "sorting/stable_sort.h"
#include "sorting/value_sort.h"

namespace setops {

inline std::uint64_t raw_bit_key(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The same as a function object, so that the loops it is passed to inline it.
struct RawBits {
    std::uint64_t operator()(double x) const { return raw_bit_key(x); }
};

// sorting::number_key as a function object.
struct NumberKey {
    std::uint64_t operator()(double x) const { return sorting::number_key(x); }
};

// Lexicographic less-than on rows of a row-major matrix of row length w,
// NaN after every number and two NaNs equal.
inline bool compare_rows_nan_last(const double* m, std::size_t w, std::size_t a, std::size_t b) {
    const double* p = m + a * w;
    const double* q = m + b * w;
    for (std::size_t j = 0; j < w; ++j) {
        const bool pn = std::isnan(p[j]), qn = std::isnan(q[j]);
        if (pn && qn) continue;
        if (pn) return false;
        if (qn) return true;
        if (p[j] < q[j]) return true;
        if (p[j] > q[j]) return false;
    }
    return false;
}

// Open-addressing set of 64-bit keys, for finding distinct values without
// sorting every one of them.  Every key sits within kMaxProbe slots of its
// home slot; a key that finds no room there marks the set crowded (keys made
// to collide), and its callers then sort instead, so no input costs more than
// a bounded number of probes per value.
class KeySet {
public:
    KeySet() : slots_(kFirst, 0), shift_(64 - kFirstBits) {}

    // Only for a set that is not crowded.
    bool contains(std::uint64_t k) const {
        if (k == 0) return zero_;
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = slot(k);
        for (int probe = 0; probe <= kMaxProbe; ++probe, i = (i + 1) & mask) {
            if (slots_[i] == k) return true;
            if (slots_[i] == 0) return false;
        }
        return false;
    }
    void insert(std::uint64_t k) {
        if (k == 0) {
            count_ += !zero_;
            zero_ = true;
            return;
        }
        if (!place(slots_, k, true)) return;
        if (++count_ * 4 > slots_.size()) grow();
    }
    std::size_t size() const { return count_; }
    bool crowded() const { return crowded_; }
    // Inserts key(v[i]) from the front until all n are in, the set holds
    // more than `limit` keys or it is crowded.
    template <class Key>
    void insert_run(const double* v, std::size_t n, Key key, std::size_t limit) {
        const std::uint64_t* slots = slots_.data();
        std::size_t mask = slots_.size() - 1;
        for (std::size_t j = 0; j < n; ++j) {
            const std::uint64_t k = key(v[j]);
            // The common case: already there, at or near its home slot.
            std::size_t i = slot(k);
            if (slots[i] == k && k != 0) [[likely]]
                continue;
            for (int probe = 0; slots[i] != k && slots[i] != 0 && probe < kMaxProbe; ++probe)
                i = (i + 1) & mask;
            if (slots[i] == k && k != 0) continue;
            insert(k);
            if (count_ > limit || crowded_) return;
            slots = slots_.data();
            mask = slots_.size() - 1;
        }
    }
    // The size() keys to out, in no particular order.
    void keys_to(std::uint64_t* out) const {
        if (zero_) *out++ = 0;
        for (std::uint64_t k : slots_)
            if (k != 0) *out++ = k;
    }

private:
    static constexpr int kFirstBits = 10;
    static constexpr std::size_t kFirst = std::size_t(1) << kFirstBits;
    static constexpr int kMaxProbe = 64;

    std::size_t slot(std::uint64_t k) const {
        k ^= k >> 31;
        return std::size_t((k * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    // False when k is already there or found no room.
    bool place(std::vector<std::uint64_t>& slots, std::uint64_t k, bool check) {
        const std::size_t mask = slots.size() - 1;
        std::size_t i = slot(k);
        for (int probe = 0; probe <= kMaxProbe; ++probe, i = (i + 1) & mask) {
            if (slots[i] == 0) {
                slots[i] = k;
                return true;
            }
            if (check && slots[i] == k) return false;
        }
        crowded_ = true;
        return false;
    }
    void grow() {
        std::vector<std::uint64_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        --shift_;
        for (std::uint64_t k : old)
            if (k != 0) place(slots_, k, false);
    }

    std::vector<std::uint64_t> slots_;  // 0: empty (key 0 is kept aside)
    int shift_;
    std::size_t count_ = 0;
    bool zero_ = false;
    bool crowded_ = false;
};

// Keys in the arrays' own storage, which keeps large blocks for reuse: a
// fresh vector of a million keys pays for its page faults on every call.
class Keys {
public:
    explicit Keys(std::size_t n) : buf_(n), n_(n) {}
    std::uint64_t* begin() const { return buf_.get(); }
    std::uint64_t* end() const { return buf_.get() + n_; }
    std::uint64_t& operator[](std::size_t i) const { return buf_.get()[i]; }
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    void shrink(std::size_t n) { n_ = n; }

private:
    sorting::Buffer<std::uint64_t> buf_;
    std::size_t n_;
};

// The distinct keys of key(v[i]) for i < n, ascending, found by sorting the
// values themselves.
Keys sorted_distinct(const double* v, std::size_t n, RawBits);
Keys sorted_distinct(const double* v, std::size_t n, NumberKey);

// The distinct keys of key(v[i]) for i < n, ascending.  Few distinct values
// are found by hashing and only they are sorted; when many turn up, every
// value is sorted instead.
template <class Key>
Keys sorted_distinct_keys(const double* v, std::size_t n, Key key) {
    // The table stays small enough to live in cache.
    const std::size_t limit = std::clamp(n / 16, std::size_t(1024), std::size_t(1) << 14);
    KeySet set;
    set.insert_run(v, n, key, limit);
    if (set.size() <= limit && !set.crowded()) {
        Keys out(set.size());
        set.keys_to(out.begin());
        sorting::sort_keys(out.begin(), out.size());
        return out;
    }
    return sorted_distinct(v, n, key);
}

// The set of v[0, n) as sorting::ordered_key keys, ascending: zeros merged
// into +0.0, each run of NaNs merged into its first.
Keys set_keys(const double* v, std::size_t n);

// The values of sorting::ordered_key keys, as a 1-D array.
core::Array values_of(const std::uint64_t* keys, std::size_t n);

}  // namespace setops

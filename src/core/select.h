// Selection by truth values and by index values, on flat sequences of float64
// elements in logical row-major order.
//
// A truth value is set when the element is not equal to 0.0: NaN is set,
// -0.0 is not.  `Flags` reads them once into one bit per element; compactions
// then keep the values or the positions of the set ones.  The kernels are
// built for each vector width the processor may have (64 bytes with AVX-512,
// 32 with AVX2, otherwise a plain loop); the widest the processor has runs.
// TRELVAN_SELECT_VECTOR_BYTES, read once at load and only by tests, narrows
// it.  Every width gives the same results.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/array.h"
#include "core/smallvec.h"

namespace core {

// Slots past the last value kept that a compaction may write.
inline constexpr std::size_t kCompactSpare = 8;

// An uninitialised row-major array of these dims whose storage holds `spare`
// more slots, for compactions that write past their last value kept.
Array uninit_spare(const Dims& dims, std::size_t spare = kCompactSpare);

// Results of at most this many values are compacted into a buffer and copied
// out: the spare slots would put such a result into a larger storage block
// (one of 128 slots for a result of 9), which it keeps for its lifetime.
inline constexpr std::size_t kBufferedResult = 128;

// A new row-major array of these dims whose values write(p) puts from p on,
// writing up to kCompactSpare slots past them.
template <class Write>
Array compacted(const Dims& dims, Write&& write) {
    const std::size_t n = checked_size(dims);
    if (n > kBufferedResult) {
        Array out = uninit_spare(dims);
        write(out.ptr);
        return out;
    }
    double buf[kBufferedResult + kCompactSpare];
    write(buf);
    Array out = Array::uninit(dims);
    std::copy_n(buf, n, out.ptr);
    return out;
}

class Flags {
public:
    // The truth values of the first m elements of c (m <= c.size()).
    Flags(const Array& c, std::size_t m);
    Flags(const Flags&) = delete;
    Flags& operator=(const Flags&) = delete;

    std::size_t size() const { return n_; }
    std::size_t count() const { return count_; }
    // Bit i % 8 of byte i / 8 is the truth value of element i.
    const std::uint8_t* bits() const { return bits_.data(); }

    // v[i] for the set i < size(), in order, from out on; writes up to
    // kCompactSpare slots past them.
    void compact(const double* v, double* out) const;
    // The elements of `a` (logical row-major order) at the set i < size(),
    // as a new one-axis array; `a` has at least size() elements.
    Array select(const Array& a) const;
    // The set positions i < size(), ascending, as a new one-axis float64 array.
    Array positions() const;
    // The same from out on; writes up to kCompactSpare slots past them.
    void positions(std::int64_t* out) const;

private:
    SmallVec<std::uint8_t, 64> bits_;
    std::size_t n_ = 0, count_ = 0;
};

// The elements of `a` whose partners in `cond` are set, both read as flat
// sequences in logical row-major order and paired by position up to the
// shorter one; a new one-axis array.
Array select_flagged(const Array& cond, const Array& a);

// A negative index value increased once by the length n it indexes.
inline std::int64_t wrap_once(std::int64_t v, std::int64_t n) { return v < 0 ? v + n : v; }

// Index values read from float64 elements: truncated toward zero, saturating
// at the 64-bit limits, NaN as 0, and a negative one increased once by n.
// Also the least and the greatest value written (unchanged when m is 0).
void index_values(const double* x, std::size_t m, std::int64_t n, std::int64_t* out,
                  std::int64_t& lo, std::int64_t& hi);

// out[k] = src[p] for the index value p of x[k] (as index_values reads it,
// with n the element count of src) when 0 <= p < n, else 0.0.
void take_flat(const double* x, std::size_t m, const double* src, std::size_t n, double* out);

}  // namespace core

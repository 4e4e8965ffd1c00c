// Scalar conversions shared by native code that must not depend on Python.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core {

// Truncation toward zero, saturating at the 64-bit limits, NaN as 0: never an
// undefined cast.  It sits in the bitwise element loops, so it has no branch.
inline std::int64_t saturating_i64(double v) {
#if defined(__x86_64__) && defined(__SSE2__)
    // The instruction gives INT64_MIN for NaN and for every value out of range.
    const std::int64_t r = _mm_cvttsd_si64(_mm_set_sd(v));
    const std::int64_t out_of_range = v != v ? 0 : INT64_MAX;
    return (r == INT64_MIN) & !(v <= -0x1p63) ? out_of_range : r;
#else
    // Values below 1 in magnitude are made +0.0 before the cast: without
    // trapping math the compiler may turn a cast there and back into trunc(),
    // whose -0.0 an integer cannot have.
    double c = std::fabs(v) >= 1.0 ? v : 0.0;
    c = c >= -0x1p63 ? c : -0x1p63;
    c = c < 0x1p63 ? c : 0x1.fffffffffffffp62;
    const std::int64_t r = static_cast<std::int64_t>(c);
    return v >= 0x1p63 ? INT64_MAX : r;
#endif
}

// Same into an integer type T narrower than 64 bits.  Selects and an
// in-range cast only, so loops of it vectorise: a 32-bit cast where the
// limits allow one.
template <typename T>
inline T saturating_narrow(double x) {
    constexpr double lo = double(std::numeric_limits<T>::min());
    constexpr double hi = double(std::numeric_limits<T>::max());
    double c = x == x ? x : 0.0;
    c = c > lo ? c : lo;
    c = c < hi ? c : hi;
    if constexpr (hi <= double(INT32_MAX)) return T(std::int32_t(c));
    else return T(std::int64_t(c));
}

// Truncation toward zero into [0, 2^64 - 1]; negative values and NaN give 0.
inline std::uint64_t saturating_u64(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

// Nearest double, ties to even (the conversion's own rounding).
inline double i64_to_f64(std::int64_t v) { return static_cast<double>(v); }
inline double u64_to_f64(std::uint64_t v) { return static_cast<double>(v); }

// 2^k, exactly, for -1022 <= k <= 1023 (the normal range).
inline double pow2(int k) { return std::bit_cast<double>(std::uint64_t(k + 1023) << 52); }

// Nearest double, ties to even, of an unsigned 128-bit value: the top 64 bits
// with every lower bit folded into a sticky last bit round like the whole.
inline double u128_to_f64(unsigned __int128 v) {
    const std::uint64_t hi = static_cast<std::uint64_t>(v >> 64);
    if (hi == 0) return u64_to_f64(static_cast<std::uint64_t>(v));
    const int s = 64 - std::countl_zero(hi);  // 1..64
    const std::uint64_t sticky = (v << (128 - s)) != 0;
    const double top = u64_to_f64(static_cast<std::uint64_t>(v >> s) | sticky);
    return top * pow2(s);
}

// x times 2^k, rounded once as by std::ldexp; a multiplication wherever 2^k
// is a double.
inline double times_pow2(double x, int k) {
    if (k >= -1022 && k <= 1023) return x * pow2(k);
    return std::ldexp(x, k);
}

// Every value that for_each(f) hands to f by reference times 2^k, with the
// factor formed once.
template <class ForEach>
void scale_by_pow2(ForEach&& for_each, int k) {
    if (k == 0) return;
    if (k >= -1022 && k <= 1023) {
        const double f = pow2(k);
        for_each([f](double& x) { x = x * f; });
    } else {
        for_each([k](double& x) { x = times_pow2(x, k); });
    }
}

// |v| as unsigned: exact for INT64_MIN too (2^63), with no signed overflow.
inline std::uint64_t magnitude_u64(std::int64_t v) {
    const std::uint64_t u = static_cast<std::uint64_t>(v);
    return v < 0 ? ~u + 1 : u;
}

// Greatest common divisor; gcd(0, 0) = 0.
inline std::uint64_t gcd_u64(std::uint64_t a, std::uint64_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    const int shift = std::countr_zero(a | b);
    a >>= std::countr_zero(a);
    do {
        b >>= std::countr_zero(b);
        if (a > b) {
            const std::uint64_t t = a;
            a = b;
            b = t;
        }
        b -= a;
    } while (b != 0);
    return a << shift;
}

}  // namespace core

// Correctly rounded cube root.
//
// |x| = m * 2^(3q) with m in [1, 8), so cbrt|x| = cbrt(m) * 2^q and the
// scaling is exact (cube roots of doubles are never subnormal). cbrt(m) is
// approximated in double arithmetic to within about one unit in the last
// place, then settled exactly: with y = Y * 2^-52, y is the rounded root of
// m = M * 2^-52 exactly when (2Y - 1)^3 < M * 2^107 < (2Y + 1)^3, which is
// decided in integer arithmetic. The cube of an odd number never equals an
// even one, so no tie can occur.
#include <cstdint>
#include <cstring>

#include "mathematics/unary_kernels.h"

namespace qv::math {
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

inline u64 bits_of(double x) {
    u64 b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
inline double from_bits(u64 b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// 192-bit value as hi * 2^64 + lo.
struct U192 {
    u128 hi;
    u64 lo;
};
inline bool less(const U192& a, const U192& b) {
    return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo);
}
// a^3 for a < 2^55.
inline U192 cube(u64 a) {
    const u128 sq = u128(a) * a;  // < 2^110
    const u128 low = u128(u64(sq)) * a;
    const u128 high = u128(u64(sq >> 64)) * a;
    return {high + (low >> 64), u64(low)};
}

// 2^(r/3) for r = 0, 1, 2, rounded.
constexpr double kScale[3] = {1.0, 1.2599210498948732, 1.5874010519681994};

}  // namespace

double cbrt_exact(double x) {
    u64 b = bits_of(x);
    const u64 sign = b & 0x8000000000000000ull;
    b ^= sign;
    int e = int(b >> 52);
    u64 frac = b & 0x000FFFFFFFFFFFFFull;
    if (e == 0x7FF || b == 0) return x;  // infinities, NaN and zeros unchanged
    if (e == 0) {                        // subnormal: normalise the fraction
        const int shift = __builtin_clzll(frac) - 11;
        frac <<= shift;
        frac &= 0x000FFFFFFFFFFFFFull;
        e = 1 - shift;
    }
    // |x| = (1 + frac / 2^52) * 2^E, E = 3q + r with r in {0, 1, 2}.
    const int E = e - 1023;
    int q = E / 3;
    int r = E - 3 * q;
    if (r < 0) {
        r += 3;
        q -= 1;
    }
    const u64 F = frac | (u64(1) << 52);   // in [2^52, 2^53)
    const u64 M = F << r;                  // m * 2^52
    const double f = from_bits(frac | (u64(1023) << 52));  // in [1, 2)
    const double m = f * double(1 << r);

    // Cubic fit of cbrt on [1, 2) (relative error below 1e-4), one Halley
    // step (error cubed), then one Newton step to reach the last bits.
    double y = ((0.022472074328410252 * f - 0.16012907899702586) * f + 0.5829832354363906) * f +
               0.5547655567638756;
    y = y * kScale[r];
    double t = y * y * y;
    y = y - y * (t - m) / (t + t + m);
    t = y * y * y;
    y = y - (t - m) / (3.0 * y * y);

    // y is within a few units of the last place of cbrt(m) in [1, 2].
    u64 Y = u64(y * 4503599627370496.0);
    const U192 target = {u128(M) << 43, 0};  // M * 2^107
    while (less(cube(2 * Y + 1), target)) ++Y;
    while (less(target, cube(2 * Y - 1))) --Y;

    // Y * 2^-52 * 2^q, exact: the scale 2^q is a normal double for every input.
    const double root = double(Y) * from_bits(u64(1023 - 52 + q) << 52);
    return from_bits(bits_of(root) | sign);
}

}  // namespace qv::math

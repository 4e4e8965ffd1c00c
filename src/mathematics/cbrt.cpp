// Correctly rounded cube root.
//
// |x| = m * 2^(3q) with m in [1, 8), so cbrt|x| = cbrt(m) * 2^q and the
// scaling is exact (cube roots of doubles are never subnormal). cbrt(m) is
// approximated in double arithmetic to within a unit and a half in the last
// place, then settled exactly in integer arithmetic by comparing m with the
// cubes of the midpoints next to the approximation. A midpoint has one bit
// more than a double, so its cube is never a double: no tie can occur.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "mathematics/unary_kernels.h"

namespace qv::math {
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;
using i128 = __int128;

// 2^(r/3) for r = 0, 1, 2, rounded.
constexpr double kScale[3] = {1.0, 1.2599210498948732, 1.5874010519681994};

// A degree-6 fit of cbrt on [1, 2), relative error below 2.2e-7.
[[gnu::always_inline]] inline double cbrt_fit(double f) {
    const double f2 = f * f;
    const double p01 = 0.44810456113487374 + 0.9460066057080153 * f;
    const double p23 = -0.659020037202871 + 0.3787675832299252 * f;
    const double p45 = -0.14109212166046625 + 0.029991736585270965 * f;
    return p01 + (p23 + (p45 + -0.0027581098012552925 * f2) * f2) * f2;
}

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

    // The fit, then one Halley step, which cubes the error: what remains
    // comes from the rounding of y^3 (at most y / 3 units of 2^-52 through
    // the correction) and of the step's last subtraction (half a unit), so
    // below 1.2 units.
    double y = cbrt_fit(f) * kScale[r];
    const double t = y * y * y;
    y = y - y * (t - m) / (t + t + m);
    y = y < 1.0 ? 1.0 : y;  // the root is at least 1: keeps y * 2^52 an integer

    // With y = Y * 2^-52 and cbrt(m) = (Y + d) * 2^-52, |d| < 1.5: the rounded
    // root is Y + 1 when d > 1/2, that is 8 (M 2^104 - Y^3) > 12 Y^2 + 6 Y + 1,
    // and Y - 1 when d < -1/2, that is 8 (M 2^104 - Y^3) < -(12 Y^2 - 6 Y + 1).
    // The difference is small, so arithmetic modulo 2^128 gives it exactly.
    // Signed conversions (Y < 2^54) are single instructions on common targets.
    const std::int64_t Ys = std::int64_t(y * 4503599627370496.0);
    const u128 Y = u128(Ys);
    const u128 Y2 = Y * Y;
    const i128 R8 = i128(((u128(M) << 104) - Y2 * Y) << 3);
    const i128 up = i128(12 * Y2 + 6 * Y + 1);
    const i128 down = i128(12 * Y2 - 6 * Y + 1);
    const std::int64_t root_units = Ys + std::int64_t(R8 > up) - std::int64_t(R8 < -down);

    // Y * 2^-52 * 2^q, exact: the scale 2^q is a normal double for every input.
    const double root = double(root_units) * from_bits(u64(1023 - 52 + q) << 52);
    return from_bits(bits_of(root) | sign);
}


namespace {

// The same root for a contiguous run, in two passes over blocks: the first
// is lane-parallel double arithmetic (it vectorises) and settles every
// element whose rounding is clear by a wide margin; the rest, and zeros,
// subnormals, infinities and NaN, are marked with NaN and redone by
// cbrt_exact in the second pass. Both give the unique correctly rounded
// value, so the bits never depend on the path.
//
// The exact products of the residual come from fused multiply-adds where the
// processor has them, else from splitting into halves; both give the same
// exact values.
template <bool kFused>
[[gnu::always_inline]] inline void cbrt_lanes(const double* __restrict in,
                                              double* __restrict out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double x = in[i];
        const u64 b = bits_of(x);
        const u64 sign = b & 0x8000000000000000ull;
        const double ax = std::fabs(x);
        // |x| = f * 2^E, E = 3q + r, all in exact double arithmetic:
        // q = floor(E / 3) is the nearest integer to (E - 1) / 3.
        const double f = from_bits((b & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
        const double E = (from_bits(((b >> 52) & 0x7FF) | 0x4330000000000000ull) -
                          4503599627370496.0) - 1023.0;
        const double q = ((E - 1.0) * (1.0 / 3.0) + 6755399441055744.0) - 6755399441055744.0;
        const double r = E - 3.0 * q;
        const double m = f * ((r * r + r + 2.0) * 0.5);                        // f * 2^r
        const double scale = 1.0 + r * (0.2261415738056467 + r * 0.03377947608922649);  // ~2^(r/3)

        double y = cbrt_fit(f) * scale;
        const double t = y * y * y;
        const double inv = 1.0 / (t + t + m);  // about 1 / (3 y^3)
        y = y - y * (t - m) * inv;

        // m - y^3 to about 2^-100: y^2 = pp + pe and pp * y = s + se exactly,
        // pe * y rounded.
        const double pp = y * y;
        const double s = pp * y;
        double pe, se;
        if constexpr (kFused) {
            pe = std::fma(y, y, -pp);
            se = std::fma(pp, y, -s);
        } else {
            // Products of halves split at 26 bits.
            const double c = 134217729.0 * y;
            const double yh = c - (c - y);
            const double yl = y - yh;
            pe = ((yh * yh - pp) + (yh * yl + yh * yl)) + yl * yl;
            const double c2 = 134217729.0 * pp;
            const double ph = c2 - (c2 - pp);
            const double pl = pp - ph;
            se = ((ph * yh - s) + (ph * yl + pl * yh)) + pl * yl;
        }
        const double rr = ((m - s) - se) - pe * y;
        // Distance of cbrt(m) from y in units of 2^-52 (relative error < 1e-6),
        // and the nearest whole step.
        const double d = (rr * 4503599627370496.0) * (y * inv);
        const double k = (d + 6755399441055744.0) - 6755399441055744.0;
        const double root = y + k * 2.220446049250313e-16;
        const double scale_q =
            from_bits((bits_of(q + (4503599627370496.0 + 1023.0)) & 0x7FF) << 52);  // 2^q
        const double res = from_bits(bits_of(root * scale_q) | sign);
        const bool clear = (std::fabs(std::fabs(d) - 0.5) > 1e-5) & (std::fabs(d) < 1.4) &
                           (y >= 1.0) & (ax >= 2.2250738585072014e-308) &
                           (ax <= 1.7976931348623157e308);
        out[i] = res + (clear ? 0.0 : NAN);  // res is never zero here
    }
}

void cbrt_settle(const double* in, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (out[i] != out[i]) out[i] = cbrt_exact(in[i]);
}

#if defined(__FP_FAST_FMA)
constexpr bool kFusedBuild = true;
#else
constexpr bool kFusedBuild = false;
#endif

void cbrt_block(const double* in, double* out, std::size_t n) {
    cbrt_lanes<kFusedBuild>(in, out, n);
    cbrt_settle(in, out, n);
}

// x86-64 processors with four-lane vectors and fused multiply-add get a copy
// built for them, chosen once at run time.
#if !defined(__FP_FAST_FMA) && defined(__x86_64__) && defined(__GNUC__)
#define QV_CBRT_WIDE 1
__attribute__((target("avx2,fma"))) void cbrt_block_wide(const double* in, double* out,
                                                         std::size_t n) {
    cbrt_lanes<true>(in, out, n);
    cbrt_settle(in, out, n);
}
#endif

}  // namespace

void cbrt_run(const double* in, double* out, std::size_t n) {
    constexpr std::size_t kBlock = 512;
    void (*block)(const double*, double*, std::size_t) = cbrt_block;
#if defined(QV_CBRT_WIDE)
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (wide) block = cbrt_block_wide;
#endif
    for (std::size_t i = 0; i < n; i += kBlock) block(in + i, out + i, n - i < kBlock ? n - i : kBlock);
}

}  // namespace qv::math

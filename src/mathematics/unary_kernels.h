// Element kernels of the real unary maps.
//
// Every kernel is a pure function of one double. The cheap ones are inline
// so that the flat loops of the serial maps vectorise where the target allows;
// the transcendental ones call the C mathematics library once per element so
// that its results are ours.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qv::math {

using UnaryKernel = double (*)(double);

// Bit-level pieces of the kernels that are built from compares, selects and
// masks only, so that their loops vectorise.
inline std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }
inline double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }
// All ones when the sign bit of v is set, else zero.
inline std::uint64_t sign_mask(double v) { return 0 - (bits_of(v) >> 63); }
// 1.0 when the sign bit of v is set, else 0.0.
inline double one_if_negative(double v) { return from_bits(sign_mask(v) & 0x3FF0000000000000ull); }
inline constexpr double kTwo52 = 4503599627370496.0;  // from here on every double is an integer

// Correctly rounded cube root (cbrt.cpp): one element, and a contiguous run
// (faster, same bits).
double cbrt_exact(double x);
void cbrt_run(const double* in, double* out, std::size_t n);

// A kernel may bring its own loop over contiguous runs (member `run`); the
// engine then uses it wherever input and output are both contiguous.
struct CbrtKernel {
    double operator()(double x) const { return cbrt_exact(x); }
    void run(const double* in, double* out, std::size_t n) const { cbrt_run(in, out, n); }
};

// Square roots of a contiguous run (sqrt_run.cpp): the values of std::sqrt.
void sqrt_run(const double* in, double* out, std::size_t n);

struct SqrtKernel {
    double operator()(double x) const { return std::sqrt(x); }
    void run(const double* in, double* out, std::size_t n) const { sqrt_run(in, out, n); }
};

namespace kern {

inline double abs(double x) { return std::fabs(x); }

#if defined(__aarch64__)
// Single instructions here.
inline double trunc(double x) { return std::trunc(x); }
inline double floor(double x) { return std::floor(x); }
inline double ceil(double x) { return std::ceil(x); }
#else
// Elsewhere the library call (or a scalar instruction) blocks vectorisation,
// so the roundings are built from exact additions and sign-bit masks only;
// the results are the library's, bit for bit.
namespace detail {
// |x| < 2^52 picks the rounded value; larger values and infinities pass
// unchanged, NaN quieted (x + 0.0 keeps every other value).
inline double small_or_x(double a, double rounded, double x) {
    const std::uint64_t small = sign_mask(a - kTwo52);
    return from_bits((bits_of(rounded) & small) | (bits_of(x + 0.0) & ~small));
}
}  // namespace detail

inline double floor(double x) {
    const double a = std::fabs(x);
    const double r = std::copysign((a + kTwo52) - kTwo52, x);  // nearest
    return detail::small_or_x(a, r - one_if_negative(x - r), x);
}
inline double ceil(double x) {
    const double a = std::fabs(x);
    const double r = std::copysign((a + kTwo52) - kTwo52, x);
    const double c = std::copysign(r + one_if_negative(r - x), x);  // ceil(-0.7) is -0.0
    return detail::small_or_x(a, c, x);
}
inline double trunc(double x) {
    const double a = std::fabs(x);
    const double r = (a + kTwo52) - kTwo52;
    const double t = std::copysign(r - one_if_negative(a - r), x);
    return detail::small_or_x(a, t, x);
}
#endif

inline double square(double x) { return x * x; }
inline double reciprocal(double x) { return 1.0 / x; }
inline double deg2rad(double x) { return x * 0.017453292519943295; }
inline double rad2deg(double x) { return x * 57.29577951308232; }

// Zeros and NaN give +0.0.
inline double sign(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

inline double negative(double x) { return -x; }

// For x near -1 the quotient lies near -1, where log1p magnifies its rounding
// error; negative x take the value of -x instead, so the result is odd bit for
// bit.
inline double atanh_of_positive(double x) { return 0.5 * std::log1p((x + x) / (1.0 - x)); }
inline double atanh(double x) { return x < 0.0 ? -atanh_of_positive(-x) : atanh_of_positive(x); }
inline double cbrt(double x) { return cbrt_exact(x); }
inline double sqrt(double x) { return std::sqrt(x); }

inline double sin(double x) { return std::sin(x); }
inline double cos(double x) { return std::cos(x); }
inline double tan(double x) { return std::tan(x); }
inline double asin(double x) { return std::asin(x); }
inline double acos(double x) { return std::acos(x); }
inline double atan(double x) { return std::atan(x); }
inline double sinh(double x) { return std::sinh(x); }
inline double cosh(double x) { return std::cosh(x); }
inline double tanh(double x) { return std::tanh(x); }
inline double asinh(double x) { return std::asinh(x); }
inline double acosh(double x) { return std::acosh(x); }
inline double exp(double x) { return std::exp(x); }
inline double expm1(double x) { return std::expm1(x); }
inline double log(double x) { return std::log(x); }
inline double log2(double x) { return std::log2(x); }
inline double log10(double x) { return std::log10(x); }
inline double log1p(double x) { return std::log1p(x); }

}  // namespace kern
}  // namespace qv::math

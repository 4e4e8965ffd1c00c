// Element kernels of the real unary maps.
//
// Every kernel is a pure function of one double. The cheap ones are inline
// so that the flat loops of the serial maps vectorise where the target allows;
// the transcendental ones call the C mathematics library once per element so
// that its results are ours.
#pragma once

#include <cmath>

namespace qv::math {

using UnaryKernel = double (*)(double);

// Correctly rounded cube root (cbrt.cpp).
double cbrt_exact(double x);

namespace kern {

inline double abs(double x) { return std::fabs(x); }

// Exact operations: the library's forms are single instructions on most
// targets and a short call elsewhere, faster than any branch-free rewrite.
inline double trunc(double x) { return std::trunc(x); }
inline double floor(double x) { return std::floor(x); }
inline double ceil(double x) { return std::ceil(x); }

inline double square(double x) { return x * x; }
inline double reciprocal(double x) { return 1.0 / x; }
inline double deg2rad(double x) { return x * 0.017453292519943295; }
inline double rad2deg(double x) { return x * 57.29577951308232; }

// Zeros and NaN give +0.0.
inline double sign(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

inline double negative(double x) { return -x; }

inline double atanh(double x) { return 0.5 * std::log1p((x + x) / (1.0 - x)); }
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

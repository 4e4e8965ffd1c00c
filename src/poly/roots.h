// What the parts of polyroots_rs share. roots.cpp takes the call and gives
// each value its verdict; roots_companion.cpp finds the first values as the
// companion matrix's eigenvalues, roots_sizes.cpp parts roots of sizes far
// apart into groups found in scales of their own, and roots_polish.cpp checks
// values as roots and polishes them. The small helpers that the loops of more
// than one part call are here, inline, so that those loops keep them inline.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/scalar.h"
#include "core/smallvec.h"
#include "linalg/refine.h"

namespace qv::poly::roots_detail {

using Vec = std::vector<double>;
using la::Cx;
using la::mag;

// --- companion eigenvalues (roots_companion.cpp) ----------------------------------------

struct Eigen {
    Vec re, im;
    bool distinct = false;  // known to hold no value twice (same_value)
};

bool companion_eigenvalues(const double* c, std::size_t k, Eigen& ev);
double modulus_key(double mod);

// modulus_key(modulus(re, im)), with hypot only where √(re² + im²), within
// 2 ulps of it, lies near a tie of the rounding (or leaves the normal range)
inline double sort_key(double re, double im) {
    if (im == 0.0) return modulus_key(std::fabs(re));
    const double m = std::sqrt(re * re + im * im);
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(m);
    const std::uint64_t r = bits & ((std::uint64_t(1) << 17) - 1), half = std::uint64_t(1) << 16;
    const bool clear = (r > half ? r - half : half - r) > 8;
    return modulus_key(clear && m >= 0x1p-500 && m <= 0x1p500 ? m : std::hypot(re, im));
}

// |re + i·im|, exactly |re| for a real value.
inline double modulus(double re, double im) {
    return im == 0.0 ? std::fabs(re) : std::hypot(re, im);
}

// --- complex values ---------------------------------------------------------------------

inline double times_pow2(double v, int k) { return core::times_pow2(v, k); }
inline Cx times_pow2(Cx v, int k) { return {core::times_pow2(v.re, k), core::times_pow2(v.im, k)}; }
inline double modulus(double v) { return std::fabs(v); }
// by hypot only where the squares could leave the range
inline double modulus(Cx v) {
    const double m = std::sqrt(v.re * v.re + v.im * v.im);
    return m >= 0x1p-500 && m <= 0x1p500 ? m : modulus(v.re, v.im);
}

// --- roots of widely spread sizes (roots_sizes.cpp) -------------------------------------

// Binary exponent of each coefficient (finite), kZeroExp for a zero one. The
// Newton polygon below is drawn on these: a power of two times the whole
// polynomial moves every point alike.
constexpr int kZeroExp = INT_MIN;

inline std::vector<int> exponents(const double* c, std::size_t k) {
    std::vector<int> ex(k + 1);
    for (std::size_t i = 0; i <= k; ++i) {
        const int biased = int(std::bit_cast<std::uint64_t>(c[i]) >> 52) & 0x7ff;
        ex[i] = c[i] == 0.0 ? kZeroExp : biased != 0 ? biased - 1023 : std::ilogb(c[i]);
    }
    return ex;
}

// Where the Newton polygon bends by this many binades, the roots on its two
// sides lie about as far apart: beside the larger ones, the smaller would be
// lost in the iteration's rounding.
constexpr double kSplitBinades = 20.0;

// Where the roots span this many binades, even bending less at every vertex,
// the iteration leaves the small complex ones off by 1e-10 of their modulus
// and more: they are polished too.
constexpr double kWideBinades = 40.0;

// A run of the Newton polygon, c[first..last], whose roots are found together
// in y = x / 2^scale; they take positions first + 1..last of the eigenvalues.
struct Group {
    std::size_t first, last;
    int scale;
};

struct Sizes {
    std::vector<Group> groups;
    double span;  // binades from the largest roots' slope to the smallest's, or more
};

// Binades between the largest and the smallest nonzero coefficient. No
// slope of the Newton polygon exceeds it in size, so no two slopes differ by
// twice that.
inline double exponent_range(const int* ex, std::size_t k) {
    int low = INT_MAX, high = INT_MIN;
    for (std::size_t i = 0; i <= k; ++i)
        if (ex[i] != kZeroExp) {
            low = std::min(low, ex[i]);
            high = std::max(high, ex[i]);
        }
    return double(high) - double(low);
}

// Kept between calls for the same polynomial: roots of one size share them,
// and at low degree, with coefficients and roots of moderate sizes, all the
// roots do (see scaled_for_size).
struct Scaled {
    core::SmallVec<double, 25> v;  // none yet where empty
    const double* c = nullptr;
    std::size_t k = 0;
    int s = 0;
    double lift = 0.0;
    int range = 0;  // binades between the largest and smallest coefficients
};

Sizes groups_by_size(const std::vector<int>& ex, std::size_t k, double split = kSplitBinades);
int scaled_for_size(const double* c, const int* ex, std::size_t k, double size, Scaled& out);
Eigen roots_by_groups(const double* c, const std::vector<int>& ex, std::size_t k,
                      const std::vector<Group>& groups);

// --- checking and polishing (roots_polish.cpp) ------------------------------------------

// A root whose backward error passes this stands: found as well as the
// whole matrix allows, they stay below 2^-32 (2^-38 for ordinary
// polynomials), while values that are no roots give about 1.
constexpr double kRootTolerance = 0x1p-30;

inline double size_of(const Eigen& ev, std::size_t i) { return mag(Cx{ev.re[i], ev.im[i]}); }

// Whether the i-th and j-th values, of sizes si and sj, are the same to 2^-30
// of the larger size. A value beyond the range is the same as none: against
// an infinite size every other value would pass.
inline bool same_value(Cx u, double su, Cx v, double sv) {
    const double tol = 0x1p-30 * std::max(su, sv);
    return tol < INFINITY && std::fabs(u.re - v.re) <= tol && std::fabs(u.im - v.im) <= tol;
}

inline Cx value(const Eigen& ev, std::size_t i) { return {ev.re[i], ev.im[i]}; }

inline bool same_value(const Eigen& ev, std::size_t i, double si, std::size_t j, double sj) {
    return same_value(value(ev, i), si, value(ev, j), sj);
}

// Whether v is the conjugate of u, bit for bit: the two values of a pair.
inline bool conjugates(Cx u, Cx v) { return u.im != 0.0 && v.re == u.re && v.im == -u.im; }

// Up to this backward error a value is as good as a root found as well as
// its neighbours allow, and no Newton step can tell a better one: Horner's
// rounding in complex arithmetic, |re| + |im| up to about 8k units in the
// last place of the terms; the polished values of ordinary polynomials of
// degree 5..1500 give 1e-16..4e-15.
inline double clean_level(std::size_t k) { return std::max(0x1p-46, double(k) * 0x1p-50); }

template <class T>
double backward_error(const double* c, const int* ex, std::size_t k, T x, Scaled& cs);
std::vector<char> repeated(const Eigen& ev, std::size_t k);
template <class T>
bool search_again(const double* c, const std::vector<int>& ex, std::size_t k, Eigen& out,
                  std::size_t i, T from, const Vec* errors, Scaled& cs, double limit = INFINITY,
                  double* err = nullptr);
Eigen polished(const double* c, const std::vector<int>& ex, std::size_t k, Eigen ev,
               bool thoroughly, Vec& e, Scaled& cs);

}  // namespace qv::poly::roots_detail

// Element formulas of the comparisons, the logical operations, isclose and
// maximum/minimum, for the broadcasting engine (broadcast/engine.h).
//
// Every formula is compares, masks and selects only, without a branch, so
// that the engine's unit-stride loops run on vector registers.  Truth results
// are exactly 1.0 or +0.0.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>

namespace logic {

// Absolute tolerance of equal and not_equal (not scaled by the operands).
inline constexpr double kEqualityTolerance = 1e-12;

inline double truth(bool c) { return c ? 1.0 : 0.0; }
inline bool is_inf(double x) { return std::fabs(x) == HUGE_VAL; }

// Exactly equal values are equal too, so that equal infinities (whose
// difference is NaN) compare as they do under <= and >=.
struct Equal {
    static double f(double a, double b) {
        return truth((a == b) | (std::fabs(a - b) < kEqualityTolerance));
    }
};
struct NotEqual {
    static double f(double a, double b) { return truth(std::fabs(a - b) >= kEqualityTolerance); }
};
template <class Cmp>
struct Comparison {
    static double f(double a, double b) { return truth(Cmp{}(a, b)); }
};
using Less = Comparison<std::less<>>;
using LessEqual = Comparison<std::less_equal<>>;
using Greater = Comparison<std::greater<>>;
using GreaterEqual = Comparison<std::greater_equal<>>;

// Truth of a value: unequal to zero (NaN is true, -0.0 false).
template <class Op>
struct Logical {
    static double f(double a, double b) { return truth(Op{}(a != 0.0, b != 0.0)); }
};
using LogicalAnd = Logical<std::bit_and<>>;
using LogicalOr = Logical<std::bit_or<>>;
using LogicalXor = Logical<std::not_equal_to<>>;

// |p - q| <= atol + rtol * |q|: only q scales the relative part.  The bound
// is two roundings (the build never contracts them).  An infinite operand
// makes the pair close exactly when p == q.
struct IsClose {
    double atol;
    double rtol;
    double f(double p, double q) const {
        const double d = std::fabs(p - q);
        const double bound = atol + rtol * std::fabs(q);
        const bool infinite = is_inf(p) | is_inf(q);
        return truth((infinite & (p == q)) | (!infinite & (d <= bound)));
    }
    // The same test for one pair, for walks that stop at the first failure.
    bool close(double p, double q) const { return f(p, q) != 0.0; }
};

// maximumNumber / minimumNumber: a NaN gives way to a number, -0.0 orders
// below +0.0, and two NaNs give the first one's, quiet with its payload.
namespace detail {
inline constexpr std::uint64_t kQuietBit = 0x0008000000000000ULL;

// Equal operands differ only as zeros: and-ing their bits gives +0.0 (the
// maximum), or-ing gives -0.0 (the minimum).
template <bool Max>
inline double extremum(double p, double q) {
    const std::uint64_t u = std::bit_cast<std::uint64_t>(p);
    const std::uint64_t v = std::bit_cast<std::uint64_t>(q);
    const bool q_nan = q != q;
    const bool take_p = (Max ? p > q : p < q) | q_nan;
    std::uint64_t w = take_p ? u : v;
    w = p == q ? (Max ? u & v : u | v) : w;
    w |= kQuietBit & (std::uint64_t(0) - std::uint64_t((p != p) & q_nan));
    return std::bit_cast<double>(w);
}
}  // namespace detail

struct Maximum {
    static double f(double a, double b) { return detail::extremum<true>(a, b); }
};
struct Minimum {
    static double f(double a, double b) { return detail::extremum<false>(a, b); }
};

}  // namespace logic

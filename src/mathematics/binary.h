// Element rules of the binary mathematics functions, and the module entry
// they share with the bitwise operations: two ndarray arguments, real parts
// only, the engine run with the interpreter lock held.
//
// The cheap rules are written with compares, selects and bit operations only
// (no branch, no call), so the engine's unit-stride loops run them on vector
// registers with the bits of the one-element form.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cmath>
#include <cstdint>
#include <functional>

#include "array/ndarray.h"
#include "broadcast/engine.h"
#include "core/scalar.h"
#include "mathematics/unary_kernels.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::math {

// x when `first`, else y, bit for bit (NaN payloads and zero signs kept).
inline double select(bool first, double x, double y) { return first ? x : y; }
// The same through an integer mask: the vectoriser also takes it where the
// condition is the same for the whole loop (an operand fixed by a scalar path).
inline double blend(bool first, double x, double y) {
    const std::uint64_t m = 0 - std::uint64_t(first);
    return from_bits((bits_of(x) & m) | (bits_of(y) & ~m));
}

inline constexpr std::uint64_t kSignBit = 0x8000000000000000ULL;
inline constexpr std::uint64_t kQuietBit = 0x0008000000000000ULL;

struct Hypot {
    static double f(double a, double b) { return std::hypot(a, b); }
};

struct Arctan2 {
    static double f(double y, double x) { return std::atan2(y, x); }
};

// Integer view shared with the bitwise operations: truncation, NaN as 0,
// saturation at the signed 64-bit limits.
struct Gcd {
    static double f(double a, double b) {
        const std::uint64_t p = core::magnitude_u64(core::saturating_i64(a));
        const std::uint64_t q = core::magnitude_u64(core::saturating_i64(b));
        return core::u64_to_f64(core::gcd_u64(p, q));
    }
};

// The product is exact in 128 bits (it stays below 2^126) and rounded once.
struct Lcm {
    static double f(double a, double b) {
        const std::uint64_t p = core::magnitude_u64(core::saturating_i64(a));
        const std::uint64_t q = core::magnitude_u64(core::saturating_i64(b));
        if (p == 0 || q == 0) return 0.0;
        const std::uint64_t k = p / core::gcd_u64(p, q);
        return core::u128_to_f64(static_cast<unsigned __int128>(k) * q);
    }
};

// A NaN on one side counts as missing; a tie keeps x1, two NaNs give x2's.
template <class KeepFirst>
struct NumberFirst {
    static double f(double a, double b) {
        return select((a == a) & (KeepFirst{}(a, b) | (b != b)), a, b);
    }
};
using Fmax = NumberFirst<std::greater_equal<>>;
using Fmin = NumberFirst<std::less_equal<>>;

struct Copysign {
    static double f(double a, double b) {
        return from_bits((bits_of(a) & ~kSignBit) | (bits_of(b) & kSignBit));
    }
};

// One step of a's pattern toward b; any NaN gives the one quiet NaN.
struct Nextafter {
    static double f(double a, double b) {
        const std::uint64_t u = bits_of(a);
        const bool up = a < b;
        // The magnitude grows when stepping up from a positive value or down
        // from a negative one (zeros and NaN are chosen below).
        const double r = select(up != (a < 0.0), from_bits(u + 1), from_bits(u - 1));
        const double from_zero = select(up, from_bits(1), from_bits(0x8000000000000001ULL));
        return select((a != a) | (b != b), from_bits(0x7FF8000000000000ULL),
                      select(a == b, b, select(a == 0.0, from_zero, r)));
    }
};

// a·2^n rounded once, n being b truncated (NaN as 0).  Beyond ±2200 no result
// changes, so n is clamped there; it is applied in factors that stay exact
// until the last one (or until the result is bound to be ±0 or ±inf anyway).
struct Ldexp {
    static double f(double a, double b) {
        const double c = blend(b > 2200.0, 2200.0, blend(b < -2200.0, -2200.0, b));
        double n = kern::trunc(blend(c == c, c, 0.0));
        double y = a;
        for (int i = 0; i < 2; ++i) {
            const bool big = n > 1023.0;
            y *= blend(big, 0x1p1023, 1.0);
            n -= blend(big, 1023.0, 0.0);
        }
        for (int i = 0; i < 2; ++i) {
            const bool small = n < -1022.0;
            y *= blend(small, 0x1p-969, 1.0);
            n += blend(small, 969.0, 0.0);
        }
        // 2^n from the low bits of n + 1023 held in a double's fraction.
        const double r = y * from_bits(bits_of(n + (1023.0 + kTwo52)) << 52);
        // A NaN comes out quieted on every path (the compiler may drop a
        // multiplication by 1 on some and not on others).
        return select(a != a, from_bits(bits_of(a) | kQuietBit), r);
    }
};

inline constexpr char kX1[] = "x1";
inline constexpr char kX2[] = "x2";

// The module entry of one rule: fn(P1, P2) on two ndarray arguments.
template <class Op, const char* Name, const char* P1 = kX1, const char* P2 = kX2>
PyObject* real_binary(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig(Name, {{P1}, {P2}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef x1 = ArrayRef::shared_arg(a[0], P1);
    ArrayRef x2 = ArrayRef::shared_arg(a[1], P2);
    return wrap_new(bc::broadcast_binary_op<Op>(x1->data, x2->data));
}

// Registers the module function NAME(x1, x2) of the rule OP.
#define QV_REAL_BINARY(NAME, OP, DOC)                                                        \
    constexpr char k_##NAME[] = #NAME;                                                       \
    ::py::Function reg_##NAME(#NAME, ::py::fast<::qv::math::real_binary<OP, k_##NAME>>,      \
                              #NAME "(x1, x2)\n--\n\n" DOC);

}  // namespace qv::math

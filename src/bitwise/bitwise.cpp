// Bitwise operations on the integer view of float64 elements: truncation
// toward zero, NaN as 0, saturation at the signed 64-bit limits, and back to
// the nearest float64.
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>

#include "core/scalar.h"
#include "mathematics/binary.h"
#include "mathematics/element_maps.h"
#include "py/module.h"

namespace qv::bitwise {

namespace {

using core::i64_to_f64;
using core::saturating_i64;

template <class Op>
struct OnIntegers {
    static double f(double a, double b) {
        return i64_to_f64(Op{}(saturating_i64(a), saturating_i64(b)));
    }
};
using BitAnd = OnIntegers<std::bit_and<>>;
using BitOr = OnIntegers<std::bit_or<>>;
using BitXor = OnIntegers<std::bit_xor<>>;

// The count is the low six bits of b's integer view.
inline unsigned shift_count(double b) { return unsigned(std::uint64_t(saturating_i64(b)) & 63); }

// Bits pushed past bit 63 are dropped (shifted as unsigned, so no overflow).
struct LeftShift {
    static double f(double a, double b) {
        return i64_to_f64(std::int64_t(std::uint64_t(saturating_i64(a)) << shift_count(b)));
    }
};
// Arithmetic: copies of the sign bit come in.
struct RightShift {
    static double f(double a, double b) { return i64_to_f64(saturating_i64(a) >> shift_count(b)); }
};

// A logical not, not a complement.
double invert_value(double x) { return x == 0.0 ? 1.0 : 0.0; }
double bitwise_not_value(double x) { return i64_to_f64(~saturating_i64(x)); }
double bitwise_count_value(double x) {
    return double(std::popcount(std::uint64_t(saturating_i64(std::fabs(x)))));
}

constexpr char k_bitwise_and[] = "bitwise_and";
constexpr char k_bitwise_or[] = "bitwise_or";
constexpr char k_bitwise_xor[] = "bitwise_xor";
constexpr char k_left_shift[] = "left_shift";
constexpr char k_right_shift[] = "right_shift";
constexpr char k_invert[] = "invert";
constexpr char k_bitwise_not[] = "bitwise_not";
constexpr char k_bitwise_count[] = "bitwise_count";

using math::kX1;
using math::kX2;
using math::real_binary;
using numeric::rule_impl;

py::Function reg_and("bitwise_and", py::fast<real_binary<BitAnd, k_bitwise_and, kX1, kX2>>,
                     "bitwise_and(x1, x2)\n--\n\n");
py::Function reg_or("bitwise_or", py::fast<real_binary<BitOr, k_bitwise_or, kX1, kX2>>,
                    "bitwise_or(x1, x2)\n--\n\n");
py::Function reg_xor("bitwise_xor", py::fast<real_binary<BitXor, k_bitwise_xor, kX1, kX2>>,
                     "bitwise_xor(x1, x2)\n--\n\n");
py::Function reg_lshift("left_shift", py::fast<real_binary<LeftShift, k_left_shift, kX1, kX2>>,
                        "left_shift(x1, x2)\n--\n\n");
py::Function reg_rshift("right_shift",
                        py::fast<real_binary<RightShift, k_right_shift, kX1, kX2>>,
                        "right_shift(x1, x2)\n--\n\n");
py::Function reg_invert("invert", py::fast<rule_impl<k_invert, invert_value>>,
                        "invert(x)\n--\n\n");
py::Function reg_not("bitwise_not", py::fast<rule_impl<k_bitwise_not, bitwise_not_value>>,
                     "bitwise_not(x)\n--\n\n");
py::Function reg_count("bitwise_count",
                       py::fast<rule_impl<k_bitwise_count, bitwise_count_value>>,
                       "bitwise_count(x)\n--\n\n"
                       "逐元素统计绝对值二进制表示中置位比特数（输出为 uint8）");

}  // namespace

}  // namespace qv::bitwise

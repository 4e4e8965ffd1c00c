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

constexpr char k_invert[] = "invert";
constexpr char k_bitwise_not[] = "bitwise_not";
constexpr char k_bitwise_count[] = "bitwise_count";

using numeric::rule_impl;

QV_REAL_BINARY(bitwise_and, BitAnd, "")
QV_REAL_BINARY(bitwise_or, BitOr, "")
QV_REAL_BINARY(bitwise_xor, BitXor, "")
QV_REAL_BINARY(left_shift, LeftShift, "")
QV_REAL_BINARY(right_shift, RightShift, "")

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

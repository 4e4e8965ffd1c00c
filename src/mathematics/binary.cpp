// The binary mathematics functions: one engine instance per element rule.
#include "mathematics/binary.h"

namespace qv::math {

namespace {

// Named arrays, since real_binary takes the parameter names as template arguments and a string
// literal cannot be one.
constexpr char kY[] = "y";
constexpr char kX[] = "x";

QV_REAL_BINARY(hypot, Hypot, "")
QV_REAL_BINARY(gcd, Gcd, "")
QV_REAL_BINARY(lcm, Lcm, "")
QV_REAL_BINARY(nextafter, Nextafter, "")
QV_REAL_BINARY(copysign, Copysign, "")
QV_REAL_BINARY(ldexp, Ldexp, "")
QV_REAL_BINARY(fmax, Fmax,
               "fmax：逐元素取两者中的较大值，NaN 视为缺失值，"
               "仅当两个值都为 NaN 时才返回 NaN。")
QV_REAL_BINARY(fmin, Fmin,
               "fmin：逐元素取两者中的较小值，NaN 视为缺失值，"
               "仅当两个值都为 NaN 时才返回 NaN。")

constexpr char k_arctan2[] = "arctan2";
// Written out because QV_REAL_BINARY always leaves the parameter names at x1 and x2; y comes first
// to match the operand order of Arctan2::f.
py::Function reg_arctan2("arctan2", py::fast<real_binary<Arctan2, k_arctan2, kY, kX>>,
                         "arctan2(y, x)\n--\n\n");

}  // namespace

}  // namespace qv::math

// The binary mathematics functions: one engine instance per element rule.
#include "mathematics/binary.h"

#include "py/module.h"

namespace qv::math {

namespace {

constexpr char kY[] = "y";
constexpr char kX[] = "x";

#define QV_BINARY_MATH(NAME, OP, DOC)                                                        \
    constexpr char k_##NAME[] = #NAME;                                                      \
    py::Function reg_##NAME(#NAME, py::fast<real_binary<OP, k_##NAME, kX1, kX2>>,           \
                            #NAME "(x1, x2)\n--\n\n" DOC);

QV_BINARY_MATH(hypot, Hypot, "")
QV_BINARY_MATH(gcd, Gcd, "")
QV_BINARY_MATH(lcm, Lcm, "")
QV_BINARY_MATH(nextafter, Nextafter, "")
QV_BINARY_MATH(copysign, Copysign, "")
QV_BINARY_MATH(ldexp, Ldexp, "")
QV_BINARY_MATH(fmax, Fmax,
               "fmax：逐元素取两者中的较大值，NaN 视为缺失值，"
               "仅当两个值都为 NaN 时才返回 NaN。")
QV_BINARY_MATH(fmin, Fmin,
               "fmin：逐元素取两者中的较小值，NaN 视为缺失值，"
               "仅当两个值都为 NaN 时才返回 NaN。")

#undef QV_BINARY_MATH

constexpr char k_arctan2[] = "arctan2";
py::Function reg_arctan2("arctan2", py::fast<real_binary<Arctan2, k_arctan2, kY, kX>>,
                         "arctan2(y, x)\n--\n\n");

}  // namespace

}  // namespace qv::math

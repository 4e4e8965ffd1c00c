// Scalar conversions shared by native code that must not depend on Python.
#pragma once

#include <cstdint>

namespace core {

// Truncation toward zero, saturating at the 64-bit limits, NaN as 0: never an
// undefined cast.
inline std::int64_t saturating_i64(double v) {
    if (v != v) return 0;
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

}  // namespace core

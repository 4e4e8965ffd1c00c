// Helpers of the serial element functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/array.h"

namespace qv::numeric {

// 10^n by square-and-multiply over the bits of |n| (not pow: the last bit may
// differ from the nearest double for |n| > 22, and results follow that).
double pow10_int(std::int32_t n);

// Split of one value into mantissa in [0.5, 1) and a power of two.
std::pair<double, std::int64_t> frexp_value(double v);

}  // namespace qv::numeric

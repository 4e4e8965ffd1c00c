// The serial single-operand map shared by the lock-keeping element functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/array.h"
#include "mathematics/unary_map.h"

namespace qv::numeric {

// Applies f to every element of `in` on the calling thread, by the serial
// path of the unary map engine: a gap-free input is mapped in memory order and
// the result keeps its strides; any other input gives a row-major result.
template <typename F>
core::Array serial_real_map(const core::Array& in, F&& f) {
    return math::serial_unary_map(in, std::forward<F>(f));
}

// 10^n by square-and-multiply over the bits of |n| (not pow: the last bit may
// differ from the nearest double for |n| > 22, and results follow that).
double pow10_int(std::int32_t n);

// Split of one value into mantissa in [0.5, 1) and a power of two.
std::pair<double, std::int64_t> frexp_value(double v);

}  // namespace qv::numeric

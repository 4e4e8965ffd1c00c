// The serial single-operand map shared by the lock-keeping element functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/array.h"

namespace qv::numeric {

// Applies f to every element of `in` on the calling thread. A gap-free input
// is mapped in memory order and the result keeps its strides (every result
// element sits where its source element sits); any other input is read in
// row-major order into a row-major result.
template <typename F>
core::Array serial_real_map(const core::Array& in, F&& f) {
    if (in.empty_elements()) return core::Array::uninit(in.dims);
    if (in.is_gapfree()) {
        core::Array out = core::Array::uninit_like_strides(in.dims, in.strides);
        const double* src = in.lowest();
        double* dst = out.lowest();
        const std::size_t n = in.size();
        for (std::size_t i = 0; i < n; ++i) dst[i] = f(src[i]);
        return out;
    }
    core::Array out = core::Array::uninit(in.dims);
    double* dst = out.ptr;
    in.for_each([&](const double& v) { *dst++ = f(v); });
    return out;
}

// 10^n by square-and-multiply over the bits of |n| (not pow: the last bit may
// differ from the nearest double for |n| > 22, and results follow that).
double pow10_int(std::int32_t n);

// Split of one value into mantissa in [0.5, 1) and a power of two.
std::pair<double, std::int64_t> frexp_value(double v);

}  // namespace qv::numeric

// The three ways a 64-bit draw becomes a double in the unit interval.  Each
// sampler names the one it uses; all are exact, so values are reproducible.
#pragma once

#include <bit>
#include <cstdint>

namespace rnd {

// [0, 1) with 52 random bits: a double in [1, 2) built from the top bits.
inline double uniform_unit_52(std::uint64_t x) {
    return std::bit_cast<double>((x >> 12) | 0x3FF0000000000000ULL) - 1.0;
}

// [0, 1) with 53 random bits.
inline double uniform_unit_53(std::uint64_t x) {
    return static_cast<double>(x >> 11) * 0x1p-53;
}

// (0, 1]: never 0, so its logarithm stays finite.
inline double uniform_unit_53_open_closed(std::uint64_t x) {
    return static_cast<double>((x >> 11) + 1) * 0x1p-53;
}

}  // namespace rnd

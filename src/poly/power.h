// The integer power of the polynomial functions: square-and-multiply from the
// lowest bit of the exponent, so x^0 is 1.0 for every x, NaN included.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qv::poly {

inline double int_power(double x, std::uint64_t e) {
    double r = (e & 1) ? x : 1.0;
    e >>= 1;
    while (e) {
        x = x * x;
        if (e & 1) r = r * x;
        e >>= 1;
    }
    return r;
}

// Levels of the square chain x, x^2, x^4, ... that exponents up to e_max use.
inline std::size_t square_levels(std::uint64_t e_max) {
    std::size_t n = 1;
    for (e_max >>= 1; e_max; e_max >>= 1) ++n;
    return n;
}

// int_power(x, e) from a chain sq[j] = x squared j times: the squarings of
// int_power do not depend on e, so several exponents of one x share them.
inline double power_from_squares(const double* sq, std::uint64_t e) {
    double r = (e & 1) ? sq[0] : 1.0;
    e >>= 1;
    for (std::size_t j = 1; e; ++j, e >>= 1)
        if (e & 1) r = r * sq[j];
    return r;
}

// The chains of w values x at once, stored level by level: level lv of
// value j at sq[lv * stride + j].
inline void square_chains(const double* x, std::size_t w, std::size_t levels,
                          std::size_t stride, double* sq) {
    std::copy_n(x, w, sq);
    for (std::size_t lv = 1; lv < levels; ++lv) {
        const double* prev = sq + (lv - 1) * stride;
        double* cur = sq + lv * stride;
        for (std::size_t j = 0; j < w; ++j) cur[j] = prev[j] * prev[j];
    }
}

// r[j] = power_from_squares of value j for one exponent e, from chains laid
// out as square_chains leaves them.
inline void powers_from_chains(const double* sq, std::size_t stride, std::size_t w,
                               std::uint64_t e, double* r) {
    if (e & 1)
        std::copy_n(sq, w, r);
    else
        std::fill_n(r, w, 1.0);
    e >>= 1;
    for (std::size_t lv = 1; e; ++lv, e >>= 1) {
        if (!(e & 1)) continue;
        const double* p = sq + lv * stride;
        for (std::size_t j = 0; j < w; ++j) r[j] = r[j] * p[j];
    }
}

}  // namespace qv::poly

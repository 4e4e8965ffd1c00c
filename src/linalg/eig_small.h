// Closed forms for 2x2 and 3x3 matrices shared by the eigenvalue and the
// decomposition functions: element reads, the trigonometric cubic, and unit
// vectors of a null space where the closed-form vector degenerates.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "array/ndarray.h"
#include "core/array.h"
#include "linalg/small.h"

namespace la {

// An n x n matrix (n <= 3) at its logical positions.
struct Small {
    std::size_t n = 0;
    double m[3][3] = {};
    double operator()(std::size_t i, std::size_t j) const { return m[i][j]; }
    bool finite() const {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                if (!std::isfinite(m[i][j])) return false;
        return true;
    }
};

// a: 2-D, at most 3x3.
inline Small read_small(const core::Array& a) {
    Small s;
    s.n = a.dims[0];
    for (std::size_t i = 0; i < s.n; ++i)
        for (std::size_t j = 0; j < a.dims[1]; ++j)
            s.m[i][j] = at2(a, i, j);
    return s;
}

inline bool is_square(const core::Array& a) { return a.ndim() == 2 && a.dims[0] == a.dims[1]; }

// Roots, descending, of the cubic with these p and q, shifted by t (the trace
// over -3); false when the discriminant says two of them are complex.
inline bool trig_roots(double p, double q, double t, double out[3]) {
    if ((p * (p * p)) / 27 + (q * q) * 0.25 > 1e-10) return false;
    // p > 0 passes the bound above only as rounding noise of a (near) triple
    // root, e.g. 5*I; its square root would make every root NaN.
    const double r = p > 0.0 ? 0.0 : std::sqrt(p / -3.0);
    const double den = (r * (r * r)) * 2.0;
    // A triple root makes this 0/0; its angle is 0 and every root is -t.
    double c = (q == 0.0 && den == 0.0) ? 1.0 : -q / den;
    if (c < -1.0) c = -1.0;
    if (c > 1.0) c = 1.0;
    const double th = std::acos(c);
    out[0] = (2.0 * r) * std::cos(th / 3.0) - t;
    out[1] = (2.0 * r) * std::cos(th / 3.0 - 2.0943951023931953) - t;
    out[2] = (2.0 * r) * std::cos(th / 3.0 - 4.1887902047863905) - t;
    return true;
}

// A unit vector v with (a - lam*I) v = 0, for a finite a whose closed-form
// eigenvector degenerated: a - lam*I has rank <= 1 there, so its null space
// has room for a vector orthonormal to the columns already found for lam
// (cols[0..k), each of a.n components). A multiple of the identity gets e_k.
inline void null_vector(const Small& a, double lam, const double (*cols)[3], std::size_t k,
                        double out[3]) {
    const std::size_t n = a.n;
    // Scaled to entries of at most about 1: no overflow, and the rank tests
    // below are relative to the matrix's own size.
    double s = std::fabs(lam);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) s = std::max(s, std::fabs(a(i, j)));
    double m[3][3] = {};
    if (s > 0)
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) m[i][j] = a(i, j) / s - (i == j ? lam / s : 0.0);
    const auto dot = [n](const double* x, const double* y) {
        double d = 0.0;
        for (std::size_t t = 0; t < n; ++t) d = d + x[t] * y[t];
        return d;
    };
    const auto unit = [n, &dot](double* x) {
        const double len = std::sqrt(dot(x, x));
        for (std::size_t t = 0; t < n; ++t) x[t] = x[t] / len;
        return len;
    };
    // The cubic puts a repeated root off by a few sqrt(eps) of the scale, so
    // a - lam*I carries noise of that size; this bound leaves a wide margin.
    constexpr double kNoise = 0x1p-20;

    std::size_t best = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (dot(m[i], m[i]) > dot(m[best], m[best])) best = i;
    double u[3] = {m[best][0], m[best][1], m[best][2]};
    const bool has_row = std::sqrt(dot(u, u)) > kNoise;
    if (has_row) {
        unit(u);
        if (n == 3) {
            // A second independent row: the null space is their normal.
            double w[3] = {}, wlen = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double d = dot(m[i], u);
                double v[3];
                for (std::size_t t = 0; t < 3; ++t) v[t] = m[i][t] - d * u[t];
                const double len = std::sqrt(dot(v, v));
                if (len > wlen) {
                    wlen = len;
                    std::copy_n(v, 3, w);
                }
            }
            if (wlen > kNoise) {
                unit(w);
                out[0] = u[1] * w[2] - u[2] * w[1];
                out[1] = u[2] * w[0] - u[0] * w[2];
                out[2] = u[0] * w[1] - u[1] * w[0];
                unit(out);
                return;
            }
        }
    }
    // Null space: everything, or the plane (line for n = 2) normal to u. The
    // columns found for the same eigenvalue lie in it; others do not.
    const auto same_space = [&](std::size_t j) {
        return !has_row || std::fabs(dot(cols[j], u)) <= kNoise;
    };
    for (int pass = 0; pass < 2; ++pass) {
        double pick[3] = {}, pick_len = 0.0;
        for (std::size_t step = 0; step < n; ++step) {
            double w[3] = {};
            w[(k + step) % n] = 1.0;
            for (int again = 0; again < 2; ++again) {
                if (has_row) {
                    const double d = dot(w, u);
                    for (std::size_t t = 0; t < n; ++t) w[t] = w[t] - d * u[t];
                }
                if (pass == 0)
                    for (std::size_t j = 0; j < k; ++j)
                        if (same_space(j)) {
                            const double d = dot(w, cols[j]);
                            for (std::size_t t = 0; t < n; ++t) w[t] = w[t] - d * cols[j][t];
                        }
            }
            const double len = std::sqrt(dot(w, w));
            if (len > pick_len) {
                pick_len = len;
                std::copy_n(w, 3, pick);
            }
        }
        // The second pass drops orthogonality when the space is used up
        // (a defective matrix has fewer eigenvectors than it has roots).
        if (pick_len > kNoise || pass == 1) {
            unit(pick);
            std::copy_n(pick, 3, out);
            return;
        }
    }
}

}  // namespace la

// Closed forms for 2x2 and 3x3 matrices shared by the eigenvalue and the
// decomposition functions: the trigonometric cubic, unit vectors of a null
// space where the closed-form vector degenerates, and the treatment of a
// repeated eigenvalue, which the closed forms split by rounding.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "array/ndarray.h"
#include "core/array.h"
#include "linalg/small.h"

namespace la {

// The cubic puts a repeated root off by a few sqrt(eps) of the scale, so
// a - lam*I carries noise of that size; this bound leaves a wide margin.
constexpr double kNoise = 0x1p-20;

inline double dot_n(std::size_t n, const double* x, const double* y) {
    double d = 0.0;
    for (std::size_t t = 0; t < n; ++t) d = d + x[t] * y[t];
    return d;
}

// Divides x by its length, which it returns.
inline double unit_n(std::size_t n, double* x) {
    const double len = std::sqrt(dot_n(n, x, x));
    for (std::size_t t = 0; t < n; ++t) x[t] = x[t] / len;
    return len;
}

// out = x cross y; out is neither x nor y.
inline void cross3(const double* x, const double* y, double* out) {
    out[0] = x[1] * y[2] - x[2] * y[1];
    out[1] = x[2] * y[0] - x[0] * y[2];
    out[2] = x[0] * y[1] - x[1] * y[0];
}

// The index of the longest of the first n rows of m.
inline std::size_t longest_row(std::size_t n, const double (*m)[3]) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (dot_n(n, m[i], m[i]) > dot_n(n, m[best], m[best])) best = i;
    return best;
}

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
    const auto dot = [n](const double* x, const double* y) { return dot_n(n, x, y); };
    const auto unit = [n](double* x) { return unit_n(n, x); };

    const std::size_t best = longest_row(n, m);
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
                cross3(u, w, out);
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

// Eigenvalues of the closed form this close to each other, relative to the
// largest magnitude, are one repeated eigenvalue split by rounding.
constexpr double kClusterWidth = 1e-7;
// The split grows as a third root comes near (a few 1e-6 at a gap of 1e-4).
// A symmetric matrix takes every pair up to this far apart as a cluster: its
// Rayleigh-Ritz step gives two close but distinct eigenvalues exactly too.
constexpr double kSymmetricClusterWidth = 0x1p-16;

// A run of adjacent eigenvalues (in descending order) within width of each
// other, relative to the largest magnitude; size 0 when there is none. Three
// eigenvalues leave room for one run only.
struct Cluster {
    std::size_t first = 0, size = 0;
};

inline Cluster find_cluster(const double* lam, std::size_t n, double width) {
    double big = 0.0;
    for (std::size_t k = 0; k < n; ++k) big = std::max(big, std::fabs(lam[k]));
    Cluster c;
    for (std::size_t k = 0; k + 1 < n; ++k)
        if (std::fabs(lam[k] - lam[k + 1]) <= width * big) {
            if (c.size == 0) c.first = k, c.size = 1;
            ++c.size;
        }
    return c;
}

inline bool is_diagonal(const Small& a) {
    for (std::size_t i = 0; i < a.n; ++i)
        for (std::size_t j = 0; j < a.n; ++j)
            if (i != j && a(i, j) != 0.0) return false;
    return true;
}

inline bool is_symmetric(const Small& a) {
    for (std::size_t i = 0; i < a.n; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (a(i, j) != a(j, i)) return false;
    return true;
}

// Positions on a's diagonal in descending order of their values; equal
// values keep their order.
inline void diagonal_order(const Small& a, std::size_t order[3]) {
    for (std::size_t k = 0; k < 3; ++k) order[k] = k;
    std::stable_sort(order, order + a.n,
                     [&a](std::size_t i, std::size_t j) { return a(i, i) > a(j, j); });
}

// The eigenvalues of a diagonal matrix, its diagonal in descending order,
// with the standard basis as vectors.
inline void diagonal_eigen(const Small& a, double lam[3], double cols[3][3]) {
    std::size_t order[3];
    diagonal_order(a, order);
    for (std::size_t k = 0; k < a.n; ++k) {
        lam[k] = a(order[k], order[k]);
        for (std::size_t t = 0; t < 3; ++t) cols[k][t] = t == order[k] ? 1.0 : 0.0;
    }
}

// x^T a y.
inline double bilinear(const Small& a, const double* x, const double* y) {
    double ay[3];
    for (std::size_t i = 0; i < a.n; ++i) ay[i] = dot_n(a.n, a.m[i], y);
    return dot_n(a.n, x, ay);
}

// An orthonormal basis, basis[0..size), of the null space of a - mu*I where
// that space has `size` dimensions up to the cubic's noise; false where it has
// fewer (a defective eigenvalue). size is 2 or 3, at most a.n.
inline bool cluster_basis(const Small& a, double mu, std::size_t size, double basis[3][3]) {
    const std::size_t n = a.n;
    double m[3][3] = {};
    double scale = std::fabs(mu);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            m[i][j] = a(i, j) - (i == j ? mu : 0.0);
            scale = std::max(scale, std::fabs(a(i, j)));
        }
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t t = 0; t < 3; ++t) basis[k][t] = k == t ? 1.0 : 0.0;
    if (size < n) {
        // Rank one: the rows lie along one direction u, and the null space is
        // the plane normal to it. u from the longest row, then one power step
        // on m^T m, which takes out what the other rows' noise put in.
        const std::size_t best = longest_row(n, m);
        double u[3] = {m[best][0], m[best][1], m[best][2]};
        if (dot_n(3, u, u) > 0.0) {
            double mv[3], v[3] = {};
            for (std::size_t i = 0; i < 3; ++i) mv[i] = dot_n(3, m[i], u);
            for (std::size_t i = 0; i < 3; ++i)
                for (std::size_t t = 0; t < 3; ++t) v[t] = v[t] + m[i][t] * mv[i];
            unit_n(3, v);
            // The axis least along v leaves the longest projection.
            std::size_t j = 0;
            for (std::size_t t = 1; t < 3; ++t)
                if (std::fabs(v[t]) < std::fabs(v[j])) j = t;
            double* w0 = basis[0];
            double* w1 = basis[1];
            for (std::size_t t = 0; t < 3; ++t) w0[t] = (t == j ? 1.0 : 0.0) - v[j] * v[t];
            unit_n(3, w0);
            cross3(v, w0, w1);
        }
    }
    for (std::size_t k = 0; k < size; ++k) {
        double r[3];
        for (std::size_t i = 0; i < n; ++i) r[i] = dot_n(n, m[i], basis[k]);
        if (std::sqrt(dot_n(n, r, r)) > kNoise * scale) return false;
    }
    return true;
}

// Whether the unit vector v satisfies a v = vav v to the cubic's noise.
inline bool normal_is_eigenvector(const Small& a, const double* v, double vav) {
    double scale = std::fabs(vav), r[3];
    for (std::size_t i = 0; i < 3; ++i) {
        r[i] = dot_n(3, a.m[i], v) - vav * v[i];
        for (std::size_t j = 0; j < 3; ++j) scale = std::max(scale, std::fabs(a(i, j)));
    }
    return std::sqrt(dot_n(3, r, r)) <= kNoise * scale;
}

// Turns an orthonormal pair within its plane into the eigenvectors of the
// symmetric part of a restricted to that plane (one Jacobi rotation); their
// Rayleigh quotients into vals, the pair ordered by them, descending.
inline void ritz_pair(const Small& a, double* w0, double* w1, double vals[2]) {
    const std::size_t n = a.n;
    const double h00 = bilinear(a, w0, w0), h11 = bilinear(a, w1, w1);
    const double h01 = (bilinear(a, w0, w1) + bilinear(a, w1, w0)) * 0.5;
    if (h01 != 0.0) {
        const double tau = (h11 - h00) / (2.0 * h01);
        const double t = std::copysign(1.0, tau) / (std::fabs(tau) + std::sqrt(1.0 + tau * tau));
        const double c = 1.0 / std::sqrt(1.0 + t * t), s = t * c;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = w0[i], y = w1[i];
            w0[i] = c * x - s * y;
            w1[i] = s * x + c * y;
        }
    }
    vals[0] = bilinear(a, w0, w0);
    vals[1] = bilinear(a, w1, w1);
    if (vals[1] > vals[0]) {
        std::swap(vals[0], vals[1]);
        std::swap_ranges(w0, w0 + 3, w1);
    }
}

// Replaces the vectors of cluster c (columns of cols) by an orthonormal basis
// of the null space of a - mu*I, mu the cluster's mean; false, leaving
// everything as it was, where that null space is too small (never for a
// symmetric a). Under the symmetric treatment the eigenvalues become the
// Rayleigh quotients of their vectors, descending, and the vector of a third,
// single eigenvalue the normal of the cluster's plane, so that all three are
// orthonormal to rounding.
inline bool resolve_cluster(const Small& a, double lam[3], Cluster c, bool symmetric,
                            double cols[3][3]) {
    double mu = lam[c.first] + lam[c.first + 1];
    mu = c.size == 2 ? mu * 0.5 : (mu + lam[c.first + 2]) / 3.0;
    double basis[3][3];
    if (!cluster_basis(a, mu, c.size, basis) && !is_symmetric(a)) return false;
    double vals[3];
    if (symmetric && c.size == 2) {
        ritz_pair(a, basis[0], basis[1], vals);
    } else if (symmetric) {
        // A triple root of a symmetric matrix: every vector is an
        // eigenvector; the standard basis, ordered by the diagonal.
        std::size_t order[3];
        diagonal_order(a, order);
        double sorted[3][3];
        for (std::size_t k = 0; k < 3; ++k) {
            std::copy_n(basis[order[k]], 3, sorted[k]);
            vals[k] = bilinear(a, sorted[k], sorted[k]);
        }
        std::copy_n(&sorted[0][0], 9, &basis[0][0]);
    }
    for (std::size_t k = c.first; k < c.first + c.size && k < 3; ++k) {
        std::copy_n(basis[k - c.first], 3, cols[k]);
        if (symmetric) lam[k] = vals[k - c.first];
    }
    if (symmetric && a.n == 3 && c.size == 2) {
        const std::size_t k = c.first == 0 ? 2 : 0;
        double v[3];
        cross3(basis[0], basis[1], v);
        // The sign of the vector the closed form found, where it found one.
        if (dot_n(3, v, cols[k]) < 0.0)
            for (double& x : v) x = -x;
        const double vav = bilinear(a, v, v);
        // eigh of a matrix that is not symmetric: its third eigenvector need
        // not be normal to the plane; keep the closed form's unless it is.
        if (is_symmetric(a) || normal_is_eigenvector(a, v, vav)) {
            std::copy_n(v, 3, cols[k]);
            lam[k] = vav;
        }
    }
    return true;
}

}  // namespace la

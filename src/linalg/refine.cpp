// The checks of the closed forms and the methods that finish where they fail.
#include "linalg/refine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "linalg/eig_small.h"

namespace la {

namespace {

constexpr int kMaxSweeps = 40;

// tan of the rotation angle that zeroes the off-diagonal of the symmetric
// 2x2 matrix [[x, g], [g, y]] (g != 0), the smaller of the two.
double rotation_tangent(double x, double y, double g) {
    const double z = (y - x) / (2.0 * g);
    if (std::fabs(z) > 0x1p500) return 0.5 / z;
    return std::copysign(1.0, z) / (std::fabs(z) + std::sqrt(1.0 + z * z));
}

// Columns p and q of a 3-column set (n entries each) turned by the rotation
// with cosine c and sine s: p c - q s and p s + q c.
void rotate(std::size_t n, double* p, double* q, double c, double s) {
    for (std::size_t t = 0; t < n; ++t) {
        const double x = p[t], y = q[t];
        p[t] = c * x - s * y;
        q[t] = s * x + c * y;
    }
}

// Columns of v reordered by descending key, together with the keys.
void sort_descending(std::size_t n, double* key, double (*v)[3]) {
    for (std::size_t i = 1; i < n; ++i)
        for (std::size_t j = i; j > 0 && key[j] > key[j - 1]; --j) {
            std::swap(key[j], key[j - 1]);
            if (v) std::swap_ranges(v[j], v[j] + 3, v[j - 1]);
        }
}

// Euclidean length without overflow or underflow of the squares.
double length(std::size_t n, const double* x) {
    double top = 0.0;
    for (std::size_t t = 0; t < n; ++t) top = std::max(top, std::fabs(x[t]));
    if (!(top > 0.0) || !std::isfinite(top)) return top == 0.0 ? 0.0 : top;
    double s = 0.0;
    for (std::size_t t = 0; t < n; ++t) s = s + (x[t] / top) * (x[t] / top);
    return top * std::sqrt(s);
}

// Rotates pairs of the n columns w[k] (rows entries each) until each pair is
// orthogonal to rounding, and the columns v[k] (n entries) alike: the
// one-sided Jacobi method, so that a V = W with orthogonal columns.
void orthogonalize_columns(std::size_t rows, std::size_t n, double (*w)[3], double (*v)[3]) {
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        bool turned = false;
        for (std::size_t p = 0; p + 1 < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) {
                const double x = dot_n(rows, w[p], w[p]), y = dot_n(rows, w[q], w[q]);
                const double g = dot_n(rows, w[p], w[q]);
                if (!(std::fabs(g) > kEps * (std::sqrt(x) * std::sqrt(y)))) continue;
                const double t = rotation_tangent(x, y, g);
                const double c = 1.0 / std::sqrt(1.0 + t * t), s = t * c;
                rotate(rows, w[p], w[q], c, s);
                rotate(n, v[p], v[q], c, s);
                turned = true;
            }
        if (!turned) break;
    }
}

// An orthonormal basis v of R^n near the columns g: each column of g in turn,
// made orthogonal to the ones before it (twice, so that it is to rounding);
// a column that is not finite or lies too close to their span gives way to
// the first coordinate axis far enough from it.
void orthonormal_basis(std::size_t n, const double (*g)[3], double (*v)[3]) {
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t cand = 0; cand <= n; ++cand) {
            double w[3] = {};
            if (cand == 0) {
                std::copy_n(g[k], n, w);
            } else {
                w[cand - 1] = 1.0;
            }
            const double len0 = length(n, w);
            if (!(len0 > 0.0) || !std::isfinite(len0)) continue;
            for (std::size_t t = 0; t < n; ++t) w[t] = w[t] / len0;
            for (int again = 0; again < 2; ++again)
                for (std::size_t j = 0; j < k; ++j) {
                    const double d = dot_n(n, w, v[j]);
                    for (std::size_t t = 0; t < n; ++t) w[t] = w[t] - d * v[j][t];
                }
            const double len = length(n, w);
            if (!(len > 0.5)) continue;
            for (std::size_t t = 0; t < n; ++t) v[k][t] = w[t] / len;
            for (std::size_t t = n; t < 3; ++t) v[k][t] = 0.0;
            break;
        }
    }
}

// Eigenvalues of the real 2x2 matrix [[a, b], [c, d]] without the
// cancellation of the trace-determinant formula; false where they are a
// complex pair whose imaginary part exceeds tol (a pair complex by at most
// that gets its real part twice).
bool eigenvalues2(double a, double b, double c, double d, double tol, double out[2]) {
    const double p = 0.5 * (a - d), bc = b * c;
    const double disc = p * p + bc;
    if (disc < 0.0) {
        if (!(-disc <= tol * tol)) return false;
        out[0] = out[1] = d + p;
        return true;
    }
    const double z = p + std::copysign(std::sqrt(disc), p);
    out[0] = d + z;
    out[1] = z == 0.0 ? d : d - (bc / z);
    return true;
}

// The rotation (c, s) with c x + s y = r and -s x + c y = 0. A subnormal r
// keeps only the bits above 2^-1074, and c^2 + s^2 would miss 1 by as much:
// such x and y, subnormal both, are taken at unit size first (exactly).
void givens(double x, double y, double& c, double& s) {
    double r = std::hypot(x, y);
    if (r == 0.0) {
        c = 1.0, s = 0.0;
        return;
    }
    if (r < 0x1p-1022) {
        scale_to_unit([&x, &y](auto&& f) { f(x), f(y); });
        r = std::hypot(x, y);
    }
    c = x / r, s = y / r;
}

// Rows i and j of h (columns [0, 3)) turned by the rotation (c, s): c x + s y
// and -s x + c y, the column rotation above by -s.
void rotate_rows(double (*h)[3], std::size_t i, std::size_t j, double c, double s) {
    rotate(3, h[i], h[j], c, -s);
}

void rotate_cols(double (*h)[3], std::size_t i, std::size_t j, double c, double s) {
    for (std::size_t t = 0; t < 3; ++t) {
        const double x = h[t][i], y = h[t][j];
        h[t][i] = c * x + s * y;
        h[t][j] = -s * x + c * y;
    }
}

// h turned by the rotation of rows and columns i and j, as a similarity,
// whose row rotation takes (x, y) to (r, 0).
void rotate_similar(double (*h)[3], std::size_t i, std::size_t j, double x, double y) {
    double c, s;
    givens(x, y, c, s);
    rotate_rows(h, i, j, c, s);
    rotate_cols(h, i, j, c, s);
}

// Hessenberg form: h[2][0] turned into h[1][0].
void to_hessenberg(double (*h)[3]) {
    rotate_similar(h, 1, 2, h[1][0], h[2][0]);
    h[2][0] = 0.0;
}

// Fixed-size forms of the checks that run on every call: unrolled, with
// sums of independent terms and no divisions, they cost a few dozen cycles.
template <std::size_t N>
double dot(const double* x, const double* y) {
    double s = x[0] * y[0];
    for (std::size_t t = 1; t < N; ++t) s = s + x[t] * y[t];
    return s;
}

template <std::size_t N>
double orthonormality_error_n(const double (*v)[3]) {
    double err = 0.0, sum = 0.0;
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i; j < N; ++j) {
            const double d = std::fabs(dot<N>(v[i], v[j]) - (i == j ? 1.0 : 0.0));
            err = std::max(err, d);
            sum = sum + d;
        }
    return sum == sum ? err : sum;  // NaN where any is
}

// a is unit-scaled: its largest entry s lies in [1, 2), so the tolerances
// take 1 for s.
template <std::size_t N>
SymmetricCheck check_symmetric_n(const Small& a, const double* lam, const double (*v)[3]) {
    double off[N], r2 = 0.0, rmax = 0.0;
    for (std::size_t k = 0; k < N; ++k) {
        double r[N];
        for (std::size_t i = 0; i < N; ++i) r[i] = dot<N>(a.m[i], v[k]) - lam[k] * v[k][i];
        const double rk = dot<N>(r, r);
        r2 = r2 + rk;
        rmax = std::max(rmax, rk);
        // v . v is 1 to within 1% wherever the check can pass.
        off[k] = 1.01 * std::fabs(dot<N>(v[k], r));
    }
    double d2 = 0.0;
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i; j < N; ++j) {
            const double d = dot<N>(v[i], v[j]) - (i == j ? 1.0 : 0.0);
            d2 = d2 + d * d;
        }
    // eta = |R| + |D| (lam_0 - lam_n-1) / 2 with |D|^2 <= 2 d2 (d2 holds one
    // triangle), at most this: (x + y)^2 <= 2 x^2 + 2 y^2.
    const double spread = lam[0] - lam[N - 1];
    const double eta = std::sqrt(2.0 * r2 + d2 * (spread * spread));
    bool values = true;
    for (std::size_t k = 0; k < N; ++k) {
        double gap = INFINITY;
        for (std::size_t j = 0; j < N; ++j)
            if (j != k) gap = std::min(gap, std::fabs(lam[k] - lam[j]));
        const double room = kValueTol - off[k];
        // off + eta^2 / (gap - 2 eta) <= limit where the gap allows, else
        // off + eta.
        values &= gap > 4.0 * eta ? eta * eta <= room * (gap - 2.0 * eta) : eta <= room;
    }
    constexpr double kTol2 = kVectorTol * kVectorTol;
    return {values, d2 <= kTol2 && rmax <= kTol2};
}

}  // namespace

namespace {

// det(m - x I) of an N x N m into f, and into err a bound on its rounding:
// each entry of m - x I rounded once moves det by a cofactor's worth, the
// expansion's own rounding by a few eps of its terms.
template <std::size_t N>
void shifted_det(const Small& m, double x, double& f, double& err) {
    if constexpr (N == 2) {
        const double p = (m.m[0][0] - x) * (m.m[1][1] - x), q = m.m[0][1] * m.m[1][0];
        f = p - q;
        err = 4 * kEps * (std::fabs(p) + std::fabs(q));
    } else {
        const double d0 = m.m[0][0] - x, d1 = m.m[1][1] - x, d2 = m.m[2][2] - x;
        const double p0 = d1 * d2, q0 = m.m[1][2] * m.m[2][1];
        const double p1 = m.m[1][0] * d2, q1 = m.m[1][2] * m.m[2][0];
        const double p2 = m.m[1][0] * m.m[2][1], q2 = d1 * m.m[2][0];
        f = (d0 * (p0 - q0) - m.m[0][1] * (p1 - q1)) + m.m[0][2] * (p2 - q2);
        err = 6 * kEps *
              ((std::fabs(d0) * (std::fabs(p0) + std::fabs(q0)) +
                std::fabs(m.m[0][1]) * (std::fabs(p1) + std::fabs(q1))) +
               std::fabs(m.m[0][2]) * (std::fabs(p2) + std::fabs(q2)));
    }
}

// The Newton steps |f| / |slope| (f = det(m - x I) at x = lam[k], within
// err, slope the product of x's gaps to the other eigenvalues; kept as the
// two parts, rise = |f| + err and run = |slope|). Disks of n steps around
// the lam contain the exact roots, one in each where they are disjoint
// (Smith's bound for the Weierstrass correction); where each also lies
// within a sixteenth of its gap, the slopes of the exact roots are within
// 1.31 of these, and so each root within 1.31 steps of its lam. 48 covers
// n = 2 and 3. Equal lam are never isolated, not even as exact roots: the
// disks of such roots coincide, and the other roots may be anywhere (a
// conjugate pair beside a real root).
void newton_steps_within(std::size_t n, const double* rise, const double* run, const double* gap,
                         const double* limit, bool ok[3]) {
    bool isolated = true;
    for (std::size_t k = 0; k < n; ++k)
        isolated &= gap[k] > 0.0 && rise[k] * 48.0 <= gap[k] * run[k];
    for (std::size_t k = 0; k < n; ++k) ok[k] = isolated && rise[k] * 1.31 <= limit[k] * run[k];
}

template <std::size_t N>
void eigenvalues_shown_n(const Small& m, const double* lam, const double* limit, bool ok[3]) {
    double rise[N], run[N], gap[N];
    for (std::size_t k = 0; k < N; ++k) {
        double f, err;
        shifted_det<N>(m, lam[k], f, err);
        double slope = 1.0;
        gap[k] = INFINITY;
        for (std::size_t j = 0; j < N; ++j)
            if (j != k) {
                slope = slope * (lam[k] - lam[j]);
                gap[k] = std::min(gap[k], std::fabs(lam[k] - lam[j]));
            }
        rise[k] = std::fabs(f) + err;
        run[k] = std::fabs(slope);
    }
    newton_steps_within(N, rise, run, gap, limit, ok);
}

// The same for a symmetric 3x3 m, whose determinant has fewer terms:
// d0 d1 d2 + 2 m01 m02 m12 - d0 m12^2 - d1 m02^2 - d2 m01^2, the last
// factors the same for every x.
void symmetric_eigenvalues_shown(const Small& m, const double* lam, const double* limit,
                                 bool ok[3]) {
    const double s01 = m.m[0][1] * m.m[0][1], s02 = m.m[0][2] * m.m[0][2],
                 s12 = m.m[1][2] * m.m[1][2];
    const double c = 2.0 * (m.m[0][1] * m.m[0][2]) * m.m[1][2];
    const double g01 = lam[0] - lam[1], g02 = lam[0] - lam[2], g12 = lam[1] - lam[2];
    const double run[3] = {g01 * g02, g01 * g12, g02 * g12};
    const double gap[3] = {g01, std::min(g01, g12), g12};
    double rise[3];
    for (std::size_t k = 0; k < 3; ++k) {
        const double d0 = m.m[0][0] - lam[k], d1 = m.m[1][1] - lam[k], d2 = m.m[2][2] - lam[k];
        const double t = (d0 * d1) * d2, u0 = d0 * s12, u1 = d1 * s02, u2 = d2 * s01;
        const double f = (((t + c) - u0) - u1) - u2;
        rise[k] = std::fabs(f) + 6 * kEps *
                                     (((std::fabs(t) + std::fabs(c)) + std::fabs(u0)) +
                                      (std::fabs(u1) + std::fabs(u2)));
    }
    newton_steps_within(3, rise, run, gap, limit, ok);
}

// One QR step on the unreduced 3x3 Hessenberg h with the shifts the
// eigenvalues of its trailing 2x2 (a complex pair, which single real shifts
// would leave unsettled; Francis): the rotations that take the first column
// of (h - mu I)(h - conj(mu) I) to the first axis, applied as a similarity,
// and then the one that restores the Hessenberg form.
void double_shift_step(double (*h)[3]) {
    const double sum = h[1][1] + h[2][2], prod = h[1][1] * h[2][2] - h[1][2] * h[2][1];
    const double x = ((h[0][0] * h[0][0] + h[0][1] * h[1][0]) - sum * h[0][0]) + prod;
    const double y = h[1][0] * ((h[0][0] + h[1][1]) - sum), z = h[1][0] * h[2][1];
    rotate_similar(h, 1, 2, y, z);
    rotate_similar(h, 0, 1, x, std::hypot(y, z));
    to_hessenberg(h);
}

}  // namespace

void eigenvalues_shown(const Small& m, const double* lam, const double* limit, bool symmetric,
                       bool ok[3]) {
    if (m.n == 2)
        eigenvalues_shown_n<2>(m, lam, limit, ok);
    else if (symmetric)
        symmetric_eigenvalues_shown(m, lam, limit, ok);
    else
        eigenvalues_shown_n<3>(m, lam, limit, ok);
}

double largest_entry(const Small& a) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.n; ++i)
        for (std::size_t j = 0; j < a.n; ++j) s = std::max(s, std::fabs(a(i, j)));
    return s;
}

double orthonormality_error(std::size_t n, const double (*cols)[3]) {
    return n == 3 ? orthonormality_error_n<3>(cols) : orthonormality_error_n<2>(cols);
}

double residual(const Small& a, double lam, const double* v) {
    double r[3];
    for (std::size_t i = 0; i < a.n; ++i) r[i] = dot_n(a.n, a.m[i], v) - lam * v[i];
    return std::sqrt(dot_n(a.n, r, r));
}

SymmetricCheck check_symmetric(const Small& a, const double* lam, const double (*cols)[3]) {
    return a.n == 3 ? check_symmetric_n<3>(a, lam, cols) : check_symmetric_n<2>(a, lam, cols);
}

void jacobi_eigen(const Small& a, double lam[3], double cols[3][3]) {
    const std::size_t n = a.n;
    double v[3][3] = {};
    orthonormal_basis(n, cols, v);
    // b = V^T a V, symmetric.
    double av[3][3], b[3][3];
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = 0; i < n; ++i) av[k][i] = dot_n(n, a.m[i], v[k]);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i; j < n; ++j) b[i][j] = b[j][i] = dot_n(n, v[i], av[j]);
    const double small = 0x1p-60 * largest_entry(a);
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        bool turned = false;
        for (std::size_t p = 0; p + 1 < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) {
                const double g = b[p][q];
                if (!(std::fabs(g) > small)) continue;
                const double t = rotation_tangent(b[p][p], b[q][q], g);
                const double c = 1.0 / std::sqrt(1.0 + t * t), s = t * c;
                b[p][p] = b[p][p] - t * g;
                b[q][q] = b[q][q] + t * g;
                b[p][q] = b[q][p] = 0.0;
                for (std::size_t r = 0; r < n; ++r) {
                    if (r == p || r == q) continue;
                    const double x = b[r][p], y = b[r][q];
                    b[r][p] = b[p][r] = c * x - s * y;
                    b[r][q] = b[q][r] = s * x + c * y;
                }
                rotate(n, v[p], v[q], c, s);
                turned = true;
            }
        if (!turned) break;
    }
    for (std::size_t k = 0; k < n; ++k) lam[k] = b[k][k];
    sort_descending(n, lam, v);
    for (std::size_t k = 0; k < n; ++k) {
        const double sign = dot_n(n, v[k], cols[k]) < 0.0 ? -1.0 : 1.0;
        for (std::size_t t = 0; t < 3; ++t) cols[k][t] = t < n ? sign * v[k][t] : 0.0;
    }
}

bool balance(const Small& input, Small& b, int& e) {
    const std::size_t n = input.n;
    // The factors are found on a unit-scaled copy, whose small entries may
    // lose bits: they only steer the choice.
    Small w = input;
    scale_to_unit(w);
    int k[3] = {0, 0, 0};
    bool any = false;
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        bool turned = false;
        for (std::size_t i = 0; i < n; ++i) {
            double c = 0.0, r = 0.0;
            for (std::size_t j = 0; j < n; ++j)
                if (j != i) c = c + std::fabs(w.m[j][i]), r = r + std::fabs(w.m[i][j]);
            if (c == 0.0 || r == 0.0) continue;
            // 2^f with r 2^-f / 2 <= c 2^f < r 2^-f * 2, taken only where it
            // shrinks the pair by a twentieth.
            const double s = c + r;
            int f = 0;
            while (c < r * 0.5) c = c * 2.0, r = r * 0.5, ++f;
            while (c * 0.5 >= r) c = c * 0.5, r = r * 2.0, --f;
            if (!(c + r < 0.95 * s)) continue;
            k[i] += f;
            for (std::size_t j = 0; j < n; ++j) {
                w.m[i][j] = times_pow2(w.m[i][j], -f);
                w.m[j][i] = times_pow2(w.m[j][i], f);
            }
            turned = any = true;
        }
        if (!turned) break;
    }
    // Factors within 2^4 of each other fix no grading, and would only move
    // the values of matrices that the steps already get right.
    if (!any || *std::max_element(k, k + n) - *std::min_element(k, k + n) < 4) return false;
    // Each entry scaled once from the input's, straight to unit size.
    e = std::numeric_limits<int>::min();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (input.m[i][j] != 0.0) e = std::max(e, std::ilogb(input.m[i][j]) + k[j] - k[i]);
    b.n = n;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            b.m[i][j] = times_pow2(input.m[i][j], k[j] - k[i] - e);
    return true;
}

Spectrum qr_eigenvalues(const Small& a, double tol, double lam[3]) {
    const std::size_t n = a.n;
    double h[3][3] = {};
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) h[i][j] = a(i, j);
    if (n == 2) {
        if (!eigenvalues2(h[0][0], h[0][1], h[1][0], h[1][1], tol, lam)) return Spectrum::Complex;
        sort_descending(2, lam, nullptr);
        return Spectrum::Real;
    }
    to_hessenberg(h);
    std::size_t found = 0;
    int hi = 2, steps = 0;
    while (hi >= 0) {
        int l = hi;
        while (l > 0 && std::fabs(h[l][l - 1]) >
                            kEps * (std::fabs(h[l - 1][l - 1]) + std::fabs(h[l][l])))
            --l;
        if (l > 0) h[l][l - 1] = 0.0;
        if (l == hi) {
            lam[found++] = h[hi][hi];
            hi -= 1;
            continue;
        }
        if (l == hi - 1) {
            if (!eigenvalues2(h[l][l], h[l][hi], h[hi][l], h[hi][hi], tol, lam + found))
                return Spectrum::Complex;
            found += 2;
            hi -= 2;
            continue;
        }
        // The whole 3x3 is unreduced: one QR step shifted by the eigenvalue
        // of the trailing 2x2 nearer its corner (Wilkinson), or by both
        // where they are complex, now and then by an exceptional shift
        // against cycling.
        if (++steps > 60) return Spectrum::Unsettled;
        double mu = h[2][2], two[2];
        if (steps % 11 == 0) {
            mu = h[2][2] + std::fabs(h[2][1]) + std::fabs(h[1][0]);
        } else if (eigenvalues2(h[1][1], h[1][2], h[2][1], h[2][2], 0.0, two)) {
            mu = std::fabs(two[0] - h[2][2]) < std::fabs(two[1] - h[2][2]) ? two[0] : two[1];
        } else {
            double_shift_step(h);
            continue;
        }
        for (std::size_t i = 0; i < 3; ++i) h[i][i] = h[i][i] - mu;
        double c0, s0, c1, s1;
        givens(h[0][0], h[1][0], c0, s0);
        rotate_rows(h, 0, 1, c0, s0);
        h[1][0] = 0.0;
        givens(h[1][1], h[2][1], c1, s1);
        rotate_rows(h, 1, 2, c1, s1);
        h[2][1] = 0.0;
        rotate_cols(h, 0, 1, c0, s0);
        rotate_cols(h, 1, 2, c1, s1);
        h[2][0] = 0.0;
        for (std::size_t i = 0; i < 3; ++i) h[i][i] = h[i][i] + mu;
    }
    sort_descending(3, lam, nullptr);
    return Spectrum::Real;
}

void jacobi_singular_values(const Small& a, double sig[3], double (*v)[3], double (*w)[3]) {
    const std::size_t n = a.n;
    double wc[3][3] = {}, vc[3][3] = {};
    for (std::size_t k = 0; k < n; ++k) {
        vc[k][k] = 1.0;
        for (std::size_t i = 0; i < n; ++i) wc[k][i] = a(i, k);
    }
    orthogonalize_columns(n, n, wc, vc);
    double key[3];
    std::size_t order[3] = {0, 1, 2};
    for (std::size_t k = 0; k < n; ++k) key[k] = length(n, wc[k]);
    std::stable_sort(order, order + n,
                     [&](std::size_t i, std::size_t j) { return key[i] > key[j]; });
    for (std::size_t k = 0; k < n; ++k) {
        sig[k] = key[order[k]];
        if (v) std::copy_n(vc[order[k]], 3, v[k]);
        if (w) std::copy_n(wc[order[k]], 3, w[k]);
    }
}

void symmetric_vectors3(const double (*g)[3], const double* lam, double v[3][3]) {
    for (std::size_t k = 0; k < 3; ++k) {
        const double m00 = g[0][0] - lam[k], m11 = g[1][1] - lam[k], m22 = g[2][2] - lam[k];
        const double m01 = g[0][1], m02 = g[0][2], m12 = g[1][2];
        // The adjugate (symmetric) of g - lam I, of rank one at an eigenvalue:
        // its longest column, the one of the largest diagonal entry, is
        // along the eigenvector.
        const double c00 = m11 * m22 - m12 * m12, c11 = m00 * m22 - m02 * m02,
                     c22 = m00 * m11 - m01 * m01;
        const double c01 = m02 * m12 - m01 * m22, c02 = m01 * m12 - m02 * m11,
                     c12 = m01 * m02 - m00 * m12;
        double x[3];
        if (std::fabs(c00) >= std::fabs(c11) && std::fabs(c00) >= std::fabs(c22)) {
            x[0] = c00, x[1] = c01, x[2] = c02;
        } else if (std::fabs(c11) >= std::fabs(c22)) {
            x[0] = c01, x[1] = c11, x[2] = c12;
        } else {
            x[0] = c02, x[1] = c12, x[2] = c22;
        }
        const double len = std::sqrt(dot<3>(x, x));
        for (std::size_t t = 0; t < 3; ++t) v[k][t] = x[t] / len;
    }
}

bool certify_singular_values(const Small& a, const double (*v)[3], double sig[3]) {
    // V orthonormal to 24 eps moves the singular values of a V by at most
    // 36 eps of the largest, the cosines below theirs by 60 eps, and rounding
    // by 11: the lengths are within 107 eps, and a closed-form value kept
    // within 80 eps of them within 187.
    constexpr double kOrtho = 24 * kEps, kCos = 12 * kEps, kKeep = 80 * kEps;
    if (!(orthonormality_error_n<3>(v) <= kOrtho)) return false;
    double w[3][3], len2[3];
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < 3; ++i) w[k][i] = dot<3>(a.m[i], v[k]);
        len2[k] = dot<3>(w[k], w[k]);
    }
    const double top2 = std::max(std::max(len2[0], len2[1]), len2[2]);
    // Taking each column's component along another off the shorter of the
    // two moves the singular values by less than these products over top.
    bool ok = true;
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t j = i + 1; j < 3; ++j) {
            const double d = dot<3>(w[i], w[j]);
            ok &= d * d <= (kCos * kCos) * top2 * std::max(len2[i], len2[j]);
        }
    if (!ok) return false;
    const double top = std::sqrt(top2);
    for (std::size_t k = 0; k < 3; ++k) {
        // |sig - len| (sig + len) = |sig^2 - len^2|: no root unless it fails.
        if (std::fabs(sig[k] * sig[k] - len2[k]) <= kKeep * top * sig[k]) continue;
        sig[k] = std::sqrt(len2[k]);
    }
    sort_descending(3, sig, nullptr);
    return true;
}

void singular_values2(const Small& a, double sig[2]) {
    const double x = a(0, 0) + a(1, 1), y = a(1, 0) - a(0, 1);
    const double u = a(0, 0) - a(1, 1), z = a(0, 1) + a(1, 0);
    // Unit-scaled entries: the squares neither overflow nor matter where they
    // underflow.
    const double q = 0.5 * std::sqrt(x * x + y * y), r = 0.5 * std::sqrt(u * u + z * z);
    sig[0] = q + r;
    const double det = std::fabs(a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0));
    sig[1] = sig[0] > 0.0 ? det / sig[0] : 0.0;
}

}  // namespace la

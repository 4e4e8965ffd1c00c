// Decompositions of 2x2 and 3x3 matrices by closed formulas: singular values
// and vectors, Gram-Schmidt QR, Cholesky, and the pseudo-inverse.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "linalg/eig_small.h"
#include "linalg/refine.h"
#include "linalg/small.h"
#include "py/module.h"

namespace la {

namespace {

// A^T A of a 2x2 matrix (b, c on its diagonal, e off it), its eigenvalues,
// the squared singular values, and where they are one repeated value split by
// rounding (a finite matrix only), their eigenvectors as worked out for it.
struct Gram2 {
    double b, c, e, lam[2];
    bool resolved = false;
    double cols[3][3];
};

Gram2 gram2(const Small& a) {
    const double m00 = a(0, 0), m01 = a(0, 1), m10 = a(1, 0), m11 = a(1, 1);
    Gram2 g;
    g.b = m00 * m00 + m10 * m10;
    g.c = m01 * m01 + m11 * m11;
    g.e = m00 * m01 + m10 * m11;
    const double d = g.b + g.c;
    // A^T A has real eigenvalues: a negative radicand is rounding of a double
    // one (NaN stays NaN).
    const double disc = std::sqrt(std::max(d * d + (g.b * g.c - g.e * g.e) * -4.0, 0.0));
    g.lam[0] = (d + disc) * 0.5;
    g.lam[1] = (d - disc) * 0.5;
    const Cluster cl = find_cluster(g.lam, 2, kSymmetricClusterWidth);
    if (cl.size != 0 && a.finite()) {
        Small gm;
        gm.n = 2;
        gm.m[0][0] = g.b, gm.m[0][1] = gm.m[1][0] = g.e, gm.m[1][1] = g.c;
        double lam[3] = {g.lam[0], g.lam[1]};
        g.resolved = resolve_cluster(gm, lam, cl, true, g.cols);
        g.lam[0] = lam[0], g.lam[1] = lam[1];
    }
    return g;
}

// The singular values of the scaled 2x2 a as svd and svdvals give them: the
// Gram formula's where they agree with the stable form to the standard
// accuracy, the stable form's where they do not.
void singular_values_of(const Small& a, const Gram2& g, double sig[2]) {
    sig[0] = std::sqrt(g.lam[0]);
    sig[1] = std::sqrt(g.lam[1]);
    if (!a.finite()) return;
    // The bound is 50 eps of the largest here; the stable form is within a
    // few.
    double st[2];
    singular_values2(a, st);
    const double tol = 40 * kEps * st[0];
    if (!(std::fabs(sig[0] - st[0]) <= tol && std::fabs(sig[1] - st[1]) <= tol))
        sig[0] = st[0], sig[1] = st[1];
}

// u[k] = w[k] / |w[k]|, the left singular vectors; where w[k] is lost (a zero
// or NaN singular value, or a tiny one whose vector underflows), any unit
// vector orthogonal to the other one completes U, except where the Gram terms
// overflowed (complete false). Squares summing below the normal range are
// lost too: their length keeps too few bits to make a unit vector.
void unit_left_vectors(const double (*w)[3], bool complete, double (*u)[3]) {
    bool lost[2];
    for (int k = 0; k < 2; ++k) {
        const double p = w[k][0], q = w[k][1];
        const double ss = p * p + q * q, len = std::sqrt(ss);
        u[k][0] = p / len;
        u[k][1] = q / len;
        lost[k] = !(ss >= 0x1p-1022 && std::isfinite(ss));
    }
    if (!complete) return;
    if (lost[0] && lost[1]) {
        u[0][0] = 1.0, u[0][1] = 0.0, u[1][0] = 0.0, u[1][1] = 1.0;
    } else if (lost[1]) {
        u[1][0] = 0.0 - u[0][1];
        u[1][1] = u[0][0];
    } else if (lost[0]) {
        u[0][0] = u[1][1];
        u[0][1] = 0.0 - u[1][0];
    }
}

// Whether U diag(sig) V^T rebuilds the unit-scaled a with orthonormal U and V
// to the standard accuracy.
bool svd_holds(const Small& a, const double (*u)[3], const double* sig, const double (*v)[3]) {
    if (!(orthonormality_error(2, u) <= kVectorTol && orthonormality_error(2, v) <= kVectorTol))
        return false;
    const double tol = kVectorTol * largest_entry(a);
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t j = 0; j < 2; ++j) {
            const double r = (u[0][i] * sig[0]) * v[0][j] + (u[1][i] * sig[1]) * v[1][j];
            if (!(std::fabs(r - a(i, j)) <= tol)) return false;
        }
    return true;
}

// Scaled to entries in [1, 2): A = 2^e S, U and V those of S, S's singular
// values times 2^e. Where the closed form's vectors miss the standard
// accuracy, one-sided Jacobi rotations of the columns of S give them.
PyObject* svd_body(const core::Array& arr) {
    if (arr.ndim() != 2 || arr.dims[0] != 2 || arr.dims[1] != 2)
        throw core::Error("svd only supports 2x2 matrices");
    Small a = read_small(arr);
    const int scale = scale_to_unit(a);
    const Gram2 g = gram2(a);
    const double b = g.b, c = g.c, e = g.e;
    const double* lam = g.lam;
    double sig[2];
    singular_values_of(a, g, sig);

    double v[3][3] = {}, u[3][3] = {};  // rows of V^T, columns of U
    if (g.resolved) {
        for (int k = 0; k < 2; ++k) v[k][0] = g.cols[k][0], v[k][1] = g.cols[k][1];
    } else if (std::fabs(e) > 1e-12) {
        for (int k = 0; k < 2; ++k) {
            const double h = lam[k] - b;
            const double len = std::sqrt(e * e + h * h);
            v[k][0] = e / len;
            v[k][1] = h / len;
        }
    } else {
        const int first = b >= c ? 0 : 1;
        v[0][0] = first == 0 ? 1.0 : 0.0;
        v[0][1] = 1.0 - v[0][0];
        v[1][0] = v[0][1];
        v[1][1] = v[0][0];
    }
    double w[3][3] = {};  // a v[k] / sigma_k
    for (int k = 0; k < 2; ++k) {
        const double x = v[k][0], y = v[k][1], sk = std::sqrt(lam[k]);
        w[k][0] = (a(0, 0) * x + a(0, 1) * y) / sk;
        w[k][1] = (a(1, 0) * x + a(1, 1) * y) / sk;
    }
    unit_left_vectors(w, a.finite() && std::isfinite(lam[0]) && std::isfinite(lam[1]), u);
    if (a.finite() && !svd_holds(a, u, sig, v)) {
        // The rotated columns are orthogonal to rounding, however short:
        // U comes from them, not from a v again.
        double js[3], jv[3][3];
        jacobi_singular_values(a, js, jv, w);
        for (int k = 0; k < 2; ++k) {
            const double sign = dot_n(2, jv[k], v[k]) < 0.0 ? -1.0 : 1.0;
            for (int t = 0; t < 2; ++t) v[k][t] = sign * jv[k][t], w[k][t] = sign * w[k][t];
        }
        unit_left_vectors(w, true, u);
    }
    const double uo[4] = {u[0][0], u[1][0], u[0][1], u[1][1]};
    const double s[4] = {times_pow2(sig[0], scale), 0.0, 0.0, times_pow2(sig[1], scale)};
    const double vt[4] = {v[0][0], v[0][1], v[1][0], v[1][1]};
    const py::Ref ru = small_result(core::Dims{2, 2}, uo, 4);
    const py::Ref rs = small_result(core::Dims{2, 2}, s, 4);
    const py::Ref rv = small_result(core::Dims{2, 2}, vt, 4);
    return py::check(PyTuple_Pack(3, ru.get(), rs.get(), rv.get()));
}

// Squared singular values of the unit-scaled 3x3 a by the cubic of A^T A
// (gm), descending; a cluster's values are the Rayleigh quotients of vectors
// found for it, which go to cols (have_cols). False where the cubic finds
// complex roots.
bool gram_values3(const Small& a, Small& gm, double v[3], double cols[3][3], bool& have_cols) {
    gm.n = 3;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = i; j < 3; ++j)
            gm.m[i][j] = gm.m[j][i] = (a(0, i) * a(0, j) + a(1, i) * a(1, j)) + a(2, i) * a(2, j);
    const double g00 = gm(0, 0), g11 = gm(1, 1), g22 = gm(2, 2);
    const double g01 = gm(0, 1), g02 = gm(0, 2), g12 = gm(1, 2);
    const double w = g22 + (g00 + g11);
    const double vv =
        (g22 * g11 + ((g22 * g00 + (g00 * g11 - g01 * g01)) - g02 * g02)) - g12 * g12;
    const double det = g02 * (g01 * g12 - g11 * g02) +
                       (g00 * (g22 * g11 - g12 * g12) - g01 * (g22 * g01 - g02 * g12));
    const double p = vv - (w * w) / 3.0;
    const double q = ((vv * w) / 3.0 - ((w * w) * 2.0 * w) / 27.0) - det;
    if (!trig_roots(p, q, w / -3.0, v)) return false;
    const Cluster cl = find_cluster(v, 3, kSymmetricClusterWidth);
    have_cols = false;
    if (cl.size != 0 && a.finite()) have_cols = resolve_cluster(gm, v, cl, true, cols);
    return true;
}

// Whether the square roots sig of the eigenvalues lam of gm = A^T A are
// within kValueTol of the largest of the singular values of A: by the Newton
// step on gm, whose rounding moves its eigenvalues by at most 3 eps times its
// trace, and sqrt(lam) moves by at most the error of lam over sqrt(lam).
bool gram_values_shown(const Small& gm, const double* lam, const double* sig) {
    const double weyl = 3 * kEps * ((gm(0, 0) + gm(1, 1)) + gm(2, 2));
    double limit[3];
    for (std::size_t k = 0; k < 3; ++k) limit[k] = kValueTol * sig[0] * sig[k] - weyl;
    bool ok[3];
    eigenvalues_shown(gm, lam, limit, true, ok);
    return ok[0] && ok[1] && ok[2];
}

// A 2x2 or 3x3 argument; `not_2d` where it is not 2-D, `sizes` for any
// other shape.
Small square_arg(const core::Array& arr, const char* not_2d, const char* sizes) {
    if (arr.ndim() != 2) throw core::Error(not_2d);
    if (!is_square(arr) || (arr.dims[0] != 2 && arr.dims[0] != 3)) throw core::Error(sizes);
    return read_small(arr);
}

// The same, scaled to unit size (a = 2^scale S).
Small scaled_square(const core::Array& arr, const char* not_2d, const char* sizes, int& scale) {
    Small a = square_arg(arr, not_2d, sizes);
    scale = scale_to_unit(a);
    return a;
}

// The closed form's values where the Newton step, or vectors for them, show
// them to the standard accuracy (the lengths of a v where those are), else
// one-sided Jacobi rotations on the columns of a.
PyObject* svdvals_body(const core::Array& arr) {
    int scale;
    Small a = scaled_square(arr, "svdvals requires a 2D array",
                            "svdvals only supports 2x2 and 3x3 matrices", scale);
    double v[3];
    const std::size_t n = a.n;
    if (n == 2) {
        singular_values_of(a, gram2(a), v);
    } else {
        Small gm;
        double lam[3] = {}, cols[3][3] = {};
        bool have_cols = false;
        const bool real = gram_values3(a, gm, lam, cols, have_cols);
        if (!real && !a.finite())
            throw core::Error("svdvals does not support complex singular values");
        for (std::size_t k = 0; k < 3; ++k) v[k] = std::sqrt(lam[k]);
        if (!(real && gram_values_shown(gm, lam, v)) && a.finite()) {
            if (real && !have_cols) symmetric_vectors3(gm.m, lam, cols);
            if (!real || !certify_singular_values(a, cols, v)) jacobi_singular_values(a, v);
        }
    }
    for (std::size_t k = 0; k < n; ++k) v[k] = times_pow2(v[k], scale);
    return small_result(core::Dims{n}, v, n).release();
}

// Each column j of a brought to unit size on its own, by 2^-e[j].
void scale_columns(Small& a, int* e) {
    for (std::size_t j = 0; j < a.n; ++j)
        e[j] = scale_to_unit([&a, j](auto&& f) {
            for (std::size_t i = 0; i < a.n; ++i) f(a.m[i][j]);
        });
}

// Whether a nonzero entry of arr fell below the normal range in its scaled
// copy a (its column spans more binades than the range holds).
bool lost_to_scaling(const core::Array& arr, const Small& a) {
    for (std::size_t i = 0; i < a.n; ++i)
        for (std::size_t j = 0; j < a.n; ++j)
            if (at2(arr, i, j) != 0.0 && !(std::fabs(a(i, j)) >= 0x1p-1022)) return true;
    return false;
}

// Classical Gram-Schmidt on the columns of a into the columns qc of Q and R,
// each column reduced once against the column as given; a second pass
// reduces the remainder again, for columns that are nearly dependent. A
// remainder whose squares leave the range (one far below its column) is
// brought to unit size, 2^-k[i], before its length is taken; R's diagonal
// is left at that size.
void gram_schmidt(const Small& a, int passes, double (*qc)[3], double* r, int* k) {
    const std::size_t n = a.n;
    for (std::size_t i = 0; i < n; ++i) {
        double w[3], col[3];
        for (std::size_t t = 0; t < n; ++t) col[t] = w[t] = a(t, i);
        for (int pass = 0; pass < passes; ++pass) {
            for (std::size_t j = 0; j < i; ++j) {
                // Against the column as given, not the reduced w.
                double rji = col[0] * qc[j][0];
                for (std::size_t t = 1; t < n; ++t) rji = rji + col[t] * qc[j][t];
                r[j * n + i] = pass == 0 ? rji : r[j * n + i] + rji;
                for (std::size_t t = 0; t < n; ++t) w[t] = w[t] - rji * qc[j][t];
            }
            std::copy_n(w, n, col);
        }
        const auto squares = [&w, n] {
            double ss = -0.0;
            for (std::size_t t = 0; t < n; ++t) ss = ss + w[t] * w[t];
            return ss;
        };
        double ss = squares();
        k[i] = 0;
        if (!(ss >= 0x1p-1000 && ss <= 0x1p1000)) {
            k[i] = scale_to_unit([&w, n](auto&& f) {
                for (std::size_t t = 0; t < n; ++t) f(w[t]);
            });
            ss = squares();
        }
        const double rii = std::sqrt(ss);
        r[i * n + i] = rii;
        for (std::size_t t = 0; t < n; ++t) qc[i][t] = w[t] / rii;
    }
}

// QR of a finite a by Householder reflections, for columns that two
// Gram-Schmidt passes leave short of orthonormal: nearly dependent ones, or
// ones so unequal along the rows that the rounding of the large rows buries
// the small. Q is orthonormal to rounding whatever the columns; R's diagonal
// is made non-negative by the signs of Q's columns, and is left at its own
// size (k[i] = 0).
void householder_qr(const Small& a, double (*qc)[3], double* r, int* k) {
    const std::size_t n = a.n;
    double m[3][3], q[3][3] = {};  // R and Q as they form, row-major
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) m[i][j] = a(i, j);
        q[i][i] = 1.0;
    }
    for (std::size_t c = 0; c + 1 < n; ++c) {
        // v = x - alpha e_c for the part x of column c from row c down, at
        // unit size; alpha takes the sign that keeps v from cancelling.
        double top = 0.0;
        for (std::size_t t = c; t < n; ++t) top = std::max(top, std::fabs(m[t][c]));
        if (top == 0.0) continue;
        const std::size_t len = n - c;
        double v[3] = {};
        for (std::size_t t = c; t < n; ++t) v[t] = m[t][c] / top;
        const double alpha = -std::copysign(std::sqrt(dot_n(len, v + c, v + c)), v[c]);
        v[c] = v[c] - alpha;
        const double beta = 2.0 / dot_n(len, v + c, v + c);
        for (std::size_t j = c + 1; j < n; ++j) {
            double sum = 0.0;
            for (std::size_t t = c; t < n; ++t) sum = sum + v[t] * m[t][j];
            for (std::size_t t = c; t < n; ++t) m[t][j] = m[t][j] - beta * sum * v[t];
        }
        m[c][c] = alpha * top;
        for (std::size_t t = c + 1; t < n; ++t) m[t][c] = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double sum = dot_n(len, q[i] + c, v + c);
            for (std::size_t t = c; t < n; ++t) q[i][t] = q[i][t] - beta * sum * v[t];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const bool flip = std::signbit(m[i][i]);
        for (std::size_t j = 0; j < n; ++j) {
            r[i * n + j] = j < i ? 0.0 : (flip ? -m[i][j] : m[i][j]);
            qc[i][j] = flip ? -q[j][i] : q[j][i];
        }
        k[i] = 0;
    }
}

// Q of the matrix with every column at unit size, 2^-col[i], is Q of the
// matrix itself, bit for bit where nothing leaves the range; column i of R
// takes the factor back, once.
PyObject* qr_body(const core::Array& arr) {
    Small a = square_arg(arr, "qr requires a 2D array", "qr only supports 2x2 and 3x3 matrices");
    const std::size_t n = a.n;
    int col[3], k[3];
    scale_columns(a, col);
    double qc[3][3] = {};  // columns of Q
    double r[9] = {};
    gram_schmidt(a, 1, qc, r, k);
    if (a.finite()) {
        // Columns that were nearly dependent lose orthogonality in one pass.
        // A dependent one is NaN after either, and stays so where it was
        // dependent as given, not made so by entries lost to the scaling.
        double err = orthonormality_error(n, qc);
        if (err > kVectorTol) {
            gram_schmidt(a, 2, qc, r, k);
            err = orthonormality_error(n, qc);
        }
        if (err > kVectorTol || (!(err <= kVectorTol) && lost_to_scaling(arr, a)))
            householder_qr(a, qc, r, k);
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            r[j * n + i] = times_pow2(r[j * n + i], col[i] + (j == i ? k[i] : 0));
    double qm[9];
    for (std::size_t t = 0; t < n; ++t)
        for (std::size_t i = 0; i < n; ++i) qm[t * n + i] = qc[i][t];
    const py::Ref rq = small_result(core::Dims{n, n}, qm, n * n);
    const py::Ref rr = small_result(core::Dims{n, n}, r, n * n);
    return py::check(PyTuple_Pack(2, rq.get(), rr.get()));
}

PyObject* cholesky_body(const core::Array& arr) {
    if (!is_square(arr)) throw core::Error("cholesky requires a square matrix");
    if (arr.dims[0] != 2 && arr.dims[0] != 3)
        throw core::Error("cholesky only supports 2x2 and 3x3 matrices");
    // D A D with D = diag(2^-h[i]), each diagonal entry brought to [1, 4):
    // its factor is D L, row by row, and the formulas give it bit for bit
    // where nothing leaves the range. A diagonal entry that is not positive
    // takes the factor that brings the largest entry to [1, 4). Only the
    // lower triangle is read.
    Small a = read_small(arr);
    const std::size_t n = a.n;
    const auto largest = [&a, n] {
        Magnitude top;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j <= i; ++j) top.add(a(i, j));
        return top.unit_exponent();
    };
    // |h[i]| <= 537, so that 2^+-h[i] are normal doubles.
    int h[3];
    double f[3];
    for (std::size_t i = 0; i < n; ++i) {
        Magnitude d;
        d.add(a(i, i));
        const int e = a(i, i) > 0.0 ? d.unit_exponent() : largest();
        h[i] = (e - (e & 1)) / 2;
        f[i] = core::pow2(-h[i]);
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) a.m[i][j] = (a.m[i][j] * f[i]) * f[j];
    double l[9] = {};
    const double l00 = std::sqrt(a(0, 0));
    const double l10 = a(1, 0) / l00;
    const double l11 = std::sqrt(a(1, 1) - l10 * l10);
    if (n == 2) {
        l[0] = l00, l[2] = l10, l[3] = l11;
    } else {
        const double l20 = a(2, 0) / l00;
        const double l21 = (a(2, 1) - l10 * l20) / l11;
        const double l22 = std::sqrt((a(2, 2) - l20 * l20) - l21 * l21);
        l[0] = l00, l[3] = l10, l[4] = l11, l[6] = l20, l[7] = l21, l[8] = l22;
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) l[i * n + j] = l[i * n + j] * core::pow2(h[i]);
    return small_result(core::Dims{n, n}, l, n * n).release();
}

PyObject* pinv_body(const core::Array& a) {
    if (a.ndim() != 2) throw core::Error("pinv requires a 2D array");
    const std::size_t m = a.dims[0], n = a.dims[1];
    if (m == n && m <= 3) return qv::wrap_new(inv_small(a));
    // A wide A goes through A A^T, a tall one through A^T A: the Gram
    // matrix of the shorter side, whose shape alone decides its refusal.
    const bool wide = m < n;
    const std::size_t g = wide ? m : n;
    if (g != 2 && g != 3)
        return qv::wrap_new(inv_small(core::Array::scalar(0.0).broadcast_to(core::Dims{g, g})));
    // A = 2^e S gives pinv(A) = 2^-e pinv(S); the Gram matrix squares the entries.
    core::Array s = a.to_c();
    const int e = scale_to_unit([&s](auto&& f) {
        for (std::size_t i = 0; i < s.size(); ++i) f(s.ptr[i]);
    });
    const core::Array st = s.transposed();
    core::Array p = wide ? matmul_naive(st, inv_small(matmul_naive(s, st)))
                         : matmul_naive(inv_small(matmul_naive(st, s)), st);
    for (std::size_t i = 0; i < p.size(); ++i) p.ptr[i] = times_pow2(p.ptr[i], -e);
    return qv::wrap_new(std::move(p));
}

constexpr char kSvd[] = "svd";
constexpr char kSvdvals[] = "svdvals";
constexpr char kQr[] = "qr";
constexpr char kCholesky[] = "cholesky";
constexpr char kPinv[] = "pinv";

py::Function reg_svd("linalg.svd", py::fast<one_array_entry<kSvd, svd_body>>, "svd(a)\n--\n\n");
py::Function reg_qr("linalg.qr", py::fast<one_array_entry<kQr, qr_body>>, "qr(a)\n--\n\n");
py::Function reg_cholesky("linalg.cholesky", py::fast<one_array_entry<kCholesky, cholesky_body>>,
                          "cholesky(a)\n--\n\n");
py::Function reg_pinv("linalg.pinv", py::fast<one_array_entry<kPinv, pinv_body>>,
                      "pinv(a)\n--\n\n");
py::Function reg_svdvals("linalg.svdvals", py::fast<one_array_entry<kSvdvals, svdvals_body>>,
                         "svdvals(a)\n--\n\n");

}  // namespace

}  // namespace la

// Decompositions of 2x2 and 3x3 matrices by closed formulas: singular values
// and vectors, Gram-Schmidt QR, Cholesky, and the pseudo-inverse.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "linalg/eig_small.h"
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

// Scaled to entries in [1, 2): A = 2^e S, U and V those of S, S's singular
// values times 2^e.
PyObject* svd_body(const core::Array& arr) {
    if (arr.ndim() != 2 || arr.dims[0] != 2 || arr.dims[1] != 2)
        throw core::Error("svd only supports 2x2 matrices");
    Small a = read_small(arr);
    const int scale = scale_to_unit(a);
    const double m00 = a(0, 0), m01 = a(0, 1), m10 = a(1, 0), m11 = a(1, 1);
    const Gram2 g = gram2(a);
    const double b = g.b, c = g.c, e = g.e;
    const double* lam = g.lam;
    const double sig[2] = {std::sqrt(lam[0]), std::sqrt(lam[1])};

    double x[2], y[2];
    if (g.resolved) {
        for (int k = 0; k < 2; ++k) x[k] = g.cols[k][0], y[k] = g.cols[k][1];
    } else if (std::fabs(e) > 1e-12) {
        for (int k = 0; k < 2; ++k) {
            const double h = lam[k] - b;
            const double len = std::sqrt(e * e + h * h);
            x[k] = e / len;
            y[k] = h / len;
        }
    } else {
        const int first = b >= c ? 0 : 1;
        x[0] = first == 0 ? 1.0 : 0.0;
        y[0] = 1.0 - x[0];
        x[1] = y[0];
        y[1] = x[0];
    }
    double p[2], q[2];
    bool lost[2];
    for (int k = 0; k < 2; ++k) {
        p[k] = (m00 * x[k] + m01 * y[k]) / sig[k];
        q[k] = (m10 * x[k] + m11 * y[k]) / sig[k];
        const double len = std::sqrt(p[k] * p[k] + q[k] * q[k]);
        p[k] = p[k] / len;
        q[k] = q[k] / len;
        // A zero (or NaN) singular value, or a tiny one whose left vector
        // underflows to zero.
        lost[k] = !(len > 0.0 && std::isfinite(len));
    }
    // Where the left vector is lost, any unit vector orthogonal to the other
    // one completes U; not where the Gram terms overflowed.
    if (a.finite() && std::isfinite(lam[0]) && std::isfinite(lam[1])) {
        if (lost[0] && lost[1]) {
            p[0] = 1.0, q[0] = 0.0, p[1] = 0.0, q[1] = 1.0;
        } else if (lost[1]) {
            p[1] = 0.0 - q[0];
            q[1] = p[0];
        } else if (lost[0]) {
            p[0] = q[1];
            q[0] = 0.0 - p[1];
        }
    }
    const double u[4] = {p[0], p[1], q[0], q[1]};
    const double s[4] = {times_pow2(sig[0], scale), 0.0, 0.0, times_pow2(sig[1], scale)};
    const double vt[4] = {x[0], y[0], x[1], y[1]};
    const py::Ref ru = small_result(core::Dims{2, 2}, u, 4);
    const py::Ref rs = small_result(core::Dims{2, 2}, s, 4);
    const py::Ref rv = small_result(core::Dims{2, 2}, vt, 4);
    return py::check(PyTuple_Pack(3, ru.get(), rs.get(), rv.get()));
}

PyObject* svdvals_body(const core::Array& arr) {
    if (arr.ndim() != 2) throw core::Error("svdvals requires a 2D array");
    if (!is_square(arr) || (arr.dims[0] != 2 && arr.dims[0] != 3))
        throw core::Error("svdvals only supports 2x2 and 3x3 matrices");
    Small a = read_small(arr);
    const int scale = scale_to_unit(a);
    double v[3];
    const auto result = [&](std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) v[k] = times_pow2(std::sqrt(v[k]), scale);
        return small_result(core::Dims{n}, v, n).release();
    };
    if (a.n == 2) {
        const Gram2 g = gram2(a);
        v[0] = g.lam[0];
        v[1] = g.lam[1];
        return result(2);
    }
    // Gram matrix of the columns.
    Small gm;
    gm.n = 3;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            gm.m[i][j] = (a(0, i) * a(0, j) + a(1, i) * a(1, j)) + a(2, i) * a(2, j);
    const double g00 = gm(0, 0), g11 = gm(1, 1), g22 = gm(2, 2);
    const double g01 = gm(0, 1), g02 = gm(0, 2), g12 = gm(1, 2);
    const double w = g22 + (g00 + g11);
    const double vv =
        (g22 * g11 + ((g22 * g00 + (g00 * g11 - g01 * g01)) - g02 * g02)) - g12 * g12;
    const double det = g02 * (g01 * g12 - g11 * g02) +
                       (g00 * (g22 * g11 - g12 * g12) - g01 * (g22 * g01 - g02 * g12));
    const double p = vv - (w * w) / 3.0;
    const double q = ((vv * w) / 3.0 - ((w * w) * 2.0 * w) / 27.0) - det;
    if (!trig_roots(p, q, w / -3.0, v))
        throw core::Error("svdvals does not support complex singular values");
    const Cluster cl = find_cluster(v, 3, kSymmetricClusterWidth);
    if (cl.size != 0 && a.finite()) {
        double cols[3][3];
        resolve_cluster(gm, v, cl, true, cols);
    }
    return result(3);
}

PyObject* qr_body(const core::Array& arr) {
    if (arr.ndim() != 2) throw core::Error("qr requires a 2D array");
    if (!is_square(arr) || (arr.dims[0] != 2 && arr.dims[0] != 3))
        throw core::Error("qr only supports 2x2 and 3x3 matrices");
    // Q of the scaled matrix, R times the scale.
    Small a = read_small(arr);
    const int scale = scale_to_unit(a);
    const std::size_t n = a.n;
    double qc[3][3] = {};  // columns of Q
    double r[9] = {};
    for (std::size_t i = 0; i < n; ++i) {
        double w[3];
        for (std::size_t t = 0; t < n; ++t) w[t] = a(t, i);
        for (std::size_t j = 0; j < i; ++j) {
            // Against the column as given, not the reduced w.
            double rji = a(0, i) * qc[j][0];
            for (std::size_t t = 1; t < n; ++t) rji = rji + a(t, i) * qc[j][t];
            r[j * n + i] = rji;
            for (std::size_t t = 0; t < n; ++t) w[t] = w[t] - rji * qc[j][t];
        }
        double ss = -0.0;
        for (std::size_t t = 0; t < n; ++t) ss = ss + w[t] * w[t];
        const double rii = std::sqrt(ss);
        r[i * n + i] = rii;
        for (std::size_t t = 0; t < n; ++t) qc[i][t] = w[t] / rii;
    }
    for (double& x : r) x = times_pow2(x, scale);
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
    // Scaled by an even power of two, 4^h, as far towards [1, 2) as that goes,
    // so that L scales back by 2^h. Only the lower triangle is read.
    Small a = read_small(arr);
    const std::size_t n = a.n;
    const auto lower = [&a](auto&& f) {
        for (std::size_t i = 0; i < a.n; ++i)
            for (std::size_t j = 0; j <= i; ++j) f(a.m[i][j]);
    };
    const int h = scale_to_unit(lower, true) / 2;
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
    for (double& x : l) x = times_pow2(x, h);
    return small_result(core::Dims{n, n}, l, n * n).release();
}

PyObject* pinv_body(const core::Array& a) {
    if (a.ndim() != 2) throw core::Error("pinv requires a 2D array");
    const std::size_t m = a.dims[0], n = a.dims[1];
    if (m == n && m <= 3) return qv::wrap_new(inv_small(a));
    // Only the shape of A^T A decides its refusal: no need to form it.
    if (n != 2 && n != 3)
        return qv::wrap_new(inv_small(core::Array::scalar(0.0).broadcast_to(core::Dims{n, n})));
    // A = 2^e S gives pinv(A) = 2^-e pinv(S); A^T A squares the entries.
    core::Array s = a.to_c();
    const int e = scale_to_unit([&s](auto&& f) {
        for (std::size_t i = 0; i < s.size(); ++i) f(s.ptr[i]);
    });
    const core::Array st = s.transposed();
    core::Array p = matmul_naive(inv_small(matmul_naive(st, s)), st);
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

// Least-squares fitting through the normal equations and roots through the
// unshifted QR iteration of the companion matrix; each carries its own small
// solver and runs on the calling thread under the interpreter lock.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "array/ndarray.h"
#include "poly/coef.h"
#include "poly/power.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::poly {

namespace {

using Vec = std::vector<double>;

// --- fit --------------------------------------------------------------------------------

// M = [A | b] of the normal equations (o rows of o + 1), summed row by row in
// x order from +0.0; the design matrix is formed one row at a time. A is
// symmetric in its bits too (each product and each running sum is), so one
// triangle is summed.
Vec normal_equations(const Vec& x, const Vec& y, std::size_t o) {
    const std::uint64_t deg = o - 1;
    const std::size_t w = o + 1, ny = std::min(x.size(), y.size());
    Vec m(core::checked_mul(o, w), 0.0), sq(square_levels(deg)), row(o);
    for (std::size_t i = 0; i < x.size(); ++i) {
        sq[0] = x[i];
        for (std::size_t lv = 1; lv < sq.size(); ++lv) sq[lv] = sq[lv - 1] * sq[lv - 1];
        for (std::size_t j = 0; j < o; ++j) row[j] = power_from_squares(sq.data(), deg - j);
        for (std::size_t p = 0; p < o; ++p) {
            const double vp = row[p];
            double* mp = m.data() + p * w;
            for (std::size_t q = p; q < o; ++q) mp[q] = mp[q] + vp * row[q];
        }
        if (i < ny)
            for (std::size_t q = 0; q < o; ++q) m[q * w + o] = m[q * w + o] + row[q] * y[i];
    }
    for (std::size_t p = 0; p < o; ++p)
        for (std::size_t q = 0; q < p; ++q) m[p * w + q] = m[q * w + p];
    return m;
}

// Gauss-Jordan elimination with partial pivoting on M = [A | b] (o rows of
// o + 1), then back substitution; near-zero pivots leave zero coefficients.
Vec solve_normal(Vec& m, std::size_t o) {
    const std::size_t w = o + 1;
    auto at = [&](std::size_t r, std::size_t c) -> double& { return m[r * w + c]; };
    for (std::size_t k = 0; k < o; ++k) {
        if (k + 1 < o) {
            std::size_t piv = k;
            double best = std::fabs(at(k, k));
            for (std::size_t r = k + 1; r < o; ++r) {
                const double v = std::fabs(at(r, k));
                if (v > best) {
                    best = v;
                    piv = r;
                }
            }
            if (piv != k)
                std::swap_ranges(m.begin() + std::ptrdiff_t(k * w),
                                 m.begin() + std::ptrdiff_t((k + 1) * w),
                                 m.begin() + std::ptrdiff_t(piv * w));
        }
        const double pivot = at(k, k);
        if (std::fabs(pivot) < 1e-15) continue;
        for (std::size_t l = 0; l < o; ++l) {
            if (l == k || at(l, k) == 0.0) continue;
            const double g = at(l, k) / pivot;
            for (std::size_t c = k; c < w; ++c) at(l, c) = at(l, c) - g * at(k, c);
        }
    }
    Vec coef(o);
    for (std::size_t k = o; k-- > 0;) {
        double s = at(k, o);
        for (std::size_t j = k + 1; j < o; ++j) s = s - at(k, j) * coef[j];
        coef[k] = std::fabs(at(k, k)) > 1e-15 ? s / at(k, k) : 0.0;
    }
    return coef;
}

PyObject* polyfit_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("polyfit_rs", {{"x"}, {"y"}, {"deg"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef xr = ArrayRef::shared_arg(p[0], "x");
    ArrayRef yr = ArrayRef::shared_arg(p[1], "y");
    const std::uint64_t deg = py::arg_u64(p[2], "deg");
    const std::size_t o = core::checked_add(deg, 1);
    core::checked_mul(o, o + 1);  // refused before the inputs are copied
    const Vec x = xr->data.to_vector();
    const Vec y = yr->data.to_vector();
    Vec m = normal_equations(x, y, o);
    return vector_result(solve_normal(m, o));
}

// --- roots ------------------------------------------------------------------------------

constexpr int kQrSteps = 200;

// One step h <- R·Q of the modified Gram-Schmidt factorisation h = Q·R (n x n,
// row-major h; Q kept by columns). Every sum runs over its whole index range
// in increasing order from +0.0, zeros of R included.
void qr_step(Vec& h, Vec& qc, Vec& r, Vec& v, std::size_t n) {
    std::fill(qc.begin(), qc.end(), 0.0);
    std::fill(r.begin(), r.end(), 0.0);
    for (std::size_t l = 0; l < n; ++l) {
        for (std::size_t i = 0; i < n; ++i) v[i] = h[i * n + l];
        for (std::size_t p = 0; p < l; ++p) {
            const double* q = qc.data() + p * n;
            double s = 0.0;
            for (std::size_t i = 0; i < n; ++i) s = s + q[i] * v[i];
            r[p * n + l] = s;
            for (std::size_t i = 0; i < n; ++i) v[i] = v[i] - s * q[i];
        }
        double ss = 0.0;
        for (std::size_t i = 0; i < n; ++i) ss = ss + v[i] * v[i];
        const double norm = std::sqrt(ss);
        r[l * n + l] = norm;
        if (norm > 1e-15) {
            double* q = qc.data() + l * n;
            for (std::size_t i = 0; i < n; ++i) q[i] = v[i] / norm;
        }
    }
    for (std::size_t l = 0; l < n; ++l)
        for (std::size_t m = 0; m < n; ++m) {
            const double* rl = r.data() + l * n;
            const double* qm = qc.data() + m * n;
            double s = 0.0;
            for (std::size_t p = 0; p < n; ++p) s = s + rl[p] * qm[p];
            h[l * n + m] = s;
        }
}

Vec companion_eigenvalues(const Vec& c) {
    const std::size_t n = c.size() - 1;
    const std::size_t nn = core::checked_mul(n, n);
    Vec h(nn, 0.0), qc(nn), r(nn), v(n);
    for (std::size_t j = 0; j + 1 < n; ++j) h[(j + 1) * n + j] = 1.0;
    for (std::size_t row = 0; row < n; ++row) h[row * n + n - 1] = -c[n - row] / c[0];
    for (int it = 0; it < kQrSteps; ++it) qr_step(h, qc, r, v, n);
    Vec d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = h[i * n + i];
    return d;
}

PyObject* polyroots_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("polyroots_rs", {{"coef"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef coef = ArrayRef::shared_arg(p[0], "coef");
    const Vec c = coef->data.to_vector();
    // no coefficients, no leading one to divide by: no roots
    if (c.size() <= 1) return vector_result({});
    if (c.size() == 2) return vector_result({-c[1] / c[0]});
    if (c.size() == 3) {
        const double d = c[1] * c[1] + (c[0] * -4.0) * c[2];
        const double t = c[0] + c[0];
        if (d >= 0.0) {
            const double sd = std::sqrt(d);
            return vector_result({(sd - c[1]) / t, (-c[1] - sd) / t});
        }
        // a conjugate pair: real part, then the positive imaginary part
        return vector_result({-c[1] / t, std::sqrt(-d) / t});
    }
    return vector_result(companion_eigenvalues(c));
}

py::Function f_polyfit("polyfit_rs", py::fast<polyfit_impl>, "polyfit_rs(x, y, deg)\n--\n\n");
py::Function f_polyroots("polyroots_rs", py::fast<polyroots_impl>,
                         "polyroots_rs(coef)\n--\n\n");

}  // namespace

}  // namespace qv::poly

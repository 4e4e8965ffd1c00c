// Least-squares polynomial fitting by Householder QR of the Vandermonde
// matrix, never through the normal equations (they square its condition,
// which shifted or widely spread x make huge). Runs on the calling thread
// under the interpreter lock.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "array/ndarray.h"
#include "core/clones.h"
#include "core/scalar.h"
#include "poly/coef.h"
#include "poly/power.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::poly {

namespace {

using Vec = std::vector<double>;

constexpr std::size_t kDotLanes = 8;

// Sum of a[i]·b[i] in kDotLanes interleaved running sums, then added
// pairwise: a fixed order, so every clone gives the same bits.
QV_CLONES_AVX2
double dot(const double* a, const double* b, std::size_t n) {
    double s[kDotLanes] = {};
    std::size_t i = 0;
    for (; i + kDotLanes <= n; i += kDotLanes)
        for (std::size_t l = 0; l < kDotLanes; ++l) s[l] = s[l] + a[i + l] * b[i + l];
    for (std::size_t l = 0; i < n; ++i, ++l) s[l] = s[l] + a[i] * b[i];
    return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}

// z <- z - (v·z / h)·v: the reflection I - v·vᵀ/h applied to z.
QV_CLONES_AVX2
void reflect(const double* v, double h, double* z, std::size_t n) {
    const double s = dot(v, z, n) / h;
    for (std::size_t i = 0; i < n; ++i) z[i] = z[i] - s * v[i];
}

// Exponent e of the power of two 2^e that brings the column's Euclidean norm
// into [1, 2); 0 for a zero or non-finite column, which is left as it is.
// Scaling by a power of two is exact, so only the conditioning changes.
int norm_exponent(const double* a, std::size_t n) {
    const double ss = dot(a, a, n);
    if (ss > 0x1p-900 && ss < 0x1p900) return std::ilogb(std::sqrt(ss));
    // the sum of squares under- or overflowed (or is 0, inf or NaN): again on
    // values brought near 1 by the largest magnitude
    double amax = 0.0;
    for (std::size_t i = 0; i < n; ++i) amax = std::max(amax, std::fabs(a[i]));
    if (!(amax > 0.0) || !std::isfinite(amax) || std::isnan(ss)) return 0;
    const int ea = std::ilogb(amax);
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = core::times_pow2(a[i], -ea);
        s = s + t * t;
    }
    return ea + std::ilogb(std::sqrt(s));
}


// Least squares min |V·c - y| over the o columns of V, V[i][j] = x[i]^(deg - j)
// with the integer power. Each column is scaled to unit norm (by a power of
// two) and reduced by the reflections of the columns kept before it; a column
// whose remainder is negligible against m·eps (it lies in the span of the
// earlier ones, or no rows are left) is dropped and gets coefficient 0.0.
// Dropping only happens where the scaled matrix has a singular value below
// m·eps, so a fit that is numerically of full rank keeps every column.
Vec least_squares(const Vec& x, Vec& y, std::size_t o) {
    const std::size_t m = x.size();
    const std::uint64_t deg = o - 1;
    const std::size_t levels = square_levels(deg);
    Vec sq(core::checked_mul(levels, m));
    square_chains(x.data(), m, levels, m, sq.data());
    const std::size_t nref = std::min(m, o);
    // reflector p in slot p: its vector in rows p.., the column's R entries above
    Vec slots(core::checked_mul(nref, m)), h(nref), rdiag(nref);
    std::vector<std::size_t> kept(nref);
    std::vector<int> scale(o, 0);
    const double tol = double(std::max<std::size_t>(m, 1)) * DBL_EPSILON;
    std::size_t r = 0;
    for (std::size_t k = 0; k < o && r < m; ++k) {
        double* col = slots.data() + r * m;
        powers_from_chains(sq.data(), m, m, deg - k, col);
        scale[k] = norm_exponent(col, m);
        core::scale_by_pow2([col, m](auto&& f) {
            for (std::size_t i = 0; i < m; ++i) f(col[i]);
        }, -scale[k]);
        for (std::size_t p = 0; p < r; ++p)
            reflect(slots.data() + p * m + p, h[p], col + p, m - p);
        double* v = col + r;
        const std::size_t len = m - r;
        const double alpha = std::sqrt(dot(v, v, len));
        if (alpha <= tol) continue;  // NaN goes on and spreads, as it should
        // v0 = x0 + sign(x0)·alpha adds magnitudes: no cancellation
        const double beta = -std::copysign(alpha, v[0]);
        h[r] = alpha * (alpha + std::fabs(v[0]));
        v[0] = v[0] - beta;
        rdiag[r] = beta;
        kept[r] = k;
        ++r;
    }
    for (std::size_t p = 0; p < r; ++p) reflect(slots.data() + p * m + p, h[p], y.data() + p, m - p);
    Vec c(o, 0.0);
    for (std::size_t q = r; q-- > 0;) {
        double s = y[q];
        for (std::size_t p = q + 1; p < r; ++p) s = s - slots[p * m + q] * c[kept[p]];
        c[kept[q]] = s / rdiag[q];
    }
    for (std::size_t k = 0; k < o; ++k) c[k] = core::times_pow2(c[k], -scale[k]);
    return c;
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
    // every x value is a point; those beyond the last y value count as y = 0
    // and surplus y values are ignored
    Vec y = yr->data.to_vector();
    y.resize(x.size(), 0.0);
    return vector_result(least_squares(x, y, o));
}

py::Function f_polyfit("polyfit_rs", py::fast<polyfit_impl>, "polyfit_rs(x, y, deg)\n--\n\n");

}  // namespace

}  // namespace qv::poly

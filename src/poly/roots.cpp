// Polynomial roots: the quadratic formula in its cancellation-free form, and
// for higher degrees the eigenvalues of the balanced companion matrix by the
// Francis double-shift QR iteration with deflation. Runs on the calling thread
// under the interpreter lock.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <vector>

#include "array/ndarray.h"
#include "poly/coef.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::poly {

namespace {

using Vec = std::vector<double>;

// --- quadratic --------------------------------------------------------------------------

// Real roots from q = -(b + sign(b)·√d)/2 as q/a and c/q, each in the place of
// the textbook formula it equals: first (√d - b)/2a, then (-b - √d)/2a. A
// complex pair gives its real part and its positive imaginary part.
Vec quadratic_roots(double a, double b, double c) {
    const double d = b * b + (a * -4.0) * c;
    const double t = a + a;
    if (!(d >= 0.0)) return {-b / t, std::sqrt(-d) / t};
    const double sd = std::sqrt(d);
    const bool neg = std::signbit(b);
    const double q = (neg ? sd - b : -b - sd) * 0.5;
    // q = 0 only when b = 0 and d = 0: both roots zero, or no polynomial left
    if (q == 0.0) return {(sd - b) / t, (-b - sd) / t};
    return neg ? Vec{q / a, c / q} : Vec{c / q, q / a};
}

// --- companion eigenvalues --------------------------------------------------------------

// Row-major n x n matrix read with indices from 1, as the iteration is written.
struct Mat {
    double* p;
    std::size_t n;
    double& operator()(std::size_t i, std::size_t j) const { return p[(i - 1) * n + (j - 1)]; }
};

// Diagonal similarity by powers of two (exact) until each row and column have
// comparable off-diagonal 1-norms; this keeps the iteration's rounding
// relative to the roots' own sizes. The Hessenberg form is kept.
void balance(Mat a) {
    const std::size_t n = a.n;
    constexpr double kRadix = 2.0, kSq = kRadix * kRadix;
    for (int sweep = 0; sweep < 100; ++sweep) {
        bool done = true;
        for (std::size_t i = 1; i <= n; ++i) {
            double c = 0.0, r = 0.0;
            for (std::size_t j = 1; j <= n; ++j) {
                if (j == i) continue;
                c += std::fabs(a(j, i));
                r += std::fabs(a(i, j));
            }
            if (c == 0.0 || r == 0.0) continue;
            const double s = c + r;
            double f = 1.0, g = r / kRadix;
            while (c < g && f < 0x1p500) {
                f *= kRadix;
                c *= kSq;
            }
            g = r * kRadix;
            while (c > g && f > 0x1p-500) {
                f /= kRadix;
                c /= kSq;
            }
            if ((c + r) / f < 0.95 * s) {
                done = false;
                const double gi = 1.0 / f;
                for (std::size_t j = 1; j <= n; ++j) a(i, j) *= gi;
                for (std::size_t j = 1; j <= n; ++j) a(j, i) *= f;
            }
        }
        if (done) break;
    }
}

// Whether the subdiagonal entry a(l, l-1) may be set to zero: small against
// its diagonal neighbours, refined so that the eigenvalues of the trailing
// 2x2 block change by no more than rounding of their own size; without that
// refinement small roots lose relative accuracy.
bool negligible(Mat a, std::size_t l, double anorm) {
    constexpr double ulp = DBL_EPSILON;
    const double small = DBL_MIN * (double(a.n) / ulp);
    const double sub = std::fabs(a(l, l - 1));
    if (sub <= small) return true;
    double tst = std::fabs(a(l - 1, l - 1)) + std::fabs(a(l, l));
    if (tst == 0.0) tst = anorm;
    if (!(sub <= ulp * tst)) return false;
    const double sup = std::fabs(a(l - 1, l));
    const double ab = std::max(sub, sup), ba = std::min(sub, sup);
    const double dd = std::fabs(a(l - 1, l - 1) - a(l, l)), dl = std::fabs(a(l, l));
    const double aa = std::max(dl, dd), bb = std::min(dl, dd);
    const double s = aa + ab;
    return ba * (ab / s) <= std::max(small, ulp * (bb * (aa / s)));
}

struct Eigen {
    Vec re, im;
};

// Eigenvalues of the upper Hessenberg matrix a (overwritten) by the Francis
// double-shift QR iteration with deflation, found from the bottom up. A 2x2
// block with complex eigenvalues gives their common real part (the mean of
// its diagonal) and ±imaginary part. The number of sweeps is bounded; should
// a block not converge within it, its values are the diagonal it reached.
Eigen hessenberg_eigenvalues(Mat a) {
    const std::size_t n = a.n;
    Eigen ev{Vec(n + 1, 0.0), Vec(n + 1, 0.0)};
    double anorm = 0.0;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = std::max<std::size_t>(i, 2) - 1; j <= n; ++j)
            anorm += std::fabs(a(i, j));
    std::size_t budget = 30 * std::max<std::size_t>(n, 10);
    std::size_t nn = n;
    double t = 0.0;  // sum of the exceptional shifts taken off the diagonal
    while (nn >= 1) {
        int its = 0;
        std::size_t l;
        do {
            for (l = nn; l >= 2; --l)
                if (negligible(a, l, anorm)) {
                    a(l, l - 1) = 0.0;
                    break;
                }
            double x = a(nn, nn);
            if (l == nn) {
                ev.re[nn] = x + t;
                ev.im[nn--] = 0.0;
            } else {
                double y = a(nn - 1, nn - 1);
                double w = a(nn, nn - 1) * a(nn - 1, nn);
                if (l == nn - 1) {
                    const double p = 0.5 * (y - x);
                    const double q = p * p + w;
                    double z = std::sqrt(std::fabs(q));
                    x += t;
                    if (q >= 0.0) {
                        z = p + std::copysign(z, p);
                        ev.re[nn - 1] = ev.re[nn] = x + z;
                        if (z != 0.0) ev.re[nn] = x - w / z;
                        ev.im[nn - 1] = ev.im[nn] = 0.0;
                    } else {
                        ev.re[nn - 1] = ev.re[nn] = x + p;
                        ev.im[nn - 1] = z;
                        ev.im[nn] = -z;
                    }
                    nn -= 2;
                } else {
                    if (budget-- == 0) {
                        for (std::size_t i = 1; i <= nn; ++i) {
                            ev.re[i] = a(i, i) + t;
                            ev.im[i] = 0.0;
                        }
                        return ev;
                    }
                    if (its > 0 && its % 10 == 0) {
                        // exceptional shift: breaks cycles of the standard one
                        t += x;
                        for (std::size_t i = 1; i <= nn; ++i) a(i, i) -= x;
                        const double s = std::fabs(a(nn, nn - 1)) + std::fabs(a(nn - 1, nn - 2));
                        y = x = 0.75 * s;
                        w = -0.4375 * s * s;
                    }
                    ++its;
                    // look for two consecutive small subdiagonal entries
                    std::size_t m;
                    double p = 0.0, q = 0.0, r = 0.0, z;
                    for (m = nn - 2; m >= l; --m) {
                        z = a(m, m);
                        r = x - z;
                        double s = y - z;
                        p = (r * s - w) / a(m + 1, m) + a(m, m + 1);
                        q = a(m + 1, m + 1) - z - r - s;
                        r = a(m + 2, m + 1);
                        s = std::fabs(p) + std::fabs(q) + std::fabs(r);
                        p /= s;
                        q /= s;
                        r /= s;
                        if (m == l) break;
                        const double u = std::fabs(a(m, m - 1)) * (std::fabs(q) + std::fabs(r));
                        const double v = std::fabs(p) * (std::fabs(a(m - 1, m - 1)) + std::fabs(z) +
                                                         std::fabs(a(m + 1, m + 1)));
                        if (u + v == v) break;
                    }
                    for (std::size_t i = m + 2; i <= nn; ++i) {
                        a(i, i - 2) = 0.0;
                        if (i != m + 2) a(i, i - 3) = 0.0;
                    }
                    // the double-shift sweep, chasing the bulge down the block
                    for (std::size_t k = m; k <= nn - 1; ++k) {
                        if (k != m) {
                            p = a(k, k - 1);
                            q = a(k + 1, k - 1);
                            r = k != nn - 1 ? a(k + 2, k - 1) : 0.0;
                            x = std::fabs(p) + std::fabs(q) + std::fabs(r);
                            if (x != 0.0) {
                                p /= x;
                                q /= x;
                                r /= x;
                            }
                        }
                        const double s = std::copysign(std::sqrt(p * p + q * q + r * r), p);
                        if (s == 0.0) continue;
                        if (k == m) {
                            if (l != m) a(k, k - 1) = -a(k, k - 1);
                        } else {
                            a(k, k - 1) = -s * x;
                        }
                        p += s;
                        x = p / s;
                        y = q / s;
                        z = r / s;
                        q /= p;
                        r /= p;
                        for (std::size_t j = k; j <= nn; ++j) {
                            p = a(k, j) + q * a(k + 1, j);
                            if (k != nn - 1) {
                                p += r * a(k + 2, j);
                                a(k + 2, j) -= p * z;
                            }
                            a(k + 1, j) -= p * y;
                            a(k, j) -= p * x;
                        }
                        const std::size_t mmin = std::min(nn, k + 3);
                        for (std::size_t i = l; i <= mmin; ++i) {
                            p = x * a(i, k) + y * a(i, k + 1);
                            if (k != nn - 1) {
                                p += z * a(i, k + 2);
                                a(i, k + 2) -= p * r;
                            }
                            a(i, k + 1) -= p * q;
                            a(i, k) -= p;
                        }
                    }
                }
            }
        } while (nn >= 2 && l + 1 < nn);
    }
    return ev;
}

// Newton steps on the polynomial c[0..k] (Horner) for each real eigenvalue:
// the iteration's rounding is relative to the companion matrix's norm, the
// polynomial's own rounding only to the terms near the root, so this brings
// ill-conditioned roots (1..8 and beyond) close to what double precision can
// hold. A step is taken only while it lowers |p| and stays within half the
// distance to the nearest other eigenvalue, so no root can jump to another.
void polish_real(const Vec& c, std::size_t k, const Eigen& ev, Vec& re) {
    auto eval = [&](double x, double& d) {
        double p = c[0];
        d = 0.0;
        for (std::size_t i = 1; i <= k; ++i) {
            d = d * x + p;
            p = p * x + c[i];
        }
        return p;
    };
    for (std::size_t i = 1; i <= k; ++i) {
        if (ev.im[i] != 0.0) continue;
        double gap = INFINITY;
        for (std::size_t j = 1; j <= k; ++j)
            if (j != i) gap = std::min(gap, std::hypot(re[i] - ev.re[j], ev.im[j]));
        double x = re[i], d;
        double p = eval(x, d);
        for (int step = 0; step < 3; ++step) {
            const double dx = p / d;
            if (!(std::fabs(dx) <= 0.5 * gap) || dx == 0.0) break;
            double dn;
            const double xn = x - dx, pn = eval(xn, dn);
            if (!(std::fabs(pn) < std::fabs(p))) break;
            x = xn;
            p = pn;
            d = dn;
        }
        re[i] = x;
    }
}

// Sort key of a modulus: rounded to 36 significant bits, so that moduli equal
// up to the iteration's rounding tie (x³ - 1 has three roots of modulus 1).
// NaN sorts below everything.
double modulus_key(double mod) {
    if (std::isnan(mod)) return -1.0;
    if (mod == 0.0 || std::isinf(mod)) return mod;
    int e;
    const double f = std::frexp(mod, &e);
    return std::ldexp(std::nearbyint(std::ldexp(f, 36)), e - 36);
}

// Roots of c[0]·x^n + ... + c[n] (n >= 3 and c[0] != 0): trailing zero
// coefficients give exact zero roots; the rest are the eigenvalues of the
// companion matrix, a complex pair as its real part in both places. Ordered
// by descending modulus (a pair by its modulus); ties of the rounded modulus
// by descending value. A companion matrix that is not finite gives NaN.
Vec companion_roots(const Vec& c) {
    const std::size_t n = c.size() - 1;
    Vec out(n, 0.0);
    if (c[0] == 0.0) {
        std::fill(out.begin(), out.end(), NAN);
        return out;
    }
    std::size_t nz = 0;
    while (nz < n && c[n - nz] == 0.0) ++nz;
    const std::size_t k = n - nz;  // degree left once the zero roots are taken out
    Vec h(core::checked_mul(k, k), 0.0);
    Mat a{h.data(), k};
    for (std::size_t j = 1; j < k; ++j) a(j + 1, j) = 1.0;
    for (std::size_t j = 1; j <= k; ++j) {
        const double v = -c[j] / c[0];
        if (!std::isfinite(v)) {
            std::fill(out.begin(), out.end(), NAN);
            return out;
        }
        a(1, j) = v;
    }
    balance(a);
    const Eigen ev = hessenberg_eigenvalues(a);
    Vec re = ev.re;
    polish_real(c, k, ev, re);
    Vec key(n, 0.0);
    for (std::size_t i = 0; i < k; ++i) {
        out[i] = re[i + 1];
        key[i] = modulus_key(ev.im[i + 1] == 0.0 ? std::fabs(out[i])
                                                  : std::hypot(out[i], ev.im[i + 1]));
    }
    std::vector<std::size_t> idx(n);
    std::iota(idx.begin(), idx.end(), std::size_t(0));
    auto value_key = [&](std::size_t i) { return std::isnan(out[i]) ? -INFINITY : out[i]; };
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t i, std::size_t j) {
        if (key[i] != key[j]) return key[i] > key[j];
        return value_key(i) > value_key(j);
    });
    Vec sorted(n);
    for (std::size_t i = 0; i < n; ++i) sorted[i] = out[idx[i]];
    return sorted;
}

PyObject* polyroots_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("polyroots_rs", {{"coef"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef coef = ArrayRef::shared_arg(p[0], "coef");
    const Vec c = coef->data.to_vector();
    // no coefficients, no leading one to divide by: no roots
    if (c.size() <= 1) return vector_result({});
    if (c.size() == 2) return vector_result({-c[1] / c[0]});
    if (c.size() == 3) return vector_result(quadratic_roots(c[0], c[1], c[2]));
    return vector_result(companion_roots(c));
}

py::Function f_polyroots("polyroots_rs", py::fast<polyroots_impl>,
                         "polyroots_rs(coef)\n--\n\n");

}  // namespace

}  // namespace qv::poly

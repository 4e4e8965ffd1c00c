// Polynomial roots: the quadratic formula in its cancellation-free form, and
// for higher degrees the eigenvalues of the balanced companion matrix by the
// Francis double-shift QR iteration with deflation. Runs on the calling thread
// under the interpreter lock.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <numeric>
#include <vector>

#include "array/ndarray.h"
#include "core/scalar.h"
#include "poly/coef.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::poly {

namespace {

using Vec = std::vector<double>;

// --- quadratic --------------------------------------------------------------------------

// Real roots from q = -(b + sign(b)·√d)/2 as q/a and c/q, each in the place of
// the textbook formula it equals: first (√d - b)/2a, then (-b - √d)/2a. A
// complex pair gives its real part and its positive imaginary part, √-d/|2a|
// whatever the sign of a. Taken as it stands where there is no quadratic
// (a = 0) or a coefficient is not finite.
Vec plain_quadratic(double a, double b, double c) {
    const double d = b * b + (a * -4.0) * c;
    const double t = a + a;
    if (!(d >= 0.0)) return {-b / t, std::sqrt(-d) / std::fabs(t)};
    const double sd = std::sqrt(d);
    const bool neg = std::signbit(b);
    const double q = (neg ? sd - b : -b - sd) * 0.5;
    // q = 0 only when b = 0 and d = 0: both roots zero, or no polynomial left
    if (q == 0.0) return {(sd - b) / t, (-b - sd) / t};
    return neg ? Vec{q / a, c / q} : Vec{c / q, q / a};
}

// The same formula, on the equation in y = x / 2^m whose coefficients are
// scaled by powers of two so that its leading and constant terms lie in
// [0.5, 2): b² and 4ac can then neither overflow nor lose digits below the
// normal range. Every step scales exactly, so the bits are those of the plain
// formula wherever that stays in range.
Vec quadratic_roots(double a, double b, double c) {
    if (a == 0.0 || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c))
        return plain_quadratic(a, b, c);
    const bool neg = std::signbit(b);
    if (c == 0.0 || (b != 0.0 && 2 * std::ilogb(b) - std::ilogb(a) - std::ilogb(c) >= 60)) {
        // 4ac is below half an ulp of b²: √d would be |b| and q is -b
        if (b == 0.0) {
            const double t = a + a;
            return {(0.0 - b) / t, (-b - 0.0) / t};
        }
        const double q = -b;
        return neg ? Vec{q / a, c / q} : Vec{c / q, q / a};
    }
    const int ec = std::ilogb(c);
    const int m = (ec - std::ilogb(a)) >> 1;
    const double sa = core::times_pow2(a, 2 * m - ec), sb = core::times_pow2(b, m - ec);
    const double sc = core::times_pow2(c, -ec);
    const double d = sb * sb + (sa * -4.0) * sc;
    if (!(d >= 0.0)) {
        // the real part needs no scaling, only a doubled a that fits
        const double t = a + a;
        const double re = std::isfinite(t) ? -b / t : -(b * 0.5) / a;
        return {re, core::times_pow2(std::sqrt(-d) / std::fabs(sa + sa), m)};
    }
    const double sd = std::sqrt(d);
    const double q = (neg ? sd - sb : -sb - sd) * 0.5;
    const double big = core::times_pow2(q / sa, m), small = core::times_pow2(sc / q, m);
    return neg ? Vec{big, small} : Vec{small, big};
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
// refinement small roots lose relative accuracy. Where both neighbours are
// zero, as along a companion matrix, the neighbouring subdiagonal entries
// stand in for them: against the norm of the whole matrix, a graded one
// (roots 2^16 apart over 12 sizes) had its small roots cut off as zeros.
bool negligible(Mat a, std::size_t l, double anorm) {
    constexpr double ulp = DBL_EPSILON;
    const double small = DBL_MIN * (double(a.n) / ulp);
    const double sub = std::fabs(a(l, l - 1));
    if (sub <= small) return true;
    double tst = std::fabs(a(l - 1, l - 1)) + std::fabs(a(l, l));
    if (tst == 0.0) {
        if (l >= 3) tst += std::fabs(a(l - 1, l - 2));
        if (l + 1 <= a.n) tst += std::fabs(a(l + 1, l));
    }
    if (tst == 0.0) tst = anorm;
    if (!(sub <= ulp * tst)) return false;
    const double sup = std::fabs(a(l - 1, l));
    const double ab = std::max(sub, sup), ba = std::min(sub, sup);
    const double dd = std::fabs(a(l - 1, l - 1) - a(l, l)), dl = std::fabs(a(l, l));
    const double aa = std::max(dl, dd), bb = std::min(dl, dd);
    const double s = aa + ab;
    return ba * (ab / s) <= std::max(small, ulp * (bb * (aa / s)));
}

inline double max_abs(std::initializer_list<double> v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

// The power of two to divide quantities of this size by, so that products of
// two of them neither overflow nor fall below the normal range: 1 within
// 2^±500, where they cannot, so that those steps keep their bits.
inline double pow2_scale(double size) {
    if ((size >= 0x1p-500 && size <= 0x1p500) || size == 0.0 || !std::isfinite(size)) return 1.0;
    return core::pow2(std::clamp(std::ilogb(size), -1022, 1023));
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
                // w = w1·w2, kept as its factors for the scaled forms below
                double w1 = a(nn, nn - 1), w2 = a(nn - 1, nn);
                if (l == nn - 1) {
                    // taken times `is`, a power of two, where its products could leave
                    // the normal range
                    const double sc = pow2_scale(max_abs({x, y, w1, w2})), is = 1.0 / sc;
                    const double xs = x * is, w = (w1 * is) * (w2 * is);
                    const double p = 0.5 * (y * is - xs);
                    const double q = p * p + w;
                    double z = std::sqrt(std::fabs(q));
                    x += t;
                    if (q >= 0.0) {
                        z = p + std::copysign(z, p);
                        ev.re[nn - 1] = ev.re[nn] = x + z * sc;
                        if (z != 0.0) ev.re[nn] = x - (w / z) * sc;
                        ev.im[nn - 1] = ev.im[nn] = 0.0;
                    } else {
                        ev.re[nn - 1] = ev.re[nn] = x + p * sc;
                        ev.im[nn - 1] = z * sc;
                        ev.im[nn] = -z * sc;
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
                        w1 = -0.4375 * s;
                        w2 = s;
                    }
                    ++its;
                    // look for two consecutive small subdiagonal entries
                    std::size_t m;
                    double p = 0.0, q = 0.0, r = 0.0, z;
                    // The first column of (H - shift)(H - shift') at row m, of which only
                    // the direction counts. Where products of its quantities could leave
                    // the normal range they are taken times `is`, a power of two.
                    const double shift_size = max_abs({x, y, w1, w2});
                    const bool wide = !(anorm <= 0x1p500) || shift_size < 0x1p-500;
                    const auto first_column = [&](double is) {
                        z = a(m, m) * is;
                        r = x * is - z;
                        double s = y * is - z;
                        p = (r * s - (w1 * is) * (w2 * is)) / (a(m + 1, m) * is) + a(m, m + 1) * is;
                        q = a(m + 1, m + 1) * is - z - r - s;
                        r = a(m + 2, m + 1) * is;
                        s = std::fabs(p) + std::fabs(q) + std::fabs(r);
                        p /= s;
                        q /= s;
                        r /= s;
                    };
                    for (m = nn - 2; m >= l; --m) {
                        if (wide)
                            first_column(1.0 / pow2_scale(std::max(
                                                   shift_size, max_abs({a(m, m), a(m + 1, m), a(m, m + 1),
                                                                        a(m + 1, m + 1), a(m + 2, m + 1)}))));
                        else
                            first_column(1.0);
                        if (m == l) break;
                        const double u = std::fabs(a(m, m - 1)) * (std::fabs(q) + std::fabs(r));
                        const double v = std::fabs(p) * (std::fabs(a(m - 1, m - 1)) +
                                                         std::fabs(a(m, m)) + std::fabs(a(m + 1, m + 1)));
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

// Eigenvalues of the balanced companion matrix of c[0]·x^k + ... + c[k], in
// ev (indices from 1); false when its entries are not finite.
bool companion_eigenvalues(const double* c, std::size_t k, Eigen& ev) {
    Vec h(core::checked_mul(k, k), 0.0);
    Mat a{h.data(), k};
    for (std::size_t j = 1; j < k; ++j) a(j + 1, j) = 1.0;
    for (std::size_t j = 1; j <= k; ++j) {
        const double v = -c[j] / c[0];
        if (!std::isfinite(v)) return false;
        a(1, j) = v;
    }
    balance(a);
    ev = hessenberg_eigenvalues(a);
    return true;
}

// |re + i·im|, exactly |re| for a real value.
double modulus(double re, double im) { return im == 0.0 ? std::fabs(re) : std::hypot(re, im); }

// Positions 1..k of ev by descending modulus (NaN as -1, last).
std::vector<std::size_t> by_modulus(const Eigen& ev, std::size_t k, Vec& mod) {
    mod.assign(k + 1, 0.0);
    for (std::size_t i = 1; i <= k; ++i) {
        const double m = modulus(ev.re[i], ev.im[i]);
        mod[i] = std::isnan(m) ? -1.0 : m;
    }
    std::vector<std::size_t> idx(k);
    std::iota(idx.begin(), idx.end(), std::size_t(1));
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t i, std::size_t j) { return mod[i] > mod[j]; });
    return idx;
}

// The iteration's rounding is relative to the largest roots: beside one 2^40
// times larger, the smaller roots are lost in it (np.poly([1e155, 1, 2])
// gives 3 and 0 for 2 and 1). They are the reciprocals of the largest roots
// of the reversed polynomial, where that rounding is relative to them.
void mend_small_roots(const Vec& c, std::size_t k, Eigen& ev) {
    constexpr double kGap = 0x1p40;
    // |re| + |im| is within a factor √2 of the modulus
    double top = 0.0, low = INFINITY;
    for (std::size_t i = 1; i <= k; ++i) {
        const double m = std::fabs(ev.re[i]) + std::fabs(ev.im[i]);
        if (std::isnan(m)) return;
        top = std::max(top, m);
        low = std::min(low, m);
    }
    if (!(low * kGap < 2.0 * top) || !(top <= DBL_MAX)) return;
    Vec mod;
    const std::vector<std::size_t> idx = by_modulus(ev, k, mod);
    std::size_t big = 1;  // the roots above the first gap
    while (big < k && !(mod[idx[big - 1]] > kGap * mod[idx[big]])) ++big;
    if (big == k) return;
    Vec r(k + 1);
    for (std::size_t i = 0; i <= k; ++i) r[i] = c[k - i];
    Eigen rev;
    if (!companion_eigenvalues(r.data(), k, rev)) return;
    Vec rmod;
    const std::vector<std::size_t> ridx = by_modulus(rev, k, rmod);
    const std::size_t small = k - big;
    // the reversed roots must split there too, and not inside a conjugate pair
    if (!(rmod[ridx[small - 1]] > rmod[ridx[small]]) || !(rmod[ridx[small - 1]] > 0.0)) return;
    for (std::size_t s = 0; s < small; ++s) {
        const std::size_t from = ridx[s], to = idx[big + s];
        const double re = rev.re[from], im = rev.im[from], rho = rmod[from];
        if (im == 0.0) {
            ev.re[to] = 1.0 / re;
            ev.im[to] = 0.0;
        } else {
            ev.re[to] = (re / rho) / rho;
            ev.im[to] = -(im / rho) / rho;
        }
    }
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
    Eigen ev;
    if (!companion_eigenvalues(c.data(), k, ev)) {
        std::fill(out.begin(), out.end(), NAN);
        return out;
    }
    mend_small_roots(c, k, ev);
    Vec re = ev.re;
    // Newton's steps read the coefficients scaled by a power of two to a
    // leading one in [1, 2), as the companion matrix is: the polynomial's own
    // scale (1e300) must not overflow its values.
    const int e = std::ilogb(c[0]);
    if (e == 0 || !std::isfinite(c[0])) {
        polish_real(c, k, ev, re);
    } else {
        Vec cs(c.begin(), c.begin() + std::ptrdiff_t(k + 1));
        core::scale_by_pow2([&cs](auto&& f) {
            for (double& x : cs) f(x);
        }, -e);
        polish_real(cs, k, ev, re);
    }
    Vec key(n, 0.0);
    for (std::size_t i = 0; i < k; ++i) {
        out[i] = re[i + 1];
        key[i] = modulus_key(modulus(out[i], ev.im[i + 1]));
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

// Polynomial roots: the quadratic formula in its cancellation-free form, and
// for higher degrees the eigenvalues of the balanced companion matrix by the
// Francis double-shift QR iteration with deflation. Runs on the calling thread
// under the interpreter lock.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numeric>
#include <tuple>
#include <vector>

#include "array/ndarray.h"
#include "core/array.h"
#include "core/scalar.h"
#include "linalg/refine.h"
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
    // in the array container's storage: a large one comes in huge pages, and
    // the sweeps' column updates touch a row of it per element
    const core::Array h = core::Array::zeros({k, k});
    Mat a{h.ptr, k};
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

// --- complex values ---------------------------------------------------------------------

using la::Cx;
using la::mag;

inline double times_pow2(double v, int k) { return core::times_pow2(v, k); }
inline Cx times_pow2(Cx v, int k) { return {core::times_pow2(v.re, k), core::times_pow2(v.im, k)}; }
inline double modulus(double v) { return std::fabs(v); }
// by hypot only where the squares could leave the range
inline double modulus(Cx v) {
    const double m = std::sqrt(v.re * v.re + v.im * v.im);
    return m >= 0x1p-500 && m <= 0x1p500 ? m : modulus(v.re, v.im);
}

// --- roots of widely spread sizes -------------------------------------------------------

// Binary exponent of each coefficient (finite), kZeroExp for a zero one. The
// Newton polygon below is drawn on these: a power of two times the whole
// polynomial moves every point alike.
constexpr int kZeroExp = INT_MIN;

std::vector<int> exponents(const double* c, std::size_t k) {
    std::vector<int> ex(k + 1);
    for (std::size_t i = 0; i <= k; ++i) ex[i] = c[i] == 0.0 ? kZeroExp : std::ilogb(c[i]);
    return ex;
}

// Where the Newton polygon bends by this many binades, the roots on its two
// sides lie about as far apart: beside the larger ones, the smaller would be
// lost in the iteration's rounding.
constexpr double kSplitBinades = 20.0;

// Where the roots span this many binades, even bending less at every vertex,
// the iteration leaves the small complex ones off by 1e-10 of their modulus
// and more: they are polished too.
constexpr double kWideBinades = 40.0;

// A run of the Newton polygon, c[first..last], whose roots are found together
// in y = x / 2^scale; they take positions first + 1..last of the eigenvalues.
struct Group {
    std::size_t first, last;
    int scale;
};

struct Sizes {
    std::vector<Group> groups;
    double span;  // binades from the largest roots' slope to the smallest's
};

// The groups of c[0]·x^k + ... + c[k] (c[0] and c[k] nonzero), from the
// largest roots to the smallest. An edge of the upper convex hull of the
// points (i, ex[i]) from i to j carries j - i roots of modulus near 2^slope,
// slope = (ex[j] - ex[i]) / (j - i), and the slopes fall from edge to edge;
// the hull is cut where a slope falls by `split` binades or more.
Sizes groups_by_size(const std::vector<int>& ex, std::size_t k, double split = kSplitBinades) {
    auto rise = [&](std::size_t from, std::size_t to) { return double(ex[to]) - double(ex[from]); };
    std::vector<std::size_t> hull;
    for (std::size_t i = 0; i <= k; ++i) {
        if (ex[i] == kZeroExp) continue;
        // drop the last vertex while it lies on or below the chord to i
        while (hull.size() >= 2) {
            const std::size_t a = hull[hull.size() - 2], b = hull.back();
            if (rise(a, b) * double(i - a) > rise(a, i) * double(b - a)) break;
            hull.pop_back();
        }
        hull.push_back(i);
    }
    auto slope = [&](std::size_t v) { return rise(hull[v], hull[v + 1]) / double(hull[v + 1] - hull[v]); };
    Sizes out{{}, hull.size() > 2 ? slope(0) - slope(hull.size() - 2) : 0.0};
    std::size_t first = 0;
    for (std::size_t v = 1; v + 1 < hull.size(); ++v)
        if (slope(v - 1) - slope(v) >= split) {
            out.groups.push_back({first, hull[v], 0});
            first = hull[v];
        }
    out.groups.push_back({first, k, 0});
    for (Group& g : out.groups)
        if (g.last > g.first)
            g.scale = int(std::nearbyint(rise(g.first, g.last) / double(g.last - g.first)));
    return out;
}

// c[i] times 2^(s·(k - i) - m): the coefficients of the polynomial in
// y = x / 2^s, brought by 2^-m to a largest term in [1, 2) at |y| = 2^lift
// (1 unless given), so that it can be evaluated there however large or small
// the other roots are. Terms that fall below the normal range are far below
// that one.
void scaled_coefficients(const double* c, const int* ex, std::size_t k, int s, Vec& out,
                         double lift = 0.0) {
    std::int64_t m = INT64_MIN;
    for (std::size_t i = 0; i <= k; ++i)
        if (ex[i] != kZeroExp)
            m = std::max(m, ex[i] + std::int64_t(s) * std::int64_t(k - i) +
                                (lift == 0.0 ? 0 : std::int64_t(std::floor(lift * double(k - i)))));
    out.resize(k + 1);
    for (std::size_t i = 0; i <= k; ++i) {
        const std::int64_t e = std::int64_t(s) * std::int64_t(k - i) - m;
        out[i] = core::times_pow2(c[i], int(std::clamp<std::int64_t>(e, -2200, 2200)));
    }
}

// The binary exponent of a size, 0 for a size that is zero or not finite:
// the scale 2^s that brings a value of that size to [1, 2).
int size_exponent(double size) {
    return size == 0.0 || !std::isfinite(size) ? 0 : std::ilogb(size);
}

// The coefficients in y = x / 2^s for x of this modulus, 2^s the power of two
// nearest to it, and the largest term near 1 at x itself where the terms at
// |y| = 1 could be 2^256 times larger or smaller; returns s. The terms at y
// and at |y| = 1 differ by up to |y|^k: with y in [1, 2) as the binary
// exponent gives it, the leading coefficients of a degree-2000 polynomial fell
// below the normal range at x = 0.9975, and its Newton steps went to a root
// of some other polynomial.
int scaled_for_size(const double* c, const int* ex, std::size_t k, double size, Vec& out) {
    if (size == 0.0 || !std::isfinite(size)) {
        scaled_coefficients(c, ex, k, 0, out);
        return 0;
    }
    int e;
    const double f = std::frexp(size, &e);  // size = f·2^e, f in [0.5, 1)
    const int s = f < 0x1.6a09e667f3bcdp-1 ? e - 1 : e;  // 2^-1/2
    // |log2(size) - s| <= 1/2
    const double lift = double(k) > 512.0 ? std::log2(size) - s : 0.0;
    scaled_coefficients(c, ex, k, s, out, double(k) * std::fabs(lift) > 256.0 ? lift : 0.0);
    return s;
}

// The eigenvalues of the companion matrix of f, the group's polynomial in its
// scaled variable, put in x into the group's positions of ev; false, leaving
// ev as it is, where that matrix is not finite.
bool put_group_roots(const Vec& f, const Group& g, Eigen& ev) {
    const std::size_t d = g.last - g.first;
    Eigen part;
    if (!companion_eigenvalues(f.data(), d, part)) return false;
    for (std::size_t i = 1; i <= d; ++i) {
        ev.re[g.first + i] = core::times_pow2(part.re[i], g.scale);
        ev.im[g.first + i] = core::times_pow2(part.im[i], g.scale);
    }
    return true;
}

// t divided by y - z for each z in turn, remainders dropped: the steps run
// from the leading coefficient, stable while each z is the smallest root left.
void divide_out(std::vector<Cx>& t, const std::vector<Cx>& zs) {
    for (const Cx z : zs) {
        for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i] + z * t[i - 1];
        t.pop_back();
    }
}

// The group's own polynomial, in its scaled variable: c[0..k] with the roots
// ev of every other group divided out, the smaller ones from the leading
// coefficient smallest first, the larger ones (as the reciprocal roots of the
// reversed polynomial) from the constant term largest first. Unlike the
// group's coefficients alone, it leaves out no term of the others' roots,
// whose neglect could turn two close roots into a complex pair.
Vec group_polynomial(const double* c, const std::vector<int>& ex, std::size_t k, const Group& g,
                     const Eigen& ev) {
    Vec cs;
    scaled_coefficients(c, ex.data(), k, g.scale, cs);
    std::vector<Cx> t(k + 1);
    for (std::size_t i = 0; i <= k; ++i) t[i] = {cs[i], 0.0};
    auto roots = [&](std::size_t from, std::size_t to, bool reciprocal) {
        std::vector<std::size_t> idx(to - from);
        std::iota(idx.begin(), idx.end(), from);
        auto mod = [&](std::size_t i) { return modulus(ev.re[i], ev.im[i]); };
        std::stable_sort(idx.begin(), idx.end(), [&](std::size_t i, std::size_t j) {
            return reciprocal ? mod(i) > mod(j) : mod(i) < mod(j);
        });
        std::vector<Cx> zs;
        for (std::size_t i : idx) {
            // z / 2^scale or 2^scale / z, from z brought to size 1: a root of
            // another group may lie beyond the range in the group's scale
            const Cx z{ev.re[i], ev.im[i]};
            const int e = size_exponent(mag(z));
            const Cx unit = times_pow2(z, -e);
            zs.push_back(reciprocal ? times_pow2(Cx{1.0, 0.0} / unit, g.scale - e)
                                    : times_pow2(unit, e - g.scale));
        }
        return zs;
    };
    divide_out(t, roots(g.last + 1, k + 1, false));
    std::reverse(t.begin(), t.end());
    divide_out(t, roots(1, g.first + 1, true));
    std::reverse(t.begin(), t.end());
    Vec f(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) f[i] = t[i].re;
    return f;
}

// Roots of sizes far apart, by groups. Next to a group's own terms, those of
// the much larger and much smaller roots are small: its coefficients alone
// give values for every root, and with the others' values divided out of the
// whole polynomial, the group's polynomial gives its roots again, now close
// to what its own companion matrix can give. A group whose matrix is not
// finite gives NaN, and the others then keep their first values.
Eigen roots_by_groups(const double* c, const std::vector<int>& ex, std::size_t k,
                      const std::vector<Group>& groups) {
    Eigen start{Vec(k + 1, NAN), Vec(k + 1, 0.0)};
    Vec f;
    for (const Group& g : groups) {
        scaled_coefficients(c + g.first, ex.data() + g.first, g.last - g.first, g.scale, f);
        put_group_roots(f, g, start);
    }
    Eigen ev = start;
    for (const Group& g : groups) put_group_roots(group_polynomial(c, ex, k, g, start), g, ev);
    return ev;
}

// --- checking ---------------------------------------------------------------------------

// |p(x)| over the sum of the terms' moduli, for p = c[0..k]: the backward
// error of x as a root. A root found as well as its neighbours allow is a
// root of coefficients each moved by a few ulps, so this is small however
// ill-conditioned the root; a value that is no root at all gives about 1.
// NaN where the terms leave the range.
template <class T>
double relative_residual(const double* c, std::size_t k, T x) {
    const double ax = modulus(x);
    T p{c[0]};
    double terms = std::fabs(c[0]);
    for (std::size_t i = 1; i <= k; ++i) {
        p = p * x + T{c[i]};
        terms = terms * ax + std::fabs(c[i]);
    }
    return terms >= 0x1p-500 && terms <= 0x1p1000 ? mag(p) / terms : NAN;
}

// The backward error of x as a root of c[0..k], from cn (c brought to a
// largest coefficient in [1, 2)) where that holds every coefficient exactly
// and the terms at x stay in range, else in y = x / 2^s near size 1 as the
// polishing does.
template <class T>
double backward_error(const double* c, const int* ex, const Vec* cn, std::size_t k, T x, Vec& cs) {
    if (!la::finite_value(x)) return INFINITY;
    const double e = cn ? relative_residual(cn->data(), k, x) : NAN;
    if (!std::isnan(e)) return e;
    const int s = scaled_for_size(c, ex, k, modulus(x), cs);
    const double ey = relative_residual(cs.data(), k, times_pow2(x, -s));
    // terms beyond the range even so (degrees of 2000 and more) give no verdict
    return std::isnan(ey) ? 0.0 : ey;
}

// A root whose backward error passes this stands: found as well as the
// whole matrix allows, they stay below 2^-32 (2^-38 for ordinary
// polynomials), while values that are no roots give about 1.
constexpr double kRootTolerance = 0x1p-30;

// --- polishing --------------------------------------------------------------------------

// p(y) and p'(y) in d, by Horner on cs[0..k].
template <class T>
T horner(const Vec& cs, std::size_t k, T y, T& d) {
    T p{cs[0]};
    d = T{};
    for (std::size_t i = 1; i <= k; ++i) {
        d = d * y + p;
        p = p * y + T{cs[i]};
    }
    return p;
}

// Newton steps on the polynomial c[0..k] (Horner) from x: the iteration's
// rounding is relative to the companion matrix's norm, the polynomial's own
// rounding only to the terms near the root, so this brings ill-conditioned
// roots (1..8 and beyond) close to what double precision can hold. A step is
// taken only while it lowers |p| and stays within `reach`, half the distance
// to the nearest other eigenvalue. The steps run in y = x / 2^s near size 1,
// on coefficients scaled to match: powers of two, so the bits are those of
// the same steps in x wherever those stay in range. Sizes of complex steps
// are |re| + |im|.
template <class T>
T newton(const double* c, const int* ex, std::size_t k, T x, double reach, int steps, Vec& cs) {
    const int s = scaled_for_size(c, ex, k, modulus(x), cs);
    T y = times_pow2(x, -s), d;
    T p = horner(cs, k, y, d);
    for (int step = 0; step < steps; ++step) {
        const T dy = p / d;
        const double dx = times_pow2(mag(dy), s);
        if (!(dx <= reach) || dx == 0.0) break;
        T dn;
        const T yn = y - dy, pn = horner(cs, k, yn, dn);
        if (!(mag(pn) < mag(p))) break;
        y = yn;
        p = pn;
        d = dn;
    }
    return times_pow2(y, s);
}

inline Cx as_cx(double v) { return {v, 0.0}; }
inline Cx as_cx(Cx v) { return v; }
inline double from_cx(Cx v, double) { return v.re; }
inline Cx from_cx(Cx v, Cx) { return v; }

// Newton's steps on p(x) / (x - x_j)·... over the values x_j of `others`
// but the one at `self` (Maehly's implicit deflation), and but those whose
// backward error in `errors`, where given, fails: they cannot end on any of
// those roots again, unless it is a multiple one, which stays a root of the
// quotient. A step, halved while it overshoots, is taken while it lowers the
// quotient's modulus.
template <class T>
T deflated_newton(const double* c, const int* ex, std::size_t k, T x, const Eigen& others,
                  std::size_t self, const Vec* errors, Vec& cs) {
    const int s = scaled_for_size(c, ex, k, modulus(x), cs);
    std::vector<Cx> ys;
    for (std::size_t j = 1; j <= k; ++j) {
        // one beyond the range in this scale neither moves nor weighs
        const Cx z = times_pow2(Cx{others.re[j], others.im[j]}, -s);
        if (j != self && la::finite_value(z) && (!errors || (*errors)[j] <= kRootTolerance))
            ys.push_back(z);
    }
    // log |p(y)| less the logs of the distances to the others, and their
    // reciprocals' sum
    auto eval = [&](T y, T& d, Cx& sum) {
        const T p = horner(cs, k, y, d);
        double size = std::log(modulus(p));
        sum = {};
        for (const Cx z : ys) {
            const Cx r = as_cx(y) - z;
            size -= std::log(modulus(r));
            sum = sum + Cx{1.0, 0.0} / r;
        }
        return std::pair{p, size};
    };
    T y = times_pow2(x, -s), d;
    Cx sum;
    auto [p, size] = eval(y, d, sum);
    int step = 0;
    for (; step < 64 && std::isfinite(size); ++step) {
        T dy = from_cx(as_cx(p) / (as_cx(d) - as_cx(p) * sum), T{});
        // from between two close roots, where p' is small, the step reaches
        // past them
        bool lower = false;
        T dn, pn;
        Cx sn;
        double sizen = NAN;
        for (int half = 0; half < 52 && !lower && la::finite_value(dy) && mag(dy) != 0.0; ++half) {
            std::tie(pn, sizen) = eval(y - dy, dn, sn);
            lower = sizen < size;
            if (!lower) dy = dy * T{0.5};
        }
        if (!lower) break;
        y = y - dy;
        p = pn;
        size = sizen;
        d = dn;
        sum = sn;
    }
    // Still closing in when the steps ran out, as from afar onto a cluster
    // that the others leave undeflated: short of its root, yet passing the
    // check where the polynomial is flat, and the root's next search would
    // find it again. Plain steps finish the way.
    if (step == 64) return newton(c, ex, k, times_pow2(y, s), INFINITY, 16, cs);
    return times_pow2(y, s);
}

inline double size_of(const Eigen& ev, std::size_t i) { return mag(Cx{ev.re[i], ev.im[i]}); }

// Whether the i-th and j-th values, of sizes si and sj, are the same to 2^-30
// of the larger size. A value beyond the range is the same as none: against
// an infinite size every other value would pass.
bool same_value(const Eigen& ev, std::size_t i, double si, std::size_t j, double sj) {
    const double tol = 0x1p-30 * std::max(si, sj);
    return tol < INFINITY && std::fabs(ev.re[i] - ev.re[j]) <= tol &&
           std::fabs(ev.im[i] - ev.im[j]) <= tol;
}

// For each value (1..k) whether one before it is the same (same_value).
std::vector<char> repeated(const Eigen& ev, std::size_t k) {
    Vec size(k + 1);
    for (std::size_t i = 1; i <= k; ++i) size[i] = size_of(ev, i);
    std::vector<char> out(k + 1, 0);
    for (std::size_t i = 2; i <= k; ++i)
        for (std::size_t j = 1; j < i && !out[i]; ++j) out[i] = same_value(ev, i, size[i], j, size[j]);
    return out;
}

// Newton's steps deflated by the other values (as deflated_newton), from
// `from`: the i-th value becomes where they end, if that passes its check and
// repeats none of the others; true where it does.
template <class T>
bool search_again(const double* c, const std::vector<int>& ex, std::size_t k, Eigen& out,
                  std::size_t i, T from, const Vec* errors, Vec& cs) {
    const Cx z = as_cx(deflated_newton(c, ex.data(), k, from, out, i, errors, cs));
    if (!(backward_error(c, ex.data(), nullptr, k, from_cx(z, T{}), cs) <= kRootTolerance))
        return false;
    const Cx was{out.re[i], out.im[i]};
    out.re[i] = z.re;
    out.im[i] = z.im;
    const double size = size_of(out, i);
    for (std::size_t j = 1; j <= k; ++j)
        if (j != i && same_value(out, i, size, j, size_of(out, j))) {
            out.re[i] = was.re;
            out.im[i] = was.im;
            return false;
        }
    return true;
}

// Where the polished values of two eigenvalues coincide, Newton's steps from
// both went to one root (two real roots found as a pair, each of whose values
// the steps take to the same one of them), and the other root is missing:
// the later one is searched again from its eigenvalue, or from the pair's
// real part mirrored at the root found where a pair went real.
void separate_coinciding(const double* c, const std::vector<int>& ex, std::size_t k,
                         const Eigen& ev, Eigen& out) {
    Vec cs;
    const std::vector<char> again = repeated(out, k);
    for (std::size_t i = 2; i <= k; ++i) {
        if (!again[i]) continue;
        if (ev.im[i] == 0.0)
            search_again(c, ex, k, out, i, ev.re[i], nullptr, cs);
        else if (out.im[i] == 0.0)
            search_again(c, ex, k, out, i, 2.0 * ev.re[i] - out.re[i], nullptr, cs);
        else
            search_again(c, ex, k, out, i, Cx{ev.re[i], ev.im[i]}, nullptr, cs);
    }
}

// The real eigenvalues after three Newton steps on c[0..k] at most. Roots
// that came by groups, and the small complex ones of roots of widely spread
// sizes, are polished `thoroughly`: complex ones too, and with up to 16
// steps, enough for a double root to settle. Distances are taken between the
// eigenvalues as found. Values that coincide are separated again.
Eigen polished(const double* c, const std::vector<int>& ex, std::size_t k, const Eigen& ev,
               bool thoroughly) {
    const int steps = thoroughly ? 16 : 3;
    Eigen out = ev;
    Vec cs;
    for (std::size_t i = 1; i <= k; ++i) {
        if (ev.im[i] != 0.0 && !thoroughly) continue;
        double gap = INFINITY;
        for (std::size_t j = 1; j <= k; ++j)
            if (j != i) gap = std::min(gap, std::hypot(ev.re[i] - ev.re[j], ev.im[i] - ev.im[j]));
        if (ev.im[i] == 0.0) {
            out.re[i] = newton(c, ex.data(), k, ev.re[i], 0.5 * gap, steps, cs);
        } else {
            const Cx z = newton(c, ex.data(), k, Cx{ev.re[i], ev.im[i]}, 0.5 * gap, steps, cs);
            out.re[i] = z.re;
            out.im[i] = z.im;
        }
    }
    separate_coinciding(c, ex, k, ev, out);
    return out;
}

// --- the verdict ------------------------------------------------------------------------

// How many roots fail the check, and the worst of their errors.
struct Verdict {
    std::size_t failed;
    double worst;
    bool better_than(const Verdict& o) const {
        return failed != o.failed ? failed < o.failed : worst < o.worst;
    }
};

// The backward error of each value, in e[1..k].
Vec root_errors(const double* c, const std::vector<int>& ex, std::size_t k, const Eigen& ev) {
    Vec cn, cs, e(k + 1, 0.0);
    scaled_coefficients(c, ex.data(), k, 0, cn);
    int low = INT_MAX, high = INT_MIN;
    for (std::size_t i = 0; i <= k; ++i)
        if (ex[i] != kZeroExp) {
            low = std::min(low, ex[i]);
            high = std::max(high, ex[i]);
        }
    const Vec* plain = high - low <= 1000 ? &cn : nullptr;
    for (std::size_t i = 1; i <= k; ++i) {
        // the second of a pair: the conjugate values, the same error
        const bool second =
            ev.im[i] != 0.0 && i > 1 && ev.re[i - 1] == ev.re[i] && ev.im[i - 1] == -ev.im[i];
        if (ev.im[i] == 0.0)
            e[i] = backward_error(c, ex.data(), plain, k, ev.re[i], cs);
        else
            e[i] = second ? e[i - 1]
                          : backward_error(c, ex.data(), plain, k, Cx{ev.re[i], ev.im[i]}, cs);
    }
    return e;
}

Verdict verdict(const double* c, const std::vector<int>& ex, std::size_t k, const Eigen& ev) {
    Verdict v{0, 0.0};
    const Vec e = root_errors(c, ex, k, ev);
    const std::vector<char> again = repeated(ev, k);
    for (std::size_t i = 1; i <= k; ++i) {
        if (!(e[i] <= kRootTolerance)) {
            ++v.failed;
            v.worst = std::max(v.worst, e[i]);
        } else if (again[i]) {
            // passes as the root it repeats, while another is missing
            ++v.failed;
        }
    }
    return v;
}

// Values that fail their check even so are no roots, and as many roots are
// missing: each is searched again from where it is, deflated by the values
// that pass (a pole at a value that is no root would hold the steps). Four
// real roots 3% apart at 1e-8 among sizes 1e-3..1e-17 left one eigenvalue
// halfway between two of them, where Newton's steps on the polynomial itself
// stopped; two real roots 3% apart came as a pair of half their size, and
// two 2% apart as a pair between them.
void search_failed_again(const double* c, const std::vector<int>& ex, std::size_t k, Eigen& ev) {
    Vec e = root_errors(c, ex, k, ev);
    Vec cs;
    for (std::size_t i = 1; i <= k; ++i) {
        if (e[i] <= kRootTolerance) continue;
        // a pair first on the real line: from between two close real roots
        // complex steps make for the saddle of |p| there
        const bool found =
            search_again(c, ex, k, ev, i, ev.re[i], &e, cs) ||
            (ev.im[i] != 0.0 && search_again(c, ex, k, ev, i, Cx{ev.re[i], ev.im[i]}, &e, cs));
        if (found) e[i] = 0.0;
    }
}

// The polished roots, from the whole companion matrix (ev, where `groups` is
// empty) or by groups. Where a root fails its check, the Newton polygon is
// cut at ever smaller bends, each distinct grouping tried once, until every
// root passes; the result with the fewest failures is kept. Roots of many
// sizes each a little apart (8 to 20 binades over 200) leave the whole
// matrix's smaller ones wrong, and no one bend to cut at suits them all; a
// group whose companion matrix leaves the range in its own scale (41 roots
// 2^9 apart) gives NaN and fails too.
Eigen checked_roots(const double* c, const std::vector<int>& ex, std::size_t k,
                    std::vector<Group> groups, const Eigen& ev, bool wide) {
    Eigen best = groups.empty() ? polished(c, ex, k, ev, wide)
                                : polished(c, ex, k, roots_by_groups(c, ex, k, groups), true);
    Verdict score = verdict(c, ex, k, best);
    auto same = [](const std::vector<Group>& a, const std::vector<Group>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const Group& x, const Group& y) { return x.last == y.last; });
    };
    if (groups.empty()) groups = {{0, k, 0}};
    for (double split = kSplitBinades / 2; score.failed != 0 && split > 0x1p-30; split /= 2) {
        std::vector<Group> finer = groups_by_size(ex, k, split).groups;
        if (same(finer, groups)) continue;
        groups = std::move(finer);
        Eigen next = polished(c, ex, k, roots_by_groups(c, ex, k, groups), true);
        const Verdict v = verdict(c, ex, k, next);
        if (v.better_than(score)) {
            best = std::move(next);
            score = v;
        }
    }
    if (score.failed != 0) search_failed_again(c, ex, k, best);
    return best;
}

// Roots of c[0]·x^n + ... + c[n] (n >= 3 and c[0] != 0): trailing zero
// coefficients give exact zero roots; the rest are the eigenvalues of the
// companion matrix, a complex pair as its real part in both places. Roots of
// sizes far apart, or whose companion matrix leaves the range, come by groups
// in their own scales, and so do all where one of them fails its check.
// Ordered by descending modulus (a pair by its modulus); ties of the rounded
// modulus by descending value. A companion matrix that is not finite gives
// NaN where the coefficients are not finite either.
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
    const bool finite = std::all_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); });
    const std::vector<int> ex = finite ? exponents(c.data(), k) : std::vector<int>{};
    const Sizes sizes = finite ? groups_by_size(ex, k) : Sizes{{{0, k, 0}}, 0.0};
    // A companion entry below the normal range has lost the digits of the
    // roots' size, all of them where it is zero: c/1e300 for roots of 1e-60.
    const bool in_range =
        !finite || std::all_of(c.begin() + 1, c.begin() + std::ptrdiff_t(k + 1),
                               [&](double v) { return v == 0.0 || !(std::fabs(v / c[0]) < DBL_MIN); });
    Eigen ev;
    // an infinite leading coefficient passes, as a companion matrix of zeros
    const bool whole = sizes.groups.size() == 1 && in_range && companion_eigenvalues(c.data(), k, ev);
    if (!whole && !finite) {
        std::fill(out.begin(), out.end(), NAN);
        return out;
    }
    if (finite) ev = checked_roots(c.data(), ex, k, whole ? std::vector<Group>{} : sizes.groups, ev,
                                   sizes.span >= kWideBinades);
    Vec key(n, 0.0);
    for (std::size_t i = 0; i < k; ++i) {
        out[i] = ev.re[i + 1];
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

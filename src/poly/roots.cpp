// Polynomial roots: the quadratic formula in its cancellation-free form, and
// for higher degrees the eigenvalues of the balanced companion matrix by the
// Francis double-shift QR iteration with deflation. Runs on the calling thread
// under the interpreter lock.
#include <algorithm>
#include <bit>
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
#include "core/smallvec.h"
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
// relative to the roots' own sizes. The companion form is kept, so the sums
// read only its first row and its subdiagonal: the zeros they pass over add
// nothing.
void balance(Mat a) {
    const std::size_t n = a.n;
    constexpr double kRadix = 2.0, kSq = kRadix * kRadix;
    for (int sweep = 0; sweep < 100; ++sweep) {
        bool done = true;
        for (std::size_t i = 1; i <= n; ++i) {
            double c = 0.0, r = 0.0;
            if (i > 1) c += std::fabs(a(1, i));
            if (i < n) c += std::fabs(a(i + 1, i));
            if (i == 1)
                for (std::size_t j = 2; j <= n; ++j) r += std::fabs(a(1, j));
            else
                r += std::fabs(a(i, i - 1));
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
                if (i == 1) {
                    for (std::size_t j = 1; j <= n; ++j) a(1, j) *= gi;
                } else {
                    a(i, i - 1) *= gi;
                    a(1, i) *= f;
                }
                if (i == 1) a(1, 1) *= f;
                if (i < n) a(i + 1, i) *= f;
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
    bool distinct = false;  // known to hold no value twice (same_value)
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
                        // the same steps as one loop over rows k..k+2 (or k..k+1 at the
                        // block's end) and one over columns, each kind apart
                        double* const r0 = &a(k, 1);
                        double* const r1 = r0 + n;
                        if (k != nn - 1) {
                            double* const r2 = r1 + n;
                            for (std::size_t j = k - 1; j < nn; ++j) {
                                double t = r0[j] + q * r1[j];
                                t += r * r2[j];
                                r2[j] -= t * z;
                                r1[j] -= t * y;
                                r0[j] -= t * x;
                            }
                        } else {
                            for (std::size_t j = k - 1; j < nn; ++j) {
                                const double t = r0[j] + q * r1[j];
                                r1[j] -= t * y;
                                r0[j] -= t * x;
                            }
                        }
                        const std::size_t mmin = std::min(nn, k + 3);
                        double* col = &a(l, k);
                        if (k != nn - 1) {
                            for (std::size_t i = l; i <= mmin; ++i, col += n) {
                                double t = x * col[0] + y * col[1];
                                t += z * col[2];
                                col[2] -= t * r;
                                col[1] -= t * q;
                                col[0] -= t;
                            }
                        } else {
                            for (std::size_t i = l; i <= mmin; ++i, col += n) {
                                const double t = x * col[0] + y * col[1];
                                col[1] -= t * q;
                                col[0] -= t;
                            }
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
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(mod);
    if (bits >> 52 != 0) {
        // a normal one: its 17 lowest bits rounded off, ties to even, as below
        constexpr std::uint64_t low = (std::uint64_t(1) << 17) - 1;
        return std::bit_cast<double>((bits + (low >> 1) + ((bits >> 17) & 1)) & ~low);
    }
    // frexp's exponent; the scalings are exact
    const int e = std::ilogb(mod) + 1;
    return core::times_pow2(std::nearbyint(core::times_pow2(mod, 36 - e)), e - 36);
}

// modulus_key(modulus(re, im)), with hypot only where √(re² + im²), within
// 2 ulps of it, lies near a tie of the rounding (or leaves the normal range)
double sort_key(double re, double im) {
    if (im == 0.0) return modulus_key(std::fabs(re));
    const double m = std::sqrt(re * re + im * im);
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(m);
    const std::uint64_t r = bits & ((std::uint64_t(1) << 17) - 1), half = std::uint64_t(1) << 16;
    const bool clear = (r > half ? r - half : half - r) > 8;
    return modulus_key(clear && m >= 0x1p-500 && m <= 0x1p500 ? m : std::hypot(re, im));
}

// Eigenvalues of the balanced companion matrix of c[0]·x^k + ... + c[k], in
// ev (indices from 1); false when its entries are not finite.
bool companion_eigenvalues(const double* c, std::size_t k, Eigen& ev) {
    // a large one in the array container's storage: it comes in huge pages,
    // and the sweeps' column updates touch a row of it per element
    double small[16 * 16];
    core::Array large;
    double* p = small;
    if (k <= 16) {
        std::fill(small, small + k * k, 0.0);
    } else {
        large = core::Array::zeros({k, k});
        p = large.ptr;
    }
    Mat a{p, k};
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
    for (std::size_t i = 0; i <= k; ++i) {
        const int biased = int(std::bit_cast<std::uint64_t>(c[i]) >> 52) & 0x7ff;
        ex[i] = c[i] == 0.0 ? kZeroExp : biased != 0 ? biased - 1023 : std::ilogb(c[i]);
    }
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
    double span;  // binades from the largest roots' slope to the smallest's, or more
};

// Binades between the largest and the smallest nonzero coefficient. No
// slope of the Newton polygon exceeds it in size, so no two slopes differ by
// twice that.
double exponent_range(const int* ex, std::size_t k) {
    int low = INT_MAX, high = INT_MIN;
    for (std::size_t i = 0; i <= k; ++i)
        if (ex[i] != kZeroExp) {
            low = std::min(low, ex[i]);
            high = std::max(high, ex[i]);
        }
    return double(high) - double(low);
}

// The groups of c[0]·x^k + ... + c[k] (c[0] and c[k] nonzero), from the
// largest roots to the smallest. An edge of the upper convex hull of the
// points (i, ex[i]) from i to j carries j - i roots of modulus near 2^slope,
// slope = (ex[j] - ex[i]) / (j - i), and the slopes fall from edge to edge;
// the hull is cut where a slope falls by `split` binades or more.
Sizes groups_by_size(const std::vector<int>& ex, std::size_t k, double split = kSplitBinades) {
    // within twice the range, one group (no hull to draw)
    const double range = exponent_range(ex.data(), k);
    if (2.0 * range < split)
        return {{{0, k, k > 0 ? int(std::nearbyint(double(ex[k] - ex[0]) / double(k))) : 0}},
                2.0 * range};
    auto rise = [&](std::size_t from, std::size_t to) { return double(ex[to]) - double(ex[from]); };
    core::SmallVec<std::size_t, 64> hull;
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
    const std::size_t h = hull.size();
    auto slope = [&](std::size_t v) { return rise(hull[v], hull[v + 1]) / double(hull[v + 1] - hull[v]); };
    Sizes out{{}, h > 2 ? slope(0) - slope(h - 2) : 0.0};
    std::size_t first = 0;
    for (std::size_t v = 1; v + 1 < h; ++v)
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
void scaled_coefficients(const double* c, const int* ex, std::size_t k, int s, double* out,
                         double lift = 0.0) {
    std::int64_t m = INT64_MIN;
    for (std::size_t i = 0; i <= k; ++i)
        if (ex[i] != kZeroExp)
            m = std::max(m, ex[i] + std::int64_t(s) * std::int64_t(k - i) +
                                (lift == 0.0 ? 0 : std::int64_t(std::floor(lift * double(k - i)))));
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

// Kept between calls for the same polynomial: roots of one size share them,
// and at low degree, with coefficients and roots of moderate sizes, all the
// roots do (see scaled_for_size).
struct Scaled {
    core::SmallVec<double, 25> v;  // none yet where empty
    const double* c = nullptr;
    std::size_t k = 0;
    int s = 0;
    double lift = 0.0;
    int range = 0;  // binades between the largest and smallest coefficients
};

// The coefficients in y = x / 2^s for x of this modulus, 2^s the power of two
// nearest to it, and the largest term near 1 at x itself where the terms at
// |y| = 1 could be 2^256 times larger or smaller; returns s. The terms at y
// and at |y| = 1 differ by up to |y|^k: with y in [1, 2) as the binary
// exponent gives it, the leading coefficients of a degree-2000 polynomial fell
// below the normal range at x = 0.9975, and its Newton steps went to a root
// of some other polynomial.
int scaled_for_size(const double* c, const int* ex, std::size_t k, double size, Scaled& out) {
    int s = 0;
    double lift = 0.0;
    if (size != 0.0 && std::isfinite(size)) {
        // the binary exponent, one more from √2 of the binade on
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(std::fabs(size));
        const int biased = int(bits >> 52);
        if (biased != 0) {
            const std::uint64_t significand = bits & ((std::uint64_t(1) << 52) - 1);
            s = biased - 1023 + (significand >= 0x6a09e667f3bcdULL ? 1 : 0);
        } else {
            int e;
            const double f = std::frexp(size, &e);  // size = f·2^e, f in [0.5, 1)
            s = f < 0x1.6a09e667f3bcdp-1 ? e - 1 : e;  // 2^-1/2
        }
        // |log2(size) - s| <= 1/2
        lift = double(k) > 512.0 ? std::log2(size) - s : 0.0;
        if (!(double(k) * std::fabs(lift) > 256.0)) lift = 0.0;
    }
    if (out.c == c && out.k == k && out.lift == lift && !out.v.empty()) {
        if (out.s == s) return s;
        // Steps in a scale 2^±8 off give the same bits: no term, sum or
        // quotient of the steps then leaves 2^±900, and powers of two scale
        // the rest exactly.
        if (k <= 24 && lift == 0.0 && out.range <= 64 && std::abs(s) <= 8 && std::abs(out.s) <= 8)
            return out.s;
    }
    out.v.resize_for_overwrite(k + 1);
    scaled_coefficients(c, ex, k, s, out.v.data(), lift);
    out.c = c;
    out.k = k;
    out.s = s;
    out.lift = lift;
    out.range = int(exponent_range(ex, k));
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
    Vec cs(k + 1);
    scaled_coefficients(c, ex.data(), k, g.scale, cs.data());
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
        f.resize(g.last - g.first + 1);
        scaled_coefficients(c + g.first, ex.data() + g.first, g.last - g.first, g.scale, f.data());
        put_group_roots(f, g, start);
    }
    Eigen ev = start;
    for (const Group& g : groups) put_group_roots(group_polynomial(c, ex, k, g, start), g, ev);
    return ev;
}

// --- checking ---------------------------------------------------------------------------

// Horner on cs[0..k] at y: p(y), with p'(y) in *d and the sum of the terms'
// moduli at |y| in *terms where those are asked for, each a chain of its
// own, so that none changes with the others.
template <class T, bool Derivative, bool Terms>
T horner_chains(const double* cs, std::size_t k, T y, T* d, double* terms) {
    T p{cs[0]}, dv{};
    const double ay = Terms ? modulus(y) : 0.0;
    double tv = std::fabs(cs[0]);
    for (std::size_t i = 1; i <= k; ++i) {
        if constexpr (Derivative) dv = dv * y + p;
        p = p * y + T{cs[i]};
        if constexpr (Terms) tv = tv * ay + std::fabs(cs[i]);
    }
    if constexpr (Derivative) *d = dv;
    if constexpr (Terms) *terms = tv;
    return p;
}

// p(y) and p'(y) in d, by Horner on cs[0..k].
template <class T>
T horner(const double* cs, std::size_t k, T y, T& d) {
    return horner_chains<T, true, false>(cs, k, y, &d, nullptr);
}

// |p| over the sum of the terms' moduli at a point: the backward error of
// the point as a root. A root found as well as its neighbours allow is a
// root of coefficients each moved by a few ulps, so this is small however
// ill-conditioned the root; a value that is no root at all gives about 1.
// NaN where the terms leave the range.
template <class T>
double residual_ratio(T p, double terms) {
    return terms >= 0x1p-500 && terms <= 0x1p1000 ? mag(p) / terms : NAN;
}

// That of x for p = c[0..k].
template <class T>
double relative_residual(const double* c, std::size_t k, T x) {
    double terms;
    const T p = horner_chains<T, false, true>(c, k, x, nullptr, &terms);
    return residual_ratio(p, terms);
}

// The backward error of x as a root of c[0..k], in y = x / 2^s near size 1
// as the polishing takes it.
template <class T>
double backward_error(const double* c, const int* ex, std::size_t k, T x, Scaled& cs) {
    if (!la::finite_value(x)) return INFINITY;
    const int s = scaled_for_size(c, ex, k, modulus(x), cs);
    const double ey = relative_residual(cs.v.data(), k, times_pow2(x, -s));
    // terms beyond the range even so (degrees of 2000 and more) give no verdict
    return std::isnan(ey) ? 0.0 : ey;
}

// A root whose backward error passes this stands: found as well as the
// whole matrix allows, they stay below 2^-32 (2^-38 for ordinary
// polynomials), while values that are no roots give about 1.
constexpr double kRootTolerance = 0x1p-30;

// --- polishing --------------------------------------------------------------------------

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
T newton(const double* c, const int* ex, std::size_t k, T x, double reach, int steps, Scaled& cs,
         double* err = nullptr) {
    const int s = scaled_for_size(c, ex, k, modulus(x), cs);
    T y = times_pow2(x, -s), d;
    // the terms too where the backward error is asked for
    double terms = 0.0;
    T p = err ? horner_chains<T, true, true>(cs.v.data(), k, y, &d, &terms)
              : horner(cs.v.data(), k, y, d);
    for (int step = 0; step < steps; ++step) {
        const T dy = p / d;
        const double dx = times_pow2(mag(dy), s);
        if (!(dx <= reach) || dx == 0.0) break;
        T dn;
        double tn = 0.0;
        const T yn = y - dy;
        const T pn = err ? horner_chains<T, true, true>(cs.v.data(), k, yn, &dn, &tn)
                         : horner(cs.v.data(), k, yn, dn);
        if (!(mag(pn) < mag(p))) break;
        y = yn;
        p = pn;
        d = dn;
        terms = tn;
    }
    if (err) {
        // as backward_error gives it
        const double r = residual_ratio(p, terms);
        *err = !la::finite_value(y) ? INFINITY : std::isnan(r) ? 0.0 : r;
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
                  std::size_t self, const Vec* errors, Scaled& cs) {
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
        const T p = horner(cs.v.data(), k, y, d);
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
bool same_value(Cx u, double su, Cx v, double sv) {
    const double tol = 0x1p-30 * std::max(su, sv);
    return tol < INFINITY && std::fabs(u.re - v.re) <= tol && std::fabs(u.im - v.im) <= tol;
}

inline Cx value(const Eigen& ev, std::size_t i) { return {ev.re[i], ev.im[i]}; }

bool same_value(const Eigen& ev, std::size_t i, double si, std::size_t j, double sj) {
    return same_value(value(ev, i), si, value(ev, j), sj);
}

// Whether any value is the same as another (same_value).
bool any_repeated(const Eigen& ev, std::size_t k) {
    for (std::size_t i = 2; i <= k; ++i) {
        const double si = size_of(ev, i);
        for (std::size_t j = 1; j < i; ++j)
            if (same_value(ev, i, si, j, size_of(ev, j))) return true;
    }
    return false;
}

// For each value (1..k) whether one before it is the same (same_value).
std::vector<char> repeated(const Eigen& ev, std::size_t k) {
    std::vector<char> out(k + 1, 0);
    for (std::size_t i = 2; i <= k; ++i) {
        const double si = size_of(ev, i);
        for (std::size_t j = 1; j < i && !out[i]; ++j)
            out[i] = same_value(ev, i, si, j, size_of(ev, j));
    }
    return out;
}

// Newton's steps deflated by the other values (as deflated_newton), from
// `from`: the i-th value becomes where they end, if that passes its check,
// has a backward error below `limit` and repeats none of the others; true
// where it does, with its backward error in `err`.
template <class T>
bool search_again(const double* c, const std::vector<int>& ex, std::size_t k, Eigen& out,
                  std::size_t i, T from, const Vec* errors, Scaled& cs, double limit = INFINITY,
                  double* err = nullptr) {
    const Cx z = as_cx(deflated_newton(c, ex.data(), k, from, out, i, errors, cs));
    const double e = backward_error(c, ex.data(), k, from_cx(z, T{}), cs);
    if (!(e <= kRootTolerance) || !(e < limit)) return false;
    const double size = mag(z);
    for (std::size_t j = 1; j <= k; ++j)
        if (j != i && same_value(z, size, value(out, j), size_of(out, j))) return false;
    out.re[i] = z.re;
    out.im[i] = z.im;
    if (err) *err = e;
    return true;
}

// Where the polished values of two eigenvalues coincide, Newton's steps from
// both went to one root (two real roots found as a pair, each of whose values
// the steps take to the same one of them), and the other root is missing:
// the later one is searched again from its eigenvalue, or from the pair's
// real part mirrored at the root found where a pair went real.
void separate_coinciding(const double* c, const std::vector<int>& ex, std::size_t k,
                         const double* re, const double* im, Eigen& out, Vec& e, Scaled& cs) {
    out.distinct = !any_repeated(out, k);
    if (out.distinct) return;
    const std::vector<char> again = repeated(out, k);
    for (std::size_t i = 2; i <= k; ++i) {
        if (!again[i]) continue;
        double err = 0.0;
        bool moved;
        if (im[i] == 0.0)
            moved = search_again(c, ex, k, out, i, re[i], nullptr, cs, INFINITY, &err);
        else if (out.im[i] == 0.0)
            moved = search_again(c, ex, k, out, i, 2.0 * re[i] - out.re[i], nullptr, cs, INFINITY, &err);
        else
            moved = search_again(c, ex, k, out, i, Cx{re[i], im[i]}, nullptr, cs, INFINITY, &err);
        if (moved) e[i] = err;
    }
}

// Whether v is the conjugate of u, bit for bit: the two values of a pair.
inline bool conjugates(Cx u, Cx v) { return u.im != 0.0 && v.re == u.re && v.im == -u.im; }

// The distance from the i-th eigenvalue to the nearest other one; by hypot
// only where the squares could leave the range.
double gap_of(const double* re, const double* im, std::size_t k, std::size_t i) {
    double d2 = INFINITY;
    for (std::size_t j = 1; j <= k; ++j) {
        if (j == i) continue;
        const double dr = re[i] - re[j], di = im[i] - im[j];
        d2 = std::min(d2, dr * dr + di * di);
    }
    if (d2 >= 0x1p-1000 && d2 <= 0x1p1000) return std::sqrt(d2);
    double gap = INFINITY;
    for (std::size_t j = 1; j <= k; ++j)
        if (j != i) gap = std::min(gap, std::hypot(re[i] - re[j], im[i] - im[j]));
    return gap;
}

// Up to this backward error a value is as good as a root found as well as
// its neighbours allow, and no Newton step can tell a better one: Horner's
// rounding in complex arithmetic, |re| + |im| up to about 8k units in the
// last place of the terms; the polished values of ordinary polynomials of
// degree 5..1500 give 1e-16..4e-15.
double clean_level(std::size_t k) { return std::max(0x1p-46, double(k) * 0x1p-50); }

// Whether z is clean already, with its backward error in `err`.
bool at_rounding(const double* c, const int* ex, std::size_t k, Cx z, Scaled& cs, double& err) {
    err = backward_error(c, ex, k, z, cs);
    return err <= clean_level(k);
}

// The eigenvalues after three Newton steps on c[0..k] at most. Complex ones
// are polished too (left as the iteration gave them, those of q(8x), an
// ordinary polynomial in a rescaled variable, failed their check), but not
// where they are at the rounding of their evaluation already, and the second
// value of a pair is the first's conjugate. Roots that came by groups, and
// those of widely spread sizes, are polished `thoroughly`: up to 16 steps,
// enough for a double root to settle, and each value of a pair on its own.
// Distances are taken between the eigenvalues as found. Values that
// coincide are separated again.
Eigen polished(const double* c, const std::vector<int>& ex, std::size_t k, Eigen ev,
               bool thoroughly, Vec& e, Scaled& cs) {
    const int steps = thoroughly ? 16 : 3;
    // the eigenvalues as found, for the distances and the searches again;
    // polished in place
    core::SmallVec<double, 2 * 17> found;
    found.resize_for_overwrite(2 * (k + 1));
    double* const re = found.data();
    double* const im = re + (k + 1);
    std::copy(ev.re.begin(), ev.re.end(), re);
    std::copy(ev.im.begin(), ev.im.end(), im);
    e.assign(k + 1, 0.0);
    for (std::size_t i = 1; i <= k; ++i) {
        auto reach = [&] { return 0.5 * gap_of(re, im, k, i); };
        const Cx z{re[i], im[i]};
        if (z.im == 0.0) {
            ev.re[i] = newton(c, ex.data(), k, z.re, reach(), steps, cs, &e[i]);
        } else if (!thoroughly && i > 1 && conjugates({re[i - 1], im[i - 1]}, z)) {
            ev.re[i] = ev.re[i - 1];
            ev.im[i] = -ev.im[i - 1];
            e[i] = e[i - 1];
        } else if (!thoroughly && at_rounding(c, ex.data(), k, z, cs, e[i])) {
            continue;
        } else {
            const Cx w = newton(c, ex.data(), k, z, reach(), steps, cs, &e[i]);
            ev.re[i] = w.re;
            ev.im[i] = w.im;
        }
    }
    separate_coinciding(c, ex, k, re, im, ev, e, cs);
    return ev;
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

Verdict verdict(std::size_t k, const Eigen& ev, const Vec& e) {
    Verdict v{0, 0.0};
    const std::vector<char> again = ev.distinct ? std::vector<char>{} : repeated(ev, k);
    for (std::size_t i = 1; i <= k; ++i) {
        if (!(e[i] <= kRootTolerance)) {
            ++v.failed;
            v.worst = std::max(v.worst, e[i]);
        } else if (!ev.distinct && again[i]) {
            // passes as the root it repeats, while another is missing
            ++v.failed;
        }
    }
    return v;
}

// A grouping's values and their backward errors.
struct Tried {
    Eigen ev;
    Vec e;
};

// Where values of the kept grouping still fail their check, others may have
// found the roots it lost: each value of theirs that passes and is none of
// the kept values starts a search for one that fails, deflated by those that
// pass, so that a root it found already, only less exactly, is not found
// twice. The grouping with the fewest failures kept gross values of q(8x)
// where the whole matrix had found every root. A pair found takes two places.
void search_from_others(const double* c, const std::vector<int>& ex, std::size_t k, Eigen& best,
                        Vec& e, const std::vector<Tried>& tried, Scaled& cs) {
    std::vector<std::size_t> open;
    for (std::size_t i = 1; i <= k; ++i)
        if (!(e[i] <= kRootTolerance)) open.push_back(i);
    for (const Tried& t : tried) {
        for (std::size_t j = 1; j <= k && !open.empty(); ++j) {
            if (!(t.e[j] <= kRootTolerance) || t.ev.im[j] < 0.0) continue;
            const Cx z = value(t.ev, j);
            const double size = mag(z);
            bool known = false;
            for (std::size_t i = 1; i <= k && !known; ++i)
                known = e[i] <= kRootTolerance &&
                        same_value(z, size, value(best, i), size_of(best, i));
            if (known) continue;
            const std::size_t i = open.back();
            double err = 0.0;
            const bool real = same_value(z, size, {z.re, -z.im}, size);
            if (!(real ? search_again(c, ex, k, best, i, z.re, &e, cs, INFINITY, &err)
                       : search_again(c, ex, k, best, i, z, &e, cs, INFINITY, &err)))
                continue;
            open.pop_back();
            e[i] = err;
            const Cx w = value(best, i);
            if (!open.empty() && !same_value(w, mag(w), {w.re, -w.im}, mag(w))) {
                best.re[open.back()] = w.re;
                best.im[open.back()] = -w.im;
                e[open.back()] = err;
                open.pop_back();
            }
        }
    }
}

// Imaginary parts below this share of its size leave a pair near the real
// line, where it may stand for two real roots.
constexpr double kNearReal = 0x1p-8;

// Within this share of the size of a value that passes, a pair found from a
// real value is that root found again (a pair of a cluster that passes
// loosely, -0.41124 ± 0.35589i, came again as -0.41120 ± 0.35585i).
constexpr double kFoundAgain = 0x1p-12;

// Values that fail their check even so are no roots, and as many roots are
// missing: each is searched again from where it is, deflated by the values
// that pass (a pole at a value that is no root would hold the steps). Four
// real roots 3% apart at 1e-8 among sizes 1e-3..1e-17 left one eigenvalue
// halfway between two of them, where Newton's steps on the polynomial itself
// stopped; two real roots 3% apart came as a pair of half their size, and
// two 2% apart as a pair between them. A real value may stand for a pair,
// which real steps cannot reach: a grouping gave -0.2371 ± 0.0226i as
// -0.2230 and -0.0796, the real steps from both stopped below the pair, and
// their places went to two more values of the near-double root -21.0009.
void search_failed_again(const double* c, const std::vector<int>& ex, std::size_t k, Eigen& ev,
                         Vec& e, Scaled& cs) {
    for (std::size_t i = 1; i <= k; ++i) {
        if (e[i] <= kRootTolerance) continue;
        // a pair first on the real line: from between two close real roots
        // complex steps make for the saddle of |p| there
        double err = 0.0;
        const Cx z = value(ev, i);
        bool found = search_again(c, ex, k, ev, i, z.re, &e, cs, INFINITY, &err);
        if (!found && z.im != 0.0) {
            found = search_again(c, ex, k, ev, i, z, &e, cs, INFINITY, &err);
        } else if (!found && z.re != 0.0) {
            // complex steps, from just above the real line
            found = search_again(c, ex, k, ev, i, Cx{z.re, kNearReal * std::fabs(z.re)}, &e, cs,
                                 INFINITY, &err);
            const Cx w = value(ev, i);
            for (std::size_t j = 1; j <= k && found && w.im != 0.0; ++j)
                found = j == i || !(e[j] <= kRootTolerance) ||
                        !(mag(value(ev, j) - w) < kFoundAgain * mag(w));
            if (!found) {
                ev.re[i] = z.re;
                ev.im[i] = z.im;
            }
        }
        if (found) e[i] = err;
    }
}

// A pair near the real line may stand for two close real roots with its real
// part between them, where |p| is small too and the check passes (1.92008e-13
// and 1.92115e-13 given as their midpoint twice). Real steps from each side,
// deflated by all the other values, find the two roots where they are: they
// take the pair's places where both pass, differ and fit better than the pair.
// From both sides of a true pair the steps end on its real part, once. Two
// real roots are told from a double one by the real part's own error.
bool split_pair(const double* c, const std::vector<int>& ex, std::size_t k, Eigen& ev, Vec& e,
                std::size_t i, std::size_t j, Scaled& cs) {
    const Cx z = value(ev, i);
    const double b = std::fabs(z.im), limit = e[i];
    // Between two roots, and only there, the real part is no root itself: at
    // a double root (x - 1)² the pair's real part is, and real steps would
    // end 5e-9 to either side.
    if (!(backward_error(c, ex.data(), k, z.re, cs) > clean_level(k))) return false;
    // the partner out of the deflation while the first is searched
    ev.re[j] = NAN;
    double e1 = 0.0, e2 = 0.0;
    if (search_again(c, ex, k, ev, i, z.re - b, &e, cs, limit, &e1) &&
        search_again(c, ex, k, ev, j, 2.0 * z.re - ev.re[i], &e, cs, limit, &e2)) {
        e[i] = e1;
        e[j] = e2;
        return true;
    }
    ev.re[i] = ev.re[j] = z.re;
    ev.im[i] = z.im;
    ev.im[j] = -z.im;
    return false;
}

// Each complex root has its conjugate beside it. A value whose conjugate is
// none of the others (a pair's value went to a real root close by, which
// then came twice, 5e-9 apart, while its partner was left alone) gives the
// conjugate's place to the worse of the two closest values, where those lie
// closer together than the pair's values do.
void pair_lone_values(std::size_t k, Eigen& ev, Vec& e) {
    for (std::size_t i = 1; i <= k; ++i) {
        const Cx z = value(ev, i), w{z.re, -z.im};
        const double size = mag(z);
        if (z.im == 0.0 || same_value(z, size, w, size)) continue;
        // next to it as a rule
        auto partner = [&](std::size_t j) {
            return j != i && same_value(w, size, value(ev, j), size_of(ev, j));
        };
        bool paired = (i > 1 && partner(i - 1)) || (i < k && partner(i + 1));
        for (std::size_t j = 1; j <= k && !paired; ++j) paired = partner(j);
        if (paired) continue;
        // relative distances
        double closest = 2.0 * std::fabs(z.im) / size;
        std::size_t worse = 0;
        for (std::size_t s = 1; s <= k; ++s)
            for (std::size_t t = s + 1; t <= k; ++t) {
                if (s == i || t == i) continue;
                const double d =
                    mag(value(ev, s) - value(ev, t)) / std::max(size_of(ev, s), size_of(ev, t));
                if (d < closest) {
                    closest = d;
                    worse = e[s] >= e[t] ? s : t;
                }
            }
        if (worse == 0) continue;
        ev.re[worse] = w.re;
        ev.im[worse] = w.im;
        e[worse] = e[i];
    }
}

// Two real values close together (kNearReal), neither as clean as a root
// can be (clean_level), may stand for a pair beside them, which real steps
// cannot reach: 0.157073 and 0.156935 for 0.15697 ± 9.2e-5i beside
// 0.157043. Complex steps from between them, deflated by all the others,
// find the pair where there is one; it takes their places where it fits
// better than both.
void join_reals(const double* c, const std::vector<int>& ex, std::size_t k, Eigen& ev, Vec& e,
                Scaled& cs) {
    auto loose = [&](std::size_t i) { return ev.im[i] == 0.0 && e[i] > clean_level(k); };
    for (std::size_t i = 1; i <= k; ++i) {
        if (!loose(i)) continue;
        std::size_t j = 0;
        double d = kNearReal * std::fabs(ev.re[i]);
        for (std::size_t m = 1; m <= k; ++m)
            if (m != i && loose(m) && std::fabs(ev.re[m] - ev.re[i]) <= d) {
                d = std::fabs(ev.re[m] - ev.re[i]);
                j = m;
            }
        if (j == 0 || d == 0.0) continue;
        const double a = ev.re[i], b = ev.re[j];
        // the other out of the deflation while the pair is searched
        ev.re[j] = NAN;
        double err = 0.0;
        const bool found = search_again(c, ex, k, ev, i, Cx{0.5 * (a + b), 0.5 * d}, &e, cs,
                                        std::min(e[i], e[j]), &err);
        const Cx z = value(ev, i);
        if (found && !same_value(z, mag(z), {z.re, -z.im}, mag(z))) {
            ev.re[j] = z.re;
            ev.im[j] = -z.im;
            e[i] = e[j] = err;
        } else {
            ev.re[i] = a;
            ev.im[i] = 0.0;
            ev.re[j] = b;
        }
    }
}

// Values that pass their check but stay above the clean level were stopped
// short, by an eigenvalue close by or a grouping that gave them roughly: a
// real root beside a pair 0.4% away off by 4e-5, a pair beside a real root
// with its real part off by 2e-4. Each is searched again by Newton's steps
// deflated by all the others, and moves where its backward error is lower;
// a pair that stays one keeps its values conjugate. Pairs near the real line
// are first tried as two real roots.
void finish(const double* c, const std::vector<int>& ex, std::size_t k, Eigen& ev, Vec& e,
            Scaled& cs) {
    // as a rule, nothing to do: every value clean, pairs side by side and
    // away from the real line
    const double clean = clean_level(k);
    bool work = false;
    for (std::size_t i = 1; i <= k && !work; ++i) {
        if (e[i] > clean && e[i] <= kRootTolerance) work = true;
        if (ev.im[i] == 0.0) continue;
        work = work || i == k || !conjugates(value(ev, i), value(ev, i + 1)) ||
               std::fabs(ev.im[i]) <= kNearReal * std::fabs(ev.re[i]) ||
               (e[i + 1] > clean && e[i + 1] <= kRootTolerance);
        ++i;
    }
    if (!work) return;
    pair_lone_values(k, ev, e);
    for (std::size_t i = 1; i <= k; ++i) {
        const Cx z = value(ev, i);
        // the pair's values, as polished each on its own, may differ a little
        const bool pair = i < k && z.im != 0.0 &&
                          same_value(z, mag(z), {ev.re[i + 1], -ev.im[i + 1]}, size_of(ev, i + 1));
        if (pair && std::fabs(z.im) <= kNearReal * std::fabs(z.re) &&
            split_pair(c, ex, k, ev, e, i, i + 1, cs)) {
            ++i;
            continue;
        }
        if (!(e[i] > clean && e[i] <= kRootTolerance)) continue;
        double err = 0.0;
        if (z.im == 0.0) {
            if (search_again(c, ex, k, ev, i, z.re, &e, cs, e[i], &err)) e[i] = err;
            continue;
        }
        if (!search_again(c, ex, k, ev, i, z, &e, cs, e[i], &err)) continue;
        e[i] = err;
        const Cx w = value(ev, i);
        if (pair && !same_value(w, mag(w), {w.re, -w.im}, mag(w))) {
            ev.re[i + 1] = w.re;
            ev.im[i + 1] = -w.im;
            e[i + 1] = err;
            ++i;
        }
    }
    // a pair's value searched again may have gone to the real root beside
    // it, its partner to the other pair of a cluster (0.157043 beside
    // 0.15697 ± 9.2e-5i), and a real value between them stayed
    pair_lone_values(k, ev, e);
    join_reals(c, ex, k, ev, e, cs);
}

// The log2 of |v|'s significand, in [0, 1): with the exponent apart, a
// power of two times the polynomial moves nothing but exponents, and the
// results keep their bits.
double log2_significand(double v) {
    return std::log2(core::times_pow2(std::fabs(v), -std::ilogb(v)));
}

// The coefficients in y = x / 2^slope (where slope is not 0), whose companion
// matrix may give roots of one size where that of c fails.
struct Rescaled {
    Vec f;
    double slope = 0.0;  // log2 of the scale; none where 0
    // The coefficients of c[0..k] in y = x / 2^slope, the largest near 1:
    // each rounded once, which the polishing on c itself makes good. A
    // power of two for the scale left q(x / 100) of degree 455 graded by
    // 2^0.32 a degree, where the iteration failed as on c.
    Rescaled(const double* c, const int* ex, std::size_t k, double s) : slope(s) {
        if (slope == 0.0) return;
        f.resize(k + 1);
        std::int64_t top = INT64_MIN;
        for (std::size_t i = 0; i <= k; ++i)
            if (c[i] != 0.0)
                top = std::max(top, ex[i] + std::int64_t(std::floor(log2_significand(c[i]) +
                                                                    slope * double(k - i))));
        for (std::size_t i = 0; i <= k; ++i) {
            const double t = slope * double(k - i), whole = std::floor(t);
            // halved first where that is exact, so that a coefficient in the
            // top binade cannot overflow (an infinite one made the matrix zero)
            const int half = ex[i] > 0 ? 1 : 0;
            const std::int64_t e = std::int64_t(whole) - top + half;
            f[i] = core::times_pow2(core::times_pow2(c[i], -half) * std::exp2(t - whole),
                                    int(std::clamp<std::int64_t>(e, -2200, 2200)));
        }
    }
    // its eigenvalues in x, in ev; false where its entries are not finite
    bool eigenvalues(Eigen& ev) const {
        bool in_range = true;
        for (std::size_t j = 1; j < f.size() && in_range; ++j)
            in_range = f[j] == 0.0 || !(std::fabs(f[j] / f[0]) < DBL_MIN);
        if (!in_range || !companion_eigenvalues(f.data(), f.size() - 1, ev)) return false;
        const double whole = std::floor(slope), part = std::exp2(slope - whole);
        for (std::size_t i = 1; i < f.size(); ++i) {
            ev.re[i] = core::times_pow2(ev.re[i] * part, int(whole));
            ev.im[i] = core::times_pow2(ev.im[i] * part, int(whole));
        }
        return true;
    }
};

// The polished roots, from the whole companion matrix (ev, where `groups` is
// empty) or by groups. Where a root fails its check, the Newton polygon is
// cut at ever smaller bends, each distinct grouping tried once, until every
// root passes; the result with the fewest failures is kept. Roots of many
// sizes each a little apart (8 to 20 binades over 200) leave the whole
// matrix's smaller ones wrong, and no one bend to cut at suits them all; a
// group whose companion matrix leaves the range in its own scale (41 roots
// 2^9 apart) gives NaN and fails too.
Eigen checked_roots(const double* c, const std::vector<int>& ex, std::size_t k,
                    std::vector<Group> groups, Eigen ev, bool wide, const Rescaled& other) {
    Scaled cs;
    // kept by the thread from call to call: no allocation for the errors
    static thread_local Vec errors;
    Vec& e = errors;
    Eigen best = groups.empty()
                     ? polished(c, ex, k, std::move(ev), wide, e, cs)
                     : polished(c, ex, k, roots_by_groups(c, ex, k, groups), true, e, cs);
    Verdict score = verdict(k, best, e);
    if (score.failed != 0) {
        auto same = [](const std::vector<Group>& a, const std::vector<Group>& b) {
            return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                              [](const Group& x, const Group& y) { return x.last == y.last; });
        };
        std::vector<Tried> tried;
        auto consider = [&](Tried next) {
            const Verdict v = verdict(k, next.ev, next.e);
            if (v.better_than(score)) {
                std::swap(best, next.ev);
                std::swap(e, next.e);
                score = v;
            }
            tried.push_back(std::move(next));
        };
        Tried scaled;
        if (other.slope != 0.0 && other.eigenvalues(scaled.ev)) {
            scaled.ev = polished(c, ex, k, std::move(scaled.ev), wide, scaled.e, cs);
            consider(std::move(scaled));
        }
        if (groups.empty()) groups = {{0, k, 0}};
        for (double split = kSplitBinades / 2; score.failed != 0 && split > 0x1p-30; split /= 2) {
            std::vector<Group> finer = groups_by_size(ex, k, split).groups;
            if (same(finer, groups)) continue;
            groups = std::move(finer);
            Tried next;
            next.ev = polished(c, ex, k, roots_by_groups(c, ex, k, groups), true, next.e, cs);
            consider(std::move(next));
        }
        // the searches for the values that still fail; from another grouping
        // they may end better (the degree-176 q(x / 100) lost a root from the
        // kept one and none from the next)
        auto settle = [&](Eigen& ev, Vec& err) {
            search_failed_again(c, ex, k, ev, err, cs);
            search_from_others(c, ex, k, ev, err, tried, cs);
            return std::size_t(std::count_if(err.begin() + 1, err.end(),
                                             [](double x) { return !(x <= kRootTolerance); }));
        };
        std::size_t left = score.failed != 0 ? settle(best, e) : 0;
        for (std::size_t t = 0; t < tried.size() && left != 0; ++t) {
            Tried other_one = tried[t];
            const std::size_t l = settle(other_one.ev, other_one.e);
            if (l < left) {
                best = std::move(other_one.ev);
                e = std::move(other_one.e);
                left = l;
            }
        }
    }
    finish(c, ex, k, best, e, cs);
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
core::Array companion_roots(const Vec& c) {
    const std::size_t n = c.size() - 1;
    core::Array result = core::Array::uninit({n});
    double* const out = result.ptr;
    if (c[0] == 0.0) {
        std::fill(out, out + n, NAN);
        return result;
    }
    std::size_t nz = 0;
    while (nz < n && c[n - nz] == 0.0) ++nz;
    const std::size_t k = n - nz;  // degree left once the zero roots are taken out
    const bool finite = std::all_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); });
    const std::vector<int> ex = finite ? exponents(c.data(), k) : std::vector<int>{};
    // A companion entry below the normal range has lost the digits of the
    // roots' size, all of them where it is zero: c/1e300 for roots of 1e-60.
    // The groups are drawn only where there may be more than one.
    bool in_range = true;
    for (std::size_t j = 1; j <= k && finite; ++j) {
        if (ex[j] == kZeroExp) continue;
        // the quotient's exponent is the difference of the exponents or one less
        const int d = ex[j] - ex[0];
        in_range = in_range && (d > -1021 || (d >= -1024 && !(std::fabs(c[j] / c[0]) < DBL_MIN)));
    }
    const double range = finite ? exponent_range(ex.data(), k) : 0.0;
    const bool narrow = !finite || 2.0 * range < kSplitBinades;
    Sizes sizes = narrow ? Sizes{{}, 0.0} : groups_by_size(ex, k);
    // Roots of about one size (within 2^20) far from 1, whose coefficients lie
    // 2^64 apart and more (an ordinary polynomial in a rescaled variable,
    // q(4x) of degree 85: 2^170), come in their own scale y = x / 2^slope
    // too, where the companion matrix is that of q, should those from c as
    // it stands fail (there, q(4x) of degree 85 had every value wrong).
    const bool one_size =
        !narrow && sizes.groups.size() == 1 && sizes.span < kSplitBinades && range >= 64.0;
    const Rescaled other(c.data(), ex.data(), k,
                         one_size ? (double(ex[k] - ex[0]) +
                                     (log2_significand(c[k]) - log2_significand(c[0]))) /
                                        double(k)
                                  : 0.0);
    Eigen ev;
    // an infinite leading coefficient passes, as a companion matrix of zeros
    const bool whole =
        (narrow || sizes.groups.size() == 1) && in_range && companion_eigenvalues(c.data(), k, ev);
    if (!whole && !finite) {
        std::fill(out, out + n, NAN);
        return result;
    }
    if (!whole && narrow) sizes = groups_by_size(ex, k);
    if (finite)
        ev = checked_roots(c.data(), ex, k, whole ? std::vector<Group>{} : sizes.groups, std::move(ev),
                           !narrow && sizes.span >= kWideBinades, other);
    struct Entry {
        double key, value;
        std::size_t at;
    };
    core::SmallVec<Entry, 32> order;
    order.resize_for_overwrite(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = i < k ? ev.re[i + 1] : 0.0;
        order[i] = {i < k ? sort_key(v, ev.im[i + 1]) : 0.0, v, i};
    }
    auto value_key = [](const Entry& x) { return std::isnan(x.value) ? -INFINITY : x.value; };
    // ties in the original order, as a stable sort keeps them
    std::sort(order.begin(), order.end(), [&](const Entry& x, const Entry& y) {
        if (x.key != y.key) return x.key > y.key;
        if (value_key(x) != value_key(y)) return value_key(x) > value_key(y);
        return x.at < y.at;
    });
    for (std::size_t i = 0; i < n; ++i) out[i] = order[i].value;
    return result;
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
    return wrap_new(companion_roots(c));
}

py::Function f_polyroots("polyroots_rs", py::fast<polyroots_impl>,
                         "polyroots_rs(coef)\n--\n\n");

}  // namespace

}  // namespace qv::poly

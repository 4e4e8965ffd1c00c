// The first values of every root: the eigenvalues of the balanced companion
// matrix by the Francis double-shift QR iteration with deflation. Its rounding
// is relative to the whole matrix, which the polishing (roots_polish.cpp) then
// makes good root by root; roots of sizes far apart come here a group at a
// time (roots_sizes.cpp). The moduli that order the results are keyed here
// too, at the rounding the iteration leaves.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "core/array.h"
#include "core/scalar.h"
#include "poly/roots.h"

namespace qv::poly::roots_detail {

namespace {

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

}  // namespace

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

}  // namespace qv::poly::roots_detail

#include "mathematics/complex_unary.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "core/lockstep.h"
#include "py/error.h"

namespace qv {

namespace {

constexpr double kLn10 = 2.302585092994046;
// ln 2 split so that k * kLn2Hi is exact for every exponent k.
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInf = HUGE_VAL;

inline void sin_cos(double x, double* s, double* c) {
#if defined(__GLIBC__)
    ::sincos(x, s, c);
#else
    *s = std::sin(x);
    *c = std::cos(x);
#endif
}

inline bool finite2(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

// True when a sum of squares lost its meaning to overflow or underflow.
inline bool out_of_range(double s) { return !(s <= DBL_MAX && s >= DBL_MIN); }

// x * e^t / 2 for t >= 0 large enough that cosh and sinh overflow while the
// product may not; e^t is applied as two halves so nothing overflows early.
inline double mul_half_exp(double x, double t) {
    const double h = std::exp(t * 0.5);
    if (h <= DBL_MAX) return (x * (0.5 * h)) * h;
    if (x != x || x == 0.0) return x;
    return std::copysign(kInf, x);
}

// x * e^a for a finite a whose exp overflows or underflows.
inline double mul_exp_scaled(double x, double a) {
    const double h = std::exp(a * 0.5);
    if (h <= DBL_MAX) return (h * x) * h;
    if (x != x || x == 0.0) return x;
    return std::copysign(kInf, x);
}

// sin and cos (h = b) and sinh and cosh (h = a) past the overflow of cosh h:
// tc cosh h and ts sinh h are both t e^|h| / 2 there, the second with the
// sign of h, and may still fit.
inline void past_cosh_overflow(double tc, double ts, double h, double& pc, double& ps) {
    const double t = std::fabs(h);
    pc = mul_half_exp(tc, t);
    ps = mul_half_exp(h < 0.0 ? -ts : ts, t);
}

// log|a + bi| for finite a, b (not both zero) whose sum of squares overflows
// or underflows: the larger part is scaled into [1, 2) by a power of two
// first, which keeps subnormal inputs at full precision.
inline double log_abs_scaled(double a, double b) {
    const int k = std::ilogb(std::fmax(std::fabs(a), std::fabs(b)));
    const double h = std::hypot(std::ldexp(a, -k), std::ldexp(b, -k));
    const double dk = double(k);
    // k * kLn2Hi is exact, so the sum is rounded once at the end.
    return dk * kLn2Hi + (std::log(h) + dk * kLn2Lo);
}

// a^2 + b^2 - 1 for a sum of squares near 1, close to correctly rounded:
// each square is split into its rounded value and exact error, and every
// addition keeps its own error, so the cancellation loses nothing.
inline void two_sum(double x, double y, double& s, double& e) {
    s = x + y;
    const double t = s - x;
    e = (x - (s - t)) + (y - t);
}

inline double sum_squares_minus_one(double a, double b) {
    const double p = a * a, q = b * b;
    const double ep = std::fma(a, a, -p), eq = std::fma(b, b, -q);
    double s1, e1, s2, e2;
    two_sum(p, -1.0, s1, e1);
    two_sum(s1, q, s2, e2);
    return s2 + (((e1 + e2) + ep) + eq);
}

}  // namespace

void complex_log(double a, double b, double& re, double& im) {
    const double s = a * a + b * b;
    if (finite2(a, b) && out_of_range(s) && (a != 0.0 || b != 0.0)) {
        re = log_abs_scaled(a, b);
    } else if (s > 0.5 && s < 2.0) {
        // Near |z| = 1 the rounding of s is most of log s: take the distance
        // a^2 + b^2 - 1 instead, from the exact squares.
        re = 0.5 * std::log1p(sum_squares_minus_one(a, b));
    } else {
        re = 0.5 * std::log(s);
    }
    im = std::atan2(b, a);
}

// Both parts of log divided by ln 10 (a division, not a product with 1 / ln 10).
void complex_log10(double a, double b, double& re, double& im) {
    complex_log(a, b, re, im);
    re = re / kLn10;
    im = im / kLn10;
}

void complex_exp(double a, double b, double& re, double& im) {
    const double e = std::exp(a);
    double sb, cb;
    sin_cos(b, &sb, &cb);
    if (finite2(a, b) && out_of_range(e)) {
        re = mul_exp_scaled(cb, a);
        im = mul_exp_scaled(sb, a);
        return;
    }
    re = e * cb;
    im = e * sb;
}

void complex_sin(double a, double b, double& re, double& im) {
    double sa, ca;
    sin_cos(a, &sa, &ca);
    const double ch = std::cosh(b), sh = std::sinh(b);
    if (ch > DBL_MAX && finite2(a, b)) return past_cosh_overflow(sa, ca, b, re, im);
    re = sa * ch;
    im = ca * sh;
}

void complex_cos(double a, double b, double& re, double& im) {
    double sa, ca;
    sin_cos(a, &sa, &ca);
    const double ch = std::cosh(b), sh = std::sinh(b);
    if (ch > DBL_MAX && finite2(a, b)) {
        past_cosh_overflow(ca, sa, b, re, im);
        im = -im;
        return;
    }
    re = ca * ch;
    im = -(sa * sh);
}

void complex_sinh(double a, double b, double& re, double& im) {
    const double sh = std::sinh(a), ch = std::cosh(a);
    double sb, cb;
    sin_cos(b, &sb, &cb);
    if (ch > DBL_MAX && finite2(a, b)) return past_cosh_overflow(sb, cb, a, im, re);
    re = sh * cb;
    im = ch * sb;
}

void complex_cosh(double a, double b, double& re, double& im) {
    const double ch = std::cosh(a), sh = std::sinh(a);
    double sb, cb;
    sin_cos(b, &sb, &cb);
    if (ch > DBL_MAX && finite2(a, b)) return past_cosh_overflow(cb, sb, a, re, im);
    re = ch * cb;
    im = sh * sb;
}

void complex_tan(double a, double b, double& re, double& im) {
    double sa, ca;
    sin_cos(a, &sa, &ca);
    const double ch = std::cosh(b), sh = std::sinh(b);
    const double sr = sa * ch, si = ca * sh;
    const double cr = ca * ch, ci = -(sa * sh);
    const double d = cr * cr + ci * ci;
    if (!(d <= DBL_MAX) && finite2(a, b)) {
        // |b| > 350: tan z = (sin 2a + i sinh 2b) / (cos 2a + cosh 2b), whose
        // real part is 2 sin 2a e^-2|b| and imaginary part +-1 to double precision.
        re = ((sa * ca) * 4.0) * std::exp(-2.0 * std::fabs(b));
        im = std::copysign(1.0, b);
        return;
    }
    // Past |b| = 1.5 the two products of the real part's numerator agree in
    // ever more digits (both are sin a cos a cosh^2 b, up to sinh^2 b); their
    // difference is sin a cos a, over d = cos^2 a + sinh^2 b.
    re = std::fabs(b) > 1.5 ? (sa * ca) / (ca * ca + sh * sh) : (sr * cr + si * ci) / d;
    im = (si * cr - sr * ci) / d;
}

void complex_tanh(double a, double b, double& re, double& im) {
    double sb, cb;
    sin_cos(b, &sb, &cb);
    const double sh = std::sinh(a), ch = std::cosh(a);
    const double pr = sh * cb, pi = ch * sb;
    const double qr = ch * cb, qi = sh * sb;
    const double d = qr * qr + qi * qi;
    if (!(d <= DBL_MAX) && finite2(a, b)) {
        // |a| > 350: the mirror image of the tan limit above.
        re = std::copysign(1.0, a);
        im = ((sb * cb) * 4.0) * std::exp(-2.0 * std::fabs(a));
        return;
    }
    re = (pr * qr + pi * qi) / d;
    // The mirror image of tan's real part.
    im = std::fabs(a) > 1.5 ? (sb * cb) / (cb * cb + sh * sh) : (pi * qr - pr * qi) / d;
}

void complex_sqrt(double a, double b, double& re, double& im) {
    const double s = a * a + b * b;
    if (finite2(a, b) && out_of_range(s) && (a != 0.0 || b != 0.0)) {
        // Scaled by an even power of two so the squares are moderate. The
        // larger part of the root comes from |a| + r; the other one is
        // |b| / (2 x), which keeps a b far smaller than a (where a + r or
        // r - a cancels, and where the scaled b underflows) in the answer.
        const int k = std::ilogb(std::fmax(std::fabs(a), std::fabs(b))) & ~1;
        const double as = std::ldexp(a, -k), bs = std::ldexp(b, -k);
        const double x = std::sqrt((std::fabs(as) + std::sqrt(as * as + bs * bs)) * 0.5);
        const double big = std::ldexp(x, k / 2);
        // Tiny inputs are scaled up before the division, so that no
        // subnormal quotient loses digits on the way.
        const double small = std::ldexp(std::fabs(b), -(k / 2)) / (x + x);
        re = a >= 0.0 ? big : small;
        const double t = a >= 0.0 ? small : big;
        im = b < 0.0 ? -t : t;
        return;
    }
    const double r = std::sqrt(s);
    if (b != 0.0 && std::fabs(b) < 0.5 * std::fabs(a) && finite2(a, b)) {
        // r and |a| agree in most of their digits here, so r - |a| would
        // cancel: the smaller part comes from the larger one, |b| / 2x.
        const double x = std::sqrt((std::fabs(a) + r) * 0.5);
        const double y = std::fabs(b) / (x + x);
        re = a >= 0.0 ? x : y;
        const double t = a >= 0.0 ? y : x;
        im = b < 0.0 ? -t : t;
        return;
    }
    re = std::sqrt((a + r) * 0.5);
    const double t = std::sqrt((r - a) * 0.5);
    im = b < 0.0 ? -t : t;
}

namespace {

// One run of the lock-step (re, im, result re, result im) block; K is the
// kernel when it is known at compile time (inlined), else `dyn` is called.
template <ComplexUnaryKernel K>
struct PairRun {
    ComplexUnaryKernel dyn;
    void operator()(const std::array<double*, 4>& p, const std::array<std::ptrdiff_t, 4>& s,
                    std::size_t n) const {
        auto f = [this](double a, double b, double& x, double& y) {
            if constexpr (K != nullptr)
                K(a, b, x, y);
            else
                dyn(a, b, x, y);
        };
        const double* a = p[0];
        const double* b = p[1];
        double* x = p[2];
        double* y = p[3];
        if (s[0] == 1 && s[1] == 1 && s[2] == 1 && s[3] == 1) {
            for (std::size_t i = 0; i < n; ++i) f(a[i], b[i], x[i], y[i]);
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::ptrdiff_t k = std::ptrdiff_t(i);
            f(a[k * s[0]], b[k * s[1]], x[k * s[2]], y[k * s[3]]);
        }
    }
};

// The known kernels get a loop of their own, with the kernel inlined.
template <ComplexUnaryKernel... Ks>
bool walk_known(ComplexUnaryKernel kernel, const core::Lockstep<4>& block) {
    return ((kernel == Ks && (core::walk(block, PairRun<Ks>{nullptr}), true)) || ...);
}

}  // namespace

std::pair<core::Array, core::Array> complex_pair_map(const core::Array& re, const core::Array& im,
                                                     ComplexUnaryKernel kernel) {
    const core::Order order = core::collect_order(re, im);
    core::Array ore = core::Array::uninit(re.dims, order);
    core::Array oim = core::Array::uninit(re.dims, order);
    py::without_gil([&] {
        const core::Lockstep<4> block = core::make_lockstep<4>({&re, &im, &ore, &oim}, order);
        if (!walk_known<&complex_sin, &complex_cos, &complex_tan, &complex_exp, &complex_log,
                        &complex_log10, &complex_cosh, &complex_sinh, &complex_tanh,
                        &complex_sqrt>(kernel, block))
            core::walk(block, PairRun<nullptr>{kernel});
    });
    return {std::move(ore), std::move(oim)};
}

NdArray complex_unary_map(const NdArray& x, ComplexUnaryKernel kernel) {
    if (x.imag) {
        auto [re, im] = complex_pair_map(x.data, *x.imag, kernel);
        return NdArray(std::move(re), std::move(im));
    }
    const core::Array zeros = core::Array::zeros(x.data.dims);
    auto [re, im] = complex_pair_map(x.data, zeros, kernel);
    return NdArray(std::move(re), std::move(im));
}

ComplexUnaryKernel complex_kernel(ComplexUnaryKind kind) {
    switch (kind) {
        case ComplexUnaryKind::Sin: return &complex_sin;
        case ComplexUnaryKind::Cos: return &complex_cos;
        case ComplexUnaryKind::Tan: return &complex_tan;
        case ComplexUnaryKind::Exp: return &complex_exp;
        case ComplexUnaryKind::Log: return &complex_log;
        case ComplexUnaryKind::Log10: return &complex_log10;
        case ComplexUnaryKind::Cosh: return &complex_cosh;
        case ComplexUnaryKind::Sinh: return &complex_sinh;
        case ComplexUnaryKind::Tanh: return &complex_tanh;
        case ComplexUnaryKind::Sqrt: return &complex_sqrt;
    }
    return &complex_sqrt;
}

}  // namespace qv

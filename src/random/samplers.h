// Distribution samplers over any generator G that offers draw_u32(G&) and
// draw_u64(G&).  Each value is one sampler call that draws only from the
// generator it is handed and keeps nothing between calls, so a value depends
// on the generator's state alone.  Parameters are expected already checked;
// out-of-domain ones give NaN (or 0 for counts) without drawing rather than
// loop.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "random/units.h"

namespace rnd {

// The largest Poisson mean accepted: the sampler's integer centre and its
// offsets stay below 2^64.
inline constexpr double MAX_LAMBDA = 1.844e19;

namespace detail {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kLogTwoPi = 1.8378770664093454836;

// 256-layer ziggurat of an unnormalised decreasing density f on [0, inf):
// layer 0 is the base strip with the tail beyond r; layer i >= 1 spans
// [0, x[i]] between heights f(x[i]) and f(x[i + 1]).  All layers have area V.
struct Ziggurat {
    double x[257];
    double w[256];   // x[i] * 2^-52: turns 52 random bits into a point of layer i
    double f[257];
    double df[256];  // f[i + 1] - f[i]
};

template <class F, class FInv>
Ziggurat build_ziggurat(double r, double v, F f, FInv finv) {
    Ziggurat z{};
    z.x[0] = v / f(r);
    z.x[1] = r;
    for (int i = 1; i < 255; ++i) z.x[i + 1] = finv(f(z.x[i]) + v / z.x[i]);
    // Rounding could push the top layer's height past f(0); its edge is 0.
    z.x[256] = 0.0;
    for (int i = 0; i <= 256; ++i) z.f[i] = f(z.x[i]);
    for (int i = 0; i < 256; ++i) {
        z.w[i] = z.x[i] * 0x1p-52;
        z.df[i] = z.f[i + 1] - z.f[i];
    }
    return z;
}

// r and V solved to 50 digits so that 255 equal layers close exactly at f(0).
inline const Ziggurat& normal_ziggurat() {
    static const Ziggurat z = build_ziggurat(
        3.6541528853610087716, 0.0049286732339746553474,
        [](double x) { return std::exp(-0.5 * x * x); },
        [](double y) { return std::sqrt(-2.0 * std::log(y)); });
    return z;
}

inline const Ziggurat& exponential_ziggurat() {
    static const Ziggurat z = build_ziggurat(
        7.6971174701310497140, 0.0039496598225815572200,
        [](double x) { return std::exp(-x); },
        [](double y) { return -std::log(y); });
    return z;
}

// log(k!) - log(sqrt(2 pi k) (k / e)^k), the error of Stirling's formula.
// Used in differences of log-probabilities, where it keeps them accurate for
// counts up to 2^64 that lgamma cannot resolve.
inline double stirling_error(double k) {
    struct Table {
        double v[16];
        Table() {
            v[0] = 0.0;
            double log_fact = 0.0;
            for (int i = 1; i < 16; ++i) {
                log_fact += std::log(double(i));
                v[i] = log_fact - (i + 0.5) * std::log(double(i)) + i - 0.5 * kLogTwoPi;
            }
        }
    };
    static const Table table;
    if (k < 16.0) return table.v[static_cast<int>(k)];
    const double kk = k * k;
    constexpr double s0 = 1.0 / 12, s1 = 1.0 / 360, s2 = 1.0 / 1260, s3 = 1.0 / 1680,
                     s4 = 1.0 / 1188;
    if (k > 500.0) return (s0 - s1 / kk) / k;
    if (k > 80.0) return (s0 - (s1 - s2 / kk) / kk) / k;
    if (k > 35.0) return (s0 - (s1 - (s2 - s3 / kk) / kk) / kk) / k;
    return (s0 - (s1 - (s2 - (s3 - s4 / kk) / kk) / kk) / kk) / k;
}

// x log(x / m) + m - x for a count x = m + d, given d too: near x = m the
// two large terms cancel, so a series in d / (2m + d) keeps full relative
// accuracy; far from m the count itself is exact where m + d is not.
inline double deviance(double m, double x, double d) {
    if (std::fabs(d) < 0.1 * (x + m)) {
        const double v = d / (x + m);
        double s = d * v;
        double ej = 2.0 * x * v;
        const double v2 = v * v;
        for (int j = 1; j < 1000; ++j) {
            ej *= v2;
            const double s1 = s + ej / (2 * j + 1);
            if (s1 == s) return s1;
            s = s1;
        }
        return s;
    }
    if (x == 0.0) return m;
    return x * std::log(x / m) + m - x;
}

// An integer centre c (floor of a positive double below 2^64) and the offset
// d that places a proposal at c + d, checked against [0, limit].
inline bool offset_count(double d, std::uint64_t c, std::uint64_t limit, std::uint64_t& k) {
    // Also refuses NaN and the infinities of a proposal at the hat's pole.
    if (!(d > -0x1p63 && d < 0x1p63)) return false;
    const auto o = static_cast<std::int64_t>(d);
    if (o < 0) {
        const std::uint64_t back = std::uint64_t(0) - static_cast<std::uint64_t>(o);
        if (back > c) return false;
        k = c - back;
    } else {
        k = c + static_cast<std::uint64_t>(o);
        if (k < c) return false;
    }
    return k <= limit;
}

// k - c as a double, of either sign, for any two counts.
inline double count_difference(std::uint64_t k, std::uint64_t c) {
    return k >= c ? static_cast<double>(k - c) : -static_cast<double>(c - k);
}

inline std::uint64_t floor_to_u64(double v) {
    return v >= 0x1p64 ? UINT64_MAX : v > 0.0 ? static_cast<std::uint64_t>(v) : 0;
}

}  // namespace detail

namespace detail {

// The sign goes in as a bit: a branch on it would miss half the time.
inline double with_sign(double x, std::uint64_t sign) {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) | sign);
}

// The rare ziggurat steps stay out of line, so the common one inlines into
// the fill loops.  They finish the attempt that drew bits and go on drawing.
template <class G>
[[gnu::noinline]] double normal_beyond_core(G& g, std::uint64_t bits);
template <class G>
[[gnu::noinline]] double exponential_beyond_core(G& g, std::uint64_t bits);

}  // namespace detail

// Standard normal: ziggurat.  One draw_u64 gives the layer (bits 0-7), the
// sign (bit 8) and the abscissa (bits 12-63); about 99% of values need no more.
template <class G>
inline double sample_standard_normal(G& g) {
    const detail::Ziggurat& z = detail::normal_ziggurat();
    const std::uint64_t bits = draw_u64(g);
    const unsigned i = bits & 0xFF;
    const double x = static_cast<double>(bits >> 12) * z.w[i];
    if (x < z.x[i + 1]) return detail::with_sign(x, (bits & 0x100) << 55);
    return detail::normal_beyond_core(g, bits);
}

// Standard exponential: ziggurat over the same bit layout without a sign.
template <class G>
inline double sample_standard_exponential(G& g) {
    const detail::Ziggurat& z = detail::exponential_ziggurat();
    const std::uint64_t bits = draw_u64(g);
    const unsigned i = bits & 0xFF;
    const double x = static_cast<double>(bits >> 12) * z.w[i];
    if (x < z.x[i + 1]) return x;
    return detail::exponential_beyond_core(g, bits);
}

namespace detail {

template <class G>
double normal_beyond_core(G& g, std::uint64_t bits) {
    const Ziggurat& z = normal_ziggurat();
    for (;;) {
        const unsigned i = bits & 0xFF;
        const std::uint64_t sign = (bits & 0x100) << 55;
        const double x = static_cast<double>(bits >> 12) * z.w[i];
        if (x < z.x[i + 1]) return with_sign(x, sign);
        if (i == 0) {
            // Beyond r: Marsaglia's tail, exact for the normal tail.
            const double r = z.x[1];
            for (;;) {
                const double a = -std::log(uniform_unit_53_open_closed(draw_u64(g))) / r;
                const double b = -std::log(uniform_unit_53_open_closed(draw_u64(g)));
                if (b + b > a * a) return with_sign(r + a, sign);
            }
        }
        const double y = z.f[i] + uniform_unit_53(draw_u64(g)) * z.df[i];
        if (y < std::exp(-0.5 * x * x)) return with_sign(x, sign);
        bits = draw_u64(g);
    }
}

// The tail beyond r is r plus a fresh exponential, by memorylessness.
template <class G>
double exponential_beyond_core(G& g, std::uint64_t bits) {
    const Ziggurat& z = exponential_ziggurat();
    double shift = 0.0;
    for (;;) {
        const unsigned i = bits & 0xFF;
        const double x = static_cast<double>(bits >> 12) * z.w[i];
        if (x < z.x[i + 1]) return shift + x;
        if (i == 0) {
            shift += z.x[1];
        } else {
            const double y = z.f[i] + uniform_unit_53(draw_u64(g)) * z.df[i];
            if (y < std::exp(-x)) return shift + x;
        }
        bits = draw_u64(g);
    }
}

}  // namespace detail

// Gamma(shape, scale): Marsaglia-Tsang for shape >= 1.  Below 1 a draw of
// Gamma(shape + 1) is multiplied by U^(1/shape), in logarithms, since that
// factor underflows long before the value stops mattering (beta needs the
// logarithm itself for tiny shapes).
struct GammaSampler {
    double shape = 1.0, scale = 1.0;
    double d = 0.0, c = 0.0;  // of the Marsaglia-Tsang shape: shape, or shape + 1
    bool boosted = false, valid = false;

    GammaSampler() = default;
    GammaSampler(double shape_, double scale_) : shape(shape_), scale(scale_) {
        valid = shape > 0.0 && scale > 0.0;
        if (!valid) return;
        boosted = shape < 1.0;
        const double s = boosted ? shape + 1.0 : shape;
        d = s - 1.0 / 3.0;
        // 1 / sqrt(9 d) without forming 9 d, which overflows for huge shapes.
        c = 1.0 / 3.0 / std::sqrt(d);
    }
};

namespace detail {

// Marsaglia-Tsang core: a Gamma(d + 1/3) value, normal draw then uniform draw
// per attempt.
template <class G>
double marsaglia_tsang(double d, double c, G& g) {
    for (;;) {
        double z, t;
        do {
            z = sample_standard_normal(g);
            t = c * z;
        } while (!(t > -1.0));
        const double v = (1.0 + t) * (1.0 + t) * (1.0 + t);
        const double u = uniform_unit_53(draw_u64(g));
        const double zz = z * z;
        if (u < 1.0 - 0.0331 * (zz * zz)) return d * v;
        // 1 - v + log v, from t: for huge shapes t is tiny and v - 1 would
        // lose everything to rounding before the logarithm sees it.
        const double bend = -t * (3.0 + t * (3.0 + t)) + 3.0 * std::log1p(t);
        if (std::log(u) < 0.5 * zz + d * bend) return d * v;
    }
}

// log of a Gamma(shape) value (scale 1), split as head - tail: below shape 1
// the tail E / shape (E a standard exponential) can exceed every double,
// while the head is the logarithm of a Gamma(shape + 1) value.
struct LogGamma {
    double head, tail, e;
};

template <class G>
LogGamma log_gamma_parts(const GammaSampler& s, G& g) {
    const double head = std::log(marsaglia_tsang(s.d, s.c, g));
    if (!s.boosted) return {head, 0.0, 0.0};
    const double e = -std::log(uniform_unit_53_open_closed(draw_u64(g)));
    return {head, e / s.shape, e};
}

}  // namespace detail

template <class G>
double sample_gamma(const GammaSampler& s, G& g) {
    if (!s.valid) return detail::kNaN;
    if (!s.boosted) return detail::marsaglia_tsang(s.d, s.c, g) * s.scale;
    const detail::LogGamma p = detail::log_gamma_parts(s, g);
    const double lx = p.head - p.tail;
    // Deep in the underflow range the scale may still lift the value.
    if (lx > -700.0) return std::exp(lx) * s.scale;
    return std::exp(lx + std::log(s.scale));
}

// Beta(a, b) as Ga / (Ga + Gb).  With a shape below 1 the ratio is formed from
// the logarithms, so tiny shapes give values near 0 and 1 (or exactly 0 and
// 1 where they round there) instead of 0 / 0.
struct BetaSampler {
    GammaSampler ga, gb;
    bool logs = false, valid = false;

    BetaSampler() = default;
    BetaSampler(double a, double b) : ga(a, 1.0), gb(b, 1.0) {
        valid = ga.valid && gb.valid;
        logs = a < 1.0 || b < 1.0;
    }
};

template <class G>
double sample_beta(const BetaSampler& s, G& g) {
    if (!s.valid) return detail::kNaN;
    if (!s.logs) {
        const double xa = detail::marsaglia_tsang(s.ga.d, s.ga.c, g);
        const double xb = detail::marsaglia_tsang(s.gb.d, s.gb.c, g);
        // The ratio form stays finite where Ga + Gb would overflow.
        return 1.0 / (1.0 + xb / xa);
    }
    const detail::LogGamma pa = detail::log_gamma_parts(s.ga, g);
    const detail::LogGamma pb = detail::log_gamma_parts(s.gb, g);
    if (std::isinf(pa.tail) || std::isinf(pb.tail)) {
        // Only for shapes near the least double: the larger E / shape wins
        // outright, compared through logarithms.
        const double la = std::isinf(pa.tail) ? std::log(pa.e) - std::log(s.ga.shape) : -HUGE_VAL;
        const double lb = std::isinf(pb.tail) ? std::log(pb.e) - std::log(s.gb.shape) : -HUGE_VAL;
        return la > lb ? 0.0 : 1.0;
    }
    // log Gb - log Ga; the result is 1 / (1 + e^diff), formed on the side
    // where the exponential cannot overflow.
    const double diff = (pb.head - pa.head) + (pa.tail - pb.tail);
    if (diff > 0.0) {
        const double e = std::exp(-diff);
        return e / (1.0 + e);
    }
    return 1.0 / (1.0 + std::exp(diff));
}

// Binomial(n, p) for any 64-bit n.  p = 0, p = 1 and n = 0 are constants.
// Above p = 1/2 the sampler draws the failures.  A mean below 10 is drawn by
// inversion from one uniform; larger means by transformed rejection with
// squeeze, whose acceptance test compares exact log-probabilities formed from
// Stirling errors and deviances, accurate for counts near 2^64.
struct BinomialSampler {
    enum Method { Constant, Inversion, Rejection };
    std::uint64_t n = 0;
    std::uint64_t constant = 0;
    Method method = Constant;
    bool flip = false;
    double p = 0.0, q = 1.0, nd = 0.0;
    // Inversion.
    double q_pow_n = 0.0, odds = 0.0;
    // Rejection.
    double a = 0.0, b = 0.0, alpha = 0.0, v_r = 0.0;
    double mean = 0.0, centre_frac = 0.0, centre_dev = 0.0, log_f_mode = 0.0;
    std::uint64_t centre = 0;

    BinomialSampler() = default;
    BinomialSampler(std::uint64_t n_, double p_) : n(n_) {
        if (n == 0 || !(p_ > 0.0) || !(p_ <= 1.0)) return;  // 0, also for bad p
        if (p_ == 1.0) {
            constant = n;
            return;
        }
        flip = p_ > 0.5;
        p = flip ? 1.0 - p_ : p_;  // exact above 1/2
        q = 1.0 - p;
        nd = static_cast<double>(n);
        mean = nd * p;
        if (mean < 10.0) {
            method = Inversion;
            q_pow_n = std::exp(nd * std::log1p(-p));
            odds = p / q;
            return;
        }
        method = Rejection;
        // These hat and squeeze constants hold as they are (checked on a grid
        // of n and p with means from 10 to 1e7).
        const double spq = std::sqrt(mean * q);
        b = 1.15 + 2.53 * spq;
        a = -0.0873 + 0.0248 * b + 0.01 * p;
        alpha = (2.83 + 5.1 / b) * spq;
        v_r = 0.92 - 4.2 / b;
        const double c = mean + 0.5;
        centre = detail::floor_to_u64(c);
        centre_frac = c - std::floor(c);
        centre_dev = static_cast<double>(centre) - mean;
        std::uint64_t mode = detail::floor_to_u64((nd + 1.0) * p);
        if (mode > n) mode = n;
        log_f_mode = log_probability(mode);
    }

    // log P(X = k) with the sampler's p (at most 1/2).
    double log_probability(std::uint64_t k) const {
        if (k == 0) return nd * std::log1p(-p);
        if (k == n) return nd * std::log(p);
        const double kd = static_cast<double>(k);
        const double rest = static_cast<double>(n - k);
        // k - np and (n - k) - nq = -(k - np), from the exact integer centre.
        const double d = detail::count_difference(k, centre) + centre_dev;
        const double lc = detail::stirling_error(nd) - detail::stirling_error(kd) -
                          detail::stirling_error(rest) - detail::deviance(mean, kd, d) -
                          detail::deviance(nd * q, rest, -d);
        return lc - 0.5 * (detail::kLogTwoPi + std::log(kd) + std::log(rest / nd));
    }
};

template <class G>
std::uint64_t sample_binomial(const BinomialSampler& s, G& g) {
    using M = BinomialSampler;
    if (s.method == M::Constant) return s.constant;
    std::uint64_t k = 0;
    if (s.method == M::Inversion) {
        // Past k = 110 only rounding residue is left (the mean is below 10):
        // start again with a fresh uniform.
        const std::uint64_t last = s.n < 110 ? s.n : 110;
        for (bool found = false; !found;) {
            double u = uniform_unit_53(draw_u64(g));
            double pk = s.q_pow_n;
            k = 0;
            for (;;) {
                if (u < pk) {
                    found = true;
                    break;
                }
                u -= pk;
                if (++k > last) break;
                pk *= (s.nd - static_cast<double>(k - 1)) / static_cast<double>(k) * s.odds;
            }
        }
    } else {
        for (;;) {
            const double u = uniform_unit_53(draw_u64(g)) - 0.5;
            const double v = uniform_unit_53(draw_u64(g));
            const double us = 0.5 - std::fabs(u);
            const double d = std::floor((2.0 * s.a / us + s.b) * u + s.centre_frac);
            if (!detail::offset_count(d, s.centre, s.n, k)) continue;
            if (us >= 0.07 && v <= s.v_r) break;
            const double lv = std::log(v * s.alpha / (s.a / (us * us) + s.b));
            if (lv <= s.log_probability(k) - s.log_f_mode) break;
        }
    }
    return s.flip ? s.n - k : k;
}

// Poisson(lam): below 12 the multiplication method (e^-lam, then a running
// product of uniform_unit_53 values); from 12 up to MAX_LAMBDA transformed
// rejection with squeeze, with the same exact log-probabilities as binomial.
struct PoissonSampler {
    double lam = 0.0;
    bool small = true, valid = false;
    double exp_neg_lam = 0.0;
    double a = 0.0, b = 0.0, log_inv_alpha = 0.0, v_r = 0.0;
    double centre_frac = 0.0, centre_dev = 0.0;
    std::uint64_t centre = 0;

    PoissonSampler() = default;
    explicit PoissonSampler(double lam_) : lam(lam_) {
        valid = lam > 0.0 && lam <= MAX_LAMBDA;
        if (!valid) return;
        small = lam < 12.0;
        if (small) {
            exp_neg_lam = std::exp(-lam);
            return;
        }
        b = 0.931 + 2.53 * std::sqrt(lam);
        a = -0.059 + 0.02483 * b;
        // The usual hat and squeeze miss the density by up to 0.6% near means
        // 15 and 33.  A 1% higher hat and a 2% lower squeeze hold for every
        // mean (checked on a fine grid of means from 12 to 1e9), so the values
        // keep the exact law.
        log_inv_alpha = std::log((1.1239 + 1.1328 / (b - 3.4)) * 1.01);
        v_r = (0.9277 - 3.6224 / (b - 2.0)) * 0.98;
        const double c = lam + 0.43;
        centre = detail::floor_to_u64(c);
        centre_frac = c - std::floor(c);
        centre_dev = static_cast<double>(centre) - lam;
    }

    double log_probability(std::uint64_t k) const {
        if (k == 0) return -lam;
        const double kd = static_cast<double>(k);
        const double d = detail::count_difference(k, centre) + centre_dev;
        return -detail::stirling_error(kd) - detail::deviance(lam, kd, d) -
               0.5 * (detail::kLogTwoPi + std::log(kd));
    }
};

template <class G>
double sample_poisson(const PoissonSampler& s, G& g) {
    if (!s.valid) return detail::kNaN;
    if (s.small) {
        double p = uniform_unit_53(draw_u64(g));
        double k = 0.0;
        while (p > s.exp_neg_lam) {
            p = p * uniform_unit_53(draw_u64(g));
            k = k + 1.0;
        }
        return k;
    }
    for (;;) {
        const double u = uniform_unit_53(draw_u64(g)) - 0.5;
        const double v = uniform_unit_53(draw_u64(g));
        const double us = 0.5 - std::fabs(u);
        const double d = std::floor((2.0 * s.a / us + s.b) * u + s.centre_frac);
        std::uint64_t k;
        if (!detail::offset_count(d, s.centre, UINT64_MAX, k)) continue;
        if (us >= 0.07 && v <= s.v_r) return static_cast<double>(k);
        if (us < 0.013 && v > us) continue;
        const double lv = std::log(v) + s.log_inv_alpha - std::log(s.a / (us * us) + s.b);
        if (lv <= s.log_probability(k)) return static_cast<double>(k);
    }
}

}  // namespace rnd

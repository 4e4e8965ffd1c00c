// Roots whose sizes lie far apart. Beside the larger roots the smaller are
// lost in the rounding of one companion matrix, so the Newton polygon of the
// coefficients' exponents parts them into groups, each found in a scale of
// its own and then again with the others divided out. The coefficients scaled
// to a root's size, on which the checks and the polishing evaluate, are made
// here too.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "core/scalar.h"
#include "core/smallvec.h"
#include "poly/roots.h"

namespace qv::poly::roots_detail {

// The groups of c[0]·x^k + ... + c[k] (c[0] and c[k] nonzero), from the
// largest roots to the smallest. An edge of the upper convex hull of the
// points (i, ex[i]) from i to j carries j - i roots of modulus near 2^slope,
// slope = (ex[j] - ex[i]) / (j - i), and the slopes fall from edge to edge;
// the hull is cut where a slope falls by `split` binades or more.
Sizes groups_by_size(const std::vector<int>& ex, std::size_t k, double split) {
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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace qv::poly::roots_detail

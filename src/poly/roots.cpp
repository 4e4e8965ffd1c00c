// Polynomial roots: the quadratic formula in its cancellation-free form, and
// for higher degrees the eigenvalues of the companion matrix
// (roots_companion.cpp), by groups where the roots' sizes lie far apart
// (roots_sizes.cpp), polished by Newton's steps (roots_polish.cpp). Here each
// value gets its verdict: where some fail their check, other groupings are
// tried, values searched again, and the best kept. Runs on the calling thread
// under the interpreter lock.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "array/ndarray.h"
#include "core/array.h"
#include "core/scalar.h"
#include "core/smallvec.h"
#include "poly/coef.h"
#include "poly/roots.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::poly::roots_detail {

namespace {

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
    struct Errors {};
    Vec& e = core::thread_own<Vec, Errors>();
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

}  // namespace qv::poly::roots_detail

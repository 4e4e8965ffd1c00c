// Each value checked as a root and brought close to it. The iteration's
// rounding is relative to the companion matrix's norm, Horner's on the
// polynomial itself only to the terms near the root: Newton's steps here take
// ill-conditioned roots to what double precision holds, and their backward
// error is what the verdict (roots.cpp) judges each value by. Values that
// coincide after the steps are searched again, deflated by the others.
#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "core/smallvec.h"
#include "linalg/refine.h"
#include "poly/roots.h"

namespace qv::poly::roots_detail {

// --- checking ---------------------------------------------------------------------------

namespace {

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

}  // namespace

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

// --- polishing --------------------------------------------------------------------------

namespace {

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

// Whether any value is the same as another (same_value).
bool any_repeated(const Eigen& ev, std::size_t k) {
    for (std::size_t i = 2; i <= k; ++i) {
        const double si = size_of(ev, i);
        for (std::size_t j = 1; j < i; ++j)
            if (same_value(ev, i, si, j, size_of(ev, j))) return true;
    }
    return false;
}

}  // namespace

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
                  std::size_t i, T from, const Vec* errors, Scaled& cs, double limit, double* err) {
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

namespace {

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

// Whether z is clean already, with its backward error in `err`.
bool at_rounding(const double* c, const int* ex, std::size_t k, Cx z, Scaled& cs, double& err) {
    err = backward_error(c, ex, k, z, cs);
    return err <= clean_level(k);
}

}  // namespace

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

// The forms that the verdict (roots.cpp) calls, made here, where deflated_newton and
// Horner's loops are inlined into them.
template double backward_error<double>(const double*, const int*, std::size_t, double, Scaled&);
template bool search_again<double>(const double*, const std::vector<int>&, std::size_t, Eigen&,
                                   std::size_t, double, const Vec*, Scaled&, double, double*);
template bool search_again<Cx>(const double*, const std::vector<int>&, std::size_t, Eigen&,
                               std::size_t, Cx, const Vec*, Scaled&, double, double*);

}  // namespace qv::poly::roots_detail

// Median and percentile: order statistics of a lane (the whole array, or one
// column or row of a 2-D array).
//
// A lane holding a NaN gives that NaN (the first one).  Otherwise the values
// are those the stable sort of the lane would put at the ranks read, found by
// selection instead of a sort: equal numbers have equal bits except for the
// two zeros, so only a zero needs its lane order looked up.
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/scalar.h"
#include "py/module.h"
#include "statistics/reduce.h"

namespace qv::stats {

namespace {

// The one rank a lane value reads, or two neighbouring ones (r and r + 1).
struct Ranks {
    std::size_t r;
    bool pair;
};

// The values at the ranks.
struct Picks {
    double a;
    double b;
};

// A lane of n values from p, p + step, ...
struct Lane {
    const double* p;
    std::ptrdiff_t step;
    std::size_t n;
    double operator[](std::size_t i) const { return p[std::ptrdiff_t(i) * step]; }
};

// Lane-order lookups: the first NaN (one is known to be there), zero number t
// (likewise).
double first_nan(const Lane& lane) {
    for (std::size_t i = 0;; ++i)
        if (lane[i] != lane[i]) return lane[i];
}
double nth_zero(const Lane& lane, std::size_t t) {
    for (std::size_t i = 0;; ++i)
        if (lane[i] == 0.0 && t-- == 0) return lane[i];
}

// Replaces a zero picked by value alone with the very element the stable sort
// of a NaN-free lane puts at its rank: zero number r - (the count of negative
// numbers), in lane order.
Picks in_lane_order(const Lane& lane, Ranks k, Picks p) {
    const auto fix = [&](std::size_t r, double& v) {
        if (v == 0.0) {
            std::size_t neg = 0;
            for (std::size_t i = 0; i < lane.n; ++i) neg += lane[i] < 0.0;
            v = nth_zero(lane, r - neg);
        }
    };
    fix(k.r, p.a);
    if (k.pair) fix(k.r + 1, p.b);
    return p;
}

// Values at rank r (and r + 1) of the m numbers in w[0, m); reorders them.
Picks select_numbers(double* w, std::size_t m, Ranks k) {
    Picks p{};
    if (k.r >= m) return p;
    std::nth_element(w, w + k.r, w + m);
    p.a = w[k.r];
    if (k.pair && k.r + 1 < m) p.b = *std::min_element(w + k.r + 1, w + m);
    return p;
}

// Selection over a copy of every number of the lane.
Picks select_all(const Lane& lane, Ranks k, double* w, std::size_t& m) {
    m = 0;
    for (std::size_t i = 0; i < lane.n; ++i) {
        const double v = lane[i];
        w[m] = v;
        m += v == v;
    }
    return select_numbers(w, m, k);
}

// Long lanes: a sorted sample gives two bounds that very likely enclose the
// ranks; one pass counts the numbers below them and copies those between,
// and the selection runs on that small part alone.  False when the bounds
// miss (or the sample holds too few numbers); the caller then selects over
// every number.
constexpr std::size_t kSample = 2048;
constexpr std::size_t kSampledFrom = 32768;

template <class L>
bool select_sampled(const L& lane, Ranks k, double* w, std::size_t& m, Picks& out) {
    const std::size_t n = lane.n;
    double smp[kSample];
    std::size_t sn = 0;
    const std::size_t step = n / kSample;
    for (std::size_t j = 0; j < kSample; ++j) {
        const double v = lane[j * step + step / 2];
        smp[sn] = v;
        sn += v == v;
    }
    if (sn < kSample / 2) return false;
    std::sort(smp, smp + sn);
    // Bounds some standard deviations of a sample rank either side of where
    // the ranks should fall in the sample.
    // Rank r of the lane sits near place r * kSample / n of the sample; a
    // sample place strays by at most sqrt(sn) / 2 in one standard deviation.
    const double per = double(kSample) / double(n);
    const double spread = 4.0 * std::sqrt(double(sn)) / 2.0 + 2.0;
    const double at_lo = double(k.r) * per - spread;
    const double at_hi = double(k.r + k.pair) * per + spread;
    if (at_lo >= double(sn)) return false;
    const double lo = at_lo < 0.0 ? -HUGE_VAL : smp[std::size_t(at_lo)];
    const double hi = at_hi >= double(sn) ? HUGE_VAL : smp[std::size_t(at_hi)];
    std::size_t below = 0, nans = 0, j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = lane[i];
        w[j] = v;
        j += (v >= lo) & (v <= hi);
        below += v < lo;
        nans += v != v;
    }
    m = n - nans;
    if (below > k.r || k.r + k.pair >= below + j) return false;
    out = select_numbers(w, j, Ranks{k.r - below, k.pair});
    return true;
}

// The values the stable sort of the lane puts at the ranks, or its first NaN
// twice; w holds lane.n doubles of scratch.
Picks select(const Lane& lane, Ranks k, double* w) {
    std::size_t m = 0;
    Picks p{};
    bool done = false;
    if (lane.n >= kSampledFrom) {
        if (lane.step == 1) {
            struct Unit {
                const double* p;
                std::size_t n;
                double operator[](std::size_t i) const { return p[i]; }
            };
            done = select_sampled(Unit{lane.p, lane.n}, k, w, m, p);
        } else {
            done = select_sampled(lane, k, w, m, p);
        }
    }
    if (!done) p = select_all(lane, k, w, m);
    if (m < lane.n) {
        const double nan = first_nan(lane);
        return {nan, nan};
    }
    return in_lane_order(lane, k, p);
}

struct Median {
    static constexpr const char* empty = "Cannot compute median of empty array";
    Ranks ranks(std::size_t n) const { return n % 2 ? Ranks{n / 2, false} : Ranks{n / 2 - 1, true}; }
    // The two middle values are added before halving (so two huge ones give inf).
    double value(const Picks& s, Ranks k, std::size_t) const {
        return k.pair ? (s.a + s.b) * 0.5 : s.a;
    }
};

struct Percentile {
    static constexpr const char* empty = "Cannot compute percentile of empty array";
    double q;

    double h(std::size_t n) const { return q / 100.0 * double(n - 1); }
    Ranks ranks(std::size_t n) const {
        const double hv = h(n);
        const std::size_t lo = std::size_t(core::saturating_u64(std::floor(hv)));
        const std::size_t hi = std::size_t(core::saturating_u64(std::ceil(hv)));
        if (lo != hi && hi < n) return {lo, true};
        return {std::min(lo, n - 1), false};
    }
    double value(const Picks& s, Ranks k, std::size_t n) const {
        if (!k.pair) return s.a;
        const double frac = h(n) - double(k.r);
        const double lower = (1.0 - frac) * s.a;
        const double upper = frac * s.b;
        // The two roundings can step just past a neighbour (equal neighbours
        // then give another value than their own): keep it between them.
        // NaN stays NaN.
        const double v = lower + upper;
        return v < s.a ? s.a : v > s.b ? s.b : v;
    }
};

template <class Stat>
double lane_value(const Stat& st, const Lane& lane, double* w) {
    const Ranks k = st.ranks(lane.n);
    return st.value(select(lane, k, w), k, lane.n);
}

std::unique_ptr<double[]> workspace(std::size_t n) {
    return std::unique_ptr<double[]>(new double[std::max<std::size_t>(n, 1)]);
}

template <class Stat>
core::Array order_stat(const core::Array& x, const Options& o, const Stat& st) {
    if (!o.axis) {
        const core::Array src = row_major(x);
        const std::size_t n = src.size();
        if (n == 0) throw core::Error(Stat::empty);
        const auto w = workspace(n);
        return core::Array::scalar(lane_value(st, Lane{src.ptr, 1, n}, w.get()));
    }
    // Only the columns or rows of a matrix are lanes here; other ranks and
    // axes are refused rather than given a meaning.
    if (x.ndim() != 2) throw core::Error("axis is only supported for 2-D arrays");
    if (*o.axis < -2 || *o.axis > 1) throw core::Error(kAxisOutOfBounds);
    const std::size_t ax = std::size_t(*o.axis < 0 ? *o.axis + 2 : *o.axis);
    // Lane j starts at element j along the other axis and steps along ax.
    const std::size_t other = 1 - ax;
    const std::size_t lanes = x.dims[other], len = x.dims[ax];
    core::Dims shape{lanes};
    if (o.keepdims) shape = ax == 0 ? core::Dims{1, lanes} : core::Dims{lanes, 1};
    if (lanes > 0 && len == 0) throw core::Error(Stat::empty);
    core::Array out = core::Array::uninit(shape);
    if (lanes == 0) return out;
    const auto w = workspace(len);
    for (std::size_t j = 0; j < lanes; ++j) {
        const Lane lane{x.ptr + std::ptrdiff_t(j) * x.strides[other], x.strides[ax], len};
        out.ptr[j] = lane_value(st, lane, w.get());
    }
    return out;
}

core::Array median_core(const core::Array& x, const Options& o) {
    return order_stat(x, o, Median{});
}
constexpr Reduction kMedian{"median", kAxis, median_core};

PyObject* percentile_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("percentile",
                                   {{"x"}, {"q"}, py::opt("axis"), py::opt("keepdims")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    const double q = py::arg_f64(a[1], "q");
    const Options o = read_options(a, 2, kAxis | kKeepdims);
    if (!(q >= 0.0 && q <= 100.0)) throw core::Error("Percentile must be between 0 and 100");
    return wrap_new(order_stat(x->data, o, Percentile{q}));
}

py::Function f_median("median", py::fast<function_entry<kMedian, false>>,
                      "median(x, axis=None)\n--\n\n");
py::Function f_percentile("percentile", py::fast<percentile_entry>,
                          "percentile(x, q, axis=None, keepdims=False)\n--\n\n");

}  // namespace

}  // namespace qv::stats

// Median and percentile: order statistics of a lane (the whole array, or one
// column or row of a 2-D array).
//
// The values are those the stable NaN-last sort of each lane would put at the
// ranks read, found by selection instead of a sort: equal numbers have equal
// bits except for the two zeros, and NaNs differ only in bits, so only a zero
// or a NaN needs its lane order looked up.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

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

// Copies the lane into w: the numbers to the front in lane order, the NaNs to
// the back in reverse lane order.  Returns the count of numbers.
std::size_t gather(const Lane& lane, double* w) {
    std::size_t front = 0, back = lane.n;
    if (lane.step == 1) {
        for (std::size_t i = 0; i < lane.n; ++i) {
            const double v = lane.p[i];
            if (v == v) w[front++] = v; else w[--back] = v;
        }
        return front;
    }
    for (std::size_t i = 0; i < lane.n; ++i) {
        const double v = lane[i];
        if (v == v) w[front++] = v; else w[--back] = v;
    }
    return front;
}

// w: the lane gathered, m of its n values numbers.  Reorders w.
Picks select(double* w, std::size_t m, const Lane& lane, Ranks k) {
    const std::size_t n = lane.n;
    // Rank r at or past m is NaN number r - m in lane order.
    const auto nan_at = [&](std::size_t r) { return w[n - 1 - (r - m)]; };
    Picks out{};
    if (k.r >= m) {
        out.a = nan_at(k.r);
        if (k.pair) out.b = nan_at(k.r + 1);
        return out;
    }
    std::nth_element(w, w + k.r, w + m);
    out.a = w[k.r];
    if (k.pair) out.b = k.r + 1 < m ? *std::min_element(w + k.r + 1, w + m) : nan_at(k.r + 1);
    if (out.a != 0.0 && !(k.pair && out.b == 0.0)) return out;
    // A zero: the ranks past the negative numbers count the zeros in lane order.
    const std::size_t neg = std::size_t(std::count_if(w, w + m, [](double v) { return v < 0.0; }));
    const auto zero_at = [&](std::size_t r) {
        std::size_t t = r - neg;
        for (std::size_t i = 0;; ++i)
            if (lane[i] == 0.0 && t-- == 0) return lane[i];
    };
    if (out.a == 0.0) out.a = zero_at(k.r);
    if (k.pair && out.b == 0.0) out.b = zero_at(k.r + 1);
    return out;
}

struct Median {
    static constexpr const char* empty = "Cannot compute median of empty array";
    Ranks ranks(std::size_t n) const { return n % 2 ? Ranks{n / 2, false} : Ranks{n / 2 - 1, true}; }
    // The two middle values are added before halving (so two huge ones give inf).
    double value(const Picks& s, std::size_t n) const { return n % 2 ? s.a : (s.a + s.b) * 0.5; }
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
    double value(const Picks& s, std::size_t n) const {
        const Ranks k = ranks(n);
        if (!k.pair) return s.a;
        const double frac = h(n) - double(k.r);
        const double lower = (1.0 - frac) * s.a;
        const double upper = frac * s.b;
        return lower + upper;
    }
};

template <class Stat>
double lane_value(const Stat& st, const Lane& lane, double* w) {
    const std::size_t m = gather(lane, w);
    return st.value(select(w, m, lane, st.ranks(lane.n)), lane.n);
}

std::unique_ptr<double[]> workspace(std::size_t n) {
    return std::unique_ptr<double[]>(new double[std::max<std::size_t>(n, 1)]);
}

template <class Stat>
core::Array order_stat(const core::Array& x, std::optional<std::int64_t> axis, bool keepdims,
                       const Stat& st) {
    if (!axis) {
        const core::Array src = row_major(x);
        const std::size_t n = src.size();
        if (n == 0) throw core::Error(Stat::empty);
        const auto w = workspace(n);
        return core::Array::scalar(lane_value(st, Lane{src.ptr, 1, n}, w.get()));
    }
    // Only the columns or rows of a matrix are lanes here; other ranks and
    // axes are refused rather than given a meaning.
    if (x.ndim() != 2) throw core::Error("axis is only supported for 2-D arrays");
    if (*axis < -2 || *axis > 1) throw core::Error(kAxisOutOfBounds);
    const std::size_t ax = std::size_t(*axis < 0 ? *axis + 2 : *axis);
    // Lane j starts at element j along the other axis and steps along ax.
    const std::size_t other = 1 - ax;
    const std::size_t lanes = x.dims[other], len = x.dims[ax];
    core::Dims shape{lanes};
    if (keepdims) shape = ax == 0 ? core::Dims{1, lanes} : core::Dims{lanes, 1};
    core::Array out = core::Array::uninit(shape);
    if (lanes == 0) return out;
    if (len == 0) throw core::Error(Stat::empty);
    const auto w = workspace(len);
    for (std::size_t j = 0; j < lanes; ++j) {
        const Lane lane{x.ptr + std::ptrdiff_t(j) * x.strides[other], x.strides[ax], len};
        out.ptr[j] = lane_value(st, lane, w.get());
    }
    return out;
}

PyObject* median_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("median", {{"x"}, py::opt("axis")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    std::optional<std::int64_t> axis;
    if (a.given(1)) axis = py::arg_i64(a[1], "axis");
    return wrap_new(order_stat(x->data, axis, false, Median{}));
}

PyObject* percentile_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("percentile",
                                   {{"x"}, {"q"}, py::opt("axis"), py::opt("keepdims")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    const double q = py::arg_f64(a[1], "q");
    std::optional<std::int64_t> axis;
    if (a.given(2)) axis = py::arg_i64(a[2], "axis");
    const bool keepdims = a[3] ? py::arg_bool(a[3], "keepdims") : false;
    if (!(q >= 0.0 && q <= 100.0)) throw core::Error("Percentile must be between 0 and 100");
    return wrap_new(order_stat(x->data, axis, keepdims, Percentile{q}));
}

py::Function f_median("median", py::fast<median_entry>, "median(x, axis=None)\n--\n\n");
py::Function f_percentile("percentile", py::fast<percentile_entry>,
                          "percentile(x, q, axis=None, keepdims=False)\n--\n\n");

}  // namespace

}  // namespace qv::stats

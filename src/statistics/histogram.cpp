// Histograms: counts of values in equal-width bins, of one array over a range
// or of pairs from two arrays on a square grid.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/scalar.h"
#include "py/module.h"
#include "statistics/fold.h"
#include "statistics/reduce.h"

namespace qv::stats {

namespace {

constexpr const char* kBinsPositive = "bins must be positive";

struct Extent {
    double lo, hi;
};

// Smallest and largest value with NaN ignored (+inf and -inf when every value
// is NaN), the same as an in-order pass in which only a strictly smaller
// (larger) value replaces the running one: the order of the folds is free
// except between +0.0 and -0.0, which the first zero settles.
Extent extent_of(const core::Array& v) {
    const double* p = v.ptr;
    const std::size_t n = v.size();
    const auto [lo, hi] = block_fold<MinOp, MaxOp>(p, n);
    // a zero extreme is one of the values
    return {lo == 0.0 ? p[first_equal_position(p, n, lo)] : lo,
            hi == 0.0 ? p[first_equal_position(p, n, hi)] : hi};
}

// `kind` says where the range came from.
std::string range_text(const char* kind, Extent e) {
    return std::string(kind) + " range of [" + float_text(e.lo) + ", " + float_text(e.hi) + "]";
}

[[noreturn, gnu::cold, gnu::noinline]] void refuse_span(const char* kind, Extent e) {
    const std::string range = range_text(kind, e);
    if (std::isfinite(e.lo) && std::isfinite(e.hi))
        throw core::Error(range + " has a span that is not finite");
    throw core::Error(range + " is not finite");
}

// A range of bins needs a finite span hi - lo: its bins' width and edges
// come from it. Its ends are then finite too.
inline bool finite_span(Extent e) { return std::isfinite(e.hi - e.lo); }

inline void check_span(const char* kind, Extent e) {
    if (!finite_span(e)) refuse_span(kind, e);
}

constexpr const char* kFound = "autodetected";
constexpr const char* kSupplied = "supplied";

[[noreturn, gnu::cold, gnu::noinline]] void refuse_bins(std::uint64_t bins, const char* kind,
                                                        Extent e, const char* axis) {
    throw core::Error("Too many bins for data range: " + std::to_string(bins) + " bins in the " +
                      range_text(kind, e) + (axis ? std::string(" for ") + axis : std::string()));
}

// A range of positive span has room for its bins when its edges strictly
// increase: where two edges meet, a bin holds nothing between them and the
// values' quotients no longer say which bin they lie in.  `axis` names the
// axis of a grid (nullptr for one array).  Out of line: inlined, it cost the
// counting loop of histogram an instruction per value.
//
// Steps of `width` well above the spacing of doubles across the range always
// give increasing edges (each product and sum rounds by less than a quarter
// of a step), so only narrow ranges are walked: a walk of ten million edges
// costs as much as the rest of their histogram.
[[gnu::noinline]] void check_room(const double* edges, std::uint64_t bins, double width,
                                  const char* kind, Extent e, const char* axis = nullptr) {
    const double far = std::max(std::fabs(e.lo), std::fabs(e.hi));
    if (bins <= (std::uint64_t(1) << 40) && far <= 0x1p1000 &&
        width >= std::max(far * 0x1p-48, 0x1p-1070))
        return;
    for (std::uint64_t i = 0; i < bins; ++i)
        if (!(edges[i] < edges[i + 1])) refuse_bins(bins, kind, e, axis);
}

// The extent of the values as the range of their bins (all NaN has none:
// named [nan, nan]).
Extent found_range(const core::Array& v) {
    const Extent e = extent_of(v);
    if (finite_span(e)) return e;
    refuse_span(kFound, e.lo > e.hi ? Extent{NAN, NAN} : e);
}

// Bin count: 10 when absent; None goes through the conversion and is refused.
std::uint64_t read_bins(PyObject* o) { return o ? py::arg_u64(o, "bins") : 10; }

// The bin of quotient q: truncated and clamped to [0, last] (NaN as 0), in
// selects so that loops of it vectorise.  last is exact as a double (its
// counts fit in memory), so the cast is exact.
inline std::uint64_t bin_of(double q, double last) {
    const double c = q >= last ? last : (q > 0.0 ? q : 0.0);
    return std::uint64_t(std::int64_t(c));
}

// The bin k of x that bin_of gives, moved by one where a rounding made it
// miss an edge: the edges returned decide, and the last bin also holds the
// right edge.
inline std::uint64_t edge_checked(double x, std::uint64_t k, std::uint64_t last,
                                  const double* edges) {
    if (k > 0 && x < edges[k]) return k - 1;
    if (k < last && x >= edges[k + 1]) return k + 1;
    return k;
}

// --- histogram ------------------------------------------------------------------------

Extent given_range(PyObject* range) {
    if (!PyTuple_Check(range)) py::raise(PyExc_TypeError, "Range must be a tuple");
    if (PyTuple_GET_SIZE(range) != 2) throw core::Error("Range must have exactly 2 elements");
    const double lo = py::to_f64(PyTuple_GET_ITEM(range, 0));
    const double hi = py::to_f64(PyTuple_GET_ITEM(range, 1));
    check_span(kSupplied, {lo, hi});
    return {lo, hi};
}

struct Histogram {
    core::Array hist, edges;
};

// Only values in [lo, hi] are counted (never NaN), on both paths.
Histogram histogram_of(const core::Array& v, std::uint64_t bins, Extent r, const char* kind) {
    const double* p = v.ptr;
    const std::size_t n = v.size();
    const auto inside = [r](double x) { return r.lo <= x && x <= r.hi; };
    const double width = (r.hi - r.lo) / core::u64_to_f64(bins);
    if (width == 0.0) {
        // One bin of no width: bins is not used further, however large.
        std::size_t c = 0;
        for (std::size_t i = 0; i < n; ++i) c += inside(p[i]);
        return {core::Array::full(core::Dims{1}, double(c)),
                core::Array::from_vec(core::Dims{2}, std::vector<double>{r.lo, r.hi})};
    }
    if (bins == 0) {
        // No bin to put a value in.
        for (std::size_t i = 0; i < n; ++i)
            if (inside(p[i])) throw core::Error(kBinsPositive);
    }
    const std::size_t n_edges = core::checked_add(bins, 1);
    Histogram h{core::Array::zeros(core::Dims{bins}), core::Array::uninit(core::Dims{n_edges})};
    const double* edges = h.edges.ptr;
    for (std::size_t i = 0; i < n_edges; ++i) {
        const double e = r.lo + width * double(i);
        // a span next to the largest double can round its far end past it
        h.edges.ptr[i] = std::isinf(e) ? r.hi : e;
    }
    if (bins == 0) return h;
    // lo > hi holds no value, whatever its edges
    if (width > 0.0) check_room(edges, bins, width, kind, r);
    double* hist = h.hist.ptr;
    const std::uint64_t last = bins - 1;
    // Block by block: the quotients first, whose divisions then overlap, and
    // then the edge checks and counts.
    constexpr std::size_t kBlock = 512;
    constexpr std::uint64_t kSkipped = UINT64_MAX;
    const double last_f = core::u64_to_f64(last);
    std::uint64_t ks[kBlock];
    for (std::size_t b = 0; b < n; b += kBlock) {
        const std::size_t m = std::min(kBlock, n - b);
        const double* v = p + b;
        for (std::size_t j = 0; j < m; ++j)
            ks[j] = inside(v[j]) ? bin_of((v[j] - r.lo) / width, last_f) : kSkipped;
        for (std::size_t j = 0; j < m; ++j)
            if (ks[j] != kSkipped) hist[edge_checked(v[j], ks[j], last, edges)] += 1.0;
    }
    return h;
}

PyObject* histogram_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("histogram", {{"a"}, py::opt("bins"), py::opt("range")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const std::uint64_t bins = read_bins(a[1]);
    const core::Array v = row_major(x->data);
    if (v.size() == 0) throw core::Error("Empty array");
    const bool given = a.given(2);
    const Extent r = given ? given_range(a[2]) : found_range(v);
    Histogram h = histogram_of(v, bins, r, given ? kSupplied : kFound);
    const py::Ref hist = wrap(std::move(h.hist));
    const py::Ref edges = wrap(std::move(h.edges));
    return py::check(PyTuple_Pack(2, hist.get(), edges.get()));
}

// --- histogram2d_rs ----------------------------------------------------------------------

// One axis of the grid: its extent, span and edges.
struct GridAxis {
    double min, span, b;
    std::uint64_t last;
    double last_f;
    std::vector<double> edges;

    // An axis of no span (constant) or without a value has no room to lack;
    // `name` names the axis where its range has too little.
    GridAxis(Extent e, std::uint64_t bins, const char* name)
        : min(e.lo), span(e.hi - e.lo), b(core::u64_to_f64(bins)), last(bins - 1),
          last_f(core::u64_to_f64(last)), edges(core::checked_add(bins, 1)) {
        for (std::size_t i = 0; i < edges.size(); ++i) edges[i] = min + span_part(double(i));
        if (span > 0.0) check_room(edges.data(), bins, span / b, kFound, e, name);
    }

    // (span·i)/b, also where span·i alone would overflow: then formed on
    // span/2^k, which scales every step exactly.
    double span_part(double i) const {
        const double p = span * i;
        if (std::isfinite(p) || !std::isfinite(span)) return p / b;
        const int k = std::ilogb(i) + 1;
        return core::times_pow2((core::times_pow2(span, -k) * i) / b, k);
    }

    // Bin of one coordinate (counted: not NaN); 0 on an axis of no width.
    std::uint64_t bin(double x) const {
        if (span == 0.0) return 0;
        return edge_checked(x, bin_of(((x - min) / span) * b, last_f), last, edges.data());
    }

    py::Ref list() const {
        py::Ref l = py::checked(PyList_New(Py_ssize_t(edges.size())));
        for (std::size_t i = 0; i < edges.size(); ++i)
            PyList_SET_ITEM(l.get(), Py_ssize_t(i), py::float_obj(edges[i]).release());
        return l;
    }
};

PyObject* histogram2d_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("histogram2d_rs", {{"x"}, {"y"}, py::opt("bins")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef xa = ArrayRef::shared_arg(a[0], "x");
    const ArrayRef ya = ArrayRef::shared_arg(a[1], "y");
    const std::uint64_t bins = read_bins(a[2]);
    const core::Array vx = row_major(xa->data), vy = row_major(ya->data);
    const std::size_t n = vx.size();
    if (vy.size() != n) throw core::Error("x and y must have the same length");
    const Extent ex = extent_of(vx), ey = extent_of(vy);
    // an axis without a value (empty or all NaN) has nothing to count
    for (const Extent& e : {ex, ey})
        if (e.lo <= e.hi) check_span(kFound, e);
    const double* px = vx.ptr;
    const double* py_ = vy.ptr;
    // A pair holding a NaN is not counted.
    const auto counted = [&](std::size_t i) { return px[i] == px[i] && py_[i] == py_[i]; };
    if (bins == 0)
        for (std::size_t i = 0; i < n; ++i)
            if (counted(i)) throw core::Error(kBinsPositive);
    core::Array counts = core::Array::zeros(core::Dims{bins, bins});
    const GridAxis gx(ex, bins, "x"), gy(ey, bins, "y");
    for (std::size_t i = 0; i < n; ++i)
        if (counted(i)) counts.ptr[gx.bin(px[i]) * bins + gy.bin(py_[i])] += 1.0;
    const py::Ref xedges = gx.list(), yedges = gy.list();
    const py::Ref c = wrap(std::move(counts));
    const py::Ref e = py::checked(PyTuple_Pack(2, xedges.get(), yedges.get()));
    return py::check(PyTuple_Pack(2, c.get(), e.get()));
}

py::Function f_histogram("histogram", py::fast<histogram_impl>,
                         "histogram(a, bins=10, range=None)\n--\n\n");
py::Function f_histogram2d("histogram2d_rs", py::fast<histogram2d_impl>,
                           "histogram2d_rs(x, y, bins=10)\n--\n\n");

}  // namespace

}  // namespace qv::stats

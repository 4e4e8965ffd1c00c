// Counting and binning: how often each non-negative integer occurs (plainly or
// weighted), and how many bin edges lie at or below each value.
#include <cstdint>
#include <limits>
#include <vector>

#include "broadcast/engine.h"
#include "py/module.h"
#include "statistics/reduce.h"
#include "statistics/simd.h"

namespace qv::stats {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint64_t read_minlength(PyObject* o) { return o ? py::arg_u64(o, "minlength") : 0; }

// A result length of last key + 1 that an array can hold: never wraps.
std::size_t length_after(std::uint64_t last_key) {
    if (last_key == std::numeric_limits<std::uint64_t>::max()) core::throw_too_big();
    return core::checked_add(last_key, 1);
}

// --- bincount ------------------------------------------------------------------------------

struct Top {
    double max;  // -inf when no number
    bool nan;
};

// Largest value with NaN ignored, and whether a NaN was seen.
BC_VECTOR_CLONES Top top_of(const double* __restrict p, std::size_t n) {
    constexpr std::size_t kWide = 8;
    Vec2 hi[kWide / 2], nan[kWide / 2] = {};
    for (Vec2& h : hi) h = splat2(-kInf);
    std::size_t i = 0;
    for (; i + kWide <= n; i += kWide) {
        prefetch_ahead(p + i);
        for (std::size_t j = 0; j < kWide / 2; ++j) {
            const Vec2 v = load2(p + i + 2 * j);
            hi[j] = v > hi[j] ? v : hi[j];
            nan[j] = v != v ? splat2(1.0) : nan[j];
        }
    }
    Top t{-kInf, false};
    for (std::size_t j = 0; j < kWide / 2; ++j)
        for (std::size_t k = 0; k < 2; ++k) {
            t.max = hi[j][k] > t.max ? hi[j][k] : t.max;
            t.nan = t.nan || nan[j][k] != 0.0;
        }
    for (; i < n; ++i) {
        t.max = p[i] > t.max ? p[i] : t.max;
        t.nan = t.nan || p[i] != p[i];
    }
    return t;
}

// Keys are truncated toward zero and saturated (NaN as 0); negative keys are
// skipped.
core::Array bincount(const core::Array& x, std::uint64_t minlength) {
    const core::Array v = row_major(x);
    const double* p = v.ptr;
    const std::size_t n = v.size();
    // The key of the largest value is the largest key: truncation keeps order.
    const Top t = top_of(p, n);
    std::int64_t m = std::max<std::int64_t>(-1, core::saturating_i64(t.max));
    if (t.nan) m = std::max<std::int64_t>(m, 0);
    const std::size_t from_keys = m < 0 ? 0 : length_after(std::uint64_t(m));
    const std::size_t len = std::max<std::uint64_t>(from_keys, minlength);
    core::Array counts = core::Array::zeros(core::Dims{len});
    double* c = counts.ptr;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t k = core::saturating_i64(p[i]);
        if (k >= 0) c[k] += 1.0;
    }
    return counts;
}

PyObject* bincount_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("bincount", {{"x"}, py::opt("minlength")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    const std::uint64_t minlength = read_minlength(a[1]);
    return wrap_new(bincount(x->data, minlength));
}

// --- bincount_weighted ---------------------------------------------------------------------

// Keys are truncated toward zero into the unsigned range: negative values and
// NaN go to bin 0.
core::Array bincount_weighted(const core::Array& x, const core::Array& weights,
                              std::uint64_t minlength) {
    const core::Array v = row_major(x), wv = row_major(weights);
    const double* p = v.ptr;
    const double* w = wv.ptr;
    const std::size_t n = v.size();
    if (wv.size() < n) throw core::Error("weights must be at least as long as x");
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m = std::max(m, core::saturating_u64(p[i]));
    const std::size_t len = std::max<std::uint64_t>(length_after(m), minlength);
    core::Array sums = core::Array::zeros(core::Dims{len});
    double* s = sums.ptr;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = core::saturating_u64(p[i]);
        s[k] = w[i] + s[k];
    }
    return sums;
}

PyObject* bincount_weighted_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kw) {
    static const py::Signature sig("bincount_weighted",
                                   {{"x"}, {"weights"}, py::opt("minlength")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    const ArrayRef w = ArrayRef::shared_arg(a[1], "weights");
    const std::uint64_t minlength = read_minlength(a[2]);
    return wrap_new(bincount_weighted(x->data, w->data, minlength));
}

// --- digitize --------------------------------------------------------------------------

// Number of edges at or below v, by bisection over m ascending edges (NaN
// last): a NaN edge and a NaN value compare as no edge at or below.
inline double edge_count(const double* e, std::size_t m, double v) {
    if (m == 0) return 0.0;
    std::size_t base = 0, size = m;
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        base = v >= e[mid] ? mid : base;
        size -= half;
    }
    return double(base + (v >= e[base]));
}

void digitize_chunk(const double* xs, std::size_t begin, std::size_t end, const double* e,
                    std::size_t m, double* out) {
    for (std::size_t i = begin; i < end; ++i) out[i] = edge_count(e, m, xs[i]);
}

core::Array digitize(const core::Array& x, const core::Array& bins) {
    const core::Array v = row_major(x);
    const std::size_t n = v.size();
    std::vector<double> e = bins.to_vector();
    // NaN edges go last, so they are never at or below a value.
    stable_sort_nan_last(e);
    const std::uint64_t threshold = tp::threshold_expensive();
    core::Array out = core::Array::uninit(core::Dims{n});
    const double* xs = v.ptr;
    if (n < threshold) {
        digitize_chunk(xs, 0, n, e.data(), e.size(), out.ptr);
        return out;
    }
    tp::run_in_pool([&] {
        split_range(n, [&](std::size_t begin, std::size_t end) {
            digitize_chunk(xs, begin, end, e.data(), e.size(), out.ptr);
        });
    });
    return out;
}

PyObject* digitize_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("digitize", {{"x"}, {"bins"}});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    const ArrayRef bins = ArrayRef::shared_arg(a[1], "bins");
    return wrap_new(digitize(x->data, bins->data));
}

py::Function f_bincount("bincount", py::fast<bincount_impl>, "bincount(x, minlength=0)\n--\n\n");
py::Function f_bincount_weighted("bincount_weighted", py::fast<bincount_weighted_impl>,
                                 "bincount_weighted(x, weights, minlength=0)\n--\n\n");
py::Function f_digitize("digitize", py::fast<digitize_impl>, "digitize(x, bins)\n--\n\n");

}  // namespace

}  // namespace qv::stats

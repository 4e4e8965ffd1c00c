// Counting and binning: how often each non-negative integer occurs (plainly or
// weighted), and how many bin edges lie at or below each value.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "py/module.h"
#include "statistics/fold.h"
#include "statistics/reduce.h"

namespace qv::stats {

namespace {

std::uint64_t read_minlength(PyObject* o) { return o ? py::arg_u64(o, "minlength") : 0; }

// --- keys ----------------------------------------------------------------------------------

// The smallest value, or the first NaN met (which then stays): a block whose
// fold is above -1 holds no value that is refused as a key.
struct LowestOp {
    static constexpr double init = std::numeric_limits<double>::infinity();
    template <class V>
    static V step(V acc, V v) {
        return (v < acc) | (v != v) ? v : acc;
    }
};

// A key must be a count: NaN, and values whose truncation is negative (so
// from -1 down; -0.5 is key 0), are refused, naming the first of p[0, n)
// (there is one when `lowest` is not above -1).
void refuse_keys(const double* p, std::size_t n, double lowest) {
    if (lowest > -1.0) return;
    for (std::size_t i = 0; i < n; ++i)
        if (!(p[i] > -1.0))
            throw core::Error("x must hold no negative or NaN values, found " +
                              float_text(p[i]));
}

// --- bincount ------------------------------------------------------------------------------

// Length the keys of checked values whose largest is `top` ask for (0 for no
// values, where top is -inf): truncation keeps order, so the largest value
// has the largest key.
std::uint64_t keys_length(double top) {
    const std::int64_t m = core::saturating_i64(top);
    return m < 0 ? 0 : core::checked_add(std::uint64_t(m), 1);
}

// The key of v (checked: not NaN, above -1), under bins: clamped below at 0,
// so the cast is exact.
inline std::size_t slot_of(double v) { return std::size_t(std::int64_t(v >= 0.0 ? v : 0.0)); }

// Counts of up to kSmallBins keys, kept in kTallies interleaved tallies
// (value i in tally i % kTallies): a run of one key then does not stall the
// loop.  Whole counts add up exactly.
class Tallies {
public:
    static constexpr std::size_t kTallies = 4;
    static constexpr std::size_t kSmallBins = std::size_t(1) << 14;

    // Room for keys below `bins` (at least 1, at most kSmallBins).
    void reserve(std::size_t bins) {
        if (bins <= cap_) return;
        const std::size_t cap = std::max(bins, std::min(2 * cap_, kSmallBins));
        std::vector<std::uint64_t> t(kTallies * cap);
        for (std::size_t j = 0; j < kTallies && cap_ > 0; ++j)
            std::copy_n(t_.data() + j * cap_, cap_, t.data() + j * cap);
        t_.swap(t);
        cap_ = cap;
    }
    // Every key of p[0, n) must be checked and lie below the reserved bins.
    void count(const double* p, std::size_t n) {
        std::uint64_t* t = t_.data();
        const std::size_t stride = cap_;
        std::size_t i = 0;
        for (; i + kTallies <= n; i += kTallies)
            for (std::size_t j = 0; j < kTallies; ++j) ++t[j * stride + slot_of(p[i + j])];
        for (; i < n; ++i) ++t[slot_of(p[i])];
    }
    std::uint64_t total(std::size_t b) const {
        std::uint64_t s = 0;
        for (std::size_t j = 0; j < kTallies; ++j) s += t_[j * cap_ + b];
        return s;
    }

private:
    std::vector<std::uint64_t> t_;
    std::size_t cap_ = 0;
};

// Few bins: one pass over the values, block by block, each block's largest
// key found while the block is still in cache.  Nothing when more than
// Tallies::kSmallBins bins turn out to be needed.
std::optional<core::Array> small_bincount(const double* p, std::size_t n,
                                          std::uint64_t minlength) {
    constexpr std::size_t kBlock = 2048;
    if (minlength > Tallies::kSmallBins) return std::nullopt;
    std::size_t len = minlength;
    Tallies t;
    t.reserve(std::max<std::size_t>(len, 1));
    for (std::size_t b = 0; b < n; b += kBlock) {
        const std::size_t m = std::min(kBlock, n - b);
        const auto [top, lowest] = block_fold<MaxOp, LowestOp>(p + b, m);
        refuse_keys(p + b, m, lowest);
        const std::uint64_t need = keys_length(top);
        if (need > Tallies::kSmallBins) return std::nullopt;
        len = std::max<std::size_t>(len, need);
        t.reserve(len);
        t.count(p + b, m);
    }
    core::Array counts = core::Array::uninit(core::Dims{len});
    for (std::size_t k = 0; k < len; ++k) counts.ptr[k] = core::u64_to_f64(t.total(k));
    return counts;
}

// Keys are truncated toward zero and saturated.
core::Array bincount(const core::Array& x, std::uint64_t minlength) {
    const core::Array v = row_major(x);
    const double* p = v.ptr;
    const std::size_t n = v.size();
    if (auto small = small_bincount(p, n, minlength)) return std::move(*small);
    const auto [top, lowest] = block_fold<MaxOp, LowestOp>(p, n);
    refuse_keys(p, n, lowest);
    const std::size_t len = std::max(keys_length(top), minlength);
    core::Array counts = core::Array::zeros(core::Dims{len});
    double* c = counts.ptr;
    for (std::size_t i = 0; i < n; ++i) c[core::saturating_i64(p[i])] += 1.0;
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

// Keys are truncated toward zero and saturated (-0.5 is key 0).
core::Array bincount_weighted(const core::Array& x, const core::Array& weights,
                              std::uint64_t minlength) {
    const core::Array v = row_major(x), wv = row_major(weights);
    const double* p = v.ptr;
    const double* w = wv.ptr;
    const std::size_t n = v.size();
    if (wv.size() < n) throw core::Error("weights must be at least as long as x");
    const auto [top, lowest] = block_fold<MaxOp, LowestOp>(p, n);
    refuse_keys(p, n, lowest);
    // Bin 0 is there even for no values.
    const std::size_t len = std::max({keys_length(top), std::uint64_t(1), minlength});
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

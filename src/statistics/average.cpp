// Plain and weighted averages, over everything or along one axis, with the
// weight sums beside them on request.  Every sum runs in index order from
// -0.0, so a sum of nothing, or of negative zeros only, stays -0.0.
#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "py/module.h"
#include "statistics/fold.h"
#include "statistics/lane_kernels.h"
#include "statistics/reduce.h"

namespace qv::stats {

namespace {

constexpr const char* kZeroWeights = "sum of weights must not be zero";

// Every lane sums the same weights (or counts the same number of values), so
// one weight sum stands for all of them.
struct Averages {
    core::Array avg;  // shape rest
    double wsum;
};

double checked(double weight_sum) {
    if (weight_sum == 0.0) throw core::Error(kZeroWeights);
    return weight_sum;
}

struct Sums {
    double values = -0.0;
    double weights = -0.0;
};

// The sum of x's elements in row-major order, each times its weight when
// there are weights (w[i] for element i), and beside it the sum of those
// weights: two chains of additions side by side, neither waiting on the
// other.
Sums row_major_sums(const core::Array& x, const double* w) {
    Sums r;
    if (!w) {
        x.for_each([&](double v) { r.values = r.values + v; });
        return r;
    }
    const auto run = [&](const double* q, std::ptrdiff_t step, std::size_t len) {
        // Locals: no store through a pointer can reach them, so they stay in
        // registers.
        double s = r.values, ws = r.weights;
        for (std::size_t i = 0; i < len; ++i, q += step) {
            s = s + *q * w[i];
            ws = ws + w[i];
        }
        w += len;
        r = {s, ws};
    };
    if (x.is_c_contiguous()) {
        run(x.ptr, 1, x.size());
        return r;
    }
    core::walk_runs<1>(x.dims, {x.ptr}, {&x.strides}, core::Order::C,
                       [&](const std::array<double*, 1>& p,
                           const std::array<std::ptrdiff_t, 1>& is,
                           std::size_t len) { run(p[0], is[0], len); });
    return r;
}

// The average of every element of x (in row-major order), with weights w of
// x's element count when w is not null.
Averages average_of(const core::Array& x, const double* w) {
    const Sums r = row_major_sums(x, w);
    const double ws = w ? checked(r.weights) : double(x.size());
    return {core::Array::scalar(r.values / ws), ws};
}

// Lanes that each lie along memory are summed this many side by side, each
// its own chain of additions, so the adder never waits on one lane's last
// sum; a last group of fewer joins the one before it.
constexpr std::size_t kChains = 8;
constexpr std::size_t kMostChains = 2 * kChains - 1;

// The sums of G lanes, element k of lane j at lane[j][k * s], into *slot[j].
// Never inlined: inside a large caller the running sums may go through the
// stack.
template <std::size_t G, bool Weighted>
[[gnu::noinline]] void chained_sums(const double* const* lane, double* const* slot,
                                    std::ptrdiff_t s, std::size_t m, const double* weights) {
    const double* p[G];
    double acc[G];
    for (std::size_t j = 0; j < G; ++j) {
        p[j] = lane[j];
        acc[j] = -0.0;
    }
    for (std::size_t k = 0; k < m; ++k) {
        const std::ptrdiff_t e = std::ptrdiff_t(k) * s;
        for (std::size_t j = 0; j < G; ++j) {
            double v = p[j][e];
            if constexpr (Weighted) v = v * weights[k];
            acc[j] = acc[j] + v;
        }
    }
    for (std::size_t j = 0; j < G; ++j) *slot[j] = acc[j];
}

using ChainedSums = void (*)(const double* const*, double* const*, std::ptrdiff_t, std::size_t,
                             const double*);

template <bool Weighted, std::size_t... G>
constexpr std::array<ChainedSums, sizeof...(G)> chained_table(std::index_sequence<G...>) {
    return {chained_sums<G + 1, Weighted>...};
}

// Entry G - 1 sums G lanes.
constexpr auto kPlainSums = chained_table<false>(std::make_index_sequence<kMostChains>{});
constexpr auto kWeightedSums = chained_table<true>(std::make_index_sequence<kMostChains>{});

double weight_sum(const double* w, std::size_t m) {
    double s;
    double* slot = &s;
    kPlainSums[0](&w, &slot, 1, m, nullptr);
    return checked(s);
}

// each_row_run, for a row-major x without its setting up: the lanes as runs
// of lanes side by side.
template <class F>
void lane_runs(const core::Array& x, std::size_t axis, const core::Array& out, F&& f) {
    if (!x.is_c_contiguous()) return each_row_run(x, axis, out, f);
    const core::Slabs g = core::slabs(x.dims, axis);
    if (g.inner == 1) return f(out.ptr, 1, x.ptr, std::ptrdiff_t(g.len), g.outer);
    for (std::size_t o = 0; o < g.outer; ++o) {
        double* const slot = out.ptr + o * g.inner;
        const double* const first = x.ptr + o * g.len * g.inner;
        for (std::size_t j = 0; j < g.inner; j += kRowRun)
            f(slot + j, 1, first + j, 1, std::min(kRowRun, g.inner - j));
    }
}

// out[lane] = the sum of the lane of `axis` from -0.0 in k order (each term
// times weights[k] when there are weights), divided by ws; x is read in place.
void lane_averages(const core::Array& x, std::size_t axis, const double* weights, double ws,
                   const core::Array& out) {
    const std::size_t n = out.size(), m = x.dims[axis];
    if (n == 0) return;
    if (m == 0) {
        std::fill_n(out.ptr, n, -0.0 / ws);
        return;
    }
    const std::ptrdiff_t s = x.strides[axis];
    if (lanes_in_memory_order(x, axis)) {
        const auto& sums = weights ? kWeightedSums : kPlainSums;
        const double* lane[kMostChains];
        double* slot[kMostChains];
        std::size_t held = 0, left = n;
        lane_runs(x, axis, out,
                  [&](double* o, std::ptrdiff_t so, const double* v, std::ptrdiff_t sv,
                      std::size_t w) {
                      for (std::size_t j = 0; j < w; ++j) {
                          lane[held] = v + std::ptrdiff_t(j) * sv;
                          slot[held] = o + std::ptrdiff_t(j) * so;
                          ++held;
                          --left;
                          if (left > 0 && (held < kChains || left < kChains)) continue;
                          sums[held - 1](lane, slot, s, m, weights);
                          for (std::size_t i = 0; i < held; ++i) *slot[i] = *slot[i] / ws;
                          held = 0;
                      }
                  });
        return;
    }
    const auto rows_sum = lane_kernels().rows_sum;
    lane_runs(x, axis, out,
              [&](double* o, std::ptrdiff_t so, const double* v, std::ptrdiff_t sv,
                  std::size_t w) {
                  if (so == 1 && sv == 1) {
                      rows_sum(o, v, weights, w, m, s);
                  } else {
                      for (std::size_t j = 0; j < w; ++j) o[std::ptrdiff_t(j) * so] = -0.0;
                      for (std::size_t k = 0; k < m; ++k) {
                          const double* row = v + std::ptrdiff_t(k) * s;
                          for (std::size_t j = 0; j < w; ++j) {
                              double t = row[std::ptrdiff_t(j) * sv];
                              if (weights) t = t * weights[k];
                              double& a = o[std::ptrdiff_t(j) * so];
                              a = a + t;
                          }
                      }
                  }
                  // While the run's sums are still in the first-level cache.
                  for (std::size_t j = 0; j < w; ++j) {
                      double& a = o[std::ptrdiff_t(j) * so];
                      a = a / ws;
                  }
              });
}

// Weights w, when not null, are row-major (one run of doubles).
Averages along(const core::Array& a, std::size_t axis, const core::Array* w) {
    const core::Dims rest = without_axis(a.dims, axis);
    const std::size_t m = a.dims[axis];
    if (w && core::product(rest) > 0 && w->size() != m)
        throw core::Error("weights must have the same length as the axis dimension");
    // One lane: its elements in row-major order are the lane in k order.
    if (core::product(rest) == 1) {
        Averages r = average_of(a, w ? w->ptr : nullptr);
        r.avg = r.avg.reshaped(rest);
        return r;
    }
    core::Array avg = core::Array::uninit(rest);
    const double ws = w && avg.size() > 0 ? weight_sum(w->ptr, m) : double(m);
    lane_averages(a, axis, w ? w->ptr : nullptr, ws, avg);
    return {std::move(avg), ws};
}

Averages whole(const core::Array& a, const core::Array* w) {
    if (w && w->size() != a.size()) throw core::Error("weights must have the same length as data");
    return average_of(a, w ? w->ptr : nullptr);
}

core::Array average(const core::Array& a, std::optional<std::int64_t> axis,
                    const core::Array* w, bool returned) {
    // An axis must name one of a's axes; a 0-d array has none.
    const Averages r = axis ? along(a, wrap_axis(*axis, a.ndim()), w) : whole(a, w);
    if (!returned) return r.avg;
    core::Dims shape = r.avg.dims;
    shape.push_back(2);
    core::Array out = core::Array::uninit(shape);
    const std::size_t n = r.avg.size();
    for (std::size_t i = 0; i < n; ++i) {
        out.ptr[2 * i] = r.avg.ptr[i];
        out.ptr[2 * i + 1] = r.wsum;
    }
    return out;
}

PyObject* average_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig(
        "average", {{"a"}, py::opt("axis"), py::opt("weights"), py::opt("returned")});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    std::optional<std::int64_t> axis;
    if (p.given(1)) axis = py::arg_i64(p[1], "axis");
    ArrayRef weights;
    if (p.given(2)) weights = ArrayRef::shared_arg(p[2], "weights");
    const bool returned = p[3] ? py::arg_bool(p[3], "returned") : false;
    // The weights' own elements when they lie in row-major order, else a copy.
    std::optional<core::Array> w;
    if (weights) w = row_major(weights->data);
    return wrap_new(average(a->data, axis, w ? &*w : nullptr, returned));
}

py::Function f_average("average", py::fast<average_entry>,
                       "average(a, axis=None, weights=None, returned=False)\n--\n\n");

}  // namespace

}  // namespace qv::stats

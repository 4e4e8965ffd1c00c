// Plain and weighted averages, over everything or along one axis, with the
// weight sums beside them on request.  Every sum runs in index order from
// -0.0, so a sum of nothing, or of negative zeros only, stays -0.0.
#include <optional>
#include <vector>

#include "py/module.h"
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

double weight_sum(const std::vector<double>& w) {
    double s = -0.0;
    for (double v : w) s = s + v;
    if (s == 0.0) throw core::Error(kZeroWeights);
    return s;
}

Averages whole(const core::Array& a, const std::optional<std::vector<double>>& w) {
    const std::size_t n = a.size();
    double s = -0.0, ws = double(n);
    if (!w) {
        a.for_each([&](double v) { s = s + v; });
    } else {
        if (w->size() != n) throw core::Error("weights must have the same length as data");
        ws = weight_sum(*w);
        const double* wp = w->data();
        a.for_each([&](double v) { s = s + v * *wp++; });
    }
    return {core::Array::scalar(s / ws), ws};
}

Averages along(const core::Array& a, std::size_t axis,
               const std::optional<std::vector<double>>& w) {
    const AxisPlan plan = lanes_along(a.dims, axis, false);
    const std::size_t m = plan.axis_len;
    double ws = double(m);
    if (plan.lanes() > 0 && w) {
        if (w->size() != m)
            throw core::Error("weights must have the same length as the axis dimension");
        ws = weight_sum(*w);
    }
    // Weight 1 stands for no weights only in the shape of the loop: the plain
    // sum adds the value itself, never a product.
    const double* wp = w ? w->data() : nullptr;
    core::Array sums = lane_values(a, plan, false, [&](const Segment& g, double* out) {
        double acc[kSegmentWidth];
        std::fill_n(acc, g.width, -0.0);
        for_rows(plan, g, [&](const double* row, std::size_t k) {
            if (wp) {
                const double wk = wp[k];
                for (std::size_t j = 0; j < g.width; ++j) acc[j] = acc[j] + row[j] * wk;
            } else {
                for (std::size_t j = 0; j < g.width; ++j) acc[j] = acc[j] + row[j];
            }
        });
        for (std::size_t j = 0; j < g.width; ++j) out[j] = acc[j] / ws;
    });
    return {std::move(sums), ws};
}

core::Array average(const core::Array& a, std::optional<std::int64_t> axis,
                    const std::optional<std::vector<double>>& w, bool returned) {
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
    std::optional<std::vector<double>> w;
    if (weights) w = weights->data.to_vector();
    return wrap_new(average(a->data, axis, w, returned));
}

py::Function f_average("average", py::fast<average_entry>,
                       "average(a, axis=None, weights=None, returned=False)\n--\n\n");

}  // namespace

}  // namespace qv::stats

// linalg.norm: vector norms, the three matrix norms of 2-D arrays, and vector
// norms of the lanes along one axis.  Sums are single running sums in
// row-major order, so their bits do not depend on layout.
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "array/ndarray.h"
#include "formatting/numtext.h"
#include "py/args.h"
#include "py/module.h"
#include "statistics/reduce.h"

namespace qv::linalg {

namespace {

using core::Array;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The order in messages: shortest round trip, never an exponent.
std::string order_text(double ord) {
    if (std::isnan(ord)) return "NaN";
    if (std::isinf(ord)) return ord > 0 ? "inf" : "-inf";
    fmt::Buf b;
    fmt::shortest_text(ord, b);
    return std::string(b.data(), b.size());
}

[[noreturn]] void unsupported(const char* text, double ord) {
    throw core::Error(text + order_text(ord));
}

// NaN loses against any number, so NaN elements are skipped.
double abs_max(double acc, double v) { return std::fmax(acc, std::fabs(v)); }
double abs_add(double s, double v) { return s + std::fabs(v); }
double square_add(double s, double v) { return s + v * v; }

template <double (*Step)(double, double)>
double whole(const Array& x, double init) {
    double s = init;
    x.for_each([&](double v) { s = Step(s, v); });
    return s;
}

double max_abs_value(const Array& x) { return whole<abs_max>(x, 0.0); }
double abs_sum(const Array& x) { return whole<abs_add>(x, -0.0); }
double root_square_sum(const Array& x) { return std::sqrt(whole<square_add>(x, -0.0)); }

// Each lane's running value from init, for the lanes along a normalised
// axis of a non-empty x, as a row-major array of x's dims without that axis.
// A column-major x is walked through its reversed axes, which are row-major,
// instead of being copied; each lane still runs in order.
template <double (*Step)(double, double)>
Array lane_sums(const Array& x, std::size_t axis, double init) {
    const auto step = [](double u, double v) { return Step(u, v); };
    const bool reverse = !x.is_c_contiguous() && x.is_f_contiguous();
    const Array src = reverse ? x.transposed() : x;
    const stats::AxisPlan plan =
        stats::lanes_along(src.dims, reverse ? x.ndim() - 1 - axis : axis, false);
    const Array r = stats::lane_values(src, plan, false, stats::running_kernel(plan, init, step));
    return reverse ? r.transposed().to_c() : r;
}

// Largest absolute sum of the lines that run along `axis` (0: columns,
// 1: rows) of a matrix; a NaN sum never wins and the result is at least 0.0.
double max_line_sum(const Array& x, std::size_t axis) {
    if (x.empty_elements()) return 0.0;
    const Array sums = lane_sums<abs_add>(x, axis, -0.0);
    double best = 0.0;
    sums.for_each([&](double s) {
        if (s > best) best = s;
    });
    return best;
}

double whole_norm(const Array& x, double ord) {
    const bool one = ord == 1.0, two = ord == 2.0, inf = ord == kInf;
    const std::size_t nd = x.ndim();
    if (!one && !two && !inf)
        unsupported(nd == 1   ? "Unsupported norm order for 1D array: "
                    : nd == 2 ? "Unsupported norm order for matrix: "
                              : "Unsupported norm order: ",
                    ord);
    if (two) return root_square_sum(x);
    if (nd == 2) return max_line_sum(x, one ? 0 : 1);
    return one ? abs_sum(x) : max_abs_value(x);
}

Array axis_norm(const Array& x, double ord, std::int64_t axis_arg) {
    const std::size_t axis = core::wrap_axis(axis_arg, x.ndim());
    core::checked_size(stats::without_axis(x.dims, axis));
    const bool one = ord == 1.0, two = ord == 2.0, inf = ord == kInf;
    // The order is judged at the first element read: only lanes with
    // elements can refuse it.
    if (!one && !two && !inf && !x.empty_elements()) unsupported("Unsupported norm order: ", ord);
    if (x.empty_elements()) return Array::zeros(stats::without_axis(x.dims, axis));
    if (one) return lane_sums<abs_add>(x, axis, 0.0);
    if (inf) return lane_sums<abs_max>(x, axis, 0.0);
    Array r = lane_sums<square_add>(x, axis, 0.0);
    r.for_each([](double& u) { u = std::sqrt(u); });
    return r;
}

PyObject* norm_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("norm", {{"x"}, py::opt("ord"), py::opt("axis")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    const double ord = a.given(1) ? py::arg_f64(a[1], "ord") : 2.0;
    std::optional<std::int64_t> axis;
    if (a.given(2)) axis = py::arg_i64(a[2], "axis");
    return wrap_new(py::without_gil([&] {
        if (axis) return axis_norm(x->data, ord, *axis);
        return Array::scalar(whole_norm(x->data, ord));
    }));
}

py::Function f_norm("linalg.norm", py::fast<norm_impl>, "norm(x, ord=None, axis=None)\n--\n\n");

}  // namespace

}  // namespace qv::linalg

// Maximum, minimum, peak-to-peak and the positions of extrema.
#include <cmath>
#include <cstdint>
#include <limits>

#include "py/module.h"
#include "statistics/fold.h"
#include "statistics/reduce.h"

namespace qv::stats {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The whole-array folds by each of Ops in one pass over memory; of +0.0 and
// -0.0 either may come out.
template <class... Ops>
std::array<double, sizeof...(Ops)> whole_folds(const core::Array& x) {
    if (x.empty_elements()) return {Ops::init...};
    if (x.is_gapfree()) return block_fold<Ops...>(x.lowest(), x.size());
    std::array<double, sizeof...(Ops)> r{Ops::init...};
    core::walk_runs<1>(x.dims, {x.ptr}, {&x.strides}, core::Order::C,
                       [&](const std::array<double*, 1>& p,
                           const std::array<std::ptrdiff_t, 1>& is, std::size_t len) {
                           std::size_t i = 0;
                           ((r[i] = Ops::step(r[i], Ops::lane(p[0], is[0], len)), ++i), ...);
                       });
    return r;
}

// The whole-array extremum by maxNum / minNum: the order of the visit does not
// matter, and of +0.0 and -0.0 the maximum is +0.0 and the minimum -0.0.
template <class Op>
double whole_fold(const core::Array& x) {
    double r = whole_folds<Op>(x)[0];
    // The fold keeps one of the zeros; the other sign wins if it is there.
    if (r == 0.0 && std::signbit(r) != Op::negative_zero_wins) {
        bool other = false;
        x.for_each([&](double v) {
            other |= v == 0.0 && std::signbit(v) == Op::negative_zero_wins;
        });
        if (other) r = -r;
    }
    return r;
}

template <class Op>
core::Array reduce_extremum(const core::Array& x, const Options& o) {
    if (!o.axis) return whole_result(x.dims, o.keepdims, whole_fold<Op>(x));
    const std::size_t axis = wrap_axis(*o.axis, x.ndim());
    return kept_axis(fold_along<Op>(x, axis), x.dims, axis, o.keepdims);
}

// Both extrema in one pass.  The signs of zeros need no settling: both folds
// visit in one order and keep the first of equal values, so extrema that are
// both zero are one zero, and their difference +0.0, as maxNum less minNum.
// A zero less a number that is not zero, or the other way round, does not
// depend on the zero's sign, so the order-free folds of contiguous lanes
// give the same differences.
core::Array reduce_ptp(const core::Array& x, const Options& o) {
    if (!o.axis) {
        const auto [lo, hi] = whole_folds<MinOp, MaxOp>(x);
        return core::Array::scalar(hi - lo);
    }
    const std::size_t axis = wrap_axis(*o.axis, x.ndim());
    const std::size_t m = x.dims[axis];
    const std::ptrdiff_t s = x.strides[axis];
    core::Array lo = core::Array::full(without_axis(x.dims, axis), MinOp::init);
    core::Array hi = core::Array::full(lo.dims, MaxOp::init);
    const std::size_t n = hi.size();
    if (n == 0 || m == 0) {
        // nothing to fold: the start values stay
    } else if (n == 1 || lanes_in_memory_order(x, axis)) {
        if (s == 1) {
            each_lane(x, axis, hi, [&](const double* p) {
                double l, h;
                lane_kernels().min_max(p, m, &l, &h);
                return l == 0.0 && h == 0.0 ? 0.0 : h - l;
            });
            return hi;
        }
        each_lane(x, axis, lo, [&](const double* p) { return MinOp::lane(p, s, m); });
        each_lane(x, axis, hi, [&](const double* p) { return MaxOp::lane(p, s, m); });
    } else {
        each_row_run(x, axis, hi,
                     [&](double* h, std::ptrdiff_t sh, const double* v, std::ptrdiff_t sv,
                         std::size_t w) {
                         double* l = lo.ptr + (h - hi.ptr);
                         if (sh == 1 && sv == 1)
                             return lane_kernels().rows_min_max(l, h, v, w, m, s);
                         fold_rows<MinOp>(l, sh, v, sv, w, m, s);
                         fold_rows<MaxOp>(h, sh, v, sv, w, m, s);
                     });
    }
    for (std::size_t i = 0; i < n; ++i) hi.ptr[i] = hi.ptr[i] - lo.ptr[i];
    return hi;
}

// --- flat positions ---------------------------------------------------------------------

constexpr std::size_t kArgBlock = 1024;  // values looked at by one vectorised fold

// Last position of the largest value that is not NaN, or 0 when there is
// none: where a scan lands that takes every later element unless it is NaN
// or below the best so far.  A block is searched only when its maximum
// reaches the best so far.
std::size_t argmax_run(const double* p, std::size_t n) {
    double best = -kInf;
    std::size_t at = 0;
    for (std::size_t b = 0; b < n; b += kArgBlock) {
        const std::size_t len = std::min(kArgBlock, n - b);
        const double m = block_fold<MaxOp>(p + b, len)[0];
        if (!(m >= best)) continue;
        for (std::size_t j = len; j-- > 0;) {
            if (p[b + j] == m) {
                at = b + j;
                break;
            }
        }
        best = m;
    }
    return at;
}

// First position of the smallest element after a scan from element 0 that
// takes only what is strictly smaller: NaN is never taken, so a NaN at 0
// stays.  A block is searched only when its minimum beats the best so far.
std::size_t argmin_run(const double* p, std::size_t n) {
    if (p[0] != p[0]) return 0;
    double best = kInf;
    std::size_t at = 0;
    for (std::size_t b = 0; b < n; b += kArgBlock) {
        const std::size_t len = std::min(kArgBlock, n - b);
        const double m = block_fold<MinOp>(p + b, len)[0];
        if (!(m < best)) continue;
        for (std::size_t j = 0; j < len; ++j) {
            if (p[b + j] == m) {
                at = b + j;
                break;
            }
        }
        best = m;
    }
    return at;
}

// Flat row-major position by `run`; "Empty array" without elements.
template <std::size_t (*Run)(const double*, std::size_t)>
std::size_t flat_position(const core::Array& x) {
    const std::size_t n = x.size();
    if (n == 0) throw core::Error("Empty array");
    return Run(row_major(x).ptr, n);
}

constexpr auto argmax_flat = flat_position<argmax_run>;
constexpr auto argmin_flat = flat_position<argmin_run>;

PyObject* flat_function(const py::Signature& sig, std::size_t (*flat)(const core::Array&),
                        PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    const std::size_t i = py::without_gil([&] { return flat(x->data); });
    return py::uint_obj(i).release();
}

PyObject* argmax_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("argmax", {{"x"}});
    return flat_function(sig, argmax_flat, args, nargs, kw);
}
PyObject* argmin_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("argmin", {{"x"}});
    return flat_function(sig, argmin_flat, args, nargs, kw);
}
PyObject* argmax_method(PyObject* self) {
    const ArrayRef s = ArrayRef::shared_self(self);
    return py::uint_obj(argmax_flat(s->data)).release();
}
PyObject* argmin_method(PyObject* self) {
    const ArrayRef s = ArrayRef::shared_self(self);
    return py::uint_obj(argmin_flat(s->data)).release();
}

// --- positions along an axis ----------------------------------------------------------------

// Without an axis the flat position as a 0-d array; with one (never wrapped)
// the first position of each lane's extremum, NaN skipped, 0 for a lane with
// nothing better than the start value.
template <bool Max>
PyObject* axis_positions(const py::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kw) {
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const core::Array& d = x->data;
    if (!a.given(1))
        return wrap_new(core::Array::scalar(double((Max ? argmax_flat : argmin_flat)(d))));
    const std::size_t axis = exact_axis(py::arg_i32(a[1], "axis"), d.ndim());
    core::Array r = extreme_along(d, axis, Max, LaneForm::kPosition);
    return wrap_new(d.ndim() == 1 ? r.reshaped(core::Dims{1}) : r);
}

PyObject* argmax_axis_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("argmax_axis", {{"a"}, py::opt("axis")});
    return axis_positions<true>(sig, args, nargs, kw);
}
PyObject* argmin_axis_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("argmin_axis", {{"a"}, py::opt("axis")});
    return axis_positions<false>(sig, args, nargs, kw);
}

// --- entries ----------------------------------------------------------------------------------

constexpr Reduction kMin{"min", kAxis | kKeepdims, reduce_extremum<MinOp>};
constexpr Reduction kMax{"max", kAxis | kKeepdims, reduce_extremum<MaxOp>};
constexpr Reduction kPtp{"ptp", kAxis, reduce_ptp};

py::Function f_min("min", py::fast<function_entry<kMin, true>>,
                   "min(x, axis=None, keepdims=False)\n--\n\n");
py::Function f_max("max", py::fast<function_entry<kMax, true>>,
                   "max(x, axis=None, keepdims=False)\n--\n\n");
py::Function f_argmin("argmin", py::fast<argmin_function>, "argmin(x)\n--\n\n");
py::Function f_argmax("argmax", py::fast<argmax_function>, "argmax(x)\n--\n\n");
py::Function f_ptp("ptp", py::fast<function_entry<kPtp, false>>, "ptp(x, axis=None)\n--\n\n");
py::Function f_argmax_axis("argmax_axis", py::fast<argmax_axis_function>,
                           "argmax_axis(a, axis=None)\n--\n\n");
py::Function f_argmin_axis("argmin_axis", py::fast<argmin_axis_function>,
                           "argmin_axis(a, axis=None)\n--\n\n");

py::Method m_min("ndarray", "min", py::fast<method_entry<kMin>>,
                 "min($self, axis=None, keepdims=False)\n--\n\n");
py::Method m_max("ndarray", "max", py::fast<method_entry<kMax>>,
                 "max($self, axis=None, keepdims=False)\n--\n\n");
py::Method m_argmin("ndarray", "argmin", py::noargs<argmin_method>, "argmin($self)\n--\n\n");
py::Method m_argmax("ndarray", "argmax", py::noargs<argmax_method>, "argmax($self)\n--\n\n");

}  // namespace

}  // namespace qv::stats

// Axis permutations: transpose, transpose_axes, moveaxis, swapaxes.
//
// No element moves relative to its storage: a gap-free input is copied as one
// block and the result takes the permuted strides, so its memory order follows
// the axes (a row-major matrix transposes to column-major).
#include <cstdint>
#include <string>
#include <vector>

#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "core/array.h"
#include "manipulation/entry.h"
#include "py/args.h"
#include "py/module.h"
#include "py/sequence.h"

namespace qv {

namespace {

using AxisOrder = std::vector<std::size_t>;

// Owned copy of the permuted view, as transpose_array makes it for reversed axes.
NdArray permuted_copy(const NdArray& a, const AxisOrder& order) {
    return a.map_parts([&](const core::Array& p) { return p.permuted(order).clone(); });
}

// Entries with the rank added once to a negative one; anything that is not
// then every axis exactly once is refused.
AxisOrder axis_order(const std::vector<std::int64_t>& axes, std::size_t ndim) {
    const auto mismatch = [] { throw core::Error("axes don't match array dimensions"); };
    if (axes.size() != ndim) mismatch();
    AxisOrder order(ndim);
    std::vector<bool> seen(ndim, false);
    for (std::size_t i = 0; i < ndim; ++i) {
        std::size_t v;
        if (!core::try_wrap_axis(axes[i], ndim, v) || seen[v]) mismatch();
        seen[v] = true;
        order[i] = v;
    }
    return order;
}

// Each list names distinct axes of `ndim` (one addition of ndim when negative).
std::vector<std::size_t> moved_axes(const std::vector<std::int64_t>& axes, std::size_t ndim) {
    std::vector<std::size_t> out;
    std::vector<bool> seen(ndim, false);
    for (std::int64_t v : axes) {
        const std::size_t ax = core::wrap_axis(v, ndim);
        if (seen[ax]) throw core::Error("repeated axis in moveaxis");
        seen[ax] = true;
        out.push_back(ax);
    }
    return out;
}

constexpr char kTranspose[] = "transpose";
using manip_entry::array_core_impl;

PyObject* transpose_axes_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    static const py::Signature sig("transpose_axes", {{"a"}, py::opt("axes")});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const std::size_t d = x->data.ndim();
    AxisOrder order(d);
    if (a.given(1)) {
        order = axis_order(py::arg_i64_seq(a[1], "axes"), d);
    } else {
        for (std::size_t i = 0; i < d; ++i) order[i] = d - 1 - i;
    }
    return wrap_new(permuted_copy(*x, order));
}

// Source entries name input axes and destination entries their places in the
// result; the other axes keep their relative order.
PyObject* moveaxis_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("moveaxis", {{"a"}, {"source"}, {"destination"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const std::vector<std::int64_t> src = py::arg_i64_seq(a[1], "source");
    const std::vector<std::int64_t> dst = py::arg_i64_seq(a[2], "destination");
    if (src.size() != dst.size())
        throw core::Error("source and destination arguments must have the same number of elements");
    const std::size_t d = x->data.ndim();
    const std::vector<std::size_t> from = moved_axes(src, d);
    const std::vector<std::size_t> to = moved_axes(dst, d);

    AxisOrder order(d, d);  // d: a place not yet taken
    std::vector<bool> moved(d, false);
    for (std::size_t k = 0; k < from.size(); ++k) {
        order[to[k]] = from[k];
        moved[from[k]] = true;
    }
    std::size_t next = 0;
    for (std::size_t& slot : order) {
        if (slot != d) continue;
        while (moved[next]) ++next;
        slot = next++;
    }
    return wrap_new(permuted_copy(*x, order));
}

PyObject* swapaxes_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("swapaxes", {{"a"}, {"axis1"}, {"axis2"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const std::uint64_t ax1 = py::arg_u64(a[1], "axis1");
    const std::uint64_t ax2 = py::arg_u64(a[2], "axis2");
    const std::size_t d = x->data.ndim();
    if (ax1 >= d || ax2 >= d)
        throw core::Error("axis out of bounds: arr.ndim=" + std::to_string(d) +
                          ", axis1=" + std::to_string(ax1) + ", axis2=" + std::to_string(ax2));
    AxisOrder order(d);
    for (std::size_t i = 0; i < d; ++i) order[i] = i;
    std::swap(order[ax1], order[ax2]);
    // A deep copy of the whole storage: the swapped strides keep its order
    // even when the input is not gap-free.
    return wrap_new(x->map_parts(
        [&](const core::Array& p) { return deep_copy_array(p.permuted(order)); }));
}

}  // namespace

static py::Function reg_transpose("transpose",
                                  py::fast<array_core_impl<kTranspose, transpose_array>>,
                                  "transpose(a)\n--\n\n");
static py::Function reg_transpose_axes("transpose_axes", py::fast<transpose_axes_impl>,
                                       "transpose_axes(a, axes=None)\n--\n\n");
static py::Function reg_moveaxis("moveaxis", py::fast<moveaxis_impl>,
                                 "moveaxis(a, source, destination)\n--\n\n");
static py::Function reg_swapaxes("swapaxes", py::fast<swapaxes_impl>,
                                 "swapaxes(a, axis1, axis2)\n--\n\n");

}  // namespace qv

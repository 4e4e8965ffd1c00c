// Dimension changes: reshape, flatten, flatten_full, squeeze, expand_dims,
// atleast_1d/2d/3d, broadcast_to.
//
// The functions that add axes read their input in logical order, so any
// memory layout is accepted and the result is row-major.
#include <cstdint>
#include <string>

#include "array/convert.h"
#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "broadcast/engine.h"
#include "core/array.h"
#include "core/join.h"
#include "manipulation/common.h"
#include "manipulation/entry.h"
#include "py/args.h"
#include "py/module.h"

namespace qv {

namespace {

// A stretched axis makes the copy row-major; otherwise clone keeps the input's
// memory order.
core::Array broadcast_copy(const core::Array& a, const core::Dims& target) {
    core::Array view;
    try {
        core::check_nonzero_product(target);
        view = a.broadcast_to(target);
    } catch (const core::ShapeError&) {
        throw core::Error("Cannot broadcast shape " + core::shape_list(a.dims) + " to " +
                          core::shape_list(target));
    }
    // An empty target allocates nothing, yet its lengths must stay storable.
    core::checked_size(target);
    return view.clone();
}

// Rank raised to k: a 0-d array becomes k ones, a 1-D one gets a leading
// axis, and trailing axes fill up to k; inputs of rank k or more are copied.
NdArray at_least(const NdArray& a, std::size_t k) {
    const core::Dims& in = a.data.dims;
    if (in.size() >= k) return deep_copy(a);
    core::Dims dims;
    if (!in.empty()) {
        if (in.size() == 1) dims.push_back(1);
        for (std::size_t d : in) dims.push_back(d);
    }
    while (dims.size() < k) dims.push_back(1);
    return a.map_parts([&](const core::Array& p) { return reshaped_copy(p, dims); });
}

template <std::size_t K>
NdArray at_least_k(const NdArray& a) {
    return at_least(a, K);
}

constexpr char kFlatten[] = "flatten";
constexpr char kSqueeze[] = "squeeze";
constexpr char kAtLeast1[] = "atleast_1d";
constexpr char kAtLeast2[] = "atleast_2d";
constexpr char kAtLeast3[] = "atleast_3d";
using manip_entry::array_core_impl;

PyObject* reshape_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("reshape", {{"a"}, {"shape"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    return wrap_new(reshape_array(*x, a[1]));
}

// Only an exact "F" reads column-major, and that path keeps no imaginary part.
PyObject* flatten_full_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    static const py::Signature sig("flatten_full", {{"a"}, py::opt("order")});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const std::string order = a[1] ? py::arg_str(a[1], "order") : std::string("C");
    const core::Array& d = x->data;
    if (order != "F" || d.ndim() < 2) return wrap_new(flatten_array(*x));
    return wrap_new(reshaped_copy(d.transposed(), core::Dims{d.size()}));
}

PyObject* expand_dims_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    static const py::Signature sig("expand_dims", {{"a"}, {"axis"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const std::int64_t axis = py::arg_i64(a[1], "axis");
    const core::Array& d = x->data;
    // Positions run over the d + 1 places of the result.
    const std::size_t at = manip::signed_axis(axis, d.ndim() + 1);
    core::Dims dims = d.dims;
    dims.insert(at, 1);
    return wrap_new(reshaped_copy(d, dims));
}

PyObject* broadcast_to_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    static const py::Signature sig("broadcast_to", {{"a"}, {"shape"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const core::Dims target = parse_shape(a[1]);
    return wrap_new(broadcast_copy(x->data, target));
}

}  // namespace

static py::Function reg_squeeze("squeeze",
                                py::fast<array_core_impl<kSqueeze, squeeze_array>>,
                                "squeeze(a)\n--\n\n");
static py::Function reg_flatten("flatten",
                                py::fast<array_core_impl<kFlatten, flatten_array>>,
                                "flatten(a)\n--\n\n");
static py::Function reg_flatten_full("flatten_full", py::fast<flatten_full_impl>,
                                     "flatten_full(a, order=\"C\")\n--\n\n");
static py::Function reg_reshape("reshape", py::fast<reshape_impl>, "reshape(a, shape)\n--\n\n");
static py::Function reg_expand_dims("expand_dims", py::fast<expand_dims_impl>,
                                    "expand_dims(a, axis)\n--\n\n");
static py::Function reg_broadcast_to("broadcast_to", py::fast<broadcast_to_impl>,
                                     "broadcast_to(a, shape)\n--\n\n");
static py::Function reg_atleast_1d("atleast_1d",
                                   py::fast<array_core_impl<kAtLeast1, at_least_k<1>>>,
                                   "atleast_1d(a)\n--\n\n");
static py::Function reg_atleast_2d("atleast_2d",
                                   py::fast<array_core_impl<kAtLeast2, at_least_k<2>>>,
                                   "atleast_2d(a)\n--\n\n");
static py::Function reg_atleast_3d("atleast_3d",
                                   py::fast<array_core_impl<kAtLeast3, at_least_k<3>>>,
                                   "atleast_3d(a)\n--\n\n");

}  // namespace qv

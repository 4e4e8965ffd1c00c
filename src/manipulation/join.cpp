// concatenate, stack, vstack, hstack and column_stack: joins of a list of
// arrays through the container's join (core/join.h).
//
// The items are read under shared borrows held until the join is done
// rather than copied first: the interpreter lock is held throughout, so
// nothing can tell the two apart, and the copies would double the work.
#include <cstdint>
#include <vector>

#include "array/ndarray.h"
#include "core/join.h"
#include "py/args.h"
#include "py/array_list.h"
#include "py/module.h"

namespace qv::manip {

namespace {

// The list argument's items, at least one.
py::BorrowedArrays collect(PyObject* arrays) {
    py::check_list(arrays, "arrays");
    py::BorrowedArrays items(arrays);
    if (items.empty()) throw core::Error("Need at least one array");
    return items;
}

// Each item's real part through `shape` (a view), joined along `axis`.
template <class Shape>
core::Array join_real(const py::BorrowedArrays& items, std::size_t axis, Shape shape) {
    std::vector<core::Array> parts;
    parts.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) parts.push_back(shape(items[i].data));
    return core::concatenate_arrays(axis, parts);
}

// The real join, and when any item is complex the imaginary one, a real
// item contributing zeros (a broadcast view of one 0.0, not an array).
template <class Shape>
NdArray join_parts(const py::BorrowedArrays& items, std::size_t axis, Shape shape) {
    NdArray r(join_real(items, axis, shape));
    bool complex = false;
    for (std::size_t i = 0; i < items.size(); ++i) complex |= items[i].is_complex();
    if (!complex) return r;
    const core::Array zero = core::Array::scalar(0.0);
    std::vector<core::Array> parts;
    parts.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const NdArray& v = items[i];
        parts.push_back(shape(v.imag ? *v.imag : zero.broadcast_to(v.data.dims)));
    }
    r.imag = core::concatenate_arrays(axis, parts);
    return r;
}

const auto as_is = [](const core::Array& a) { return a; };

PyObject* concatenate_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("concatenate", {{"arrays"}, {"axis"}});
    py::Args p = sig.parse(args, nargs, kw);
    const std::uint64_t axis = py::arg_u64(p[1], "axis");
    const py::BorrowedArrays items = collect(p[0]);
    return wrap_new(join_parts(items, std::size_t(axis), as_is));
}

PyObject* stack_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("stack", {{"arrays"}, {"axis"}});
    py::Args p = sig.parse(args, nargs, kw);
    const std::uint64_t axis = py::arg_u64(p[1], "axis");
    const py::BorrowedArrays items = collect(p[0]);
    const core::Dims& dims = items[0].data.dims;
    for (std::size_t i = 1; i < items.size(); ++i)
        if (items[i].data.dims != dims) throw core::Error("All arrays must have the same shape");
    // The new axis may go at most after the last one.
    if (axis > dims.size()) throw core::ShapeError(core::ShapeErrorKind::OutOfBounds);
    return wrap_new(join_parts(items, std::size_t(axis), [axis](const core::Array& a) {
        return a.inserted_axis(std::size_t(axis));
    }));
}

PyObject* vstack_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("vstack", {{"arrays"}});
    py::Args p = sig.parse(args, nargs, kw);
    const py::BorrowedArrays items = collect(p[0]);
    bool all_1d = true;
    for (std::size_t i = 0; i < items.size(); ++i) all_1d &= items[i].data.ndim() == 1;
    const auto columns = [](const core::Array& a) {
        return a.ndim() == 0 ? std::size_t(1) : a.dims[a.ndim() - 1];
    };
    const std::size_t want = columns(items[0].data);
    for (std::size_t i = 1; i < items.size(); ++i)
        if (columns(items[i].data) != want)
            throw core::Error(all_1d ? "All arrays must have the same length"
                                     : "All arrays must have the same number of columns");
    if (all_1d)
        return wrap_new(join_real(items, 0, [](const core::Array& a) { return a.inserted_axis(0); }));
    return wrap_new(join_real(items, 0, as_is));
}

PyObject* hstack_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("hstack", {{"arrays"}});
    py::Args p = sig.parse(args, nargs, kw);
    const py::BorrowedArrays items = collect(p[0]);
    const std::size_t axis = items[0].data.ndim() > 1 ? 1 : 0;
    return wrap_new(join_real(items, axis, as_is));
}

PyObject* column_stack_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("column_stack", {{"arrays"}});
    py::Args p = sig.parse(args, nargs, kw);
    const py::BorrowedArrays items = collect(p[0]);
    return wrap_new(join_real(items, 1, [](const core::Array& a) {
        return a.ndim() == 1 ? a.inserted_axis(1) : a;
    }));
}

}  // namespace

static py::Function reg_concatenate("concatenate", py::fast<concatenate_impl>,
                                    "concatenate(arrays, axis)\n--\n\n");
static py::Function reg_stack("stack", py::fast<stack_impl>, "stack(arrays, axis)\n--\n\n");
static py::Function reg_vstack("vstack", py::fast<vstack_impl>, "vstack(arrays)\n--\n\n");
static py::Function reg_hstack("hstack", py::fast<hstack_impl>, "hstack(arrays)\n--\n\n");
static py::Function reg_column_stack("column_stack", py::fast<column_stack_impl>,
                                     "column_stack(arrays)\n--\n\n");

}  // namespace qv::manip

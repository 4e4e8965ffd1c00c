// insert_rs and delete_rs.  Both read each part in logical row-major order
// and build row-major results; the axis forms and delete_rs assemble their
// results from runs of slabs (gather_slabs, split.cpp).
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "array/shape_ops.h"
#include "manipulation/common.h"
#include "py/args.h"
#include "py/module.h"
#include "py/sequence.h"

namespace qv {

namespace {

using manip::from_end;
using manip::kFillSlab;
using manip::Runs;

std::vector<std::size_t> sorted_unique(std::vector<std::size_t> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// --- insert_rs ---------------------------------------------------------------

// The whole value list before element p of the flat part, for each p of the
// sorted positions (all of them, repeats included).
core::Array insert_flat(const core::Array& part, const std::vector<std::size_t>& at,
                        const std::vector<double>& values) {
    const core::Array src = row_major(part);
    const std::size_t n = src.size();
    if (at.empty() || values.empty()) return core::Array::from_vec(core::Dims{n}, src.ptr, n);
    const std::size_t total =
        core::checked_add(n, core::checked_mul(values.size(), at.size()));
    core::Array out = core::Array::uninit(core::Dims{total});
    double* o = out.ptr;
    std::size_t prev = 0;
    for (std::size_t p : at) {
        o = std::copy(src.ptr + prev, src.ptr + p, o);
        o = std::copy(values.begin(), values.end(), o);
        prev = p;
    }
    std::copy(src.ptr + prev, src.ptr + n, o);
    return out;
}

// Inserted slices stand at the positions of the set in the result; between
// them, the part's own slices in order.
core::Array insert_axis(const core::Array& part, std::size_t ax,
                        const std::vector<std::size_t>& at, const std::vector<double>& values) {
    const core::Array src = row_major(part);
    const std::size_t len = part.dims[ax];
    Runs runs;
    std::size_t next = 0;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const std::size_t before = at[i] - i;  // the part's slices ahead of this one
        if (before > next) runs.emplace_back(next, before - next);
        runs.emplace_back(kFillSlab, 1);
        next = before;
    }
    if (len > next) runs.emplace_back(next, len - next);
    core::Dims dims = part.dims;
    dims[ax] = core::checked_add(len, at.size());
    std::vector<double> fill;
    if (!at.empty() && core::checked_size(dims) > 0) {
        // One inserted slice: the values repeated cyclically over its run.
        const manip::Slabs s = manip::slabs(dims, ax);
        fill.resize(s.outer * s.inner);
        for (std::size_t i = 0; i < fill.size(); ++i) fill[i] = values[i % values.size()];
    }
    return manip::gather_slabs(src.ptr, len, dims, ax, runs, fill.data());
}

PyObject* insert_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("insert_rs",
                                   {{"a"}, {"indices"}, {"values"}, py::opt("axis")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const std::vector<std::int64_t> idx = py::arg_i64_seq(a[1], "indices");
    const std::vector<double> vals = py::arg_f64_seq(a[2], "values");
    const bool flat = !a.given(3);
    const std::int64_t axis = flat ? 0 : py::arg_i64(a[3], "axis");
    const core::Array& d = x->data;

    // A complex array takes the values as (real, imaginary) pairs.
    std::vector<double> re = vals, im;
    if (x->imag) {
        re.clear();
        for (std::size_t i = 0; i < vals.size(); i += 2) {
            re.push_back(vals[i]);
            im.push_back(i + 1 < vals.size() ? vals[i + 1] : 0.0);
        }
    }

    if (flat) {
        // Clamped to the end; sorting the corrected positions keeps each one
        // before the element it names.
        const std::size_t n = d.size();
        std::vector<std::size_t> at;
        for (std::int64_t p : idx) at.push_back(std::min(from_end(p, n), n));
        std::sort(at.begin(), at.end());
        NdArray r(insert_flat(d, at, re));
        if (x->imag) r.imag = insert_flat(*x->imag, at, im);
        return wrap_new(std::move(r));
    }

    const std::size_t ax = manip::signed_axis(axis, d.ndim());
    bool slices_hold_values = true;
    for (std::size_t i = 0; i < d.ndim(); ++i)
        if (i != ax && d.dims[i] == 0) slices_hold_values = false;
    if (slices_hold_values && vals.empty())
        throw core::Error("insert_rs: values must not be empty");
    const std::size_t len = d.dims[ax];
    std::vector<std::size_t> at;
    for (std::int64_t p : idx) at.push_back(std::min(from_end(p, len), len));
    at = sorted_unique(std::move(at));
    NdArray r(insert_axis(d, ax, at, re));
    if (x->imag) r.imag = insert_axis(*x->imag, ax, at, im);
    return wrap_new(std::move(r));
}

// --- delete_rs ---------------------------------------------------------------

PyObject* delete_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("delete_rs", {{"a"}, {"indices"}, py::opt("axis")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const std::vector<std::int64_t> idx = py::arg_i64_seq(a[1], "indices");
    const bool flat = !a.given(2);
    const std::int64_t axis = flat ? 0 : py::arg_i64(a[2], "axis");
    const core::Array& d = x->data;

    // The flattened form is the axis form over the 1-D row-major list.
    const std::size_t ax = flat ? 0 : manip::signed_axis(axis, d.ndim());
    core::Dims dims = flat ? core::Dims{d.size()} : d.dims;
    const std::size_t len = dims[ax];

    std::vector<std::size_t> gone;
    for (std::int64_t p : idx) {
        const std::size_t q = from_end(p, len);
        if (q >= len) throw core::Error("delete_rs: index out of bounds");
        gone.push_back(q);
    }
    gone = sorted_unique(std::move(gone));
    Runs runs;
    std::size_t next = 0;
    for (std::size_t g : gone) {
        if (g > next) runs.emplace_back(next, g - next);
        next = g + 1;
    }
    if (len > next) runs.emplace_back(next, len - next);
    dims[ax] = len - gone.size();
    const core::Array src = row_major(d);
    return wrap_new(manip::gather_slabs(src.ptr, len, dims, ax, runs, nullptr));
}

py::Function f_delete("delete_rs", py::fast<delete_impl>,
                      "delete_rs(a, indices, axis=None)\n--\n\n");
py::Function f_insert("insert_rs", py::fast<insert_impl>,
                      "insert_rs(a, indices, values, axis=None)\n--\n\n");

}  // namespace

}  // namespace qv

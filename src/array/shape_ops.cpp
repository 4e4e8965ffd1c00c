/*
 * Builds new arrays for reshape, flatten, squeeze, transpose and plain copying. The first three
 * work out the new lengths from the real part, then run reshaped_copy through map_parts, so a
 * complex array gets the same dims on both parts. reshaped_copy does not compare element counts
 * itself, so its callers settle them before any element is copied.
 */
#include "array/shape_ops.h"

#include "array/convert.h"
#include "py/recursion.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

namespace {

// Tries a tuple, then a single integer, then a list; a lone integer n becomes the one-entry shape
// [n].
std::vector<std::int64_t> requested_shape(PyObject* obj) {
    std::vector<std::int64_t> req;
    if (PyTuple_Check(obj)) {
        const Py_ssize_t n = PyTuple_GET_SIZE(obj);
        for (Py_ssize_t i = 0; i < n; ++i) req.push_back(py::to_i64(PyTuple_GET_ITEM(obj, i)));
        return req;
    }
    try {
        req.push_back(py::to_i64(obj));
        return req;
    } catch (const py::PyErrSet&) {
        py::discard_error();
    }
    if (PyList_Check(obj)) {
        // Entry conversions may run Python code that shrinks the list.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj); ++i) {
            py::Ref item = py::Ref::borrow(PyList_GET_ITEM(obj, i));
            req.push_back(py::to_i64(item.get()));
        }
        return req;
    }
    py::raise(PyExc_TypeError, "Shape must be a tuple, list, or integer");
}

[[noreturn]] void cannot_reshape(std::size_t size, const std::vector<std::int64_t>& req) {
    std::string msg = "cannot reshape array of size " + std::to_string(size) + " into shape [";
    for (std::size_t i = 0; i < req.size(); ++i) {
        if (i) msg += ", ";
        msg += std::to_string(req[i]);
    }
    msg += "]";
    py::raise(PyExc_ValueError, msg);
}

[[noreturn]] void invalid_dimension(std::int64_t e) {
    py::raise(PyExc_ValueError, std::to_string(e) + " is not a valid dimension size");
}

}  // namespace

// --- copies ---------------------------------------------------------------------

core::Array reshaped_copy(const core::Array& a, const core::Dims& dims) {
    // to_c() already puts the elements in row-major order, so only dims and strides change
    // afterwards. The new dims must multiply to the same count, or the strides would not match the
    // storage.
    core::Array r = a.to_c();
    r.dims = dims;
    r.strides = core::default_strides(dims, core::Order::C);
    return r;
}

core::Array deep_copy_array(const core::Array& a) {
    if (a.empty_elements()) return core::Array::uninit(a.dims);
    return a.copy_span();
}

NdArray deep_copy(const NdArray& a) { return a.map_parts(deep_copy_array); }

core::Array copy_view(const core::Array& v) {
    if (v.empty_elements()) return core::Array::uninit(v.dims);
    // Strides survive only if both tests pass; a reversed axis or a step over elements takes the
    // row-major path.
    if (walks_forwards(v) && v.is_gapfree()) return v.clone();
    return v.to_c();
}

// --- shape cores ------------------------------------------------------------------

NdArray reshape_array(const NdArray& a, PyObject* shape) {
    const std::vector<std::int64_t> req = requested_shape(shape);
    const std::size_t size = a.data.size();
    std::size_t unknown = 0;
    for (std::int64_t e : req) unknown += e == -1;
    if (unknown > 1) py::raise(PyExc_ValueError, "can only specify one unknown dimension");

    // Products are checked: a product that overflows cannot equal the size.
    std::uint64_t known = 1;
    bool known_overflow = false;
    for (std::int64_t e : req) {
        // Entries below 1 count as 1, so -1 leaves the product alone and a 0 or other negative
        // waits for the loop below to refuse it.
        const std::uint64_t f = e <= 1 ? 1 : std::uint64_t(e);
        if (__builtin_mul_overflow(known, f, &known)) known_overflow = true;
    }
    // Size 12 with [3, -1] gives known 3, remainder 0 and later an inferred 4; [5, -1] leaves
    // remainder 2 and fails here.
    if (unknown == 1 && (known_overflow || known == 0 || size % known != 0))
        cannot_reshape(size, req);

    core::Dims dims;
    for (std::int64_t e : req) {
        if (e == -1 && unknown == 1) {
            dims.push_back(size / std::size_t(known));
        } else if (e >= 1) {
            dims.push_back(std::size_t(e));
        } else {
            // An inferred length may be 0 for an empty array, but a 0 written in the request ends
            // here.
            invalid_dimension(e);
        }
    }
    std::size_t total;
    if (!core::try_size(dims, total) || total != size) cannot_reshape(size, req);

    return a.map_parts([&](const core::Array& p) { return reshaped_copy(p, dims); });
}

NdArray flatten_array(const NdArray& a) {
    const core::Dims dims{a.data.size()};
    return a.map_parts([&](const core::Array& p) { return reshaped_copy(p, dims); });
}

NdArray squeeze_array(const NdArray& a) {
    core::Dims dims;
    // Leaving out factors of 1 keeps the element count: (1, 3, 1) becomes (3).
    for (std::size_t d : a.data.dims)
        if (d != 1) dims.push_back(d);
    return a.map_parts([&](const core::Array& p) { return reshaped_copy(p, dims); });
}

NdArray transpose_array(const NdArray& a) {
    // Reversing fewer than two axes changes nothing, so a plain copy is enough.
    if (a.data.ndim() < 2) return deep_copy(a);
    return a.map_parts([](const core::Array& p) { return p.transposed().clone(); });
}

}  // namespace qv

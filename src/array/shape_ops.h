// Shape and copy cores shared by the ndarray methods and the module functions.
//
// Each takes a value read under the caller's shared borrow and returns a new
// value that owns fresh storage; the source is never changed.  Failures throw
// (py::PyErrSet with the Python error set, core::Error or core::ShapeError).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "array/ndarray.h"

namespace qv {

// Reads `shape` (tuple, integer or list; -1 infers one length) and returns the
// value's elements in logical row-major order under the new lengths.
NdArray reshape_array(const NdArray& a, PyObject* shape);
// 1-D copy in logical row-major order.
NdArray flatten_array(const NdArray& a);
// Drops the axes of length 1 (axes of length 0 are kept); elements in logical
// row-major order.
NdArray squeeze_array(const NdArray& a);
// Axes reversed; a gap-free source is copied as one block and keeps its
// memory order, anything else becomes row-major.
NdArray transpose_array(const NdArray& a);

// Real part copied, imaginary parts negated (a real array gives a real copy).
NdArray conjugate_array(const NdArray& a);

// Copy of the storage span that keeps dims, strides and so the memory order.
core::Array deep_copy_array(const core::Array& a);
NdArray deep_copy(const NdArray& a);

// The elements in logical row-major order, row-major under dims of the same count.
core::Array reshaped_copy(const core::Array& a, const core::Dims& dims);

// Owned copy of a view: keeps the view's strides when it covers one block
// walked forwards, row-major otherwise.
core::Array copy_view(const core::Array& v);
// No axis that moves is walked backwards.
inline bool walks_forwards(const core::Array& v) {
    for (std::size_t i = 0; i < v.ndim(); ++i)
        if (v.dims[i] > 1 && v.strides[i] < 0) return false;
    return true;
}

[[noreturn]] inline void index_out_of_bounds() {
    py::raise(PyExc_IndexError, "Index out of bounds");
}

// Wraps a negative index once; IndexError outside [0, n).
inline std::size_t checked_index(std::int64_t k, std::size_t n) {
    if (k < 0) k += std::int64_t(n);
    if (k < 0 || std::uint64_t(k) >= n) index_out_of_bounds();
    return std::size_t(k);
}

// The view itself when it is row-major contiguous, else a row-major copy: for
// readers that address elements by flat position.
inline core::Array row_major(const core::Array& a) { return a.is_c_contiguous() ? a : a.to_c(); }

// Flat row-major position -> element offset of a view (position < size).
inline std::ptrdiff_t offset_of_flat(const core::Array& a, std::size_t pos) {
    std::ptrdiff_t off = 0;
    for (std::size_t i = a.dims.size(); i-- > 0;) {
        const std::size_t d = a.dims[i];
        off += std::ptrdiff_t(pos % d) * a.strides[i];
        pos /= d;
    }
    return off;
}

}  // namespace qv

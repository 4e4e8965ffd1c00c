// The iterator class `ndarray_iter`: yields the items of a snapshot of an array.
#pragma once

#include "array/ndarray.h"

namespace qv {

struct NdArrayIterObject {
    PyObject_HEAD
    NdArray source;
    std::size_t index;
    py::BorrowFlag borrow_flag;
};

PyTypeObject* ndarray_iter_type();
py::Ref new_iter(NdArray&& source);

// Number of items an iterator over this snapshot yields, and item i (a new
// value each time).
inline std::size_t iteration_count(const NdArray& snap) {
    return snap.data.ndim() == 0 ? 1 : snap.data.dims[0];
}
NdArray iteration_item(const NdArray& snap, std::size_t i);

}  // namespace qv

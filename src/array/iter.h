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

}  // namespace qv

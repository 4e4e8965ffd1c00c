// Pieces shared by the entry points of the distinct-value and set functions.
#pragma once

#include <utility>
#include <vector>

#include "array/ndarray.h"

namespace qv::setops_entry {

inline core::Array vec1d(const std::vector<double>& v) {
    return core::Array::from_vec(core::Dims{v.size()}, v);
}

// A Python list holding the arrays, in order.
inline PyObject* list_of(std::vector<core::Array>&& parts) {
    return wrap_each(std::move(parts)).release();
}

inline bool flag(PyObject* o, const char* name, bool fallback) {
    return o ? py::arg_bool(o, name) : fallback;
}

}  // namespace qv::setops_entry

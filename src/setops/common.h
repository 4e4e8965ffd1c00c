// Pieces shared by the entry points of the distinct-value and set functions.
#pragma once

#include <utility>
#include <vector>

#include "array/ndarray.h"

namespace qv::setops_entry {

// The values of an array in logical row-major order, copied only when the
// array is not already stored that way.
class Flat {
public:
    explicit Flat(const core::Array& a) : n_(a.size()) {
        if (a.is_c_contiguous()) {
            p_ = a.ptr;
        } else {
            copy_ = a.to_vector();
            p_ = copy_.data();
        }
    }
    const double* data() const { return p_; }
    std::size_t size() const { return n_; }

private:
    std::vector<double> copy_;
    const double* p_ = nullptr;
    std::size_t n_ = 0;
};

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

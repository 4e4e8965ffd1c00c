// Coefficient arguments: the real parts of an ndarray in logical row-major
// order, whatever its shape.
#pragma once

#include <vector>

#include "array/ndarray.h"
#include "py/args.h"

namespace qv::poly {

struct CoefPair {
    std::vector<double> a, b;
};

// The two array parameters of sig, named first and second; the first is
// borrowed before the second is looked at.
inline CoefPair two_coef_args(const py::Signature& sig, PyObject* const* args,
                              Py_ssize_t nargs, PyObject* kw, const char* first = "a",
                              const char* second = "b") {
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], first);
    ArrayRef b = ArrayRef::shared_arg(p[1], second);
    return {a->data.to_vector(), b->data.to_vector()};
}

// A new 1-D array of these values.
inline PyObject* vector_result(const std::vector<double>& v) {
    return wrap_new(core::Array::from_vec({v.size()}, v));
}

}  // namespace qv::poly

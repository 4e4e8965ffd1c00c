// Conversions between Python values and arrays.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

#include "array/ndarray.h"

namespace qv {

struct RealData {
    std::vector<double> values;
    core::Dims shape;
};

struct ComplexData {
    std::vector<double> re, im;
    core::Dims shape;
    bool any_complex = false;
};

// Each throws py::PyErrSet with the Python error set on failure.
NdArray array_from_object(PyObject* obj);
RealData real_data_from_object(PyObject* obj);
ComplexData complex_data_from_object(PyObject* obj);
NdArray assigned_value_to_array(PyObject* obj);
core::Dims parse_shape(PyObject* obj);
py::Ref shape_to_tuple(const core::Dims& dims);
py::Ref tolist(const NdArray& a);
// py::is_complex_number, false when the test itself fails: that error is
// discarded, as the walks discard the errors of a user object's methods.
bool is_complex_number_quiet(PyObject* obj);
// The value of a complex number in any form (py::is_complex_number); false for
// anything else, and when its complex method fails (that error discarded).
bool complex_number_value(PyObject* obj, Py_complex& out);
// obj.tolist(), or null (error discarded) when it is missing or raises.
py::Ref call_tolist(PyObject* obj);
// Python float of one element, or complex for a complex array (new reference).
inline PyObject* element_object(const NdArray& v, std::ptrdiff_t re_off, std::ptrdiff_t im_off) {
    return py::check(v.imag ? PyComplex_FromDoubles(v.data.ptr[re_off], v.imag->ptr[im_off])
                            : PyFloat_FromDouble(v.data.ptr[re_off]));
}

}  // namespace qv

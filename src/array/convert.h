// Conversions between Python values and arrays.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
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
// One number read by its kind: a complex number in any form (py::complex_test)
// by the complex protocol, anything else by the float protocol (imaginary
// part 0).  None for an object that is no number; the errors are discarded.
enum class NumberKind : std::uint8_t { None, Real, Complex };
NumberKind read_number(PyObject* obj, Py_complex& out);
// An array of another library (a sized object with a buffer and a plain
// tolist) whose type's float and complex methods are C code: NumPy's
// ndarray.  The conversions ask for its buffer once, before its number
// methods, and read a 0-d one's number from there: read_number before them
// would only repeat their first step at a cost.
bool plain_other_array(PyObject* obj);
// obj.tolist(), or null (error discarded) when it is missing or raises.
py::Ref call_tolist(PyObject* obj);
// Python float of one element, or complex for a complex array (new reference).
inline PyObject* element_object(const NdArray& v, std::ptrdiff_t re_off, std::ptrdiff_t im_off) {
    return py::check(v.imag ? PyComplex_FromDoubles(v.data.ptr[re_off], v.imag->ptr[im_off])
                            : PyFloat_FromDouble(v.data.ptr[re_off]));
}

}  // namespace qv

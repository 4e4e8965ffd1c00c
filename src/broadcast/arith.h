// Arithmetic on ndarray values: the complex route and the operator cores.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "array/ndarray.h"
#include "core/array.h"

namespace bc {

enum class ArithOp : std::uint8_t { Add = 0, Subtract = 1, Multiply = 2, Divide = 3 };

// Real and imaginary parts of one complex operand, same shape.  They may be
// views of an operand's arrays (never written) or owned arrays.
struct ComplexParts {
    core::Array re;
    core::Array im;
};

// Parts of a value: its data and imag, or zeros for a real value.
ComplexParts complex_parts(const qv::NdArray& v);

// Parts of the other operand of an arithmetic operator: a Python complex, a
// number, an ndarray (held under a shared borrow while `hold` lives) or
// anything array_from_object accepts.  Throws the conversion's error.
struct ComplexOperand {
    qv::ArrayRef hold;
    ComplexParts parts;
};
ComplexOperand operand_complex_parts(PyObject* obj);

// Complex element-wise arithmetic with broadcasting, serial.  Throws
// core::Error with the route's messages.
ComplexParts complex_broadcast_arith(const ComplexParts& l, const ComplexParts& r, ArithOp op);

// Python complex, or an ndarray carrying imaginary parts.
bool is_complex_operand(PyObject* obj);

}  // namespace bc

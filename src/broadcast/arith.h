// Arithmetic on ndarray values: the complex route and the operator cores.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <type_traits>

#include "array/ndarray.h"
#include "broadcast/engine.h"
#include "core/array.h"
#include "py/error.h"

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

// The operators' TypeError "Unsupported operand type".
[[noreturn]] void unsupported_operand();

// x OP y, or y OP x when Reflected, on real arrays; the interpreter lock is
// released around the computation.
template <class Op, bool Reflected = false>
core::Array real_array_operator(const core::Array& x, const core::Array& y) {
    return py::without_gil(
        [&] { return broadcast_binary_op<std::conditional_t<Reflected, Flip<Op>, Op>>(x, y); });
}

// x OP other, or other OP x when Reflected, on real data; the interpreter
// lock is released around the computation.
template <class Op, bool Reflected = false>
core::Array real_operator(const core::Array& x, PyObject* other) {
    // An ndarray never converts to a float, so testing for one first is the
    // same order of tests without the cost of a failed conversion.
    if (qv::is_ndarray(other)) {
        qv::ArrayRef o = qv::ArrayRef::shared_self(other);
        return real_array_operator<Op, Reflected>(x, o->data);
    }
    double s;
    if (py::try_f64(other, s)) {
        return py::without_gil([&] { return scalar_op<Op, !Reflected>(x, s); });
    }
    PyErr_Clear();
    unsupported_operand();
}

}  // namespace bc

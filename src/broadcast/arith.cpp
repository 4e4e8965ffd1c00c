// The arithmetic operators of ndarray and the arithmetic module functions.
#include "broadcast/arith.h"

#include <optional>
#include <type_traits>

#include "broadcast/engine.h"
#include "py/args.h"
#include "py/borrow.h"
#include "py/convert.h"
#include "py/error.h"
#include "py/module.h"
#include "py/recursion.h"

namespace bc {

namespace {

qv::NdArray complex_result(ComplexParts&& p) {
    return qv::NdArray(std::move(p.re), std::move(p.im));
}

// The complex route of an element operation, where it has one.
template <class Op>
inline constexpr std::optional<ArithOp> complex_op{};
template <>
inline constexpr std::optional<ArithOp> complex_op<Add>{ArithOp::Add};
template <>
inline constexpr std::optional<ArithOp> complex_op<Subtract>{ArithOp::Subtract};
template <>
inline constexpr std::optional<ArithOp> complex_op<Multiply>{ArithOp::Multiply};
template <>
inline constexpr std::optional<ArithOp> complex_op<Divide>{ArithOp::Divide};

template <class Op, bool Reflected>
qv::NdArray complex_operator(const qv::NdArray& self, const ComplexParts& theirs) {
    ComplexParts mine = complex_parts(self);
    if constexpr (Reflected)
        return complex_result(complex_broadcast_arith(theirs, mine, *complex_op<Op>));
    else
        return complex_result(complex_broadcast_arith(mine, theirs, *complex_op<Op>));
}

// self OP other for an ndarray self; the reflected instance (arith_operator
// with Reflected = true, the mirror for other OP self) takes the right operand
// as self.  Returns the new ndarray object.
template <class Op, bool Reflected>
PyObject* arith_operator(const qv::NdArray& self, PyObject* other) {
    // An ndarray operand is borrowed once: that answers whether it is complex
    // and holds it for the computation (refused, it raises as every route would).
    if (qv::is_ndarray(other)) {
        qv::ArrayRef o = qv::ArrayRef::shared_self(other);
        if (self.imag || o->imag)
            return qv::wrap_new(complex_operator<Op, Reflected>(self, complex_parts(*o)));
        return qv::wrap_new(real_array_operator<Op, Reflected>(self.data, o->data));
    }
    // A complex self takes the complex route with any operand.
    switch (self.imag ? py::ComplexTest::Yes : py::complex_test(other)) {
    case py::ComplexTest::Yes:
        return qv::wrap_new(
            complex_operator<Op, Reflected>(self, operand_complex_parts(other).parts));
    case py::ComplexTest::No: {
        // Not tested again: a number known not to be complex takes the float
        // protocol alone.
        double s;
        if (py::try_real_f64(other, s))
            return qv::wrap_new(
                py::without_gil([&] { return scalar_op<Op, !Reflected>(self.data, s); }));
        PyErr_Clear();
        break;
    }
    case py::ComplexTest::Failed:
        py::discard_error();
        break;
    }
    unsupported_operand();
}

template <class Op>
PyObject* nb_arith(PyObject* left, PyObject* right) {
    return py::guard([&]() -> PyObject* {
        // An operand that is no ndarray, or is held exclusively right now, is declined.
        if (qv::ArrayRef l = qv::ArrayRef::try_shared(left))
            return arith_operator<Op, false>(*l, right);
        if (qv::ArrayRef r = qv::ArrayRef::try_shared(right))
            return arith_operator<Op, true>(*r, left);
        Py_RETURN_NOTIMPLEMENTED;
    });
}

PyObject* nb_power(PyObject* base, PyObject* exp, PyObject* mod) {
    return py::guard([&]() -> PyObject* {
        if (mod != Py_None) Py_RETURN_NOTIMPLEMENTED;
        qv::ArrayRef b = qv::ArrayRef::try_shared(base);
        if (!b) Py_RETURN_NOTIMPLEMENTED;
        return qv::wrap_new(real_operator<Power, false>(b->data, exp));
    });
}

py::Slot s_add("ndarray", Py_nb_add, reinterpret_cast<void*>(nb_arith<Add>));
py::Slot s_sub("ndarray", Py_nb_subtract, reinterpret_cast<void*>(nb_arith<Subtract>));
py::Slot s_mul("ndarray", Py_nb_multiply, reinterpret_cast<void*>(nb_arith<Multiply>));
py::Slot s_div("ndarray", Py_nb_true_divide, reinterpret_cast<void*>(nb_arith<Divide>));
py::Slot s_pow("ndarray", Py_nb_power, reinterpret_cast<void*>(nb_power));

// --- module functions -----------------------------------------------------------------

template <class Op>
PyObject* binary_function(const py::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    py::Args a = sig.parse(args, nargs, kwnames);
    qv::ArrayRef x1 = qv::ArrayRef::shared_arg(a[0], "x1");
    qv::ArrayRef x2 = qv::ArrayRef::shared_arg(a[1], "x2");
    if constexpr (complex_op<Op>.has_value()) {
        if (x1->imag || x2->imag)
            return qv::wrap_new(complex_result(
                complex_broadcast_arith(complex_parts(*x1), complex_parts(*x2), *complex_op<Op>)));
    }
    return qv::wrap_new(broadcast_binary_op<Op>(x1->data, x2->data));
}

#define QV_BINARY_FUNCTION(NAME, OP)                                                         \
    PyObject* NAME##_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,               \
                          PyObject* kwnames) {                                              \
        static const py::Signature sig(#NAME, {{"x1"}, {"x2"}});                            \
        return binary_function<OP>(sig, args, nargs, kwnames);                              \
    }                                                                                       \
    py::Function reg_##NAME(#NAME, py::fast<NAME##_impl>, #NAME "(x1, x2)\n--\n\n");

QV_BINARY_FUNCTION(add, Add)
QV_BINARY_FUNCTION(subtract, Subtract)
QV_BINARY_FUNCTION(multiply, Multiply)
QV_BINARY_FUNCTION(divide, Divide)
QV_BINARY_FUNCTION(power, Power)
QV_BINARY_FUNCTION(mod_, Mod)

#undef QV_BINARY_FUNCTION

}  // namespace

void unsupported_operand() { py::raise(PyExc_TypeError, "Unsupported operand type"); }

}  // namespace bc

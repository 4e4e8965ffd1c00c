// The arithmetic operators of ndarray and the arithmetic module functions.
#include "broadcast/arith.h"

#include <cmath>

#include "broadcast/engine.h"
#include "py/args.h"
#include "py/borrow.h"
#include "py/error.h"
#include "py/module.h"

namespace bc {

namespace {

[[noreturn]] void unsupported() { py::raise(PyExc_TypeError, "Unsupported operand type"); }

qv::NdArray complex_result(ComplexParts&& p) {
    return qv::NdArray(std::move(p.re), std::move(p.im));
}

// Element formula of op with the array element x on the left (x OP s) or on
// the right (s OP x).
template <class Op, bool XLeft>
core::Array scalar_op(const core::Array& x, double s) {
    if constexpr (XLeft)
        return scalar_map(x, [s](double v) { return Op::f(v, s); });
    else
        return scalar_map(x, [s](double v) { return Op::f(s, v); });
}

// x OP s (XLeft) or s OP x, with the interpreter lock released.
template <bool XLeft>
core::Array scalar_path(const core::Array& x, double s, ArithOp op) {
    py::AllowThreads nogil;
    switch (op) {
        case ArithOp::Add: return scalar_op<Add, XLeft>(x, s);
        case ArithOp::Multiply: return scalar_op<Multiply, XLeft>(x, s);
        case ArithOp::Subtract: return scalar_op<Subtract, XLeft>(x, s);
        default: return scalar_op<Divide, XLeft>(x, s);
    }
}

template <bool Reflected>
core::Array array_path(const core::Array& a, const core::Array& b, ArithOp op) {
    py::AllowThreads nogil;
    switch (op) {
        case ArithOp::Add:
            return broadcast_binary_op<std::conditional_t<Reflected, Flip<Add>, Add>>(a, b);
        case ArithOp::Multiply:
            return broadcast_binary_op<std::conditional_t<Reflected, Flip<Multiply>, Multiply>>(
                a, b);
        case ArithOp::Subtract:
            return broadcast_binary_op<std::conditional_t<Reflected, Flip<Subtract>, Subtract>>(
                a, b);
        default:
            return broadcast_binary_op<std::conditional_t<Reflected, Flip<Divide>, Divide>>(a, b);
    }
}

template <bool Reflected>
qv::NdArray arith_core(const qv::NdArray& self, PyObject* other, ArithOp op) {
    if (self.imag || is_complex_operand(other)) {
        ComplexParts mine = complex_parts(self);
        ComplexOperand theirs = operand_complex_parts(other);
        if constexpr (Reflected)
            return complex_result(complex_broadcast_arith(theirs.parts, mine, op));
        else
            return complex_result(complex_broadcast_arith(mine, theirs.parts, op));
    }
    // An ndarray never converts to a float, so testing for one first is the
    // same order of tests without the cost of a failed conversion.
    if (qv::is_ndarray(other)) {
        qv::ArrayRef o = qv::ArrayRef::shared(other);
        return qv::NdArray(array_path<Reflected>(self.data, o->data, op));
    }
    double s;
    if (py::try_f64(other, s)) return qv::NdArray(scalar_path<!Reflected>(self.data, s, op));
    PyErr_Clear();
    unsupported();
}

// A shared borrow taken only if available: an operand that is no ndarray or is
// held exclusively right now is simply declined.
class Held {
public:
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (f_) py::release_shared(*f_);
    }
    bool take(PyObject* o) {
        if (!qv::is_ndarray(o)) return false;
        py::BorrowFlag& f = qv::as_obj(o)->borrow_flag;
        if (!py::try_borrow_shared(f)) return false;
        f_ = &f;
        return true;
    }

private:
    py::BorrowFlag* f_ = nullptr;
};

template <ArithOp OP>
PyObject* nb_arith(PyObject* left, PyObject* right) noexcept {
    return py::guard([&]() -> PyObject* {
        Held b;
        if (b.take(left))
            return qv::wrap_new(arith_operator(qv::as_obj(left)->value, right, OP));
        if (b.take(right))
            return qv::wrap_new(arith_operator_reflected(qv::as_obj(right)->value, left, OP));
        Py_RETURN_NOTIMPLEMENTED;
    });
}

PyObject* nb_power(PyObject* base, PyObject* exp, PyObject* mod) noexcept {
    return py::guard([&]() -> PyObject* {
        if (mod != Py_None) Py_RETURN_NOTIMPLEMENTED;
        Held b;
        if (!b.take(base)) Py_RETURN_NOTIMPLEMENTED;
        const core::Array& x = qv::as_obj(base)->value.data;
        if (qv::is_ndarray(exp)) {
            qv::ArrayRef o = qv::ArrayRef::shared(exp);
            core::Array r;
            {
                py::AllowThreads nogil;
                r = broadcast_binary_op<Power>(x, o->data);
            }
            return qv::wrap_new(std::move(r));
        }
        double e;
        if (py::try_f64(exp, e)) {
            core::Array r;
            {
                py::AllowThreads nogil;
                r = scalar_map(x, [e](double v) { return std::pow(v, e); });
            }
            return qv::wrap_new(std::move(r));
        }
        PyErr_Clear();
        unsupported();
    });
}

py::Slot s_add("ndarray", Py_nb_add, reinterpret_cast<void*>(nb_arith<ArithOp::Add>));
py::Slot s_sub("ndarray", Py_nb_subtract, reinterpret_cast<void*>(nb_arith<ArithOp::Subtract>));
py::Slot s_mul("ndarray", Py_nb_multiply, reinterpret_cast<void*>(nb_arith<ArithOp::Multiply>));
py::Slot s_div("ndarray", Py_nb_true_divide, reinterpret_cast<void*>(nb_arith<ArithOp::Divide>));
py::Slot s_pow("ndarray", Py_nb_power, reinterpret_cast<void*>(nb_power));

// --- module functions -----------------------------------------------------------------

template <class Op, bool HasComplex, ArithOp COp>
PyObject* binary_function(const py::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    py::Args a = sig.parse(args, nargs, kwnames);
    qv::ArrayRef x1 = qv::ArrayRef::shared_arg(a[0], "x1");
    qv::ArrayRef x2 = qv::ArrayRef::shared_arg(a[1], "x2");
    if constexpr (HasComplex) {
        if (x1->imag || x2->imag)
            return qv::wrap_new(
                complex_result(complex_broadcast_arith(complex_parts(*x1), complex_parts(*x2), COp)));
    }
    return qv::wrap_new(broadcast_binary_op<Op>(x1->data, x2->data));
}

#define QV_BINARY_FUNCTION(NAME, OP, CPLX, COP)                                              \
    PyObject* NAME##_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,               \
                          PyObject* kwnames) {                                              \
        static const py::Signature sig(#NAME, {{"x1"}, {"x2"}});                            \
        return binary_function<OP, CPLX, COP>(sig, args, nargs, kwnames);                   \
    }                                                                                       \
    py::Function reg_##NAME(#NAME, py::fast<NAME##_impl>, #NAME "(x1, x2)\n--\n\n");

QV_BINARY_FUNCTION(add, Add, true, ArithOp::Add)
QV_BINARY_FUNCTION(subtract, Subtract, true, ArithOp::Subtract)
QV_BINARY_FUNCTION(multiply, Multiply, true, ArithOp::Multiply)
QV_BINARY_FUNCTION(divide, Divide, true, ArithOp::Divide)
QV_BINARY_FUNCTION(power, Power, false, ArithOp::Add)
QV_BINARY_FUNCTION(mod_, Mod, false, ArithOp::Add)

#undef QV_BINARY_FUNCTION

}  // namespace

bool is_complex_operand(PyObject* obj) {
    if (PyComplex_Check(obj)) return true;
    if (!qv::is_ndarray(obj)) return false;
    py::BorrowFlag& f = qv::as_obj(obj)->borrow_flag;
    if (!py::try_borrow_shared(f)) return false;
    const bool c = qv::as_obj(obj)->value.imag.has_value();
    py::release_shared(f);
    return c;
}

qv::NdArray arith_operator(const qv::NdArray& self, PyObject* other, ArithOp op) {
    return arith_core<false>(self, other, op);
}

qv::NdArray arith_operator_reflected(const qv::NdArray& self, PyObject* other, ArithOp op) {
    return arith_core<true>(self, other, op);
}

}  // namespace bc

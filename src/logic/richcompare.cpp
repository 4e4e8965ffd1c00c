// ==, !=, <, <=, >, >= of ndarray: self's real parts against a number or
// another ndarray, on the arithmetic operators' road (interpreter lock
// released around the element work only).  With this slot and no hash slot,
// arrays are unhashable.
#include "array/ndarray.h"
#include "broadcast/arith.h"
#include "logic/formulas.h"
#include "py/module.h"

namespace logic {

namespace {

using Compare = core::Array (*)(const core::Array&, PyObject*);

// By the interpreter's comparison code (Py_LT .. Py_GE).
constexpr Compare kByCode[] = {
    bc::real_operator<Less>,    bc::real_operator<LessEqual>, bc::real_operator<Equal>,
    bc::real_operator<NotEqual>, bc::real_operator<Greater>,  bc::real_operator<GreaterEqual>,
};

PyObject* richcompare(PyObject* self, PyObject* other, int code) {
    return py::guard([&]() -> PyObject* {
        if (code < Py_LT || code > Py_GE) py::raise(PyExc_SystemError, "invalid compareop");
        qv::ArrayRef s = qv::ArrayRef::shared_self(self);
        return qv::wrap_new(kByCode[code](s->data, other));
    });
}

py::Slot s_richcompare("ndarray", Py_tp_richcompare, reinterpret_cast<void*>(richcompare));

}  // namespace

}  // namespace logic

// Typed conversions of Python objects. The plain forms throw PyErrSet with the
// interpreter's own error; the arg_ forms also add the note
// "while processing 'name'" (the argument note).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <complex>
#include <cstdint>
#include <string>

#include "core/scalar.h"
#include "py/error.h"

namespace py {

// Bare class name of an object's type ("int", "ndarray").
const char* type_name(PyObject* o);
// The type-check TypeError: "'X' object is not an instance of 'T'", or
// "'None' is not an instance of 'T'".
[[noreturn]] void raise_not_instance(PyObject* o, const char* expected);

// Whether objects of type t have a length slot (sequences, mappings and the
// arrays of other libraries), whatever their length says of one object.
inline bool has_length(PyTypeObject* t) {
    return (t->tp_as_sequence && t->tp_as_sequence->sq_length) ||
           (t->tp_as_mapping && t->tp_as_mapping->mp_length);
}

// Whether o is a complex number in any form: a complex (or subclass), or an
// object whose type defines __complex__ (NumPy's complex scalars), except
// numbers that the numeric tower calls real or not complex (Fraction,
// Decimal) and sized containers (NumPy arrays) other than those without axes
// whose buffer holds a complex number.  Failed, with the error set, when the
// tower test itself fails.
enum class ComplexTest : std::uint8_t { No, Yes, Failed };
ComplexTest complex_test(PyObject* o);
// The TypeError the interpreter's float conversion raises for a Python
// complex, or for an object of a class without a float slot.
void raise_not_real(PyObject* o);

// ndarray's float and int slots.  An array is no number, not even with one
// element, and without them float() and int() would read its buffer as the
// text of one: they raise TypeError naming .item().
PyObject* array_not_a_number(PyObject* o);
// Whether o's class has that float slot.  The conversions here refuse such an
// object before calling it, with the error of the interpreter's own float
// conversion for a class without one.
inline bool float_refused(PyObject* o) {
    const PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
    return nb && nb->nb_float == array_not_a_number;
}

// The interpreter's float protocol, for an object known not to be a complex
// number, nor one whose float slot only refuses.
inline bool interpreter_f64(PyObject* o, double& out) {
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return false;
    out = v;
    return true;
}
// The float slot of o's type called directly, where it is known to be C code
// of a plain number type (an array of another library): the interpreter's
// checks around it cost about as much as the slot.  Only an exact float is
// read; anything else is false, with any error set.
inline bool slot_f64(PyObject* o, double& out) {
    PyObject* const f = Py_TYPE(o)->tp_as_number->nb_float(o);
    if (!f) return false;
    const bool exact = PyFloat_CheckExact(f);
    if (exact) out = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    return exact;
}
// The same for any object known not to be a complex number.
inline bool try_real_f64(PyObject* o, double& out) {
    if (float_refused(o)) {
        raise_not_real(o);
        return false;
    }
    return interpreter_f64(o, out);
}

// How a float conversion ended: read, refused as a complex number (no error
// set: callers that take complex numbers go on without one to discard), or
// failed with its error set.
enum class RealRead : std::uint8_t { Read, Complex, Failed };

// Float conversion: a float is read directly, a complex number is refused,
// anything else goes through the interpreter's float protocol.
inline RealRead read_f64(PyObject* o, double& out) {
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return RealRead::Read;
    }
    // Complex numbers of other libraries may have a float method that drops
    // the imaginary part with only a warning.
    if (!PyLong_Check(o)) {
        switch (complex_test(o)) {
        case ComplexTest::Yes:
            return RealRead::Complex;
        case ComplexTest::Failed:
            return RealRead::Failed;
        case ComplexTest::No:
            break;
        }
    }
    return try_real_f64(o, out) ? RealRead::Read : RealRead::Failed;
}

// The same, a complex number refused with the TypeError a Python complex gets.
inline bool try_f64(PyObject* o, double& out) {
    switch (read_f64(o, out)) {
    case RealRead::Read:
        return true;
    case RealRead::Complex:
        raise_not_real(o);
        return false;
    case RealRead::Failed:
        return false;
    }
    return false;
}
double to_f64(PyObject* o);
// Complex value by the interpreter's complex protocol; false with its error set.
inline bool try_c128(PyObject* o, Py_complex& out) {
    if (float_refused(o)) {
        raise_not_real(o);
        return false;
    }
    out = PyComplex_AsCComplex(o);
    return !(out.real == -1.0 && PyErr_Occurred());
}
// Small-int conversion by the index protocol; false with its error set.
bool try_i32(PyObject* o, std::int32_t& out);
std::int32_t to_i32(PyObject* o);
std::int64_t to_i64(PyObject* o);
std::uint64_t to_u64(PyObject* o);
bool to_bool(PyObject* o);           // real booleans only
std::string to_str(PyObject* o);     // str or subclass

// Same, with the argument note on failure.
template <typename F>
auto with_note(const char* name, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const PyErrSet&) {
        add_argument_note(name);
        throw;
    }
}
inline double arg_f64(PyObject* o, const char* name) { return with_note(name, [&] { return to_f64(o); }); }
// An optional float argument: absent (null) gives the default.
inline double arg_f64_or(PyObject* o, const char* name, double fallback) {
    return o ? arg_f64(o, name) : fallback;
}
inline std::int32_t arg_i32(PyObject* o, const char* name) { return with_note(name, [&] { return to_i32(o); }); }
inline std::int64_t arg_i64(PyObject* o, const char* name) { return with_note(name, [&] { return to_i64(o); }); }
inline std::uint64_t arg_u64(PyObject* o, const char* name) { return with_note(name, [&] { return to_u64(o); }); }
inline bool arg_bool(PyObject* o, const char* name) { return with_note(name, [&] { return to_bool(o); }); }
inline std::string arg_str(PyObject* o, const char* name) { return with_note(name, [&] { return to_str(o); }); }

// Python values from native ones.
inline Ref float_obj(double v) { return checked(PyFloat_FromDouble(v)); }
inline Ref int_obj(long long v) { return checked(PyLong_FromLongLong(v)); }
inline Ref uint_obj(unsigned long long v) { return checked(PyLong_FromUnsignedLongLong(v)); }
inline Ref bool_obj(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
inline Ref str_obj(const std::string& s) {
    return checked(PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size())));
}

using core::saturating_i64;

}  // namespace py

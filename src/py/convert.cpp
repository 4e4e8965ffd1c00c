#include "py/convert.h"

#include <climits>
#include <cstring>

namespace py {

const char* type_name(PyObject* o) {
    const char* n = Py_TYPE(o)->tp_name;
    const char* dot = std::strrchr(n, '.');
    return dot ? dot + 1 : n;
}

void raise_not_instance(PyObject* o, const char* expected) {
    if (o == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
    } else {
        PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", type_name(o),
                     expected);
    }
    throw PyErrSet{};
}

double to_f64(PyObject* o) {
    double v;
    if (!try_f64(o, v)) throw PyErrSet{};
    return v;
}

Py_complex to_c128(PyObject* o) {
    const Py_complex c = PyComplex_AsCComplex(o);
    if (c.real == -1.0 && PyErr_Occurred()) throw PyErrSet{};
    return c;
}

static Ref index_of(PyObject* o) {
    if (PyLong_Check(o)) return Ref::borrow(o);
    return checked(PyNumber_Index(o));
}

std::int32_t to_i32(PyObject* o) {
    Ref i = index_of(o);
    long long v = PyLong_AsLongLong(i.get());
    if (v == -1 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw PyErrSet{};
        PyErr_Clear();
        v = LLONG_MAX;
    }
    if (v < INT32_MIN || v > INT32_MAX)
        raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    return static_cast<std::int32_t>(v);
}

std::int64_t to_i64(PyObject* o) {
    Ref i = index_of(o);
    long long v = PyLong_AsLongLong(i.get());
    if (v == -1 && PyErr_Occurred()) throw PyErrSet{};
    return v;
}

std::uint64_t to_u64(PyObject* o) {
    Ref i = index_of(o);
    unsigned long long v = PyLong_AsUnsignedLongLong(i.get());
    if (v == (unsigned long long)-1 && PyErr_Occurred()) throw PyErrSet{};
    return v;
}

bool to_bool(PyObject* o) {
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    raise_not_instance(o, "bool");
}

std::string to_str(PyObject* o) {
    if (!PyUnicode_Check(o)) raise_not_instance(o, "str");
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) throw PyErrSet{};
    return std::string(s, std::size_t(n));
}

}  // namespace py

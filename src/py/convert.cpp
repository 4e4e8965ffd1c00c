#include "py/convert.h"

#include <climits>
#include <cstring>

#include "py/names.h"
#include "py/recursion.h"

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

// Imported per call: only types with __complex__ get here, and a cached
// class would outlive its interpreter (the plain import call is the one that
// returns a loaded module without running import machinery in Python).  A
// number of the numeric tower is complex when it is Complex and not Real
// (Fraction is Real, Decimal only a Number); an object outside the tower is
// complex by its __complex__ alone.
static bool complex_by_numeric_tower(PyObject* o) {
    Ref numbers = checked(PyImport_ImportModuleLevel("numbers", nullptr, nullptr, nullptr, 0));
    auto is_a = [&](const char* abc) {
        Ref cls = checked(PyObject_GetAttrString(numbers.get(), abc));
        const int r = PyObject_IsInstance(o, cls.get());
        if (r < 0) throw PyErrSet{};
        return r == 1;
    };
    if (is_a("Real")) return false;
    if (is_a("Complex")) return true;
    return !is_a("Number");
}

// A sized object without axes (a 0-d array of another library) whose buffer
// holds one complex number: its float method, where it has one, may drop the
// imaginary part with only a warning.  Told by the buffer alone where the
// length is C code, which for a 0-d array would raise an error only to be
// discarded; a subclass's length, which may be Python code, has its say
// first.  Any strides are taken, so that an array with axes is no error
// either.
static bool complex_without_axes(PyObject* o) {
    if (PyType_HasFeature(Py_TYPE(o), Py_TPFLAGS_HEAPTYPE)) {
        if (PyObject_Size(o) >= 0) return false;
        discard_error();
    }
    if (!PyObject_CheckBuffer(o)) return false;
    Py_buffer view;
    if (PyObject_GetBuffer(o, &view, PyBUF_RECORDS_RO) < 0) {
        discard_error();
        return false;
    }
    const char* f = view.format ? view.format : "B";
    if (*f != '\0' && std::strchr("@=<>!", *f)) ++f;  // the byte order
    const bool complex = view.ndim == 0 && *f == 'Z';
    PyBuffer_Release(&view);
    return complex;
}

static bool is_complex_number(PyObject* o) {
    if (PyFloat_CheckExact(o) || PyLong_CheckExact(o)) return false;
    if (PyComplex_CheckExact(o)) return true;
    PyTypeObject* t = Py_TYPE(o);
    // Looked up first: it answers for most types from the interpreter's method
    // cache, where the subclass tests below walk the type's bases.  complex
    // itself defines __complex__.
    if (!_PyType_Lookup(t, interned<"__complex__">())) return false;
    if (PyComplex_Check(o)) return true;
    if (PyFloat_Check(o) || PyLong_Check(o)) return false;
    // Arrays of other libraries offer __complex__ for their one-element case
    // and convert to float themselves, but for complex items without axes.
    return has_length(t) ? complex_without_axes(o) : complex_by_numeric_tower(o);
}

ComplexTest complex_test(PyObject* o) {
    try {
        return is_complex_number(o) ? ComplexTest::Yes : ComplexTest::No;
    } catch (const PyErrSet&) {
        return ComplexTest::Failed;
    }
}

void raise_not_real(PyObject* o) {
    PyErr_Format(PyExc_TypeError, "must be real number, not %.50s", Py_TYPE(o)->tp_name);
}

PyObject* array_not_a_number(PyObject*) {
    PyErr_SetString(PyExc_TypeError, "an ndarray is not a number: use .item() for its value");
    return nullptr;
}

double to_f64(PyObject* o) {
    double v;
    if (!try_f64(o, v)) throw PyErrSet{};
    return v;
}

// o as an int by the index protocol (an int is itself): a new reference, or
// null with the error set.
static PyObject* new_index(PyObject* o) {
    return PyLong_Check(o) ? Py_NewRef(o) : PyNumber_Index(o);
}

static Ref index_of(PyObject* o) { return checked(new_index(o)); }

bool try_i32(PyObject* o, std::int32_t& out) {
    const Ref i = Ref::steal(new_index(o));
    if (!i) return false;
    long long v = PyLong_AsLongLong(i.get());
    if (v == -1 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
        PyErr_Clear();
        v = LLONG_MAX;
    }
    if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = static_cast<std::int32_t>(v);
    return true;
}

std::int32_t to_i32(PyObject* o) {
    std::int32_t v;
    if (!try_i32(o, v)) throw PyErrSet{};
    return v;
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

/*
 * Turns native failures into the interpreter's pending error. The raise functions set that error
 * and then throw the empty PyErrSet, so the message travels in the interpreter's state, not in the
 * C++ exception. When a guard catches something, set_error_from_current_exception maps it to a
 * Python error by its C++ type, and keeps the one already pending behind a PyErrSet.
 */
#include "py/error.h"

#include <new>
#include <string>

namespace py {

void raise(PyObject* type, const char* msg) {
    PyErr_SetString(type, msg);
    throw PyErrSet{};
}

// The whole text, embedded NULs included (it may quote a caller's string).
namespace {
void set_text(PyObject* type, const std::string& msg) noexcept {
    // Invalid UTF-8 becomes U+FFFD; if no string can be made, the decoder's own error stays
    // pending.
    if (PyObject* s = PyUnicode_DecodeUTF8(msg.data(), Py_ssize_t(msg.size()), "replace")) {
        PyErr_SetObject(type, s);
        Py_DECREF(s);
    }
}

void set_shape_error(const core::ShapeError& e) noexcept {
    if (PyObject* exc = shape_error_to_value_error(e)) {
        PyErr_SetObject(PyExc_ValueError, exc);
        Py_DECREF(exc);
    }
}
}  // namespace

void raise(PyObject* type, const std::string& msg) {
    set_text(type, msg);
    throw PyErrSet{};
}

PyObject* shape_error_to_value_error(const core::ShapeError& e) {
    return PyObject_CallFunction(PyExc_ValueError, "s", core::shape_error_text(e.kind));
}

void raise_shape_error(const core::ShapeError& e) {
    set_shape_error(e);
    throw PyErrSet{};
}

void set_error_from_current_exception() noexcept {
    try {
        // Rethrown only to sort it by type; outside a catch block this would call std::terminate.
        throw;
    } catch (const PyErrSet&) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const core::ShapeError& e) {
        set_shape_error(e);
    } catch (const core::Error& e) {
        set_text(PyExc_ValueError, e.text);
    } catch (const std::bad_alloc&) {
        // Must precede the std::exception handler, its base, or it would end as SystemError.
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown native error");
    }
}

// The pending exception is taken out first, since Python code must not be called with an error
// set, then put back.
void add_argument_note(const char* name) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* value = PyErr_GetRaisedException();
#else
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value && tb) PyException_SetTraceback(value, tb);
#endif
    if (value) {
        // A note that cannot be attached is dropped; the error itself stands.
        PyObject* note = PyUnicode_FromFormat("while processing '%s'", name);
        // Exceptions have no add_note before Python 3.11, so there the call fails and the note is
        // dropped.
        PyObject* r = note ? PyObject_CallMethod(value, "add_note", "O", note) : nullptr;
        Py_XDECREF(note);
        Py_XDECREF(r);
        if (!r) PyErr_Clear();
    }
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(value);
#else
    PyErr_Restore(type, value, tb);
#endif
}

}  // namespace py

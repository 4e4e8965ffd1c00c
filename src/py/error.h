// Error model of the binding layer.
//
// Native code reports failures by throwing:
//   - core::Error (a message)            -> ValueError with that message
//   - core::ShapeError                   -> ValueError with the shape-error text
//   - std::bad_alloc                     -> MemoryError
//   - py::PyErrSet                       -> a Python error is already set
// Every entry point runs its body through py::guard, which converts whatever
// was thrown into the pending Python error and returns the failure value.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "core/error.h"
#include "py/ref.h"

namespace py {

// Thrown after a Python error has been set.
struct PyErrSet {};

[[noreturn]] void raise(PyObject* type, const char* msg);
[[noreturn]] void raise(PyObject* type, const std::string& msg);
// Throws PyErrSet when o is null (a failed C-API call), else returns o.
inline PyObject* check(PyObject* o) {
    if (!o) throw PyErrSet{};
    return o;
}
inline Ref checked(PyObject* o) { return Ref::steal(check(o)); }

// Sets the Python error matching the exception currently being handled.
// Must be called from inside a catch block.
void set_error_from_current_exception() noexcept;

// The shape-error ValueError ("ShapeError/<Kind>: <description>"), not yet
// raised; null with a Python error set if it cannot be built.
PyObject* shape_error_to_value_error(const core::ShapeError& e);
// Raises it.
[[noreturn]] void raise_shape_error(const core::ShapeError& e);

// Adds the note "while processing 'name'" to the pending exception.
void add_argument_note(const char* name) noexcept;

template <typename F>
PyObject* guard(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

// For slots that report failure as -1 (int, or Py_ssize_t for lengths).
template <typename R = int, typename F>
R guard_int(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

// Releases the interpreter lock for the lifetime of the object.
class AllowThreads {
public:
    AllowThreads() : state_(PyEval_SaveThread()) {}
    ~AllowThreads() { PyEval_RestoreThread(state_); }
    AllowThreads(const AllowThreads&) = delete;
    AllowThreads& operator=(const AllowThreads&) = delete;

private:
    PyThreadState* state_;
};

// Runs f with the interpreter lock released; exceptions propagate after the
// lock is taken back.
template <typename F>
auto without_gil(F&& f) -> decltype(f()) {
    AllowThreads nogil;
    return f();
}

}  // namespace py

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

#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "core/error.h"
#include "core/room.h"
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

// A thread that takes the interpreter lock back while the interpreter shuts
// down is ended by a forced unwind (pthread_exit). It must pass through our
// frames: the guards rethrow it and are not noexcept.
// The unwind carries no object, so the handler's reference is bound to none,
// which the sanitizer's check of reference bindings reports: the guards' own
// code is left out of its checks (the bodies they run keep them).
#if defined(__GLIBCXX__)
#define QV_PASS_THREAD_EXIT \
    catch (abi::__forced_unwind&) { throw; }
#define QV_PASSES_THREAD_EXIT __attribute__((no_sanitize("undefined")))
#else
#define QV_PASS_THREAD_EXIT
#define QV_PASSES_THREAD_EXIT
#endif

template <typename F>
QV_PASSES_THREAD_EXIT PyObject* guard(F&& body) {
    if (!core::ready_to_throw()) return PyErr_NoMemory();
    try {
        return body();
    }
    QV_PASS_THREAD_EXIT
    catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

// For slots that report failure as -1 (int, or Py_ssize_t for lengths).
template <typename R = int, typename F>
QV_PASSES_THREAD_EXIT R guard_int(F&& body) {
    if (!core::ready_to_throw()) {
        PyErr_NoMemory();
        return -1;
    }
    try {
        return body();
    }
    QV_PASS_THREAD_EXIT
    catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

// Runs f with the interpreter lock released; exceptions propagate after the
// lock is taken back. The lock is never taken back while an exception is in
// flight: at shutdown that would end the thread in the middle of unwinding.
template <typename F>
auto without_gil(F&& f) -> decltype(f()) {
    std::exception_ptr err;
    PyThreadState* state = PyEval_SaveThread();
    if constexpr (std::is_void_v<decltype(f())>) {
        try {
            f();
        } catch (...) {
            err = std::current_exception();
        }
        PyEval_RestoreThread(state);
        if (err) std::rethrow_exception(err);
    } else {
        std::optional<decltype(f())> result;
        try {
            result.emplace(f());
        } catch (...) {
            err = std::current_exception();
        }
        PyEval_RestoreThread(state);
        if (err) std::rethrow_exception(err);
        return std::move(*result);
    }
}

}  // namespace py

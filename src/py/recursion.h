// Guard for code that recurses once per level of a user's nesting (nested
// lists, tolist chains). The interpreter's limit can be raised at will, so a
// fixed cap of our own keeps the native stack safe whatever it is set to.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "core/smallblocks.h"
#include "py/convert.h"
#include "py/error.h"

namespace py {

inline constexpr int kMaxNesting = 1000;

class NestingGuard {
public:
    explicit NestingGuard(const char* where) {
        if (depth() >= kMaxNesting) {
            PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
            throw PyErrSet{};
        }
        if (Py_EnterRecursiveCall(where)) throw PyErrSet{};
        ++depth();
    }
    ~NestingGuard() {
        --depth();
        Py_LeaveRecursiveCall();
    }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    static int& depth() {
        static thread_local int d QV_TLS_FAST = 0;
        return d;
    }
};

// Clears a pending error that a conversion chooses to discard; memory
// exhaustion and runaway recursion are passed on instead.
inline void discard_error() {
    // A plain TypeError, the usual refusal, is looked at no further.
    PyObject* const type = PyErr_Occurred();
    if (type != PyExc_TypeError && (PyErr_GivenExceptionMatches(type, PyExc_MemoryError) ||
                                    PyErr_GivenExceptionMatches(type, PyExc_RecursionError)))
        throw PyErrSet{};
    PyErr_Clear();
}

// The signed 64-bit conversion, its failure discarded as above (false).
// Without __index__ it can only fail: spare building the TypeError and
// unwinding it for every slice, list and array that comes this way.
inline bool try_i64(PyObject* o, std::int64_t& out) {
    if (!PyLong_Check(o) && !PyIndex_Check(o)) return false;
    try {
        out = to_i64(o);
        return true;
    } catch (const PyErrSet&) {
        discard_error();
        return false;
    }
}

}  // namespace py

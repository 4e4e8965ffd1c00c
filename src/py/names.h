// Attribute names as interned str objects, made once per thread and
// interpreter instead of once per call.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/smallblocks.h"
#include "py/error.h"

namespace py {

template <std::size_t N>
struct NameText {
    char text[N];
    // Implicit, so that a string literal can be the template argument.
    constexpr NameText(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// Keeps `name` (a new reference, null with the error set) for the calling
// interpreter, in a dict of the interpreter's own that goes when it does, and
// returns it borrowed; null with the error set when it cannot be kept.
PyObject* keep_for_interpreter(PyObject* name);

// The interned name, borrowed.  It must not outlive the interpreter that
// made it, nor be kept by every thread that meets it (threads come and go),
// so each interpreter keeps it once and each thread remembers it for the
// interpreter it last met.
template <NameText S>
PyObject* interned() {
    static thread_local std::int64_t interp QV_TLS_FAST = -1;
    static thread_local PyObject* name QV_TLS_FAST = nullptr;
    const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id != interp) {
        name = check(keep_for_interpreter(PyUnicode_InternFromString(S.text)));
        interp = id;
    }
    return name;
}

}  // namespace py

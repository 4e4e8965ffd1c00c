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

// The interned name, borrowed.  A name kept for the whole process could
// outlive the interpreter that made it, so each thread remakes it when it
// meets another interpreter; each one made is kept for good (one per
// interpreter a thread has run in).
template <NameText S>
PyObject* interned() {
    static thread_local std::int64_t interp QV_TLS_FAST = -1;
    static thread_local PyObject* name QV_TLS_FAST = nullptr;
    const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id != interp) {
        name = check(PyUnicode_InternFromString(S.text));
        interp = id;
    }
    return name;
}

}  // namespace py

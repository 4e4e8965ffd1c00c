// Sequence arguments: a list or tuple (or a subclass), or any other instance
// of the sequence abstract base class. A str is refused, although it is a
// sequence; any other object is the type-check TypeError naming 'Sequence'.
// Items convert one by one with the scalar conversions of py/convert.h.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <vector>

#include "py/convert.h"
#include "py/ref.h"

namespace py {

// The items as a list or tuple (a snapshot for other sequences).
Ref sequence_items(PyObject* o);

std::vector<double> to_f64_seq(PyObject* o);
std::vector<std::int64_t> to_i64_seq(PyObject* o);
std::vector<std::uint64_t> to_u64_seq(PyObject* o);

inline std::vector<double> arg_f64_seq(PyObject* o, const char* name) {
    return with_note(name, [&] { return to_f64_seq(o); });
}
inline std::vector<std::int64_t> arg_i64_seq(PyObject* o, const char* name) {
    return with_note(name, [&] { return to_i64_seq(o); });
}
inline std::vector<std::uint64_t> arg_u64_seq(PyObject* o, const char* name) {
    return with_note(name, [&] { return to_u64_seq(o); });
}

}  // namespace py

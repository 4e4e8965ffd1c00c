// Helpers of the serial element functions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "array/ndarray.h"
#include "broadcast/engine.h"
#include "core/array.h"
#include "py/args.h"

namespace qv::numeric {

// 10^n by square-and-multiply over the bits of |n| (not pow: the last bit may
// differ from the nearest double for |n| > 22, and results follow that).
double pow10_int(std::int32_t n);

// Split of one value into mantissa in [0.5, 1) and a power of two.
std::pair<double, std::int64_t> frexp_value(double v);

// The module entry of a rule over x and nothing else (signbit, rint, the
// bitwise unary maps, ...): serial at every size, the interpreter lock held.
template <const char* Name, double (*Rule)(double)>
PyObject* rule_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig(Name, {{"x"}});
    py::Args a = sig.parse(args, nargs, kw);
    ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    return wrap_new(bc::serial_map(x->data, [](double v) { return Rule(v); }));
}

}  // namespace qv::numeric

// The entry of a shape function of one array `a` and nothing else: a shared
// borrow for the call, the result a new array.
#pragma once

#include "array/ndarray.h"
#include "py/args.h"

namespace qv::manip_entry {

template <const char* Name, NdArray (*Core)(const NdArray&)>
PyObject* array_core_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig(Name, {{"a"}});
    py::Args a = sig.parse(args, nargs, kw);
    ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    return wrap_new(Core(*x));
}

}  // namespace qv::manip_entry

#include "py/names.h"

#include "py/ref.h"

namespace py {

PyObject* keep_for_interpreter(PyObject* name) {
    if (!name) return nullptr;
    const Ref own = Ref::steal(name);
    PyObject* const shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (!shared) {
        if (!PyErr_Occurred()) PyErr_NoMemory();
        return nullptr;
    }
    // Every extension shares that dict: ours keep their names in one of
    // their own.
    const Ref key = Ref::steal(PyUnicode_InternFromString("trelvan.names"));
    const Ref fresh = Ref::steal(PyDict_New());
    if (!key || !fresh) return nullptr;
    PyObject* const names = PyDict_SetDefault(shared, key.get(), fresh.get());
    if (!names) return nullptr;
    return PyDict_SetDefault(names, name, name);
}

}  // namespace py

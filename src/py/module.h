// Registration of module functions, class members and submodules.
//
// Each source file registers its own entry points with static registrar
// objects; the module's execution step then adds them in its fixed order.
//
//   static PyObject* zeros_impl(PyObject* mod, PyObject* const* args,
//                               Py_ssize_t nargs, PyObject* kwnames);
//   static py::Function reg_zeros("zeros", py::fast<zeros_impl>, "zeros(shape)\n--\n\n");
//
//   static py::Method m_copy("ndarray", "copy", py::noargs<copy_impl>, "copy($self)\n--\n\n");
//   static py::Getter g_shape("ndarray", "shape", shape_getter);
//   static py::Slot s_repr("ndarray", Py_tp_repr, (void*)ndarray_repr);
//
// impl bodies may throw (see py/error.h); the fast<>/noargs<> adaptors catch.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "py/error.h"
#include "py/ref.h"

namespace py {

using FastFn = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
using NoArgFn = PyObject* (*)(PyObject*, PyObject*);

template <PyObject* (*F)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyObject* fast_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
    return guard([&] { return F(self, args, nargs, kwnames); });
}
template <PyObject* (*F)(PyObject*)>
PyObject* noargs_entry(PyObject* self, PyObject*) {
    return guard([&] { return F(self); });
}
template <PyObject* (*F)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
inline constexpr FastFn fast = &fast_entry<F>;
template <PyObject* (*F)(PyObject*)>
inline constexpr NoArgFn noargs = &noargs_entry<F>;

// A module function, registered under a key: its Python name, or
// "name#tag" when two functions share one name.
struct Function {
    Function(const char* key, FastFn fn, const char* doc);
    Function(const char* key, NoArgFn fn, const char* doc);
};
// Raises SystemError naming a registered function that no add_functions list
// placed (a key missing from, or misspelt in, the registration order).
void check_all_functions_placed();

// Class members, registered by class name.
struct Method {
    Method(const char* cls, const char* name, FastFn fn, const char* doc);
    Method(const char* cls, const char* name, NoArgFn fn, const char* doc);
};
struct Getter {
    Getter(const char* cls, const char* name, getter fn, const char* doc = nullptr);
};
struct Slot {
    Slot(const char* cls, int slot, void* fn);
};

// A class built with PyType_FromSpec from its own slots plus every member
// registered for its name. method_order and getter_order list the names that
// go first, in that order (the rest follow in registration order).
struct ClassSpec {
    const char* name;  // bare class name
    const char* doc;
    int basicsize;
    unsigned int flags;  // extra flags, e.g. Py_TPFLAGS_DISALLOW_INSTANTIATION
    std::vector<PyType_Slot> slots;
    std::vector<const char*> method_order;
    std::vector<const char*> getter_order = {};
};
PyTypeObject* create_class(const ClassSpec& spec);

// Process-wide once-initialised holder of a class's type object.
class TypeCell {
public:
    template <typename Make>
    PyTypeObject* get(Make&& make) {
        PyTypeObject* t = p_.load(std::memory_order_acquire);
        if (t) return t;
        PyTypeObject* fresh = make();
        if (!fresh) throw PyErrSet{};
        PyTypeObject* expected = nullptr;
        if (!p_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
            Py_DECREF(fresh);
            return expected;
        }
        return fresh;
    }
    PyTypeObject* peek() const { return p_.load(std::memory_order_acquire); }

private:
    std::atomic<PyTypeObject*> p_{nullptr};
};

// Module building.
Ref new_module_function(PyObject* module, const PyMethodDef* def);
void module_add(PyObject* module, const char* name, PyObject* obj);
// Adds the registered functions with these keys, in order; keys that have no
// registration yet are skipped.
void add_functions(PyObject* module, std::initializer_list<const char*> keys);
void add_class(PyObject* module, PyTypeObject* type);
// Classes owned by other subsystems, looked up by name at module build time.
struct ClassFactory {
    ClassFactory(const char* name, PyTypeObject* (*get)());
};
// Adds the registered class of that name, if any.
void add_registered_class(PyObject* module, const char* name);
Ref new_submodule(const char* name);

}  // namespace py

#include "py/module.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "py/convert.h"

namespace py {

namespace {

struct FunctionEntry {
    FunctionEntry(const char* k, const PyMethodDef& d) : key(k), def(d) {}
    std::string key;
    PyMethodDef def;
    // Added to a module by the execution step, which free-threaded
    // interpreters may run on two threads at once.
    std::atomic<bool> placed{false};
};

// deque: stable addresses for the PyMethodDef records the interpreter keeps.
std::deque<FunctionEntry>& functions() {
    static std::deque<FunctionEntry> f;
    return f;
}

struct ClassMembers {
    std::vector<PyMethodDef> methods;
    std::vector<PyGetSetDef> getters;
    std::vector<PyType_Slot> slots;
};

std::map<std::string, ClassMembers>& classes() {
    static std::map<std::string, ClassMembers> c;
    return c;
}

const char* python_name(const char* key) {
    // "group.name#tag" -> "name"; the registry keeps a copy for the method record.
    const char* start = std::strrchr(key, '.');
    start = start ? start + 1 : key;
    const char* hash = std::strchr(start, '#');
    if (start == key && !hash) return key;
    static std::deque<std::string> names;
    names.emplace_back(start, hash ? std::size_t(hash - start) : std::strlen(start));
    return names.back().c_str();
}

// The members whose names are listed first, in that order, then the rest in
// registration order.
template <typename T, typename Name>
std::vector<T> ordered(const std::vector<T>& members, const std::vector<const char*>& first,
                       Name name_of) {
    std::vector<T> out;
    std::vector<bool> used(members.size(), false);
    for (const char* name : first) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!used[i] && std::strcmp(name_of(members[i]), name) == 0) {
                out.push_back(members[i]);
                used[i] = true;
            }
        }
    }
    for (std::size_t i = 0; i < members.size(); ++i)
        if (!used[i]) out.push_back(members[i]);
    return out;
}

}  // namespace

Function::Function(const char* key, FastFn fn, const char* doc) {
    functions().emplace_back(
        key, PyMethodDef{python_name(key), reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(fn)),
                         METH_FASTCALL | METH_KEYWORDS, doc});
}

Function::Function(const char* key, NoArgFn fn, const char* doc) {
    functions().emplace_back(key, PyMethodDef{python_name(key), fn, METH_NOARGS, doc});
}

static FunctionEntry* find_entry(std::string_view key) {
    for (auto& e : functions())
        if (e.key == key) return &e;
    return nullptr;
}

void check_all_functions_placed() {
    for (const auto& e : functions()) {
        if (!e.placed.load(std::memory_order_relaxed)) {
            PyErr_Format(PyExc_SystemError, "function '%s' is registered but never added",
                         e.key.c_str());
            throw PyErrSet{};
        }
    }
}

Method::Method(const char* cls, const char* name, FastFn fn, const char* doc) {
    classes()[cls].methods.push_back(
        {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(fn)),
         METH_FASTCALL | METH_KEYWORDS, doc});
}

Method::Method(const char* cls, const char* name, NoArgFn fn, const char* doc) {
    classes()[cls].methods.push_back({name, fn, METH_NOARGS, doc});
}

Getter::Getter(const char* cls, const char* name, getter fn, const char* doc) {
    classes()[cls].getters.push_back({name, fn, nullptr, doc, nullptr});
}

Slot::Slot(const char* cls, int slot, void* fn) { classes()[cls].slots.push_back({slot, fn}); }

PyTypeObject* create_class(const ClassSpec& spec) {
    // The tables must outlive the type: they are kept for the whole process.
    // Two threads may build the same class at once (the type cell keeps one),
    // so the tables are only touched under the lock; no Python call is made
    // while it is held.
    static std::mutex tables_lock;
    static std::deque<std::vector<PyMethodDef>> method_tables;
    static std::deque<std::vector<PyGetSetDef>> getter_tables;
    static std::deque<std::string> spec_names;

    std::vector<PyType_Slot> slots = spec.slots;
    const char* spec_name;
    {
        std::lock_guard<std::mutex> hold(tables_lock);
        ClassMembers& members = classes()[spec.name];
        method_tables.push_back(ordered(members.methods, spec.method_order,
                                        [](const PyMethodDef& m) { return m.ml_name; }));
        method_tables.back().push_back({nullptr, nullptr, 0, nullptr});
        getter_tables.push_back(ordered(members.getters, spec.getter_order,
                                        [](const PyGetSetDef& g) { return g.name; }));
        getter_tables.back().push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
        for (const PyType_Slot& s : members.slots) slots.push_back(s);
        slots.push_back({Py_tp_methods, method_tables.back().data()});
        slots.push_back({Py_tp_getset, getter_tables.back().data()});
        spec_names.push_back(std::string("builtins.") + spec.name);
        spec_name = spec_names.back().c_str();
    }
    if (spec.doc) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
    slots.push_back({0, nullptr});

    PyType_Spec ts{};
    ts.name = spec_name;
    ts.basicsize = spec.basicsize;
    ts.itemsize = 0;
    ts.flags = Py_TPFLAGS_DEFAULT | spec.flags;
    ts.slots = slots.data();
    auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&ts));
    // With __module__ "builtins" the interpreter shows tp_name in the repr;
    // keep it to the bare class name.
    if (type) type->tp_name = std::strrchr(type->tp_name, '.') + 1;
    return type;
}

Ref new_module_function(PyObject* module, const PyMethodDef* def) {
    Ref modname = checked(PyModule_GetNameObject(module));
    return checked(PyCMethod_New(const_cast<PyMethodDef*>(def), module, modname.get(), nullptr));
}

void module_add(PyObject* module, const char* name, PyObject* obj) {
    // Names are made per call: a cached object would outlive the interpreter
    // that made it when the module is also imported in a subinterpreter.
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyErrSet{};
        PyErr_Clear();
        all = checked(PyList_New(0));
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) throw PyErrSet{};
    } else if (!PyList_Check(all.get())) {
        raise_not_instance(all.get(), "list");
    }
    Ref pyname = checked(PyUnicode_FromString(name));
    if (PyList_Append(all.get(), pyname.get()) < 0) throw PyErrSet{};
    if (PyObject_SetAttr(module, pyname.get(), obj) < 0) throw PyErrSet{};
}

void add_functions(PyObject* module, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        FunctionEntry* e = find_entry(key);
        if (!e) continue;
        Ref fn = new_module_function(module, &e->def);
        module_add(module, e->def.ml_name, fn.get());
        e->placed.store(true, std::memory_order_relaxed);
    }
}

void add_class(PyObject* module, PyTypeObject* type) {
    Ref name = checked(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
    const char* s = PyUnicode_AsUTF8(name.get());
    if (!s) throw PyErrSet{};
    module_add(module, s, reinterpret_cast<PyObject*>(type));
}

namespace {
std::map<std::string, PyTypeObject* (*)()>& class_factories() {
    static std::map<std::string, PyTypeObject* (*)()> f;
    return f;
}
}  // namespace

ClassFactory::ClassFactory(const char* name, PyTypeObject* (*get)()) {
    class_factories()[name] = get;
}

void add_registered_class(PyObject* module, const char* name) {
    auto it = class_factories().find(name);
    if (it == class_factories().end()) return;
    add_class(module, it->second());
}

Ref new_submodule(const char* name) {
    Ref n = checked(PyUnicode_FromString(name));
    Ref m = checked(PyModule_NewObject(n.get()));
    // Its own __all__ from the start, also while no function fills it.
    Ref all = checked(PyList_New(0));
    if (PyObject_SetAttrString(m.get(), "__all__", all.get()) < 0) throw PyErrSet{};
    return m;
}

}  // namespace py

/*
 * Defines the Python class ndarray and its small companion ArrayFlags. Construction converts the
 * Python argument to an NdArray, takes object memory from a cache or the interpreter's allocator,
 * and builds the value and its borrow flag in place; deallocation undoes these steps by hand.
 * Attribute getters go through one template that holds a shared borrow while a plain function
 * reads the value. Both type objects are created on first use through a TypeCell, and the static
 * Getter and Slot objects supply attributes to the classes by class name.
 */
#include "array/ndarray.h"

#include <cstring>
#include <new>

#include "array/convert.h"
#include "core/smallblocks.h"
#include "py/args.h"
#include "py/module.h"

namespace qv {

namespace {

py::TypeCell flags_cell;

// Object memory comes from a per-thread cache of freed objects (the class
// cannot be subclassed, so every instance has this size).  It is plain
// malloc memory, so a thread may give its cached objects back at exit
// without holding the interpreter lock.  Free-threaded interpreters find
// objects through their own allocator's heaps: there it is used directly,
// cleared, since object initialisation there leaves some header fields alone.
#ifdef Py_GIL_DISABLED
void* object_memory() noexcept { return PyObject_Calloc(1, sizeof(NdArrayObject)); }
// Must stay the counterpart of object_memory in the same preprocessor branch, as memory from one
// allocator may not be returned to the other.
void ndarray_free(void* o) noexcept { PyObject_Free(o); }
#else
using ObjectCache = core::SmallBlocks<sizeof(NdArrayObject), 64>;
void* object_memory() noexcept { return ObjectCache::take(); }
void ndarray_free(void* o) noexcept { ObjectCache::give(o); }
#endif

// The class's tp_alloc slot. It clears the memory because it constructs no fields itself, and it
// reports failure by setting the Python error and returning null, as C callers expect;
// alloc_ndarray throws instead. The item count is ignored because the object has a fixed size.
PyObject* ndarray_alloc(PyTypeObject* type, Py_ssize_t) noexcept {
    void* mem = object_memory();
    if (!mem) return PyErr_NoMemory();
    std::memset(mem, 0, sizeof(NdArrayObject));
    return PyObject_Init(static_cast<PyObject*>(mem), type);
}

// The type pointer is read first, since the object's memory is gone after ndarray_free. The type
// reference is dropped last: it is the one PyObject_Init took for this instance, and releasing it
// may destroy the type.
void ndarray_dealloc(PyObject* o) {
    PyTypeObject* tp = Py_TYPE(o);
    NdArrayObject* self = as_obj(o);
    self->value.~NdArray();
    self->borrow_flag.~atomic();
    ndarray_free(o);
    Py_DECREF(tp);
}

// Every field is constructed in place, so the memory is not cleared first.
template <class... V>
PyObject* alloc_ndarray(PyTypeObject* type, V&&... v) {
    void* mem = object_memory();
    if (!mem) throw std::bad_alloc();
    PyObject* o = PyObject_Init(static_cast<PyObject*>(mem), type);
    NdArrayObject* self = as_obj(o);
    // Forwarding lets one function serve both a whole NdArray and a bare core::Array, which
    // becomes a real array.
    new (&self->value) NdArray(std::forward<V>(v)...);
    new (&self->borrow_flag) py::BorrowFlag(0);
    return o;
}

PyObject* ndarray_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return py::guard([&]() -> PyObject* {
        static const py::Signature sig("ndarray.__new__", {{"data"}});
        py::Args a = sig.parse_tuple(args, kwargs);
        // The conversion runs before alloc_ndarray is entered, so bad input raises without leaving
        // a half-built object behind.
        return alloc_ndarray(type, array_from_object(a[0]));
    });
}

Py_ssize_t ndarray_length(PyObject* o) {
    return py::guard_int<Py_ssize_t>([&] {
        ArrayRef s = ArrayRef::shared_self(o);
        // A 0-d array has no first axis, so dims[0] must not be read.
        if (s->data.ndim() == 0) py::raise(PyExc_TypeError, "len() of unsized object");
        return Py_ssize_t(s->data.dims[0]);
    });
}

// Turns a function on the array value into a getter. F is a template argument, so each attribute
// gets its own plain function pointer with no closure data, and the borrow lasts until F has built
// its result.
template <PyObject* (*F)(const NdArray&)>
PyObject* getter_entry(PyObject* self, void*) {
    return py::guard([&] {
        ArrayRef s = ArrayRef::shared_self(self);
        return F(*s);
    });
}

PyObject* get_shape(const NdArray& v) { return shape_to_tuple(v.data.dims).release(); }
PyObject* get_ndim(const NdArray& v) { return py::uint_obj(v.data.ndim()).release(); }
PyObject* get_size(const NdArray& v) { return py::uint_obj(v.data.size()).release(); }
PyObject* get_dtype(const NdArray& v) {
    return PyUnicode_FromString(v.is_complex() ? "complex128" : "float64");
}
PyObject* get_is_complex(const NdArray& v) { return py::bool_obj(v.is_complex()).release(); }
// Wraps a clone, not the array's own part, so the new object has a value of its own.
PyObject* get_real(const NdArray& v) { return wrap_new(v.data.clone()); }
PyObject* get_imag(const NdArray& v) {
    if (v.imag) return wrap_new(v.imag->clone());
    // A real array answers with zeros of its own shape, so reading imag needs no check of
    // is_complex first.
    return wrap_new(core::Array::zeros(v.data.dims));
}

// --- ArrayFlags ----------------------------------------------------------------

struct FlagsObject {
    PyObject_HEAD
    py::BorrowFlag borrow_flag;
};

void flags_dealloc(PyObject* o) {
    PyTypeObject* tp = Py_TYPE(o);
    tp->tp_free(o);
    Py_DECREF(tp);
}

// Instances come only from get_flags, since the type flag forbids calling the class from Python.
PyTypeObject* flags_type() {
    return flags_cell.get([] {
        return py::create_class({"ArrayFlags",
                                  "数组内存布局信息",
                                  int(sizeof(FlagsObject)),
                                  Py_TPFLAGS_DISALLOW_INSTANTIATION,
                                  {{Py_tp_dealloc, reinterpret_cast<void*>(flags_dealloc)}},
                                  {}});
    });
}

PyObject* get_flags(const NdArray&) {
    PyTypeObject* t = flags_type();
    PyObject* o = t->tp_alloc(t, 0);
    if (!o) throw py::PyErrSet{};
    // tp_alloc only zeroes the memory, so the flag is constructed before the object is handed out.
    new (&reinterpret_cast<FlagsObject*>(o)->borrow_flag) py::BorrowFlag(0);
    return o;
}

struct FlagEntry {
    const char* name;
    bool value;
};
// The position of an entry is its identity: flag_getter<I> reads entry I, while the registrations
// below repeat the name by hand. Inserting or reordering entries means renumbering those. The text
// form follows the same order.
constexpr FlagEntry kFlags[] = {
    {"C_CONTIGUOUS", true}, {"F_CONTIGUOUS", true},     {"OWNDATA", true},
    {"WRITEABLE", true},    {"ALIGNED", true},          {"WRITEBACKIFCOPY", false},
    {"UPDATEIFCOPY", false},
};

template <int I>
PyObject* flag_getter(PyObject* self, void*) {
    return py::guard([&] {
        py::SharedBorrow b(reinterpret_cast<FlagsObject*>(self)->borrow_flag);
        return py::bool_obj(kFlags[I].value).release();
    });
}

// Builds one line per entry, such as "  OWNDATA : true". The loop ends each line with a newline,
// so the last one is trimmed afterwards; the indent of the first line stays.
PyObject* flags_text(PyObject* self) {
    return py::guard([&] {
        py::SharedBorrow b(reinterpret_cast<FlagsObject*>(self)->borrow_flag);
        std::string s;
        for (const FlagEntry& f : kFlags) {
            s += "  ";
            s += f.name;
            s += " : ";
            s += f.value ? "true" : "false";
            s += "\n";
        }
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return py::str_obj(s).release();
    });
}

// Each index must select the kFlags entry with the same name; nothing checks this at compile time.
py::Getter fg0("ArrayFlags", "C_CONTIGUOUS", flag_getter<0>);
py::Getter fg1("ArrayFlags", "F_CONTIGUOUS", flag_getter<1>);
py::Getter fg2("ArrayFlags", "OWNDATA", flag_getter<2>);
py::Getter fg3("ArrayFlags", "WRITEABLE", flag_getter<3>);
py::Getter fg4("ArrayFlags", "ALIGNED", flag_getter<4>);
py::Getter fg5("ArrayFlags", "WRITEBACKIFCOPY", flag_getter<5>);
py::Getter fg6("ArrayFlags", "UPDATEIFCOPY", flag_getter<6>);
py::Slot fs_repr("ArrayFlags", Py_tp_repr, reinterpret_cast<void*>(flags_text));
py::Slot fs_str("ArrayFlags", Py_tp_str, reinterpret_cast<void*>(flags_text));

// Getters of ndarray, in the order of the class table.
py::Getter g_shape("ndarray", "shape", getter_entry<get_shape>);
py::Getter g_ndim("ndarray", "ndim", getter_entry<get_ndim>);
py::Getter g_size("ndarray", "size", getter_entry<get_size>);
py::Getter g_dtype("ndarray", "dtype", getter_entry<get_dtype>);
py::Getter g_flags("ndarray", "flags", getter_entry<get_flags>);
py::Getter g_real("ndarray", "real", getter_entry<get_real>);
py::Getter g_is_complex("ndarray", "is_complex", getter_entry<get_is_complex>);
py::Getter g_imag("ndarray", "imag", getter_entry<get_imag>);

// The part up to the "--" line follows the CPython convention for a text signature, which inspect
// reads; the rest is the visible docstring.
const char kNdarrayDoc[] =
    "ndarray(data)\n--\n\n"
    "n 维数组。data 始终保存实部；imag 保存形状相同的虚部，实数数组没有 imag。";

}  // namespace

namespace detail {

// Has external linkage because the inline ndarray_type() in the header peeks at it directly and
// calls make_ndarray_type only while it is still empty.
py::TypeCell ndarray_cell;

// Slow path of ndarray_type(). The allocation and free slots must be set as a pair, and basicsize
// must match the size that object_memory hands out.
PyTypeObject* make_ndarray_type() {
    return ndarray_cell.get([] {
        return py::create_class(
            {"ndarray",
             kNdarrayDoc,
             int(sizeof(NdArrayObject)),
             0,
             {{Py_tp_new, reinterpret_cast<void*>(ndarray_new)},
              {Py_tp_alloc, reinterpret_cast<void*>(ndarray_alloc)},
              {Py_tp_free, reinterpret_cast<void*>(ndarray_free)},
              {Py_tp_dealloc, reinterpret_cast<void*>(ndarray_dealloc)},
              {Py_mp_length, reinterpret_cast<void*>(ndarray_length)}},
             {"__getitem_slice__", "__setitem_slice__", "reshape", "flatten", "ravel", "squeeze",
              "copy", "tolist", "repeat", "fill", "astype", "conj", "conjugate", "__round__",
              "prod", "cumsum", "cumprod", "diagonal", "trace", "item", "take", "put", "resize",
              "sum", "mean", "std", "var", "min", "max", "argmin", "argmax", "all", "any",
              "nonzero", "clip", "sort", "argsort"},
             {"shape", "__array_interface__", "ndim", "size", "dtype", "flags", "T", "real",
              "is_complex", "imag"}});
    });
}

PyObject* new_ndarray(NdArray&& v) { return alloc_ndarray(ndarray_type(), std::move(v)); }
PyObject* new_ndarray(core::Array&& a) { return alloc_ndarray(ndarray_type(), std::move(a)); }

}  // namespace detail

}  // namespace qv

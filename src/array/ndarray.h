// The array value NdArray and its Python class `ndarray`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <utility>
#include <vector>

#include "core/array.h"
#include "py/borrow.h"
#include "py/convert.h"
#include "py/module.h"
#include "py/ref.h"

namespace qv {

// Real part in `data`; `imag` present means a complex array of the same dims.
struct NdArray {
    core::Array data;
    std::optional<core::Array> imag;

    NdArray() = default;
    explicit NdArray(core::Array&& d) : data(std::move(d)) {}
    explicit NdArray(const core::Array& d) : data(d) {}
    NdArray(core::Array d, core::Array i) : data(std::move(d)), imag(std::move(i)) {}

    bool is_complex() const { return imag.has_value(); }
    // f(part) for the real part and, when present, the imaginary part.
    template <typename F>
    NdArray map_parts(F&& f) const {
        NdArray r(f(data));
        if (imag) r.imag = f(*imag);
        return r;
    }
    NdArray clone() const {
        return map_parts([](const core::Array& p) { return p.clone(); });
    }
};

// The imaginary part a write into v needs: v's own, or, when complex values go
// into a real array, a zeroed one that commit() installs after the last write
// (so a failure before then leaves v real). Null for real into real.
class ImagForWrite {
public:
    ImagForWrite(NdArray& v, bool complex_values) : v_(v) {
        if (complex_values && !v.imag) promoted_ = core::Array::zeros(v.data.dims);
    }
    core::Array* get() { return v_.imag ? &*v_.imag : (promoted_ ? &*promoted_ : nullptr); }
    void commit() {
        if (promoted_) v_.imag = std::move(*promoted_);
    }

private:
    NdArray& v_;
    std::optional<core::Array> promoted_;
};

struct NdArrayObject {
    PyObject_HEAD
    NdArray value;
    py::BorrowFlag borrow_flag;
};

namespace detail {
extern py::TypeCell ndarray_cell;
PyTypeObject* make_ndarray_type();
// New ndarray objects; throw on failure.
PyObject* new_ndarray(NdArray&& v);
PyObject* new_ndarray(core::Array&& a);
}  // namespace detail

// The class's type object (created on first use, then shared process-wide).
inline PyTypeObject* ndarray_type() {
    if (PyTypeObject* t = detail::ndarray_cell.peek()) return t;
    return detail::make_ndarray_type();
}
inline bool is_ndarray(PyObject* o) {
    PyTypeObject* t = ndarray_type();
    return Py_TYPE(o) == t || PyType_IsSubtype(Py_TYPE(o), t);
}
inline NdArrayObject* as_obj(PyObject* o) { return reinterpret_cast<NdArrayObject*>(o); }

// Moves a value into a new ndarray object.
inline py::Ref wrap(NdArray&& v) { return py::Ref::steal(detail::new_ndarray(std::move(v))); }
inline py::Ref wrap(core::Array&& a) { return py::Ref::steal(detail::new_ndarray(std::move(a))); }
inline PyObject* wrap_new(NdArray&& v) { return detail::new_ndarray(std::move(v)); }
inline PyObject* wrap_new(core::Array&& a) { return detail::new_ndarray(std::move(a)); }

// A new list or tuple holding each array, in order, as a new ndarray object.
// On a failure the objects already made are released with the container.
template <bool Tuple = false>
py::Ref wrap_each(std::vector<core::Array>&& arrays) {
    const Py_ssize_t n = Py_ssize_t(arrays.size());
    py::Ref seq = py::checked(Tuple ? PyTuple_New(n) : PyList_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = wrap_new(std::move(arrays[std::size_t(i)]));
        if constexpr (Tuple)
            PyTuple_SET_ITEM(seq.get(), i, item);
        else
            PyList_SET_ITEM(seq.get(), i, item);
    }
    return seq;
}

// An ndarray argument held under a borrow for the duration of the call.
class ArrayRef {
public:
    ArrayRef() = default;
    const NdArray& operator*() const { return obj_->value; }
    const NdArray* operator->() const { return &obj_->value; }
    NdArray& mut() const { return obj_->value; }
    PyObject* object() const { return reinterpret_cast<PyObject*>(obj_); }
    explicit operator bool() const { return obj_ != nullptr; }
    void release() {
        shared_.reset();
        excl_.reset();
    }

    // An object already known to be an ndarray (self of a method): no type
    // check, no argument note.
    static ArrayRef shared_self(PyObject* self);
    static ArrayRef exclusive_self(PyObject* self);
    // An argument: type check and borrow, both with the argument note.
    static ArrayRef shared_arg(PyObject* o, const char* name);
    static ArrayRef exclusive_arg(PyObject* o, const char* name);
    // Without a note (arguments converted inside a body).
    static ArrayRef shared(PyObject* o);
    // Empty (false) when o is no ndarray or is held exclusively: for callers
    // that then try other readings of the object.
    static ArrayRef try_shared(PyObject* o);

private:
    NdArrayObject* obj_ = nullptr;
    py::SharedBorrow shared_;
    py::ExclusiveBorrow excl_;
};

// Inline: every entry point takes its array arguments through these.
inline ArrayRef ArrayRef::shared_self(PyObject* self) {
    ArrayRef r;
    r.obj_ = as_obj(self);
    r.shared_ = py::SharedBorrow(r.obj_->borrow_flag);
    return r;
}

inline ArrayRef ArrayRef::exclusive_self(PyObject* self) {
    ArrayRef r;
    r.obj_ = as_obj(self);
    r.excl_ = py::ExclusiveBorrow(r.obj_->borrow_flag);
    return r;
}

inline ArrayRef ArrayRef::shared(PyObject* o) {
    if (!is_ndarray(o)) py::raise_not_instance(o, "ndarray");
    return shared_self(o);
}

inline ArrayRef ArrayRef::try_shared(PyObject* o) {
    ArrayRef r;
    if (!is_ndarray(o)) return r;
    r.shared_ = py::SharedBorrow::attempt(as_obj(o)->borrow_flag);
    if (r.shared_) r.obj_ = as_obj(o);
    return r;
}

inline ArrayRef ArrayRef::shared_arg(PyObject* o, const char* name) {
    return py::with_note(name, [&] { return shared(o); });
}

inline ArrayRef ArrayRef::exclusive_arg(PyObject* o, const char* name) {
    return py::with_note(name, [&] {
        if (!is_ndarray(o)) py::raise_not_instance(o, "ndarray");
        return exclusive_self(o);
    });
}

}  // namespace qv

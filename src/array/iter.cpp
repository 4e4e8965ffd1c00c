/*
 * Lets Python iterate over an array: new_iter moves an array value into a fresh iterator object,
 * and iter_next wraps the item at the stored index as a new ndarray, holding the object's borrow
 * flag exclusively for the step. Since tp_alloc runs no C++ constructors, new_iter builds the
 * members in place and iter_dealloc destroys them by hand.
 */
#include "array/iter.h"

#include <new>

#include "py/module.h"

namespace qv {

namespace {

py::TypeCell iter_cell;

void iter_dealloc(PyObject* o) {
    PyTypeObject* tp = Py_TYPE(o);
    auto* self = reinterpret_cast<NdArrayIterObject*>(o);
    self->source.~NdArray();
    self->borrow_flag.~atomic();
    tp->tp_free(o);
    Py_DECREF(tp);
}

PyObject* iter_next(PyObject* o) {
    return py::guard([&]() -> PyObject* {
        auto* self = reinterpret_cast<NdArrayIterObject*>(o);
        py::ExclusiveBorrow b(self->borrow_flag);
        // A null return with no Python error set tells the interpreter that the iteration has
        // ended.
        if (self->index >= iteration_count(self->source)) return nullptr;
        py::Ref item = wrap(iteration_item(self->source, self->index));
        // Stepped only after wrapping succeeded, so an error does not skip an item.
        ++self->index;
        return item.release();
    });
}

}  // namespace

PyTypeObject* ndarray_iter_type() {
    return iter_cell.get([] {
        return py::create_class({"ndarray_iter",
                                 nullptr,
                                 int(sizeof(NdArrayIterObject)),
                                 Py_TPFLAGS_DISALLOW_INSTANTIATION,
                                 {{Py_tp_dealloc, reinterpret_cast<void*>(iter_dealloc)},
                                  {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
                                  {Py_tp_iternext, reinterpret_cast<void*>(iter_next)}},
                                 {}});
    });
}

py::Ref new_iter(NdArray&& source) {
    PyTypeObject* t = ndarray_iter_type();
    PyObject* o = t->tp_alloc(t, 0);
    if (!o) throw py::PyErrSet{};
    auto* self = reinterpret_cast<NdArrayIterObject*>(o);
    new (&self->source) NdArray(std::move(source));
    self->index = 0;
    new (&self->borrow_flag) py::BorrowFlag(0);
    return py::Ref::steal(o);
}

}  // namespace qv

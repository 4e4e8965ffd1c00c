/*
 * Builds and tears down the object that RandomState and Generator share, and raises the error that
 * with_rng reports once a draw has failed under the lock.
 */
#include "random/state.h"

#include <new>

#include "py/convert.h"
#include "random/fill.h"

namespace rnd {

void raise_poisoned() {
    py::raise(PyExc_RuntimeError, "the generator's lock is poisoned");
}

PyObject* random_object_new(PyTypeObject* type, PyObject* args, PyObject* kwargs,
                            const py::Signature& sig) {
    const py::Args a = sig.parse_tuple(args, kwargs);
    // The seed is settled before tp_alloc, so a bad argument throws while there is no object to
    // release.
    const std::uint64_t s = a.given(0) ? py::arg_u64(a[0], "seed") : fresh_seed();
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) throw py::PyErrSet{};
    RandomObject* self = random_object(o);
    new (&self->lock) py::ObjectLock();
    self->poisoned = false;
    new (&self->rng) ChaChaGenerator(seed_generator_from_u64(s));
    new (&self->borrow_flag) py::BorrowFlag(0);
    return o;
}

void random_object_dealloc(PyObject* o) {
    // The type is read before tp_free releases the object's memory; the instance's reference to it
    // is dropped last.
    PyTypeObject* type = Py_TYPE(o);
    RandomObject* self = random_object(o);
    self->lock.~ObjectLock();
    self->borrow_flag.~atomic();
    type->tp_free(o);
    Py_DECREF(type);
}

}  // namespace rnd

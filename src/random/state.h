// The object layout that RandomState and Generator share: a generator behind
// a lock, and the binding layer's borrow flag.
//
// The lock is taken with the interpreter lock held and only around draws:
// storage is claimed before locking and Python objects are built after
// unlocking, so no Python code and no allocation runs while it is held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <mutex>

#include "py/args.h"
#include "py/borrow.h"
#include "random/engine.h"

namespace rnd {

struct RandomObject {
    PyObject_HEAD
    py::ObjectLock lock;
    bool poisoned;  // a holder failed: the stream's position is unknown
    ChaChaGenerator rng;
    py::BorrowFlag borrow_flag;
};

inline RandomObject* random_object(PyObject* o) { return reinterpret_cast<RandomObject*>(o); }

[[noreturn]] void raise_poisoned();

// f(rng) under the object's lock.
template <class F>
auto with_rng(RandomObject* self, F&& f) -> decltype(f(self->rng)) {
    std::unique_lock<py::ObjectLock> lock(self->lock);
    if (self->poisoned) {
        lock.unlock();
        raise_poisoned();
    }
    try {
        return f(self->rng);
    } catch (...) {
        self->poisoned = true;
        throw;
    }
}

// The object's generator as a family's source (see seeded_result).
struct ObjectSource {
    RandomObject* self;
    template <class F>
    auto operator()(F&& f) const -> decltype(f(self->rng)) {
        return with_rng(self, f);
    }
};

// Generator's serial draws: a private generator seeded from one draw of the
// object's stream, taken under its lock.
ChaChaGenerator draw_child_generator(RandomObject* self);

// The body of both classes' tp_new (run under py::guard): seed=None draws a
// fresh seed from the operating system; nothing global is read or set.
PyObject* random_object_new(PyTypeObject* type, PyObject* args, PyObject* kwargs,
                            const py::Signature& sig);
void random_object_dealloc(PyObject* o);

}  // namespace rnd

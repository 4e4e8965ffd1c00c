// Unary minus and abs() of ndarray: serial, with the interpreter lock held.
#include "array/ndarray.h"
#include "mathematics/unary_map.h"
#include "py/module.h"

namespace qv {
namespace {

PyObject* nb_negative(PyObject* self) {
    return py::guard([&] {
        ArrayRef s = ArrayRef::shared_self(self);
        const auto neg = [](double x) { return math::kern::negative(x); };
        NdArray r(bc::serial_map(s->data, neg));
        // Each part keeps its own memory order.
        if (s->imag) r.imag = bc::serial_map(*s->imag, neg);
        return wrap(std::move(r)).release();
    });
}

// Complex magnitudes use hypot, so finite values whose squares overflow keep
// a finite magnitude.
PyObject* nb_absolute(PyObject* self) {
    return py::guard([&] {
        ArrayRef s = ArrayRef::shared_self(self);
        if (s->imag) return wrap(math::complex_magnitude(s->data, *s->imag)).release();
        const auto abs = [](double x) { return math::kern::abs(x); };
        return wrap(bc::serial_map(s->data, abs)).release();
    });
}

py::Slot s_negative("ndarray", Py_nb_negative, reinterpret_cast<void*>(nb_negative));
py::Slot s_absolute("ndarray", Py_nb_absolute, reinterpret_cast<void*>(nb_absolute));

}  // namespace
}  // namespace qv

// Read-only buffer export of an array's real parts, and __array_interface__.
#include "array/ndarray.h"
#include "buffer/typestr.h"
#include "py/module.h"

namespace qv {

namespace {

// Address handed out for arrays whose view carries no storage pointer.
double empty_slot = 0.0;

// A refused request leaves no owner in the view: consumers may inspect it.
int refuse(Py_buffer* view, PyObject* type, const char* msg) {
    if (view) view->obj = nullptr;
    PyErr_SetString(type, msg);
    return -1;
}

// Reason a request cannot be served for this layout, or null.
const char* contiguity_refusal(const core::Array& d, int flags) {
    const bool c = d.is_c_contiguous();
    if ((flags & PyBUF_STRIDES) != PyBUF_STRIDES && !c)
        return "underlying buffer is not C-contiguous";
    if ((flags & PyBUF_C_CONTIGUOUS) == PyBUF_C_CONTIGUOUS && !c)
        return "underlying buffer is not C-contiguous";
    if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS && !d.is_f_contiguous())
        return "underlying buffer is not F-contiguous";
    if ((flags & PyBUF_ANY_CONTIGUOUS) == PyBUF_ANY_CONTIGUOUS && !c && !d.is_f_contiguous())
        return "underlying buffer is not contiguous";
    return nullptr;
}

int getbuffer_slot(PyObject* o, Py_buffer* view, int flags) {
    if (!view) return refuse(view, PyExc_BufferError, "View is null");
    if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE)
        return refuse(view, PyExc_BufferError, "Object is not writable");
    NdArrayObject* self = as_obj(o);
    py::SharedBorrow borrow = py::SharedBorrow::attempt(self->borrow_flag);
    if (!borrow) return refuse(view, PyExc_RuntimeError, "Already mutably borrowed");
    const core::Array& d = self->value.data;
    if (const char* why = contiguity_refusal(d, flags)) return refuse(view, PyExc_BufferError, why);
    const std::size_t nd = d.ndim();
    // The record holds the shape list followed by the byte strides.
    auto* record = static_cast<Py_ssize_t*>(PyMem_Malloc(sizeof(Py_ssize_t) * 2 * (nd ? nd : 1)));
    if (!record) {
        view->obj = nullptr;
        PyErr_NoMemory();
        return -1;
    }
    for (std::size_t i = 0; i < nd; ++i) {
        record[i] = Py_ssize_t(d.dims[i]);
        record[nd + i] = Py_ssize_t(d.strides[i]) * Py_ssize_t(sizeof(double));
    }
    // An empty array's own strides are all 0, which consumers read as not
    // contiguous: it exports the row-major strides of its shape instead.
    if (d.empty_elements()) {
        std::size_t step = sizeof(double);
        for (std::size_t i = nd; i-- > 0;) {
            record[nd + i] = Py_ssize_t(step);
            if (__builtin_mul_overflow(step, d.dims[i], &step) || step > PY_SSIZE_T_MAX) step = 0;
        }
    }
    view->buf = d.ptr ? static_cast<void*>(d.ptr) : static_cast<void*>(&empty_slot);
    view->obj = Py_NewRef(o);
    view->len = Py_ssize_t(d.size() * sizeof(double));
    view->itemsize = Py_ssize_t(sizeof(double));
    view->readonly = 1;
    view->ndim = int(nd);
    view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>("d") : nullptr;
    view->shape = (flags & PyBUF_ND) == PyBUF_ND ? record : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? record + nd : nullptr;
    view->suboffsets = nullptr;
    view->internal = record;
    borrow.keep();  // given back by releasebuffer_slot
    return 0;
}

void releasebuffer_slot(PyObject* o, Py_buffer* view) noexcept {
    PyMem_Free(view->internal);
    view->internal = nullptr;
    py::release_shared(as_obj(o)->borrow_flag);
}

PyObject* array_interface_getter(PyObject* self, void*) {
    return py::guard([&] {
        ArrayRef s = ArrayRef::shared_self(self);
        return buf::array_interface_dict(s->data, "<f8").release();
    });
}

py::Slot s_getbuffer("ndarray", Py_bf_getbuffer, reinterpret_cast<void*>(getbuffer_slot));
py::Slot s_releasebuffer("ndarray", Py_bf_releasebuffer,
                         reinterpret_cast<void*>(releasebuffer_slot));
py::Getter g_array_interface("ndarray", "__array_interface__", array_interface_getter);

}  // namespace

}  // namespace qv

#include "py/array_list.h"

namespace py {

void check_list(PyObject* o, const char* name) {
    with_note(name, [&] {
        if (!PyList_Check(o)) raise_not_instance(o, "list");
    });
}

// The loops index the sequence afresh on every step and hold a reference to
// the item they work on, so a list that changes under them stays safe.
std::vector<qv::NdArray> copy_array_items(PyObject* seq) {
    std::vector<qv::NdArray> out;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
        Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(seq, i));
        const qv::ArrayRef a = qv::ArrayRef::shared(item.get());
        out.push_back(a->clone());
    }
    return out;
}

BorrowedArrays::BorrowedArrays(PyObject* seq) {
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
        Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(seq, i));
        refs_.push_back(qv::ArrayRef::shared(item.get()));
        objs_.push_back(std::move(item));
    }
}

}  // namespace py

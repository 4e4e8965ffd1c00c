#include "py/sequence.h"

#include <algorithm>

namespace py {

static bool is_abc_sequence(PyObject* o) {
    // Imported per call: only objects that are neither list nor tuple get here,
    // and a cached class would outlive its interpreter.
    Ref abc = checked(PyImport_ImportModule("collections.abc"));
    Ref seq = checked(PyObject_GetAttrString(abc.get(), "Sequence"));
    const int r = PyObject_IsInstance(o, seq.get());
    if (r < 0) throw PyErrSet{};
    return r == 1;
}

Ref sequence_items(PyObject* o) {
    if (PyList_Check(o) || PyTuple_Check(o)) return Ref::borrow(o);
    if (PyUnicode_Check(o)) raise(PyExc_TypeError, "a str is not accepted as a sequence");
    if (!is_abc_sequence(o)) raise_not_instance(o, "Sequence");
    return checked(PySequence_Tuple(o));
}

template <typename T, typename Convert>
static std::vector<T> read_items(PyObject* o, Convert convert) {
    Ref items = sequence_items(o);
    std::vector<T> out;
    // A list may change length while its items convert: index it afresh each
    // time, and never past its first length, so a growing list still ends.
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < std::min(n, PySequence_Fast_GET_SIZE(items.get())); ++i) {
        Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(items.get(), i));
        out.push_back(convert(item.get()));
    }
    return out;
}

std::vector<double> to_f64_seq(PyObject* o) { return read_items<double>(o, to_f64); }
std::vector<std::int64_t> to_i64_seq(PyObject* o) { return read_items<std::int64_t>(o, to_i64); }
std::vector<std::uint64_t> to_u64_seq(PyObject* o) {
    return read_items<std::uint64_t>(o, to_u64);
}

}  // namespace py

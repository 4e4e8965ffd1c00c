#include "random/fill.h"

#include "py/convert.h"
#include "py/sequence.h"

namespace rnd {

namespace {

core::Dims dims_of(const std::vector<std::uint64_t>& v) {
    core::Dims d;
    for (std::uint64_t x : v) d.push_back(std::size_t(x));
    return d;
}

}  // namespace

// Objects without __index__ cannot convert; they are refused without the
// thrown and discarded TypeError, which costs more than a small draw.
bool try_u64(PyObject* o, std::uint64_t& out) {
    if (!PyIndex_Check(o)) return false;
    try {
        out = py::to_u64(o);
        return true;
    } catch (const py::PyErrSet&) {
        PyErr_Clear();
        return false;
    }
}

core::Dims parse_size(PyObject* size) {
    if (size == nullptr || size == Py_None) return {};
    std::uint64_t n;
    if (try_u64(size, n)) return core::Dims{std::size_t(n)};
    // Items keep their own conversion errors: a bad length is reported as such.
    if (PyTuple_Check(size) || PyList_Check(size)) return dims_of(py::to_u64_seq(size));
    py::raise(PyExc_ValueError, "size must be an integer or tuple");
}

core::Dims shape_from_args(PyObject* const* args, Py_ssize_t n) {
    core::Dims d;
    for (Py_ssize_t i = 0; i < n; ++i) {
        std::uint64_t v;
        if (try_u64(args[i], v)) d.push_back(std::size_t(v));
    }
    return d;
}

}  // namespace rnd

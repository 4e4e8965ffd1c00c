// Range gather and the integer helpers of the package's subscript layer.
#include <algorithm>

#include "array/ndarray.h"
#include "py/args.h"
#include "py/convert.h"
#include "py/module.h"
#include "py/sequence.h"

namespace buf {

namespace {

struct Range {
    std::int64_t start, stop, step;
};

// Items are converted as they are reached: a conversion may run Python code
// that changes the list, so its length is read afresh each time.
std::vector<Range> read_ranges(PyObject* o) {
    if (!PyList_Check(o)) py::raise_not_instance(o, "list");
    std::vector<Range> out;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) {
        py::Ref item = py::Ref::borrow(PyList_GET_ITEM(o, i));
        if (!PyTuple_Check(item.get())) py::raise_not_instance(item.get(), "tuple");
        const Py_ssize_t len = PyTuple_GET_SIZE(item.get());
        if (len != 3)
            py::raise(PyExc_TypeError, "expected tuple of length 3, but got tuple of length " +
                                           std::to_string(len));
        out.push_back({py::to_i64(PyTuple_GET_ITEM(item.get(), 0)),
                       py::to_i64(PyTuple_GET_ITEM(item.get(), 1)),
                       py::to_i64(PyTuple_GET_ITEM(item.get(), 2))});
    }
    return out;
}

// Bounds clamped to the axis as slice bounds are, so a range never reads
// outside its own axis; a step below 1 counts as 1.
core::Array range_view(const core::Array& a, const std::vector<Range>& ranges) {
    core::Array v = a;
    for (std::size_t ax = 0; ax < ranges.size(); ++ax) {
        const std::int64_t len = std::int64_t(a.dims[ax]);
        const std::int64_t start = std::clamp<std::int64_t>(ranges[ax].start, 0, len);
        const std::int64_t stop = std::clamp<std::int64_t>(ranges[ax].stop, 0, len);
        const std::int64_t step = std::max<std::int64_t>(ranges[ax].step, 1);
        const std::int64_t count = start < stop ? (stop - start - 1) / step + 1 : 0;
        // A single position needs no step: a huge one would only overflow the stride.
        v = v.slice_axis(ax, start, std::size_t(count), count > 1 ? step : 1);
    }
    return v;
}

PyObject* tuple_getitem_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    static const py::Signature sig("tuple_getitem", {{"a"}, {"ranges"}});
    const py::Args p = sig.parse(args, nargs, kwnames);
    const qv::ArrayRef a = qv::ArrayRef::shared_arg(p[0], "a");
    const std::vector<Range> ranges = read_ranges(p[1]);
    if (ranges.size() != a->data.ndim())
        py::raise(PyExc_ValueError, "tuple length must match ndim");
    return qv::wrap_new(range_view(a->data, ranges).to_c());
}

PyObject* imax_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("imax", {{"values"}});
    const py::Args p = sig.parse(args, nargs, kwnames);
    const std::vector<std::int64_t> v = py::arg_i64_seq(p[0], "values");
    if (v.empty()) py::raise(PyExc_ValueError, "max() arg is an empty sequence");
    return py::int_obj(*std::max_element(v.begin(), v.end())).release();
}

// Exact: 128 bits hold the sum of any count of 64-bit items that fits in memory.
py::Ref int128_obj(__int128 v) {
    if (v >= INT64_MIN && v <= INT64_MAX) return py::int_obj(static_cast<long long>(v));
    py::Ref hi = py::int_obj(static_cast<long long>(v >> 64));
    py::Ref lo = py::uint_obj(static_cast<std::uint64_t>(v));
    py::Ref shift = py::int_obj(64);
    py::Ref high = py::checked(PyNumber_Lshift(hi.get(), shift.get()));
    return py::checked(PyNumber_Add(high.get(), lo.get()));
}

PyObject* isum_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("isum", {{"values"}});
    const py::Args p = sig.parse(args, nargs, kwnames);
    const std::vector<std::int64_t> v = py::arg_i64_seq(p[0], "values");
    __int128 sum = 0;
    for (std::int64_t x : v) sum += x;
    return int128_obj(sum).release();
}

py::Function reg_isum("isum", py::fast<isum_impl>, "isum(values)\n--\n\n");
py::Function reg_imax("imax", py::fast<imax_impl>, "imax(values)\n--\n\n");
py::Function reg_tuple_getitem("tuple_getitem", py::fast<tuple_getitem_impl>,
                               "tuple_getitem(a, ranges)\n--\n\n");

}  // namespace

}  // namespace buf

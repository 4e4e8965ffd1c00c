// Where an array is nonzero, in several result forms, and the index grids
// the package's Python layer builds subscripts from.
#include <cstddef>
#include <vector>

#include "array/convert.h"
#include "array/ndarray.h"
#include "core/select.h"
#include "py/args.h"
#include "py/module.h"
#include "searching/positions.h"

namespace qv::search {

namespace {

// One row per set element, holding its r coordinates. The columns share one block: column k starts
// at out.ptr + k and steps by r. For [[0, 5], [7, 0]] the count is 2, cols points at slots 0 and
// 1, and the step of 2 gives the rows (0, 1) and (1, 0).
core::Array argwhere(const core::Array& a) {
    const std::size_t r = a.ndim();
    // set_coords needs at least one axis, so a 0-d array is answered here: one row of zero columns
    // when it is set, no row otherwise. Neither shape has an element to fill in.
    if (r == 0) return core::Array::uninit(core::Dims{*a.ptr != 0.0 ? 1u : 0u, 0u});
    const std::size_t count = count_set(a);
    // A candidate is written for every element, so one may follow the final set element. It lands
    // at count * r + r - 1, the last slot of the spare row.
    core::Array out = with_spare_row(core::Dims{count, r});
    std::vector<double*> cols;
    for (std::size_t k = 0; k < r; ++k) cols.push_back(out.ptr + k);
    set_coords(a, cols.data(), std::ptrdiff_t(r));
    return out;
}

core::Array flatnonzero(const core::Array& a) {
    // A 0-d array's one position is 0 either way.
    if (a.ndim() == 0) return std::move(index_lists(a)[0]);
    return core::Flags(a, a.size()).positions();
}

// The index lists as Python lists of ints.
py::Ref nonzero_lists(const core::Array& a) {
    const std::vector<core::Array> lists = index_lists(a);
    py::Ref out = py::checked(PyList_New(Py_ssize_t(lists.size())));
    for (std::size_t k = 0; k < lists.size(); ++k) {
        const std::size_t n = lists[k].size();
        PyObject* l = py::check(PyList_New(Py_ssize_t(n)));
        // SET_ITEM takes over the reference, so the inner list belongs to out before it is filled.
        // Leaving early during the fill then frees it along with the lists already made.
        PyList_SET_ITEM(out.get(), Py_ssize_t(k), l);
        for (std::size_t i = 0; i < n; ++i)
            PyList_SET_ITEM(l, Py_ssize_t(i),
                            py::check(PyLong_FromSize_t(std::size_t(lists[k].ptr[i]))));
    }
    return out;
}

// Overload resolution on the return type of F picks the conversion for of_array_impl, so a
// function with a new result type needs an overload here.
py::Ref to_py(core::Array&& a) { return wrap(std::move(a)); }
py::Ref to_py(std::vector<core::Array>&& v) { return wrap_each(std::move(v)); }
py::Ref to_py(py::Ref&& r) { return std::move(r); }
py::Ref to_py(std::size_t n) { return py::uint_obj(n); }

// The entry of a function of one array `a`, borrowed shared for the call.
template <const char* Name, auto F>
PyObject* of_array_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig(Name, {{"a"}});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    return to_py(F(a->data)).release();
}

PyObject* nonzero_method(PyObject* self) {
    const ArrayRef a = ArrayRef::shared_self(self);
    return nonzero_lists(a->data).release();
}

// A string literal can't be a template argument, so the names handed to of_array_impl are arrays
// with static storage.
constexpr char kNonzero[] = "nonzero";
constexpr char kNonzeroArrs[] = "nonzero_arrs";
constexpr char kArgwhere[] = "argwhere";
constexpr char kFlatnonzero[] = "flatnonzero";
constexpr char kCountNonzero[] = "count_nonzero";

PyObject* ix_rs_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("ix_rs", {{"args"}});
    const py::Args p = sig.parse(args, nargs, kw);
    PyObject* items = p[0];
    // PyTuple_GET_SIZE and PyTuple_GET_ITEM don't check the type, so a non-tuple has to be turned
    // away before they are used.
    py::with_note("args", [&] {
        if (!PyTuple_Check(items)) py::raise_not_instance(items, "tuple");
    });
    const std::size_t n = std::size_t(PyTuple_GET_SIZE(items));
    std::vector<core::Array> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const RealData d = real_data_from_object(PyTuple_GET_ITEM(items, Py_ssize_t(i)));
        // Round brackets give n axes of length 1, and only axis i then takes the item's length.
        // Items of 2 and 3 values become shapes (2, 1) and (1, 3), which broadcast to a (2, 3)
        // grid.
        core::Dims dims(n, 1);
        dims[i] = d.values.size();
        out.push_back(core::Array::from_vec(dims, d.values));
    }
    return wrap_each<true>(std::move(out)).release();
}

PyObject* arange_arrays_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kw) {
    static const py::Signature sig("_arange_arrays", {{"shape"}});
    const py::Args p = sig.parse(args, nargs, kw);
    const core::Dims shape = parse_shape(p[0]);
    // One block for all the ranges, so that lengths which fit one by one but
    // not together are refused by a single allocation before any is filled.
    std::size_t total = 0;
    for (std::size_t d : shape) total = core::checked_add(total, d);
    const core::Array block = core::Array::uninit(core::Dims{total});
    std::vector<core::Array> out;
    out.reserve(shape.size());
    std::size_t at = 0;
    for (std::size_t d : shape) {
        if (d == 0) {
            // Not a view: it would point past the block's end.
            out.push_back(core::Array::uninit(core::Dims{0}));
            continue;
        }
        // The copy shares the block's storage and stride; only the start and the length change.
        // Shape (2, 3) gives a block of 5 values, with a view at 0 holding 0, 1 and a view at 2
        // holding 0, 1, 2.
        core::Array r = block;
        r.ptr += at;
        r.dims = core::Dims{d};
        for (std::size_t i = 0; i < d; ++i) r.ptr[i] = double(i);
        at += d;
        out.push_back(std::move(r));
    }
    return wrap_each<true>(std::move(out)).release();
}

py::Function f_nonzero("nonzero", py::fast<of_array_impl<kNonzero, nonzero_lists>>,
                       "nonzero(a)\n--\n\n");
py::Function f_nonzero_arrs("nonzero_arrs", py::fast<of_array_impl<kNonzeroArrs, index_lists>>,
                            "nonzero_arrs(a)\n--\n\n"
                            "把 nonzero 的结果直接转成数组，省去 Python 层的循环。");
py::Function f_argwhere("argwhere", py::fast<of_array_impl<kArgwhere, argwhere>>,
                        "argwhere(a)\n--\n\n");
py::Function f_flatnonzero("flatnonzero", py::fast<of_array_impl<kFlatnonzero, flatnonzero>>,
                           "flatnonzero(a)\n--\n\n");
py::Function f_count_nonzero("count_nonzero", py::fast<of_array_impl<kCountNonzero, count_set>>,
                             "count_nonzero(a)\n--\n\n");
py::Function f_ix_rs("ix_rs", py::fast<ix_rs_impl>,
                     "ix_rs(args)\n--\n\n由多个序列构建开放网格索引数组。");
py::Function f_arange_arrays("_arange_arrays", py::fast<arange_arrays_impl>,
                             "_arange_arrays(shape)\n--\n\n"
                             "直接由形状构建每个轴的范围数组元组。");
// The method and the function of the same name both end in nonzero_lists, so a change there alters
// both.
py::Method m_nonzero("ndarray", "nonzero", py::noargs<nonzero_method>, "nonzero($self)\n--\n\n");

}  // namespace

}  // namespace qv::search

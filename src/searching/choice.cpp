// Picking elements by condition arrays: where, select_rs and extract.  None
// of them broadcasts: operands are flat sequences in logical row-major order,
// paired by position.
#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "array/ndarray.h"
#include "broadcast/engine.h"
#include "core/clones.h"
#include "core/select.h"
#include "py/args.h"
#include "py/array_list.h"
#include "py/module.h"
#include "searching/positions.h"

namespace qv::search {

namespace {

// A NaN in c compares unequal to 0.0 and so picks x, while -0.0 picks y. By the __restrict
// promise, r must overlap none of the inputs.
QV_CLONES_AVX2 void where_unit(const double* __restrict c, const double* __restrict x,
                               const double* __restrict y, double* __restrict r, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) r[i] = c[i] == 0.0 ? y[i] : x[i];
}

// One run of the lock-step (condition, x, y, result) block.
struct WhereRun {
    // Strides count doubles, not bytes, as they index double pointers. Only when all four are 1
    // can the contiguous loop take the run.
    void operator()(const std::array<double*, 4>& p, const std::array<std::ptrdiff_t, 4>& s,
                    std::size_t n) const {
        if (s == std::array<std::ptrdiff_t, 4>{1, 1, 1, 1})
            return where_unit(p[0], p[1], p[2], p[3], n);
        for (std::size_t i = 0; i < n; ++i) {
            // The index is made signed so that a negative stride multiplies correctly: with stride
            // -1, step 2 reads p[-2].
            const std::ptrdiff_t j = std::ptrdiff_t(i);
            p[3][j * s[3]] = p[0][j * s[0]] == 0.0 ? p[2][j * s[2]] : p[1][j * s[1]];
        }
    }
};

// The condition alone sets the result's size and shape. For a 2x3 condition n is 6: an x of 8
// elements lends its first 6, and one of 5 throws.
core::Array where3(const core::Array& cond, const core::Array& x, const core::Array& y) {
    const std::size_t n = cond.size();
    // x and y only ever lend their first n elements.
    if (x.size() < n || y.size() < n) throw core::ShapeError(core::ShapeErrorKind::OutOfBounds);
    const core::Array c1 = flat(cond), x1 = head(flat(x), n), y1 = head(flat(y), n);
    core::Array r = bc::lockstep_result<3>({&c1, &x1, &y1}, core::kRowMajor, core::Order::C,
                                           WhereRun{}, n >= tp::threshold_cheap());
    // The block was computed flat, in C order, so giving it the condition's dims and matching
    // strides reshapes it without moving an element.
    r.dims = cond.dims;
    r.strides = core::default_strides(cond.dims, core::Order::C);
    return r;
}

PyObject* where_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("where", {{"condition"}, py::opt("x"), py::opt("y")});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef cond = ArrayRef::shared_arg(p[0], "condition");
    ArrayRef x, y;
    if (p.given(1)) x = ArrayRef::shared_arg(p[1], "x");
    if (p.given(2)) y = ArrayRef::shared_arg(p[2], "y");
    // Past this check x and y are both set or both empty, so testing x alone picks between the
    // element-wise choice and the index lists.
    if (bool(x) != bool(y)) py::raise(PyExc_TypeError, "Both x and y must be provided together");
    if (x) return wrap_new(where3(cond->data, x->data, y->data));
    return wrap_each<true>(index_lists(cond->data)).release();
}

// Steps all three pointers by one element, so the inputs must be contiguous. Where c is zero, out
// keeps what an earlier pair or the fallback left; a NaN condition counts as true.
QV_CLONES_AVX2 void select_unit(const double* __restrict c, const double* __restrict v,
                                double* __restrict out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = c[i] != 0.0 ? v[i] : out[i];
}

PyObject* select_rs_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("select_rs",
                                   {{"condlist"}, {"choicelist"}, py::opt("default")});
    const py::Args p = sig.parse(args, nargs, kw);
    py::check_list(p[0], "condlist");
    py::check_list(p[1], "choicelist");
    // Converted before the list lengths are read: a conversion that ran Python code could resize
    // either list and make an earlier length check stale.
    const double fallback = py::arg_f64_or(p[2], "default", 0.0);
    if (PyList_GET_SIZE(p[0]) == 0) throw core::Error("condlist must not be empty");
    if (PyList_GET_SIZE(p[0]) != PyList_GET_SIZE(p[1]))
        throw core::Error("condlist and choicelist must have the same length");
    // Nothing runs Python code from here on: the items are read in place.
    const py::BorrowedArrays conds(p[0]);
    const py::BorrowedArrays choices(p[1]);
    const std::size_t pairs = std::min(conds.size(), choices.size());
    // The first condition fixes the result's shape; the empty-list check above is what makes
    // conds[0] valid.
    const core::Dims& shape = conds[0].data.dims;
    const std::size_t n = conds[0].data.size();
    core::Array out = core::Array::full(shape, fallback);
    // Later pairs overwrite earlier ones: the last true condition wins.
    for (std::size_t k = 0; k < pairs; ++k) {
        const core::Array c = flat(conds[k].data), v = flat(choices[k].data);
        // The shortest of the three bounds the pass, so elements beyond a short condition or
        // choice keep their value. With fallback 0, conditions {1,0,1} and {0,0,1} and choices
        // {10,20,30} and {40,50,60} give {10,0,30}, then {10,0,60}.
        select_unit(c.ptr, v.ptr, out.ptr, std::min({c.size(), n, v.size()}));
    }
    return wrap_new(std::move(out));
}

// Makes no size check of its own; pairing the flags with the elements is left to
// core::select_flagged.
PyObject* extract_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("extract", {{"condition"}, {"a"}});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef cond = ArrayRef::shared_arg(p[0], "condition");
    const ArrayRef a = ArrayRef::shared_arg(p[1], "a");
    return wrap_new(core::select_flagged(cond->data, a->data));
}

// CPython takes the part of each docstring before the "--" line as the text signature. The
// defaults there are only text, so a change to one in an implementation must be repeated here.
py::Function f_where("where", py::fast<where_impl>, "where(condition, x=None, y=None)\n--\n\n");
py::Function f_select_rs("select_rs", py::fast<select_rs_impl>,
                         "select_rs(condlist, choicelist, default=0.0)\n--\n\n"
                         "单次遍历完成多条件选择，省去 Python 层反复调用 where。");
py::Function f_extract("extract", py::fast<extract_impl>, "extract(condition, a)\n--\n\n");

}  // namespace

}  // namespace qv::search

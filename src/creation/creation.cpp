// Arrays made from a shape and one value, identity-like matrices, and the
// one-pass conversion of nested sequences with dtype detection.
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "array/convert.h"
#include "array/ndarray.h"
#include "py/args.h"
#include "py/module.h"
#include "py/recursion.h"

namespace qv {

namespace {

// +0.0 comes from the zeroing allocator (lazy pages), anything else is one fill.
core::Array filled(const core::Dims& dims, double v) {
    if (v == 0.0 && !std::signbit(v)) return core::Array::zeros(dims);
    return core::Array::full(dims, v);
}

// Arrays of one value, shaped by a shape argument or like another array.
struct Fill {
    const char* name;
    const char* doc;
    double value;
    bool like;
};

constexpr Fill kFills[] = {
    {"zeros", "zeros(shape)\n--\n\n", 0.0, false},
    {"ones", "ones(shape)\n--\n\n", 1.0, false},
    {"empty", "empty(shape)\n--\n\n", 0.0, false},
    {"zeros_like", "zeros_like(a)\n--\n\n", 0.0, true},
    {"ones_like", "ones_like(a)\n--\n\n", 1.0, true},
    {"empty_like", "empty_like(a)\n--\n\n", 0.0, true},
};

core::Dims dims_of(PyObject* o) {
    ArrayRef r = ArrayRef::shared_arg(o, "a");
    return r->data.dims;
}

template <std::size_t I>
PyObject* fill_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr const Fill& f = kFills[I];
    static const py::Signature sig(f.name, {{f.like ? "a" : "shape"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    return wrap_new(filled(f.like ? dims_of(a[0]) : parse_shape(a[0]), f.value));
}

template <std::size_t... I>
std::array<py::Function, sizeof...(I)> register_fills(std::index_sequence<I...>) {
    return {py::Function(kFills[I].name, py::fast<fill_impl<I>>, kFills[I].doc)...};
}

PyObject* full_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("full", {{"shape"}, {"fill_value"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    const double v = py::arg_f64(a[1], "fill_value");
    return wrap_new(filled(parse_shape(a[0]), v));
}

PyObject* full_like_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("full_like", {{"a"}, {"fill_value"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef r = ArrayRef::shared_arg(a[0], "a");
    const double v = py::arg_f64(a[1], "fill_value");
    core::Dims dims = r->data.dims;
    core::Array out = filled(dims, v);
    r.release();
    return wrap_new(std::move(out));
}

PyObject* eye_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("eye", {{"n"}, py::opt("m"), py::opt("k")});
    py::Args a = sig.parse(args, nargs, kwnames);
    const std::uint64_t n = py::arg_u64(a[0], "n");
    const std::uint64_t m = a.given(1) ? py::arg_u64(a[1], "m") : n;
    const std::int32_t k = a[2] ? py::arg_i32(a[2], "k") : 0;
    core::Array out = core::Array::zeros(core::Dims{std::size_t(n), std::size_t(m)});
    // Element (i, i + k) for every row whose diagonal column is inside.
    const std::int64_t first_row = k >= 0 ? 0 : -std::int64_t(k);
    for (std::uint64_t i = std::uint64_t(first_row); i < n; ++i) {
        const std::uint64_t j = std::uint64_t(std::int64_t(i) + k);
        if (j >= m) break;
        out.ptr[i * m + j] = 1.0;
    }
    return wrap_new(std::move(out));
}

// --- build_array -----------------------------------------------------------

class Depth : py::NestingGuard {
public:
    Depth() : py::NestingGuard(" while building an array") {}
};

enum : unsigned { kSawFloat = 1, kSawInt = 2, kSawBool = 4 };

struct Builder {
    std::vector<double> values;
    unsigned flags = 0;

    // The value of an exact float, int or bool, read without running any
    // Python code; false for any other object.
    bool exact_scalar(PyObject* o) {
        if (PyFloat_CheckExact(o)) {
            values.push_back(PyFloat_AS_DOUBLE(o));
            flags |= kSawFloat;
        } else if (PyLong_CheckExact(o)) {
            const double v = PyLong_AsDouble(o);
            if (v == -1.0 && PyErr_Occurred()) throw py::PyErrSet{};
            values.push_back(v);
            flags |= kSawInt;
        } else if (Py_IS_TYPE(o, &PyBool_Type)) {
            values.push_back(o == Py_True ? 1.0 : 0.0);
            flags |= kSawBool;
        } else {
            return false;
        }
        return true;
    }

    // The value of a bool, int or float; false for any other object.
    bool scalar(PyObject* o) {
        if (exact_scalar(o)) return true;
        if (PyLong_Check(o)) {
            double v;
            if (!py::try_f64(o, v)) throw py::PyErrSet{};
            values.push_back(v);
            flags |= kSawInt;
            return true;
        }
        if (PyFloat_Check(o)) {
            values.push_back(PyFloat_AS_DOUBLE(o));
            flags |= kSawFloat;
            return true;
        }
        return false;
    }

    core::Dims walk(PyObject* o) {
        if (scalar(o)) return core::Dims{};
        if (PyList_Check(o)) {
            core::Dims d;
            if (exact_flat_list(o, d)) return d;
            // A snapshot: item conversions may run code that changes the list.
            py::Ref items = py::checked(PyList_AsTuple(o));
            return sequence(items.get());
        }
        if (PyTuple_Check(o)) {
            py::Ref items = PyTuple_CheckExact(o) ? py::Ref::borrow(o)
                                                  : py::checked(PyTuple_GetSlice(o, 0, PyTuple_GET_SIZE(o)));
            return sequence(items.get());
        }
        Depth depth;
        py::Ref listed = call_tolist(o);
        if (!listed) py::raise(PyExc_TypeError, "non-numeric element");
        return walk(listed.get());
    }

    // A list of exact floats, ints and bools converts without running any
    // Python code, so it needs no snapshot. False (nothing kept) at the first
    // item of another type.
    bool exact_flat_list(PyObject* list, core::Dims& shape) {
        const Py_ssize_t n = PyList_GET_SIZE(list);
        const std::size_t start = values.size();
        const unsigned flags0 = flags;
        // Geometric growth: rows of a nested list add up without re-copying.
        if (values.capacity() < start + std::size_t(n))
            values.reserve(std::max(start + std::size_t(n), 2 * values.capacity()));
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (!exact_scalar(PyList_GET_ITEM(list, i))) {
                values.resize(start);
                flags = flags0;
                return false;
            }
        }
        shape = core::Dims{std::size_t(n)};
        return true;
    }

    core::Dims sequence(PyObject* tup) {
        const Py_ssize_t n = PyTuple_GET_SIZE(tup);
        if (n == 0) return core::Dims{0};
        const std::size_t start = values.size();
        const unsigned flags0 = flags;
        Py_ssize_t i = 0;
        for (; i < n; ++i)
            if (!scalar(PyTuple_GET_ITEM(tup, i))) break;
        if (i == n) return core::Dims{std::size_t(n)};
        values.resize(start);
        flags = flags0;
        Depth depth;
        core::Dims first;
        // A conversion error in any item wins over ragged shapes, so the
        // shape mismatch is only reported once every item has been walked.
        bool ragged = false;
        for (i = 0; i < n; ++i) {
            core::Dims d = walk(PyTuple_GET_ITEM(tup, i));
            if (i == 0) {
                first = std::move(d);
            } else if (!ragged && (d.size() != first.size() ||
                                   !std::equal(d.begin(), d.end(), first.begin()))) {
                ragged = true;
            }
        }
        if (ragged) py::raise(PyExc_ValueError, "All sub-arrays must have the same shape");
        core::Dims out{std::size_t(n)};
        for (std::size_t d : first) out.push_back(d);
        return out;
    }
};

PyObject* build_array_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("build_array", {{"data"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    Builder b;
    core::Dims shape = b.walk(a[0]);
    const long code = (b.flags & kSawFloat) ? 0 : ((b.flags & kSawBool) && !(b.flags & kSawInt)) ? 2 : 1;
    py::Ref arr = wrap(core::Array::from_vec(shape, b.values));
    b.values = {};
    py::Ref c = py::int_obj(code);
    return PyTuple_Pack(2, arr.get(), c.get());
}

py::Function reg_build_array(
    "build_array", py::fast<build_array_impl>,
    "build_array(data)\n--\n\n"
    "一次遍历完成展平与 dtype 检测，构建数组并返回 dtype 代码。\n"
    "数据为非数值或形状参差不齐时返回错误，由 Python 端回退处理。");
const auto reg_fills = register_fills(std::make_index_sequence<std::size(kFills)>{});
py::Function reg_eye("eye", py::fast<eye_impl>, "eye(n, m=None, k=0)\n--\n\n");
py::Function reg_full("full", py::fast<full_impl>, "full(shape, fill_value)\n--\n\n");
py::Function reg_full_like("full_like", py::fast<full_like_impl>,
                           "full_like(a, fill_value)\n--\n\n");

}  // namespace

}  // namespace qv

// Whole-array answers: all, any (functions and methods), allclose and
// array_equal.  Serial walks that stop at the deciding element and build no
// temporary array.
#include <array>
#include <cstddef>
#include <utility>

#include "array/ndarray.h"
#include "core/array.h"
#include "logic/formulas.h"
#include "py/args.h"
#include "py/module.h"

namespace logic {

namespace {

// Whether hit(i) holds for some i < n.  Blocks are tested without a branch,
// counting hits in independent lanes so that the test runs on vector
// registers at the speed of the memory; a hit ends the scan at its block.
template <class Hit>
bool hit_in_run(std::size_t n, Hit hit) {
    constexpr std::size_t kLanes = 8, kBlock = 128;
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        double hits[kLanes] = {};
        for (std::size_t j = 0; j < kBlock; j += kLanes)
            for (std::size_t k = 0; k < kLanes; ++k) hits[k] += hit(i + j + k) ? 1.0 : 0.0;
        double total = 0.0;
        for (double h : hits) total += h;
        if (total != 0.0) return true;
    }
    for (; i < n; ++i)
        if (hit(i)) return true;
    return false;
}

// Whether hit holds for some element tuple of one lock-step run.  The
// pointers are copied into the loops so that they stay in registers.
template <std::size_t K, class Hit>
bool hit_in_views(const std::array<double*, K>& p, const std::array<std::ptrdiff_t, K>& s,
                  std::size_t n, Hit hit) {
    return [&]<std::size_t... k>(std::index_sequence<k...>) {
        const std::array<const double*, K> x{p[k]...};
        if (((s[k] == 1) && ...))
            return hit_in_run(n, [&hit, x](std::size_t i) { return hit(x[k][i]...); });
        return hit_in_run(n, [&hit, x, s](std::size_t i) {
            return hit(x[k][std::ptrdiff_t(i) * s[k]]...);
        });
    }(std::make_index_sequence<K>{});
}

// Whether hit(x[i], y[i], ...) holds at some index i of the views, which have
// equal dims.  The answer does not depend on the order of the walk, so views
// that fill one block with the same strides are scanned in memory order.
template <std::size_t K, class Hit>
bool some_index(const std::array<const core::Array*, K>& v, Hit hit) {
    const core::Array& first = *v[0];
    if (first.empty_elements()) return false;
    bool one_block = first.is_gapfree();
    std::array<double*, K> ptr;
    std::array<const core::Strides*, K> strides;
    for (std::size_t k = 0; k < K; ++k) {
        ptr[k] = v[k]->ptr;
        strides[k] = &v[k]->strides;
        one_block = one_block && v[k]->strides == first.strides;
    }
    // A hit ends the walk.
    const auto run = [&](const std::array<double*, K>& p, const std::array<std::ptrdiff_t, K>& s,
                         std::size_t n) { return hit_in_views<K>(p, s, n, hit); };
    if (one_block) {
        for (std::size_t k = 0; k < K; ++k) ptr[k] = v[k]->lowest();
        std::array<std::ptrdiff_t, K> unit;
        unit.fill(1);
        return run(ptr, unit, first.size());
    }
    return core::walk_runs<K>(first.dims, ptr, strides, core::Order::C, run);
}

// Whether fails(p, q) holds for some pair of the row-major walks of a and b,
// which have equal element counts.
template <class Fails>
bool some_pair(const core::Array& a, const core::Array& b, Fails fails) {
    if (a.dims == b.dims) return some_index<2>({&a, &b}, fails);
    core::RowMajorCursor ca(a), cb(b);
    for (std::size_t i = 0, n = a.size(); i < n; ++i)
        if (fails(ca.next(), cb.next())) return true;
    return false;
}

bool reduce_all(const core::Array& x) {
    return !some_index<1>({&x}, [](double v) { return v == 0.0; });
}
bool reduce_any(const core::Array& x) {
    return some_index<1>({&x}, [](double v) { return v != 0.0; });
}

template <bool (*Reduce)(const core::Array&)>
PyObject* truth_method(PyObject* self) {
    qv::ArrayRef s = qv::ArrayRef::shared_self(self);
    return py::bool_obj(Reduce(s->data)).release();
}

template <const char* Name, bool (*Reduce)(const core::Array&)>
PyObject* truth_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig(Name, {{"a"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    qv::ArrayRef x = qv::ArrayRef::shared_arg(a[0], "a");
    return py::bool_obj(Reduce(x->data)).release();
}

constexpr char k_all[] = "all";
constexpr char k_any[] = "any";
py::Function reg_all("all", py::fast<truth_function<k_all, reduce_all>>, "all(a)\n--\n\n");
py::Function reg_any("any", py::fast<truth_function<k_any, reduce_any>>, "any(a)\n--\n\n");
py::Method m_all("ndarray", "all", py::noargs<truth_method<reduce_all>>, "all($self)\n--\n\n");
py::Method m_any("ndarray", "any", py::noargs<truth_method<reduce_any>>, "any($self)\n--\n\n");

// Equal element counts, compared in row-major order without broadcasting; a
// pair passes exactly where isclose gives 1.0.
PyObject* allclose_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("allclose", {{"a"}, {"b"}, {"rtol"}, {"atol"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    qv::ArrayRef x = qv::ArrayRef::shared_arg(a[0], "a");
    qv::ArrayRef y = qv::ArrayRef::shared_arg(a[1], "b");
    const double rtol = py::arg_f64(a[2], "rtol");
    const double atol = py::arg_f64(a[3], "atol");
    if (x->data.size() != y->data.size()) return py::bool_obj(false).release();
    const IsClose op{atol, rtol};
    const bool far = some_pair(x->data, y->data, [op](double p, double q) { return !op.close(p, q); });
    return py::bool_obj(!far).release();
}

PyObject* array_equal_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    static const py::Signature sig("array_equal", {{"a"}, {"b"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    qv::ArrayRef x = qv::ArrayRef::shared_arg(a[0], "a");
    qv::ArrayRef y = qv::ArrayRef::shared_arg(a[1], "b");
    if (x->data.dims != y->data.dims) return py::bool_obj(false).release();
    const bool differ = some_pair(x->data, y->data, [](double p, double q) { return !(p == q); });
    return py::bool_obj(!differ).release();
}

py::Function reg_allclose("allclose", py::fast<allclose_impl>,
                          "allclose(a, b, rtol, atol)\n--\n\n");
py::Function reg_array_equal("array_equal", py::fast<array_equal_impl>,
                             "array_equal(a, b)\n--\n\n");

}  // namespace

}  // namespace logic

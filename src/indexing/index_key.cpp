#include "indexing/index_key.h"

#include <cstring>
#include <algorithm>
#include <optional>
#include <string>

#include "array/convert.h"
#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "core/clones.h"
#include "core/scalar.h"
#include "core/select.h"
#include "py/recursion.h"

namespace qv::indexing {

std::uint64_t SliceSpec::count() const {
    // Normalised bounds lie in [-1, n], so the spans cannot wrap.
    if (step > 0)
        return start < stop ? (std::uint64_t(stop - start) - 1) / std::uint64_t(step) + 1 : 0;
    return start > stop ? (std::uint64_t(start - stop) - 1) / core::magnitude_u64(step) + 1 : 0;
}

namespace {

using core::wrap_once;

// Float elements in logical row-major order, truncated (saturating, NaN as 0)
// and wrapped once.
IndexSpec index_array_from_floats(const core::Array& values, std::int64_t n) {
    const core::Array src = row_major(values);
    const std::size_t m = src.size();
    Positions p = Positions::with_room(m);
    core::index_values(src.ptr, m, n, p.v, p.lo, p.hi);
    p.n = m;
    if (values.ndim() < 2) return IndexList{std::move(p)};
    return IndexArray{std::move(p), values.dims};
}

// Positions from a list built item by item.
Positions positions_of(const std::vector<std::int64_t>& v) {
    Positions p = Positions::with_room(v.size());
    for (std::int64_t x : v) {
        p.v[p.n++] = x;
        p.lo = x < p.lo ? x : p.lo;
        p.hi = x > p.hi ? x : p.hi;
    }
    return p;
}

// The array an item holds: itself (unless held exclusively), or its `_array`
// attribute.  `owner` keeps the attribute object alive while its array is
// read.  Every failure is silent (an empty reference).
ArrayRef held_array(PyObject* item, py::Ref& owner) {
    if (ArrayRef r = ArrayRef::try_shared(item)) return r;
    // These common key items cannot carry the attribute: spare building the
    // AttributeError only to discard it.
    if (PyLong_CheckExact(item) || PyBool_Check(item) || PyList_CheckExact(item) ||
        Py_TYPE(item) == &PySlice_Type)
        return {};
    owner = py::Ref::steal(PyObject_GetAttrString(item, "_array"));
    if (!owner) {
        py::discard_error();
        return {};
    }
    return ArrayRef::try_shared(owner.get());
}

// Whether x[0, k) holds only zeros (of either sign) and ones; NaN is neither.
QV_CLONES_WIDE bool zeros_and_ones(const double* x, std::size_t k) {
    unsigned other = 0;
    for (std::size_t i = 0; i < k; ++i) other |= unsigned(x[i] != 0.0) & unsigned(x[i] != 1.0);
    return other == 0;
}

// The one-item mask route: a 0/1 array of exactly the target's shape.
std::optional<MaskPositions> whole_mask(PyObject* item, const core::Dims& shape) {
    py::Ref owner;
    ArrayRef m = held_array(item, owner);
    if (!m) return std::nullopt;
    const core::Array& d = m->data;
    if (d.dims.size() != shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (d.dims[i] != shape[i]) return std::nullopt;
    const core::Array src = row_major(d);
    const std::size_t n = src.size();
    const double* x = src.ptr;
    // Index arrays usually fail at once: test in short runs, stop at the first.
    constexpr std::size_t kRun = 256;
    for (std::size_t i0 = 0; i0 < n; i0 += kRun)
        if (!zeros_and_ones(x + i0, std::min(kRun, n - i0))) return std::nullopt;
    // Only ones are set now.
    const core::Flags flags(src, n);
    const std::size_t ones = flags.count();
    MaskPositions mp{Positions::with_room(core::checked_add(ones, core::kCompactSpare))};
    std::int64_t* out = mp.pos.v;
    flags.positions(out);
    mp.pos.n = ones;
    if (ones) {
        mp.pos.lo = out[0];
        mp.pos.hi = out[ones - 1];
    }
    return mp;
}

// A list item's truth: a real bool by identity; any other item named "bool"
// (an array library's bool scalar) by its truth value.  A failing conversion
// counts as False.
bool item_truth(PyObject* item) {
    if (PyBool_Check(item)) return item == Py_True;
    const int r = PyObject_IsTrue(item);
    if (r < 0) {
        py::discard_error();
        return false;
    }
    return r == 1;
}

bool all_named_bool(PyObject* items) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items); ++i)
        if (std::strcmp(py::type_name(PyTuple_GET_ITEM(items, i)), "bool") != 0) return false;
    return true;
}

IndexSpec parse_list(PyObject* list, std::int64_t n) {
    std::vector<std::int64_t> p;
    if (PyList_GET_SIZE(list) == 0) return IndexList{positions_of(p)};
    // The items as given: a conversion may change the list, even grow it
    // without end.
    const py::Ref items = py::checked(PyList_AsTuple(list));
    const Py_ssize_t k = PyTuple_GET_SIZE(items.get());
    if (all_named_bool(items.get())) {
        for (Py_ssize_t i = 0; i < k; ++i)
            if (item_truth(PyTuple_GET_ITEM(items.get(), i))) p.push_back(i);
        return IndexList{positions_of(p)};
    }
    bool ints = true;
    for (Py_ssize_t i = 0; i < k && ints; ++i) {
        std::int64_t v;
        ints = py::try_i64(PyTuple_GET_ITEM(items.get(), i), v);
        if (ints) p.push_back(wrap_once(v, n));
    }
    if (ints) return IndexList{positions_of(p)};
    RealData rd = real_data_from_object(list);
    core::Array values;
    try {
        values = core::Array::from_vec(rd.shape, rd.values);
    } catch (const core::ShapeError& e) {
        py::raise_shape_error(e);
    }
    return index_array_from_floats(values, n);
}

// None, or the bound through the signed conversion (its error raised).
std::optional<std::int64_t> slice_bound(PyObject* o) {
    if (o == Py_None) return std::nullopt;
    return py::to_i64(o);
}

SliceSpec parse_slice(PyObject* item, std::int64_t n) {
    auto* s = reinterpret_cast<PySliceObject*>(item);
    const py::Ref rs = py::Ref::borrow(s->start), re = py::Ref::borrow(s->stop),
                  rt = py::Ref::borrow(s->step);
    const std::optional<std::int64_t> start = slice_bound(rs.get());
    const std::optional<std::int64_t> stop = slice_bound(re.get());
    const std::optional<std::int64_t> step_in = slice_bound(rt.get());
    const std::int64_t step = step_in.value_or(1);
    if (step == 0) py::raise(PyExc_ValueError, "slice step cannot be zero");
    const std::int64_t lower = step < 0 ? -1 : 0;
    const std::int64_t upper = lower + n;
    auto bound = [&](std::optional<std::int64_t> b, std::int64_t absent) {
        if (!b) return absent;
        const std::int64_t v = wrap_once(*b, n);
        return v < lower ? lower : (v > upper ? upper : v);
    };
    SliceSpec r;
    r.step = step;
    r.start = bound(start, step < 0 ? upper : 0);
    r.stop = bound(stop, step < 0 ? -1 : n);
    return r;
}

IndexSpec parse_index_item(PyObject* item, std::int64_t n) {
    std::int64_t v;
    if (py::try_i64(item, v)) return IntSpec{wrap_once(v, n)};
    if (PyList_Check(item)) return parse_list(item, n);
    {
        py::Ref owner;
        if (ArrayRef m = held_array(item, owner)) return index_array_from_floats(m->data, n);
    }
    if (Py_TYPE(item) == &PySlice_Type) return parse_slice(item, n);
    py::raise(PyExc_TypeError, std::string("Unsupported index type: ") + py::type_name(item));
}

}  // namespace

KeyList parse_index_key(PyObject* key, const core::Dims& shape) {
    if (!PyTuple_Check(key)) py::raise_not_instance(key, "tuple");
    // Hold the tuple: an item's conversion runs arbitrary code.
    const py::Ref hold = py::Ref::borrow(key);
    const Py_ssize_t k = PyTuple_GET_SIZE(key);
    KeyList out;
    if (k == 1) {
        if (auto m = whole_mask(PyTuple_GET_ITEM(key, 0), shape)) {
            out.emplace_back(std::move(*m));
            return out;
        }
    }
    out.reserve(std::size_t(k));
    for (Py_ssize_t i = 0; i < k; ++i) {
        const std::int64_t n = std::size_t(i) < shape.size() ? signed_len(shape[std::size_t(i)]) : 0;
        out.push_back(parse_index_item(PyTuple_GET_ITEM(key, i), n));
    }
    return out;
}

}  // namespace qv::indexing

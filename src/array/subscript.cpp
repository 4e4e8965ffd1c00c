// Subscripts, slice methods and iteration of ndarray.
#include <cstring>
#include <optional>
#include <vector>

#include "array/convert.h"
#include "array/iter.h"
#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "core/select.h"
#include "py/args.h"
#include "py/recursion.h"
#include "py/module.h"

namespace qv {

namespace {

// Gathers elements by flat row-major position into a 1-D result. The positions are not checked
// here, so callers must keep them below the array's size.
PyObject* select_flat(const NdArray& v, const std::vector<std::size_t>& picks) {
    const core::Dims dims{picks.size()};
    return wrap_new(v.map_parts([&](const core::Array& part) {
        core::Array out = core::Array::uninit(dims);
        // Makes plain indexing by flat position valid whatever the strides of the part are.
        const core::Array src = row_major(part);
        for (std::size_t i = 0; i < picks.size(); ++i) out.ptr[i] = src.ptr[picks[i]];
        return out;
    }));
}

PyObject* subscript_int(const NdArray& v, std::int64_t key) {
    const std::size_t nd = v.data.ndim();
    // With no axis to index, a 0-d array gives its one element for any integer key.
    if (nd == 0) return element_object(v, 0, 0);
    const std::size_t k = checked_index(key, v.data.dims[0]);
    if (nd == 1) {
        // The imaginary part has strides of its own, so its offset is worked out separately from
        // the real one.
        const std::ptrdiff_t im_off = v.imag ? std::ptrdiff_t(k) * v.imag->strides[0] : 0;
        return element_object(v, std::ptrdiff_t(k) * v.data.strides[0], im_off);
    }
    return wrap_new(
        v.map_parts([k](const core::Array& p) { return copy_view(p.index_axis(0, k)); }));
}

// The flags address flat row-major positions, not rows: on a 2 by 3 array, [False, True, False,
// False, True] picks positions 1 and 4 and leaves position 5 out.
PyObject* subscript_bool_list(const NdArray& v, PyObject* list) {
    const Py_ssize_t n0 = PyList_GET_SIZE(list);
    std::vector<char> flags;
    for (Py_ssize_t j = 0; j < n0 && j < PyList_GET_SIZE(list); ++j) {
        PyObject* item = PyList_GET_ITEM(list, j);
        // Compared by identity, so the integers 1 and 0 are refused. Items past the array's size
        // are checked too, although their flags select nothing.
        if (item == Py_True) {
            flags.push_back(1);
        } else if (item == Py_False) {
            flags.push_back(0);
        } else {
            py::raise(PyExc_TypeError, "Boolean index list must contain only booleans");
        }
    }
    const std::size_t size = v.data.size();
    std::vector<std::size_t> picks;
    for (std::size_t j = 0; j < flags.size() && j < size; ++j)
        if (flags[j]) picks.push_back(j);
    return select_flat(v, picks);
}

PyObject* subscript_mask(const NdArray& v, const core::Array& mask) {
    // Flags past the array's size select nothing; elements past the mask's
    // end are not selected.
    const core::Flags flags(mask, std::min(mask.size(), v.data.size()));
    return wrap_new(v.map_parts([&](const core::Array& part) { return flags.select(part); }));
}

PyObject* subscript_slot(PyObject* self, PyObject* key) {
    return py::guard([&]() -> PyObject* {
        ArrayRef s = ArrayRef::shared_self(self);
        const NdArray& v = *s;
        std::int64_t k = 0;
        if (py::try_i64(key, k)) return subscript_int(v, k);
        if (PyList_Check(key)) return subscript_bool_list(v, key);
        // Only the real part of an ndarray key serves as the mask.
        if (ArrayRef m = ArrayRef::try_shared(key)) return subscript_mask(v, m->data);
        py::raise(PyExc_TypeError, "Unsupported index type");
    });
}

// Writes the first `count` values into the view's elements in row-major order.
void write_prefix(const core::Array& view, const double* vals, std::size_t count) {
    std::size_t i = 0;
    view.for_each([&](double& e) {
        // The walk covers the whole view, but elements from count onwards keep their old value, so
        // vals needs to hold just count entries.
        if (i < count) e = vals[i];
        ++i;
    });
}

int ass_subscript_slot(PyObject* self, PyObject* key, PyObject* value) {
    return py::guard_int([&] {
        // Python calls this slot with a null value for "del a[k]".
        if (!value) py::raise(PyExc_NotImplementedError, "can't delete item");
        ArrayRef s = ArrayRef::exclusive_self(self);
        const std::int64_t key_value = py::arg_i64(key, "index");
        NdArray& v = s.mut();
        // Must come before dims[0] is read, which a 0-d array does not have.
        if (v.data.ndim() == 0)
            py::raise(PyExc_IndexError, "Scalar array does not support item assignment");
        const NdArray val = assigned_value_to_array(value);
        const std::size_t k = checked_index(key_value, v.data.dims[0]);

        // Everything that can fail happens before the first write.
        const core::Array row = v.data.index_axis(0, k);
        // Takes as many values as fit: two values into a row of four set the first two elements,
        // and surplus values are ignored.
        const std::size_t count = std::min(row.size(), val.data.size());
        // val is a private copy, so it cannot overlap the row written.
        const core::Array re = row_major(val.data);
        core::Array im;
        if (val.imag) im = row_major(*val.imag);
        ImagForWrite imag_part(v, val.is_complex());

        write_prefix(row, re.ptr, count);
        if (core::Array* imag = imag_part.get()) {
            core::Array irow = imag->index_axis(0, k);
            if (val.imag) {
                write_prefix(irow, im.ptr, count);
            } else {
                // A real value clears the imaginary part of the whole row, not just of the first
                // count elements.
                irow.fill(0.0);
            }
        }
        imag_part.commit();
        return 0;
    });
}

// --- slice methods ---------------------------------------------------------------

struct SliceSel {
    // First position along axis 0, or 0 when nothing is selected.
    std::ptrdiff_t start;
    std::size_t count;
    // Distance between positions, negative when walking backwards; 1 when count is below 2.
    std::ptrdiff_t step;
};

void check_slice(PyObject* o) {
    if (Py_TYPE(o) != &PySlice_Type)
        py::with_note("py_slice", [&] { py::raise_not_instance(o, "slice"); });
}

// Python's own slice.indices() resolves None, negative and out-of-range bounds against n, which
// leaves only the counting to do here.
SliceSel slice_selection(PyObject* slice, std::size_t n) {
    py::Ref r = py::checked(PyObject_CallMethod(slice, "indices", "n", Py_ssize_t(n)));
    if (!PyTuple_Check(r.get()) || PyTuple_GET_SIZE(r.get()) != 3)
        py::raise_not_instance(r.get(), "tuple");
    const std::int64_t start = py::to_i64(PyTuple_GET_ITEM(r.get(), 0));
    const std::int64_t stop = py::to_i64(PyTuple_GET_ITEM(r.get(), 1));
    const std::int64_t step = py::to_i64(PyTuple_GET_ITEM(r.get(), 2));
    if (step == 0) py::raise(PyExc_ValueError, "slice step cannot be zero");
    // indices() keeps start and stop within [-1, n], so the spans cannot wrap.
    std::uint64_t count = 0;
    if (step > 0) {
        // Rounds up without adding step to the span, which could overflow. For 1:8:3 the span is
        // 7, so (7 - 1) / 3 + 1 = 3 positions: 1, 4 and 7.
        if (start < stop) count = (std::uint64_t(stop - start) - 1) / std::uint64_t(step) + 1;
    } else {
        // Negating as unsigned also works for the smallest 64-bit step, whose magnitude has no
        // signed form. For 5:0:-2 the magnitude is 2 and the count (5 - 1) / 2 + 1 = 3: positions
        // 5, 3 and 1.
        const std::uint64_t mag = std::uint64_t(0) - std::uint64_t(step);
        if (start > stop) count = (std::uint64_t(start - stop) - 1) / mag + 1;
    }
    // With at most one position the step never moves; keep it from scaling strides.
    return {count ? std::ptrdiff_t(start) : 0, std::size_t(count),
            count > 1 ? std::ptrdiff_t(step) : 1};
}

PyObject* getitem_slice_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    static const py::Signature sig("ndarray.__getitem_slice__", {{"py_slice"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef s = ArrayRef::shared_self(self);
    check_slice(a[0]);
    const NdArray& v = *s;
    // Guards the read of dims[0] below.
    if (v.data.ndim() == 0) index_out_of_bounds();
    const SliceSel sel = slice_selection(a[0], v.data.dims[0]);
    // In a row-major matrix, rows 2:5 form one block and keep their strides; every second row
    // leaves gaps and is packed row-major.
    return wrap_new(v.map_parts([&](const core::Array& p) {
        return copy_view(p.slice_axis(0, sel.start, sel.count, sel.step));
    }));
}

// Turns a shape mismatch into a Python ValueError; other exceptions pass through unchanged.
core::Array broadcast_value(const core::Array& value, const core::Dims& target) {
    try {
        return value.broadcast_to(target);
    } catch (const core::ShapeError&) {
        py::raise(PyExc_ValueError, "Cannot broadcast value to slice shape");
    }
}

PyObject* setitem_slice_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    static const py::Signature sig("ndarray.__setitem_slice__", {{"py_slice"}, {"value"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef s = ArrayRef::exclusive_self(self);
    check_slice(a[0]);
    NdArray& v = s.mut();
    if (v.data.ndim() == 0) index_out_of_bounds();
    const NdArray val = assigned_value_to_array(a[1]);
    const SliceSel sel = slice_selection(a[0], v.data.dims[0]);
    // A view into the array's own storage, so assigning to it changes the array.
    const core::Array target = v.data.slice_axis(0, sel.start, sel.count, sel.step);

    // Everything that can fail happens before the first write.
    const core::Array bre = broadcast_value(val.data, target.dims);
    std::optional<core::Array> bim;
    if (val.imag) bim = broadcast_value(*val.imag, target.dims);
    ImagForWrite imag_part(v, val.is_complex());

    target.assign_from(bre);
    if (core::Array* imag = imag_part.get()) {
        core::Array itarget = imag->slice_axis(0, sel.start, sel.count, sel.step);
        if (bim) {
            itarget.assign_from(*bim);
        } else {
            // A real value has imaginary part zero, so old imaginary values must not survive in
            // the slice.
            itarget.fill(0.0);
        }
    }
    imag_part.commit();
    Py_RETURN_NONE;
}

// --- iteration ---------------------------------------------------------------------

// Private copy for an iterator.  Items cut from it along axis 0 come out with
// exactly the layout they would have if cut from the source itself.
core::Array iteration_snapshot(const core::Array& a) {
    // Items of a 1-D or 0-d array are single elements, so layout does not matter; a gap-free array
    // keeps its strides in the clone.
    if (a.ndim() < 2 || a.is_gapfree()) return a.clone();
    const core::Array sub = a.index_axis(0, 0);
    // copy_view would turn such an item into row-major order anyway, so a row-major snapshot gives
    // the same item layout.
    if (!walks_forwards(sub) || !sub.is_gapfree()) return a.to_c();
    // Stack the gap-free items one after another, each keeping its strides.
    core::Strides strides = a.strides;
    // With dims (3, 4) and strides (8, 1), each item is a block of 4, so the strides become (4, 1)
    // and the gaps between items vanish.
    strides[0] = std::ptrdiff_t(sub.size());
    core::Array r = core::Array::uninit_like_strides(a.dims, strides);
    r.assign_from(a);
    return r;
}

PyObject* iter_slot(PyObject* self) {
    return py::guard([&] {
        ArrayRef s = ArrayRef::shared_self(self);
        NdArray snap = s->map_parts(iteration_snapshot);
        // The snapshot is independent by now, so the source need not stay borrowed while the
        // iterator is created, and later writes to it do not affect the iteration.
        s.release();
        return new_iter(std::move(snap)).release();
    });
}

py::Slot s_subscript("ndarray", Py_mp_subscript, reinterpret_cast<void*>(subscript_slot));
py::Slot s_ass_subscript("ndarray", Py_mp_ass_subscript,
                         reinterpret_cast<void*>(ass_subscript_slot));
py::Slot s_iter("ndarray", Py_tp_iter, reinterpret_cast<void*>(iter_slot));
// Slices are served by these two named methods; the subscript slots above have no branch for a
// slice object.
py::Method m_getitem_slice("ndarray", "__getitem_slice__", py::fast<getitem_slice_impl>,
                           "__getitem_slice__($self, py_slice)\n--\n\n");
py::Method m_setitem_slice("ndarray", "__setitem_slice__", py::fast<setitem_slice_impl>,
                           "__setitem_slice__($self, py_slice, value)\n--\n\n");

}  // namespace

// Item i of an iterator's snapshot: a 0-d element for arrays of at most one
// axis, else a copy of the sub-array at i along axis 0.
NdArray iteration_item(const NdArray& snap, std::size_t i) {
    // The index is not checked here, so for arrays with an axis the caller must keep i below
    // dims[0].
    const std::size_t nd = snap.data.ndim();
    if (nd <= 1) {
        return snap.map_parts([&](const core::Array& p) {
            return core::Array::scalar(p.ptr[nd ? std::ptrdiff_t(i) * p.strides[0] : 0]);
        });
    }
    // Uses the same copy_view as integer subscripts, which is why iteration_snapshot takes care to
    // preserve item layout.
    return snap.map_parts([i](const core::Array& p) { return copy_view(p.index_axis(0, i)); });
}

}  // namespace qv

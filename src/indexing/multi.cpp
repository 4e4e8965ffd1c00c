// getitem_multi and setitem_multi: subscript reads and assignments with keys
// the Python layer does not answer itself.
#include <optional>
#include <string>
#include <vector>

#include "array/convert.h"
#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "indexing/index_key.h"
#include "indexing/selection.h"
#include "py/args.h"
#include "py/module.h"
#include "py/sequence.h"
#include "threadpool/pool.h"

namespace qv::indexing {

namespace {

core::Dims shape_arg(PyObject* o) {
    core::Dims d;
    for (std::uint64_t v : py::arg_u64_seq(o, "shape")) d.push_back(std::size_t(v));
    return d;
}

// Callers pass the array's own shape; any other would address elements the
// array does not have.
void require_shape(const core::Array& a, const core::Dims& shape) {
    if (!(a.dims == shape)) throw core::Error("shape does not match the array's shape");
}

// A plan for `part`: the one already made when its strides are the same.
const Plan& plan_for(std::optional<Plan>& cache, const KeyList& key, const core::Array& part,
                     const core::Dims& block) {
    if (!cache || !(cache->strides == part.strides))
        cache = make_plan(key, part.dims, part.strides, block);
    return *cache;
}

// Every output element computed independently from its position, so the
// pieces need no locks and the bits do not depend on the split.
core::Array gather(const Plan& p, const core::Array& part, const core::Dims& out_dims,
                   bool pooled) {
    core::Array out = core::Array::uninit(out_dims);
    const double* src = part.ptr;
    double* dst = out.ptr;
    const std::size_t m = p.size;
    auto piece = [&](std::size_t t0, std::size_t t1) {
        walk(p, t0, t1, [&](std::size_t t, std::ptrdiff_t off) { dst[t] = src[off]; });
    };
    if (!pooled) {
        piece(0, m);
        return out;
    }
    tp::run_in_pool([&] {
        const std::size_t pieces = std::min<std::size_t>(m, 4 * tp::current_workers());
        const std::size_t chunk = (m + pieces - 1) / pieces;
        tp::parallel_for(pieces, [&](std::size_t i) {
            const std::size_t t0 = std::min(m, i * chunk);
            piece(t0, std::min(m, t0 + chunk));
        });
    });
    return out;
}

bool all_ints(const KeyList& key) {
    for (const IndexSpec& s : key)
        if (!std::holds_alternative<IntSpec>(s)) return false;
    return true;
}

bool basic(const KeyList& key) {
    for (const IndexSpec& s : key)
        if (!std::holds_alternative<IntSpec>(s) && !std::holds_alternative<SliceSpec>(s))
            return false;
    return true;
}

// Slices and integers: a view of the part, then a copy of it.
core::Array basic_getitem(const core::Array& part, const KeyList& key) {
    if (part.empty_elements()) {
        core::Dims dims;
        for (const IndexSpec& s : key)
            if (const auto* sl = std::get_if<SliceSpec>(&s)) dims.push_back(std::size_t(sl->count()));
        return core::Array::uninit(dims);
    }
    core::Array v = part;
    std::size_t ax = 0;
    for (const IndexSpec& s : key) {
        if (const auto* i = std::get_if<IntSpec>(&s)) {
            v = v.index_axis(ax, std::size_t(i->index));
        } else {
            const SliceSpec& sl = std::get<SliceSpec>(s);
            const std::size_t n = std::size_t(sl.count());
            v = v.slice_axis(ax, n ? std::ptrdiff_t(sl.start) : 0, n,
                             n > 1 ? std::ptrdiff_t(sl.step) : 1);
            ++ax;
        }
    }
    return copy_view(v);
}

// The read of one part; `cache` carries the plan over to the other part.
core::Array advanced_getitem(const core::Array& part, const KeyList& key, const core::Dims& shape,
                             std::optional<Plan>& cache) {
    const bool mask = is_mask(key);
    check_bounds(key, shape);
    if (!mask && basic(key) && !all_ints(key)) return basic_getitem(part, key);
    const core::Dims block = mask ? core::Dims{} : block_shape(key);
    const core::Dims out_dims = selection_dims(key, block);
    if (saturating_count(out_dims) == 0) return core::Array::uninit(out_dims);
    const Plan& p = plan_for(cache, key, part, block);
    const bool pooled = !mask && !all_ints(key) && p.size >= tp::threshold_medium();
    return gather(p, part, out_dims, pooled);
}

PyObject* getitem_multi_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("getitem_multi", {{"a"}, {"key"}, {"shape"}});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    const core::Dims shape = shape_arg(p[2]);
    require_shape(a->data, shape);
    KeyList key = parse_index_key(p[1], shape);
    pad_key(key, shape);
    std::optional<Plan> cache;
    NdArray r(advanced_getitem(a->data, key, shape, cache));
    if (a->imag) r.imag = advanced_getitem(*a->imag, key, shape, cache);
    return wrap_new(std::move(r));
}

// Value element t, or the only one, into each selected element.
void scatter(const Plan& p, const core::Array& part, const double* vals, std::size_t nvals) {
    double* dst = part.ptr;
    if (nvals == 1) {
        const double v = vals[0];
        walk(p, 0, p.size, [&](std::size_t, std::ptrdiff_t off) { dst[off] = v; });
    } else {
        walk(p, 0, p.size, [&](std::size_t t, std::ptrdiff_t off) { dst[off] = vals[t]; });
    }
}

PyObject* setitem_multi_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("setitem_multi", {{"a"}, {"key"}, {"shape"}, {"value"}});
    const py::Args p = sig.parse(args, nargs, kw);
    py::with_note("a", [&] {
        if (!is_ndarray(p[0])) py::raise_not_instance(p[0], "ndarray");
    });
    const core::Dims shape = shape_arg(p[2]);
    // Checked again under the exclusive borrow; a held array fails there.
    if (ArrayRef peek = ArrayRef::try_shared(p[0])) require_shape(peek->data, shape);
    KeyList key = parse_index_key(p[1], shape);
    pad_key(key, shape);

    const NdArray val = assigned_value_to_array(p[3]);
    const core::Array re = row_major(val.data);
    core::Array im;
    if (val.imag) im = row_major(*val.imag);
    const std::size_t nvals = re.size();

    const bool mask = is_mask(key);
    const core::Dims block = mask ? core::Dims{} : block_shape(key);
    const std::uint64_t count = saturating_count(selection_dims(key, block));
    check_bounds(key, shape);
    // A selection past any array's size would only be walked without end.
    if (count > core::kMaxElements) core::throw_too_big();
    if (nvals != 1 && nvals != count)
        throw core::Error("could not broadcast input array of size " + std::to_string(nvals) +
                          " into selection of size " + std::to_string(count));

    ArrayRef target = ArrayRef::exclusive_self(p[0]);
    NdArray& v = target.mut();
    require_shape(v.data, shape);
    if (count == 0) {
        if (val.imag && !v.imag) v.imag = core::Array::zeros(v.data.dims);
        Py_RETURN_NONE;
    }
    // Everything that can fail happens before the first write.
    std::optional<Plan> cache;
    const Plan& pre = plan_for(cache, key, v.data, block);
    std::optional<Plan> icache;
    ImagForWrite imag_part(v, val.is_complex());
    core::Array* imag = imag_part.get();
    const Plan* pim = nullptr;
    if (imag) pim = imag->strides == pre.strides ? &pre : &plan_for(icache, key, *imag, block);

    scatter(pre, v.data, re.ptr, nvals);
    if (imag) {
        const double zero = 0.0;
        if (val.imag) {
            scatter(*pim, *imag, im.ptr, nvals);
        } else {
            scatter(*pim, *imag, &zero, 1);
        }
    }
    imag_part.commit();
    Py_RETURN_NONE;
}

py::Function reg_getitem_multi("getitem_multi", py::fast<getitem_multi_impl>,
                               "getitem_multi(a, key, shape)\n--\n\n");
py::Function reg_setitem_multi("setitem_multi", py::fast<setitem_multi_impl>,
                               "setitem_multi(a, key, shape, value)\n--\n\n");

}  // namespace

}  // namespace qv::indexing

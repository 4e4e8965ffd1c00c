// tile and resize_rs: bigger arrays made of repeated values of the real part.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "core/join.h"
#include "py/args.h"
#include "py/module.h"
#include "py/sequence.h"

namespace qv::manip {

namespace {

// The result is laid out as if each repeated axis, in order, had been a join
// of identical copies, so the last repeated axis is the outermost in storage.
// It is written in one pass: the first copy from the input, each other
// repeated axis by doubling what is written, the last one as a periodic fill
// of one block.
core::Array tile_array(const core::Array& data, const std::vector<std::uint64_t>& reps) {
    const std::size_t r = reps.size();
    if (r == 0) return deep_copy_array(data);
    core::Array w = data;
    while (w.ndim() < r) w = w.inserted_axis(0);
    core::Dims dims = w.dims;
    std::optional<std::size_t> last;
    bool emptied = false;
    for (std::size_t i = 0; i < r; ++i) {
        if (reps[i] >= 2) {
            dims = core::repeated_dims(dims, i, std::size_t(reps[i]));
            last = i;
        } else if (reps[i] == 0 && dims[i] != 0) {
            dims[i] = 0;
            emptied = true;
        }
    }
    if (!last) {
        if (emptied) return core::Array::uninit(dims);
        // Added leading axes give a row-major copy, read in logical order.
        return r > data.ndim() ? w.to_c() : deep_copy_array(data);
    }
    core::Array res = core::Array::uninit_like_strides(dims, core::join_strides(dims, *last));
    if (res.empty_elements()) return res;
    core::Array region = res;
    region.dims = w.dims;
    core::copy_into(region, w);
    for (std::size_t i = 0; i < r; ++i) {
        if (i == *last || reps[i] < 2) continue;
        const std::size_t total = dims[i];
        std::size_t filled = w.dims[i];
        region.dims[i] = total;
        while (filled < total) {
            const std::size_t n = std::min(filled, total - filled);
            core::copy_into(region.slice_axis(i, std::ptrdiff_t(filled), n, 1),
                            region.slice_axis(i, 0, n, 1));
            filled += n;
        }
    }
    // The block of the first copy along the outermost axis starts the storage.
    core::repeat_fill(res.ptr, region.size(), res.size());
    return res;
}

core::Array resize_array(const core::Array& data, const std::vector<std::uint64_t>& shape) {
    core::Dims dims;
    for (std::uint64_t d : shape) dims.push_back(std::size_t(d));
    core::check_nonzero_product(dims);
    const std::size_t count = core::product(dims);
    const std::size_t n = data.size();
    if (n == 0 && count > 0) throw core::ShapeError(core::ShapeErrorKind::OutOfBounds);
    core::Array res = core::Array::uninit(dims);
    if (count == 0) return res;
    double* out = res.ptr;
    if (count >= n) {
        data.copy_to_c(out);
        core::repeat_fill(out, n, count);
    } else if (data.is_c_contiguous()) {
        std::memcpy(out, data.ptr, count * sizeof(double));
    } else {
        core::RowMajorCursor c(data);
        for (std::size_t i = 0; i < count; ++i) out[i] = c.next();
    }
    return res;
}

PyObject* tile_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("tile", {{"a"}, {"reps"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    const std::vector<std::uint64_t> reps = py::arg_u64_seq(p[1], "reps");
    return wrap_new(tile_array(a->data, reps));
}

PyObject* resize_rs_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("resize_rs", {{"a"}, {"new_shape"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    const std::vector<std::uint64_t> shape = py::arg_u64_seq(p[1], "new_shape");
    return wrap_new(resize_array(a->data, shape));
}

}  // namespace

static py::Function reg_tile("tile", py::fast<tile_impl>, "tile(a, reps)\n--\n\n");
static py::Function reg_resize_rs("resize_rs", py::fast<resize_rs_impl>,
                                  "resize_rs(a, new_shape)\n--\n\n");

}  // namespace qv::manip

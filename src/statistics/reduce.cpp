/*
 * Turns dimensions and an axis into the lane geometry the drivers walk, and describes and reads
 * the Python arguments of the reductions. The entry templates pass the same `params` bits to
 * `signature` and `read_options`, so both must keep one parameter order. Shapes built here fix how
 * many result slots the lanes fill.
 */
#include "statistics/reduce.h"

#include <string>
#include <utility>
#include <vector>

#include "py/convert.h"

namespace qv::stats {

std::size_t exact_axis(std::int64_t axis, std::size_t ndim) {
    // The cast turns a negative axis into a huge number (-1 becomes 2^64 - 1), so one comparison
    // refuses both ends.
    if (static_cast<std::uint64_t>(axis) >= ndim) throw core::Error(kAxisOutOfBounds);
    return std::size_t(axis);
}

core::Dims without_axis(const core::Dims& dims, std::size_t axis) {
    core::Dims out = dims;
    out.erase(axis);
    return out;
}

AxisPlan lanes_along(const core::Dims& dims, std::size_t axis, bool keepdims) {
    AxisPlan p;
    // For dims {2, 3, 4} and axis 1: outer_len 2, axis_len 3, inner_len 4, hence 8 lanes and
    // blocks of 12 elements.
    for (std::size_t i = 0; i < axis; ++i) p.outer_len *= dims[i];
    p.axis_len = dims[axis];
    for (std::size_t i = axis + 1; i < dims.size(); ++i) p.inner_len *= dims[i];
    if (keepdims) {
        p.out_shape = dims;
        p.out_shape[axis] = 1;
    } else {
        p.out_shape = without_axis(dims, axis);
    }
    return p;
}

core::Dims all_reduced_shape(const core::Dims& dims, bool keepdims) {
    return keepdims ? core::Dims(dims.size(), 1) : core::Dims{};
}

core::Array whole_result(const core::Dims& dims, bool keepdims, double v) {
    return core::Array::full(all_reduced_shape(dims, keepdims), v);
}

core::Array kept_axis(core::Array r, const core::Dims& dims, std::size_t axis, bool keepdims) {
    if (!keepdims) return r;
    core::Dims d = dims;
    d[axis] = 1;
    // A length of 1 leaves the element count unchanged, so the values keep their order.
    return r.reshaped(d);
}

AxisPlan axis_plan(const core::Dims& dims, std::optional<std::int64_t> axis, bool keepdims) {
    if (axis) return lanes_along(dims, wrap_axis(*axis, dims.size()), keepdims);
    AxisPlan p;
    p.axis_len = core::product(dims);
    p.out_shape = all_reduced_shape(dims, keepdims);
    return p;
}

py::Signature signature(const char* name, const char* array, unsigned params) {
    std::vector<py::Param> ps;
    if (array) ps.push_back({array});
    if (params & kAxis) ps.push_back(py::opt("axis"));
    if (params & kDdof) ps.push_back(py::opt("ddof"));
    if (params & kKeepdims) ps.push_back(py::opt("keepdims"));
    const std::string full = array ? std::string(name) : "ndarray." + std::string(name);
    return {full.c_str(), std::move(ps)};
}

Options read_options(const py::Args& a, std::size_t i, unsigned params) {
    Options o;
    if (params & kAxis) {
        if (a.given(i)) o.axis = py::arg_i64(a[i], "axis");
        // Steps on even when the argument is absent, since each declared parameter owns a slot.
        ++i;
    }
    if (params & kDdof) {
        if (a[i]) o.ddof = py::arg_u64(a[i], "ddof");
        ++i;
    }
    if ((params & kKeepdims) && a[i]) o.keepdims = py::arg_bool(a[i], "keepdims");
    return o;
}

std::string float_text(double v) {
    char* text = PyOS_double_to_string(v, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    // On failure the interpreter has already set its exception.
    if (!text) throw py::PyErrSet{};
    std::string out(text);
    PyMem_Free(text);
    return out;
}

}  // namespace qv::stats

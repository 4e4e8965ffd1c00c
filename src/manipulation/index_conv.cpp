// ravel_multi_index and unravel_index: coordinates and flat positions read as
// integers (truncated, saturated, NaN as 0), numbered row-major for order "C"
// and column-major for any other text.
#include <cstdint>
#include <string>
#include <vector>

#include "array/ndarray.h"
#include "core/scalar.h"
#include "py/args.h"
#include "py/array_list.h"
#include "py/module.h"
#include "py/sequence.h"

namespace qv::manip_index {

namespace {

bool row_major_order(PyObject* order) {
    return order == nullptr || py::arg_str(order, "order") == "C";
}

// One coordinate array's values in logical order, read as integers.
struct Coords {
    std::vector<std::int64_t> v;
    bool zero_d = false;
};

std::vector<Coords> read_coords(PyObject* o) {
    std::vector<Coords> out;
    for (const NdArray& a : py::arg_array_seq(o, "multi_index")) {
        Coords c;
        c.zero_d = a.data.ndim() == 0;
        c.v.reserve(a.data.size());
        a.data.for_each([&](double x) { c.v.push_back(core::saturating_i64(x)); });
        out.push_back(std::move(c));
    }
    return out;
}

[[noreturn]] void invalid_entry() { throw core::Error("invalid entry in coordinates array"); }

enum class Mode { Raise, Wrap, Clip };

// A coordinate brought into [0, d) by the mode; an axis of length 0 has no
// such coordinate in any mode.
std::uint64_t adjust(std::int64_t c, std::uint64_t d, Mode mode) {
    if (d == 0) invalid_entry();
    const std::uint64_t mag = core::magnitude_u64(c);
    switch (mode) {
        case Mode::Wrap: {
            const std::uint64_t r = mag % d;
            return c >= 0 || r == 0 ? r : d - r;
        }
        case Mode::Clip:
            return c < 0 ? 0 : (mag > d - 1 ? d - 1 : mag);
        case Mode::Raise:
            break;
    }
    if (c < 0 || mag >= d) invalid_entry();
    return mag;
}

PyObject* ravel_multi_index_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kw) {
    static const py::Signature sig("ravel_multi_index",
                                   {{"multi_index"}, {"dims"}, py::opt("mode"), py::opt("order")});
    py::Args p = sig.parse(args, nargs, kw);
    const std::vector<Coords> coords = read_coords(p[0]);
    const std::vector<std::uint64_t> dims = py::arg_u64_seq(p[1], "dims");
    const std::string mode_text = p[2] ? py::arg_str(p[2], "mode") : "raise";
    const bool c_order = row_major_order(p[3]);
    const Mode mode = mode_text == "wrap" ? Mode::Wrap : mode_text == "clip" ? Mode::Clip : Mode::Raise;

    if (coords.empty() || coords.size() > dims.size())
        throw core::Error("ravel_multi_index: multi_index does not match dims");
    const std::size_t count = coords[0].v.size();
    bool zero_d = true;
    for (const Coords& c : coords) {
        if (c.v.size() < count)
            throw core::Error("ravel_multi_index: coordinate arrays have different sizes");
        zero_d = zero_d && c.zero_d;
    }
    // Place values wrap around past 64 bits, as the flat sums do.
    const std::size_t nd = dims.size();
    std::vector<std::uint64_t> place(nd, 1);
    if (c_order) {
        for (std::size_t i = nd - 1; i-- > 0;) place[i] = place[i + 1] * dims[i + 1];
    } else {
        for (std::size_t i = 1; i < nd; ++i) place[i] = place[i - 1] * dims[i - 1];
    }
    core::Array r = core::Array::uninit(zero_d ? core::Dims{} : core::Dims{count});
    for (std::size_t pos = 0; pos < count; ++pos) {
        std::uint64_t flat = 0;
        for (std::size_t i = 0; i < coords.size(); ++i)
            flat += place[i] * adjust(coords[i].v[pos], dims[i], mode);
        r.ptr[pos] = core::i64_to_f64(static_cast<std::int64_t>(flat));
    }
    return wrap_new(std::move(r));
}

PyObject* unravel_index_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("unravel_index", {{"indices"}, {"shape"}, py::opt("order")});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "indices");
    const std::vector<std::uint64_t> shape = py::arg_u64_seq(p[1], "shape");
    const bool c_order = row_major_order(p[2]);
    const std::size_t nd = shape.size();
    py::Ref list = py::checked(PyList_New(0));
    if (nd == 0) return list.release();

    // Grid size, saturated: past the largest index every index is inside.
    std::uint64_t size = 1;
    bool huge = false;
    for (std::uint64_t d : shape) {
        if (d == 0) {
            size = 0;
            huge = false;
            break;
        }
        if (!huge && __builtin_mul_overflow(size, d, &size)) huge = true;
    }
    const core::Array& x = a->data;
    const std::size_t count = x.size();
    std::vector<std::uint64_t> idx;
    idx.reserve(count);
    x.for_each([&](double v) {
        const std::int64_t i = core::saturating_i64(v);
        if (i < 0 || (!huge && std::uint64_t(i) >= size))
            throw core::Error("index " + std::to_string(i) + " is out of bounds for array with size " +
                              std::to_string(size));
        idx.push_back(std::uint64_t(i));
    });

    std::vector<core::Array> out;
    out.reserve(nd);
    for (std::size_t k = 0; k < nd; ++k)
        out.push_back(core::Array::uninit(x.ndim() == 0 ? core::Dims{} : core::Dims{count}));
    for (std::size_t j = 0; j < count; ++j) {
        std::uint64_t rest = idx[j];
        for (std::size_t s = 0; s < nd; ++s) {
            const std::size_t k = c_order ? nd - 1 - s : s;
            out[k].ptr[j] = core::u64_to_f64(rest % shape[k]);
            rest /= shape[k];
        }
    }
    for (core::Array& c : out) {
        py::Ref obj = wrap(std::move(c));
        if (PyList_Append(list.get(), obj.get()) < 0) throw py::PyErrSet{};
    }
    return list.release();
}

py::Function reg_ravel("ravel_multi_index", py::fast<ravel_multi_index_impl>,
                       "ravel_multi_index(multi_index, dims, mode=\"raise\", order=\"C\")\n--\n\n"
                       "将多维坐标转换为扁平索引");
py::Function reg_unravel("unravel_index", py::fast<unravel_index_impl>,
                         "unravel_index(indices, shape, order=\"C\")\n--\n\n"
                         "将扁平索引转换为多维坐标");

}  // namespace

}  // namespace qv::manip_index

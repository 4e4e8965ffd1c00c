// ravel_multi_index and unravel_index: coordinates and flat positions read as
// integers (truncated, saturated, NaN as 0), numbered row-major for order "C"
// and column-major for any other text.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "broadcast/engine.h"
#include "core/clones.h"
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

[[noreturn]] void invalid_entry() { throw core::Error("invalid entry in coordinates array"); }

enum class Mode { Raise, Wrap, Clip };

// Values are handled in blocks of this many, so that the running sums (or
// the indices still to split) stay in the first-level cache while every
// coordinate array (or axis) passes over them.
constexpr std::size_t kBlock = 1024;

// flat[p] += w * (coordinate p of q, brought into [0, d) by the mode; d > 0).
// True when a coordinate is out of range in the raise mode: every failure has
// the same text, so which one comes first does not show, and the loop keeps
// no branch.
template <Mode M>
bool add_axis(std::uint64_t* __restrict flat, const double* q, std::size_t n, std::uint64_t w,
              std::uint64_t d) {
    bool bad = false;
    for (std::size_t p = 0; p < n; ++p) {
        const std::int64_t c = core::saturating_i64(q[p]);
        std::uint64_t u = core::magnitude_u64(c);
        if constexpr (M == Mode::Wrap) {
            const std::uint64_t r = u % d;
            u = c >= 0 || r == 0 ? r : d - r;
        } else if constexpr (M == Mode::Clip) {
            u = c < 0 ? 0 : (u > d - 1 ? d - 1 : u);
        } else {
            bad |= c < 0 || u >= d;
        }
        flat[p] += w * u;
    }
    return bad;
}

// The same in doubles, for grids of at most 2^52 elements outside the wrap
// mode: every coordinate, place value and sum is then an integer below 2^52,
// held exactly, and the loop vectorises without 64-bit integer conversions.
// An out-of-range coordinate makes its sum NaN (a NaN coordinate counts as 0
// and cannot), which later additions keep; result_value reports it.
template <Mode M>
QV_CLONES_AVX2 void add_axis(double* __restrict flat, const double* q, std::size_t n,
                               std::uint64_t w, std::uint64_t d) {
    static_assert(M != Mode::Wrap);
    const double wd = core::u64_to_f64(w), dd = core::u64_to_f64(d);
    for (std::size_t p = 0; p < n; ++p) {
        const double v = q[p];
        double x = v > 0.0 ? v : 0.0;  // NaN counts as 0 too
        if constexpr (M == Mode::Clip) x = x < dd - 1.0 ? x : dd - 1.0;
        // Truncation of x in [0, 2^52): rounded by 2^52, one less if that went up.
        double t = (x + 0x1p52) - 0x1p52;
        t = t > x ? t - 1.0 : t;
        const double sum = flat[p] + wd * t;
        if constexpr (M == Mode::Raise)
            flat[p] = v <= -1.0 || v >= dd ? __builtin_nan("") : sum;
        else
            flat[p] = sum;
    }
}

double result_value(double flat) {
    if (flat != flat) invalid_entry();
    return flat;
}
double result_value(std::uint64_t flat) {
    return core::i64_to_f64(static_cast<std::int64_t>(flat));
}

template <class T>
void ravel_blocks(const std::vector<core::Array>& coords, const std::vector<std::uint64_t>& place,
                  const std::vector<std::uint64_t>& dims, Mode mode, double* out,
                  std::size_t count) {
    T flat[kBlock];
    for (std::size_t start = 0; start < count; start += kBlock) {
        const std::size_t m = std::min(kBlock, count - start);
        std::fill_n(flat, m, T(0));
        for (std::size_t i = 0; i < coords.size(); ++i) {
            const double* q = coords[i].ptr + start;
            if constexpr (std::is_same_v<T, double>) {
                if (mode == Mode::Clip)
                    add_axis<Mode::Clip>(flat, q, m, place[i], dims[i]);
                else
                    add_axis<Mode::Raise>(flat, q, m, place[i], dims[i]);
            } else {
                const bool bad =
                    mode == Mode::Wrap   ? add_axis<Mode::Wrap>(flat, q, m, place[i], dims[i])
                    : mode == Mode::Clip ? add_axis<Mode::Clip>(flat, q, m, place[i], dims[i])
                                         : add_axis<Mode::Raise>(flat, q, m, place[i], dims[i]);
                if (bad) invalid_entry();
            }
        }
        for (std::size_t j = 0; j < m; ++j) out[start + j] = result_value(flat[j]);
    }
}

// A list or tuple of ints reads without calling back into Python.
bool converts_without_callbacks(PyObject* seq) {
    if (!PyList_Check(seq) && !PyTuple_Check(seq)) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i)
        if (!PyLong_Check(PySequence_Fast_GET_ITEM(seq, i))) return false;
    return true;
}

PyObject* ravel_multi_index_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kw) {
    static const py::Signature sig("ravel_multi_index",
                                   {{"multi_index"}, {"dims"}, py::opt("mode"), py::opt("order")});
    py::Args p = sig.parse(args, nargs, kw);
    // The coordinate arrays are held rather than copied only when nothing can
    // tell: converting `dims` runs no Python code.  Otherwise they are copied
    // and given back before `dims` is read.
    std::optional<py::BorrowedArrays> held;
    std::vector<NdArray> copies;
    std::vector<const core::Array*> items;
    py::with_note("multi_index", [&] {
        py::Ref seq = py::sequence_items(p[0]);
        if (converts_without_callbacks(p[1])) {
            held.emplace(seq.get());
            for (std::size_t i = 0; i < held->size(); ++i) items.push_back(&(*held)[i].data);
        } else {
            copies = py::copy_array_items(seq.get());
            for (const NdArray& c : copies) items.push_back(&c.data);
        }
    });
    const std::vector<std::uint64_t> dims = py::arg_u64_seq(p[1], "dims");
    const std::string mode_text = p[2] ? py::arg_str(p[2], "mode") : "raise";
    const bool c_order = row_major_order(p[3]);
    const Mode mode = mode_text == "wrap"   ? Mode::Wrap
                      : mode_text == "clip" ? Mode::Clip
                                            : Mode::Raise;

    const std::size_t na = items.size();
    if (na == 0 || na > dims.size())
        throw core::Error("ravel_multi_index: multi_index does not match dims");
    const std::size_t count = items[0]->size();
    bool zero_d = true;
    std::vector<core::Array> coords;
    for (std::size_t i = 0; i < na; ++i) {
        const core::Array& c = *items[i];
        if (c.size() < count)
            throw core::Error("ravel_multi_index: coordinate arrays have different sizes");
        zero_d = zero_d && c.ndim() == 0;
        // An axis of length 0 has no coordinate to give in any mode.
        if (count && dims[i] == 0) invalid_entry();
    }
    for (std::size_t i = 0; i < na && count; ++i) coords.push_back(row_major(*items[i]));
    // Place values wrap around past 64 bits, as the flat sums do.
    const std::size_t nd = dims.size();
    std::vector<std::uint64_t> place(nd, 1);
    if (c_order) {
        for (std::size_t i = nd - 1; i-- > 0;) place[i] = place[i + 1] * dims[i + 1];
    } else {
        for (std::size_t i = 1; i < nd; ++i) place[i] = place[i - 1] * dims[i - 1];
    }
    // Every flat index is below the product of the non-zero lengths.
    std::uint64_t bound = 1;
    bool small = mode != Mode::Wrap;
    for (std::uint64_t d : dims)
        if (d && (__builtin_mul_overflow(bound, d, &bound) || bound > (std::uint64_t(1) << 52)))
            small = false;
    core::Array r = core::Array::uninit(zero_d ? core::Dims{} : core::Dims{count});
    if (small)
        ravel_blocks<double>(coords, place, dims, mode, r.ptr, count);
    else
        ravel_blocks<std::uint64_t>(coords, place, dims, mode, r.ptr, count);
    // Making the result object may run a collection's finalizers.
    held.reset();
    return wrap_new(std::move(r));
}

// Splits off one axis: coord gets each value's remainder by d and rest keeps
// the quotient.  Doubles divide much faster than 64-bit integers and are exact
// while every value is an integer below 2^52: adding and taking off 2^52
// rounds the quotient to an integer at most one too large, and the remainder
// x - q·d (below 2^53 in magnitude) is exact, so its sign shows that case.
void split_axis(std::uint64_t* __restrict rest, double* __restrict coord, std::size_t n,
                std::uint64_t d) {
    for (std::size_t j = 0; j < n; ++j) {
        coord[j] = core::u64_to_f64(rest[j] % d);
        rest[j] /= d;
    }
}
QV_CLONES_AVX2 void split_axis(double* __restrict rest, double* __restrict coord,
                                 std::size_t n, std::uint64_t d) {
    const double dd = core::u64_to_f64(d);
    for (std::size_t j = 0; j < n; ++j) {
        const double q = (rest[j] / dd + 0x1p52) - 0x1p52;
        const double r = rest[j] - q * dd;
        coord[j] = r < 0.0 ? r + dd : r;
        rest[j] = r < 0.0 ? q - 1.0 : q;
    }
}

// The indices of x, each checked against the grid size (none is at or past
// `limit`), then split axis by axis in numbering order, a block at a time.
template <class T>
void unravel(const core::Array& x, const std::vector<std::uint64_t>& shape, bool c_order,
             std::uint64_t size, std::uint64_t limit, std::vector<core::Array>& out) {
    const core::Array flat = row_major(x);
    const std::size_t n = flat.size(), nd = shape.size();
    T rest[kBlock];
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t m = std::min(kBlock, n - start);
        const double* v = flat.ptr + start;
        bool bad = false;
        for (std::size_t j = 0; j < m; ++j) {
            const std::int64_t i = core::saturating_i64(v[j]);
            bad |= i < 0 || std::uint64_t(i) >= limit;
            rest[j] = T(i);
        }
        for (std::size_t j = 0; bad && j < m; ++j) {
            const std::int64_t i = core::saturating_i64(v[j]);
            if (i < 0 || std::uint64_t(i) >= limit)
                throw core::Error("index " + std::to_string(i) +
                                  " is out of bounds for array with size " + std::to_string(size));
        }
        for (std::size_t s = 0; s < nd; ++s) {
            const std::size_t k = c_order ? nd - 1 - s : s;
            split_axis(rest, out[k].ptr + start, m, shape[k]);
        }
    }
}

PyObject* unravel_index_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("unravel_index", {{"indices"}, {"shape"}, py::opt("order")});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "indices");
    const std::vector<std::uint64_t> shape = py::arg_u64_seq(p[1], "shape");
    const bool c_order = row_major_order(p[2]);
    py::Ref list = py::checked(PyList_New(0));
    if (shape.empty()) return list.release();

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
    const core::Dims dims = x.ndim() == 0 ? core::Dims{} : core::Dims{x.size()};
    std::vector<core::Array> out;
    out.reserve(shape.size());
    for (std::size_t k = 0; k < shape.size(); ++k) out.push_back(core::Array::uninit(dims));
    const std::uint64_t limit = huge ? UINT64_MAX : size;
    if (limit <= (std::uint64_t(1) << 52))
        unravel<double>(x, shape, c_order, size, limit, out);
    else
        unravel<std::uint64_t>(x, shape, c_order, size, limit, out);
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

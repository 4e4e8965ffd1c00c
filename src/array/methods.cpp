// Element access, shape, copy and value methods of ndarray.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "array/convert.h"
#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "broadcast/engine.h"
#include "core/select.h"
#include "mathematics/element_maps.h"
#include "py/args.h"
#include "py/module.h"

namespace qv {

namespace {

// Product of the dims in the half-open range [from, to); an empty range gives 1. take and repeat
// use it to split a shape around an axis: for shape (2, 3, 4) and axis 1, the part before gives 2
// and the part after gives 4.
std::size_t prod_range(const core::Dims& d, std::size_t from, std::size_t to) {
    std::size_t p = 1;
    for (std::size_t i = from; i < to; ++i) p *= d[i];
    return p;
}

// --- item, take, put --------------------------------------------------------------

PyObject* item_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("ndarray.item", {}, true);
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef s = ArrayRef::shared_self(self);
    const NdArray& v = *s;
    const std::size_t nd = v.data.ndim();
    if (a.n_extra == 0) {
        if (v.data.size() != 1)
            py::raise(PyExc_ValueError,
                      "item requires exactly one element array when no indices given");
        // A single element has index 0 on every axis, so both offsets are 0 whatever the strides.
        return element_object(v, 0, 0);
    }
    if (nd == 0) return element_object(v, 0, 0);
    const std::size_t m = std::min(nd, std::size_t(a.n_extra));
    // The two parts are separate arrays that may have different strides, so each one gets its own
    // offset. With shape (2, 3), item(1) sets only the first axis and reads element (1, 0).
    std::ptrdiff_t re_off = 0, im_off = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t k = checked_index(py::to_i64(a.extra[i]), v.data.dims[i]);
        re_off += std::ptrdiff_t(k) * v.data.strides[i];
        if (v.imag) im_off += std::ptrdiff_t(k) * v.imag->strides[i];
    }
    // The axes left out take index 0, which an empty axis does not have.
    if (v.data.empty_elements()) index_out_of_bounds();
    return element_object(v, re_off, im_off);
}

// Index values read from float64 elements: truncated toward zero, NaN 0.
std::vector<std::int64_t> index_values(const core::Array& idx) {
    std::vector<std::int64_t> out;
    out.reserve(idx.size());
    idx.for_each([&](double x) { out.push_back(py::saturating_i64(x)); });
    return out;
}

// Without an axis, the indices address the array by flat row-major position and the result is
// one-dimensional. With an axis, that axis is replaced by the m selected positions and the other
// axes keep their length. Either way the indices are read as a flat list, so their own shape does
// not affect the result.
PyObject* take_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("ndarray.take", {{"indices"}, {"axis"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef s = ArrayRef::shared_self(self);
    ArrayRef ind = ArrayRef::shared_arg(a[0], "indices");
    const bool has_axis = a.given(1);
    const std::int64_t axis_arg = has_axis ? py::arg_i64(a[1], "axis") : 0;
    const NdArray& v = *s;
    // Read in place while `ind` stays borrowed.
    const core::Array idx = row_major(ind->data);
    const std::size_t m = idx.size();

    if (!has_axis) {
        const std::size_t size = v.data.size();
        // map_parts runs the same gather on the real part and, for a complex array, on the
        // imaginary part, so both use identical positions.
        return wrap_new(v.map_parts([&](const core::Array& part) {
            // take_flat receives a bare pointer and a size, so the elements must lie in row-major
            // order without gaps.
            const core::Array src = row_major(part);
            core::Array out = core::Array::uninit(core::Dims{m});
            core::take_flat(idx.ptr, m, src.ptr, size, out.ptr);
            return out;
        }));
    }

    const std::size_t nd = v.data.ndim();
    const std::size_t ax = core::wrap_axis(axis_arg, nd, "Axis out of bounds");
    const std::size_t L = v.data.dims[ax];
    // In row-major order the data is outer blocks of L * inner elements, and element (o, p, i)
    // lies at o * L * inner + p * inner + i.
    const std::size_t outer = prod_range(v.data.dims, 0, ax);
    const std::size_t inner = prod_range(v.data.dims, ax + 1, nd);
    // An empty axis has no position to clamp to; with another axis empty
    // too, nothing is read and the result is simply empty.
    const core::Dims& sd = v.data.dims;
    if (L == 0 && m > 0 && std::count(sd.begin(), sd.end(), std::size_t(0)) == 1)
        index_out_of_bounds();
    std::vector<std::int64_t> pos(m);
    // The bounds start out inverted, so they mean something only once an index has been read; the
    // range check below therefore tests m first.
    std::int64_t lo = INT64_MAX, hi = INT64_MIN;
    core::index_values(idx.ptr, m, std::int64_t(L), pos.data(), lo, hi);
    // Out-of-range positions take the last one along the axis.
    if (m > 0 && (lo < 0 || std::uint64_t(hi) >= L))
        for (std::int64_t& p : pos)
            if (p < 0 || std::uint64_t(p) >= L) p = std::int64_t(L) - 1;
    // When L is 0 and m is not, pos holds -1 here. That is harmless only because the check above
    // lets this case through solely when another axis is empty too, so the result has no elements
    // and the copy returns before using pos.
    core::Dims dims = v.data.dims;
    dims[ax] = m;
    return wrap_new(v.map_parts([&](const core::Array& part) {
        core::Array out = core::Array::uninit(dims);
        if (out.size() == 0) return out;
        const core::Array src = row_major(part);
        double* dst = out.ptr;
        for (std::size_t o = 0; o < outer; ++o) {
            const double* block = src.ptr + o * L * inner;
            // Along the last axis each selected slice is one double, so a plain indexed load
            // replaces a memcpy call per element.
            if (inner == 1) {
                for (std::size_t k = 0; k < m; ++k) dst[k] = block[pos[k]];
                dst += m;
                continue;
            }
            // For shape (2, 3, 4), axis 1 and indices [2, 0], the result has shape (2, 2, 4). The
            // second outer block starts at element 12, so elements 20 to 23 are copied first and
            // then 12 to 15.
            for (std::int64_t p : pos) {
                std::memcpy(dst, block + inner * std::size_t(p), inner * sizeof(double));
                dst += inner;
            }
        }
        return out;
    }));
}

// Writes values at flat row-major positions, reusing the values from the start when there are
// fewer of them than indices. Negative indices count from the end, and those still out of range
// are skipped. All reading, checking and allocating is done before the first write, so an error
// leaves the array as it was.
PyObject* put_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("ndarray.put", {{"indices"}, {"values"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef s = ArrayRef::exclusive_self(self);
    ArrayRef ind = ArrayRef::shared_arg(a[0], "indices");
    ArrayRef val = ArrayRef::shared_arg(a[1], "values");
    NdArray& v = s.mut();
    const std::size_t size = v.data.size();
    // Indices and values are copied out, which is what allows both borrows to be released before
    // the writing starts.
    std::vector<std::int64_t> idx = index_values(ind->data);
    const std::vector<double> vre = val->data.to_vector();
    std::vector<double> vim;
    const bool complex_values = val->imag.has_value();
    if (complex_values) vim = val->imag->to_vector();
    ind.release();
    val.release();
    const std::size_t nv = vre.size();
    // With no values there is nothing to cycle through, and the cursor below would read past the
    // end of an empty vector.
    if (nv == 0) Py_RETURN_NONE;

    // Everything that can fail happens before the first write.
    for (std::int64_t& p : idx) {
        // With size 5, index -1 becomes 4, while -6 becomes -1 and is then marked as out of range.
        // The mark is -1, which no valid position can equal.
        if (p < 0) p += std::int64_t(size);
        if (p < 0 || std::uint64_t(p) >= size) p = -1;
    }
    // Complex values going into a real array need a new zeroed imaginary part. It is allocated
    // here, ahead of the writes, because the allocation may fail.
    ImagForWrite imag_part(v, complex_values);
    core::Array* imag = imag_part.get();

    // Row-major contiguous parts are addressed by flat position directly.
    const bool re_flat = v.data.is_c_contiguous();
    // Contiguity is tested for each part on its own, since their strides may differ.
    const bool im_flat = imag && imag->is_c_contiguous();
    // A strided part needs its flat position translated into an offset through its dims and
    // strides; a contiguous one uses the position as it is.
    auto at = [](const core::Array& a, bool flat, std::size_t pos) -> double& {
        return a.ptr[flat ? std::ptrdiff_t(pos) : offset_of_flat(a, pos)];
    };
    std::size_t c = 0;
    for (std::int64_t p : idx) {
        if (p >= 0) {
            const std::size_t pos = std::size_t(p);
            at(v.data, re_flat, pos) = vre[c];
            // A real value stored into a complex array must also clear the old imaginary part, or
            // the element would keep half of its former value.
            if (imag) at(*imag, im_flat, pos) = complex_values ? vim[c] : 0.0;
        }
        // The cursor moves on for skipped indices too, so each value stays paired with its index.
        // With size 3, indices [0, 9, 2] and values [5, 6], position 0 gets 5, index 9 uses up the
        // 6, and position 2 gets 5 again.
        if (++c == nv) c = 0;
    }
    // Installs the new imaginary part, if one was made; without this call a real array would stay
    // real and the imaginary values would be lost.
    imag_part.commit();
    Py_RETURN_NONE;
}

// --- shape and copy methods ----------------------------------------------------------

PyObject* reshape_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    static const py::Signature sig("ndarray.reshape", {{"shape"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef s = ArrayRef::shared_self(self);
    return wrap_new(reshape_array(*s, a[0]));
}

PyObject* flatten_impl(PyObject* self) {
    ArrayRef s = ArrayRef::shared_self(self);
    return wrap_new(flatten_array(*s));
}

PyObject* squeeze_impl(PyObject* self) {
    ArrayRef s = ArrayRef::shared_self(self);
    return wrap_new(squeeze_array(*s));
}

PyObject* copy_impl(PyObject* self) {
    ArrayRef s = ArrayRef::shared_self(self);
    return wrap_new(deep_copy(*s));
}

// The getter is registered as it stands, without the py::noargs wrapper the methods go through, so
// it calls py::guard itself.
PyObject* t_getter(PyObject* self, void*) {
    return py::guard([&] {
        ArrayRef s = ArrayRef::shared_self(self);
        return wrap_new(transpose_array(*s));
    });
}

// --- value methods ----------------------------------------------------------------------

PyObject* repeat_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    static const py::Signature sig("ndarray.repeat", {{"repeats"}, py::opt("axis")});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef s = ArrayRef::shared_self(self);
    const std::uint64_t reps = py::arg_u64(a[0], "repeats");
    const bool has_axis = a.given(1);
    const std::int64_t axis_arg = has_axis ? py::arg_i64(a[1], "axis") : 0;
    const core::Array& d = s->data;

    if (!has_axis) {
        const std::size_t n = d.size();
        // The multiplication is checked because a wrapped product would allocate too little memory
        // for the fill below.
        core::Array out = core::Array::uninit(core::Dims{core::checked_mul(n, reps)});
        if (out.size() > 0) {
            double* p = out.ptr;
            // fill_n returns the position after the last one written, which carries p on to the
            // next element: [1, 2] with 3 repeats gives 1, 1, 1, 2, 2, 2.
            d.for_each([&](double x) { p = std::fill_n(p, reps, x); });
        }
        return wrap_new(std::move(out));
    }
    const std::size_t nd = d.ndim();
    const std::size_t ax = core::wrap_axis(axis_arg, nd, "Axis out of bounds");
    const std::size_t L = d.dims[ax];
    const std::size_t outer = prod_range(d.dims, 0, ax);
    const std::size_t inner = prod_range(d.dims, ax + 1, nd);
    core::Dims dims = d.dims;
    dims[ax] = core::checked_mul(L, reps);
    core::Array out = core::Array::uninit(dims);
    if (out.size() > 0) {
        const core::Array src = row_major(d);
        const std::size_t slab = L * inner;
        double* p = out.ptr;
        for (std::size_t o = 0; o < outer; ++o) {
            for (std::uint64_t r = 0; r < reps; ++r) {
                std::memcpy(p, src.ptr + o * slab, slab * sizeof(double));
                p += slab;
            }
        }
    }
    return wrap_new(std::move(out));
}

PyObject* fill_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("ndarray.fill", {{"value"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef s = ArrayRef::exclusive_self(self);
    const double x = py::arg_f64(a[0], "value");
    s.mut().data.fill(x);
    Py_RETURN_NONE;
}

// How astype treats a requested type. The elements stay doubles in each group, so the bit width in
// a name makes no difference.
enum class DtypeGroup { Integer, Complex, Other };

// The comparison is exact and the tables hold lower-case names, so the caller must lower the name
// first. A name found in neither table, such as float64, falls into Other.
DtypeGroup dtype_group(const std::string& name) {
    static const char* const kInteger[] = {"i",     "i8",    "i16",   "i32",   "i64", "int",
                                           "int8",  "int16", "int32", "int64", "intp"};
    static const char* const kComplex[] = {"c8",      "c16",       "cfloat",    "complex",
                                           "cdouble", "complex64", "complex128"};
    for (const char* n : kInteger)
        if (name == n) return DtypeGroup::Integer;
    for (const char* n : kComplex)
        if (name == n) return DtypeGroup::Complex;
    return DtypeGroup::Other;
}

PyObject* astype_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    static const py::Signature sig("ndarray.astype", {{"dtype"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef s = ArrayRef::shared_self(self);
    const std::string lowered = py::with_note("dtype", [&] {
        py::to_str(a[0]);  // type check and encodability
        // The lookup goes through the str type itself, so a str subclass that overrides lower()
        // has no influence on the result.
        py::Ref low = py::checked(PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyUnicode_Type),
                                                      "lower", "O", a[0]));
        return py::to_str(low.get());
    });
    const NdArray& v = *s;
    switch (dtype_group(lowered)) {
        // Truncation is toward zero: 2.7 becomes 2.0 and -2.7 becomes -2.0.
        case DtypeGroup::Integer:
            // Gathered into row-major order first: the map's strided loop
            // has no vector form, its unit-stride loop has.
            return wrap_new(
                bc::row_major_map(row_major(v.data), [](double x) { return std::trunc(x); }));
        case DtypeGroup::Complex: {
            core::Array re = deep_copy_array(v.data);
            // A real source gets a zero imaginary part, so the result is complex even when each of
            // its values is real.
            core::Array im = v.imag ? deep_copy_array(*v.imag) : core::Array::zeros(v.data.dims);
            return wrap_new(NdArray(std::move(re), std::move(im)));
        }
        case DtypeGroup::Other:
            break;
    }
    return wrap_new(deep_copy_array(v.data));
}

PyObject* round_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
    static const py::Signature sig("ndarray.__round__", {{"ndigits"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef s = ArrayRef::shared_self(self);
    const core::Array& d = s->data;
    // std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3, whereas Python's
    // built-in round on a float gives 2 and -2.
    if (a[0] == Py_None) return wrap_new(bc::serial_map(d, [](double x) { return std::round(x); }));
    const std::int32_t nd = py::arg_i32(a[0], "ndigits");
    const double scale = numeric::pow10_int(nd);
    if (std::isinf(scale)) {
        // Every finite double is already a whole multiple of 10**-ndigits.
        return wrap_new(bc::serial_map(d, [](double x) { return x; }));
    }
    // The scale underflowed, so the rounding step exceeds any double and finite values round to
    // zero, keeping their sign. The general formula would compute 0 / 0 and give NaN. Infinities
    // and NaN pass through unchanged.
    if (scale == 0.0) {
        return wrap_new(bc::serial_map(d, [](double x) {
            return std::isfinite(x) ? std::copysign(0.0, x) : x;
        }));
    }
    return wrap_new(bc::serial_map(d, [scale](double x) {
        const double y = x * scale;
        // An x too large to scale is already a whole multiple of 10**-ndigits.
        const double r = std::round(y) / scale;
        // For x = 1e300 and ndigits 20 the product overflows to infinity, and dividing it back
        // would still give infinity, so x itself is returned.
        return std::isinf(y) ? x : r;
    }));
}

PyObject* resize_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    static const py::Signature sig("ndarray.resize", {{"new_shape"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef s = ArrayRef::exclusive_self(self);
    const core::Dims dims = parse_shape(a[0]);
    // Computed before anything is allocated, so a shape whose element count does not fit is
    // rejected with the array untouched.
    const std::size_t m = core::checked_size(dims);
    NdArray& v = s.mut();
    const std::size_t n = v.data.size();
    // An empty array has nothing to repeat, and with n at 0 the copy loop below would advance by 0
    // elements and never end.
    if (n == 0 && m > 0) throw core::ShapeError(core::ShapeErrorKind::OutOfBounds);
    core::Array out = core::Array::uninit(dims);
    if (m > 0) {
        const core::Array src = row_major(v.data);
        // The source is repeated until the new shape is full, and the last copy is cut short: 3
        // elements into 8 places are copied as 3, 3 and 2. A smaller shape takes only the leading
        // elements.
        for (std::size_t done = 0; done < m;) {
            const std::size_t k = std::min(n, m - done);
            std::memcpy(out.ptr + done, src.ptr, k * sizeof(double));
            done += k;
        }
    }
    // The old data is replaced only once the new data is complete, so a failed allocation leaves
    // the array unchanged.
    v.data = std::move(out);
    v.imag.reset();
    Py_RETURN_NONE;
}

}  // namespace

// The real part is copied and the imaginary part negated into a new array; a real array yields
// just the copy and stays real. It sits outside the unnamed namespace, so other sources can link
// to it.
NdArray conjugate_array(const NdArray& a) {
    NdArray r(deep_copy_array(a.data));
    if (a.imag) r.imag = bc::serial_map(*a.imag, [](double x) { return -x; });
    return r;
}

namespace {

PyObject* conj_impl(PyObject* self) {
    ArrayRef s = ArrayRef::shared_self(self);
    return wrap_new(conjugate_array(*s));
}

py::Method m_reshape("ndarray", "reshape", py::fast<reshape_impl>, "reshape($self, shape)\n--\n\n");
py::Method m_flatten("ndarray", "flatten", py::noargs<flatten_impl>, "flatten($self)\n--\n\n");
// ravel shares its implementation with flatten, so a change to flatten_impl alters both methods.
py::Method m_ravel("ndarray", "ravel", py::noargs<flatten_impl>, "ravel($self)\n--\n\n");
py::Method m_squeeze("ndarray", "squeeze", py::noargs<squeeze_impl>, "squeeze($self)\n--\n\n");
py::Method m_copy("ndarray", "copy", py::noargs<copy_impl>, "copy($self)\n--\n\n");
py::Method m_repeat("ndarray", "repeat", py::fast<repeat_impl>,
                    "repeat($self, repeats, axis=None)\n--\n\n");
py::Method m_fill("ndarray", "fill", py::fast<fill_impl>, "fill($self, value)\n--\n\n");
py::Method m_astype("ndarray", "astype", py::fast<astype_impl>, "astype($self, dtype)\n--\n\n");
py::Method m_conj("ndarray", "conj", py::noargs<conj_impl>,
                  "conj($self)\n--\n\n共轭（复数取反虚部；实数返回自身副本）。");
// An alias of conj: both names run conj_impl.
py::Method m_conjugate("ndarray", "conjugate", py::noargs<conj_impl>,
                       "conjugate($self)\n--\n\n");
py::Method m_round("ndarray", "__round__", py::fast<round_impl>,
                   "__round__($self, ndigits)\n--\n\n");
py::Method m_item("ndarray", "item", py::fast<item_impl>, "item($self, *args)\n--\n\n");
py::Slot s_float("ndarray", Py_nb_float, reinterpret_cast<void*>(py::array_not_a_number));
py::Slot s_int("ndarray", Py_nb_int, reinterpret_cast<void*>(py::array_not_a_number));
py::Method m_take("ndarray", "take", py::fast<take_impl>, "take($self, indices, axis)\n--\n\n");
py::Method m_put("ndarray", "put", py::fast<put_impl>, "put($self, indices, values)\n--\n\n");
py::Method m_resize("ndarray", "resize", py::fast<resize_impl>,
                    "resize($self, new_shape)\n--\n\n");
py::Getter g_t("ndarray", "T", t_getter);

}  // namespace

}  // namespace qv

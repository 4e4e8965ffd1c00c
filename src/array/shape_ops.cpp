#include "array/shape_ops.h"

#include "array/convert.h"
#include "core/scalar.h"
#include "py/recursion.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

namespace {

std::vector<std::int64_t> requested_shape(PyObject* obj) {
    std::vector<std::int64_t> req;
    if (PyTuple_Check(obj)) {
        const Py_ssize_t n = PyTuple_GET_SIZE(obj);
        for (Py_ssize_t i = 0; i < n; ++i) req.push_back(py::to_i64(PyTuple_GET_ITEM(obj, i)));
        return req;
    }
    try {
        req.push_back(py::to_i64(obj));
        return req;
    } catch (const py::PyErrSet&) {
        py::discard_error();
    }
    if (PyList_Check(obj)) {
        // Entry conversions may run Python code that shrinks the list.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj); ++i) {
            py::Ref item = py::Ref::borrow(PyList_GET_ITEM(obj, i));
            req.push_back(py::to_i64(item.get()));
        }
        return req;
    }
    py::raise(PyExc_TypeError, "Shape must be a tuple, list, or integer");
}

[[noreturn]] void cannot_reshape(std::size_t size, const std::vector<std::int64_t>& req) {
    std::string msg = "cannot reshape array of size " + std::to_string(size) + " into shape [";
    for (std::size_t i = 0; i < req.size(); ++i) {
        if (i) msg += ", ";
        msg += std::to_string(req[i]);
    }
    msg += "]";
    py::raise(PyExc_ValueError, msg);
}

[[noreturn]] void invalid_dimension(std::int64_t e) {
    py::raise(PyExc_ValueError, std::to_string(e) + " is not a valid dimension size");
}

core::Array reshaped_copy(const core::Array& a, const core::Dims& dims) {
    core::Array r = a.to_c();
    r.dims = dims;
    r.strides = core::default_strides(dims, core::Order::C);
    return r;
}

core::Array squeezed_copy(const core::Array& a, const core::Dims& dims) {
    if (!a.is_c_contiguous()) throw core::ShapeError(core::ShapeErrorKind::IncompatibleLayout);
    return reshaped_copy(a, dims);
}

// --- array interface encodings ------------------------------------------------

struct Typestr {
    bool big_endian;
    char kind;
    std::uint64_t size;
};

[[noreturn]] void invalid_typestr() {
    py::raise(PyExc_ValueError, "invalid array interface typestr");
}

Typestr parse_typestr(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) invalid_typestr();
    if (s.size() < 2) invalid_typestr();
    std::size_t i = 2;
    if (i < s.size() && s[i] == '+') ++i;
    if (i >= s.size()) invalid_typestr();
    std::uint64_t size = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') invalid_typestr();
        if (__builtin_mul_overflow(size, std::uint64_t(10), &size) ||
            __builtin_add_overflow(size, std::uint64_t(c - '0'), &size))
            invalid_typestr();
    }
    return {s[0] == '>', s[1], size};
}

bool encodable(const Typestr& t) {
    switch (t.kind) {
        case 'f':
            return t.size == 4 || t.size == 8;
        case 'i':
        case 'u':
            return t.size == 1 || t.size == 2 || t.size == 4 || t.size == 8;
        case 'b':
            return t.size == 1;
        default:
            return false;
    }
}

std::int64_t signed_saturated(double x, unsigned bytes) {
    if (bytes == 8) return core::saturating_i64(x);
    const std::int64_t hi = (std::int64_t(1) << (bytes * 8 - 1)) - 1;
    return core::saturating_in(x, -hi - 1, hi);
}

std::uint64_t unsigned_saturated(double x, unsigned bytes) {
    if (bytes == 8) return core::saturating_u64(x);
    return std::uint64_t(core::saturating_in(x, 0, (std::int64_t(1) << (bytes * 8)) - 1));
}

// Nearest float32; out-of-range values round to the infinities as IEEE does.
float to_f32(double x) {
    constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX plus half an ulp
    if (x != x) return float(x);
    if (x >= kOverflow) return INFINITY;
    if (x <= -kOverflow) return -INFINITY;
    if (x > double(FLT_MAX)) return FLT_MAX;
    if (x < -double(FLT_MAX)) return -FLT_MAX;
    return float(x);
}

// Appends the low `bytes` bytes of v in the requested byte order.
inline char* pack(char* out, std::uint64_t v, unsigned bytes, bool big_endian) {
    for (unsigned k = 0; k < bytes; ++k) {
        const unsigned shift = 8 * (big_endian ? bytes - 1 - k : k);
        *out++ = char((v >> shift) & 0xFF);
    }
    return out;
}

}  // namespace

// --- copies ---------------------------------------------------------------------

core::Array deep_copy_array(const core::Array& a) {
    if (a.empty_elements()) return core::Array::uninit(a.dims);
    return a.copy_span();
}

NdArray deep_copy(const NdArray& a) { return a.map_parts(deep_copy_array); }

core::Array copy_view(const core::Array& v) {
    if (v.empty_elements()) return core::Array::uninit(v.dims);
    if (walks_forwards(v) && v.is_gapfree()) return v.clone();
    return v.to_c();
}

// --- shape cores ------------------------------------------------------------------

NdArray reshape_array(const NdArray& a, PyObject* shape) {
    const std::vector<std::int64_t> req = requested_shape(shape);
    const std::size_t size = a.data.size();
    std::size_t unknown = 0;
    for (std::int64_t e : req) unknown += e == -1;
    if (unknown > 1) py::raise(PyExc_ValueError, "can only specify one unknown dimension");

    // Products are checked: a product that overflows cannot equal the size.
    std::uint64_t known = 1;
    bool known_overflow = false;
    for (std::int64_t e : req) {
        const std::uint64_t f = e <= 1 ? 1 : std::uint64_t(e);
        if (__builtin_mul_overflow(known, f, &known)) known_overflow = true;
    }
    if (unknown == 1 && (known_overflow || known == 0 || size % known != 0))
        cannot_reshape(size, req);

    core::Dims dims;
    for (std::int64_t e : req) {
        if (e == -1 && unknown == 1) {
            dims.push_back(size / std::size_t(known));
        } else if (e >= 1) {
            dims.push_back(std::size_t(e));
        } else {
            invalid_dimension(e);
        }
    }
    std::size_t total;
    if (!core::try_size(dims, total) || total != size) cannot_reshape(size, req);

    return a.map_parts([&](const core::Array& p) { return reshaped_copy(p, dims); });
}

NdArray flatten_array(const NdArray& a) {
    const core::Dims dims{a.data.size()};
    return a.map_parts([&](const core::Array& p) { return reshaped_copy(p, dims); });
}

NdArray squeeze_array(const NdArray& a) {
    core::Dims dims;
    for (std::size_t d : a.data.dims)
        if (d != 1) dims.push_back(d);
    return a.map_parts([&](const core::Array& p) { return squeezed_copy(p, dims); });
}

NdArray transpose_array(const NdArray& a) {
    if (a.data.ndim() < 2) return deep_copy(a);
    return a.map_parts([](const core::Array& p) { return p.transposed().clone(); });
}

// --- array interface ------------------------------------------------------------

py::Ref array_interface_dict(const core::Array& data, const std::string& typestr) {
    py::Ref dict = py::checked(PyDict_New());
    py::Ref shape = shape_to_tuple(data.dims);
    if (PyDict_SetItemString(dict.get(), "shape", shape.get()) < 0) throw py::PyErrSet{};
    py::Ref text = py::str_obj(typestr);
    if (PyDict_SetItemString(dict.get(), "typestr", text.get()) < 0) throw py::PyErrSet{};

    const Typestr t = parse_typestr(typestr);
    const std::size_t n = data.size();
    if (n > 0 && !encodable(t))
        py::raise(PyExc_ValueError, "unsupported array interface typestr");
    const unsigned bytes = n > 0 ? unsigned(t.size) : 0;
    py::Ref out = py::checked(PyBytes_FromStringAndSize(nullptr, Py_ssize_t(n * bytes)));
    char* p = PyBytes_AS_STRING(out.get());
    if (n > 0) {
        const bool be = t.big_endian;
        switch (t.kind) {
            case 'f':
                if (bytes == 8) {
                    data.for_each([&](double x) { p = pack(p, std::bit_cast<std::uint64_t>(x), 8, be); });
                } else {
                    data.for_each([&](double x) {
                        p = pack(p, std::bit_cast<std::uint32_t>(to_f32(x)), 4, be);
                    });
                }
                break;
            case 'i':
                data.for_each([&](double x) {
                    p = pack(p, std::uint64_t(signed_saturated(x, bytes)), bytes, be);
                });
                break;
            case 'u':
                data.for_each([&](double x) { p = pack(p, unsigned_saturated(x, bytes), bytes, be); });
                break;
            default:  // 'b'
                data.for_each([&](double x) { *p++ = char(x == 0.0 ? 0 : 1); });
                break;
        }
    }
    if (PyDict_SetItemString(dict.get(), "data", out.get()) < 0) throw py::PyErrSet{};
    py::Ref version = py::int_obj(3);
    if (PyDict_SetItemString(dict.get(), "version", version.get()) < 0) throw py::PyErrSet{};
    return dict;
}

}  // namespace qv

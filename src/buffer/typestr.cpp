#include "buffer/typestr.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "array/convert.h"
#include "core/clones.h"
#include "core/scalar.h"
#include "py/convert.h"

namespace buf {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// --- element access ----------------------------------------------------------

inline std::uint8_t bswap(std::uint8_t v) { return v; }
inline std::uint16_t bswap(std::uint16_t v) { return __builtin_bswap16(v); }
inline std::uint32_t bswap(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint64_t bswap(std::uint64_t v) { return __builtin_bswap64(v); }

// --- formulas, one per kind and size -----------------------------------------
// Each names the stored unsigned word U with its two directions.

struct Bool8 {
    using U = std::uint8_t;
    static double get(U b) { return b != 0 ? 1.0 : 0.0; }
    static U put(double x) { return x == 0.0 ? 0 : 1; }  // NaN is true
};

struct Float32 {
    using U = std::uint32_t;
    static double get(U b) { return double(std::bit_cast<float>(b)); }
    // Nearest float32: float has infinities, so every double lies between two
    // of its values and the cast is defined, overflow included.
    static U put(double x) { return std::bit_cast<U>(float(x)); }
};

// Decoding only: the sign, exponent and fraction move into the double's
// fields (a NaN keeps its payload and quiet bit); subnormals are scaled.
struct Float16 {
    using U = std::uint16_t;
    static double get(U h) {
        const std::uint64_t sign = std::uint64_t(h & 0x8000u) << 48;
        const unsigned exp = h & 0x7c00u, frac = h & 0x03ffu;
        if (exp == 0)
            return std::bit_cast<double>(std::bit_cast<std::uint64_t>(double(frac) * 0x1p-24) | sign);
        if (exp == 0x7c00u)
            return std::bit_cast<double>(sign | 0x7ff0000000000000u | (std::uint64_t(frac) << 42));
        // Rebias the exponent (1023 - 15) and widen the fraction.
        return std::bit_cast<double>(sign | ((std::uint64_t(h & 0x7fffu) + 0xfc000u) << 42));
    }
};

struct Float64 {
    using U = std::uint64_t;
    static double get(U b) { return std::bit_cast<double>(b); }
    static U put(double x) { return std::bit_cast<U>(x); }
};

template <typename S>
struct Signed {
    using U = std::make_unsigned_t<S>;
    static double get(U b) { return core::i64_to_f64(S(b)); }
    static U put(double x) {
        if constexpr (sizeof(S) == 8) return U(core::saturating_i64(x));
        else return U(core::saturating_narrow<S>(x));
    }
};

template <typename U_>
struct Unsigned {
    using U = U_;
    static double get(U b) { return core::u64_to_f64(b); }
    static U put(double x) {
        if constexpr (sizeof(U) == 8) return core::saturating_u64(x);
        else return core::saturating_narrow<U>(x);
    }
};

template <typename F, bool Swap>
inline double get(const unsigned char* p) {
    typename F::U v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (Swap) v = bswap(v);
    return F::get(v);
}

template <typename F, bool Swap>
inline typename F::U put(double x) {
    const typename F::U v = F::put(x);
    if constexpr (Swap) return bswap(v);
    return v;
}

// n elements `stride` bytes apart; the packed case is a loop of its own so
// that it vectorises.
template <typename F, bool Swap>
void decode_run(const unsigned char* src, std::ptrdiff_t stride, std::size_t n, double* out) {
    constexpr std::size_t size = sizeof(typename F::U);
    if (stride == std::ptrdiff_t(size)) {
        for (std::size_t i = 0; i < n; ++i) out[i] = get<F, Swap>(src + i * size);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = get<F, Swap>(src + std::ptrdiff_t(i) * stride);
}

// Row-major runs along the last axis longer than 1, from the container's run
// walk over bytes (its runs come in the order of out); a packed row-major
// source is one run.
template <typename F, bool Swap>
void decode_axes(const unsigned char* src, const core::Dims& dims, const core::Strides& strides,
                 double* out) {
    constexpr std::ptrdiff_t size = sizeof(typename F::U);
    const core::Strides packed = core::default_strides(dims, core::Order::C);
    if (std::equal(packed.begin(), packed.end(), strides.begin(), strides.end(),
                   [](std::ptrdiff_t p, std::ptrdiff_t s) { return p * size == s; }))
        return decode_run<F, Swap>(src, size, core::product(dims), out);
    using Bytes = const unsigned char*;
    core::walk_runs<1, Bytes>(
        dims, {src}, {&strides}, core::Order::C,
        [&out](const std::array<Bytes, 1>& p, const std::array<std::ptrdiff_t, 1>& s,
               std::size_t n) {
            decode_run<F, Swap>(p[0], s[0], n, out);
            out += n;
        });
}

// Elements pass through a local block: stores through the byte pointer could
// alias the source, which would keep the conversion loops from vectorising.
constexpr std::size_t kBlock = 512;

// Narrowing lane masks is several shuffles per vector at the baseline width,
// so wider clones are picked at load time where the processor has them; the
// formulas are exact, every clone gives the same bits.
template <typename F, bool Swap>
QV_CLONES_WIDE
void encode_unit(const double* __restrict q, std::size_t m, typename F::U* __restrict out) {
    for (std::size_t k = 0; k < m; ++k) out[k] = put<F, Swap>(q[k]);
}

template <typename F, bool Swap>
void encode_all(const core::Array& data, unsigned char* out) {
    using U = typename F::U;
    // The signed 64-bit conversion is one scalar instruction that no clone
    // widens; out of line its byte-swapped loop only got slower.
    constexpr bool kCloned = !std::is_same_v<F, Signed<std::int64_t>>;
    U tmp[kBlock];
    core::walk_runs<1>(data.dims, {data.ptr}, {&data.strides}, core::Order::C,
                       [&](const std::array<double*, 1>& p, const std::array<std::ptrdiff_t, 1>& s,
                           std::size_t len) {
                           const double* q = p[0];
                           const std::ptrdiff_t st = s[0];
                           for (std::size_t i = 0; i < len; i += kBlock) {
                               const std::size_t m = std::min(kBlock, len - i);
                               if (st == 1) {
                                   if constexpr (kCloned) encode_unit<F, Swap>(q + i, m, tmp);
                                   else
                                       for (std::size_t k = 0; k < m; ++k)
                                           tmp[k] = put<F, Swap>(q[i + k]);
                               } else {
                                   for (std::size_t k = 0; k < m; ++k)
                                       tmp[k] = put<F, Swap>(q[std::ptrdiff_t(i + k) * st]);
                               }
                               std::memcpy(out, tmp, m * sizeof(U));
                               out += m * sizeof(U);
                           }
                       });
}

// Calls f with the formula type of t (decodable, or a half float when Half)
// and the byte-order flag.
template <bool Half = false, typename Fn>
void dispatch(const Typestr& t, Fn&& f) {
    const bool swap = needs_swap(t);
    const auto go = [&]<typename F>() {
        if (swap && sizeof(typename F::U) > 1) f.template operator()<F, true>();
        else f.template operator()<F, false>();
    };
    switch (t.kind) {
        case 'b':
            return go.template operator()<Bool8>();
        case 'f':
            if constexpr (Half)
                if (t.size == 2) return go.template operator()<Float16>();
            if (t.size == 4) return go.template operator()<Float32>();
            return go.template operator()<Float64>();
        case 'i':
            switch (t.size) {
                case 1: return go.template operator()<Signed<std::int8_t>>();
                case 2: return go.template operator()<Signed<std::int16_t>>();
                case 4: return go.template operator()<Signed<std::int32_t>>();
                default: return go.template operator()<Signed<std::int64_t>>();
            }
        default:  // 'u'
            switch (t.size) {
                case 1: return go.template operator()<Unsigned<std::uint8_t>>();
                case 2: return go.template operator()<Unsigned<std::uint16_t>>();
                case 4: return go.template operator()<Unsigned<std::uint32_t>>();
                default: return go.template operator()<Unsigned<std::uint64_t>>();
            }
    }
}

}  // namespace

std::optional<Typestr> read_typestr(std::string_view s) {
    if (s.size() < 2) return std::nullopt;
    // The kind is the second character, wherever the first one ends.
    std::size_t k = 1;
    while (k < s.size() && is_continuation(static_cast<unsigned char>(s[k]))) ++k;
    if (k >= s.size()) return std::nullopt;
    const unsigned char kind = static_cast<unsigned char>(s[k]);

    std::size_t i = 2;
    if (i < s.size() && s[i] == '+') ++i;
    if (i >= s.size()) return std::nullopt;
    std::uint64_t size = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(size, std::uint64_t(10), &size) ||
            __builtin_add_overflow(size, std::uint64_t(c - '0'), &size))
            return std::nullopt;
    }
    return Typestr{s[0] == '>', kind < 0x80 ? char(kind) : '\0', size};
}

Typestr parse_typestr(const std::string& s) {
    const std::optional<Typestr> t = read_typestr(s);
    if (!t) raise_invalid_typestr();
    return *t;
}

bool decodable(const Typestr& t) {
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

void decode_elements(const Typestr& t, const unsigned char* src, std::size_t n, double* out) {
    dispatch(t, [&]<typename F, bool Swap>() {
        decode_run<F, Swap>(src, std::ptrdiff_t(sizeof(typename F::U)), n, out);
    });
}

void decode_strided(const Typestr& t, const unsigned char* src, const core::Dims& dims,
                    const core::Strides& strides, double* out) {
    dispatch<true>(t, [&]<typename F, bool Swap>() { decode_axes<F, Swap>(src, dims, strides, out); });
}

void encode_elements(const Typestr& t, const core::Array& data, unsigned char* out) {
    dispatch(t, [&]<typename F, bool Swap>() { encode_all<F, Swap>(data, out); });
}

void raise_invalid_typestr() {
    py::raise(PyExc_ValueError, "invalid array interface typestr");
}

void raise_unsupported_typestr() {
    py::raise(PyExc_ValueError, "unsupported array interface typestr");
}

py::Ref array_interface_dict(const core::Array& data, const std::string& typestr) {
    py::Ref dict = py::checked(PyDict_New());
    py::Ref shape = qv::shape_to_tuple(data.dims);
    if (PyDict_SetItemString(dict.get(), "shape", shape.get()) < 0) throw py::PyErrSet{};
    py::Ref text = py::str_obj(typestr);
    if (PyDict_SetItemString(dict.get(), "typestr", text.get()) < 0) throw py::PyErrSet{};

    const Typestr t = parse_typestr(typestr);
    const std::size_t n = data.size();
    if (n > 0 && !decodable(t)) raise_unsupported_typestr();
    // n is an existing array's count and t.size at most 8: no overflow.
    const std::size_t bytes = n > 0 ? n * std::size_t(t.size) : 0;
    py::Ref out = py::checked(PyBytes_FromStringAndSize(nullptr, Py_ssize_t(bytes)));
    if (n > 0)
        encode_elements(t, data, reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(out.get())));
    if (PyDict_SetItemString(dict.get(), "data", out.get()) < 0) throw py::PyErrSet{};
    py::Ref version = py::int_obj(3);
    if (PyDict_SetItemString(dict.get(), "version", version.get()) < 0) throw py::PyErrSet{};
    return dict;
}

}  // namespace buf

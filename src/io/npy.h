// The NPY encoding of a real array, shared by the .npy file functions and the
// members of .npz archives.
#pragma once

#include <bit>
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buffer/typestr.h"
#include "core/array.h"
#include "io/files.h"

namespace io {

inline constexpr unsigned char kNpyMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
inline constexpr const char* kNotNpy = "Not a valid .npy file";

// The padded header text of a float64 C-order array of these dims.
std::string npy_header_text(const core::Dims& dims);
// The shape of a header's 'shape' key; ValueError kNotNpy when the key is
// missing or holds anything but a tuple of lengths, ShapeError Overflow for
// a length past 64 bits.
core::Dims npy_shape_from_header(std::string_view text);
// The lengths inside the parentheses of the shape (refused as above).
core::Dims parse_npy_shape(std::string_view inner);

// Magic, version 1.0, header length and header text: everything before the
// values. ValueError when the header cannot be described by its 2-byte length.
std::string npy_prefix(const core::Dims& dims);

// Header length field size of a major version: 2 or 4; ValueError kNotNpy else.
std::size_t npy_length_field(unsigned char major);
// The header length in the `field` bytes after magic and version of `lead`.
inline std::size_t npy_header_length(const unsigned char* lead, std::size_t field) {
    return std::size_t(read_le(lead + 8, int(field)));
}

// What a header says about the values that follow it.
struct NpyHeader {
    buf::Typestr type{false, 'f', 8};  // a missing descr reads as '<f8' on every host
    std::size_t item = 8;  // bytes per value
    bool fortran = false;
    core::Dims dims;
    std::size_t count = 0;  // values the dims ask for
    // Values stored exactly as our doubles are, ready to be read in place.
    bool raw_f8() const {
        return type.kind == 'f' && item == 8 && type.big_endian == (std::endian::native == std::endian::big);
    }
};
// ValueError for a descr we cannot convert, a 'fortran_order' that is no
// boolean or a shape refused as above; ShapeError Overflow when the element
// count does not fit.
NpyHeader parse_npy_header(std::string_view text);

// n values of h's layout at src into out.
void npy_decode(const NpyHeader& h, const unsigned char* src, std::size_t n, double* out);
// The array of a header over `avail` value bytes; ValueError "failed to fill
// whole buffer" when they hold fewer values than the dims ask for. Bytes
// after the last value are ignored.
core::Array npy_values(const NpyHeader& h, const unsigned char* data, std::size_t avail);
// An empty array of h's element count in storage order (row-major, or
// column-major when the header says so), ready to be filled.
core::Array npy_storage(const NpyHeader& h);
// The row-major result from an array filled in storage order.
core::Array npy_order(core::Array&& stored);

inline constexpr std::uint64_t kUnknownSize = UINT64_MAX;

// Sources of NPY data offer read(p, n) -> count (fewer only at their end),
// bound() -> most bytes they can still give (kUnknownSize when they cannot
// tell) and fail_short(), which throws.

// Up to n bytes, fewer only at the source's end; the buffer grows only as
// bytes arrive, for counts that came from the data themselves.
template <typename Source>
std::vector<unsigned char> read_growing(Source& src, std::size_t n) {
    std::vector<unsigned char> out;
    while (out.size() < n) {
        const std::size_t have = out.size();
        const std::size_t step = std::min(n - have, std::max<std::size_t>(have, 1 << 16));
        out.resize(have + step);
        const std::size_t got = src.read(out.data() + have, step);
        if (got < step) {
            out.resize(have + got);
            break;
        }
    }
    return out;
}

// Exactly n bytes whose count came from the data themselves: a bound finds a
// short source before anything is allocated.
template <typename Source>
std::vector<unsigned char> read_exactly(Source& src, std::size_t n) {
    if (n > src.bound()) src.fail_short();
    std::vector<unsigned char> out = read_growing(src, n);
    if (out.size() < n) src.fail_short();
    return out;
}

// The values after a header, short data refused as read_exactly does.
template <typename Source>
core::Array read_npy_values(const NpyHeader& h, Source& src) {
    const std::uint64_t bound = src.bound();
    if (bound == kUnknownSize) {
        if (h.count > core::kMaxElements) core::throw_too_big();
        const std::vector<unsigned char> bytes = read_exactly(src, h.count * h.item);
        return npy_values(h, bytes.data(), bytes.size());
    }
    if (bound / h.item < h.count) src.fail_short();
    core::Array a = npy_storage(h);
    if (h.raw_f8()) {
        // Straight into the result: no staging copy of the largest arrays.
        const std::size_t bytes = h.count * sizeof(double);
        if (src.read(a.ptr, bytes) < bytes) src.fail_short();
    } else {
        unsigned char block[1 << 16];
        const std::size_t per = sizeof block / h.item;
        for (std::size_t done = 0; done < h.count;) {
            const std::size_t k = std::min(per, h.count - done);
            if (src.read(block, k * h.item) < k * h.item) src.fail_short();
            npy_decode(h, block, k, a.ptr + done);
            done += k;
        }
    }
    return npy_order(std::move(a));
}

// The array an archive member holds, or nothing when the member is no NPY
// data (too short for its magic or its header, or another magic).
template <typename Source>
std::optional<core::Array> npy_member(Source& src) {
    unsigned char lead[12];
    if (src.read(lead, 10) < 10 || std::memcmp(lead, kNpyMagic, sizeof kNpyMagic) != 0)
        return std::nullopt;
    const std::size_t field = npy_length_field(lead[6]);
    if (field == 4 && src.read(lead + 10, 2) < 2) return std::nullopt;
    const std::size_t hlen = npy_header_length(lead, field);
    // An inflated member's bound is only an estimate: the text must not be
    // allocated ahead of the bytes.
    if (hlen > src.bound()) return std::nullopt;
    const std::vector<unsigned char> text = read_growing(src, hlen);
    if (text.size() < hlen) return std::nullopt;
    return read_npy_values(
        parse_npy_header(std::string_view(reinterpret_cast<const char*>(text.data()), hlen)), src);
}

// Calls emit(bytes, n) over the array's values in logical row-major order as
// little-endian doubles: straight from the array when its memory already is
// that, else through a staging buffer, a block at a time.
template <typename Emit>
void for_each_value_block(const core::Array& a, Emit&& emit) {
    if (a.empty_elements()) return;
    constexpr bool little = std::endian::native == std::endian::little;
    if (little && a.is_c_contiguous()) {
        emit(static_cast<const void*>(a.ptr), a.size() * sizeof(double));
        return;
    }
    constexpr std::size_t kBlock = 8192;
    double buf[kBlock];
    std::size_t k = 0;
    const auto flush = [&] {
        if constexpr (!little) {
            for (std::size_t i = 0; i < k; ++i)
                buf[i] = std::bit_cast<double>(__builtin_bswap64(std::bit_cast<std::uint64_t>(buf[i])));
        }
        emit(static_cast<const void*>(buf), k * sizeof(double));
        k = 0;
    };
    core::walk_runs<1>(a.dims, {a.ptr}, {&a.strides}, core::Order::C,
                       [&](const std::array<double*, 1>& p, const std::array<std::ptrdiff_t, 1>& s,
                           std::size_t len) {
                           const double* q = p[0];
                           for (std::size_t i = 0; i < len; ++i, q += s[0]) {
                               buf[k++] = *q;
                               if (k == kBlock) flush();
                           }
                       });
    if (k) flush();
}

}  // namespace io

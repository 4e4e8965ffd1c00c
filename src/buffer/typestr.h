// Typed element layouts named by a typestr ("<f8", ">i4", "|b1", ...): the
// one grammar and the element conversions in both directions, shared by the
// buffer functions, __array_interface__ and the NPY reader.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/array.h"
#include "py/ref.h"

namespace buf {

struct Typestr {
    bool big_endian;  // only '>' is big-endian; every other order character is little
    char kind;        // ASCII kind character, or 0 when it is not ASCII
    std::uint64_t size;
};

// Stored order differs from the host's.
inline bool needs_swap(const Typestr& t) {
    return t.big_endian != (std::endian::native == std::endian::big);
}

// Grammar only (UTF-8 text): at least two characters, then an unsigned decimal
// size from the third byte on (one optional '+'); size 0 is allowed here.
std::optional<Typestr> read_typestr(std::string_view s);
// Same, or ValueError "invalid array interface typestr".
Typestr parse_typestr(const std::string& s);
// Kind and size pairs that convert, in both directions.
bool decodable(const Typestr& t);

// n elements of layout t (decodable) at src, unaligned, to doubles; src and
// out must not overlap.
void decode_elements(const Typestr& t, const unsigned char* src, std::size_t n, double* out);
// Elements of layout t (decodable, or a half float: kind 'f', size 2) with
// these dims and byte strides (any sign) from the element at src, to
// doubles at out in row-major order.
void decode_strided(const Typestr& t, const unsigned char* src, const core::Dims& dims,
                    const core::Strides& strides, double* out);
// Every element of `data` in logical row-major order into layout t
// (decodable): data.size() * t.size bytes at out.
void encode_elements(const Typestr& t, const core::Array& data, unsigned char* out);

[[noreturn]] void raise_invalid_typestr();
[[noreturn]] void raise_unsupported_typestr();

// {"shape", "typestr", "data", "version"} with the elements of `data` encoded
// as `typestr` names.  ValueError "invalid array interface typestr", or
// "unsupported array interface typestr" once an element must be converted.
py::Ref array_interface_dict(const core::Array& data, const std::string& typestr);

}  // namespace buf

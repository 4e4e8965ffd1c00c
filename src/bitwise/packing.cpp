// packbits and unpackbits: the elements as one flat sequence in logical
// row-major order, eight bits to a byte, serial at every size.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "core/clones.h"
#include "core/scalar.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::bitwise {

namespace {

// Only the exact text "big" puts the most significant bit first.
bool msb_first(PyObject* bitorder) {
    return bitorder == nullptr || py::arg_str(bitorder, "bitorder") == "big";
}

// Bits of n elements into ceil(n / 8) bytes.  Each element becomes a 0/1
// byte first (a loop that vectorises; its mask-to-byte narrowing is much
// cheaper with 512-bit mask registers, so those get a clone too); a
// multiplication then gathers the eight bytes of a word into the top byte,
// in either order.
QV_CLONES_WIDE
void pack_bits(const double* p, std::size_t n, bool big, double* out) {
    const std::uint64_t gather = big ? 0x8040201008040201ULL : 0x0102040810204080ULL;
    constexpr std::size_t kBlock = 2048;  // a multiple of 8
    unsigned char flag[kBlock];
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t m = std::min(kBlock, n - start);
        for (std::size_t i = 0; i < m; ++i) flag[i] = p[start + i] != 0.0;
        const std::size_t bytes = (m + 7) / 8;
        std::fill(flag + m, flag + 8 * bytes, 0);  // the unused bits of the last byte
        for (std::size_t j = 0; j < bytes; ++j) {
            std::uint64_t word = 0;  // byte k holds the flag of element 8j + k
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(&word, flag + 8 * j, 8);
            } else {
                for (std::size_t k = 0; k < 8; ++k)
                    word |= std::uint64_t(flag[8 * j + k]) << (8 * k);
            }
            out[start / 8 + j] = double((word * gather) >> 56);
        }
    }
}

PyObject* packbits_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("packbits", {{"a"}, py::opt("bitorder")});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    const bool big = msb_first(p[1]);
    const core::Array flat = row_major(a->data);
    core::Array r = core::Array::uninit(core::Dims{(flat.size() + 7) / 8});
    pack_bits(flat.ptr, flat.size(), big, r.ptr);
    return wrap_new(std::move(r));
}

PyObject* unpackbits_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("unpackbits",
                                   {{"a"}, py::opt("count"), py::opt("bitorder")});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    const std::uint64_t count = p.given(1) ? py::arg_u64(p[1], "count") : UINT64_MAX;
    const bool big = msb_first(p[2]);
    const core::Array flat = row_major(a->data);
    // A count never extends the bits the elements hold.
    const std::size_t n =
        std::size_t(std::min<std::uint64_t>(count, std::uint64_t(flat.size()) * 8));
    core::Array r = core::Array::uninit(core::Dims{n});
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t v = core::saturating_u64(flat.ptr[i / 8]);
        const unsigned byte = unsigned(std::min<std::uint64_t>(v, 255));
        const std::size_t m = std::min<std::size_t>(n - i, 8);
        for (std::size_t j = 0; j < m; ++j)
            r.ptr[i + j] = double((big ? byte >> (7 - j) : byte >> j) & 1);
    }
    return wrap_new(std::move(r));
}

py::Function reg_packbits("packbits", py::fast<packbits_impl>,
                          "packbits(a, bitorder=\"big\")\n--\n\n"
                          "将布尔/整数数组按比特打包为 uint8");
py::Function reg_unpackbits("unpackbits", py::fast<unpackbits_impl>,
                            "unpackbits(a, count=None, bitorder=\"big\")\n--\n\n"
                            "将 uint8 数组展开为比特");

}  // namespace

}  // namespace qv::bitwise

#include "buffer/read.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "py/recursion.h"

namespace buf {

namespace {

struct Item {
    Typestr part;
    bool complex;
};

// The struct-module format of one number: an optional byte-order character,
// then one code ("Z" before "f" or "d" for complex).  The item size must be
// the code's size in the format's mode: native sizes without a prefix or with
// "@", standard sizes otherwise (where "n" and "N" do not exist).
std::optional<Item> item_of(const char* f, Py_ssize_t itemsize) {
    if (!f) f = "B";
    bool native = true, big = std::endian::native == std::endian::big;
    switch (*f) {
        case '@': ++f; break;
        case '=': native = false; ++f; break;
        case '<': native = false; big = false; ++f; break;
        case '>':
        case '!': native = false; big = true; ++f; break;
        default: break;
    }
    const bool complex = *f == 'Z';
    if (complex) ++f;
    if (f[0] == '\0' || f[1] != '\0') return std::nullopt;
    struct Code {
        char code, kind;
        std::uint8_t native, standard;  // 0: none in that mode
    };
    static constexpr Code kCodes[] = {
        {'?', 'b', sizeof(bool), 1},        {'b', 'i', 1, 1},
        {'B', 'u', 1, 1},                   {'h', 'i', sizeof(short), 2},
        {'H', 'u', sizeof(short), 2},       {'i', 'i', sizeof(int), 4},
        {'I', 'u', sizeof(int), 4},         {'l', 'i', sizeof(long), 4},
        {'L', 'u', sizeof(long), 4},        {'q', 'i', sizeof(long long), 8},
        {'Q', 'u', sizeof(long long), 8},   {'n', 'i', sizeof(Py_ssize_t), 0},
        {'N', 'u', sizeof(std::size_t), 0}, {'e', 'f', 2, 2},
        {'f', 'f', 4, 4},                   {'d', 'f', 8, 8},
    };
    for (const Code& c : kCodes) {
        if (c.code != *f) continue;
        const std::uint64_t size = native ? c.native : c.standard;
        if (size == 0 || (complex && (c.kind != 'f' || size == 2))) return std::nullopt;
        if (std::uint64_t(itemsize) != (complex ? 2 * size : size)) return std::nullopt;
        return Item{Typestr{big, c.kind, size}, complex};
    }
    return std::nullopt;
}

}  // namespace

NumericBuffer::NumericBuffer(PyObject* obj) {
    if (!PyObject_CheckBuffer(obj)) return;
    // Exporters that need suboffsets refuse this request.
    if (PyObject_GetBuffer(obj, &view_.v, PyBUF_RECORDS_RO) < 0) {
        py::discard_error();
        return;
    }
    view_.held = true;
    const Py_buffer& v = view_.v;
    const std::optional<Item> item = v.ndim >= 1 ? item_of(v.format, v.itemsize) : std::nullopt;
    if (item) {
        for (int i = 0; i < v.ndim; ++i) dims_.push_back(std::size_t(v.shape[i]));
        strides_ = v.strides ? core::Strides(v.strides, v.strides + v.ndim)
                             : core::default_strides(dims_, core::Order::C);
        if (!v.strides)
            for (std::ptrdiff_t& s : strides_) s *= v.itemsize;
    }
    if (!item || v.suboffsets || !core::try_size(dims_, size_)) {
        PyBuffer_Release(&view_.v);
        view_.held = false;
        return;
    }
    part_ = item->part;
    complex_ = item->complex;
}

void NumericBuffer::read_into(double* re, double* im) const {
    if (size_ == 0) return;
    const auto* base = static_cast<const unsigned char*>(view_.v.buf);
    // Native doubles on their alignment are read in place as a view of the
    // container, whose copy reorders by tiles; anything else is decoded in
    // row-major runs.
    core::Array view, dst;
    bool in_place = part_.kind == 'f' && part_.size == 8 && !needs_swap(part_) &&
                    reinterpret_cast<std::uintptr_t>(base) % alignof(double) == 0;
    for (std::ptrdiff_t s : strides_) {
        in_place = in_place && s % std::ptrdiff_t(sizeof(double)) == 0;
        view.strides.push_back(s / std::ptrdiff_t(sizeof(double)));
    }
    view.dims = dst.dims = dims_;
    dst.strides = core::default_strides(dims_, core::Order::C);
    double* const outs[2] = {re, im};
    for (int p = 0; p < (complex_ ? 2 : 1); ++p) {
        const unsigned char* at = base + p * std::ptrdiff_t(part_.size);
        if (in_place) {
            view.ptr = const_cast<double*>(reinterpret_cast<const double*>(at));
            dst.ptr = outs[p];
            core::copy_into(dst, view);
        } else {
            decode_strided(part_, at, dims_, strides_, outs[p]);
        }
    }
}

}  // namespace buf

#include "buffer/read.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/clones.h"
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
    // Doubles first: most buffers hold them.
    static constexpr Code kCodes[] = {
        {'d', 'f', 8, 8},                   {'?', 'b', sizeof(bool), 1},
        {'b', 'i', 1, 1},                   {'B', 'u', 1, 1},
        {'h', 'i', sizeof(short), 2},       {'H', 'u', sizeof(short), 2},
        {'i', 'i', sizeof(int), 4},         {'I', 'u', sizeof(int), 4},
        {'l', 'i', sizeof(long), 4},        {'L', 'u', sizeof(long), 4},
        {'q', 'i', sizeof(long long), 8},   {'Q', 'u', sizeof(long long), 8},
        {'n', 'i', sizeof(Py_ssize_t), 0},  {'N', 'u', sizeof(std::size_t), 0},
        {'e', 'f', 2, 2},                   {'f', 'f', 4, 4},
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

// The parts of n packed complex numbers, in one pass over them.
QV_CLONES_WIDE void split_pairs(const double* __restrict pairs, double* __restrict re,
                                double* __restrict im, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        re[i] = pairs[2 * i];
        im[i] = pairs[2 * i + 1];
    }
}

}  // namespace

NumericBuffer::NumericBuffer(PyObject* obj, Axes axes) {
    if (!PyObject_CheckBuffer(obj)) return;
    // Exporters that need suboffsets refuse this request.
    if (PyObject_GetBuffer(obj, &view_.v, PyBUF_RECORDS_RO) < 0) {
        py::discard_error();
        return;
    }
    view_.held = true;
    const Py_buffer& v = view_.v;
    const bool axes_taken = v.ndim >= 1 || (v.ndim == 0 && axes == Axes::Any);
    const std::optional<Item> item = axes_taken ? item_of(v.format, v.itemsize) : std::nullopt;
    if (item) {
        for (int i = 0; i < v.ndim; ++i) {
            dims_.push_back(std::size_t(v.shape[i]));
            if (v.strides) strides_.push_back(v.strides[i]);
        }
        if (!v.strides) {
            strides_ = core::default_strides(dims_, core::Order::C);
            for (std::ptrdiff_t& s : strides_) s *= v.itemsize;
        }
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
    // Native doubles on their alignment are read in place: packed ones in one
    // copy, others as a view of the container, whose copy reorders by tiles.
    // Anything else is decoded in row-major runs.
    const bool in_place = part_.kind == 'f' && part_.size == 8 && !needs_swap(part_) &&
                          reinterpret_cast<std::uintptr_t>(base) % alignof(double) == 0 &&
                          std::all_of(strides_.begin(), strides_.end(), [](std::ptrdiff_t s) {
                              return s % std::ptrdiff_t(sizeof(double)) == 0;
                          });
    // Packed: row-major without gaps, each axis longer than 1 stepping by one
    // item times the lengths of the axes after it.
    bool packed = in_place;
    std::ptrdiff_t step = std::ptrdiff_t(complex_ ? 2 * sizeof(double) : sizeof(double));
    for (std::size_t i = dims_.size(); packed && i-- > 0;) {
        if (dims_[i] == 1) continue;
        packed = strides_[i] == step &&
                 !__builtin_mul_overflow(step, std::ptrdiff_t(dims_[i]), &step);
    }
    if (packed && complex_) {
        split_pairs(reinterpret_cast<const double*>(base), re, im, size_);
        return;
    }
    double* const outs[2] = {re, im};
    for (int p = 0; p < (complex_ ? 2 : 1); ++p) {
        const unsigned char* at = base + p * std::ptrdiff_t(part_.size);
        if (packed) {
            std::memcpy(outs[p], at, size_ * sizeof(double));
        } else if (in_place) {
            core::Array view, dst;
            view.ptr = const_cast<double*>(reinterpret_cast<const double*>(at));
            view.dims = dst.dims = dims_;
            for (std::ptrdiff_t s : strides_) view.strides.push_back(s / std::ptrdiff_t(sizeof(double)));
            dst.strides = core::default_strides(dims_, core::Order::C);
            dst.ptr = outs[p];
            core::copy_into(dst, view);
        } else {
            decode_strided(part_, at, dims_, strides_, outs[p]);
        }
    }
}

}  // namespace buf

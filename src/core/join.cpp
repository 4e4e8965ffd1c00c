/*
 * Joining makes two passes over the parts: the first validates shapes and sums the joined length,
 * the second copies each part into its own slice of one fresh array. The strides are chosen so
 * that every slice is one block of storage. Repetition along an axis has its own pair of helpers,
 * one for checked lengths and one that extends a first period through a flat buffer.
 */
#include "core/join.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace core {

void check_nonzero_product(const Dims& dims) {
    std::uint64_t n = 1;
    for (std::size_t d : dims) {
        // Zeros are skipped, so {0, 2^40, 2^40} still overflows although it has no elements.
        if (d == 0) continue;
        if (__builtin_mul_overflow(n, std::uint64_t(d), &n) || n > std::uint64_t(INT64_MAX))
            throw ShapeError(ShapeErrorKind::Overflow);
    }
}

Strides join_strides(const Dims& dims, std::size_t axis) {
    const std::size_t nd = dims.size();
    if (nd >= 2 && axis == nd - 1) return default_strides(dims, Order::F);
    Strides s(nd, 0);
    for (std::size_t d : dims)
        if (d == 0) return s;
    // For dims {2, 3, 4} and axis 1 the strides come out as {4, 8, 1}.
    std::ptrdiff_t acc = 1;
    for (std::size_t i = nd; i-- > 0;) {
        if (i == axis) continue;
        s[i] = acc;
        acc *= std::ptrdiff_t(dims[i]);
    }
    s[axis] = acc;
    return s;
}

Array concatenate_arrays(std::size_t axis, std::span<const Array> parts) {
    const Array& first = parts[0];
    const std::size_t nd = first.ndim();
    if (axis >= nd) throw ShapeError(ShapeErrorKind::OutOfBounds);
    Dims dims = first.dims;
    std::uint64_t len = 0;
    bool wrapped = false;
    for (const Array& p : parts) {
        if (p.ndim() != nd) throw ShapeError(ShapeErrorKind::IncompatibleShape);
        for (std::size_t i = 0; i < nd; ++i)
            if (i != axis && p.dims[i] != dims[i])
                throw ShapeError(ShapeErrorKind::IncompatibleShape);
        // A wrap is only remembered here, so that a shape mismatch in a later part is reported
        // first.
        wrapped |= __builtin_add_overflow(len, std::uint64_t(p.dims[axis]), &len);
    }
    if (wrapped) throw ShapeError(ShapeErrorKind::Overflow);
    dims[axis] = std::size_t(len);
    // Must precede join_strides, whose signed products then cannot overflow.
    check_nonzero_product(dims);
    Array r = Array::uninit_like_strides(dims, join_strides(dims, axis));
    if (r.empty_elements()) return r;
    std::size_t start = 0;
    for (const Array& p : parts) {
        const std::size_t n = p.dims[axis];
        if (n == 0) continue;
        copy_into(r.slice_axis(axis, std::ptrdiff_t(start), n, 1), p);
        start += n;
    }
    return r;
}

Dims repeated_dims(const Dims& dims, std::size_t axis, std::size_t count) {
    Dims r = dims;
    if (__builtin_mul_overflow(dims[axis], count, &r[axis]))
        throw ShapeError(ShapeErrorKind::Overflow);
    check_nonzero_product(r);
    return r;
}

void repeat_fill(double* out, std::size_t period, std::size_t total) {
    // A zero period would never advance pos below.
    if (period == 0) return;
    // Doubling keeps the number of copies logarithmic for short periods;
    // past a cache-sized prefix, that prefix is copied over and over, so the
    // source stays in cache.
    constexpr std::size_t kChunk = 2048;
    std::size_t pos = period;
    // pos stays a multiple of period until total cuts the last copy short: period 3 and total 10
    // give 3, 6, 10.
    while (pos < total && pos < kChunk) {
        const std::size_t n = std::min(pos, total - pos);
        std::memcpy(out + pos, out, n * sizeof(double));
        pos += n;
    }
    const std::size_t chunk = pos;
    while (pos < total) {
        const std::size_t n = std::min(chunk, total - pos);
        std::memcpy(out + pos, out, n * sizeof(double));
        pos += n;
    }
}

}  // namespace core

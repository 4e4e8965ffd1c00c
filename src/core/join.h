// Joining arrays along an axis, and the copies that lay out the result.
//
// A join's result keeps each part as one block of storage: the joined axis
// is the outermost one (the largest stride), the other axes row-major among
// themselves, except that a join along the last of two or more axes is fully
// column-major.  Along axis 0 that is plain row-major.
#pragma once

#include <cstddef>
#include <span>

#include "core/array.h"

namespace core {

// Strides of a fresh join result of these dims along `axis` (all 0 when the
// result has no elements, like default_strides).
Strides join_strides(const Dims& dims, std::size_t axis);

// Joins `parts` (at least one) along `axis`.  Shape errors, checked in this
// order: OutOfBounds when axis is not below the first part's rank;
// IncompatibleShape when a part's rank or any length off the axis differs
// from the first part's; Overflow when the result's non-zero lengths
// multiply past 2^63 - 1.  Past those, "array is too big" or MemoryError.
Array concatenate_arrays(std::size_t axis, std::span<const Array> parts);

// Overflow unless the non-zero lengths multiply to at most 2^63 - 1.
void check_nonzero_product(const Dims& dims);

// The result's lengths and checks of joining `count` copies of an array of
// `dims` along `axis` (count >= 1): Overflow as above.
Dims repeated_dims(const Dims& dims, std::size_t axis, std::size_t count);

// out[0, period) already written: writes out[period, total) so that
// out[i] == out[i % period].
void repeat_fill(double* out, std::size_t period, std::size_t total);

}  // namespace core

// Element-at-a-time walk of a view in logical row-major order, for walks that
// pair views of different dims (equal element counts) or stop early.
#pragma once

#include <cstddef>

#include "core/array.h"

namespace core {

class RowMajorCursor {
public:
    explicit RowMajorCursor(const Array& a) : a_(a), idx_(a.ndim(), 0), p_(a.ptr) {}

    // The current element, then a step to the next one; at most size() calls.
    // The position stays on elements of the view (after the last it wraps
    // to the first).
    double next() {
        const double v = *p_;
        for (std::size_t k = a_.ndim(); k-- > 0;) {
            if (++idx_[k] < a_.dims[k]) {
                p_ += a_.strides[k];
                return v;
            }
            p_ -= std::ptrdiff_t(idx_[k] - 1) * a_.strides[k];
            idx_[k] = 0;
        }
        return v;
    }

private:
    const Array& a_;
    SmallVec<std::size_t> idx_;
    const double* p_;
};

}  // namespace core

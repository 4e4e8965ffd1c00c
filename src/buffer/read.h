// Numbers read straight from a buffer that another object exports, with no
// Python object per element.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "buffer/typestr.h"
#include "core/array.h"

namespace buf {

class NumericBuffer {
public:
    // Whether a buffer without axes is taken.
    enum class Axes : std::uint8_t { AtLeastOne, Any };
    // obj's read-only strided buffer, held until destruction, when it has one
    // or more axes (or none, given Axes::Any) and its items are one number
    // each: bools, integers of 1, 2, 4 or 8 bytes, floats of 2, 4 or 8 bytes,
    // or complex numbers of two 4- or 8-byte floats, in either byte order.
    // Otherwise empty, with no error set (memory exhaustion passes on).
    explicit NumericBuffer(PyObject* obj, Axes axes = Axes::AtLeastOne);

    explicit operator bool() const { return view_.held; }
    bool is_complex() const { return complex_; }
    // Whether the items are doubles in the machine's byte order.
    bool native_doubles() const {
        return !complex_ && part_.kind == 'f' && part_.size == 8 && !needs_swap(part_);
    }
    const core::Dims& dims() const { return dims_; }
    std::size_t size() const { return size_; }
    // Every element in row-major order: size() values at re, and the
    // imaginary parts at im for a complex buffer.  Calls no Python code.
    void read_into(double* re, double* im) const;

private:
    struct View {
        Py_buffer v{};
        bool held = false;
        View() = default;
        View(const View&) = delete;
        View& operator=(const View&) = delete;
        ~View() {
            if (held) PyBuffer_Release(&v);
        }
    };
    View view_;
    Typestr part_{};  // layout of the item, or of each half of a complex one
    bool complex_ = false;
    core::Dims dims_;
    core::Strides strides_;  // in bytes
    std::size_t size_ = 0;
};

}  // namespace buf

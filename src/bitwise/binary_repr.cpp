// binary_repr: one integer in base 2, negative numbers in two's complement.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "py/args.h"
#include "py/convert.h"
#include "py/module.h"

namespace qv::bitwise {

namespace {

PyObject* binary_repr_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("binary_repr", {{"num"}, {"width"}});
    py::Args p = sig.parse(args, nargs, kw);
    const std::int64_t num = py::arg_i64(p[0], "num");
    const bool has_width = p[1] != Py_None;
    const std::uint64_t width = has_width ? py::arg_u64(p[1], "width") : 0;
    const std::uint64_t u = std::uint64_t(num);
    // The fewest digits that hold num: a negative one needs its sign digit,
    // so that the text is always a valid two's-complement pattern.
    const std::uint64_t fewest = num < 0 ? std::uint64_t(std::bit_width(~u)) + 1
                                         : std::max<std::uint64_t>(std::bit_width(u), 1);
    const std::uint64_t w = std::max(width, fewest);
    if (w > std::uint64_t(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
    py::Ref text = py::checked(PyUnicode_New(Py_ssize_t(w), 127));
    char* out = static_cast<char*>(PyUnicode_DATA(text.get()));
    // Digits above bit 63 repeat the sign.
    const std::uint64_t low = std::min<std::uint64_t>(w, 64);
    std::memset(out, num < 0 ? '1' : '0', std::size_t(w - low));
    for (std::uint64_t j = 0; j < low; ++j) out[w - 1 - j] = char('0' + ((u >> j) & 1));
    return text.release();
}

py::Function reg_binary_repr("binary_repr", py::fast<binary_repr_impl>,
                             "binary_repr(num, width)\n--\n\n");

}  // namespace

}  // namespace qv::bitwise

// Cross product of two 3-vectors and the text of an integer in a base.
#include <cstdint>
#include <cstring>
#include <vector>

#include "array/ndarray.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::numeric {

namespace {

// Operands are judged by element count alone, so shape is not looked at, and the result has one
// dimension of length 3. The count check has to precede the unchecked indexing of a and b. For (1,
// 0, 0) and (0, 1, 0) only p2 is nonzero, giving (0, 0, 1).
PyObject* cross_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("cross", {{"a"}, {"b"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef ra = ArrayRef::shared_arg(p[0], "a");
    ArrayRef rb = ArrayRef::shared_arg(p[1], "b");
    if (ra->data.size() != 3 || rb->data.size() != 3)
        throw core::Error("Cross product requires 3-element vectors");
    const std::vector<double> a = ra->data.to_vector();
    const std::vector<double> b = rb->data.to_vector();
    core::Dims d;
    d.push_back(3);
    core::Array out = core::Array::uninit(d);
    // Each product rounded on its own before the difference.
    const double p0 = a[1] * b[2], q0 = a[2] * b[1];
    const double p1 = a[2] * b[0], q1 = a[0] * b[2];
    const double p2 = a[0] * b[1], q2 = a[1] * b[0];
    out.ptr[0] = p0 - q0;
    out.ptr[1] = p1 - q1;
    out.ptr[2] = p2 - q2;
    return wrap_new(std::move(out));
}

PyObject* base_repr_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("base_repr", {{"number"}, py::opt("base"), py::opt("padding")});
    py::Args p = sig.parse(args, nargs, kw);
    const std::int64_t number = py::arg_i64(p[0], "number");
    std::uint64_t base = 2;
    if (p[1]) {
        const std::int64_t b = py::arg_i64(p[1], "base");
        // A base outside 0..UINT32_MAX raises OverflowError; one inside it but outside 2..36
        // yields an empty string further down.
        if (b < 0 || b > std::int64_t(UINT32_MAX)) {
            py::with_note("base", [] {
                py::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
            });
        }
        base = std::uint64_t(b);
    }
    const std::uint64_t padding = p[2] ? py::arg_u64(p[2], "padding") : 0;
    if (base < 2 || base > 36) return py::str_obj(std::string()).release();

    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The longest case is base 2 with magnitude 2^63, which takes exactly 64 digits.
    char digits[64];
    std::size_t nd = 0;
    // Negating in unsigned arithmetic keeps INT64_MIN defined: its magnitude becomes 2^63.
    std::uint64_t m = number < 0 ? 0 - std::uint64_t(number) : std::uint64_t(number);
    // Digits come out least significant first, hence the backward copy at the end. Testing after
    // the body gives zero its single "0".
    do {
        digits[nd++] = kDigits[m % base];
        m /= base;
    } while (m != 0);
    const std::size_t sign = number < 0 ? 1 : 0;
    // Refuse a length no str can have before asking for the memory.
    const std::uint64_t room = std::uint64_t(PY_SSIZE_T_MAX) - 128;
    // The 128 held back covers the sign and up to 64 digits, so the sum below cannot overflow
    // Py_ssize_t.
    if (padding > room) {
        PyErr_NoMemory();
        throw py::PyErrSet{};
    }
    const Py_ssize_t total = Py_ssize_t(sign + padding + nd);
    // Maximum character 127 gives one byte per character; the writes below must fill exactly total
    // of them.
    py::Ref s = py::checked(PyUnicode_New(total, 127));
    Py_UCS1* out = PyUnicode_1BYTE_DATA(s.get());
    std::size_t pos = 0;
    if (sign) out[pos++] = '-';
    // Padding is a count of extra zeros, not a minimum width: -5 in base 2 with padding 3 gives
    // "-000101".
    std::memset(out + pos, '0', std::size_t(padding));
    pos += std::size_t(padding);
    while (nd) out[pos++] = Py_UCS1(digits[--nd]);
    return s.release();
}

py::Function reg_cross("cross", py::fast<cross_impl>, "cross(a, b)\n--\n\n");
py::Function reg_base_repr("base_repr", py::fast<base_repr_impl>,
                           "base_repr(number, base=2, padding=0)\n--\n\n");

}  // namespace

}  // namespace qv::numeric

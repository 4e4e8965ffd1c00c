// Conversions between bytes objects and arrays through the typestr layouts.
#include "array/convert.h"
#include "array/ndarray.h"
#include "buffer/typestr.h"
#include "py/args.h"
#include "py/convert.h"
#include "py/module.h"
#include "py/sequence.h"

namespace buf {

namespace {

// Bytes or a subclass; bytearray and memoryview are refused, since their
// contents could change while they are read.
std::string_view arg_bytes(PyObject* o, const char* name) {
    if (!PyBytes_Check(o)) py::with_note(name, [&] { py::raise_not_instance(o, "bytes"); });
    // The view borrows the object's storage without copying, so it is valid only while the
    // caller's argument is alive.
    return {PyBytes_AS_STRING(o), std::size_t(PyBytes_GET_SIZE(o))};
}

[[noreturn]] void buffer_too_small() {
    py::raise(PyExc_ValueError, "buffer smaller than shape requires");
}

// n elements of layout t from the start of src into a new array of dims.
core::Array decode_array(const Typestr& t, std::string_view src, const core::Dims& dims,
                         std::size_t n) {
    // Nothing is checked here: callers must ensure that n is the product of dims and that src
    // holds n elements of t's size.
    core::Array r = core::Array::uninit(dims);
    if (n > 0) decode_elements(t, reinterpret_cast<const unsigned char*>(src.data()), n, r.ptr);
    return r;
}

PyObject* bytes_to_floats_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    static const py::Signature sig("bytes_to_floats", {{"bytes"}, py::opt("count")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    const std::string_view src = arg_bytes(a[0], "bytes");
    // Whole 8-byte items only; trailing bytes are ignored, so 20 bytes give 2 floats.
    std::size_t n = src.size() / 8;
    if (a[1]) {
        const std::int64_t count = py::arg_i64(a[1], "count");
        // count can only shorten the result: a negative one, or one beyond the available items,
        // leaves n as it is. With 20 bytes, count 1 gives 1 float and count 5 gives 2.
        if (count >= 0 && std::uint64_t(count) < n) n = std::size_t(count);
    }
    return qv::wrap_new(decode_array(Typestr{false, 'f', 8}, src, core::Dims{n}, n));
}

PyObject* from_buffer_typed_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
    static const py::Signature sig("from_buffer_typed", {{"bytes"}, {"typestr"}, {"shape"}});
    const py::Args a = sig.parse(args, nargs, kwnames);
    const std::string_view src = arg_bytes(a[0], "bytes");
    const std::string text = py::arg_str(a[1], "typestr");
    const std::vector<std::uint64_t> shape = py::arg_u64_seq(a[2], "shape");

    const Typestr t = parse_typestr(text);
    // Element size 0 is an error here, where array_interface accepts it.
    if (t.size == 0) raise_invalid_typestr();
    core::Dims dims;
    // Starting at 1 makes an empty shape ask for one element.
    std::uint64_t m = 1;
    for (std::uint64_t d : shape) {
        // The product is checked axis by axis, so the position of a zero matters: (0, 2^63, 4)
        // passes with m = 0, while (2^63, 4, 0) fails before its zero is reached.
        if (__builtin_mul_overflow(m, d, &m)) buffer_too_small();
        dims.push_back(std::size_t(d));
    }
    std::uint64_t bytes;
    // This bound is what lets decode_array read without checks. Shape (2,3) with 8-byte elements
    // needs 48 bytes; a longer buffer is accepted and its surplus ignored.
    if (__builtin_mul_overflow(m, t.size, &bytes) || bytes > src.size()) buffer_too_small();
    // Tested after the size, so a short buffer is reported first; with no elements to decode, a
    // layout that cannot be decoded still yields an empty array.
    if (m > 0 && !decodable(t)) raise_unsupported_typestr();
    return qv::wrap_new(decode_array(t, src, dims, std::size_t(m)));
}

PyObject* array_interface_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    static const py::Signature sig("array_interface", {{"arr"}, {"typestr"}});
    const py::Args a = sig.parse(args, nargs, kwnames);
    // The shared borrow lasts until return, covering the whole construction of the dict.
    const qv::ArrayRef arr = qv::ArrayRef::shared_arg(a[0], "arr");
    const std::string text = py::arg_str(a[1], "typestr");
    // The typestr goes on as unparsed text, and release hands the caller the new reference.
    return array_interface_dict(arr->data, text).release();
}

py::Function reg_bytes_to_floats("bytes_to_floats", py::fast<bytes_to_floats_impl>,
                                 "bytes_to_floats(bytes, count=...)\n--\n\n");
py::Function reg_from_buffer_typed("from_buffer_typed", py::fast<from_buffer_typed_impl>,
                                   "from_buffer_typed(bytes, typestr, shape)\n--\n\n");
py::Function reg_array_interface("array_interface", py::fast<array_interface_impl>,
                                 "array_interface(arr, typestr)\n--\n\n");

}  // namespace

}  // namespace buf

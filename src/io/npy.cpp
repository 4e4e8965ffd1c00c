// NPY files: save_npy and load_npy, and the header encoding the .npz
// archives share.
#include "io/npy.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "array/ndarray.h"
#include "io/files.h"
#include "io/text.h"
#include "py/args.h"
#include "py/module.h"

namespace io {

namespace {

// The largest value (0xFFFF) that the two-byte length field written by npy_prefix can hold.
constexpr std::size_t kMaxHeader = 65535;

bool ascii_space(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// The value text of `key` in the header's dictionary literal, as written; none
// when the key is absent or the text stops looking like a dictionary.
std::optional<std::string_view> header_value(std::string_view t, std::string_view key) {
    // One index walks the whole text. Both lambdas move it by reference, so each step below starts
    // where the last one stopped.
    std::size_t i = 0;
    const auto skip = [&] {
        while (i < t.size() && ascii_space(t[i])) ++i;
    };
    // Past a quoted literal starting at i; false when it never closes.
    const auto skip_quoted = [&] {
        const char q = t[i++];
        for (; i < t.size(); ++i) {
            // Steps over the escaped character as well, so that a quote behind a backslash does
            // not close the literal.
            if (t[i] == '\\') {
                ++i;
            } else if (t[i] == q) {
                // Leaves i one past the closing quote; the key slice below counts on that.
                ++i;
                return true;
            }
        }
        return false;
    };
    skip();
    if (i >= t.size() || t[i] != '{') return std::nullopt;
    ++i;
    for (;;) {
        skip();
        if (i >= t.size() || (t[i] != '\'' && t[i] != '"')) return std::nullopt;
        const std::size_t k0 = i + 1;
        if (!skip_quoted()) return std::nullopt;
        // The key without its quotes. In "{'descr': ..." the opening quote is at 1, so k0 is 2, i
        // ends at 8 and the length is 8 - 1 - 2 = 5.
        const std::string_view k = t.substr(k0, i - 1 - k0);
        skip();
        if (i >= t.size() || t[i] != ':') return std::nullopt;
        const std::size_t v0 = ++i;
        int depth = 0;
        // Only a comma or brace outside all brackets ends the value, so "(3, 4)" stays whole.
        while (i < t.size() && !(depth == 0 && (t[i] == ',' || t[i] == '}'))) {
            const char c = t[i];
            if (c == '\'' || c == '"') {
                // Quoted text is passed as a unit: brackets and commas inside it must not change
                // the depth or end the value.
                if (!skip_quoted()) return std::nullopt;
                continue;
            }
            if (c == '(' || c == '[' || c == '{') ++depth;
            // The depth drops only when c is a closer, because && evaluates its right side last. A
            // closer without an opener refuses the text.
            if ((c == ')' || c == ']' || c == '}') && --depth < 0) return std::nullopt;
            ++i;
        }
        if (i >= t.size()) return std::nullopt;
        // The first match wins, and the text behind it is not examined.
        if (k == key) return trim_ascii(t.substr(v0, i - v0));
        if (t[i] == '}') return std::nullopt;
        ++i;
    }
}

}  // namespace

std::string npy_header_text(const core::Dims& dims) {
    std::string t = "{'descr': '<f8', 'fortran_order': False, 'shape': (";
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (i) t += ", ";
        t += std::to_string(dims[i]);
    }
    // One axis needs the comma, "(3,)", to be a Python tuple; no axes give "()".
    if (dims.size() == 1) t += ',';
    t += "), }";
    // The values start on a 64-byte boundary after the 10 leading bytes.
    const std::size_t h = t.size() + 1;
    // h includes the newline added below. For dims {3} the text has 57 characters, so h is 58, 10
    // + 58 leaves 4 over 64, and 60 spaces bring the total to 128. The outer remainder turns a
    // padding of 64 into 0.
    t.append((64 - (10 + h) % 64) % 64, ' ');
    t += '\n';
    return t;
}

namespace {

[[noreturn]] void not_npy() { throw core::Error(kNotNpy); }

// One length: decimal digits after an optional '+', and the 'L' that Python 2
// wrote after its long integers.
std::size_t shape_item(std::string_view item) {
    // std::from_chars takes no plus sign, so it has to go first.
    if (!item.empty() && item.front() == '+') item.remove_prefix(1);
    if (!item.empty() && item.back() == 'L') item.remove_suffix(1);
    const char* const end = item.data() + item.size();
    std::uint64_t v = 0;
    const auto [stop, ec] = std::from_chars(item.data(), end, v);
    // Tested before the overflow: from_chars stops after the last digit even when the value is too
    // large, so stray characters are reported as a bad file whatever the number's size. An empty
    // item needs its own test, since there stop equals end.
    if (item.empty() || stop != end) not_npy();
    if (ec == std::errc::result_out_of_range) throw core::ShapeError(core::ShapeErrorKind::Overflow);
    return std::size_t(v);
}

}  // namespace

core::Dims parse_npy_shape(std::string_view inner) {
    core::Dims dims;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = inner.find(',', start);
        // npos as a length makes substr run to the end, which picks up the last item.
        const std::size_t len = comma == std::string_view::npos ? comma : comma - start;
        const std::string_view item = trim_white_space(inner.substr(start, len));
        // Only the last item may be empty, after a comma: (3,) is 1-D.
        if (item.empty() && comma == std::string_view::npos && !dims.empty()) break;
        dims.push_back(shape_item(item));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return dims;
}

core::Dims npy_shape_from_header(std::string_view text) {
    const auto v = header_value(text, "shape");
    if (!v || v->size() < 2 || v->front() != '(' || v->back() != ')') not_npy();
    const std::string_view inner = v->substr(1, v->size() - 2);
    // "()" is an array without axes. It is settled here because parse_npy_shape refuses an empty
    // first item.
    if (trim_white_space(inner).empty()) return {};
    return parse_npy_shape(inner);
}

std::string npy_prefix(const core::Dims& dims) {
    const std::string text = npy_header_text(dims);
    if (text.size() > kMaxHeader) throw core::Error("array has too many axes for a .npy header");
    std::string out(reinterpret_cast<const char*>(kNpyMagic), sizeof kNpyMagic);
    out += '\x01';
    // Appended as a char: a string literal would end at this NUL and add nothing.
    out += '\x00';
    // Little-endian, so a text of 118 bytes is stored as 0x76 0x00.
    put_le(out, text.size(), 2);
    out += text;
    return out;
}

std::size_t npy_length_field(unsigned char major) {
    if (major == 1) return 2;
    if (major == 2 || major == 3) return 4;
    throw core::Error(kNotNpy);
}

NpyHeader parse_npy_header(std::string_view text) {
    NpyHeader h;
    if (const auto descr = header_value(text, "descr")) {
        // Only a quoted typestr names a layout; lists and dicts are records.
        const std::string_view v = *descr;
        std::optional<buf::Typestr> t;
        if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front())
            t = buf::read_typestr(v.substr(1, v.size() - 2));
        // A descr that is not quoted leaves t empty and is refused here too, before t is
        // dereferenced.
        if (!t || !buf::decodable(*t)) throw core::Error("unsupported .npy descr: " + std::string(v));
        h.type = *t;
        h.item = std::size_t(t->size);
    }
    if (const auto f = header_value(text, "fortran_order")) {
        if (*f != "True" && *f != "False") not_npy();
        h.fortran = *f == "True";
    }
    // Unlike the two keys above, which fall back to the defaults of NpyHeader, the shape must be
    // present.
    h.dims = npy_shape_from_header(text);
    h.count = core::data_count(h.dims);
    return h;
}

void npy_decode(const NpyHeader& h, const unsigned char* src, std::size_t n, double* out) {
    if (h.raw_f8()) {
        // With no values the pointers may be null, which memcpy does not allow even for zero
        // bytes.
        if (n) std::memcpy(out, src, n * sizeof(double));
        return;
    }
    buf::decode_elements(h.type, src, n, out);
}

core::Array npy_storage(const NpyHeader& h) {
    // Column-major storage only where it differs from row-major, so that a
    // result needing no reordering has row-major strides.
    std::size_t long_axes = 0;
    // Counts axes longer than 1. Dims (5, 1) give one, and both orders then lay the values out
    // alike; (3, 1, 4) give two, where they differ.
    for (std::size_t d : h.dims) long_axes += d > 1;
    const bool by_column = h.fortran && h.count > 0 && long_axes >= 2;
    return core::Array::uninit(h.dims, by_column ? core::Order::F : core::Order::C);
}

core::Array npy_order(core::Array&& stored) {
    if (stored.is_c_contiguous()) return std::move(stored);
    return stored.to_c();
}

core::Array npy_values(const NpyHeader& h, const unsigned char* data, std::size_t avail) {
    // Dividing avoids a product that could overflow: 20 bytes of 8-byte items hold 2 values, so a
    // count of 3 is refused.
    if (avail / h.item < h.count) throw core::Error(kShortRead);
    core::Array a = npy_storage(h);
    npy_decode(h, data, h.count, a.ptr);
    return npy_order(std::move(a));
}

namespace {

// A file read from its start; regular files know how much is left.
struct FileSource {
    File& f;
    std::uint64_t left;
    std::size_t read(void* p, std::size_t n) {
        const std::size_t got = f.read_up_to(p, n);
        // A file can grow after its size was taken, so the subtraction is capped to keep left from
        // wrapping below zero. An unknown size stays unknown.
        if (left != kUnknownSize) left -= std::min<std::uint64_t>(left, got);
        return got;
    }
    std::uint64_t bound() const { return left; }
    // Thrown as IoError so that load_npy_file turns it into a ValueError like any failed read.
    [[noreturn]] void fail_short() { throw IoError{kShortRead}; }
    void read_all(void* p, std::size_t n) {
        if (read(p, n) < n) fail_short();
    }
};

core::Array load_npy_file(const std::string& name) {
    File f = File::open_read(name);
    try {
        const std::uint64_t size = f.size_hint();
        // A size of 0 can also mean a pipe or device, so it counts as unknown and the data are
        // read until they end.
        FileSource src{f, size > 0 ? size : kUnknownSize};
        // Room for 6 magic bytes, 2 version bytes and a length field of up to 4.
        unsigned char lead[12] = {};
        src.read_all(lead, 6);
        if (std::memcmp(lead, kNpyMagic, sizeof kNpyMagic) != 0) throw core::Error(kNotNpy);
        src.read_all(lead + 6, 2);
        const std::size_t field = npy_length_field(lead[6]);
        src.read_all(lead + 8, field);
        const std::vector<unsigned char> text = read_exactly(src, npy_header_length(lead, field));
        const NpyHeader h = parse_npy_header(
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        return read_npy_values(h, src);
    } catch (const IoError& e) {
        // Only I/O failures are converted; the format and shape errors thrown above pass through
        // as they are. The destructor of f closes the file either way.
        io_error_to_value_error(e);
    }
}

PyObject* save_npy_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("save_npy", {{"filename"}, {"a"}});
    const py::Args a = sig.parse(args, nargs, kwnames);
    const std::string name = py::arg_str(a[0], "filename");
    const qv::ArrayRef arr = qv::ArrayRef::shared_arg(a[1], "a");
    const core::Array& data = arr->data;
    // Built before write_file creates anything, so an array with too many axes is refused without
    // touching the target.
    const std::string prefix = npy_prefix(data.dims);
    // The array stays borrowed while other threads run.
    py::without_gil([&] {
        write_file(name, [&](File& f) {
            // Covers header and values together, since both are written in sequence from offset 0.
            f.reserve(0, prefix.size() + data.size() * sizeof(double));
            f.write_all(prefix.data(), prefix.size());
            for_each_value_block(data, [&](const void* p, std::size_t n) { f.write_all(p, n); });
        });
    });
    Py_RETURN_NONE;
}

PyObject* load_npy_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("load_npy", {{"filename"}});
    const py::Args a = sig.parse(args, nargs, kwnames);
    const std::string name = py::arg_str(a[0], "filename");
    // The file is read and decoded inside without_gil; wrap_new runs on the finished array after
    // that call has returned.
    return qv::wrap_new(py::without_gil([&] { return load_npy_file(name); }));
}

// The "--" line and the blank line after it are the form by which CPython separates a signature
// from the rest of a docstring.
py::Function reg_save_npy("save_npy", py::fast<save_npy_impl>, "save_npy(filename, a)\n--\n\n");
py::Function reg_load_npy("load_npy", py::fast<load_npy_impl>, "load_npy(filename)\n--\n\n");

}  // namespace

}  // namespace io

// Delimited text files: save_text writes decimal numbers, load_text reads
// lines of them and drops the lines that hold none.
#include "io/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "formatting/numtext.h"
#include "io/files.h"
#include "py/args.h"
#include "py/module.h"

namespace io {

bool valid_utf8(const char* text, std::size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < n) {
        if (n - i >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;       // overlong
            else if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;       // overlong
            else if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

std::string_view trim_white_space(std::string_view s) {
    const char* b = s.data();
    const char* e = b + s.size();
    while (b != e) {
        const std::size_t w = white_space_len(b, e);
        if (w == 0) break;
        b += w;
    }
    // Every White_Space character is 1, 2 or 3 bytes long, and its lead byte
    // never appears as a trailing byte, so trying each length is unambiguous.
    while (b != e) {
        std::size_t w = 0;
        for (std::size_t len = 1; len <= 3 && w == 0; ++len)
            if (std::size_t(e - b) >= len && white_space_len(e - len, e) == len) w = len;
        if (w == 0) break;
        e -= w;
    }
    return std::string_view(b, std::size_t(e - b));
}

}  // namespace io

namespace qv {

namespace {

// --- writing ---------------------------------------------------------------------------------

constexpr std::size_t kFlushBytes = std::size_t(1) << 20;

void append_value(bool as_int, double x, std::string& out) {
    fmt::Buf b;
    if (as_int) fmt::int_trunc_text(x, b);
    else if (std::isnan(x)) b.append("NaN", 3);
    else if (std::isinf(x)) b.append(x < 0 ? "-inf" : "inf");
    else fmt::shortest_text(x, b);
    out.append(b.data(), b.size());
}

void write_text(const std::string& name, const core::Array& a, const std::string& fmt_text,
                const std::string& delim) {
    const bool as_int = fmt_text.find("%d") != std::string::npos ||
                        fmt_text.find("%i") != std::string::npos;
    const core::Array v = row_major(a);
    const std::size_t n = v.size();
    std::size_t lines = n, per_line = 1;
    if (v.ndim() == 1) {
        lines = 1;
        per_line = n;
    } else if (v.ndim() == 2) {
        lines = v.dims[0];
        per_line = v.dims[1];
    }
    io::write_file(name, [&](io::File& f) {
        std::string out;
        out.reserve(kFlushBytes + fmt::Buf::kCap);
        const double* x = v.ptr;
        for (std::size_t r = 0; r < lines; ++r) {
            for (std::size_t j = 0; j < per_line; ++j) {
                if (j) out += delim;
                append_value(as_int, *x++, out);
                if (out.size() >= kFlushBytes) {
                    f.write_all(out.data(), out.size());
                    out.clear();
                }
            }
            out.push_back('\n');
        }
        f.write_all(out.data(), out.size());
    });
}

// --- number fields ---------------------------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Case-insensitive match of the whole [p, e) with a lower-case word.
bool is_word(const char* p, const char* e, std::string_view w) {
    if (std::size_t(e - p) != w.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i)
        if ((p[i] | 0x20) != w[i]) return false;
    return true;
}

// Whether a decimal that the parser found out of range is large rather than
// tiny: the sign of the position of its first non-zero digit relative to the
// point, with the exponent added. Out-of-range values lie hundreds of
// decades away from 1, so a saturated exponent still decides.
bool beyond_max(const char* int_b, const char* int_e, const char* frac_b, const char* frac_e,
                const char* exp_b, const char* exp_e) {
    std::int64_t ex = 0;
    bool neg = false;
    if (exp_b != exp_e && (*exp_b == '+' || *exp_b == '-')) neg = *exp_b++ == '-';
    for (; exp_b != exp_e; ++exp_b) ex = std::min<std::int64_t>(ex * 10 + (*exp_b - '0'), 1 << 30);
    if (neg) ex = -ex;
    while (int_b != int_e && *int_b == '0') ++int_b;
    if (int_b != int_e) return std::int64_t(int_e - int_b) + ex > 0;
    const char* q = frac_b;
    while (q != frac_e && *q == '0') ++q;
    return ex - std::int64_t(q - frac_b) > 0;
}

// The double a field spells: an optional sign, then digits with an optional
// fraction and exponent, or inf / infinity / nan in any case; the whole field.
// Too large gives an infinity, too small a zero, both with the sign.
bool parse_number(const char* p, const char* e, double& out) {
    bool neg = false;
    if (p != e && (*p == '+' || *p == '-')) neg = *p++ == '-';
    if (p == e) return false;
    double v;
    if (!is_digit(*p) && *p != '.') {
        if (is_word(p, e, "inf") || is_word(p, e, "infinity")) v = std::numeric_limits<double>::infinity();
        else if (is_word(p, e, "nan")) v = std::numeric_limits<double>::quiet_NaN();
        else return false;
    } else {
        const char* q = p;
        while (q != e && is_digit(*q)) ++q;
        const char* int_e = q;
        const char* frac_b = q;
        if (q != e && *q == '.') {
            frac_b = ++q;
            while (q != e && is_digit(*q)) ++q;
        }
        const char* frac_e = q;
        if (int_e == p && frac_e == frac_b) return false;
        const char* exp_b = e;
        if (q != e) {
            if ((*q | 0x20) != 'e') return false;
            exp_b = ++q;
            if (q != e && (*q == '+' || *q == '-')) ++q;
            const char* d = q;
            while (q != e && is_digit(*q)) ++q;
            if (q == d || q != e) return false;
        }
        const auto r = std::from_chars(p, e, v);
        if (r.ec == std::errc::result_out_of_range)
            v = beyond_max(p, int_e, frac_b, frac_e, exp_b, e) ? std::numeric_limits<double>::infinity() : 0.0;
        else if (r.ec != std::errc() || r.ptr != e)
            return false;
    }
    out = neg ? -v : v;
    return true;
}

// --- reading ---------------------------------------------------------------------------------

constexpr std::size_t kReadBytes = std::size_t(1) << 20;
constexpr const char* kBadUtf8 = "stream did not contain valid UTF-8";

class Rows {
public:
    explicit Rows(const std::optional<std::string>& delim) : delim_(delim) {}

    // line_no counts from 1 over every line of the file.
    void add_line(std::string_view line, std::uint64_t line_no) {
        line = io::trim_white_space(line);
        if (line.empty()) return;
        const std::size_t before = values_.size();
        field_ = bad_field_ = 0;
        const char* p = line.data();
        const char* const e = p + line.size();
        if (!delim_) {
            // The line is trimmed, so it starts and ends with a field.
            while (p != e) {
                const char* s = p;
                while (p != e && io::white_space_len(p, e) == 0) ++p;
                add_field(s, p);
                while (p != e) {
                    const std::size_t w = io::white_space_len(p, e);
                    if (w == 0) break;
                    p += w;
                }
            }
        } else if (delim_->empty()) {
            // Every character is a field (the line is valid UTF-8).
            while (p != e) {
                const auto c = static_cast<unsigned char>(*p);
                const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                const std::string_view field = io::trim_white_space({p, len});
                add_field(field.data(), field.data() + field.size());
                p += len;
            }
        } else {
            for (;;) {
                const std::size_t at = std::string_view(p, std::size_t(e - p)).find(*delim_);
                const char* end = at == std::string_view::npos ? e : p + at;
                const std::string_view field = io::trim_white_space({p, std::size_t(end - p)});
                add_field(field.data(), field.data() + field.size());
                if (end == e) break;
                p = end + delim_->size();
            }
        }
        const std::size_t got = values_.size() - before;
        if (got == 0) return;  // no number at all: a header line
        // Dropping the field would move the next ones into its column.
        if (bad_field_)
            throw core::Error("could not convert '" + std::string(bad_) + "' to float (line " +
                              std::to_string(line_no) + ", field " + std::to_string(bad_field_) + ")");
        if (rows_ == 0) first_ = got;
        else if (got != first_) ragged_ = true;
        ++rows_;
    }

    // Rows of one value each are a 1-D result; rows of unequal length are
    // refused rather than reflowed into the first row's length.
    core::Array result() const {
        if (rows_ == 0) return core::Array::zeros(core::Dims{0});
        if (ragged_) {
            std::size_t need;
            const bool short_of = __builtin_mul_overflow(rows_, first_, &need) || values_.size() < need;
            throw core::ShapeError(short_of ? core::ShapeErrorKind::OutOfBounds
                                            : core::ShapeErrorKind::IncompatibleShape);
        }
        if (first_ == 1) return core::Array::from_vec(core::Dims{rows_}, values_);
        return core::Array::from_vec(core::Dims{rows_, first_}, values_);
    }

private:
    void add_field(const char* p, const char* e) {
        ++field_;
        double v;
        if (parse_number(p, e, v)) {
            values_.push_back(v);
        } else if (!bad_field_) {
            bad_field_ = field_;
            bad_ = {p, std::size_t(e - p)};
        }
    }

    const std::optional<std::string>& delim_;
    std::size_t field_ = 0;      // fields of the line so far
    std::size_t bad_field_ = 0;  // the line's first field that is no number (from 1), or 0
    std::string_view bad_;
    std::vector<double> values_;
    std::size_t rows_ = 0;
    std::size_t first_ = 0;
    bool ragged_ = false;
};

core::Array read_text(const std::string& name, const std::optional<std::string>& delim,
                      std::uint64_t skiprows) {
    io::File f = io::File::open_read(name);
    Rows rows(delim);
    std::uint64_t line_no = 0;
    // A "\r" before the newline goes with the White_Space trim.
    auto take = [&](const char* b, const char* e) {
        if (line_no++ < skiprows) return;
        if (!io::valid_utf8(b, std::size_t(e - b))) throw core::Error(kBadUtf8);
        rows.add_line({b, std::size_t(e - b)}, line_no);
    };
    std::vector<char> buf(kReadBytes);
    std::size_t have = 0;  // an unfinished line carried to the start of buf
    bool retried = false;
    bool at_start = true;  // of the file: where a byte-order mark may stand
    for (;;) {
        if (have == buf.size()) buf.resize(buf.size() * 2);
        const std::size_t want = buf.size() - have;
        std::size_t got;
        try {
            got = f.read_up_to(buf.data() + have, want);
        } catch (const io::IoError& err) {
            // The failure belongs to the line being read: a skipped line takes
            // it along. A second failure in a row would only repeat.
            if (line_no >= skiprows || retried) io::io_error_to_value_error(err);
            retried = true;
            at_start = false;
            have = 0;
            ++line_no;
            continue;
        }
        retried = false;
        char* const start = buf.data();
        char* const stop = start + have + got;
        char* line = start;
        if (at_start) {
            at_start = false;
            // Exported files often begin with one; its bytes are no number.
            if (have + got >= 3 && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0) line += 3;
        }
        char* scan = line + have;
        while (auto* nl = static_cast<char*>(std::memchr(scan, '\n', std::size_t(stop - scan)))) {
            take(line, nl);
            line = scan = nl + 1;
        }
        have = std::size_t(stop - line);
        if (got < want) {
            if (have) take(line, stop);
            break;
        }
        std::memmove(start, line, have);
    }
    return rows.result();
}

// --- entries ---------------------------------------------------------------------------------

PyObject* save_text_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("save_text", {{"filename"}, {"a"}, py::opt("fmt"), py::opt("delimiter")});
    py::Args a = sig.parse(args, nargs, kwnames);
    const std::string name = py::arg_str(a[0], "filename");
    ArrayRef arr = ArrayRef::shared_arg(a[1], "a");
    // None is no default here: only an absent argument is.
    const std::string fmt_text = a[2] ? py::arg_str(a[2], "fmt") : std::string("%.18e");
    const std::string delim = a[3] ? py::arg_str(a[3], "delimiter") : std::string(" ");
    // The array stays borrowed while other threads run.
    py::without_gil([&] { write_text(name, arr->data, fmt_text, delim); });
    Py_RETURN_NONE;
}

PyObject* load_text_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("load_text", {{"filename"}, py::opt("delimiter"), py::opt("skiprows")});
    py::Args a = sig.parse(args, nargs, kwnames);
    const std::string name = py::arg_str(a[0], "filename");
    std::optional<std::string> delim;
    if (a.given(1)) delim = py::arg_str(a[1], "delimiter");
    const std::uint64_t skiprows = a[2] ? py::arg_u64(a[2], "skiprows") : 0;
    return wrap_new(py::without_gil([&] { return read_text(name, delim, skiprows); }));
}

py::Function reg_save_text("save_text", py::fast<save_text_impl>,
                           "save_text(filename, a, fmt=\"%.18e\", delimiter=\" \")\n--\n\n");
py::Function reg_load_text("load_text", py::fast<load_text_impl>,
                           "load_text(filename, delimiter=None, skiprows=0)\n--\n\n");

}  // namespace

}  // namespace qv

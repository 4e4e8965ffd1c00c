/*
 * Builds the text of one number at a time in a fixed buffer, and pads finished texts into the
 * output string. The digits come from std::to_chars; the code around it moves the decimal point,
 * shortens exponents and strips zeros. The value texts deal with nan and infinity before they
 * reach the digit functions, which expect finite input. The element functions at the end take
 * column widths that the caller has measured with the same texts.
 */
#include "formatting/numtext.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/scalar.h"

namespace fmt {

// The caller must leave room for n more characters within kCap, and s must not overlap the space
// written to.
void Buf::append(const char* s, std::size_t n) {
    std::memcpy(d_ + n_, s, n);
    n_ += n;
}

void Buf::append(const char* s) { append(s, std::strlen(s)); }

std::size_t Buf::find(char c, std::size_t from) const {
    for (std::size_t i = from; i < n_; ++i)
        if (d_[i] == c) return i;
    return n_;
}

namespace {

// True for infinities and false for NaN, so callers sort out infinities first.
bool is_integral(double x) { return std::trunc(x) == x; }

// The exponent of std::to_chars' scientific form: the text from its 'e' to
// end, a sign and at least two digits ("e+05", "e-300").
int exponent_of(const char* e, const char* end) {
    int v = 0;
    for (const char* p = e + 2; p < end; ++p) v = v * 10 + (*p - '0');
    return e[1] == '-' ? -v : v;
}

// Writes the exponent in the short form: "-" when negative, no leading zeros.
void short_exponent(int e, Buf& out) {
    if (e < 0) out.push('-');
    integer_text(e < 0 ? -std::int64_t(e) : std::int64_t(e), out);
}

// Text of a finite part of a complex element, without sign handling beyond
// the value's own.
void complex_part_text(double x, Buf& out) {
    if (std::isnan(x)) {
        out.append("nan", 3);
    } else if (std::isinf(x)) {
        out.append(x < 0 ? "-inf" : "inf");
    } else if (is_integral(x) && std::fabs(x) < 1e16) {
        integer_text(std::int64_t(x), out);
        out.push('.');
    } else {
        shortest_text(x, out);
    }
}

}  // namespace

// Expects a finite x, as the loop and the exponent parser rely on an 'e' in the text. 1250.0 is
// written "1.25e+03" and yields the digits "125", ndigits 3 and exp 3.
Shortest shortest_digits(double x) {
    char tmp[64];
    auto res = std::to_chars(tmp, tmp + sizeof tmp, x, std::chars_format::scientific);
    Shortest s{};
    const char* p = tmp;
    const char* end = res.ptr;
    s.negative = (*p == '-');
    if (s.negative) ++p;
    s.ndigits = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') s.digits[s.ndigits++] = *p;
    s.exp = exponent_of(p, end);
    return s;
}

// Writes straight into the free end of the buffer; grow_to then takes the new length from the end
// pointer.
void integer_text(std::int64_t v, Buf& out) {
    auto res = std::to_chars(out.end_ptr(), out.cap_end(), v);
    out.grow_to(res.ptr);
}

void fixed8_text(double x, Buf& out) {
    auto res = std::to_chars(out.end_ptr(), out.cap_end(), x, std::chars_format::fixed, 8);
    out.grow_to(res.ptr);
}

void shortest_text(double x, Buf& out) {
    Shortest s = shortest_digits(x);
    if (s.negative) out.push('-');
    const int k = s.ndigits;
    const int e = s.exp;
    // The point belongs after digit e + 1. Digits "12" with e = 17 get 16 zeros appended; "125"
    // with e = 1 is split into "12.5"; "125" with e = -3 gets two zeros after "0." and gives
    // "0.00125".
    if (e >= 0) {
        if (k - 1 <= e) {
            out.append(s.digits, std::size_t(k));
            for (int i = 0; i < e - (k - 1); ++i) out.push('0');
        } else {
            out.append(s.digits, std::size_t(e + 1));
            out.push('.');
            out.append(s.digits + e + 1, std::size_t(k - e - 1));
        }
    } else {
        out.append("0.", 2);
        for (int i = 0; i < -e - 1; ++i) out.push('0');
        out.append(s.digits, std::size_t(k));
    }
}

// Keeps the mantissa with its ten decimals and rewrites only the exponent: "e+10" becomes "e10". x
// must be finite, or there is no 'e' to find.
void exp10_text(double x, Buf& out) {
    char tmp[64];
    auto res = std::to_chars(tmp, tmp + sizeof tmp, x, std::chars_format::scientific, 10);
    const char* e = static_cast<const char*>(std::memchr(tmp, 'e', std::size_t(res.ptr - tmp)));
    out.append(tmp, std::size_t(e - tmp));
    out.push('e');
    short_exponent(exponent_of(e, res.ptr), out);
}

void int_val_text(double x, Buf& out) {
    if (std::isnan(x)) return out.append("nan", 3);
    if (std::isinf(x)) return out.append(x < 0 ? "-inf" : "inf");
    if (is_integral(x) && std::fabs(x) < 1e16) return integer_text(std::int64_t(x), out);
    // Zeros go before the point, so that stripping stops at the point and the integer's own zeros
    // survive: 1e16 ends as 1 and sixteen zeros, and 2.50000000 as "2.5". The start mark protects
    // text already in the buffer.
    const std::size_t start = out.size();
    fixed8_text(x, out);
    while (out.size() > start && out.back() == '0') out.pop();
    while (out.size() > start && out.back() == '.') out.pop();
}

void positional_float_text(double x, Buf& out) {
    if (std::isnan(x)) return out.append("nan", 3);
    if (std::isinf(x)) return out.append(x < 0 ? "-inf" : "inf");
    if (x == 0.0) return out.append(std::signbit(x) ? "-0." : "0.");
    if (std::fabs(x) < 1e-10) return exp10_text(x, out);
    // Rounding to 8 decimals comes before the integer test, so 2.999999999 prints as "3.". For
    // huge x the product overflows to infinity, and x is then used unrounded.
    const double scaled = x * 1e8;
    const double r = std::isfinite(scaled) ? std::round(scaled) / 1e8 : x;
    if (std::isfinite(r) && is_integral(r) && std::fabs(r) < 1e16) {
        integer_text(std::int64_t(r), out);
        out.push('.');
        return;
    }
    if (std::fabs(r) >= 1e10) return exp10_text(r, out);
    // Only zeros are stripped; the point stays, because the column code splits the text there.
    const std::size_t start = out.size();
    fixed8_text(r, out);
    while (out.size() > start && out.back() == '0') out.pop();
}

void complex_value_text(double x, Buf& out) {
    if (std::isnan(x)) return out.append("nan+nanj");
    complex_part_text(x, out);
    out.append("+0.j", 4);
}

void complex_pair_text(double re, double im, Buf& out) {
    complex_part_text(re, out);
    if (std::isnan(im)) {
        out.append("+nanj", 5);
        return;
    }
    // The sign bit is used rather than a comparison, so an imaginary -0.0 prints as "-0.j". fabs
    // then keeps a negative part from getting a second sign.
    out.push(std::signbit(im) ? '-' : '+');
    complex_part_text(std::fabs(im), out);
    out.push('j');
}

void int_trunc_text(double x, Buf& out) { integer_text(core::saturating_i64(x), out); }

// The sign counts as part of int_part: -1250 gives "-1", "25" and exponent 3. Both buffers are
// cleared first because callers reuse out from element to element.
void scientific_parts(double x, SciParts& out) {
    Shortest s = shortest_digits(x);
    out.int_part.clear();
    out.frac.clear();
    if (s.negative) out.int_part.push('-');
    out.int_part.push(s.digits[0]);
    out.frac.append(s.digits + 1, std::size_t(s.ndigits - 1));
    out.exp = s.exp;
}

void pad_left(const Buf& text, std::size_t width, std::string& out) {
    if (text.size() < width) out.append(width - text.size(), ' ');
    out.append(text.data(), text.size());
}

void pad_non_finite(std::size_t a, std::size_t b, double x, std::string& out) {
    const char* t = std::isnan(x) ? "nan" : (x < 0 ? "-inf" : "inf");
    const std::size_t n = std::strlen(t);
    // The extra column stands for the decimal point of the finite elements.
    const std::size_t w = a + b + 1;
    if (n < w) out.append(w - n, ' ');
    out.append(t, n);
}

// Pads on both sides of the point with blanks: with a = 2 and b = 2, 1.5 becomes " 1.5 ".
void positional_element(double x, std::size_t a, std::size_t b, std::string& out) {
    if (!std::isfinite(x)) return pad_non_finite(a, b, x, out);
    Buf s;
    positional_float_text(x, s);
    const std::size_t dot = s.find('.');
    const std::size_t ilen = dot;
    if (ilen < a) out.append(a - ilen, ' ');
    out.append(s.data(), ilen);
    out.push_back('.');
    const std::size_t flen = dot < s.size() ? s.size() - dot - 1 : 0;
    if (flen) out.append(s.data() + dot + 1, flen);
    if (flen < b) out.append(b - flen, ' ');
}

// Missing fraction and exponent digits are filled with zeros, not blanks: with a = 2, b = 2 and c
// = 2, 1500 becomes " 1.50e+03". The non-finite call passes b + c + 2 to cover the 'e', the
// exponent's sign and its digits.
void scientific_element(double x, std::size_t a, std::size_t b, std::size_t c, std::string& out) {
    if (!std::isfinite(x)) return pad_non_finite(a, b + c + 2, x, out);
    SciParts p;
    scientific_parts(x, p);
    pad_left(p.int_part, a, out);
    out.push_back('.');
    out.append(p.frac.data(), p.frac.size());
    if (p.frac.size() < b) out.append(b - p.frac.size(), '0');
    out.push_back('e');
    out.push_back(p.exp < 0 ? '-' : '+');
    Buf digits;
    integer_text(p.exp < 0 ? -std::int64_t(p.exp) : std::int64_t(p.exp), digits);
    if (digits.size() < c) out.append(c - digits.size(), '0');
    out.append(digits.data(), digits.size());
}

}  // namespace fmt

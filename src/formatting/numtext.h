// Texts of single numbers for the array text forms.
//
// Every function appends to a caller-owned buffer; no element text ever lives
// on the heap on its own. Nothing here touches Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fmt {

// A fixed-capacity text: large enough for any element in any style here (the
// longest is a complex element with two positional subnormal parts, about 690
// characters).
class Buf {
public:
    static constexpr std::size_t kCap = 1024;
    const char* data() const { return d_; }
    std::size_t size() const { return n_; }
    char back() const { return d_[n_ - 1]; }
    void clear() { n_ = 0; }
    void push(char c) { d_[n_++] = c; }
    void append(const char* s, std::size_t n);
    void append(const char* s);
    void pop() { --n_; }
    // Position of c at or after from, or size() when absent.
    std::size_t find(char c, std::size_t from = 0) const;
    char* end_ptr() { return d_ + n_; }
    char* cap_end() { return d_ + kCap; }
    void grow_to(char* p) { n_ = std::size_t(p - d_); }

private:
    char d_[kCap];
    std::size_t n_ = 0;
};

// Shortest round-trip digits of a finite double: value = digits[0].digits[1..] x 10^exp.
struct Shortest {
    bool negative;
    char digits[24];
    int ndigits;
    int exp;
};
Shortest shortest_digits(double x);

// The number texts the styles build on.
void integer_text(std::int64_t v, Buf& out);
void fixed8_text(double x, Buf& out);
void shortest_text(double x, Buf& out);        // positional, no exponent, no ".0"
void exp10_text(double x, Buf& out);           // 1.0000000000e-11

// The value texts of the printing styles.
void int_val_text(double x, Buf& out);
void positional_float_text(double x, Buf& out);
void complex_value_text(double x, Buf& out);
// A complex element with its imaginary part: each part follows the real-part
// rules, the imaginary part carries its own sign and ends in "j".
void complex_pair_text(double re, double im, Buf& out);
// Integer style: the value truncated toward zero, saturating, NaN as 0.
void int_trunc_text(double x, Buf& out);

struct SciParts {
    Buf int_part;
    Buf frac;
    std::int32_t exp;
};
void scientific_parts(double x, SciParts& out);

// Element layouts, appended to out.
void pad_left(const Buf& text, std::size_t width, std::string& out);
void pad_non_finite(std::size_t a, std::size_t b, double x, std::string& out);
void positional_element(double x, std::size_t a, std::size_t b, std::string& out);
void scientific_element(double x, std::size_t a, std::size_t b, std::size_t c, std::string& out);

}  // namespace fmt

/*
 * Turns an array into bracketed text in two passes over its elements. The first pass builds the
 * element texts only to measure them; the second walks the axes and writes brackets, line breaks
 * and padded elements straight into the caller's string. Both passes must use the same number-text
 * functions, or the columns would no longer line up. Zero-dimensional arrays are answered before
 * the walk, which needs at least one axis.
 */
#include "formatting/array_text.h"

#include <algorithm>
#include <cmath>

#include "formatting/numtext.h"

namespace fmt {

namespace {

constexpr std::size_t kIndent = 1;
constexpr std::size_t kLineWidth = 75;

// Visits every element in row-major order as (re, im); im is 0 for real input.
template <typename F>
void visit(const core::Array& re, const core::Array* im, F&& f) {
    if (im) {
        core::zip_each<2>({&re, im}, [&](const std::array<double*, 2>& p) { f(*p[0], *p[1]); });
    } else {
        re.for_each([&](double x) { f(x, 0.0); });
    }
}

// Lays out the nested brackets. The whole text goes into one growing buffer:
// the indent of a level's first line is never written, which is what cutting
// the indent off the front of the level's text would leave. The walk keeps its
// own index stack, so any number of axes is fine.
template <typename Fmt>
class Nested {
public:
    Nested(const core::Array& re, const core::Array* im, Fmt& f, std::string& out)
        : re_(re), im_(im), f_(f), out_(out) {}

    // Needs ndim >= 1, since pr[0] is written at once. pr[a] and pi[a] point at the first element
    // of the level open at axis a; siblings are reached from them by strides, so the data need not
    // be contiguous.
    void run() {
        const std::size_t nd = re_.ndim();
        core::SmallVec<std::size_t> idx(nd, 0);
        core::SmallVec<const double*> pr(nd, nullptr), pi(nd, nullptr);
        pr[0] = re_.ptr;
        pi[0] = im_ ? im_->ptr : nullptr;
        std::size_t a = 0;
        for (;;) {
            // Open the level at axis a.
            out_.push_back('[');
            // The last axis is written as a row even at length 0, so shape (2, 0) gives "[[]", a
            // line break and " []]".
            if (a + 1 == nd) {
                row(a, pr[a], pi[a]);
                out_.push_back(']');
            } else if (re_.dims[a] == 0) {
                out_.push_back(']');
            } else {
                idx[a] = 0;
                pr[a + 1] = pr[a];
                pi[a + 1] = pi[a];
                ++a;
                continue;
            }
            // The level at axis a is closed: go on with its next sibling, or
            // close the parents that are done.
            for (;;) {
                if (a == 0) return;
                --a;
                if (++idx[a] < re_.dims[a]) {
                    // Outer blocks are set further apart: with three axes, stepping axis 1 writes
                    // one line break and stepping axis 0 writes two. The indent puts the new
                    // bracket under its sibling's.
                    out_.append(nd - a - 1, '\n');
                    out_.append(kIndent + a, ' ');
                    const std::ptrdiff_t k = std::ptrdiff_t(idx[a]);
                    pr[a + 1] = pr[a] + k * re_.strides[a];
                    pi[a + 1] = im_ ? pi[a] + k * im_->strides[a] : nullptr;
                    ++a;
                    break;
                }
                out_.push_back(']');
            }
        }
    }

private:
    // One row at axis a: its indent and line width follow from its depth.
    void row(std::size_t a, const double* pr, const double* pi) {
        const std::size_t indent = kIndent + a;
        // Four-character words at axis 0 start at column 1 and take 5 columns each; a fifteenth
        // would reach 1 + 70 + 4 = 75, over the limit of 74, so 14 fit. The tests keep the
        // unsigned subtractions from wrapping at great depth, where the limit is 0 and each
        // element gets its own line.
        const std::size_t width = a < kLineWidth ? kLineWidth - a : 0;
        const std::size_t limit = width ? width - 1 : 0;
        const std::size_t m = re_.dims[a];
        const std::ptrdiff_t sr = re_.strides[a];
        const std::ptrdiff_t si = im_ ? im_->strides[a] : 0;
        std::size_t line = indent;
        for (std::size_t k = 0; k < m; ++k) {
            word_.clear();
            f_(pr[std::ptrdiff_t(k) * sr], pi ? pi[std::ptrdiff_t(k) * si] : 0.0, word_);
            // The first word of a line is never moved, so one wider than the limit leaves no empty
            // line behind. Before a break, the separator and any blanks that pad the last element
            // are cut.
            if (line > indent && line + word_.size() > limit) {
                while (!out_.empty() && out_.back() == ' ') out_.pop_back();
                out_.push_back('\n');
                out_.append(indent, ' ');
                line = indent;
            }
            out_.append(word_);
            line += word_.size();
            if (k + 1 < m) {
                out_.push_back(' ');
                ++line;
            }
        }
    }

    const core::Array& re_;
    const core::Array* im_;
    Fmt& f_;
    std::string& out_;
    // Reused for each element, so its storage is kept between them.
    std::string word_;
};

template <typename Fmt>
void layout(const core::Array& re, const core::Array* im, Fmt& f, std::string& out) {
    Nested<Fmt> n(re, im, f, out);
    n.run();
}

// One-text styles: the value text right-aligned to the longest one.
template <typename Text>
void format_simple(const core::Array& re, const core::Array* im, Text text, std::string& out) {
    Buf b;
    if (re.ndim() == 0) {
        text(*re.ptr, im ? *im->ptr : 0.0, b);
        out.append(b.data(), b.size());
        return;
    }
    std::size_t width = 0;
    bool any = false;
    // The widest text must be known before the first element is written, so every text is built
    // here and again in the layout.
    visit(re, im, [&](double x, double y) {
        b.clear();
        text(x, y, b);
        width = std::max(width, b.size());
        any = true;
    });
    if (!any) width = 1;
    auto f = [&](double x, double y, std::string& o) {
        b.clear();
        text(x, y, b);
        pad_left(b, width, o);
    };
    layout(re, im, f, out);
}

// Expects v >= 0; 0 counts as one digit.
std::size_t digit_count(std::int64_t v) {
    std::size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Chooses one notation for the whole array from its finite nonzero magnitudes, then measures the
// parts on each side of the point so that the points line up.
void format_float(const core::Array& re, std::string& out) {
    if (re.ndim() == 0) {
        Buf b;
        positional_float_text(*re.ptr, b);
        out.append(b.data(), b.size());
        return;
    }
    bool non_finite = false, neg_inf = false, any_nonzero = false;
    double hi = 0.0, lo = 0.0;
    re.for_each([&](double x) {
        if (!std::isfinite(x)) {
            non_finite = true;
            if (x < 0) neg_inf = true;
            return;
        }
        if (x == 0.0) return;
        const double a = std::fabs(x);
        if (!any_nonzero) {
            hi = lo = a;
            any_nonzero = true;
        } else {
            hi = std::max(hi, a);
            lo = std::min(lo, a);
        }
    });
    // The values 0.001 and 2.0 have a ratio of 2000 and go scientific; 1 and 1000 stay positional,
    // as the ratio must exceed 1000. Without a nonzero finite value, lo is 0 and the ratio is not
    // computed.
    const bool scientific = any_nonzero && (hi >= 1e8 || lo < 1e-4 || hi / lo > 1000.0);
    std::size_t a = 0, b = 0;
    if (scientific) {
        // Exponents get at least two digits. No widening for nan or inf is needed here: an element
        // takes a + b + c + 3 columns, which is at least 6.
        std::size_t c = 2;
        SciParts p;
        re.for_each([&](double x) {
            if (!std::isfinite(x)) return;
            scientific_parts(x, p);
            a = std::max(a, p.int_part.size());
            b = std::max(b, p.frac.size());
            c = std::max(c, digit_count(p.exp < 0 ? -std::int64_t(p.exp) : std::int64_t(p.exp)));
        });
        auto f = [&](double x, double, std::string& o) { scientific_element(x, a, b, c, o); };
        layout(re, nullptr, f, out);
        return;
    }
    Buf t;
    re.for_each([&](double x) {
        if (!std::isfinite(x)) return;
        t.clear();
        positional_float_text(x, t);
        const std::size_t dot = t.find('.');
        a = std::max(a, dot);
        b = std::max(b, dot < t.size() ? t.size() - dot - 1 : std::size_t(0));
    });
    // A non-finite text fills a + b + 1 columns, so a grows until 3 fit, or 4 with "-inf". For 1.0
    // and inf, a = 1 and b = 0 become a = 2, three columns in all.
    if (non_finite) {
        auto sub = [](std::size_t x, std::size_t y) { return x > y ? x - y : std::size_t(0); };
        a = std::max({a, sub(2, b), sub(3 + (neg_inf ? 1 : 0), b + 1)});
    }
    auto f = [&](double x, double, std::string& o) { positional_element(x, a, b, o); };
    layout(re, nullptr, f, out);
}

}  // namespace

void format_array(const core::Array& re, const core::Array* im, Style style, std::string& out) {
    switch (style) {
        case Style::IntTrunc:
            format_simple(re, nullptr, [](double x, double, Buf& b) { int_trunc_text(x, b); }, out);
            return;
        case Style::IntVal:
            format_simple(re, nullptr, [](double x, double, Buf& b) { int_val_text(x, b); }, out);
            return;
        case Style::Complex:
            if (im)
                format_simple(re, im, [](double x, double y, Buf& b) { complex_pair_text(x, y, b); }, out);
            else
                format_simple(re, nullptr, [](double x, double, Buf& b) { complex_value_text(x, b); }, out);
            return;
        case Style::Float:
            format_float(re, out);
            return;
    }
}

}  // namespace fmt

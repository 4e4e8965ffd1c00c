// Whole-array text: nested brackets, common element widths, wrapped rows.
#pragma once

#include <string>

#include "core/array.h"

namespace fmt {

enum class Style {
    IntTrunc,  // integer value truncated toward zero
    IntVal,    // integers plainly, other values with up to 8 decimals
    Complex,   // real and imaginary parts
    Float,     // positional or scientific, chosen per array
};

// Appends the text of re (imaginary parts im, or none) in the given style.
// The imaginary parts are read only by the complex style.
void format_array(const core::Array& re, const core::Array* im, Style style, std::string& out);

}  // namespace fmt

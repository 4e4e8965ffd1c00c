// Unicode text helpers of the file readers: UTF-8 checking and White_Space
// trimming over raw bytes, so that no reader decodes a line into code points.
#pragma once

#include <cstddef>
#include <string_view>

namespace io {

// Whole text is well-formed UTF-8 (no overlongs, surrogates or values past
// U+10FFFF).
bool valid_utf8(const char* p, std::size_t n);

// Byte length of the White_Space character starting at p, or 0. Needs
// p < end; bytes past end are never read.
inline std::size_t white_space_len(const char* p, const char* end) {
    const auto c = static_cast<unsigned char>(p[0]);
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) ? 1 : 0;
    const std::ptrdiff_t left = end - p;
    if (c == 0xC2) {  // U+0085, U+00A0
        if (left < 2) return 0;
        const auto b = static_cast<unsigned char>(p[1]);
        return b == 0x85 || b == 0xA0 ? 2 : 0;
    }
    if (left < 3 || c < 0xE1 || c > 0xE3) return 0;
    const auto b1 = static_cast<unsigned char>(p[1]);
    const auto b2 = static_cast<unsigned char>(p[2]);
    switch (c) {
        case 0xE1:  // U+1680
            return b1 == 0x9A && b2 == 0x80 ? 3 : 0;
        case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F; U+205F
            if (b1 == 0x80)
                return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
            return b1 == 0x81 && b2 == 0x9F ? 3 : 0;
        default:  // U+3000
            return b1 == 0x80 && b2 == 0x80 ? 3 : 0;
    }
}

// s without White_Space at either end. s must be well-formed UTF-8 (the
// last character is found from its trailing bytes).
std::string_view trim_white_space(std::string_view s);

}  // namespace io

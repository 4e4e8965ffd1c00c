// Errors raised by the native core. They carry no Python state; the binding
// layer turns each into its Python exception at the entry point.
#pragma once

#include <stdexcept>
#include <string>

namespace core {

enum class ShapeErrorKind : int {
    IncompatibleShape = 1,
    IncompatibleLayout = 2,
    RangeLimited = 3,
    OutOfBounds = 4,
    Unsupported = 5,
    Overflow = 6,
};

// Full text of a shape error, e.g. "ShapeError/IncompatibleShape: incompatible shapes".
const char* shape_error_text(ShapeErrorKind kind);

class ShapeError : public std::exception {
public:
    explicit ShapeError(ShapeErrorKind k) : kind(k) {}
    const char* what() const noexcept override { return shape_error_text(kind); }
    ShapeErrorKind kind;
};

// A message that reaches Python as ValueError with exactly this text; kept
// whole (what() would cut it at an embedded NUL of quoted caller text).
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& m) : std::runtime_error(m), text(m) {}
    explicit Error(const char* m) : Error(std::string(m)) {}
    std::string text;
};

inline constexpr const char* kTooBig = "array is too big";

[[noreturn]] inline void throw_too_big() { throw Error(kTooBig); }

}  // namespace core

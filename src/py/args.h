// Static argument descriptions and the vectorcall argument parser.
//
//   static const py::Signature sig("ndarray.reshape", {{"shape"}});
//   py::Args a = sig.parse(args, nargs, kwnames);   // a[0]: borrowed or null
//
// The parser raises the fixed TypeError texts for wrong counts, unknown and
// repeated keywords, and missing arguments; it converts nothing.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace py {

struct Param {
    const char* name;
    bool required = true;
    bool kwonly = false;
};

inline constexpr Param opt(const char* name) { return Param{name, false, false}; }
inline constexpr Param kwonly(const char* name, bool required = false) {
    return Param{name, required, true};
}

inline constexpr std::size_t kMaxParams = 24;

class Args {
public:
    PyObject* operator[](std::size_t i) const { return v_[i]; }
    // Argument present and not None.
    bool given(std::size_t i) const { return v_[i] != nullptr && v_[i] != Py_None; }
    // Extra positional arguments of a *args signature.
    PyObject* const* extra = nullptr;
    Py_ssize_t n_extra = 0;

private:
    friend class Signature;
    std::array<PyObject*, kMaxParams> v_{};
};

class Signature {
public:
    // name: "func" for a module function, "Class.method" for a method.
    Signature(const char* name, std::initializer_list<Param> params, bool varargs = false);
    // For a parameter list put together at run time.
    Signature(const char* name, std::vector<Param> params, bool varargs = false);
    Args parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const;
    // For tp_new: positional tuple plus keyword dict.
    Args parse_tuple(PyObject* args, PyObject* kwargs) const;
    const std::string& display() const { return display_; }

private:
    [[noreturn]] void missing(const Args& a) const;
    std::string display_;
    std::vector<Param> params_;
    std::size_t n_positional_ = 0;  // positional-or-keyword parameters
    std::size_t n_required_positional_ = 0;
    bool varargs_ = false;
};

}  // namespace py

/*
 * Matches the arguments of a Python call to the slots of a described parameter list and raises
 * TypeError where they don't fit. The constructor counts the positional parameters once, and
 * parse() relies on those counts to place positional arguments, then fills further slots by
 * keyword and last looks for required slots still null. parse_tuple() rearranges a tuple and dict
 * into the vectorcall layout and goes through parse() too, so both call styles give the same
 * errors. The slots hold borrowed pointers, so a result must not outlive the caller's arguments.
 */
#include "py/args.h"

#include <cstring>
#include <utility>

#include "py/error.h"

namespace py {

Signature::Signature(const char* name, std::initializer_list<Param> params, bool varargs)
    : Signature(name, std::vector<Param>(params), varargs) {}

Signature::Signature(const char* name, std::vector<Param> params, bool varargs)
    : display_(std::string(name) + "()"), params_(std::move(params)), varargs_(varargs) {
    // Args holds a fixed number of slots; a longer description is a bug.
    if (params_.size() > kMaxParams) Py_FatalError("argument description too long");
    // Keyword-only parameters stay out of both counts: parse() takes n_positional_ as the limit
    // for arguments given by position.
    for (const Param& p : params_) {
        if (p.kwonly) continue;
        ++n_positional_;
        if (p.required) ++n_required_positional_;
    }
}

// One name gives 'a', two give 'a' and 'b', three give 'a', 'b', and 'c'.
static std::string quoted_list(const std::vector<const char*>& names) {
    std::string s;
    const std::size_t n = names.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            if (n == 2) {
                s += " and ";
            } else if (i == n - 1) {
                s += ", and ";
            } else {
                s += ", ";
            }
        }
        s += "'";
        s += names[i];
        s += "'";
    }
    return s;
}

// Keyword-only names are reported only when no positional one is missing, so one message never
// mixes the two kinds.
void Signature::missing(const Args& a) const {
    std::vector<const char*> pos, kw;
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (!params_[i].required || a.v_[i]) continue;
        (params_[i].kwonly ? kw : pos).push_back(params_[i].name);
    }
    const auto& names = pos.empty() ? kw : pos;
    std::string msg = display_ + " missing " + std::to_string(names.size()) + " required " +
                      (pos.empty() ? "keyword" : "positional") +
                      (names.size() == 1 ? " argument: " : " arguments: ") + quoted_list(names);
    raise(PyExc_TypeError, msg);
}

static bool key_equals(PyObject* key, const char* name) {
    return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0;
}

Args Signature::parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const {
    Args a;
    const std::size_t given = std::size_t(nargs);
    if (given > n_positional_ && !varargs_) {
        std::string msg = display_ + " takes ";
        // With one required and two optional parameters, four arguments give "takes from 1 to 3
        // positional arguments but 4 were given".
        if (n_required_positional_ < n_positional_)
            msg += "from " + std::to_string(n_required_positional_) + " to ";
        msg += std::to_string(n_positional_) + " positional arguments but " +
               std::to_string(given) + (given == 1 ? " was" : " were") + " given";
        raise(PyExc_TypeError, msg);
    }
    const std::size_t npos = given < n_positional_ ? given : n_positional_;
    // positional parameters come first in params_ order
    std::size_t k = 0;
    for (std::size_t i = 0; i < params_.size() && k < npos; ++i) {
        if (params_[i].kwonly) continue;
        a.v_[i] = args[k++];
    }
    if (varargs_ && given > n_positional_) {
        // Points into the caller's array: with one positional parameter and three arguments, extra
        // starts at args[1] and n_extra is 2.
        a.extra = args + n_positional_;
        a.n_extra = Py_ssize_t(given - n_positional_);
    }
    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t j = 0; j < nkw; ++j) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, j);
            std::size_t found = params_.size();
            for (std::size_t i = 0; i < params_.size(); ++i) {
                if (key_equals(key, params_[i].name)) {
                    found = i;
                    break;
                }
            }
            if (found == params_.size()) {
                PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'",
                             display_.c_str(), key);
                throw PyErrSet{};
            }
            // Filled already, by position or by an earlier keyword.
            if (a.v_[found]) {
                PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'",
                             display_.c_str(), params_[found].name);
                throw PyErrSet{};
            }
            // Vectorcall puts the keyword values right after the positional ones, in the order of
            // kwnames.
            a.v_[found] = args[nargs + j];
        }
    }
    // Must follow the keyword pass, since a keyword may fill a positional parameter.
    for (std::size_t i = 0; i < params_.size(); ++i)
        if (params_[i].required && !a.v_[i]) missing(a);
    return a;
}

Args Signature::parse_tuple(PyObject* args, PyObject* kwargs) const {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    const Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
    std::vector<PyObject*> vec(std::size_t(nargs + nkw));
    for (Py_ssize_t i = 0; i < nargs; ++i) vec[std::size_t(i)] = PyTuple_GET_ITEM(args, i);
    Ref names;
    // Without keywords names stays null, and parse() skips its keyword pass.
    if (nkw) {
        names = checked(PyTuple_New(nkw));
        Py_ssize_t pos = 0, j = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            // PyDict_Next lends the key, but PyTuple_SET_ITEM takes over a reference.
            Py_INCREF(key);
            PyTuple_SET_ITEM(names.get(), j, key);
            vec[std::size_t(nargs + j)] = value;
            ++j;
        }
    }
    // Values are borrowed from the caller's tuple and dict, which outlive the call.
    Args a = parse(vec.data(), nargs, names.get());
    // parse() left extra pointing into vec, which is freed on return; the tuple holds the same
    // items in the same order.
    if (a.extra) a.extra = &PyTuple_GET_ITEM(args, Py_ssize_t(n_positional_));
    return a;
}

}  // namespace py

// Arguments that are lists (or other sequences) of ndarray objects.
//
// Each item is type-checked and borrowed shared on its own: an item that is
// no ndarray raises the type-check TypeError naming 'ndarray', an item held
// exclusively "Already mutably borrowed"; neither gets an argument note (the
// caller adds one where its parameter wants it).
//
//   py::check_list(p[0], "arrays");                  // note on the list check
//   std::vector<qv::NdArray> v = py::copy_array_items(p[0]);
//
// copy_array_items holds each borrow only while that item is copied.
// BorrowedArrays keeps every borrow (and a reference to every item) until it
// goes away, and saves the copies: for callers that keep the interpreter lock
// from reading the items until they are done with them, where no other code
// can observe the difference.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <vector>

#include "array/ndarray.h"
#include "py/convert.h"
#include "py/ref.h"

namespace py {

// A list or list subclass, else the type-check TypeError naming 'list';
// with the argument note.
void check_list(PyObject* o, const char* name);

// Copies of the items of a list or tuple, in order; a failing item discards
// the copies made so far.
std::vector<qv::NdArray> copy_array_items(PyObject* seq);

// The items of a list or tuple, borrowed shared for the guard's lifetime.
class BorrowedArrays {
public:
    explicit BorrowedArrays(PyObject* seq);
    std::size_t size() const { return refs_.size(); }
    bool empty() const { return refs_.empty(); }
    const qv::NdArray& operator[](std::size_t i) const { return *refs_[i]; }

private:
    std::vector<Ref> objs_;  // keeps each item alive while it is borrowed
    std::vector<qv::ArrayRef> refs_;
};

}  // namespace py

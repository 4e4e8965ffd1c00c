// Subscript keys: the parsed form of the key tuple that the Python layer hands
// to getitem_multi and setitem_multi.  Parsing is the only place that looks
// at the key's Python objects; everything after it works on these values.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <variant>
#include <vector>

#include "core/array.h"

namespace qv::indexing {

// Normalised against its axis: every selected position lies inside it.
struct SliceSpec {
    std::int64_t start = 0, stop = 0, step = 1;
    std::uint64_t count() const;
};

// Wrapped once; not range-checked.
struct IntSpec {
    std::int64_t index = 0;
};

// Positions along one axis, wrapped once, with their extremes so that the
// range check costs nothing per element.  Held in array storage, whose
// large blocks are reused from call to call.
struct Positions {
    std::shared_ptr<core::Storage> store;
    std::int64_t* v = nullptr;
    std::size_t n = 0;
    std::int64_t lo = std::numeric_limits<std::int64_t>::max();
    std::int64_t hi = std::numeric_limits<std::int64_t>::min();

    // Room for `room` positions (at least one), none used yet.
    static Positions with_room(std::size_t room) {
        Positions p;
        p.store = core::Storage::alloc(room, false);
        p.v = reinterpret_cast<std::int64_t*>(p.store->p);
        return p;
    }
};

struct IndexList {
    Positions pos;
};

// Two or more axes; positions in row-major order of `shape`.
struct IndexArray {
    Positions pos;
    core::Dims shape;
};

// Flat row-major positions of a whole-array 0/1 mask, ascending.
struct MaskPositions {
    Positions pos;
};

using IndexSpec = std::variant<SliceSpec, IntSpec, IndexList, IndexArray, MaskPositions>;
using KeyList = std::vector<IndexSpec>;

// Throws py::PyErrSet (or the core errors) on the first bad item.
KeyList parse_index_key(PyObject* key, const core::Dims& shape);

// Axis lengths as signed values; lengths past the signed range saturate.
inline std::int64_t signed_len(std::size_t n) {
    return n > std::size_t(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : std::int64_t(n);
}

}  // namespace qv::indexing

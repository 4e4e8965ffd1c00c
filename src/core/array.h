// The n-dimensional float64 container shared by every subsystem.
//
// An Array is a strided view into shared storage: dims, signed element strides
// and a pointer to the first logical element (which may lie anywhere inside the
// block).  Owned arrays and views are the same type; a view simply shares the
// storage of its source.  Nothing here touches Python.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/room.h"
#include "core/smallvec.h"

namespace core {

using Dims = SmallVec<std::size_t>;
using Strides = SmallVec<std::ptrdiff_t>;

enum class Order { C, F };

// Layout flags of a view (bit set) and the tendency derived from them.
enum : std::uint32_t {
    kRowMajor = 1,
    kColMajor = 2,
    kLeanRow = 4,
    kLeanCol = 8,
};

// --- checked size arithmetic ------------------------------------------------

// Largest element count an array may have: its byte size must fit isize.
inline constexpr std::size_t kMaxElements = std::size_t(PTRDIFF_MAX) / sizeof(double);

inline std::size_t checked_mul(std::size_t a, std::size_t b) {
    std::size_t r;
    if (__builtin_mul_overflow(a, b, &r) || r > kMaxElements) throw_too_big();
    return r;
}
inline std::size_t checked_add(std::size_t a, std::size_t b) {
    std::size_t r;
    if (__builtin_add_overflow(a, b, &r) || r > kMaxElements) throw_too_big();
    return r;
}
// Element count of dims; "array is too big" when it cannot be stored.
std::size_t checked_size(const Dims& dims);
// Element count or nothing, without throwing (for callers with their own error).
bool try_size(const Dims& dims, std::size_t& out);
// Element count of dims as data is counted against it: 0 when a length is 0,
// whatever the others; ShapeError Overflow past PTRDIFF_MAX otherwise.
std::size_t data_count(const Dims& dims);

// Shapes in messages: "[2, 3]"; "[]" for no axes.
std::string shape_list(const Dims& dims);
// Unchecked product, for arrays that already exist.
inline std::size_t product(const Dims& dims) {
    std::size_t n = 1;
    for (std::size_t d : dims) n *= d;
    return n;
}

Strides default_strides(const Dims& dims, Order order);

// An axis of an array of ndim axes: a negative one counts from the end (ndim
// added once); the result must then name an axis, compared unsigned, so a 0-d
// array has none.  Otherwise Error(text).
std::size_t wrap_axis(std::int64_t axis, std::size_t ndim, const char* text = "axis out of bounds");
// The same test for callers with their own error: false when no axis is
// named; out holds the wrapped value either way.
bool try_wrap_axis(std::int64_t axis, std::size_t ndim, std::size_t& out);

// A row-major list split along one axis: `outer` blocks of `len` slabs of
// `inner` consecutive values.  Only for arrays with elements: the other
// lengths of an empty array may multiply past 64 bits.
struct Slabs {
    std::size_t outer = 1, len = 1, inner = 1;
};
inline Slabs slabs(const Dims& dims, std::size_t axis) {
    Slabs s;
    for (std::size_t i = 0; i < axis; ++i) s.outer *= dims[i];
    s.len = dims[axis];
    for (std::size_t i = axis + 1; i < dims.size(); ++i) s.inner *= dims[i];
    return s;
}

// --- storage ----------------------------------------------------------------

struct Storage {
    double* p = nullptr;
    std::size_t n = 0;
    std::size_t mapped = 0;  // bytes of a large block of our own; 0: malloc
    bool in_block = false;   // the elements share this object's allocation
    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage();
    // At least one slot is always allocated, so an empty array still has a
    // valid, non-null data pointer.
    static std::shared_ptr<Storage> alloc(std::size_t n, bool zeroed);
};

// --- the array --------------------------------------------------------------

class Array {
public:
    std::shared_ptr<Storage> store;
    double* ptr = nullptr;
    Dims dims;
    Strides strides;

    Array() = default;

    // Construction (all results own fresh storage).
    static Array uninit(const Dims& dims, Order order = Order::C);
    static Array zeros(const Dims& dims, Order order = Order::C);
    static Array full(const Dims& dims, double v, Order order = Order::C);
    static Array scalar(double v);
    // Row-major array over a flat vector; shape errors: Overflow (count does
    // not fit), OutOfBounds (vector too short), IncompatibleShape (too long).
    static Array from_vec(const Dims& dims, const std::vector<double>& values);
    static Array from_vec(const Dims& dims, const double* values, std::size_t n);
    // Uninitialised array with exactly these strides (which must describe a
    // gap-free block for these dims); the first element is placed so that
    // every offset lies inside the block.
    static Array uninit_like_strides(const Dims& dims, const Strides& strides);

    std::size_t ndim() const { return dims.size(); }
    std::size_t size() const { return product(dims); }
    bool empty_elements() const {
        for (std::size_t d : dims)
            if (d == 0) return true;
        return false;
    }

    // Layout tests.
    bool is_c_contiguous() const;   // row-major contiguous (length-1 axes skipped)
    bool is_f_contiguous() const;   // column-major contiguous
    bool is_gapfree() const;        // fills one block in some axis order
    std::uint32_t layout_flags() const;
    int tendency() const { return tendency_of(layout_flags()); }
    static int tendency_of(std::uint32_t flags) {
        return int(bool(flags & kRowMajor)) - int(bool(flags & kColMajor)) +
               int(bool(flags & kLeanRow)) - int(bool(flags & kLeanCol));
    }
    // Lowest and highest address touched by the view (valid for non-empty arrays).
    double* lowest() const;
    double* highest() const;

    // Copies.
    Array clone() const;     // owned copy; a gap-free source keeps its strides
    // Owned copy of the storage from lowest() to highest(), keeping dims and
    // strides (non-empty views; a gap-free view copies exactly its elements).
    Array copy_span() const;
    Array to_c() const;      // owned row-major copy
    Array to_order(Order order) const;
    // Row-major elements in logical order.
    std::vector<double> to_vector() const;
    void copy_to_c(double* out) const;  // writes size() values in row-major order
    // Same dims; writes through the view (the views must not overlap).
    void assign_from(const Array& src) const;
    void fill(double v) const;           // every element of the view

    // Views (share storage).
    Array index_axis(std::size_t axis, std::size_t index) const;
    Array slice_axis(std::size_t axis, std::ptrdiff_t start, std::size_t len,
                     std::ptrdiff_t step) const;
    Array reversed(std::size_t axis) const;
    Array permuted(const std::vector<std::size_t>& axes) const;
    Array transposed() const;
    Array inserted_axis(std::size_t axis) const;
    Array broadcast_to(const Dims& target) const;  // IncompatibleShape
    // View under new dims: IncompatibleShape when counts differ,
    // IncompatibleLayout when not row-major contiguous.
    Array reshaped(const Dims& new_dims) const;
    std::pair<Array, Array> split_at(std::size_t axis, std::size_t index) const;

    double& at_offset(std::ptrdiff_t off) const { return ptr[off]; }
    double& at(const std::size_t* idx) const {
        std::ptrdiff_t off = 0;
        for (std::size_t i = 0; i < dims.size(); ++i) off += std::ptrdiff_t(idx[i]) * strides[i];
        return ptr[off];
    }

    // Visit every element in logical row-major order.
    template <typename F>
    void for_each(F&& f) const;
};

// Element-wise copy between views of equal dims, in whatever order suits
// the destination's layout: unit-stride runs become memcpy, and a copy whose
// source and destination run fastest along different axes goes by tiles.
// The views must not overlap (memcpy, and tiles read after writing).
void copy_into(const Array& dst, const Array& src);

// Lock-step visit of several arrays with equal dims, in logical row-major
// order; f receives one element pointer per array.
template <std::size_t K, typename F>
void zip_each(const std::array<const Array*, K>& arrs, F&& f);

// Lock-step visit of views with these dims as runs: run(ptrs, inner_strides,
// length) along the fastest axis of `order` (length-1 axes skipped), an
// odometer walking the other axes in that order.  Nothing for empty dims; no
// axis longer than 1 gives one run of length 1.  A run that returns bool ends
// the walk by returning true; walk_runs then returns true.  Strides count in
// units of P: elements for the arrays' own pointers, bytes for byte pointers.
template <std::size_t K, typename P = double*, typename Run>
bool walk_runs(const Dims& dims, const std::array<P, K>& ptr,
               const std::array<const Strides*, K>& strides, Order order, Run&& run);

// The same row-major walk one element at a time, for walks that pair views
// of different dims (equal element counts).
class RowMajorCursor {
public:
    explicit RowMajorCursor(const Array& a) : a_(a), idx_(a.ndim(), 0), p_(a.ptr) {}

    // The current element, then a step to the next one; at most size() calls.
    // The position stays on elements of the view (after the last it wraps
    // to the first).
    double next() {
        const double v = *p_;
        for (std::size_t k = a_.ndim(); k-- > 0;) {
            if (++idx_[k] < a_.dims[k]) {
                p_ += a_.strides[k];
                return v;
            }
            p_ -= std::ptrdiff_t(idx_[k] - 1) * a_.strides[k];
            idx_[k] = 0;
        }
        return v;
    }

private:
    const Array& a_;
    SmallVec<std::size_t> idx_;
    const double* p_;
};

// ---------------------------------------------------------------------------

template <typename F>
void Array::for_each(F&& f) const {
    if (dims.size() > 0 && is_c_contiguous()) {
        const std::size_t n = size();
        for (std::size_t i = 0; i < n; ++i) f(ptr[i]);
        return;
    }
    zip_each<1>({this}, [&](const std::array<double*, 1>& p) { f(*p[0]); });
}

template <std::size_t K, typename F>
void zip_each(const std::array<const Array*, K>& arrs, F&& f) {
    std::array<double*, K> ptr;
    std::array<const Strides*, K> strides;
    for (std::size_t k = 0; k < K; ++k) {
        ptr[k] = arrs[k]->ptr;
        strides[k] = &arrs[k]->strides;
    }
    walk_runs<K>(arrs[0]->dims, ptr, strides, Order::C,
                 [&](const std::array<double*, K>& base, const std::array<std::ptrdiff_t, K>& is,
                     std::size_t len) {
                     std::array<double*, K> q = base;
                     for (std::size_t i = 0; i < len; ++i) {
                         f(q);
                         for (std::size_t k = 0; k < K; ++k) q[k] += is[k];
                     }
                 });
}

template <std::size_t K, typename P, typename Run>
bool walk_runs(const Dims& dims, const std::array<P, K>& ptr,
               const std::array<const Strides*, K>& strides, Order order, Run&& run) {
    const auto stops = [&run](const std::array<P, K>& p,
                              const std::array<std::ptrdiff_t, K>& s, std::size_t n) {
        if constexpr (std::is_same_v<decltype(run(p, s, n)), bool>) {
            return run(p, s, n);
        } else {
            run(p, s, n);
            return false;
        }
    };
    const std::size_t nd = dims.size();
    for (std::size_t d : dims)
        if (d == 0) return false;
    // Axes longer than 1, fastest first.
    SmallVec<std::size_t> axes;
    if (order == Order::C) {
        for (std::size_t i = nd; i-- > 0;)
            if (dims[i] > 1) axes.push_back(i);
    } else {
        for (std::size_t i = 0; i < nd; ++i)
            if (dims[i] > 1) axes.push_back(i);
    }
    std::array<std::ptrdiff_t, K> is;
    if (axes.empty()) {
        is.fill(1);
        return stops(ptr, is, std::size_t(1));
    }
    const std::size_t inner = axes[0];
    const std::size_t len = dims[inner];
    for (std::size_t k = 0; k < K; ++k) is[k] = (*strides[k])[inner];
    const std::size_t no = axes.size() - 1;
    SmallVec<std::size_t> idx(no, 0);
    std::array<P, K> base = ptr;
    for (;;) {
        if (stops(base, is, len)) return true;
        std::size_t j = 0;
        for (;;) {
            if (j == no) return false;
            const std::size_t ax = axes[j + 1];
            if (++idx[j] < dims[ax]) {
                for (std::size_t k = 0; k < K; ++k) base[k] += (*strides[k])[ax];
                break;
            }
            for (std::size_t k = 0; k < K; ++k)
                base[k] -= std::ptrdiff_t(idx[j] - 1) * (*strides[k])[ax];
            idx[j] = 0;
            ++j;
        }
    }
}

}  // namespace core

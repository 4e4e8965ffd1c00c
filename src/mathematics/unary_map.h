// The unary map engine: one real function applied to every element of an
// array's real part, serially below a threshold and on the global pool at or
// above it.
//
// Two forms share one contract (decisions, values, bits and result layout):
//   - real_unary_map(data, threshold, kernel), the kernel passed by address;
//   - unary_map_fixed<K>(data, threshold), the kernel fixed at compile time so
//     that the flat loops of cheap kernels run on vector registers.
// Both are called with the interpreter lock held and release it around all
// element work; neither touches Python otherwise. unary_map_nogil takes any
// kernel object; one with a member run(in, out, n) maps contiguous runs with
// its own loop (see CbrtKernel).
#pragma once

#include <cstddef>
#include <cstdint>

#include "array/ndarray.h"
#include "core/array.h"
#include "mathematics/unary_kernels.h"
#include "py/error.h"
#include "threadpool/pool.h"

namespace qv::math {

// out[i] = k(in[i]) over a contiguous run, by the kernel's own loop if it has one.
template <class K>
inline void map_contiguous(K& k, const double* in, double* out, std::size_t n) {
    if constexpr (requires { k.run(in, out, n); }) {
        k.run(in, out, n);
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = k(in[i]);
    }
}

// --- serial path ----------------------------------------------------------------

// A gap-free source is mapped block to block in address order and the result
// keeps its strides; any other source gives a row-major result filled in
// logical order.
template <class K>
core::Array serial_unary_map(const core::Array& src, K k) {
    if (src.empty_elements()) return core::Array::uninit(src.dims);
    const std::size_t n = src.size();
    if (src.is_gapfree()) {
        core::Array out = core::Array::uninit_like_strides(src.dims, src.strides);
        map_contiguous(k, src.lowest(), out.lowest(), n);
        return out;
    }
    core::Array out = core::Array::uninit(src.dims);
    const std::size_t nd = src.ndim();  // >= 1 here: a 0-d array is gap-free
    const std::size_t inner = src.dims[nd - 1];
    const std::ptrdiff_t is = src.strides[nd - 1];
    core::SmallVec<std::size_t> idx(nd, 0);
    const double* base = src.ptr;
    double* o = out.ptr;
    for (;;) {
        if (is == 1) {
            map_contiguous(k, base, o, inner);
        } else {
            for (std::size_t i = 0; i < inner; ++i) o[i] = k(base[std::ptrdiff_t(i) * is]);
        }
        o += inner;
        std::size_t ax = nd - 1;
        for (;;) {
            if (ax == 0) return out;
            --ax;
            if (++idx[ax] < src.dims[ax]) {
                base += src.strides[ax];
                break;
            }
            base -= std::ptrdiff_t(idx[ax] - 1) * src.strides[ax];
            idx[ax] = 0;
        }
    }
}

// --- pool path ------------------------------------------------------------------

// One rectangular piece of the (input, output) traversal: both views share
// their dims; strides are those of the whole input and output.
struct MapPiece {
    const double* in = nullptr;
    double* out = nullptr;
    core::Dims dims;
};

struct MapFrame {
    core::Strides in_strides;
    core::Strides out_strides;
    core::Order order;  // memory order of the output
};

// Halves a piece at length / 2 of the first axis of length >= 2 (row-major
// output) or of the last one (column-major output).
bool split_map_piece(const MapFrame& f, const MapPiece& p, MapPiece& a, MapPiece& b);

bool piece_contiguous(const core::Dims& dims, const core::Strides& strides, core::Order order);

// Leaf of the pool job: output = kernel(input) over one piece.
template <class K>
void unary_map_chunk(const MapFrame& f, const MapPiece& p, K k) {
    const std::size_t nd = p.dims.size();
    if (nd == 0) {
        *p.out = k(*p.in);
        return;
    }
    std::size_t n = 1;
    for (std::size_t d : p.dims) n *= d;
    if (n == 0) return;
    for (core::Order ord : {core::Order::C, core::Order::F}) {
        if (piece_contiguous(p.dims, f.in_strides, ord) &&
            piece_contiguous(p.dims, f.out_strides, ord)) {
            map_contiguous(k, p.in, p.out, n);
            return;
        }
    }
    // Strided walk: the output's fastest axis is the inner loop.
    const bool row = f.order == core::Order::C;
    const std::size_t inner_ax = row ? nd - 1 : 0;
    const std::size_t inner = p.dims[inner_ax];
    const std::ptrdiff_t is = f.in_strides[inner_ax];
    const std::ptrdiff_t os = f.out_strides[inner_ax];
    core::SmallVec<std::size_t> idx(nd, 0);
    const double* ib = p.in;
    double* ob = p.out;
    for (;;) {
        if (is == 1 && os == 1) {
            map_contiguous(k, ib, ob, inner);
        } else {
            for (std::size_t i = 0; i < inner; ++i)
                ob[std::ptrdiff_t(i) * os] = k(ib[std::ptrdiff_t(i) * is]);
        }
        // Odometer over the remaining axes, the one next to the inner axis first.
        std::size_t step = 1;
        for (;; ++step) {
            if (step == nd) return;
            const std::size_t ax = row ? nd - 1 - step : step;
            if (++idx[ax] < p.dims[ax]) {
                ib += f.in_strides[ax];
                ob += f.out_strides[ax];
                break;
            }
            ib -= std::ptrdiff_t(idx[ax] - 1) * f.in_strides[ax];
            ob -= std::ptrdiff_t(idx[ax] - 1) * f.out_strides[ax];
            idx[ax] = 0;
        }
    }
}

// Memory order of a new result over one operand: column-major when the
// operand is not row-major contiguous but is column-major contiguous or leans
// that way.
core::Order collect_order(const core::Array& src);
// The same over two operands walked in lock step (the parts of a complex
// array): row-major when both are, column-major when both are or they lean
// that way on balance.
core::Order collect_order(const core::Array& a, const core::Array& b);

// The pool job over an output already allocated in the collect order of the
// input: cut into pieces by recursive halving, each piece mapped on a worker.
template <class K>
void par_unary_map(const core::Array& src, core::Array& out, core::Order order, K k) {
    if (out.empty_elements()) return;
    MapFrame f;
    f.order = order;
    f.in_strides = src.strides;
    f.out_strides = out.strides;
    MapPiece whole{src.ptr, out.ptr, src.dims};
    tp::split_run(
        std::move(whole),
        [&f](const MapPiece& p, MapPiece& a, MapPiece& b) { return split_map_piece(f, p, a, b); },
        [&f, k](const MapPiece& p) { unary_map_chunk(f, p, k); });
}

// --- the two forms ----------------------------------------------------------------

template <class K>
core::Array unary_map_nogil(const core::Array& src, std::uint64_t threshold, K k) {
    py::AllowThreads nogil;
    const std::uint64_t n = src.size();
    if (n < threshold) return serial_unary_map(src, k);
    // Allocated here rather than on a worker: the calling thread's heap
    // hands back the block of the previous result, already faulted in, while
    // the job lands on a different worker's heap each time, each faulting in
    // fresh pages.
    const core::Order order = collect_order(src);
    core::Array out = core::Array::uninit(src.dims, order);
    tp::run_in_pool([&] { par_unary_map(src, out, order, k); });
    return out;
}

NdArray real_unary_map(const core::Array& src, std::uint64_t threshold, UnaryKernel kernel);

// The kernel object of a fixed kernel; some bring their own loop over runs.
template <double (*K)(double)>
struct FixedKernel {
    double operator()(double x) const { return K(x); }
};
template <>
struct FixedKernel<&kern::sqrt> : SqrtKernel {};

template <double (*K)(double)>
NdArray unary_map_fixed(const core::Array& src, std::uint64_t threshold) {
    return NdArray(unary_map_nogil(src, threshold, FixedKernel<K>{}));
}

// Magnitudes of a complex array by hypot, serial, in the collect order of the
// (real, imaginary) pair. The caller decides about the interpreter lock.
core::Array complex_magnitude(const core::Array& re, const core::Array& im);

}  // namespace qv::math

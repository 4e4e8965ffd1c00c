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
// kernel object; one with a member run(in, out, n) maps unit-stride runs with
// its own loop (see CbrtKernel). The loops are those of the broadcasting
// engine's one-operand maps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "array/ndarray.h"
#include "broadcast/engine.h"
#include "core/array.h"
#include "mathematics/unary_kernels.h"
#include "py/error.h"
#include "threadpool/pool.h"

namespace qv::math {

// --- the two forms ----------------------------------------------------------------

// Serially below the threshold; at or above it the pool job: the output in the
// input's collect order, cut by halving the outermost axis (in the output's
// order) and each piece walked in runs along its fastest axis.
template <class K>
core::Array unary_map_nogil(const core::Array& src, std::uint64_t threshold, const K& k) {
    return py::without_gil([&] { return bc::scalar_map(src, k, threshold); });
}

core::Array real_unary_map(const core::Array& src, std::uint64_t threshold, UnaryKernel kernel);

// The kernel object of a fixed kernel; some bring their own loop over runs.
template <double (*K)(double)>
struct FixedKernel {
    double operator()(double x) const { return K(x); }
};
template <>
struct FixedKernel<&kern::sqrt> : SqrtKernel {};
template <>
struct FixedKernel<&kern::cbrt> : CbrtKernel {};

template <double (*K)(double)>
core::Array unary_map_fixed(const core::Array& src, std::uint64_t threshold) {
    return unary_map_nogil(src, threshold, FixedKernel<K>{});
}

// Magnitudes of a complex array by hypot, serial, in the collect order of the
// (real, imaginary) pair. The caller decides about the interpreter lock.
core::Array complex_magnitude(const core::Array& re, const core::Array& im);

}  // namespace qv::math

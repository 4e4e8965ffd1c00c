// The broadcasting engine: one template over the element operation behind
// every element-wise binary operation on real arrays.
//
//   core::Array r = bc::broadcast_binary_op<bc::Add>(a, b);   // throws core::Error
//
// An operation is a type with `static double f(double a, double b)`, a pure
// formula, or a formula object whose const member f reads values it carries:
//
//   bc::broadcast_binary_op(a, b, IsClose{atol, rtol});
//
// Errors are thrown as core::Error (ValueError with that text).
// Nothing here touches Python; callers decide about the interpreter lock.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "core/array.h"
#include "core/clones.h"
#include "core/lockstep.h"
#include "threadpool/pool.h"

namespace bc {

// --- element operations -----------------------------------------------------------

// When both operands are NaN, the hardware returns whichever NaN the compiler
// happened to put first, which differs between loops.  The first operand's NaN
// is chosen explicitly (quieted, as the operation itself would), so every path
// gives the same bits.  Written on the bits with a mask so loops still vectorise.
inline double first_nan(double a, double r) {
    std::uint64_t u, v;
    std::memcpy(&u, &a, sizeof u);
    std::memcpy(&v, &r, sizeof v);
    const std::uint64_t nan_mask = -std::uint64_t(a != a);
    const std::uint64_t w = ((u | 0x0008000000000000ULL) & nan_mask) | (v & ~nan_mask);
    double out;
    std::memcpy(&out, &w, sizeof out);
    return out;
}

struct Add {
    static double f(double a, double b) { return first_nan(a, a + b); }
};
struct Subtract {
    static double f(double a, double b) { return first_nan(a, a - b); }
};
struct Multiply {
    static double f(double a, double b) { return first_nan(a, a * b); }
};
struct Divide {
    static double f(double a, double b) { return first_nan(a, a / b); }
};
struct Power {
    static double f(double a, double b) { return std::pow(a, b); }
};
struct Mod {
    static double f(double a, double b) { return std::fmod(a, b); }
};
// b OP a: the instances reached with the array operand on the right.
template <class Op>
struct Flip {
    static double f(double a, double b) { return Op::f(b, a); }
};

// --- runs (the innermost loops) -------------------------------------------------------

// The formula object comes by value: a local copy whose carried values the
// loop may keep in registers.  A stateless formula costs nothing.
template <class Op>
QV_CLONES_AVX2 void binary_unit(Op op, const double* __restrict a, const double* __restrict b,
                                  double* __restrict r, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) r[i] = op.f(a[i], b[i]);
}
template <class Op>
QV_CLONES_AVX2 void binary_left_fixed(Op op, double av, const double* __restrict b,
                                        double* __restrict r, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) r[i] = op.f(av, b[i]);
}
template <class Op>
QV_CLONES_AVX2 void binary_right_fixed(Op op, const double* __restrict a, double bv,
                                         double* __restrict r, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) r[i] = op.f(a[i], bv);
}
// A formula object may bring its own loop over unit-stride runs (a member
// run(x, r, n) giving the same values).
template <class F>
QV_CLONES_AVX2 void map_unit(const F& f, const double* __restrict x, double* __restrict r,
                               std::size_t n) {
    if constexpr (requires { f.run(x, r, n); }) {
        f.run(x, r, n);
    } else {
        for (std::size_t i = 0; i < n; ++i) r[i] = f(x[i]);
    }
}

// One run of a lock-step (a, b, result) block.  Unit-stride and stretched
// (stride 0) operands get their own loops so the compiler can vectorise them.
template <class Op>
struct BinaryRun {
    Op op;
    void operator()(const std::array<double*, 3>& p, const std::array<std::ptrdiff_t, 3>& s,
                    std::size_t n) const {
        const double* a = p[0];
        const double* b = p[1];
        double* r = p[2];
        if (s[2] == 1) {
            if (s[0] == 1 && s[1] == 1) return binary_unit(op, a, b, r, n);
            if (s[0] == 0 && s[1] == 1) return binary_left_fixed(op, *a, b, r, n);
            if (s[0] == 1 && s[1] == 0) return binary_right_fixed(op, a, *b, r, n);
        }
        for (std::size_t i = 0; i < n; ++i)
            r[std::ptrdiff_t(i) * s[2]] =
                op.f(a[std::ptrdiff_t(i) * s[0]], b[std::ptrdiff_t(i) * s[1]]);
    }
};

// One run of a lock-step (x, result) block with a one-argument formula.
template <class F>
struct MapRun {
    F f;
    void operator()(const std::array<double*, 2>& p, const std::array<std::ptrdiff_t, 2>& s,
                    std::size_t n) const {
        const double* x = p[0];
        double* r = p[1];
        if (s[0] == 1 && s[1] == 1) return map_unit(f, x, r, n);
        for (std::size_t i = 0; i < n; ++i)
            r[std::ptrdiff_t(i) * s[1]] = f(x[std::ptrdiff_t(i) * s[0]]);
    }
};

// --- helpers --------------------------------------------------------------------------

// Layout facts of a row-major array of `own` dims, padded with leading 1s and
// stretched to `target` (what a row-major copy of an operand looks like once
// broadcast).
struct Facts {
    std::uint32_t flags;
    int tendency;
};
Facts stretched_copy_facts(const core::Dims& own, const core::Dims& target);

// Broadcast shape of two shapes with the engine's rule (1 stretches to the
// other length, 0 included).  False when an axis pair is incompatible.
bool broadcast_shape(const core::Dims& a, const core::Dims& b, core::Dims& out);

// Element count of a broadcast result: "Broadcasting failed" when the product
// of its non-zero lengths exceeds the signed 64-bit range; "array is too big"
// when it cannot be stored.
std::size_t broadcast_count(const core::Dims& dims);

// --- lock-step results -----------------------------------------------------------------

// A new array in `order` computed from operands of equal dims by `run` over
// the block (operands..., result): serially, or cut in halves across the pool.
// `flags`: intersection of the operands' layout flags.
template <std::size_t N, class Run>
core::Array lockstep_result(const std::array<const core::Array*, N>& operands,
                            std::uint32_t flags, core::Order order, const Run& run,
                            bool parallel) {
    core::Array r = core::Array::uninit(operands[0]->dims, order);
    std::array<const core::Array*, N + 1> parts;
    for (std::size_t k = 0; k < N; ++k) parts[k] = operands[k];
    parts[N] = &r;
    const core::Lockstep<N + 1> whole =
        core::make_lockstep<N + 1>(parts, order, flags & r.layout_flags());
    if (!parallel) {
        core::walk(whole, run);
        return r;
    }
    tp::run_in_pool([&] {
        tp::split_run(whole, core::halve<N + 1>,
                      [&](const core::Lockstep<N + 1>& piece) { core::walk(piece, run); });
    });
    return r;
}

// --- serial row-major results ------------------------------------------------------------

// f over every element of x on the calling thread, into a row-major result
// whatever x's layout.
template <class F>
core::Array row_major_map(const core::Array& x, const F& f) {
    return lockstep_result<1>({&x}, x.layout_flags(), core::Order::C, MapRun<F>{f}, false);
}

// a OP b element by element for views of equal dims, on the calling thread,
// into a row-major result.
template <class Op>
core::Array row_major_binary(const core::Array& a, const core::Array& b, Op op = {}) {
    return lockstep_result<2>({&a, &b}, a.layout_flags() & b.layout_flags(), core::Order::C,
                              BinaryRun<Op>{op}, false);
}

// --- one-operand maps (scalar paths, unary maps) ------------------------------------------

// f over every element of x on the calling thread: a gap-free x is mapped
// block to block in address order and the result keeps its strides; any
// other x gives a row-major result.
template <class F>
core::Array serial_map(const core::Array& x, const F& f) {
    if (x.empty_elements()) return core::Array::uninit(x.dims, core::Order::C);
    if (x.is_gapfree()) {
        core::Array r = core::Array::uninit_like_strides(x.dims, x.strides);
        map_unit(f, x.lowest(), r.lowest(), x.size());
        return r;
    }
    return row_major_map(x, f);
}

// f over every element of x: serially below the threshold, at or above it on
// the pool, the result then in x's collect order.
template <class F>
core::Array scalar_map(const core::Array& x, const F& f,
                       std::uint64_t threshold = tp::threshold_cheap()) {
    if (x.size() < threshold) return serial_map(x, f);
    const std::uint32_t fx = x.layout_flags();
    const core::Order order = core::collect_order(fx, core::Array::tendency_of(fx));
    return lockstep_result<1>({&x}, fx, order, MapRun<F>{f}, true);
}

// Element formula of Op with the array element x on the left (x OP s) or on
// the right (s OP x).
template <class Op, bool XLeft>
core::Array scalar_op(const core::Array& x, double s, Op op = {}) {
    if constexpr (XLeft)
        return scalar_map(x, [s, op](double v) { return op.f(v, s); });
    else
        return scalar_map(x, [s, op](double v) { return op.f(s, v); });
}

// --- the engine -------------------------------------------------------------------------------

template <class Op>
core::Array broadcast_binary_op(const core::Array& a, const core::Array& b, Op op = {}) {
    if (a.dims == b.dims) {
        const std::size_t n = a.size();
        const bool parallel = n >= tp::threshold_cheap();
        // Both row-major: the block is one unit-stride run into a row-major
        // result, without working out the general layout.
        if (!parallel && a.is_c_contiguous() && b.is_c_contiguous()) {
            core::Array r = core::Array::uninit(a.dims, core::Order::C);
            binary_unit(op, a.ptr, b.ptr, r.ptr, n);
            return r;
        }
        const std::uint32_t fa = a.layout_flags(), fb = b.layout_flags();
        const core::Order order = core::collect_order(
            fa & fb, core::Array::tendency_of(fa) + core::Array::tendency_of(fb));
        return lockstep_result<2>({&a, &b}, fa & fb, order, BinaryRun<Op>{op}, parallel);
    }
    if (a.ndim() == 0) return scalar_op<Op, false>(b, *a.ptr, op);
    if (b.ndim() == 0) return scalar_op<Op, true>(a, *b.ptr, op);
    core::Dims out;
    if (!broadcast_shape(a.dims, b.dims, out))
        throw core::Error("Incompatible shapes for broadcasting: " + core::shape_list(a.dims) +
                          " and " + core::shape_list(b.dims));
    const std::size_t n = broadcast_count(out);
    const Facts fa = stretched_copy_facts(a.dims, out);
    const Facts fb = stretched_copy_facts(b.dims, out);
    const core::Order order = core::collect_order(fa.flags & fb.flags, fa.tendency + fb.tendency);
    const core::Array va = a.broadcast_to(out);
    const core::Array vb = b.broadcast_to(out);
    return lockstep_result<2>({&va, &vb}, va.layout_flags() & vb.layout_flags(), order,
                              BinaryRun<Op>{op}, n >= tp::threshold_cheap());
}

}  // namespace bc

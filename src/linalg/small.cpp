// Inverses, solves and products of 2x2 and 3x3 matrices by closed formulas.
#include "linalg/small.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "linalg/refine.h"

#include "core/clones.h"
#include "threadpool/pool.h"

namespace la {

namespace {

// No exponent, below every ilogb.
constexpr int kNone = std::numeric_limits<int>::min();

// The binary exponent of a finite value's larger part; kNone for zero.
inline int exponent_of(double x) { return x != 0.0 ? std::ilogb(x) : kNone; }
inline int exponent_of(Cx x) { return exponent_of(std::max(std::fabs(x.re), std::fabs(x.im))); }

inline double scaled(double x, int k) { return times_pow2(x, k); }
inline Cx scaled(Cx x, int k) { return {times_pow2(x.re, k), times_pow2(x.im, k)}; }

// Whether the nonzero entries of the n x n matrix m (callable) span more
// than kSpread binades, all of them finite; out of line, as it runs only
// where a determinant is tiny.
template <class M>
[[gnu::noinline]] bool graded_widely(std::size_t n, const M& m) {
    int lo = std::numeric_limits<int>::max(), hi = kNone;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (!finite_value(m(i, j))) return false;
            if (const int k = exponent_of(m(i, j)); k != kNone)
                lo = std::min(lo, k), hi = std::max(hi, k);
        }
    return hi != kNone && hi - lo > kSpread;
}

// Whether m, whose determinant at unit size is d, may have lost d to the
// range.
template <class M, class T>
[[gnu::always_inline]] inline bool lost_to_grading(std::size_t n, const M& m, T d) {
    return mag(d) < kLostDet && graded_widely(n, m);
}

// The finite n x n matrix m as 2^row[i] E[i][j] 2^col[j] (see
// Equilibrated), E into e (e[i][j]): col[j] brings column j to a largest
// magnitude in [1, 2), then row[i] row i, and each entry of E is scaled once
// from m's.
template <class M, class E>
void equilibrate_into(std::size_t n, const M& m, int* row, int* col, E& e) {
    for (std::size_t j = 0; j < n; ++j) {
        int c = kNone;
        for (std::size_t i = 0; i < n; ++i) c = std::max(c, exponent_of(m(i, j)));
        col[j] = c == kNone ? 0 : c;
    }
    for (std::size_t i = 0; i < n; ++i) {
        int r = kNone;
        for (std::size_t j = 0; j < n; ++j)
            if (const int k = exponent_of(m(i, j)); k != kNone) r = std::max(r, k - col[j]);
        row[i] = r == kNone ? 0 : r;
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) e[i][j] = scaled(m(i, j), -(row[i] + col[j]));
}

// The 2x2 inverse of p q / s t from its determinant: the real one negates
// before the product with 1/det, the complex one after; the complex
// determinant keeps its grouping, p t first, then q s taken off one
// product at a time.
inline double det_block(double p, double q, double s, double t) { return p * t - q * s; }
inline Cx det_block(Cx p, Cx q, Cx s, Cx t) {
    return {((p.re * t.re - p.im * t.im) - q.re * s.re) + q.im * s.im,
            ((p.im * t.re + p.re * t.im) - q.re * s.im) - q.im * s.re};
}

inline void inv2_entries(double p, double q, double s, double t, double det, double* out) {
    const double r = 1.0 / det;
    out[0] = t * r;
    out[1] = (-q) * r;
    out[2] = (-s) * r;
    out[3] = p * r;
}

// 1/det = (dr, -di) / (dr^2 + di^2), with det at unit size first so that the
// squares stay in the range; the same bits where they would anyway.
inline void inv2_entries(Cx p, Cx q, Cx s, Cx t, Cx det, Cx* out) {
    const int k = scale_to_unit([&det](auto&& f) { f(det.re), f(det.im); });
    const double m = det.re * det.re + det.im * det.im;
    const Cx w{times_pow2(det.re / m, -k), times_pow2((-det.im) / m, -k)};
    out[0] = t * w;
    out[1] = -(q * w);
    out[2] = -(s * w);
    out[3] = p * w;
}

// The inverse of a 2x2 block whose grading lost its unit-scaled determinant
// to the range: D_c E^-1 D_r, E the block with every row and column at unit
// size (A = D_r^-1 E D_c^-1). Returns det E, zero for a singular block,
// whose inverse then holds infinities or NaN.
template <class T>
[[gnu::noinline, gnu::cold]] T inv2_equilibrated(T p, T q, T s, T t, T* out) {
    const T x[2][2] = {{p, q}, {s, t}};
    int row[2], col[2];
    T e[2][2];
    equilibrate_into(2, [&x](std::size_t i, std::size_t j) { return x[i][j]; }, row, col, e);
    const T det = det_block(e[0][0], e[0][1], e[1][0], e[1][1]);
    inv2_entries(e[0][0], e[0][1], e[1][0], e[1][1], det, out);
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t j = 0; j < 2; ++j)
            out[2 * i + j] = scaled(out[2 * i + j], -(col[i] + row[j]));
    return det;
}

inline void each_part(double& x, auto&& f) { f(x); }
inline void each_part(Cx& x, auto&& f) { f(x.re), f(x.im); }

// The inverse of 2^e S is 2^-e times that of S: the entries of the scaled
// block are multiplied by 2^-e, and so are those of its inverse; the
// equilibrated inverse where its grading lost the determinant. Returns the
// determinant used.
template <class T>
[[gnu::always_inline]] inline T inv2_block_body(T p, T q, T s, T t, T* out) {
    const T x[2][2] = {{p, q}, {s, t}};
    const int e = scale_to_unit([&](auto&& f) {
        each_part(p, f), each_part(q, f), each_part(s, f), each_part(t, f);
    });
    const T det = det_block(p, q, s, t);
    if (lost_to_grading(2, [&x](std::size_t i, std::size_t j) { return x[i][j]; }, det))
        return inv2_equilibrated(x[0][0], x[0][1], x[1][0], x[1][1], out);
    inv2_entries(p, q, s, t, det, out);
    for (std::size_t j = 0; j < 4; ++j) out[j] = scaled(out[j], -e);
    return det;
}

// Cold for the real stack kernel, whose rare blocks come here; the
// one-matrix inv does not feel it.
[[gnu::noinline, gnu::cold]] double inv2_block(double p, double q, double s, double t,
                                               double* out) {
    return inv2_block_body(p, q, s, t, out);
}

// Block b of a (k, 2, 2) view: its entries p q / s t.
struct Block {
    const double* base;
    std::ptrdiff_t s1, s2;
    Block(const core::Array& a, std::size_t b)
        : base(a.ptr + std::ptrdiff_t(b) * a.strides[0]), s1(a.strides[1]), s2(a.strides[2]) {}
    double p() const { return base[0]; }
    double q() const { return base[s2]; }
    double s() const { return base[s1]; }
    double t() const { return base[s1 + s2]; }
};

// Where the largest magnitude m of a block gives a normal factor 2^-e and
// the determinant det at unit size cannot have been lost to a wide grading
// (a zero or NaN one is rare too: inv2_block gives it the same values).
inline bool plain(double m, double det) {
    return (m >= 0x1p-1022) & (m < 0x1p1023) & (std::fabs(det) >= kLostDet);
}

inline double top_of(double p, double q, double s, double t) {
    return std::max(std::max(std::fabs(p), std::fabs(q)), std::max(std::fabs(s), std::fabs(t)));
}

// The scaled inverse of p q / s t into o[0..3], with no branch so that loops
// of it run several blocks per vector; 1.0 where the block is rare (not
// plain) and must be redone through inv2_block, else 0.0 (a double: an
// integer flag keeps GCC from vectorising the loops).
[[gnu::always_inline]] inline double inv2_unit(double p, double q, double s, double t, double* o) {
    constexpr std::uint64_t kExp = std::uint64_t(0x7ff) << 52;
    const double m = top_of(p, q, s, t);
    // 2^-e from the exponent field; a zero block gets 2^1023, which keeps
    // its zeros.
    const double f = std::bit_cast<double>((std::uint64_t(2046) << 52) -
                                           (std::bit_cast<std::uint64_t>(m) & kExp));
    p *= f, q *= f, s *= f, t *= f;
    const double det = p * t - q * s;
    const double r = 1.0 / det;
    o[0] = (t * r) * f;
    o[1] = ((-q) * r) * f;
    o[2] = ((-s) * r) * f;
    o[3] = (p * r) * f;
    return plain(m, det) ? 0.0 : 1.0;
}

// Blocks [0, n) of a real stack at x (block strides s0, s1, s2) into o, 4
// values per block, a chunk at a time; rare blocks are redone afterwards.
// Row-major blocks are read straight at fixed offsets, others through
// unit-stride buffers, so that both loops vectorise. Every CPU copy does the
// same operations, so the bits do not depend on the copy; inv2_block gives
// the loop's bits for a block that is not rare.
QV_CLONES_WIDE void inv2_chunk_real(const double* x, std::ptrdiff_t s0, std::ptrdiff_t s1,
                                    std::ptrdiff_t s2, std::size_t n, double* o) {
    constexpr std::size_t kChunk = 256;
    const bool row_major = s0 == 4 && s1 == 2 && s2 == 1;
    alignas(64) double p[kChunk], q[kChunk], s[kChunk], t[kChunk], r[4 * kChunk];
    for (std::size_t c = 0; c < n; c += kChunk) {
        const std::size_t len = std::min(kChunk, n - c);
        const double* xc = x + std::ptrdiff_t(c) * s0;
        double* oc = o + 4 * c;
        double rare = 0.0;
        if (row_major) {
            for (std::size_t i = 0; i < len; ++i) {
                const double* b = xc + 4 * i;
                rare += inv2_unit(b[0], b[1], b[2], b[3], oc + 4 * i);
            }
        } else {
            for (std::size_t i = 0; i < len; ++i) {
                const double* b = xc + std::ptrdiff_t(i) * s0;
                p[i] = b[0], q[i] = b[s2], s[i] = b[s1], t[i] = b[s1 + s2];
            }
            for (std::size_t i = 0; i < len; ++i) rare += inv2_unit(p[i], q[i], s[i], t[i], r + 4 * i);
            std::copy(r, r + 4 * len, oc);
        }
        if (rare == 0.0) continue;
        for (std::size_t i = 0; i < len; ++i) {
            const double* b = xc + std::ptrdiff_t(i) * s0;
            double u[4];
            if (inv2_unit(b[0], b[s2], b[s1], b[s1 + s2], u) != 0.0)
                inv2_block(b[0], b[s2], b[s1], b[s1 + s2], oc + 4 * i);
        }
    }
}

void inv2_range_real(const core::Array& a, std::size_t b0, std::size_t b1, double* out) {
    const std::ptrdiff_t s0 = a.strides[0], s1 = a.strides[1], s2 = a.strides[2];
    const double* x = a.ptr + std::ptrdiff_t(b0) * s0;
    inv2_chunk_real(x, s0, s1, s2, b1 - b0, out + 4 * b0);
}

void inv2_block_complex(const core::Array& re, const core::Array& im, std::size_t b,
                        double* out_re, double* out_im) {
    const Block xr(re, b), xi(im, b);
    Cx x[4];
    inv2_block_body(Cx{xr.p(), xi.p()}, Cx{xr.q(), xi.q()}, Cx{xr.s(), xi.s()}, Cx{xr.t(), xi.t()},
                    x);
    for (std::size_t j = 0; j < 4; ++j) {
        out_re[4 * b + j] = x[j].re;
        out_im[4 * b + j] = x[j].im;
    }
}

// Blocks per parallel index: large enough that claiming an index costs
// nothing next to the work, small enough to spread 10^5 blocks.
constexpr std::size_t kBlocksPerTask = 2048;

// Every block of a k-block stack, in ranges f(begin, end), on the global
// pool whatever k is; blocks are independent, so any split gives the same
// bits.
template <class F>
void for_ranges_on_pool(std::size_t k, F&& f) {
    tp::run_in_pool([&] {
        const std::size_t tasks = (k + kBlocksPerTask - 1) / kBlocksPerTask;
        tp::parallel_for(tasks, [&](std::size_t i) {
            f(i * kBlocksPerTask, std::min(k, (i + 1) * kBlocksPerTask));
        });
        return 0;
    });
}

// The same, block by block: f(b).
template <class F>
void for_blocks_on_pool(std::size_t k, F&& f) {
    for_ranges_on_pool(k, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t b = b0; b < b1; ++b) f(b);
    });
}

bool is_stack_of_2x2(const core::Array& a) {
    return a.ndim() == 3 && a.dims[1] == 2 && a.dims[2] == 2;
}

core::Array inv_stack_real(const core::Array& a) {
    const std::size_t k = a.dims[0];
    core::Array out = core::Array::uninit(a.dims);
    for_ranges_on_pool(k, [&](std::size_t b0, std::size_t b1) {
        inv2_range_real(a, b0, b1, out.ptr);
    });
    return out;
}

// The real route refuses a zero determinant and divides by it; the complex
// one refuses a squared modulus below 1e-24 and multiplies by the conjugate
// over it.
inline bool singular(double d) { return d == 0.0; }
inline double reciprocal(double d) { return 1.0 / d; }
inline double modulus2(Cx d) { return d.re * d.re + d.im * d.im; }
inline bool singular(Cx d) { return modulus2(d) < 1e-24; }
inline Cx reciprocal(Cx d) {
    const double m = modulus2(d);
    return {d.re / m, (-d.im) / m};
}

// A unit-scaled 2x2 or 3x3 system ready to solve: its closed-form inverse,
// or, where the 3x3 cofactors cancel (and every entry is finite), its LU
// factors. "Singular matrix" where the determinant used is, unless the
// caller's test graded(det) sends the matrix on to be equilibrated.
template <class T>
struct UnitSystem {
    bool lu = false;
    bool graded = false;
    Lu<T> f;
    T inv[3][3];
};

// Whether the determinant used, det, sends the matrix on to be
// equilibrated; "Singular matrix" where it is singular instead.
template <class T, class Graded>
[[gnu::always_inline]] inline bool to_equilibrate(T det, const Graded& graded) {
    if (graded(det)) return true;
    if (singular(det)) fail("Singular matrix");
    return false;
}

// The rare path, kept out of line: LU factors instead of the inverse.
template <class T, class M, class Graded>
[[gnu::noinline, gnu::cold]] void factor(UnitSystem<T>& s, const M& m, const Graded& graded) {
    s.lu = true;
    s.f = lu_factor<T>(3, m);
    s.graded = to_equilibrate(s.f.det, graded);
}

// Column j of a right-hand side into v, scaled by 2^-g; returns g. The
// inverse of a unit-scaled matrix whose determinant is not lost has entries
// below 2^963, so that a column of entries beyond 2^+-50 is brought to unit
// size: its products would leave the range otherwise where x fits. They
// scale bit for bit where they would not.
template <class T, class Rhs>
[[gnu::always_inline]] inline int read_unit(std::size_t n, const Rhs& rhs, std::size_t j, T* v) {
    Magnitude top;
    const auto parts = [&](auto&& f) {
        for (std::size_t i = 0; i < n; ++i) {
            if constexpr (std::is_same_v<T, Cx>)
                f(v[i].re), f(v[i].im);
            else
                f(v[i]);
        }
    };
    for (std::size_t i = 0; i < n; ++i) v[i] = rhs(i, j);
    parts([&top](double& x) { top.add(x); });
    const int g = top.unit_exponent();
    if (g >= -50 && g <= 50) return 0;
    parts([g](double& x) { x = times_pow2(x, -g); });
    return g;
}

// x = A^-1 v for each column v through the LU factors; see apply_inverse.
template <class T, class Rhs, class Put>
[[gnu::noinline, gnu::cold]] void apply_factors(const Lu<T>& f, std::size_t cols, const Rhs& rhs,
                                               const Put& put) {
    for (std::size_t j = 0; j < cols; ++j) {
        T v[3] = {};
        const int g = read_unit(f.n, rhs, j, v);
        lu_solve(f, v);
        for (std::size_t i = 0; i < f.n; ++i) put(i * cols + j, v[i], g);
    }
}

// Inlined: a call costs inv and solve of one matrix several percent. The
// 2x2 inverse negates after the product. bound: the entries' magnitudes stay
// below it (2 for a unit-scaled real matrix, 4 for a complex one).
template <class T, class M, class Finite, class Graded>
[[gnu::always_inline]] inline UnitSystem<T> prepare(std::size_t n, const M& m, double bound,
                                                    const Finite& finite, const Graded& graded) {
    UnitSystem<T> s;
    if (n == 2) {
        const T det = det2(m);
        if ((s.graded = to_equilibrate(det, graded))) return s;
        const T r = reciprocal(det);
        s.inv[0][0] = m(1, 1) * r;
        s.inv[0][1] = -(m(0, 1) * r);
        s.inv[1][0] = -(m(1, 0) * r);
        s.inv[1][1] = m(0, 0) * r;
        return s;
    }
    T c[3][3];
    const T det = adjugate3(m, c);
    if (cofactors_cancel(m, c, true, bound) && finite()) {
        factor(s, m, graded);
        return s;
    }
    if ((s.graded = to_equilibrate(det, graded))) return s;
    const T r = reciprocal(det);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) s.inv[i][j] = c[i][j] * r;
    return s;
}

// x = A^-1 v for each column v of the right-hand side (b itself when 1-D),
// rhs(i, j) its elements, written row-major through put(index, x, g): x
// for v at unit size, to be scaled by 2^g.
template <class T, class Rhs, class Put>
void apply_inverse(std::size_t n, const UnitSystem<T>& s, std::size_t cols, const Rhs& rhs,
                   const Put& put) {
    if (s.lu) return apply_factors(s.f, cols, rhs, put);
    for (std::size_t j = 0; j < cols; ++j) {
        T v[3] = {};
        const int g = read_unit(n, rhs, j, v);
        for (std::size_t i = 0; i < n; ++i) {
            T x = s.inv[i][0] * v[0] + s.inv[i][1] * v[1];
            if (n == 3) x = x + s.inv[i][2] * v[2];
            put(i * cols + j, x, g);
        }
    }
}

// Element (i, j) of a right-hand side of shape (n,) or (n, k).
double rhs_at(const core::Array& b, std::size_t i, std::size_t j) {
    std::ptrdiff_t off = std::ptrdiff_t(i) * b.strides[0];
    if (b.ndim() == 2) off += std::ptrdiff_t(j) * b.strides[1];
    return b.ptr[off];
}

// x = D_c E^-1 D_r b for each column b of the right-hand side (rhs(i, j)
// its elements, cols columns) of the a = D_r^-1 E D_c^-1 of Equilibrated,
// into a row-major array of these dims: b after D_r is brought to unit size
// by one more power of two, 2^-g, and each entry of x scaled once.
// "Singular matrix" only where a pivot of E is exactly zero.
template <class Rhs>
[[gnu::noinline, gnu::cold]] core::Array solve_equilibrated(const core::Array& a,
                                                             const core::Dims& dims,
                                                             std::size_t cols, const Rhs& rhs) {
    const Equilibrated q = equilibrate(a);
    const Lu<double> f = lu_factor<double>(q.e.n, q.e);
    const std::size_t n = f.n;
    for (std::size_t k = 0; k < n; ++k)
        if (f.m[k][k] == 0.0) fail("Singular matrix");
    core::Array out = core::Array::uninit(dims);
    for (std::size_t j = 0; j < cols; ++j) {
        int g = kNone;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = rhs(i, j);
            if (x != 0.0 && std::isfinite(x)) g = std::max(g, exponent_of(x) - q.row[i]);
        }
        if (g == kNone) g = 0;
        double v[3];
        for (std::size_t i = 0; i < n; ++i) v[i] = times_pow2(rhs(i, j), -(q.row[i] + g));
        lu_solve(f, v);
        for (std::size_t i = 0; i < n; ++i) out.ptr[i * cols + j] = times_pow2(v[i], g - q.col[i]);
    }
    return out;
}

// The columns of the identity, the right-hand side of an inverse.
constexpr auto identity_at = [](std::size_t i, std::size_t j) { return i == j ? 1.0 : 0.0; };

// The complex route of solve_small, out of line: a missing imaginary part
// reads as zeros.
[[gnu::noinline]] qv::NdArray solve_complex(const qv::NdArray& a, const qv::NdArray& b,
                                            std::size_t n, std::size_t cols) {
    const core::Array& ar = a.data;
    const core::Array& br = b.data;
    Cx am[3][3];
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            am[i][j] = Cx{at2(ar, i, j), a.imag ? at2(*a.imag, i, j) : 0.0};
    const int e = scale_to_unit([&](auto&& f) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) f(am[i][j].re), f(am[i][j].im);
    });
    const auto cm = [&](std::size_t i, std::size_t j) { return am[i][j]; };
    // Its refusal of a squared modulus below 1e-24 comes long before the
    // range could lose one.
    const UnitSystem<Cx> s = prepare<Cx>(
        n, cm, 4.0,
        [&] {
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j)
                    if (!finite_value(am[i][j])) return false;
            return true;
        },
        [](Cx) { return false; });
    core::Array out_re = core::Array::uninit(br.dims);
    core::Array out_im = core::Array::uninit(br.dims);
    apply_inverse<Cx>(
        n, s, cols,
        [&](std::size_t i, std::size_t j) {
            return Cx{rhs_at(br, i, j), b.imag ? rhs_at(*b.imag, i, j) : 0.0};
        },
        [&](std::size_t at, Cx x, int g) {
            out_re.ptr[at] = times_pow2(x.re, g - e);
            out_im.ptr[at] = times_pow2(x.im, g - e);
        });
    return qv::NdArray(std::move(out_re), std::move(out_im));
}

}  // namespace

bool graded_widely(const core::Array& a) { return graded_widely(a.dims[0], View2{a}); }

Equilibrated equilibrate(const core::Array& a) {
    const std::size_t n = a.dims[0];
    Equilibrated q;
    q.e.n = n;
    equilibrate_into(n, View2{a}, q.row, q.col, q.e.m);
    return q;
}

core::Array inv_small(const core::Array& a) {
    if (is_stack_of_2x2(a)) return inv_stack_real(a);
    if (a.ndim() != 2 || a.dims[0] != a.dims[1]) fail("inv requires a square matrix");
    const std::size_t n = a.dims[0];
    if (n != 2 && n != 3) fail("inv only supports 2x2 and 3x3 matrices");
    if (n == 2) {
        // The stack's formula: it negates before the product, solve's after.
        double v[4];
        if (inv2_block(at2(a, 0, 0), at2(a, 0, 1), at2(a, 1, 0), at2(a, 1, 1), v) == 0.0)
            fail("Singular matrix");
        return core::Array::from_vec(a.dims, v, 4);
    }
    // a = 2^e S, so a^-1 = 2^-e S^-1.
    Small m = read_small(a);
    const int e = scale_to_unit(m);
    const UnitSystem<double> s = prepare<double>(
        3, m, 2.0, [&m] { return m.finite(); },
        [&a](double d) { return lost_to_grading(a, d); });
    if (s.graded) return solve_equilibrated(a, a.dims, 3, identity_at);
    core::Array out = core::Array::uninit(a.dims);
    if (!s.lu) {
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j) out.ptr[3 * i + j] = times_pow2(s.inv[i][j], -e);
        return out;
    }
    apply_inverse<double>(
        3, s, 3, identity_at,
        [&](std::size_t at, double x, int g) { out.ptr[at] = times_pow2(x, g - e); });
    return out;
}

qv::NdArray inv_small(const qv::NdArray& a) {
    if (!a.imag || !is_stack_of_2x2(a.data)) return qv::NdArray(inv_small(a.data));
    const core::Array& re = a.data;
    const core::Array& im = *a.imag;
    core::Array out_re = core::Array::uninit(re.dims);
    core::Array out_im = core::Array::uninit(re.dims);
    for_blocks_on_pool(re.dims[0], [&](std::size_t b) {
        inv2_block_complex(re, im, b, out_re.ptr, out_im.ptr);
    });
    return qv::NdArray(std::move(out_re), std::move(out_im));
}

qv::NdArray solve_small(const qv::NdArray& a, const qv::NdArray& b) {
    const core::Array& ar = a.data;
    const core::Array& br = b.data;
    if (ar.ndim() != 2 || ar.dims[0] != ar.dims[1]) fail("solve requires a square matrix A");
    const std::size_t n = ar.dims[0];
    if (br.ndim() != 1 && br.ndim() != 2) fail("b must be 1D or 2D");
    if (br.dims[0] != n)
        throw core::Error("Incompatible shapes: A " + core::shape_list(ar.dims) + " and b " +
                          core::shape_list(br.dims));
    if (n != 2 && n != 3) fail("solve only supports 2x2 and 3x3 matrices");
    const std::size_t cols = br.ndim() == 2 ? br.dims[1] : 1;

    // a = 2^e S and a column of b 2^g c give x = 2^(g-e) S^-1 c.
    if (!a.is_complex() && !b.is_complex()) {
        Small m = read_small(ar);
        const int e = scale_to_unit(m);
        const UnitSystem<double> s = prepare<double>(
            n, m, 2.0, [&m] { return m.finite(); },
            [&ar](double d) { return lost_to_grading(ar, d); });
        const auto rhs = [&br](std::size_t i, std::size_t j) { return rhs_at(br, i, j); };
        if (s.graded) return qv::NdArray(solve_equilibrated(ar, br.dims, cols, rhs));
        core::Array out = core::Array::uninit(br.dims);
        apply_inverse<double>(n, s, cols, rhs, [&](std::size_t at, double x, int g) {
            out.ptr[at] = times_pow2(x, g - e);
        });
        return qv::NdArray(std::move(out));
    }

    return solve_complex(a, b, n, cols);
}

core::Array matmul_naive(const core::Array& x, const core::Array& y) {
    const std::size_t m = x.dims[0], inner = x.dims[1], n = y.dims[1];
    core::Array out = core::Array::uninit(core::Dims{m, n});
    naive_product(m, inner, n, View2{x}, View2{y}, out.ptr);
    return out;
}

}  // namespace la

// Inverses, solves and products of 2x2 and 3x3 matrices by closed formulas.
#include "linalg/small.h"

#include <algorithm>

#include "threadpool/pool.h"

namespace la {

namespace {

// The 2x2 inverse entries from 1/det, row-major.
inline void inv2_entries(double p, double q, double s, double t, double r, double* out) {
    out[0] = t * r;
    out[1] = (-q) * r;
    out[2] = (-s) * r;
    out[3] = p * r;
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

void inv2_block_real(const core::Array& a, std::size_t b, double* out) {
    const Block x(a, b);
    const double p = x.p(), q = x.q(), s = x.s(), t = x.t();
    inv2_entries(p, q, s, t, 1.0 / (p * t - q * s), out + 4 * b);
}

// The complex determinant keeps this grouping: p t first, then q s taken off
// one product at a time.
void inv2_block_complex(const core::Array& re, const core::Array& im, std::size_t b,
                        double* out_re, double* out_im) {
    const Block xr(re, b), xi(im, b);
    const Cx p{xr.p(), xi.p()}, q{xr.q(), xi.q()}, s{xr.s(), xi.s()}, t{xr.t(), xi.t()};
    const double dr = ((p.re * t.re - p.im * t.im) - q.re * s.re) + q.im * s.im;
    const double di = ((p.im * t.re + p.re * t.im) - q.re * s.im) - q.im * s.re;
    const double m = dr * dr + di * di;
    const Cx w{dr / m, (-di) / m};
    const Cx e[4] = {t * w, -(q * w), -(s * w), p * w};
    for (std::size_t j = 0; j < 4; ++j) {
        out_re[4 * b + j] = e[j].re;
        out_im[4 * b + j] = e[j].im;
    }
}

// Blocks per parallel index: large enough that claiming an index costs
// nothing next to the work, small enough to spread 10^5 blocks.
constexpr std::size_t kBlocksPerTask = 2048;

// Every block of a k-block stack through f(b), on the global pool whatever k
// is; blocks are independent, so any split gives the same bits.
template <class F>
void for_blocks_on_pool(std::size_t k, F&& f) {
    tp::run_in_pool([&] {
        const std::size_t tasks = (k + kBlocksPerTask - 1) / kBlocksPerTask;
        tp::parallel_for(tasks, [&](std::size_t i) {
            const std::size_t end = std::min(k, (i + 1) * kBlocksPerTask);
            for (std::size_t b = i * kBlocksPerTask; b < end; ++b) f(b);
        });
        return 0;
    });
}

bool is_stack_of_2x2(const core::Array& a) {
    return a.ndim() == 3 && a.dims[1] == 2 && a.dims[2] == 2;
}

core::Array inv_stack_real(const core::Array& a) {
    const std::size_t k = a.dims[0];
    core::Array out = core::Array::uninit(a.dims);
    for_blocks_on_pool(k, [&](std::size_t b) { inv2_block_real(a, b, out.ptr); });
    return out;
}

// x = inv v for each column of b (b itself when 1-D), written row-major.
template <class T, class Inv, class Rhs, class Put>
void apply_inverse(std::size_t n, const Inv& inv, std::size_t cols, const Rhs& rhs, const Put& put) {
    for (std::size_t j = 0; j < cols; ++j) {
        T v[3] = {};
        for (std::size_t i = 0; i < n; ++i) v[i] = rhs(i, j);
        for (std::size_t i = 0; i < n; ++i) {
            T x = inv[i][0] * v[0] + inv[i][1] * v[1];
            if (n == 3) x = x + inv[i][2] * v[2];
            put(i * cols + j, x);
        }
    }
}

// The inverse from r = 1/det: the 2x2 one negates after the product.
template <class T, class M>
void inverse_from(std::size_t n, const M& m, T r, T (&inv)[3][3]) {
    if (n == 2) {
        inv[0][0] = m(1, 1) * r;
        inv[0][1] = -(m(0, 1) * r);
        inv[1][0] = -(m(1, 0) * r);
        inv[1][1] = m(0, 0) * r;
        return;
    }
    T c[3][3];
    adjugate3(m, c);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) inv[i][j] = c[i][j] * r;
}

template <class T, class M>
T det_of(std::size_t n, const M& m) {
    return n == 2 ? T(det2(m)) : T(det3(m));
}

// Element (i, j) of a right-hand side of shape (n,) or (n, k).
double rhs_at(const core::Array& b, std::size_t i, std::size_t j) {
    std::ptrdiff_t off = std::ptrdiff_t(i) * b.strides[0];
    if (b.ndim() == 2) off += std::ptrdiff_t(j) * b.strides[1];
    return b.ptr[off];
}

}  // namespace

core::Array inv_small(const core::Array& a) {
    if (is_stack_of_2x2(a)) return inv_stack_real(a);
    if (a.ndim() != 2 || a.dims[0] != a.dims[1]) fail("inv requires a square matrix");
    const std::size_t n = a.dims[0];
    if (n != 2 && n != 3) fail("inv only supports 2x2 and 3x3 matrices");
    const View2 m{a};
    core::Array out = core::Array::uninit(a.dims);
    if (n == 2) {
        const double det = det2(m);
        if (det == 0.0) fail("Singular matrix");
        inv2_entries(m(0, 0), m(0, 1), m(1, 0), m(1, 1), 1.0 / det, out.ptr);
        return out;
    }
    const double det = det3(m);
    if (det == 0.0) fail("Singular matrix");
    const double r = 1.0 / det;
    double c[3][3];
    adjugate3(m, c);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) out.ptr[3 * i + j] = c[i][j] * r;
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

    if (!a.is_complex() && !b.is_complex()) {
        const View2 m{ar};
        const double det = det_of<double>(n, m);
        if (det == 0.0) fail("Singular matrix");
        double inv[3][3];
        inverse_from(n, m, 1.0 / det, inv);
        core::Array out = core::Array::uninit(br.dims);
        apply_inverse<double>(
            n, inv, cols, [&](std::size_t i, std::size_t j) { return rhs_at(br, i, j); },
            [&](std::size_t at, double x) { out.ptr[at] = x; });
        return qv::NdArray(std::move(out));
    }

    // A missing imaginary part reads as zeros.
    const auto cm = [&](std::size_t i, std::size_t j) {
        return Cx{at2(ar, i, j), a.imag ? at2(*a.imag, i, j) : 0.0};
    };
    const Cx det = det_of<Cx>(n, cm);
    const double mod2 = det.re * det.re + det.im * det.im;
    if (mod2 < 1e-24) fail("Singular matrix");
    Cx inv[3][3];
    inverse_from(n, cm, Cx{det.re / mod2, (-det.im) / mod2}, inv);
    core::Array out_re = core::Array::uninit(br.dims);
    core::Array out_im = core::Array::uninit(br.dims);
    apply_inverse<Cx>(
        n, inv, cols,
        [&](std::size_t i, std::size_t j) {
            return Cx{rhs_at(br, i, j), b.imag ? rhs_at(*b.imag, i, j) : 0.0};
        },
        [&](std::size_t at, Cx x) {
            out_re.ptr[at] = x.re;
            out_im.ptr[at] = x.im;
        });
    return qv::NdArray(std::move(out_re), std::move(out_im));
}

core::Array matmul_naive(const core::Array& x, const core::Array& y) {
    const std::size_t m = x.dims[0], inner = x.dims[1], n = y.dims[1];
    core::Array out = core::Array::uninit(core::Dims{m, n});
    naive_product(m, inner, n, View2{x}, View2{y}, out.ptr);
    return out;
}

}  // namespace la

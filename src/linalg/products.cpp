// Products of the linalg submodule: dot, vdot, inner and matmul.  Matrix and
// matrix-vector products go to OpenBLAS on its own threads; the running sums
// of inner and vdot stay ours so their bits are fixed.
#include <climits>
#include <string>

#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "broadcast/engine.h"
#include "linalg/blas.h"
#include "linalg/small.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::linalg {

namespace {

using core::Array;
using core::Dims;

// --- operands as OpenBLAS sees them -----------------------------------------------------

bool fits_blas(std::size_t v) { return v <= std::size_t(INT_MAX); }

// A matrix handed to BLAS in row-major terms: the memory holds `rows` x
// `cols` with row stride ld; when trans, that stored matrix is the
// transpose of the logical one.  A copy is kept alive in `keep`.
struct BlasMat {
    const double* p = nullptr;
    bool trans = false;
    std::size_t rows = 0, cols = 0, ld = 1;
    Array keep;
};

// The view itself when one of its strides is 1 and the other leaves room for
// a whole line, else a row-major copy.  Length-1 axes take whichever stride
// suits.  Only for non-empty views.
BlasMat blas_mat(const Array& x) {
    const std::size_t r = x.dims[0], c = x.dims[1];
    const std::ptrdiff_t s0 = x.strides[0], s1 = x.strides[1];
    BlasMat m;
    const auto wide = [](std::ptrdiff_t s, std::size_t need) {
        return s > 0 && std::size_t(s) >= need;
    };
    if (c == 1 || s1 == 1) {
        const std::ptrdiff_t ld = r == 1 ? std::ptrdiff_t(c) : s0;
        if (wide(ld, c)) {
            m.p = x.ptr, m.rows = r, m.cols = c, m.ld = std::size_t(ld);
            return m;
        }
    }
    if (r == 1 || s0 == 1) {
        const std::ptrdiff_t ld = c == 1 ? std::ptrdiff_t(r) : s1;
        if (wide(ld, r)) {
            m.p = x.ptr, m.trans = true, m.rows = c, m.cols = r, m.ld = std::size_t(ld);
            return m;
        }
    }
    m.keep = x.to_c();
    m.p = m.keep.ptr, m.rows = r, m.cols = c, m.ld = c;
    return m;
}

// A vector handed to BLAS: a positive stride of its own, or a copy.
struct BlasVec {
    const double* p = nullptr;
    std::size_t inc = 1;
    Array keep;
};

BlasVec blas_vec(const Array& v) {
    BlasVec b;
    const std::ptrdiff_t s = v.strides[0];
    if (v.dims[0] == 1 || s == 1 || (s > 0 && fits_blas(std::size_t(s)))) {
        b.p = v.ptr;
        b.inc = v.dims[0] == 1 ? 1 : std::size_t(s);
        return b;
    }
    b.keep = v.to_c();
    b.p = b.keep.ptr;
    return b;
}

bool fits(const BlasMat& m) { return fits_blas(m.rows) && fits_blas(m.cols) && fits_blas(m.ld); }

// (m, k) x (k, n), row-major result.
Array matrix_matrix(const Array& a, const Array& b) {
    const std::size_t m = a.dims[0], k = a.dims[1], n = b.dims[1];
    if (m == 0 || n == 0 || k == 0) return Array::zeros(Dims{m, n});
    // Lengths a 32-bit BLAS cannot take; judged before any operand is copied.
    if (!fits_blas(m) || !fits_blas(n) || !fits_blas(k)) return la::matmul_naive(a, b);
    const BlasMat A = blas_mat(a), B = blas_mat(b);
    if (!fits(A) || !fits(B)) return la::matmul_naive(a, b);
    // gemm stores every element of c without reading it.
    Array c = Array::uninit(Dims{m, n});
    blas::gemm(A.trans, B.trans, int(m), int(n), int(k), A.p, int(A.ld), B.p, int(B.ld), c.ptr,
               int(n));
    return c;
}

// x times v (transposed: x's transpose times v), x a non-empty matrix.
Array matrix_vector(const Array& x, const Array& v, bool transposed) {
    const std::size_t out = transposed ? x.dims[1] : x.dims[0];
    Array y = Array::zeros(Dims{out});
    if (out == 0 || v.dims[0] == 0) return y;
    const auto naive = [&] {
        const Array col = v.inserted_axis(1);
        const Array r = transposed ? la::matmul_naive(x.transposed(), col)
                                      : la::matmul_naive(x, col);
        return r.reshaped(Dims{out});
    };
    // Judged before any operand is copied.
    if (!fits_blas(x.dims[0]) || !fits_blas(x.dims[1])) return naive();
    const BlasMat X = blas_mat(x);
    if (!fits(X)) return naive();
    // Its stride fits by construction.
    const BlasVec V = blas_vec(v);
    const bool t = X.trans != transposed;
    blas::gemv(t, int(X.rows), int(X.cols), X.p, int(X.ld), V.p, int(V.inc), y.ptr);
    return y;
}

// s = init, then s + a[i] b[i] in index order.
double running_dot(double init, const double* a, std::ptrdiff_t sa, const double* b,
                   std::ptrdiff_t sb, std::size_t n) {
    double s = init;
    for (std::size_t i = 0; i < n; ++i)
        s = s + a[std::ptrdiff_t(i) * sa] * b[std::ptrdiff_t(i) * sb];
    return s;
}

double vector_vector(const Array& a, const Array& b) {
    const std::size_t n = a.dims[0];
    if (n == 0) return 0.0;
    // Judged before either operand is copied.
    if (!fits_blas(n)) return running_dot(0.0, a.ptr, a.strides[0], b.ptr, b.strides[0], n);
    // Their strides fit by construction.
    const BlasVec A = blas_vec(a), B = blas_vec(b);
    return blas::dot(int(n), A.p, int(A.inc), B.p, int(B.inc));
}

// The product of 1-D and 2-D operands whose inner lengths already agree.
Array product(const Array& a, const Array& b) {
    if (a.ndim() == 1 && b.ndim() == 1) return Array::scalar(vector_vector(a, b));
    if (a.ndim() == 1) return matrix_vector(b, a, true);
    if (b.ndim() == 1) return matrix_vector(a, b, false);
    return matrix_matrix(a, b);
}

bool rank_1_or_2(const Array& x) { return x.ndim() == 1 || x.ndim() == 2; }

[[noreturn]] void shapes_error(const char* what, const Array& a, const Array& b) {
    throw core::Error(std::string(what) + core::shape_list(a.dims) + " and " +
                      core::shape_list(b.dims));
}

// --- matmul ---------------------------------------------------------------------------------

// The leading axes of a stack merged with its row axis: (B*m, k) over the
// same memory when the strides allow it, else over a row-major copy.
Array stacked_rows(const Array& a) {
    const std::size_t p = a.ndim();
    const std::size_t rows = core::product(a.dims) / a.dims[p - 1];
    std::ptrdiff_t stride = 0;
    bool merged = true, seen = false;
    std::size_t below = 1;  // length of the axes merged so far
    for (std::size_t i = p - 1; i-- > 0;) {
        if (a.dims[i] == 1) continue;
        if (!seen) {
            stride = a.strides[i];
            seen = true;
        } else if (a.strides[i] != stride * std::ptrdiff_t(below)) {
            merged = false;
            break;
        }
        below *= a.dims[i];
    }
    const Array src = merged ? a : a.to_c();
    Array v = src;
    v.dims = Dims{rows, a.dims[p - 1]};
    v.strides = core::Strides{merged ? stride : std::ptrdiff_t(a.dims[p - 1]), src.strides[p - 1]};
    return v;
}

struct MatmulPlan {
    bool stacked = false;
    Dims out;  // result dims of the stacked case
};

MatmulPlan check_matmul(const Array& a, const Array& b) {
    const std::size_t p = a.ndim(), q = b.ndim();
    MatmulPlan plan;
    if (p >= 3 && q == 2) {
        plan.stacked = true;
    } else if (!rank_1_or_2(a) || !rank_1_or_2(b)) {
        shapes_error("Unsupported shapes for matmul: ", a, b);
    }
    if (a.dims[p - 1] != b.dims[0]) shapes_error("Incompatible shapes for matmul: ", a, b);
    if (plan.stacked) {
        plan.out = a.dims;
        plan.out[p - 1] = b.dims[1];
        core::checked_size(plan.out);
    }
    return plan;
}

// One real product of the matmul case in `plan`.
Array matmul_part(const MatmulPlan& plan, const Array& a, const Array& b) {
    if (!plan.stacked) return product(a, b);
    // Nothing to multiply: the merged row count of an empty stack need not fit.
    if (core::product(plan.out) == 0 || a.dims.back() == 0) return Array::zeros(plan.out);
    return matrix_matrix(stacked_rows(a), b).reshaped(plan.out);
}

// A missing imaginary part: the real part times 0.0, so -0.0 and NaN show.
Array times_zero(const Array& x) {
    return bc::row_major_map(x, [](double v) { return v * 0.0; });
}

NdArray matmul_values(const NdArray& a, const NdArray& b) {
    const MatmulPlan plan = check_matmul(a.data, b.data);
    if (!a.imag && !b.imag) return NdArray(matmul_part(plan, a.data, b.data));
    const Array ai = a.imag ? *a.imag : times_zero(a.data);
    const Array bi = b.imag ? *b.imag : times_zero(b.data);
    const Array rr = matmul_part(plan, a.data, b.data), ii = matmul_part(plan, ai, bi);
    Array re = bc::row_major_binary<bc::Subtract>(rr, ii);
    const Array ri = matmul_part(plan, a.data, bi), ir = matmul_part(plan, ai, b.data);
    Array im = bc::row_major_binary<bc::Add>(ri, ir);
    return NdArray(std::move(re), std::move(im));
}

// --- entries ----------------------------------------------------------------------------------

// Both arrays borrowed, a first; f runs without the interpreter lock.
template <class F>
auto with_pair(const py::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kw,
               F&& f) {
    blas::close_at_exit_from_now_on();
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    const ArrayRef b = ArrayRef::shared_arg(p[1], "b");
    return py::without_gil([&] { return f(*a, *b); });
}

PyObject* dot_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("dot", {{"a"}, {"b"}});
    return wrap_new(with_pair(sig, args, nargs, kw, [](const NdArray& x, const NdArray& y) {
        const Array &a = x.data, &b = y.data;
        if (!rank_1_or_2(a) || !rank_1_or_2(b))
            shapes_error("Unsupported shapes for dot product: ", a, b);
        if (a.dims.back() != b.dims[0])
            shapes_error("Incompatible shapes for dot product: ", a, b);
        return product(a, b);
    }));
}

PyObject* inner_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("inner", {{"a"}, {"b"}});
    return wrap_new(with_pair(sig, args, nargs, kw, [](const NdArray& x, const NdArray& y) {
        const Array &a = x.data, &b = y.data;
        if (a.ndim() != b.ndim() || !rank_1_or_2(a))
            shapes_error("Unsupported shapes for inner product: ", a, b);
        if (a.dims.back() != b.dims.back())
            shapes_error("Incompatible shapes for inner product: ", a, b);
        if (a.ndim() == 2) return matrix_matrix(a, b.transposed());
        return Array::scalar(
            running_dot(-0.0, a.ptr, a.strides[0], b.ptr, b.strides[0], a.dims[0]));
    }));
}

PyObject* vdot_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("vdot", {{"a"}, {"b"}});
    const double s = with_pair(sig, args, nargs, kw, [](const NdArray& x, const NdArray& y) {
        const std::size_t na = x.data.size(), nb = y.data.size();
        if (na != nb)
            throw core::Error("vdot requires same number of elements: " + std::to_string(na) +
                              " vs " + std::to_string(nb));
        // Flattened in row-major order: a copy only of a view not already so.
        const Array a = row_major(x.data), b = row_major(y.data);
        return running_dot(-0.0, a.ptr, 1, b.ptr, 1, na);
    });
    return py::float_obj(s).release();
}

PyObject* matmul_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("matmul", {{"a"}, {"b"}});
    return wrap_new(with_pair(sig, args, nargs, kw, matmul_values));
}

py::Function f_dot("linalg.dot", py::fast<dot_impl>, "dot(a, b)\n--\n\n点积");
py::Function f_vdot("linalg.vdot", py::fast<vdot_impl>,
                    "vdot(a, b)\n--\n\n向量点积（展开为一维）");
py::Function f_inner("linalg.inner", py::fast<inner_impl>, "inner(a, b)\n--\n\n内积");
py::Function f_matmul("linalg.matmul", py::fast<matmul_impl>, "matmul(a, b)\n--\n\n矩阵乘法");

}  // namespace

}  // namespace qv::linalg

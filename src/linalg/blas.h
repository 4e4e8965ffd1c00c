// The BLAS of the matrix products: the OpenBLAS of the scipy-openblas32
// package, loaded from where the interpreter finds that package when the
// module is imported.  Each call runs on OpenBLAS's own threads and passes a
// gate that a fork, and the interpreter's exit, close, and that throws
// std::bad_alloc when OpenBLAS may find no room for what it allocates itself
// (blas.cpp).
//
// Lengths, leading dimensions and increments must fit in an int; the
// matrices are row-major, a `trans` one stored as its transpose.
#pragma once

namespace qv::blas {

// Raises ImportError (ModuleNotFoundError when the package is missing) when
// the library cannot be loaded.  Runs before anything can reach a product.
void load();

// From the first product on, the interpreter's exit closes the gate.
void close_at_exit_from_now_on();

// c (m x n, row stride ldc) = a (m x k) times b (k x n).
void gemm(bool trans_a, bool trans_b, int m, int n, int k, const double* a, int lda,
          const double* b, int ldb, double* c, int ldc);
// y (contiguous) = a times x, a stored rows x cols.
void gemv(bool trans, int rows, int cols, const double* a, int lda, const double* x, int incx,
          double* y);
double dot(int n, const double* x, int incx, const double* y, int incy);

}  // namespace qv::blas

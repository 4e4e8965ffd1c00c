// linalg.solve and linalg.solve_banded.
#include "linalg/small.h"
#include "py/args.h"

namespace la {

namespace {

using qv::ArrayRef;

PyObject* solve_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("solve", {{"a"}, {"b"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    ArrayRef b = ArrayRef::shared_arg(p[1], "b");
    return qv::wrap_new(solve_small(*a, *b));
}

// The dense matrix of banded storage: row `upper` of ab is the main diagonal.
// Positions of ab outside the band of the matrix are never read.
core::Array dense_from_band(const core::Array& ab, std::size_t upper) {
    const std::size_t n = ab.dims[1];
    const std::ptrdiff_t rows = std::ptrdiff_t(ab.dims[0]);
    // Zero-filled because the loop writes only the positions inside the band; all others must read
    // as 0.
    core::Array m = core::Array::zeros(core::Dims{n, n});
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            // Element (i, j) lies in column j of ab, at row upper + i - j. With lower = upper = 1
            // and n = 3, (2, 1) reads row 2, while (0, 2) gives -1 and stays 0; hence the signed
            // type.
            const std::ptrdiff_t r = std::ptrdiff_t(upper) + std::ptrdiff_t(i) - std::ptrdiff_t(j);
            if (r >= 0 && r < rows) m.ptr[i * n + j] = at2(ab, std::size_t(r), j);
        }
    return m;
}

// upper locates the main diagonal for dense_from_band; lower enters only the test of the row
// count.
PyObject* solve_banded_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("solve_banded", {{"lower"}, {"upper"}, {"ab"}, {"b"}});
    py::Args p = sig.parse(args, nargs, kw);
    const std::uint64_t lower = py::arg_u64(p[0], "lower");
    const std::uint64_t upper = py::arg_u64(p[1], "upper");
    ArrayRef ab = ArrayRef::shared_arg(p[2], "ab");
    ArrayRef b = ArrayRef::shared_arg(p[3], "b");
    const core::Array& band = ab->data;
    if (band.ndim() != 2) fail("ab must be a 2D array");
    // Rank 0 has to be refused before dims[0] of b is read below.
    if (b->data.ndim() != 1 && b->data.ndim() != 2) fail("b must be 1D or 2D");
    // A band count that wraps around 64 bits matches no storage.
    std::uint64_t rows;
    // Both additions are tested: lower = 2^64 - 1 with upper = 0 passes the first, but the second
    // would wrap to 0 and match an ab without rows.
    if (__builtin_add_overflow(lower, upper, &rows) || __builtin_add_overflow(rows, 1, &rows) ||
        rows != band.dims[0])
        fail("ab rows must equal lower + upper + 1");
    const std::size_t n = band.dims[1];
    if (n != b->data.dims[0]) fail("b dimensions must match matrix size");
    // Tested before the expansion, so dense_from_band builds at most 9 elements.
    if (n != 2 && n != 3) fail("solve_banded only supports 2x2 and 3x3 systems");
    return qv::wrap_new(solve_small(qv::NdArray(dense_from_band(band, upper)), *b));
}

py::Function f_solve("linalg.solve", py::fast<solve_impl>, "solve(a, b)\n--\n\n");
py::Function f_solve_banded("linalg.solve_banded", py::fast<solve_banded_impl>,
                            "solve_banded(lower, upper, ab, b)\n--\n\n");

}  // namespace

}  // namespace la

// linalg.inv and linalg.det.
#include <cmath>

#include "linalg/refine.h"
#include "linalg/small.h"
#include "py/args.h"

namespace la {

namespace {

using qv::ArrayRef;

PyObject* inv_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("inv", {{"a"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    return qv::wrap_new(inv_small(*a));
}

// Elimination with partial pivoting, kept out of line; the expansion d
// stands for a matrix with a non-finite entry.
[[gnu::noinline, gnu::cold]] double det3_eliminated(const core::Array& m, double d) {
    const Small s = read_small(m);
    return s.finite() ? lu_factor<double>(3, s).det : d;
}

// The expansion along the first row, or elimination where its cofactors
// cancel.
double det3_checked(const core::Array& m) {
    const View2 v{m};
    double c[3][3];
    const double d = adjugate3(v, c, false);
    // The matrix as given, so no bound settles the check early.
    return cofactors_cancel(v, c, false, INFINITY) ? det3_eliminated(m, d) : d;
}

PyObject* det_body(const core::Array& m) {
    if (m.ndim() != 2 || m.dims[0] != m.dims[1]) throw core::Error("det requires a square matrix");
    double d;
    if (m.dims[0] == 2)
        d = det2(View2{m});
    else if (m.dims[0] == 3)
        d = det3_checked(m);
    else
        throw core::Error("det only supports 2x2 and 3x3 matrices");
    return py::float_obj(d).release();
}

constexpr char kDet[] = "det";

py::Function f_inv("linalg.inv", py::fast<inv_impl>, "inv(a)\n--\n\n矩阵求逆 (2x2, 3x3)");
py::Function f_det("linalg.det", py::fast<one_array_entry<kDet, det_body>>,
                   "det(a)\n--\n\n行列式 (2x2, 3x3)");

}  // namespace

}  // namespace la

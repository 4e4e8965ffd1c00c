// The comparison, logical, isclose and maximum/minimum module functions (the
// engine with the interpreter lock held) and the value classifications.
#include <cmath>

#include "array/ndarray.h"
#include "broadcast/engine.h"
#include "logic/formulas.h"
#include "mathematics/binary.h"
#include "mathematics/element_maps.h"
#include "py/args.h"
#include "py/module.h"

namespace logic {

namespace {

using qv::numeric::rule_impl;

// Each row ties a module function to its formula struct. Only equal and not_equal have a
// tolerance: for 1.0 and 1.0 + 1e-13, equal and less both give 1.0, and not_equal gives 0.0.
QV_REAL_BINARY(greater, Greater, "")
QV_REAL_BINARY(less, Less, "")
QV_REAL_BINARY(equal, Equal, "")
QV_REAL_BINARY(not_equal, NotEqual, "")
QV_REAL_BINARY(greater_equal, GreaterEqual, "")
QV_REAL_BINARY(less_equal, LessEqual, "")
QV_REAL_BINARY(logical_and, LogicalAnd, "")
QV_REAL_BINARY(logical_or, LogicalOr, "")
QV_REAL_BINARY(logical_xor, LogicalXor, "")
QV_REAL_BINARY(maximum, Maximum, "")
QV_REAL_BINARY(minimum, Minimum, "")

PyObject* isclose_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("isclose",
                                   {{"a"}, {"b"}, py::opt("rtol"), py::opt("atol")});
    py::Args a = sig.parse(args, nargs, kwnames);
    qv::ArrayRef x = qv::ArrayRef::shared_arg(a[0], "a");
    qv::ArrayRef y = qv::ArrayRef::shared_arg(a[1], "b");
    // Only an absent tolerance takes its default; None is converted (and refused).
    const double rtol = a[2] ? py::arg_f64(a[2], "rtol") : 1e-05;
    // Where b is 0 the relative part vanishes and atol alone decides: by default 1e-09 is close to
    // 0, 1e-07 is not.
    const double atol = a[3] ? py::arg_f64(a[3], "atol") : 1e-08;
    // IsClose declares atol before rtol, the reverse of the signature; swapped doubles would still
    // compile. b is the operand that scales rtol, so exchanging a and b can change the answer.
    return qv::wrap_new(bc::broadcast_binary_op(x->data, y->data, IsClose{atol, rtol}));
}

py::Function reg_isclose("isclose", py::fast<isclose_impl>,
                         "isclose(a, b, rtol=1e-05, atol=1e-08)\n--\n\n");

// --- classification: serial ---------------------------------------------------------------

double nan_test(double v) { return truth(v != v); }
double inf_test(double v) { return truth(is_inf(v)); }
// NaN fails this compare just as the infinities do, so a value gets 1.0 from exactly one of the
// three tests.
double finite_test(double v) { return truth(std::fabs(v) < HUGE_VAL); }

// Named arrays, because a string literal cannot be a template argument of rule_impl.
constexpr char k_isnan[] = "isnan";
constexpr char k_isinf[] = "isinf";
constexpr char k_isfinite[] = "isfinite";
py::Function reg_isnan("isnan", py::fast<rule_impl<k_isnan, nan_test>>, "isnan(x)\n--\n\n");
py::Function reg_isinf("isinf", py::fast<rule_impl<k_isinf, inf_test>>, "isinf(x)\n--\n\n");
py::Function reg_isfinite("isfinite", py::fast<rule_impl<k_isfinite, finite_test>>,
                          "isfinite(x)\n--\n\n");

}  // namespace

}  // namespace logic

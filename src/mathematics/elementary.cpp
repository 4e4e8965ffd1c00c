// sin, cos, tan, exp, log, log10, cosh, sinh, tanh and sqrt: real input through
// the unary map at the function's threshold, complex input through the serial
// complex map.
#include "array/ndarray.h"
#include "mathematics/complex_unary.h"
#include "mathematics/unary_kernels.h"
#include "mathematics/unary_map.h"
#include "py/args.h"
#include "py/module.h"
#include "threadpool/pool.h"

namespace qv::math {
namespace {

using Threshold = std::uint64_t (*)();

// One entry point per function, with name, real kernel, threshold getter and complex kind fixed at
// compile time. Each instantiation owns its static signature, built on the first call.
template <const char* Name, double (*K)(double), Threshold T, ComplexUnaryKind C>
PyObject* elementary(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig(Name, {{"x"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    // The presence of an imaginary part, not its values, picks the complex route, so T is never
    // consulted there.
    if (x->imag) return wrap_new(complex_unary(C, *x));
    const std::uint64_t threshold = T();
    return wrap_new(unary_map_fixed<K>(x->data, threshold));
}

constexpr Threshold kMedium = tp::threshold_medium;
constexpr Threshold kExpensive = tp::threshold_expensive;

// The id supplies the Python name, the kernel in kern and the suffix of both generated variables,
// so it must match a kernel's name exactly. The k_ array exists because a string literal cannot
// itself be a template argument.
#define QV_ELEMENTARY(id, kind, cost)                                                     \
    constexpr char k_##id[] = #id;                                                        \
    py::Function reg_##id(#id, py::fast<elementary<k_##id, kern::id, cost, kind>>,        \
                          #id "(x)\n--\n\n");

// Each line defines a namespace-scope registration object, constructed during static
// initialization. Only sqrt uses the medium threshold.
QV_ELEMENTARY(sin, ComplexUnaryKind::Sin, kExpensive)
QV_ELEMENTARY(cos, ComplexUnaryKind::Cos, kExpensive)
QV_ELEMENTARY(tan, ComplexUnaryKind::Tan, kExpensive)
QV_ELEMENTARY(exp, ComplexUnaryKind::Exp, kExpensive)
QV_ELEMENTARY(log, ComplexUnaryKind::Log, kExpensive)
QV_ELEMENTARY(log10, ComplexUnaryKind::Log10, kExpensive)
QV_ELEMENTARY(cosh, ComplexUnaryKind::Cosh, kExpensive)
QV_ELEMENTARY(sinh, ComplexUnaryKind::Sinh, kExpensive)
QV_ELEMENTARY(tanh, ComplexUnaryKind::Tanh, kExpensive)
QV_ELEMENTARY(sqrt, ComplexUnaryKind::Sqrt, kMedium)

#undef QV_ELEMENTARY

}  // namespace
}  // namespace qv::math

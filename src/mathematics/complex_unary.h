// Complex route of the ten elementary functions that accept complex arrays.
#pragma once

#include <utility>

#include "array/ndarray.h"
#include "core/array.h"

namespace qv {

// f(a + bi) of one element: real part to re, imaginary part to im. Pure;
// never fails (NaN and infinities are ordinary values).
using ComplexUnaryKernel = void (*)(double a, double b, double& re, double& im);

void complex_sin(double a, double b, double& re, double& im);
void complex_cos(double a, double b, double& re, double& im);
void complex_tan(double a, double b, double& re, double& im);
void complex_exp(double a, double b, double& re, double& im);
void complex_log(double a, double b, double& re, double& im);
void complex_log10(double a, double b, double& re, double& im);
void complex_cosh(double a, double b, double& re, double& im);
void complex_sinh(double a, double b, double& re, double& im);
void complex_tanh(double a, double b, double& re, double& im);
void complex_sqrt(double a, double b, double& re, double& im);

// The kernel of every element of two parts of one shape, serially; both
// result parts share the collect order of the two inputs. Call with the
// interpreter lock held: it is released around the element loop.
std::pair<core::Array, core::Array> complex_pair_map(const core::Array& re, const core::Array& im,
                                                     ComplexUnaryKernel kernel);

// The kernel over a whole value; the result always carries `imag` (a real
// input counts as having zero imaginary parts).
NdArray complex_unary_map(const NdArray& x, ComplexUnaryKernel kernel);

enum class ComplexUnaryKind { Sin, Cos, Tan, Exp, Log, Log10, Cosh, Sinh, Tanh, Sqrt };

ComplexUnaryKernel complex_kernel(ComplexUnaryKind kind);

inline NdArray complex_unary(ComplexUnaryKind kind, const NdArray& x) {
    return complex_unary_map(x, complex_kernel(kind));
}

}  // namespace qv

// Complex route of the ten elementary functions that accept complex arrays.
#pragma once

#include "array/ndarray.h"

namespace qv {

enum class ComplexUnaryKind { Sin, Cos, Tan, Exp, Log, Log10, Cosh, Sinh, Tanh, Sqrt };

// f(a + bi) of every element; the result always carries `imag`, also when a
// real array is passed (its imaginary parts count as zero). Call with the
// interpreter lock held: it is released around the element loop. Serial at
// every size.
NdArray complex_unary(ComplexUnaryKind kind, const NdArray& x);

// One element, for callers that map a single value.
void complex_unary_value(ComplexUnaryKind kind, double a, double b, double& re, double& im);

}  // namespace qv

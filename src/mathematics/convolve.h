// The full discrete convolution row by row, shared with the polynomial
// group's product.
#pragma once

#include <vector>

namespace qv::numeric {

// full[i + j] += a[i] * v[j] from +0.0, each output accumulating its terms
// in increasing i; with skip_zero a zero a[i] contributes nothing at all.
// na + nv - 1 values: not both empty.
std::vector<double> full_product(const std::vector<double>& a, const std::vector<double>& v,
                                 bool skip_zero);

}  // namespace qv::numeric

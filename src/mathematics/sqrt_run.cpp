// Square roots of a contiguous run. The plain loop stays scalar: std::sqrt may
// have to set errno for a negative input, so the compiler keeps a library
// call on that path. Where the target has vector square roots, two lanes at
// a time give the same IEEE roots, NaN bits included (the library's sqrt is
// the same instruction).
#include <cmath>
#include <cstddef>

#include "mathematics/unary_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::math {

void sqrt_run(const double* in, double* out, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 2 <= n; i += 2) _mm_storeu_pd(out + i, _mm_sqrt_pd(_mm_loadu_pd(in + i)));
#endif
    for (; i < n; ++i) out[i] = std::sqrt(in[i]);
}

}  // namespace qv::math

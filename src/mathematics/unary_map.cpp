#include "mathematics/unary_map.h"

#include "mathematics/binary.h"

namespace qv::math {

core::Array real_unary_map(const core::Array& src, std::uint64_t threshold, UnaryKernel kernel) {
    return unary_map_nogil(src, threshold, kernel);
}

// The rule of hypot itself, so |z| and hypot(re, im) cannot drift apart.
core::Array complex_magnitude(const core::Array& re, const core::Array& im) {
    return bc::lockstep_result<2>({&re, &im}, re.layout_flags() & im.layout_flags(),
                                  core::collect_order(re, im), bc::BinaryRun<Hypot>{}, false);
}

}  // namespace qv::math

// The vector width that Highway's sorter works with on this machine, and the
// run length from which it beats the spread sort there.
//
// The sorter lives in Highway's own library and picks its target at run
// time, the best one the processor has.  This file is compiled for the same
// targets with the same headers, and Highway's dispatch picks among them the
// same way, so the width seen here is the sorter's.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "sorting/vector_width.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace sorting {
namespace HWY_NAMESPACE {

// Bytes in one vector; 0 where the sorter has no vector sort of doubles (it
// falls back to a heapsort without vectors).
std::size_t double_sort_bytes() {
#if HWY_TARGET == HWY_SCALAR || !HWY_HAVE_FLOAT64
    return 0;
#else
    return hwy::HWY_NAMESPACE::Lanes(hwy::HWY_NAMESPACE::ScalableTag<std::uint8_t>());
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace sorting
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <cstdlib>
#include <limits>

#include "sorting/value_sort.h"

namespace sorting {

HWY_EXPORT(double_sort_bytes);

#if HWY_DISABLED_TARGETS
// A build that leaves targets out (HWY_DISABLED_TARGETS, for trying the
// sorts on narrower vectors) keeps the prebuilt sorter off them too.
[[maybe_unused]] const bool kTargetsDisabled = (hwy::DisableTargets(HWY_DISABLED_TARGETS), true);
#endif

std::size_t sorter_vector_bytes() { return HWY_DYNAMIC_DISPATCH(double_sort_bytes)(); }

std::size_t vector_sort_min(std::size_t bytes) {
    // Measured with Highway 1.0.3 against the spread sort on numbers spread
    // evenly.  On 512-bit vectors a copy and the vector sort take 3.5 us for
    // 1000 values against 5.1, and win at every longer length.  On 256 bits
    // they take 13.6 us against 7.2 and lose at every length; on 128 bits
    // more so.  There long runs still go to the vector sort: the spread sort
    // is up to seven times slower on few distinct values, infinities or
    // ranges of many magnitudes, which the vector sort takes in its stride.
    // Wider scalable vectors (SVE) follow 512 bits, the rest 256.
    if (bytes == 0) return std::numeric_limits<std::size_t>::max();
    return bytes >= 64 ? 512 : kNarrowVectorSortMin;
}

std::size_t vector_sort_min() {
    // TRELVAN_SORT_VECTOR_BYTES: for tests only, the width whose rule to
    // follow, so that both sorts can be tried at the same lengths on one
    // machine; the sorter itself keeps its own target.
    static const std::size_t bytes = [] {
        const std::size_t own = sorter_vector_bytes();
        const char* s = std::getenv("TRELVAN_SORT_VECTOR_BYTES");
        if (own == 0 || s == nullptr || *s == '\0') return own;
        char* end = nullptr;
        const unsigned long v = std::strtoul(s, &end, 10);
        return *end == '\0' && v > 0 ? std::size_t(v) : own;
    }();
    return vector_sort_min(bytes);
}

}  // namespace sorting
#endif  // HWY_ONCE

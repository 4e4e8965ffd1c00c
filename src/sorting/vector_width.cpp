// The vector width that Highway's sorter works with on this machine, and the
// run length from which it takes runs of values there.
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

// Bytes in one vector; 0 where the sorter works without vectors.
std::size_t key_sort_bytes() {
#if HWY_TARGET == HWY_SCALAR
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

HWY_EXPORT(key_sort_bytes);

std::size_t sorter_vector_bytes() { return HWY_DYNAMIC_DISPATCH(key_sort_bytes)(); }

namespace {

// TRELVAN_SORT_VECTOR_BYTES, for tests only: the vector width whose sorts to
// run, 0 when unset.  Narrower than the machine's, Highway's best targets
// are turned off (for the prebuilt sorter too) until the sorter's vectors
// are that wide, so that one machine runs the sorter of narrower ones; wider,
// only the run length follows it.  A build with HWY_DISABLED_TARGETS keeps
// those targets off as well.
std::size_t width_asked() {
    const char* s = std::getenv("TRELVAN_SORT_VECTOR_BYTES");
    const unsigned long want = s && *s ? std::strtoul(s, nullptr, 10) : 0;
    std::int64_t off = HWY_DISABLED_TARGETS;
    // Highway 1.0.3's SupportedTargets() resets the dispatch to every target
    // the processor has; the masked set is chosen again after each call.
    const auto choose = [] { hwy::GetChosenTarget().Update(hwy::SupportedTargets()); };
    if (off != 0) hwy::DisableTargets(off);
    choose();
    for (int k = 0; want > 0 && k < 64 && sorter_vector_bytes() > want; ++k) {
        const std::int64_t left = hwy::SupportedTargets();
        const std::int64_t best = left & -left;
        if (left == best) break;
        hwy::DisableTargets(off |= best);
        choose();
    }
    choose();
    return want;
}

// Settled at load, before any sort dispatches.
const std::size_t kWidthAsked = width_asked();

}  // namespace

std::size_t vector_sort_min(std::size_t bytes) {
    // Measured with Highway 1.0.3, keys read in and written back included,
    // against the spread sort at 256 to 4e6 values on AVX-512, and on AVX2
    // and SSE4 through builds with HWY_DISABLED_TARGETS.  Evenly spread
    // numbers, vector sort's time over the spread sort's:
    //   512 bits: 1.0-1.3 up to 16384 (to 49152 in some runs), 0.8 at 1e5;
    //   256 bits: 1.4-1.9 up to 16384, 0.9-1.3 from 32768 to 4e6;
    //   128 bits: 2-3.5 at every length.
    // Few distinct values, 1% infinities, or magnitudes spread over 2^400:
    //   512 bits: 0.25-0.5 from 512 values (few distinct ones: 0.9 to 1024);
    //   256 bits: 0.4-0.7 from 1024;
    //   128 bits: 0.6-1.3.
    // So the vector sort takes runs from 512 values on 512 bits, where it
    // loses little and wins much; from 2^16 on 256 bits, where the spread
    // sort's slow runs cost most; on 128 bits none.  Scalable vectors (SVE)
    // follow the same byte counts.
    if (bytes >= 64) return 512;
    if (bytes >= 32) return kNarrowVectorSortMin;
    return std::numeric_limits<std::size_t>::max();
}

std::size_t vector_sort_min() {
    static const std::size_t bytes = [] {
        const std::size_t own = sorter_vector_bytes();
        return own == 0 || kWidthAsked == 0 ? own : kWidthAsked;
    }();
    return vector_sort_min(bytes);
}

}  // namespace sorting
#endif  // HWY_ONCE

#include "setops/keys.h"

namespace setops {

Keys set_keys(const double* v, std::size_t n) {
    Keys keys = sorted_distinct_keys(v, n, [](double x) { return sorting::number_key(x); });
    // Distinct keys are distinct values but for NaNs, which sort to the two
    // ends: negative ones first, positive ones last.  Each end keeps its
    // first; with no number between them the two runs are one.
    const auto nan = [](std::uint64_t k) { return std::isnan(sorting::from_ordered_key(k)); };
    const std::size_t m = keys.size();
    std::size_t lead = 0, trail = 0;
    while (lead < m && nan(keys[lead])) ++lead;
    while (trail < m - lead && nan(keys[m - 1 - trail])) ++trail;
    if (trail > 1) keys.shrink(m - trail + 1);
    if (lead > 1) {
        std::copy(keys.begin() + lead, keys.end(), keys.begin() + 1);
        keys.shrink(keys.size() - (lead - 1));
    }
    return keys;
}

core::Array values_of(const std::uint64_t* keys, std::size_t n) {
    core::Array out = core::Array::uninit(core::Dims{n});
    for (std::size_t i = 0; i < n; ++i) out.ptr[i] = sorting::from_ordered_key(keys[i]);
    return out;
}

}  // namespace setops

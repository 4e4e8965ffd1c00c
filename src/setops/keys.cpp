#include "setops/keys.h"

namespace setops {

std::vector<double> sorted_unique_values(const double* v, std::size_t n) {
    // Identical patterns go first; the walk below then merges the NaN runs.
    const std::vector<std::uint64_t> keys =
        sorted_distinct_keys(v, n, [](double x) { return total_order_ukey(x == 0.0 ? 0.0 : x); });
    std::vector<double> out;
    for (std::uint64_t k : keys) {
        const double x = from_total_order_ukey(k);
        if (!out.empty()) {
            const double last = out.back();
            if (x == last || (std::isnan(x) && std::isnan(last))) continue;
        }
        out.push_back(x);
    }
    return out;
}

}  // namespace setops

#include "setops/keys.h"

namespace setops {

std::vector<double> sorted_unique_values(const double* v, std::size_t n) {
    std::vector<std::uint64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = total_order_ukey(v[i] == 0.0 ? 0.0 : v[i]);
    radix_sort(keys.data(), n);
    std::vector<double> out;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = from_total_order_ukey(keys[i]);
        if (!out.empty()) {
            const double last = out.back();
            if (x == last || (std::isnan(x) && std::isnan(last))) continue;
        }
        out.push_back(x);
    }
    return out;
}

}  // namespace setops

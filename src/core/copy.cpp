// The one element-wise copy between views: every layout-changing copy of
// the container goes through it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/array.h"

namespace core {

namespace {

typedef double Pair __attribute__((vector_size(16)));

std::ptrdiff_t mag(std::ptrdiff_t s) { return s < 0 ? -s : s; }

// m x n elements; the destination runs fastest along j, the source along i,
// so one side is always read or written across a stride.  A band of eight
// source lanes is walked together: eight sequential read streams, each step
// writing whole cache lines of the destination, which are fetched ahead
// since no hardware prefetcher follows that stride.  Pairs are swapped in
// registers so loads and stores move two values each.
void copy_tiles(double* d, std::ptrdiff_t dsi, std::ptrdiff_t dsj, const double* s,
                std::ptrdiff_t ssi, std::ptrdiff_t ssj, std::size_t m, std::size_t n) {
    constexpr std::size_t kBand = 8;
    constexpr std::size_t kAhead = 16;  // destination lines asked for early
    for (std::size_t j0 = 0; j0 < n; j0 += kBand) {
        const std::size_t nj = std::min(kBand, n - j0);
        double* dt = d + std::ptrdiff_t(j0) * dsj;
        const double* st = s + std::ptrdiff_t(j0) * ssj;
        if (nj == kBand && dsj == 1 && ssi == 1) {
            std::size_t i = 0;
            for (; i + 2 <= m; i += 2) {
                double* q = dt + std::ptrdiff_t(i) * dsi;
                const double* r = st + std::ptrdiff_t(i);
                if (i + kAhead + 2 <= m) {
                    __builtin_prefetch(q + std::ptrdiff_t(kAhead) * dsi, 1);
                    __builtin_prefetch(q + std::ptrdiff_t(kAhead + 1) * dsi, 1);
                }
                for (std::size_t j = 0; j < kBand; j += 2) {
                    Pair a, b;
                    std::memcpy(&a, r + std::ptrdiff_t(j) * ssj, sizeof a);
                    std::memcpy(&b, r + std::ptrdiff_t(j + 1) * ssj, sizeof b);
                    const Pair lo = __builtin_shufflevector(a, b, 0, 2);
                    const Pair hi = __builtin_shufflevector(a, b, 1, 3);
                    std::memcpy(q + j, &lo, sizeof lo);
                    std::memcpy(q + dsi + std::ptrdiff_t(j), &hi, sizeof hi);
                }
            }
            for (; i < m; ++i)
                for (std::size_t j = 0; j < kBand; ++j)
                    dt[std::ptrdiff_t(i) * dsi + std::ptrdiff_t(j)] =
                        st[std::ptrdiff_t(i) + std::ptrdiff_t(j) * ssj];
            continue;
        }
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < nj; ++j)
                dt[std::ptrdiff_t(i) * dsi + std::ptrdiff_t(j) * dsj] =
                    st[std::ptrdiff_t(i) * ssi + std::ptrdiff_t(j) * ssj];
    }
}

}  // namespace

void copy_into(const Array& dst, const Array& src) {
    if (dst.empty_elements()) return;
    // Axes longer than 1, the destination's outermost first; neighbours that
    // step evenly in both views merge into one longer axis.
    SmallVec<std::size_t> order;
    for (std::size_t i = 0; i < dst.ndim(); ++i)
        if (dst.dims[i] > 1) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return mag(dst.strides[x]) > mag(dst.strides[y]);
    });
    Dims d;
    Strides ds, ss;
    for (std::size_t i : order) {
        const std::size_t n = d.size();
        if (n > 0 && ds[n - 1] == dst.strides[i] * std::ptrdiff_t(dst.dims[i]) &&
            ss[n - 1] == src.strides[i] * std::ptrdiff_t(dst.dims[i])) {
            d[n - 1] *= dst.dims[i];
            ds[n - 1] = dst.strides[i];
            ss[n - 1] = src.strides[i];
            continue;
        }
        d.push_back(dst.dims[i]);
        ds.push_back(dst.strides[i]);
        ss.push_back(src.strides[i]);
    }
    const std::size_t k = d.size();
    if (k == 0) {
        *dst.ptr = *src.ptr;
        return;
    }
    // The source's fastest axis, when it is not the destination's.  A
    // broadcast (stride 0) axis reads nothing new, so it never calls for tiles.
    std::size_t f = k - 1;
    if (ss[k - 1] != 0)
        for (std::size_t i = 0; i < k - 1; ++i)
            if (ss[i] != 0 && mag(ss[i]) < mag(ss[f])) f = i;
    if (f != k - 1 && mag(ds[k - 1]) < mag(ds[f])) {
        const std::size_t m = d[f], n = d[k - 1];
        const std::ptrdiff_t dsi = ds[f], dsj = ds[k - 1], ssi = ss[f], ssj = ss[k - 1];
        d.erase(k - 1);
        ds.erase(k - 1);
        ss.erase(k - 1);
        d.erase(f);
        ds.erase(f);
        ss.erase(f);
        walk_runs<2>(d, {dst.ptr, src.ptr}, {&ds, &ss}, Order::C,
                     [&](const std::array<double*, 2>& p, const std::array<std::ptrdiff_t, 2>& is,
                         std::size_t len) {
                         for (std::size_t t = 0; t < len; ++t)
                             copy_tiles(p[0] + std::ptrdiff_t(t) * is[0], dsi, dsj,
                                        p[1] + std::ptrdiff_t(t) * is[1], ssi, ssj, m, n);
                     });
        return;
    }
    walk_runs<2>(d, {dst.ptr, src.ptr}, {&ds, &ss}, Order::C,
                 [](const std::array<double*, 2>& p, const std::array<std::ptrdiff_t, 2>& is,
                    std::size_t len) {
                     if (is[0] == 1 && is[1] == 1) {
                         std::memcpy(p[0], p[1], len * sizeof(double));
                         return;
                     }
                     double* q = p[0];
                     const double* r = p[1];
                     for (std::size_t i = 0; i < len; ++i, q += is[0], r += is[1]) *q = *r;
                 });
}

}  // namespace core

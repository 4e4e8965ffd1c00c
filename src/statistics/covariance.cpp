// Covariance and correlation matrices of the variables held in a 1-D or 2-D
// array, both from one covariance_matrix.
//
// Entry (k, l) is scale x the sum of d_k[i] x d_l[i] over i in index order,
// from +0.0.  That sum is the same for (l, k), so only the upper triangle is
// summed and then mirrored.  Many variables go through a register-blocked
// kernel over the deviations laid out observation by observation: it carries
// a tile of pairs side by side, each pair still adding its products in index
// order.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "broadcast/engine.h"
#include "py/module.h"
#include "statistics/reduce.h"

namespace qv::stats {

namespace {

using Vec4 = double __attribute__((vector_size(32)));

// A tile: kTileK variables k against kTileL variables l.
constexpr std::size_t kTileK = 4;
constexpr std::size_t kTileL = 8;
constexpr std::size_t kTileSums = kTileK * kTileL;
// Observations per pass over all tiles: their rows of the deviations stay in
// the second-level cache while every tile reads them.
constexpr std::size_t kChunk = 96;
// Fewer variables than this take the plain loop.
constexpr std::size_t kMinTiled = kTileL;

// Carries the tile's sums acc (row-major kTileK x kTileL) on over the
// observations [i0, i1) of t, whose row i holds the deviations of every
// variable at observation i, vp apart.
BC_VECTOR_CLONES void tile_rows(const double* __restrict t, std::size_t vp, std::size_t i0,
                                std::size_t i1, std::size_t k0, std::size_t l0,
                                double* __restrict acc) {
    // Vectors are moved by memcpy: no vector value crosses a call.
    Vec4 s[kTileK][2];
    std::memcpy(s, acc, sizeof s);
    for (std::size_t i = i0; i < i1; ++i) {
        const double* row = t + i * vp;
        Vec4 b[2];
        std::memcpy(b, row + l0, sizeof b);
        for (std::size_t kk = 0; kk < kTileK; ++kk) {
            const double x = row[k0 + kk];
            const Vec4 a = {x, x, x, x};
            s[kk][0] = s[kk][0] + a * b[0];
            s[kk][1] = s[kk][1] + a * b[1];
        }
    }
    std::memcpy(acc, s, sizeof s);
}

// The variables of a row-major copy: variable v, observation i at
// flat[v * step_v + i * step_i].
struct Variables {
    const double* flat;
    std::size_t count;   // V
    std::size_t n;       // observations
    std::size_t step_v;
    std::size_t step_i;
    double at(std::size_t v, std::size_t i) const { return flat[v * step_v + i * step_i]; }
};

Variables variables(const core::Array& flat, bool rowvar) {
    if (flat.ndim() == 1) return {flat.ptr, 1, flat.dims[0], 0, 1};
    const std::size_t r = flat.dims[0], c = flat.dims[1];
    if (rowvar) return {flat.ptr, r, c, c, 1};
    return {flat.ptr, c, r, 1, c};
}

// Sums S[k][l] (l >= k) written as scale x S into both triangles of out.
void plain_sums(const Variables& x, double scale, double* out) {
    const std::size_t V = x.count, n = x.n;
    std::vector<double> d(core::checked_mul(V, n));
    for (std::size_t v = 0; v < V; ++v) {
        double s = -0.0;
        for (std::size_t i = 0; i < n; ++i) s = s + x.at(v, i);
        const double mean = s / double(n);
        for (std::size_t i = 0; i < n; ++i) d[v * n + i] = x.at(v, i) - mean;
    }
    for (std::size_t k = 0; k < V; ++k)
        for (std::size_t l = k; l < V; ++l) {
            const double* a = d.data() + k * n;
            const double* b = d.data() + l * n;
            double s = 0.0;
            for (std::size_t i = 0; i < n; ++i) s = s + a[i] * b[i];
            out[k * V + l] = out[l * V + k] = scale * s;
        }
}

void tiled_sums(const Variables& x, double scale, double* out) {
    const std::size_t V = x.count, n = x.n;
    const std::size_t vp = core::checked_add(V, kTileL - 1) / kTileL * kTileL;
    // Deviations observation by observation; the padding variables are zeros.
    std::vector<double> t(core::checked_mul(n, vp), 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t v = 0; v < V; ++v) t[i * vp + v] = x.at(v, i);
    // Every variable's sum still runs in observation order, the variables side
    // by side.
    std::vector<double> mean(vp, -0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t v = 0; v < vp; ++v) mean[v] = mean[v] + t[i * vp + v];
    const double dn = double(n);
    for (std::size_t v = 0; v < vp; ++v) mean[v] = mean[v] / dn;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t v = 0; v < V; ++v) t[i * vp + v] = t[i * vp + v] - mean[v];

    // The tiles that reach the upper triangle, and their running sums.
    struct Tile {
        std::size_t k0, l0;
    };
    std::vector<Tile> tiles;
    for (std::size_t k0 = 0; k0 < V; k0 += kTileK)
        for (std::size_t l0 = k0 / kTileL * kTileL; l0 < V; l0 += kTileL) tiles.push_back({k0, l0});
    std::vector<double> acc(core::checked_mul(tiles.size(), kTileSums), 0.0);
    for (std::size_t i0 = 0; i0 < n; i0 += kChunk) {
        const std::size_t i1 = std::min(n, i0 + kChunk);
        for (std::size_t j = 0; j < tiles.size(); ++j)
            tile_rows(t.data(), vp, i0, i1, tiles[j].k0, tiles[j].l0, acc.data() + j * kTileSums);
    }
    for (std::size_t j = 0; j < tiles.size(); ++j) {
        const double* s = acc.data() + j * kTileSums;
        for (std::size_t kk = 0; kk < kTileK; ++kk)
            for (std::size_t ll = 0; ll < kTileL; ++ll) {
                const std::size_t k = tiles[j].k0 + kk, l = tiles[j].l0 + ll;
                if (k < V && l < V && l >= k) out[k * V + l] = out[l * V + k] = scale * s[kk * kTileL + ll];
            }
    }
}

// The V x V sample covariance matrix.
core::Array covariance_matrix(const core::Array& data, bool rowvar) {
    // Higher ranks are refused rather than read as their leading matrix.
    if (data.ndim() == 0 || data.ndim() > 2) throw core::Error("array must be 1-D or 2-D");
    const core::Array flat = row_major(data);
    const Variables x = variables(flat, rowvar);
    const std::size_t V = x.count;
    core::Array out = core::Array::uninit(core::Dims{V, V});
    const double scale = 1.0 / (double(x.n) + -1.0);
    if (V < kMinTiled) plain_sums(x, scale, out.ptr);
    else tiled_sums(x, scale, out.ptr);
    return out;
}

core::Array correlation_matrix(const core::Array& data) {
    core::Array c = covariance_matrix(data, true);
    const std::size_t V = c.dims[0];
    std::vector<double> s(V);
    for (std::size_t i = 0; i < V; ++i) s[i] = std::sqrt(c.ptr[i * V + i]);
    for (std::size_t i = 0; i < V; ++i)
        for (std::size_t j = 0; j < V; ++j) {
            const double p = s[i] * s[j];
            double& r = c.ptr[i * V + j];
            r = p == 0.0 ? 0.0 : r / p;
        }
    return c;
}

PyObject* cov_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("cov", {{"a"}, py::opt("rowvar")});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    const bool rowvar = p[1] ? py::arg_bool(p[1], "rowvar") : true;
    return wrap_new(covariance_matrix(a->data, rowvar));
}

PyObject* corrcoef_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("corrcoef_rs", {{"a"}});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    return wrap_new(correlation_matrix(a->data));
}

py::Function f_cov("cov", py::fast<cov_entry>, "cov(a, rowvar=True)\n--\n\n");
py::Function f_corrcoef("corrcoef_rs", py::fast<corrcoef_entry>, "corrcoef_rs(a)\n--\n\n");

}  // namespace

}  // namespace qv::stats

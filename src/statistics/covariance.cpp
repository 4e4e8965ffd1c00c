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
#include <vector>

#include "core/clones.h"
#include "py/module.h"
#include "statistics/reduce.h"
#include "statistics/simd.h"

namespace qv::stats {

namespace {

// Observations per chunk: their deviations stay in the second-level cache
// while every tile reads them.
constexpr std::size_t kChunk = 48;
// Fewer variables than this take the plain loop.
constexpr std::size_t kMinTiled = 8;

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

// A chunk of deviations observation by observation: row i holds every
// variable's deviation at one observation, vp apart (vp a multiple of the
// tile width; the padding variables are zeros).
struct Chunk {
    double* t;
    std::size_t vp;
    std::size_t rows;
};

// The deviations of observations [i0, i0 + c.rows) of x into c.
[[gnu::always_inline]] inline void fill(const Variables& x, const double* mean, std::size_t i0,
                                        const Chunk& c) {
    const std::size_t V = x.count, vp = c.vp, rows = c.rows;
    double* t = c.t;
    if (x.step_i != 1) {
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t v = 0; v < V; ++v)
                t[i * vp + v] = x.flat[(i0 + i) * x.step_i + v] - mean[v];
        return;
    }
    // Variables are rows of the input: blocks of four observations of four
    // variables are turned over in registers.
    std::size_t v = 0;
    for (; v + 4 <= V; v += 4) {
        const double* src = x.flat + v * x.step_v + i0;
        const std::size_t sv = x.step_v;
        std::size_t i = 0;
        for (; i + 4 <= rows; i += 4) {
            Vec4 a[4];
            for (std::size_t j = 0; j < 4; ++j) {
                std::memcpy(&a[j], src + j * sv + i, sizeof(Vec4));
                a[j] = a[j] - mean[v + j];
            }
            const Vec4 u0 = __builtin_shufflevector(a[0], a[1], 0, 4, 2, 6);
            const Vec4 u1 = __builtin_shufflevector(a[0], a[1], 1, 5, 3, 7);
            const Vec4 u2 = __builtin_shufflevector(a[2], a[3], 0, 4, 2, 6);
            const Vec4 u3 = __builtin_shufflevector(a[2], a[3], 1, 5, 3, 7);
            const Vec4 c0 = __builtin_shufflevector(u0, u2, 0, 1, 4, 5);
            const Vec4 c1 = __builtin_shufflevector(u1, u3, 0, 1, 4, 5);
            const Vec4 c2 = __builtin_shufflevector(u0, u2, 2, 3, 6, 7);
            const Vec4 c3 = __builtin_shufflevector(u1, u3, 2, 3, 6, 7);
            std::memcpy(t + i * vp + v, &c0, sizeof(Vec4));
            std::memcpy(t + (i + 1) * vp + v, &c1, sizeof(Vec4));
            std::memcpy(t + (i + 2) * vp + v, &c2, sizeof(Vec4));
            std::memcpy(t + (i + 3) * vp + v, &c3, sizeof(Vec4));
        }
        for (; i < rows; ++i)
            for (std::size_t j = 0; j < 4; ++j) t[i * vp + v + j] = src[j * sv + i] - mean[v + j];
    }
    for (; v < V; ++v)
        for (std::size_t i = 0; i < rows; ++i)
            t[i * vp + v] = x.flat[v * x.step_v + i0 + i] - mean[v];
}

// A tile: the first variable k0 of its k side and l0 of its l side.
struct Tile {
    std::size_t k0, l0;
};

// A tile is K variables k against NV vectors of variables l.  Its running
// sums sit in registers for a chunk and in acc between chunks.  Vectors are
// moved by memcpy, one at a time: none crosses a call or goes through the
// stack.
template <std::size_t K, class Vec, std::size_t NV>
struct Tiles {
    static constexpr std::size_t kWidth = sizeof(Vec) / sizeof(double);
    static constexpr std::size_t kL = kWidth * NV;
    static constexpr std::size_t kSums = K * kL;

    [[gnu::always_inline]] static inline void rows(const Chunk& c, const Tile& tile,
                                                   double* __restrict acc) {
        Vec s[K][NV];
        for (std::size_t kk = 0; kk < K; ++kk)
            for (std::size_t h = 0; h < NV; ++h)
                std::memcpy(&s[kk][h], acc + kk * kL + kWidth * h, sizeof(Vec));
        for (std::size_t i = 0; i < c.rows; ++i) {
            const double* row = c.t + i * c.vp;
            Vec b[NV];
            for (std::size_t h = 0; h < NV; ++h)
                std::memcpy(&b[h], row + tile.l0 + kWidth * h, sizeof(Vec));
            for (std::size_t kk = 0; kk < K; ++kk) {
                const double a = row[tile.k0 + kk];  // stands for a vector of copies
                for (std::size_t h = 0; h < NV; ++h) s[kk][h] = s[kk][h] + a * b[h];
            }
        }
        for (std::size_t kk = 0; kk < K; ++kk)
            for (std::size_t h = 0; h < NV; ++h)
                std::memcpy(acc + kk * kL + kWidth * h, &s[kk][h], sizeof(Vec));
    }

    [[gnu::always_inline]] static inline void chunk(const Variables& x, const double* mean,
                                                    std::size_t i0, const Chunk& c,
                                                    const Tile* tiles, std::size_t count,
                                                    double* acc) {
        fill(x, mean, i0, c);
        for (std::size_t j = 0; j < count; ++j) rows(c, tiles[j], acc + j * kSums);
    }
};

// One chunk filled and carried through every tile.
#define COV_CHUNK_PARAMS                                                                  \
    const Variables &x, const double *mean, std::size_t i0, const Chunk &c, const Tile *t, \
        std::size_t n, double *acc
using ChunkFn = void (*)(COV_CHUNK_PARAMS);
struct Kernel {
    std::size_t k;  // tile height
    std::size_t l;  // tile width
    ChunkFn chunk;
};

template <class T>
Kernel kernel_of(ChunkFn f) {
    return {T::kSums / T::kL, T::kL, f};
}

// Where the platform has them, wider registers carry a larger tile; each
// variant performs the same IEEE operations on every pair.
using NarrowTiles = Tiles<4, Vec4, 2>;
// The width every 64-bit target has; its tile fits sixteen registers.
using BaseTiles = Tiles<4, Vec2, 2>;
void chunk_default(COV_CHUNK_PARAMS) { BaseTiles::chunk(x, mean, i0, c, t, n, acc); }
#ifdef QV_X86_TARGETS
using WideTiles = Tiles<8, Vec8, 1>;
[[gnu::target("avx512f")]] void chunk_wide(COV_CHUNK_PARAMS) {
    WideTiles::chunk(x, mean, i0, c, t, n, acc);
}
[[gnu::target("avx2")]] void chunk_avx2(COV_CHUNK_PARAMS) {
    NarrowTiles::chunk(x, mean, i0, c, t, n, acc);
}
Kernel pick_kernel() {
    if (__builtin_cpu_supports("avx512f")) return kernel_of<WideTiles>(chunk_wide);
    if (__builtin_cpu_supports("avx2")) return kernel_of<NarrowTiles>(chunk_avx2);
    return kernel_of<BaseTiles>(chunk_default);
}
#else
Kernel pick_kernel() { return kernel_of<BaseTiles>(chunk_default); }
#endif

const Kernel& kernel() {
    static const Kernel k = pick_kernel();
    return k;
}

// Means: each variable's sum from -0.0 in observation order, over n.  Eight
// variables go side by side, so their additions overlap.
std::vector<double> means(const Variables& x) {
    const std::size_t V = x.count, n = x.n;
    std::vector<double> m(V, -0.0);
    if (x.step_i == 1) {
        std::size_t v0 = 0;
        for (; v0 + 8 <= V; v0 += 8) {
            double acc[8];
            std::fill_n(acc, 8, -0.0);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < 8; ++j) acc[j] = acc[j] + x.at(v0 + j, i);
            std::copy_n(acc, 8, m.data() + v0);
        }
        for (; v0 < V; ++v0)
            for (std::size_t i = 0; i < n; ++i) m[v0] = m[v0] + x.at(v0, i);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t v = 0; v < V; ++v) m[v] = m[v] + x.flat[i * x.step_i + v];
    }
    const double dn = double(n);
    for (double& v : m) v = v / dn;
    return m;
}

void plain_sums(const Variables& x, double scale, double* out) {
    const std::size_t V = x.count, n = x.n;
    const std::vector<double> mean = means(x);
    std::vector<double> d(core::checked_mul(V, n));
    for (std::size_t v = 0; v < V; ++v)
        for (std::size_t i = 0; i < n; ++i) d[v * n + i] = x.at(v, i) - mean[v];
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
    const Kernel& kern = kernel();
    const std::size_t vp = core::checked_add(V, kern.l - 1) / kern.l * kern.l;
    const std::vector<double> mean = means(x);

    // The tiles that reach the upper triangle, and their running sums.
    std::vector<Tile> tiles;
    for (std::size_t k0 = 0; k0 < V; k0 += kern.k)
        for (std::size_t l0 = k0 / kern.l * kern.l; l0 < V; l0 += kern.l) tiles.push_back({k0, l0});
    const std::size_t sums = kern.k * kern.l;
    std::vector<double> acc(core::checked_mul(tiles.size(), sums), 0.0);

    std::vector<double> t(core::checked_mul(kChunk, vp), 0.0);
    for (std::size_t i0 = 0; i0 < n; i0 += kChunk) {
        const std::size_t rows = std::min(n - i0, kChunk);
        kern.chunk(x, mean.data(), i0, Chunk{t.data(), vp, rows}, tiles.data(), tiles.size(),
                   acc.data());
    }

    for (std::size_t j = 0; j < tiles.size(); ++j) {
        const double* s = acc.data() + j * sums;
        for (std::size_t kk = 0; kk < kern.k; ++kk)
            for (std::size_t ll = 0; ll < kern.l; ++ll) {
                const std::size_t k = tiles[j].k0 + kk, l = tiles[j].l0 + ll;
                if (k < V && l < V && l >= k)
                    out[k * V + l] = out[l * V + k] = scale * s[kk * kern.l + ll];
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

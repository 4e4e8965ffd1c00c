#include "core/select.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/clones.h"
#include "core/scalar.h"

#ifdef QV_X86_TARGETS
#include <immintrin.h>
#endif

namespace core {

namespace {

// --- plain loops (every processor; also the tails of the vector kernels) -------

// Truth bits of c[0, k), k <= 8, read as integers: a double is not equal to
// 0.0 exactly when a bit other than its sign is set (NaN included).
inline unsigned flag_byte(const double* c, std::size_t k) {
    unsigned b = 0;
    for (std::size_t j = 0; j < k; ++j) {
        std::uint64_t u;
        std::memcpy(&u, c + j, sizeof u);
        b |= unsigned((u << 1) != 0) << j;
    }
    return b;
}

// Stores the byte of bits of elements i .. i + 7; its count set.
inline std::size_t put_byte(std::uint8_t* bits, std::size_t i, unsigned b) {
    bits[i / 8] = std::uint8_t(b);
    return std::size_t(std::popcount(b));
}

std::size_t flag_base(const double* c, std::size_t n, std::uint8_t* bits) {
    std::size_t count = 0, i = 0;
    for (; i + 8 <= n; i += 8) count += put_byte(bits, i, flag_byte(c + i, 8));
    if (i < n) count += put_byte(bits, i, flag_byte(c + i, n - i));
    return count;
}

// Every element of a group is stored and only the kept ones advance the
// cursor, so a group costs no branch per element (one slot written past).
inline double* compact_group(unsigned b, const double* v, std::size_t k, double* q) {
    for (std::size_t j = 0; j < k; ++j) {
        *q = v[j];
        q += (b >> j) & 1;
    }
    return q;
}

template <class T>
inline T* positions_group(unsigned b, std::size_t i, std::size_t k, T* q) {
    for (std::size_t j = 0; j < k; ++j) {
        *q = T(i + j);
        q += (b >> j) & 1;
    }
    return q;
}

std::size_t compact_base(const std::uint8_t* bits, const double* v, std::size_t n, double* out) {
    double* q = out;
    const std::size_t full = n / 8 * 8;
    for (std::size_t i = 0; i < full; i += 8)
        if (const unsigned b = bits[i / 8]) q = compact_group(b, v + i, 8, q);
    if (full < n) q = compact_group(bits[full / 8], v + full, n - full, q);
    return std::size_t(q - out);
}

template <class T>
void positions_base(const std::uint8_t* bits, std::size_t n, T* out) {
    T* q = out;
    const std::size_t full = n / 8 * 8;
    for (std::size_t i = 0; i < full; i += 8)
        if (const unsigned b = bits[i / 8]) q = positions_group(b, i, 8, q);
    if (full < n) positions_group(bits[full / 8], full, n - full, q);
}

// For n >= 1 the values x of (-1 - n, n) are the ones whose index truncates
// into [-n, n): there the plain conversion is exact and the single wrap is
// all the rest.  An empty range for n = 0, where (-1, 0) truncates to 0, and
// where n or -1 - n is not a double.
struct Plain {
    double lo = 0.0, hi = 0.0;
    explicit Plain(std::int64_t n) {
        if (n >= 1 && n < (std::int64_t(1) << 52)) {
            hi = double(n);
            lo = -1.0 - hi;
        }
    }
    bool has(double v) const { return v > lo && v < hi; }
};

void index_values_base(const double* x, std::size_t m, std::int64_t n, std::int64_t* out,
                       std::int64_t& lo, std::int64_t& hi) {
    const Plain plain(n);
    // Extremes in locals: stores through `out` could alias them.
    std::int64_t l = lo, h = hi;
    for (std::size_t i = 0; i < m; ++i) {
        const double v = x[i];
        const std::int64_t p =
            wrap_once(plain.has(v) ? static_cast<std::int64_t>(v) : saturating_i64(v), n);
        l = p < l ? p : l;
        h = p > h ? p : h;
        out[i] = p;
    }
    lo = l;
    hi = h;
}

void take_flat_base(const double* x, std::size_t m, const double* src, std::size_t n,
                    double* out) {
    const Plain plain{std::int64_t(n)};
    for (std::size_t k = 0; k < m; ++k) {
        const double v = x[k];
        std::int64_t p;
        if (plain.has(v)) {
            p = wrap_once(static_cast<std::int64_t>(v), std::int64_t(n));
        } else {
            p = wrap_once(saturating_i64(v), std::int64_t(n));
            if (p < 0 || std::uint64_t(p) >= n) {
                out[k] = 0.0;
                continue;
            }
        }
        out[k] = src[p];
    }
}

// --- vector kernels ----------------------------------------------------------------

#ifdef QV_X86_TARGETS

#define QV_AVX2 [[gnu::target("avx2,popcnt")]]
#define QV_WIDE [[gnu::target("arch=x86-64-v4")]]

// The lanes of four doubles, as pairs of 32-bit lanes, that bring the set
// ones of a 4-bit mask to the front (the rest repeat lane 0).
struct FrontTable {
    alignas(32) std::uint32_t lanes[16][8];
};
constexpr FrontTable make_front_table() {
    FrontTable t{};
    for (unsigned m = 0; m < 16; ++m) {
        unsigned k = 0;
        for (unsigned j = 0; j < 4; ++j)
            if (m >> j & 1) {
                t.lanes[m][2 * k] = 2 * j;
                t.lanes[m][2 * k + 1] = 2 * j + 1;
                ++k;
            }
        for (; k < 4; ++k) t.lanes[m][2 * k + 1] = 1;
    }
    return t;
}
constexpr FrontTable kFront = make_front_table();

QV_AVX2 inline __m256i to_front(__m256i v, unsigned m) {
    const __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(kFront.lanes[m]));
    return _mm256_permutevar8x32_epi32(v, lanes);
}
QV_AVX2 inline __m256d to_front(__m256d v, unsigned m) {
    return _mm256_castsi256_pd(to_front(_mm256_castpd_si256(v), m));
}

QV_AVX2 inline void store4(double* q, __m256d v) { _mm256_storeu_pd(q, v); }
QV_AVX2 inline void store4(std::int64_t* q, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), v);
}

// Lanes i .. i + 3 of what is compacted: values, or positions as doubles or
// as integers (the type of the cursor picks).
struct ValuesAt {
    const double* v;
    QV_AVX2 __m256d operator()(std::size_t i, double*) const { return _mm256_loadu_pd(v + i); }
};
struct PositionsAt {
    QV_AVX2 __m256d operator()(std::size_t i, double*) const {
        return _mm256_add_pd(_mm256_set1_pd(double(i)), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
    }
    QV_AVX2 __m256i operator()(std::size_t i, std::int64_t*) const {
        return _mm256_add_epi64(_mm256_set1_epi64x(std::int64_t(i)),
                                _mm256_setr_epi64x(0, 1, 2, 3));
    }
};

// The whole bytes of bits (elements below full, a multiple of 8), four
// lanes at a time; the cursor after them.
template <class T, class Lanes>
QV_AVX2 T* compact_bytes(const std::uint8_t* bits, std::size_t full, const Lanes& lanes, T* q) {
    for (std::size_t i = 0; i < full; i += 8) {
        const unsigned b = bits[i / 8];
        if (b == 0) continue;
        const unsigned lo = b & 15, hi = b >> 4;
        store4(q, to_front(lanes(i, q), lo));
        q += std::popcount(lo);
        store4(q, to_front(lanes(i + 4, q), hi));
        q += std::popcount(hi);
    }
    return q;
}

QV_AVX2 std::size_t flag_avx2(const double* c, std::size_t n, std::uint8_t* bits) {
    const __m256d zero = _mm256_setzero_pd();
    std::size_t count = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        // Unordered not-equal: NaN is set.
        const unsigned lo = unsigned(
            _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(c + i), zero, _CMP_NEQ_UQ)));
        const unsigned hi = unsigned(
            _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(c + i + 4), zero, _CMP_NEQ_UQ)));
        count += put_byte(bits, i, lo | hi << 4);
    }
    return count + flag_base(c + i, n - i, bits + i / 8);
}

QV_AVX2 std::size_t compact_avx2(const std::uint8_t* bits, const double* v, std::size_t n,
                                 double* out) {
    const std::size_t full = n / 8 * 8;
    double* q = compact_bytes(bits, full, ValuesAt{v}, out);
    if (full < n) q = compact_group(bits[full / 8], v + full, n - full, q);
    return std::size_t(q - out);
}

template <class T>
QV_AVX2 void positions_avx2(const std::uint8_t* bits, std::size_t n, T* out) {
    const std::size_t full = n / 8 * 8;
    T* q = compact_bytes(bits, full, PositionsAt{}, out);
    if (full < n) positions_group(bits[full / 8], full, n - full, q);
}

QV_WIDE std::size_t flag_wide(const double* c, std::size_t n, std::uint8_t* bits) {
    const __m512d zero = _mm512_setzero_pd();
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; i += 8) {
        // The last group loads only its own elements; the others compare as 0.
        const __mmask8 in = i + 8 <= n ? __mmask8(0xFF) : __mmask8((1u << (n - i)) - 1);
        count += put_byte(bits, i,
                          _mm512_cmp_pd_mask(_mm512_maskz_loadu_pd(in, c + i), zero, _CMP_NEQ_UQ));
    }
    return count;
}

// Four lanes at a time: a full 64-byte store lands across two cache lines
// most of the time, and costs more than the second compress of a half.
QV_WIDE std::size_t compact_wide(const std::uint8_t* bits, const double* v, std::size_t n,
                                 double* out) {
    double* q = out;
    for (std::size_t i = 0; i < n; i += 8) {
        const unsigned b = bits[i / 8];
        if (b == 0) continue;
        // Loads masked by the bits: past the end of v they are all clear.
        const __mmask8 lo = __mmask8(b & 15), hi = __mmask8(b >> 4);
        _mm256_storeu_pd(q, _mm256_maskz_compress_pd(lo, _mm256_maskz_loadu_pd(lo, v + i)));
        q += std::popcount(b & 15);
        _mm256_storeu_pd(q, _mm256_maskz_compress_pd(hi, _mm256_maskz_loadu_pd(hi, v + i + 4)));
        q += std::popcount(b >> 4);
    }
    return std::size_t(q - out);
}

QV_WIDE inline void store_front(double* q, std::size_t i, __mmask8 b) {
    const __m512d step = _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0);
    const __m512d at = _mm512_add_pd(_mm512_set1_pd(double(i)), step);
    _mm512_storeu_pd(q, _mm512_maskz_compress_pd(b, at));
}
QV_WIDE inline void store_front(std::int64_t* q, std::size_t i, __mmask8 b) {
    const __m512i step = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    const __m512i at = _mm512_add_epi64(_mm512_set1_epi64(std::int64_t(i)), step);
    _mm512_storeu_si512(q, _mm512_maskz_compress_epi64(b, at));
}

template <class T>
QV_WIDE void positions_wide(const std::uint8_t* bits, std::size_t n, T* out) {
    T* q = out;
    for (std::size_t i = 0; i < n; i += 8) {
        const unsigned b = bits[i / 8];
        if (b == 0) continue;
        store_front(q, i, __mmask8(b));
        q += std::popcount(b);
    }
}

// saturating_i64 and the single wrap of eight values (lanes outside `in` are
// left 0).  The conversion gives INT64_MIN for NaN and for every value out of
// range, which is right only below the range.
QV_WIDE inline __m512i index_lanes(const double* x, __mmask8 in, __m512i wrap) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512d v = _mm512_maskz_loadu_pd(in, x);
    __m512i r = _mm512_cvttpd_epi64(v);
    r = _mm512_mask_mov_epi64(r, _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q), zero);
    r = _mm512_mask_mov_epi64(r, _mm512_cmp_pd_mask(v, _mm512_set1_pd(0x1p63), _CMP_GE_OQ),
                              _mm512_set1_epi64(INT64_MAX));
    return _mm512_mask_add_epi64(r, _mm512_cmplt_epi64_mask(r, zero), r, wrap);
}

QV_WIDE void index_values_wide(const double* x, std::size_t m, std::int64_t n,
                               std::int64_t* out, std::int64_t& lo, std::int64_t& hi) {
    const __m512i wrap = _mm512_set1_epi64(n);
    __m512i l = _mm512_set1_epi64(lo), h = _mm512_set1_epi64(hi);
    for (std::size_t i = 0; i < m; i += 8) {
        const __mmask8 in = i + 8 <= m ? __mmask8(0xFF) : __mmask8((1u << (m - i)) - 1);
        const __m512i r = index_lanes(x + i, in, wrap);
        l = _mm512_mask_min_epi64(l, in, l, r);
        h = _mm512_mask_max_epi64(h, in, h, r);
        _mm512_mask_storeu_epi64(out + i, in, r);
    }
    alignas(64) std::int64_t ls[8], hs[8];
    _mm512_store_si512(ls, l);
    _mm512_store_si512(hs, h);
    lo = *std::min_element(ls, ls + 8);
    hi = *std::max_element(hs, hs + 8);
}

QV_WIDE void take_flat_wide(const double* x, std::size_t m, const double* src, std::size_t n,
                            double* out) {
    const __m512i wrap = _mm512_set1_epi64(std::int64_t(n));
    const __m512i zero = _mm512_setzero_si512();
    for (std::size_t k = 0; k < m; k += 8) {
        const __mmask8 in = k + 8 <= m ? __mmask8(0xFF) : __mmask8((1u << (m - k)) - 1);
        const __m512i p = index_lanes(x + k, in, wrap);
        const __mmask8 ok = _mm512_mask_cmpge_epi64_mask(in, p, zero) &
                            _mm512_mask_cmplt_epi64_mask(in, p, wrap);
        const __m512d v = _mm512_mask_i64gather_pd(_mm512_setzero_pd(), ok, p, src, 8);
        _mm512_mask_storeu_pd(out + k, in, v);
    }
}

#endif  // QV_X86_TARGETS

struct Kernels {
    // Bits of c[0, n) from bits[0] on (one byte per 8 elements); the count set.
    std::size_t (*flag)(const double* c, std::size_t n, std::uint8_t* bits);
    // The values of v[0, n) whose bits are set, from out on; their count.
    std::size_t (*compact)(const std::uint8_t* bits, const double* v, std::size_t n,
                           double* out);
    // The positions i < n whose bits are set, from out on.
    void (*positions)(const std::uint8_t* bits, std::size_t n, double* out);
    void (*positions_i64)(const std::uint8_t* bits, std::size_t n, std::int64_t* out);
    void (*index_values)(const double* x, std::size_t m, std::int64_t n, std::int64_t* out,
                         std::int64_t& lo, std::int64_t& hi);
    void (*take_flat)(const double* x, std::size_t m, const double* src, std::size_t n,
                      double* out);
};

constexpr Kernels kBase{flag_base,         compact_base,      positions_base<double>,
                        positions_base<std::int64_t>, index_values_base, take_flat_base};
#ifdef QV_X86_TARGETS
// No conversion of doubles to 64-bit integers below AVX-512: the index
// kernels stay plain there.
constexpr Kernels kAvx2{flag_avx2,         compact_avx2,      positions_avx2<double>,
                        positions_avx2<std::int64_t>, index_values_base, take_flat_base};
constexpr Kernels kWide{flag_wide,         compact_wide,       positions_wide<double>,
                        positions_wide<std::int64_t>, index_values_wide, take_flat_wide};
#endif

const Kernels& kernels() {
    static const Kernels& k = kernels_by_width("TRELVAN_SELECT_VECTOR_BYTES", kBase,
                                               QV_X86_ONLY(&kAvx2), QV_X86_ONLY(&kWide));
    return k;
}

// f(p, k, at) for the first m elements of `a` in logical row-major order, as
// contiguous pieces: elements at .. at + k - 1 are p[0, k).  A row-major
// contiguous `a` is one piece; any other goes through a buffer whose length,
// a multiple of 8, keeps every piece but the last on whole bytes of bits.
template <class F>
void for_pieces(const Array& a, std::size_t m, F&& f) {
    if (m == 0) return;
    if (a.is_c_contiguous()) {
        f(static_cast<const double*>(a.ptr), m, std::size_t(0));
        return;
    }
    constexpr std::size_t kPiece = 1024;
    double buf[kPiece];
    std::size_t at = 0, k = 0;
    walk_runs<1>(a.dims, std::array<double*, 1>{a.ptr}, std::array<const Strides*, 1>{&a.strides},
                 Order::C,
                 [&](const std::array<double*, 1>& p, const std::array<std::ptrdiff_t, 1>& s,
                     std::size_t len) {
                     const double* src = p[0];
                     len = std::min(len, m - at - k);
                     for (std::size_t j = 0; j < len; ++j) {
                         buf[k++] = src[std::ptrdiff_t(j) * s[0]];
                         if (k == kPiece) {
                             f(static_cast<const double*>(buf), k, at);
                             at += k;
                             k = 0;
                         }
                     }
                     return at + k == m;
                 });
    if (k) f(static_cast<const double*>(buf), k, at);
}

}  // namespace

Array uninit_spare(const Dims& dims, std::size_t spare) {
    Array a;
    a.store = Storage::alloc(checked_add(checked_size(dims), spare), false);
    a.ptr = a.store->p;
    a.dims = dims;
    a.strides = default_strides(dims, Order::C);
    return a;
}

Flags::Flags(const Array& c, std::size_t m) : n_(m) {
    // Written through the pointer below; the vector's own length stays 0.
    bits_.reserve((m + 7) / 8);
    std::uint8_t* bits = bits_.data();
    const Kernels& k = kernels();
    for_pieces(c, m, [&](const double* p, std::size_t len, std::size_t at) {
        count_ += k.flag(p, len, bits + at / 8);
    });
}

void Flags::compact(const double* v, double* out) const {
    if (count_) kernels().compact(bits(), v, n_, out);
}

Array Flags::select(const Array& a) const {
    return compacted(Dims{count_}, [&](double* q) {
        if (count_ == 0) return;
        const Kernels& k = kernels();
        // A piece's last write past its values is overwritten by the next piece.
        for_pieces(a, n_, [&](const double* p, std::size_t len, std::size_t at) {
            q += k.compact(bits() + at / 8, p, len, q);
        });
    });
}

Array Flags::positions() const {
    return compacted(Dims{count_}, [&](double* q) {
        if (count_) kernels().positions(bits(), n_, q);
    });
}

void Flags::positions(std::int64_t* out) const {
    if (count_) kernels().positions_i64(bits(), n_, out);
}

Array select_flagged(const Array& cond, const Array& a) {
    return Flags(cond, std::min(cond.size(), a.size())).select(a);
}

void index_values(const double* x, std::size_t m, std::int64_t n, std::int64_t* out,
                  std::int64_t& lo, std::int64_t& hi) {
    if (m) kernels().index_values(x, m, n, out, lo, hi);
}

void take_flat(const double* x, std::size_t m, const double* src, std::size_t n, double* out) {
    if (m) kernels().take_flat(x, m, src, n, out);
}

}  // namespace core

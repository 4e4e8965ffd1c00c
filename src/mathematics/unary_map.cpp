#include "mathematics/unary_map.h"

#include <cmath>

namespace qv::math {

bool piece_contiguous(const core::Dims& dims, const core::Strides& strides, core::Order order) {
    const std::size_t nd = dims.size();
    std::ptrdiff_t acc = 1;
    for (std::size_t j = 0; j < nd; ++j) {
        const std::size_t i = order == core::Order::C ? nd - 1 - j : j;
        if (dims[i] == 1) continue;
        if (strides[i] != acc) return false;
        acc *= std::ptrdiff_t(dims[i]);
    }
    return true;
}

bool split_map_piece(const MapFrame& f, const MapPiece& p, MapPiece& a, MapPiece& b) {
    const std::size_t nd = p.dims.size();
    std::size_t ax = nd;
    if (f.order == core::Order::C) {
        for (std::size_t i = 0; i < nd; ++i)
            if (p.dims[i] >= 2) {
                ax = i;
                break;
            }
    } else {
        for (std::size_t i = nd; i-- > 0;)
            if (p.dims[i] >= 2) {
                ax = i;
                break;
            }
    }
    if (ax == nd) return false;  // a single element
    const std::size_t len = p.dims[ax];
    const std::size_t half = len / 2;
    a = p;
    b = p;
    a.dims[ax] = half;
    b.dims[ax] = len - half;
    b.in += std::ptrdiff_t(half) * f.in_strides[ax];
    b.out += std::ptrdiff_t(half) * f.out_strides[ax];
    return true;
}

namespace {
core::Order order_from(std::uint32_t flags, int tendency) {
    if (flags & core::kRowMajor) return core::Order::C;
    if (flags & core::kColMajor) return core::Order::F;
    return tendency < 0 ? core::Order::F : core::Order::C;
}
}  // namespace

core::Order collect_order(const core::Array& src) {
    const std::uint32_t flags = src.layout_flags();
    return order_from(flags, core::Array::tendency_of(flags));
}

NdArray real_unary_map(const core::Array& src, std::uint64_t threshold, UnaryKernel kernel) {
    return NdArray(unary_map_nogil(src, threshold, kernel));
}

core::Order collect_order(const core::Array& a, const core::Array& b) {
    const std::uint32_t fa = a.layout_flags();
    const std::uint32_t fb = b.layout_flags();
    return order_from(fa & fb, core::Array::tendency_of(fa) + core::Array::tendency_of(fb));
}

core::Array complex_magnitude(const core::Array& re, const core::Array& im) {
    const core::Order order = collect_order(re, im);
    core::Array out = core::Array::uninit(re.dims, order);
    if (out.empty_elements()) return out;
    const bool flat = order == core::Order::C
                          ? re.is_c_contiguous() && im.is_c_contiguous()
                          : re.is_f_contiguous() && im.is_f_contiguous();
    if (flat) {
        const std::size_t n = out.size();
        const double* r = re.ptr;
        const double* i = im.ptr;
        double* o = out.ptr;
        for (std::size_t k = 0; k < n; ++k) o[k] = std::hypot(r[k], i[k]);
        return out;
    }
    core::zip_each<3>({&out, &re, &im}, [](const std::array<double*, 3>& p) {
        *p[0] = std::hypot(*p[1], *p[2]);
    });
    return out;
}

}  // namespace qv::math

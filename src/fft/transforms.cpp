// The four FFT functions over the flattened values of an array.  They run
// without the interpreter lock, the argument staying borrowed meanwhile, and
// never use the worker pool.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "array/ndarray.h"
#include "fft/planner.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::fft {

namespace {

// n complex values as (re, im) pairs, in the container's storage (so large
// buffers come from its reused blocks).  16 bytes a value: beyond the size
// limit this is "array is too big", like any array.
struct ComplexBuffer {
    core::Array store;
    explicit ComplexBuffer(std::size_t n)
        : store(core::Array::uninit({core::checked_mul(n, 2)})) {}
    double* values() const { return store.ptr; }
    fftw_complex* fftw() const { return reinterpret_cast<fftw_complex*>(store.ptr); }
};

// The first `count` row-major values of one part (K = 1, imaginary parts
// 0.0) or of both (K = 2) as (re, im) pairs.
template <std::size_t K>
void read_parts(const std::array<const core::Array*, K>& parts, double* out, std::size_t count) {
    std::array<double*, K> ptr;
    std::array<const core::Strides*, K> strides;
    for (std::size_t k = 0; k < K; ++k) {
        ptr[k] = parts[k]->ptr;
        strides[k] = &parts[k]->strides;
    }
    std::size_t left = count;
    core::walk_runs<K>(parts[0]->dims, ptr, strides, core::Order::C,
                       [&](const std::array<double*, K>& p,
                           const std::array<std::ptrdiff_t, K>& s, std::size_t len) {
                           len = std::min(len, left);
                           for (std::size_t i = 0; i < len; ++i) {
                               out[2 * i] = p[0][std::ptrdiff_t(i) * s[0]];
                               if constexpr (K == 2)
                                   out[2 * i + 1] = p[1][std::ptrdiff_t(i) * s[1]];
                               else
                                   out[2 * i + 1] = 0.0;
                           }
                           out += 2 * len;
                           left -= len;
                           return left == 0;
                       });
}

void read_pairs(const NdArray& a, double* out, std::size_t count) {
    if (count == 0) return;
    if (a.imag)
        read_parts<2>({&a.data, &*a.imag}, out, count);
    else
        read_parts<1>({&a.data}, out, count);
}

// A 1-D complex array of the first n pairs, each part passed through f.
template <class F>
NdArray complex_vec_to_array(const double* pairs, std::size_t n, F f) {
    core::Array re = core::Array::uninit({n});
    core::Array im = core::Array::uninit({n});
    double* __restrict r = re.ptr;
    double* __restrict i = im.ptr;
    for (std::size_t k = 0; k < n; ++k) {
        r[k] = f(pairs[2 * k]);
        i[k] = f(pairs[2 * k + 1]);
    }
    return NdArray(std::move(re), std::move(im));
}

NdArray complex_vec_to_array(const double* pairs, std::size_t n) {
    return complex_vec_to_array(pairs, n, [](double v) { return v; });
}

NdArray empty_complex() { return NdArray(core::Array::uninit({0}), core::Array::uninit({0})); }

// n / 2 + 1 values, but never more than n.
std::size_t half_length(std::size_t n) { return std::min(n / 2 + 1, n); }

// Real input straight from its own storage when it is one row-major run;
// FFTW only reads it.
NdArray real_half_spectrum(const core::Array& x) {
    const std::size_t n = x.size();
    if (n == 0) return empty_complex();
    std::optional<core::Array> copy;
    double* in = x.ptr;
    if (!x.is_c_contiguous()) {
        copy = x.to_c();
        in = copy->ptr;
    }
    const std::size_t h = half_length(n);
    ComplexBuffer out(h);
    forward_planner().run_real(n, in, out.fftw());
    return complex_vec_to_array(out.values(), h);
}

NdArray forward(const NdArray& a, bool half) {
    if (half && !a.imag) return real_half_spectrum(a.data);
    const std::size_t n = a.data.size();
    ComplexBuffer buf(n);
    read_pairs(a, buf.values(), n);
    if (n > 0) forward_planner().run_complex(n, buf.fftw());
    return complex_vec_to_array(buf.values(), half ? half_length(n) : n);
}

NdArray inverse(const NdArray& a) {
    const std::size_t n = a.data.size();
    if (n == 0) return empty_complex();
    ComplexBuffer buf(n);
    read_pairs(a, buf.values(), n);
    inverse_planner().run_complex(n, buf.fftw());
    const double s = 1.0 / double(n);
    return complex_vec_to_array(buf.values(), n, [s](double v) { return v * s; });
}

// The spectrum of N values is the given half, then the conjugates of its
// mirror images where they exist, zeros elsewhere.
NdArray inverse_of_half(const NdArray& a, std::optional<std::uint64_t> length) {
    const std::size_t m = a.data.size();
    if (m == 0) return NdArray(core::Array::uninit({0}));
    const std::size_t big_n = length ? std::size_t(*length) : 2 * m - 2;
    ComplexBuffer buf(big_n);
    double* y = buf.values();
    const std::size_t given = std::min(m, big_n);
    read_pairs(a, y, given);
    for (std::size_t k = given; k < big_n; ++k) {
        const std::size_t j = big_n - k;
        if (j < m) {
            y[2 * k] = y[2 * j];
            y[2 * k + 1] = -y[2 * j + 1];
        } else {
            y[2 * k] = 0.0;
            y[2 * k + 1] = 0.0;
        }
    }
    core::Array r = core::Array::uninit({big_n});
    if (big_n == 0) return NdArray(std::move(r));
    inverse_planner().run_complex(big_n, buf.fftw());
    const double s = 1.0 / double(big_n);
    for (std::size_t j = 0; j < big_n; ++j) r.ptr[j] = y[2 * j] * s;
    return NdArray(std::move(r));
}

// Builds the result without the interpreter lock; the borrow of `a` lasts
// until the result is wrapped.
template <class Compute>
PyObject* run_unlocked(const ArrayRef& a, Compute compute) {
    return wrap_new(py::without_gil([&] { return compute(*a); }));
}

NdArray full_forward(const NdArray& a) { return forward(a, false); }
NdArray half_forward(const NdArray& a) { return forward(a, true); }

constexpr char kFft[] = "py_fft_ndarray";
constexpr char kIfft[] = "py_ifft_ndarray";
constexpr char kRfft[] = "py_rfft_ndarray";

template <const char* Name, NdArray (*Transform)(const NdArray&)>
PyObject* one_array_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig(Name, {{"a"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    return run_unlocked(a, Transform);
}

PyObject* irfft_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("py_irfft_ndarray", {{"a"}, {"n"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    std::optional<std::uint64_t> n;
    if (p.given(1)) n = py::arg_u64(p[1], "n");
    return run_unlocked(a, [n](const NdArray& v) { return inverse_of_half(v, n); });
}

py::Function reg_fft(kFft, py::fast<one_array_impl<kFft, full_forward>>,
                     "py_fft_ndarray(a)\n--\n\n");
py::Function reg_ifft(kIfft, py::fast<one_array_impl<kIfft, inverse>>,
                      "py_ifft_ndarray(a)\n--\n\n");
py::Function reg_rfft(kRfft, py::fast<one_array_impl<kRfft, half_forward>>,
                      "py_rfft_ndarray(a)\n--\n\n");
py::Function reg_irfft("py_irfft_ndarray", py::fast<irfft_impl>,
                       "py_irfft_ndarray(a, n)\n--\n\n");

}  // namespace

}  // namespace qv::fft

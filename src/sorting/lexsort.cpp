// lexsort and sort_complex: stable sorts by several numbers, one level after
// another.  Sorting stably by the least deciding level first and by each
// more deciding one after it gives the chained order, NaN ties included.
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include "array/ndarray.h"
#include "py/args.h"
#include "py/array_list.h"
#include "py/sequence.h"
#include "py/module.h"
#include "sorting/lanes.h"
#include "sorting/stable_sort.h"

namespace qv::sorting_entry {

namespace {

// Orders of positions 0 .. n-1 under several levels, the last level
// deciding first; the room is kept from one order to the next.
template <class Idx>
class Chain {
public:
    explicit Chain(std::size_t n) : scratch_(n), perm_(n), next_(n) {}

    // Each pass reads its level through the order so far and writes the rearranged positions to
    // next_. With levels {1, 0, 0} and then {5, 5, 3}, the first pass gives 1, 2, 0; the second
    // meets 5, 3, 5 and gives 2, 1, 0, the tie between positions 0 and 1 staying as the first pass
    // left it.
    const std::vector<std::size_t>& order(const std::vector<const double*>& levels) {
        // perm_ still holds the order of the previous call, so each call starts again from the
        // identity.
        std::iota(perm_.begin(), perm_.end(), std::size_t(0));
        for (const double* level : levels) {
            ::sorting::sort_positions(
                perm_.size(), [&](std::size_t i) { return level[perm_[i]]; },
                [&](std::size_t o, std::size_t i) { next_[o] = perm_[i]; }, scratch_);
            // The pass reads perm_ while it fills next_, so the two must be separate; the swap
            // makes the new order current without a copy.
            perm_.swap(next_);
        }
        // The reference is to perm_ itself: the next call to order overwrites what it shows.
        return perm_;
    }

private:
    ::sorting::PositionScratch<Idx> scratch_;
    std::vector<std::size_t> perm_, next_;
};

// body(chain) with a chain for n positions, on the narrowest index that holds them.
template <class Body>
auto with_chain(std::size_t n, Body&& body) {
    // The largest position is n - 1, so even n = 0xFFFFFFFF fits in 32 bits. body is instantiated
    // for both chains and must return the same type from each.
    if (n <= 0xFFFFFFFFu) {
        Chain<std::uint32_t> c(n);
        return body(c);
    }
    Chain<std::uint64_t> c(n);
    return body(c);
}

core::Array positions_array(const std::vector<std::size_t>& perm) {
    core::Array out = core::Array::uninit(core::Dims{perm.size()});
    // A double holds integers exactly up to 2**53, so positions below that survive the conversion.
    for (std::size_t i = 0; i < perm.size(); ++i) out.ptr[i] = double(perm[i]);
    return out;
}

PyObject* lexsort_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("lexsort", {{"keys"}});
    const py::Args p = sig.parse(args, nargs, kw);
    std::optional<py::BorrowedArrays> keys;
    py::with_note("keys", [&] {
        const py::Ref seq = py::sequence_items(p[0]);
        keys.emplace(seq.get());
    });
    if (keys->empty()) return wrap_new(core::Array::uninit(core::Dims{0}));
    // The first key sets the length: later keys may be longer, but only their first n values take
    // part.
    const std::size_t n = (*keys)[0].data.size();
    if (n <= 1) return wrap_new(core::Array::zeros(core::Dims{n}));
    std::vector<core::Array> rows;  // row-major copies where a key is strided
    std::vector<const double*> levels;
    for (std::size_t k = 0; k < keys->size(); ++k) {
        const core::Array& key = (*keys)[k].data;
        // The ndim test comes first, so dims[0] is not read for a 0-d key.
        if (key.ndim() != 1 || key.dims[0] < n)
            throw core::Error("lexsort keys must be 1-D and at least as long as the first key");
        // A stride of 1 means the values are already consecutive and can be read in place while
        // keys lives.
        if (key.strides[0] == 1) {
            levels.push_back(key.ptr);
        } else {
            rows.push_back(key.slice_axis(0, 0, n, 1).to_c());
            levels.push_back(rows.back().ptr);
        }
    }
    return wrap_new(
        with_chain(n, [&](auto& chain) { return positions_array(chain.order(levels)); }));
}

PyObject* sort_complex_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("sort_complex", {{"a"}, py::opt("axis")});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    const std::int64_t axis = p[1] ? py::arg_i64(p[1], "axis") : -1;
    // A 0-d input returns here, before the axis is checked against the dimensions.
    if (a->data.ndim() == 0) return wrap_new(a->clone());
    const std::size_t t = core::wrap_axis(axis, a->data.ndim(), "Axis out of bounds");
    const core::Dims& dims = a->data.dims;
    core::Array re = a->data.to_c();
    core::Array im = a->imag ? a->imag->to_c() : core::Array::zeros(dims);
    if (re.empty_elements()) return wrap_new(NdArray(std::move(re), std::move(im)));

    const ::sorting::Lanes ln = ::sorting::lanes_of(dims, t);
    const std::size_t L = ln.L;
    std::vector<double> lre(L), lim(L);
    // The imaginary part comes first and the real part last, so the real part decides. The
    // pointers stay good for every lane because the buffers are refilled and never resized.
    const std::vector<const double*> levels{lim.data(), lre.data()};
    with_chain(L, [&](auto& chain) {
        for (std::size_t i = 0; i < ln.count(); ++i) {
            ln.read(re.ptr, i, lre.data());
            ln.read(im.ptr, i, lim.data());
            const std::vector<std::size_t>& perm = chain.order(levels);
            double* pr = re.ptr + ln.base(i);
            double* pi = im.ptr + ln.base(i);
            // The values come from the lane buffers, as re and im are being overwritten. For 2+1i,
            // 1+5i, 2+0i the order is 1, 2, 0, which writes 1+5i, 2+0i, 2+1i.
            for (std::size_t k = 0; k < L; ++k) {
                pr[k * ln.inner] = lre[perm[k]];
                pi[k * ln.inner] = lim[perm[k]];
            }
        }
    });
    return wrap_new(NdArray(std::move(re), std::move(im)));
}

py::Function f_lexsort("lexsort", py::fast<lexsort_impl>, "lexsort(keys)\n--\n\n");
py::Function f_sort_complex("sort_complex", py::fast<sort_complex_impl>,
                            "sort_complex(a, axis=...)\n--\n\n");

}  // namespace

}  // namespace qv::sorting_entry

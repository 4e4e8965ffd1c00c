// In-place masked and broadcast assignment: place, putmask and copyto.
// Every check runs before the first write, so a call that raises leaves the
// target as it was.  A complex target takes the source's imaginary parts
// (0.0 from a real source) where it is written; a real one stays real.
#include <cstring>
#include <string>
#include <vector>

#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "manipulation/common.h"
#include "py/args.h"
#include "py/module.h"

namespace qv {

namespace {

// A true mask element is any value unequal to 0.0 (NaN included).
// value(t, old) gives what goes where the mask is t; choosing instead of
// branching keeps a random mask from costing a misprediction per element.
template <class Value>
void write_masked(const core::Array& part, const core::Array& mask, Value value) {
    // The mask is row-major, and so is the data part: one flat pass then,
    // without the general walk's per-element stride steps.  An imaginary part
    // may lie otherwise.
    if (part.is_c_contiguous()) {
        double* out = part.ptr;
        const double* m = mask.ptr;
        const std::size_t n = part.size();
        for (std::size_t p = 0; p < n; ++p) out[p] = value(m[p] != 0.0, out[p]);
        return;
    }
    core::zip_each<2>({&part, &mask}, [&](const std::array<double*, 2>& e) {
        *e[0] = value(*e[1] != 0.0, *e[0]);
    });
}

// place: the values in turn, one per true position, starting over after the last.
auto cycling(const core::Array& v) {
    return [p = v.ptr, n = v.size(), k = std::size_t(0)](bool t, double old) mutable {
        const double r = t ? p[k] : old;
        k += t;
        if (k == n) k = 0;
        return r;
    };
}

// putmask: position q takes value q, or the one value everywhere.
auto positional(const core::Array& v) {
    const std::size_t step = v.size() == 1 ? 0 : 1;
    return [p = v.ptr, step, q = std::size_t(0)](bool t, double old) mutable {
        const double r = t ? p[q] : old;
        q += step;
        return r;
    };
}

// Each part of the target from the same part of vals, through value(); a real
// vals writes 0.0 into a complex target's imaginary parts, with no list of
// zeros as long as vals needed for that.
template <class Value>
void write_parts(NdArray& target, const core::Array& mask, const NdArray& vals,
                 const core::Array& re, Value value) {
    write_masked(target.data, mask, value(re));
    if (!target.imag) return;
    if (vals.imag) {
        const core::Array im = row_major(*vals.imag);
        write_masked(*target.imag, mask, value(im));
    } else {
        write_masked(*target.imag, mask, [](bool t, double old) { return t ? 0.0 : old; });
    }
}

struct Masked {
    ArrayRef arr, mask, vals;
};

Masked masked_args(const py::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kw) {
    const py::Args p = sig.parse(args, nargs, kw);
    Masked m;
    m.arr = ArrayRef::exclusive_arg(p[0], "arr");
    m.mask = ArrayRef::shared_arg(p[1], "mask");
    m.vals = ArrayRef::shared_arg(p[2], "vals");
    return m;
}

void check_mask(const Masked& m, const std::string& name, const char* array_text) {
    if (m.mask->data.dims != m.arr->data.dims)
        throw core::Error(name + ": mask and arr must have the same shape");
    manip::require_row_major(m.arr->data, array_text);
    manip::require_row_major(m.mask->data, (name + " requires contiguous mask").c_str());
}

PyObject* place_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("place", {{"arr"}, {"mask"}, {"vals"}});
    const Masked m = masked_args(sig, args, nargs, kw);
    const core::Array re = row_major(m.vals->data);
    if (re.size() == 0) Py_RETURN_NONE;
    check_mask(m, "place", "place requires contiguous array");
    write_parts(m.arr.mut(), m.mask->data, *m.vals, re, cycling);
    Py_RETURN_NONE;
}

PyObject* putmask_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("putmask", {{"arr"}, {"mask"}, {"vals"}});
    const Masked m = masked_args(sig, args, nargs, kw);
    check_mask(m, "putmask", "putmask requires contiguous array");
    const core::Array re = row_major(m.vals->data);
    const std::size_t n = re.size(), size = m.arr->data.size();
    if (n == 0) Py_RETURN_NONE;
    if (n != 1 && n != size)
        throw core::Error("putmask: cannot broadcast " + std::to_string(n) + " values to " +
                          std::to_string(size) + " positions");
    write_parts(m.arr.mut(), m.mask->data, *m.vals, re, positional);
    Py_RETURN_NONE;
}

// --- copyto -----------------------------------------------------------------------------

enum class Spread { Same, Single, Reflow, Broadcast };

// How src fills dst, after the layout tests in their order.
Spread copy_plan(const core::Array& dst, const core::Array& src) {
    constexpr const char* kDst = "copyto requires contiguous dst";
    constexpr const char* kSrc = "copyto requires contiguous src";
    if (src.dims == dst.dims) {
        if (dst.ndim() == 0) return Spread::Same;
        manip::require_row_major(dst, kDst);
        manip::require_row_major(src, kSrc);
        return Spread::Same;
    }
    manip::require_row_major(dst, kDst);
    if (src.ndim() == 0 || src.size() == 1) return Spread::Single;
    if (src.size() == dst.size()) {
        manip::require_row_major(src, kSrc);
        return Spread::Reflow;
    }
    try {
        (void)src.broadcast_to(dst.dims);
    } catch (const core::ShapeError&) {
        throw core::Error("copyto: cannot broadcast src to dst shape");
    }
    return Spread::Broadcast;
}

// src's part laid over dst's dims as the plan says.
void copy_part(const core::Array& to, const core::Array& from, Spread how) {
    switch (how) {
        case Spread::Same: to.assign_from(from); break;
        case Spread::Single: to.fill(from.ptr[0]); break;
        // Both row-major: flat position p of one is flat position p of the other.
        case Spread::Reflow: to.assign_from(from.reshaped(to.dims)); break;
        case Spread::Broadcast: to.assign_from(from.broadcast_to(to.dims)); break;
    }
}

PyObject* copyto_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("copyto", {{"dst"}, {"src"}});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef dst = ArrayRef::exclusive_arg(p[0], "dst");
    const ArrayRef src = ArrayRef::shared_arg(p[1], "src");
    NdArray& target = dst.mut();
    const Spread how = copy_plan(target.data, src->data);
    copy_part(target.data, src->data, how);
    if (target.imag) {
        if (src->imag) {
            copy_part(*target.imag, *src->imag, how);
        } else {
            core::Array(*target.imag).fill(0.0);
        }
    }
    Py_RETURN_NONE;
}

py::Function reg_place("place", py::fast<place_impl>,
                       "place(arr, mask, vals)\n--\n\n"
                       "按布尔掩码循环写入 vals 到 arr（原地修改）。");
py::Function reg_putmask("putmask", py::fast<putmask_impl>,
                         "putmask(arr, mask, vals)\n--\n\n"
                         "按布尔掩码逐元素写入值（原地修改，a[i]=v[i] where mask[i]）。\n\n"
                         "与 place 按掩码循环写入不同，"
                         "putmask 按位置元素级赋值，vals 不循环而是按对应索引取值。");
py::Function reg_copyto("copyto", py::fast<copyto_impl>,
                        "copyto(dst, src)\n--\n\n"
                        "将 src 的值复制到 dst（原地修改）。");

}  // namespace

}  // namespace qv

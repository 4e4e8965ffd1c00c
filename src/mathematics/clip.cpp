// Limiting every element to a closed interval.
#include <cmath>

#include "array/ndarray.h"
#include "broadcast/engine.h"
#include "mathematics/element_maps.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::numeric {

namespace {

// How one bound applies: not at all (a NaN bound), or as a select where
// equal values keep the element (Keep) or take the bound (Take). The choice
// on equality is what orders -0.0 below +0.0.
enum Bound { Skip, Keep, Take };

template <Bound Lo, Bound Hi>
core::Array clip_with(const core::Array& data, double lo, double hi) {
    return bc::serial_map(data, [lo, hi](double x) {
        double y = x;
        if constexpr (Lo == Keep) y = x >= lo ? x : lo;
        if constexpr (Lo == Take) y = x > lo ? x : lo;
        double r = y;
        if constexpr (Hi == Keep) r = y <= hi ? y : hi;
        if constexpr (Hi == Take) r = y < hi ? y : hi;
        return r;
    });
}

template <Bound Lo>
core::Array clip_hi(const core::Array& data, double lo, double hi) {
    if (hi != hi) return clip_with<Lo, Skip>(data, lo, hi);
    // min(-0.0, +0.0) is -0.0: keep the element when the bound is +0.0.
    if (hi == 0.0 && !std::signbit(hi)) return clip_with<Lo, Keep>(data, lo, hi);
    return clip_with<Lo, Take>(data, lo, hi);
}

}  // namespace

// maxNum then minNum per element (a NaN operand yields the other one),
// -0.0 ordered below +0.0.
core::Array clip_array(const core::Array& data, double lo, double hi) {
    if (lo != lo) return clip_hi<Skip>(data, lo, hi);
    // max(+0.0, -0.0) is +0.0: keep the element when the bound is -0.0.
    if (lo == 0.0 && std::signbit(lo)) return clip_hi<Keep>(data, lo, hi);
    return clip_hi<Take>(data, lo, hi);
}

namespace {

PyObject* clip_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("clip", {{"a"}, {"a_min"}, {"a_max"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    const double lo = py::arg_f64(p[1], "a_min");
    const double hi = py::arg_f64(p[2], "a_max");
    return wrap_new(clip_array(a->data, lo, hi));
}

PyObject* clip_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("ndarray.clip", {{"a_min"}, {"a_max"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef s = ArrayRef::shared_self(self);
    const double lo = py::arg_f64(p[0], "a_min");
    const double hi = py::arg_f64(p[1], "a_max");
    return wrap_new(clip_array(s->data, lo, hi));
}

py::Function reg_clip("clip", py::fast<clip_impl>, "clip(a, a_min, a_max)\n--\n\n");
py::Method m_clip("ndarray", "clip", py::fast<clip_method>, "clip($self, a_min, a_max)\n--\n\n");

}  // namespace

}  // namespace qv::numeric

// The complex route of the four arithmetic operations: serial, with a
// broadcasting rule of its own and the plain formulas of complex arithmetic.
#include <cfloat>
#include <cmath>

#include "array/convert.h"
#include "broadcast/arith.h"
#include "broadcast/engine.h"
#include "core/lockstep.h"
#include "py/convert.h"

namespace bc {

ComplexParts complex_parts(const qv::NdArray& v) {
    ComplexParts p;
    p.re = v.data;
    // A shared zero stretched over the shape reads like an array of zeros.
    if (v.imag) p.im = *v.imag;
    else if (v.data.ndim() == 0) p.im = core::Array::scalar(0.0);
    else p.im = core::Array::scalar(0.0).broadcast_to(v.data.dims);
    return p;
}

ComplexOperand operand_complex_parts(PyObject* obj) {
    ComplexOperand out;
    Py_complex c;
    if (!qv::plain_other_array(obj) && qv::read_number(obj, c) != qv::NumberKind::None) {
        out.parts.re = core::Array::scalar(c.real);
        out.parts.im = core::Array::scalar(c.imag);
        return out;
    }
    if (qv::is_ndarray(obj)) {
        out.hold = qv::ArrayRef::shared(obj);
        out.parts = complex_parts(*out.hold);
        return out;
    }
    out.parts = complex_parts(qv::array_from_object(obj));
    return out;
}

namespace {

// x * y lost nothing to overflow or underflow.
inline bool product_in_range(double x, double y) {
    const double p = std::fabs(x * y);
    return x == 0.0 || y == 0.0 || (p >= DBL_MIN && p <= DBL_MAX);
}

// The quotient of a nonzero numerator is neither infinite nor below the
// normal range.
inline bool quotient_in_range(double num, double q) {
    const double f = std::fabs(q);
    return num == 0.0 || (f >= DBL_MIN && f <= DBL_MAX);
}

// Complex division: the plain formula wherever its intermediates are finite
// and normal (so the bits are those of the formula); elsewhere, for finite
// operands and a nonzero divisor, a scaled division that neither overflows
// nor underflows.
inline void cdiv(double a, double b, double c, double d, double& re, double& im) {
    const double den = c * c + d * d;
    if (c == 0.0 && d == 0.0) {
        re = (a * c + b * d) / den;
        im = (b * c - a * d) / den;
        return;
    }
    if (std::isfinite(den) && den >= DBL_MIN) {
        const double nr = a * c + b * d, ni = b * c - a * d;
        re = nr / den;
        im = ni / den;
        // c and d are finite with den; an overflowed nr or ni fails its quotient test.
        const bool finite = std::isfinite(a) && std::isfinite(b);
        if (!finite || (product_in_range(a, c) && product_in_range(b, d) &&
                        product_in_range(b, c) && product_in_range(a, d) &&
                        quotient_in_range(nr, re) && quotient_in_range(ni, im)))
            return;
    }
    if (std::fabs(c) >= std::fabs(d)) {
        const double r = d / c;
        const double t = c + d * r;
        re = (a + b * r) / t;
        im = (b - a * r) / t;
    } else {
        const double r = c / d;
        const double t = c * r + d;
        re = (a * r + b) / t;
        im = (b * r - a) / t;
    }
}

template <ArithOp OP>
struct ComplexRun {
    void operator()(const std::array<double*, 6>& p, const std::array<std::ptrdiff_t, 6>& s,
                    std::size_t n) const {
        const double* a = p[0];
        const double* b = p[1];
        const double* c = p[2];
        const double* d = p[3];
        double* re = p[4];
        double* im = p[5];
        for (std::size_t i = 0; i < n; ++i) {
            const double av = *a, bv = *b, cv = *c, dv = *d;
            if constexpr (OP == ArithOp::Add) {
                *re = av + cv;
                *im = bv + dv;
            } else if constexpr (OP == ArithOp::Subtract) {
                *re = av - cv;
                *im = bv - dv;
            } else if constexpr (OP == ArithOp::Multiply) {
                *re = av * cv - bv * dv;
                *im = bv * cv + av * dv;
            } else {
                cdiv(av, bv, cv, dv, *re, *im);
            }
            a += s[0];
            b += s[1];
            c += s[2];
            d += s[3];
            re += s[4];
            im += s[5];
        }
    }
};

}  // namespace

ComplexParts complex_broadcast_arith(const ComplexParts& l, const ComplexParts& r, ArithOp op) {
    core::Dims out;
    if (!broadcast_shape(l.re.dims, r.re.dims, out))
        throw core::Error("operands could not be broadcast together with shapes " +
                          core::shape_list(l.re.dims) + " " + core::shape_list(r.re.dims));
    broadcast_count(out);
    // The result is laid out as if every part had been copied row-major and
    // stretched: re and im of one operand share their facts.
    const Facts fl = stretched_copy_facts(l.re.dims, out);
    const Facts fr = stretched_copy_facts(r.re.dims, out);
    const core::Order order =
        core::collect_order(fl.flags & fr.flags, 2 * (fl.tendency + fr.tendency));
    const core::Array a = l.re.broadcast_to(out), b = l.im.broadcast_to(out);
    const core::Array c = r.re.broadcast_to(out), d = r.im.broadcast_to(out);
    ComplexParts res;
    res.re = core::Array::uninit(out, order);
    res.im = core::Array::uninit(out, order);
    core::Lockstep<6> whole =
        core::make_lockstep<6>({&a, &b, &c, &d, &res.re, &res.im}, order);
    switch (op) {
        case ArithOp::Add: core::walk(whole, ComplexRun<ArithOp::Add>{}); break;
        case ArithOp::Subtract: core::walk(whole, ComplexRun<ArithOp::Subtract>{}); break;
        case ArithOp::Multiply: core::walk(whole, ComplexRun<ArithOp::Multiply>{}); break;
        case ArithOp::Divide: core::walk(whole, ComplexRun<ArithOp::Divide>{}); break;
    }
    return res;
}

}  // namespace bc

// Generator: every call takes exactly one 64-bit value from the object's
// stream, as the call seed of a parallel fill or as the seed of a private
// child generator that the call then draws from serially.
#include <cmath>
#include <utility>
#include <vector>

#include "array/ndarray.h"
#include "py/args.h"
#include "py/convert.h"
#include "py/module.h"
#include "py/sequence.h"
#include "random/fill.h"
#include "random/state.h"

namespace rnd {

// The child of one call; the object's lock is held only for its seed.
ChaChaGenerator draw_child_generator(RandomObject* self) {
    // This is the object's single draw for the call. The child is returned by value, so however
    // many values a sampler later takes from it, the object's stream has moved on by one.
    return with_rng(self, [](ChaChaGenerator& g) { return seed_generator_from_u64(draw_u64(g)); });
}

namespace {

// u from [0, 1): u = 0 gives log(0), so the left tail reaches -infinity.
struct LogisticKernel {
    // Inverse of the logistic distribution function: u / (1 - u) is the odds of u and its
    // logarithm is the standard variate. With loc = 0 and scale = 1, u = 0.5 gives r = 1 and the
    // result 0, and u = 0.75 gives r = 3 and about 1.0986. Because u stays below 1, d is not zero.
    double loc, scale;
    double operator()(ChaChaGenerator& g) const {
        const double u = uniform_unit_52(draw_u64(g));
        const double d = 1.0 - u;
        const double r = u / d;
        return loc + scale * std::log(r);
    }
};

// Inverse of the Laplace distribution function, split at the median so that each half takes the
// logarithm of a number from 0 to 1. With loc = 0 and scale = 1, u = 0.25 gives log(0.5), about
// -0.693, and u = 0.75 gives d = 0.25 and the mirrored +0.693. u = 0.5 takes the second branch,
// where log(1) yields loc exactly, and u = 0 gives log(0) as in the logistic case.
struct LaplaceKernel {
    double loc, scale;
    double operator()(ChaChaGenerator& g) const {
        const double u = uniform_unit_52(draw_u64(g));
        if (u < 0.5) return loc + scale * std::log(u + u);
        const double d = 1.0 - u;
        return loc - scale * std::log(d + d);
    }
};

struct BinomialKernel {
    // Built once per call from n and p and then reused for each value of the fill, so work done in
    // its constructor is not repeated.
    BinomialSampler sampler;
    double operator()(ChaChaGenerator& g) const {
        // Results are stored as doubles, so the count is converted here; above 2^53 neighbouring
        // integers can share one double.
        return static_cast<double>(sample_binomial(sampler, g));
    }
};

struct PoissonKernel {
    // Like the binomial sampler, constructed once before the fill and read through a const
    // operator().
    PoissonSampler sampler;
    double operator()(ChaChaGenerator& g) const { return sample_poisson(sampler, g); }
};

RandomObject* object_of(PyObject* self) { return random_object(self); }

// A continuous sampler's result: with an axis, one call seed and the parallel
// fill; without, one value from a child (never the object's own stream).
// The call seed is taken before the size is checked against what can be
// stored, as the serial samplers take their child seed; the storage is then
// claimed with the interpreter lock released, together with the fill.
template <class Kernel>
PyObject* fill_or_child(PyObject* self, const core::Dims& dims, const Kernel& k) {
    // Empty dims means no axis, not no elements: a shape of one axis with length 0 is not empty
    // and takes the parallel path below.
    if (dims.empty()) {
        // The kernel may take several values for one result, as rejection methods do; drawing them
        // from the child keeps the cost to the object's stream at one value.
        ChaChaGenerator child = draw_child_generator(object_of(self));
        return qv::wrap_new(core::Array::scalar(k(child)));
    }
    // The seed is copied out under the object's lock before the fill starts, so the fill needs
    // neither the object nor its lock.
    const std::uint64_t s =
        with_rng(object_of(self), [](ChaChaGenerator& g) { return draw_u64(g); });
    // The lambda touches no Python object, which it must not do while the interpreter lock is
    // released. wrap_new creates one, so it stands outside and runs once without_gil has returned.
    return qv::wrap_new(py::without_gil([&] { return parallel_seeded_fill(dims, s, k); }));
}

// A serial sampler's result: the child seed is taken before the size is
// checked against what can be stored.
template <class Kernel>
PyObject* serial_from_child(PyObject* self, const core::Dims& dims, const Kernel& k) {
    // If serial_fill then throws, for instance on a size that cannot be stored, the object's
    // stream has still advanced by one value; moving this line below the fill's checks would
    // change the sequence seen after such a failure.
    ChaChaGenerator child = draw_child_generator(object_of(self));
    return qv::wrap_new(serial_fill(child, dims, k));
}

// --- continuous samplers ---------------------------------------------------------

PyObject* random_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    // A function-local static: the signature is constructed on the first call and reused. The
    // position of a name in the list is its index in the parsed arguments, here size at a[0].
    static const py::Signature sig("Generator.random", {py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    // The guard lives to the end of the function, and so also covers the time in which the fill
    // runs with the interpreter lock released.
    py::SharedBorrow b(object_of(self)->borrow_flag);
    return fill_or_child(self, parse_size(a[0]), UniformKernel{0.0, 1.0});
}

PyObject* standard_normal_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    static const py::Signature sig("Generator.standard_normal", {py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(object_of(self)->borrow_flag);
    // The distribution parameters are constants, so there is no range check; parse_size runs
    // before fill_or_child, and a size it refuses costs no value of the stream.
    return fill_or_child(self, parse_size(a[0]), NormalKernel{0.0, 1.0});
}

PyObject* uniform_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    static const py::Signature sig("Generator.uniform",
                                   {py::opt("low"), py::opt("high"), py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(object_of(self)->borrow_flag);
    // uniform_request reads the arguments by position, and the module function and
    // RandomState.uniform use it too. The order low, high, size must therefore stay the same in
    // the three signatures. It runs before the seed is taken, so an exception from it leaves the
    // stream where it was.
    const auto r = uniform_request(a);
    return fill_or_child(self, r.dims, r.kernel);
}

PyObject* normal_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    static const py::Signature sig("Generator.normal",
                                   {py::opt("loc"), py::opt("scale"), py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(object_of(self)->borrow_flag);
    // Shared with the other two normal functions, so loc, scale, size must keep these positions;
    // the kernel it returns goes to the fill unchanged.
    const auto r = normal_request(a);
    return fill_or_child(self, r.dims, r.kernel);
}

PyObject* beta_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Plain braces mark a required parameter and py::opt one that may be left out; a and b have no
    // default.
    static const py::Signature sig("Generator.beta", {{"a"}, {"b"}, py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(object_of(self)->borrow_flag);
    const auto r = beta_request(a);
    return fill_or_child(self, r.dims, r.kernel);
}

PyObject* gamma_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
    static const py::Signature sig("Generator.gamma",
                                   {{"shape_param"}, py::opt("scale"), py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(object_of(self)->borrow_flag);
    // The same helper serves random.gamma, which declares shape_param, scale, size in this order
    // as well.
    const auto r = gamma_request(a);
    return fill_or_child(self, r.dims, r.kernel);
}

PyObject* exponential_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    // One distribution parameter, so size is at a[1] here and not at a[2] as in the two-parameter
    // samplers.
    static const py::Signature sig("Generator.exponential", {py::opt("scale"), py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(object_of(self)->borrow_flag);
    const auto r = exponential_request(a);
    return fill_or_child(self, r.dims, r.kernel);
}

// `a` multiplies and `scale` is the shape: 1 / scale is the exponent.
PyObject* weibull_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    static const py::Signature sig("Generator.weibull", {{"a"}, py::opt("scale"), py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(object_of(self)->borrow_flag);
    // Conversions run in parameter order and the range check follows them, so a size that
    // parse_size refuses is reported before an a or scale out of range.
    const double pa = py::arg_f64(a[0], "a");
    const double scale = py::arg_f64_or(a[1], "scale", 1.0);
    const core::Dims dims = parse_size(a[2]);
    // Has to precede the next line, which divides by scale. With a = 3 and scale = 4 the kernel
    // gets the exponent 0.25 and the factor 3.
    check_weibull(pa, scale);
    return fill_or_child(self, dims, WeibullKernel{1.0 / scale, pa});
}

PyObject* cauchy_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    static const py::Signature sig("Generator.cauchy",
                                   {py::opt("loc"), py::opt("scale"), py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(object_of(self)->borrow_flag);
    const double loc = py::arg_f64_or(a[0], "loc", 0.0);
    const double scale = py::arg_f64_or(a[1], "scale", 1.0);
    const core::Dims dims = parse_size(a[2]);
    // Checked after the size is parsed but before fill_or_child takes the seed, so a refused scale
    // does not move the stream. loc has no check beyond its conversion.
    check_cauchy(scale);
    return fill_or_child(self, dims, CauchyKernel{loc, scale});
}

// --- discrete samplers -----------------------------------------------------------

PyObject* integers_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    static const py::Signature sig(
        "Generator.integers", {{"low"}, py::opt("high"), py::opt("size"), py::opt("endpoint")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(object_of(self)->borrow_flag);
    const std::int64_t low = py::arg_i64(a[0], "low");
    // With one bound, low is really the upper end and the range starts at 0: integers(10) gives lo
    // = 0 and hi = 10, so values 0 to 9. integers(3, 10) gives 3 to 9.
    const bool has_high = a.given(1);
    const std::int64_t high = has_high ? py::arg_i64(a[1], "high") : 0;
    const bool endpoint = a[3] ? py::arg_bool(a[3], "endpoint") : false;
    const std::int64_t lo = has_high ? low : 0;
    // hi is the exclusive end from here on; endpoint moves it up by one, so integers(10,
    // endpoint=True) has hi = 11 and can return 10.
    std::int64_t hi = has_high ? high : low;
    // Wraps like the unsigned sum: 2^63 - 1 inclusive has no exclusive end.
    if (endpoint) hi = std::int64_t(std::uint64_t(hi) + 1);
    // Also refuses the wrapped case: hi is then -2^63, and no lo is below it. With endpoint, equal
    // bounds pass: integers(5, 5, endpoint=True) gives lo = 5, hi = 6 and hence the single value
    // 5.
    require(lo < hi, "high must be > low");
    // The range decides before the size is even looked at.
    const core::Dims dims = parse_size(a[2]);
    // The kernel receives a range known to hold at least one integer. The child seed is taken
    // inside this call, so the refusals above leave the stream as it was.
    return serial_from_child(self, dims, IntegerKernel(lo, hi));
}

PyObject* binomial_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    static const py::Signature sig("Generator.binomial", {{"n"}, {"p"}, py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(object_of(self)->borrow_flag);
    const std::uint64_t n = py::arg_u64(a[0], "n");
    const double p = py::arg_f64(a[1], "p");
    const core::Dims dims = parse_size(a[2]);
    // Must come before the next line, where the sampler is constructed from p. n has no check
    // beyond its conversion to an unsigned 64-bit integer.
    check_binomial(p);
    return serial_from_child(self, dims, BinomialKernel{BinomialSampler(n, p)});
}

PyObject* poisson_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    static const py::Signature sig("Generator.poisson", {{"lam"}, py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(object_of(self)->borrow_flag);
    const double lam = py::arg_f64(a[0], "lam");
    const core::Dims dims = parse_size(a[1]);
    // lam is checked before PoissonSampler is built from it and before the child seed is drawn.
    check_poisson(lam);
    return serial_from_child(self, dims, PoissonKernel{PoissonSampler(lam)});
}

// --- sampling from arrays ----------------------------------------------------------

// The real parts of an ndarray that can be read now, in row-major order; an
// exclusively held one counts as no ndarray at all.
bool population_of_array(PyObject* o, core::Array& out) {
    // r holds the shared borrow until the function returns, so the array is read under it; false
    // covers both an object of another type and a borrow that was not granted.
    qv::ArrayRef r = qv::ArrayRef::try_shared(o);
    if (!r) return false;
    // permutation_impl shuffles out in place afterwards, so out must not share its storage with
    // the caller's array.
    out = r->data.to_c();
    return true;
}

// The start order for choice without replacement. Swapping indices leaves the population
// untouched, which matters because it may be the caller's own array. The list has n entries
// however few values are wanted.
std::vector<std::uint64_t> identity_indices(std::size_t n) {
    std::vector<std::uint64_t> idx(n);
    for (std::size_t i = 0; i < n; ++i) idx[i] = i;
    return idx;
}

PyObject* choice_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    static const py::Signature sig("Generator.choice",
                                   {{"a"}, py::opt("size"), py::opt("replace")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(object_of(self)->borrow_flag);
    // Without a size the result is a Python float; size=1 draws the same single value but returns
    // an array of one element.
    const bool scalar = !a.given(1);
    const std::uint64_t count = scalar ? 1 : py::arg_u64(a[1], "size");
    const bool replace = a[2] ? py::arg_bool(a[2], "replace") : true;
    // Taken before the population is looked at, so an empty population, a wrong type or too large
    // a count still uses up one value of the object's stream, whereas a bad size or replace does
    // not.
    ChaChaGenerator child = draw_child_generator(object_of(self));

    // A row-major population is read in place, under its borrow, instead of
    // copied: only the drawn positions are ever read.
    core::Array pop;
    // r must stay alive to the end of the function: pop can refer to the array's own elements, and
    // the borrow is what covers reading them.
    qv::ArrayRef r = qv::ArrayRef::try_shared(a[0]);
    if (r) {
        pop = r->data.is_c_contiguous() ? r->data : r->data.to_c();
    } else {
        // Reached also for an ndarray whose shared borrow was not granted, which then fails with
        // this TypeError. Of the other types, lists and their subclasses are accepted; a tuple is
        // not.
        if (!PyList_Check(a[0])) py::raise(PyExc_TypeError, "a must be array-like");
        const std::vector<double> v = py::to_f64_seq(a[0]);
        pop = core::Array::from_vec(core::Dims{v.size()}, v);
    }
    // The population is the flat sequence of elements: a 3 by 4 array offers 12 single values, not
    // 3 rows.
    const std::size_t n = pop.size();
    const double* const p = pop.ptr;
    // Holds even for a count of 0, and guarantees that bounded_index below has at least one index
    // to choose from.
    if (n == 0) py::raise(PyExc_ValueError, "a must be non-empty");
    // Keeps i below n when idx[i] is read later. Equal numbers are allowed: 5 out of 5 gives a
    // full permutation.
    if (!replace && count > n)
        py::raise(PyExc_ValueError,
                  "Cannot take a larger sample than population when 'replace=false'");
    core::Array out = new_result(core::Dims{std::size_t(count)});
    if (replace) {
        // One independent index per output position, so an element can turn up more than once.
        for (std::size_t i = 0; i < out.size(); ++i) out.ptr[i] = p[bounded_index(child, n)];
    } else {
        std::vector<std::uint64_t> idx = identity_indices(n);
        // The pass covers the whole population whatever the count, and the first count entries are
        // then used. From the same state, a sample of 2 is therefore the start of a sample of 5.
        fisher_yates(child, n,
                     [&](std::uint64_t i, std::uint64_t j) { std::swap(idx[i], idx[j]); });
        for (std::size_t i = 0; i < out.size(); ++i) out.ptr[i] = p[idx[i]];
    }
    // count was set to 1 for this case, so element 0 exists. The float takes its value and out is
    // freed on return.
    if (scalar) return py::float_obj(out.ptr[0]).release();
    return qv::wrap_new(std::move(out));
}

// Swapping the values themselves gives the permutation a pass over an index
// list would, so integer and array inputs share one pass.
void shuffle_values(ChaChaGenerator& g, core::Array& values) {
    // Indexes the storage directly without strides, so values must be contiguous. The pass runs
    // over all elements, so a 2 by 3 array keeps its shape while its six values mix across rows.
    double* const p = values.ptr;
    fisher_yates(g, values.size(),
                 [&](std::uint64_t i, std::uint64_t j) { std::swap(p[i], p[j]); });
}

PyObject* permutation_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    static const py::Signature sig("Generator.permutation", {{"a"}});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(object_of(self)->borrow_flag);
    // Drawn before the argument's type is known, so a call that ends in the TypeError below has
    // also consumed one value.
    ChaChaGenerator child = draw_child_generator(object_of(self));
    std::uint64_t n = 0;
    const bool is_count = try_u64(a[0], n);
    core::Array out;
    // An integer n stands for the values 0 to n - 1: 4 fills out with 0, 1, 2, 3 as doubles before
    // the shuffle, and 0 gives an empty array.
    if (is_count) {
        out = new_result(core::Dims{std::size_t(n)});
        for (std::size_t i = 0; i < out.size(); ++i) out.ptr[i] = double(i);
    } else if (!population_of_array(a[0], out)) {
        py::raise(PyExc_TypeError, "Expected integer or ndarray");
    }
    shuffle_values(child, out);
    return qv::wrap_new(std::move(out));
}

// Shuffles `a` in place, real and imaginary parts together; the swaps are
// those of permutation from the same state.
PyObject* shuffle_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    static const py::Signature sig("Generator.shuffle", {{"a"}});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(object_of(self)->borrow_flag);
    // Drawn first, as in permutation, so equal states give equal child streams; the errors below
    // come after the stream has moved.
    ChaChaGenerator child = draw_child_generator(object_of(self));
    // Tested ahead of the borrow, so that an object of another type gets this message and not one
    // about borrowing.
    if (!qv::is_ndarray(a[0])) py::raise(PyExc_TypeError, "Expected ndarray");
    // A refused borrow names the parameter, as for any array argument.
    qv::ArrayRef r = qv::ArrayRef::exclusive_arg(a[0], "a");
    qv::NdArray& v = r.mut();
    // Guards the reads of strides[0] below, which need an axis to exist.
    if (v.data.ndim() != 1) py::raise(PyExc_ValueError, "shuffle only works for 1D arrays");
    // Strides count doubles, not bytes, since they index a double pointer, and may be negative for
    // a reversed view. Hence the casts to ptrdiff_t: with s = -1, index 3 gives offset -3, where
    // unsigned arithmetic would wrap. With s = 2 it gives 6.
    const std::ptrdiff_t s = v.data.strides[0];
    double* const re = v.data.ptr;
    // A real array has no imaginary part, marked by a null im. Where there is one it has its own
    // stride, which need not equal s.
    double* const im = v.imag ? v.imag->ptr : nullptr;
    const std::ptrdiff_t si = v.imag ? v.imag->strides[0] : 0;
    fisher_yates(child, v.data.size(), [&](std::uint64_t i, std::uint64_t j) {
        std::swap(re[std::ptrdiff_t(i) * s], re[std::ptrdiff_t(j) * s]);
        // Swapping the same pair i, j in both parts keeps each complex element whole.
        if (im) std::swap(im[std::ptrdiff_t(i) * si], im[std::ptrdiff_t(j) * si]);
    });
    Py_RETURN_NONE;
}

// --- serial logistic and Laplace ------------------------------------------------------

template <class Kernel>
PyObject* loc_scale_serial(PyObject* self, const py::Signature& sig, PyObject* const* args,
                           Py_ssize_t nargs, PyObject* kwnames) {
    // The caller passes its own static signature, which carries the function's name; both callers
    // must declare loc, scale, size in this order because the indices are fixed here.
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(object_of(self)->borrow_flag);
    const double loc = py::arg_f64_or(a[0], "loc", 0.0);
    const double scale = py::arg_f64_or(a[1], "scale", 1.0);
    const core::Dims dims = parse_size(a[2]);
    // There is no parallel path: a single value and an array are both drawn in sequence from the
    // child.
    return serial_from_child(self, dims, Kernel{loc, scale});
}

PyObject* logistic_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    static const py::Signature sig("Generator.logistic",
                                   {py::opt("loc"), py::opt("scale"), py::opt("size")});
    return loc_scale_serial<LogisticKernel>(self, sig, args, nargs, kwnames);
}

PyObject* laplace_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    static const py::Signature sig("Generator.laplace",
                                   {py::opt("loc"), py::opt("scale"), py::opt("size")});
    return loc_scale_serial<LaplaceKernel>(self, sig, args, nargs, kwnames);
}

// --- the class ------------------------------------------------------------------------

py::Method m_random("Generator", "random", py::fast<random_impl>,
                    "random($self, size=None)\n--\n\n");
// The text up to the "--" line is the form CPython parses into __text_signature__. The defaults in
// it are documentation; the effective ones are in the _impl functions and request helpers, so a
// change must be made in both places.
py::Method m_standard_normal("Generator", "standard_normal", py::fast<standard_normal_impl>,
                             "standard_normal($self, size=None)\n--\n\n");
py::Method m_integers("Generator", "integers", py::fast<integers_impl>,
                      "integers($self, low, high=None, size=None, endpoint=False)\n--\n\n");
py::Method m_choice("Generator", "choice", py::fast<choice_impl>,
                    "choice($self, a, size=None, replace=True)\n--\n\n");
py::Method m_shuffle("Generator", "shuffle", py::fast<shuffle_impl>, "shuffle($self, a)\n--\n\n");
py::Method m_permutation("Generator", "permutation", py::fast<permutation_impl>,
                         "permutation($self, a)\n--\n\n");
py::Method m_uniform("Generator", "uniform", py::fast<uniform_impl>,
                     "uniform($self, low=0.0, high=1.0, size=None)\n--\n\n");
py::Method m_normal("Generator", "normal", py::fast<normal_impl>,
                    "normal($self, loc=0.0, scale=1.0, size=None)\n--\n\n");
py::Method m_beta("Generator", "beta", py::fast<beta_impl>, "beta($self, a, b, size=None)\n--\n\n");
py::Method m_gamma("Generator", "gamma", py::fast<gamma_impl>,
                   "gamma($self, shape_param, scale=1.0, size=None)\n--\n\n");
py::Method m_exponential("Generator", "exponential", py::fast<exponential_impl>,
                         "exponential($self, scale=1.0, size=None)\n--\n\n");
py::Method m_binomial("Generator", "binomial", py::fast<binomial_impl>,
                      "binomial($self, n, p, size=None)\n--\n\n");
py::Method m_poisson("Generator", "poisson", py::fast<poisson_impl>,
                     "poisson($self, lam, size=None)\n--\n\n");
py::Method m_weibull("Generator", "weibull", py::fast<weibull_impl>,
                     "weibull($self, a, scale=1.0, size=None)\n--\n\n");
py::Method m_logistic("Generator", "logistic", py::fast<logistic_impl>,
                      "logistic($self, loc=0.0, scale=1.0, size=None)\n--\n\n");
py::Method m_cauchy("Generator", "cauchy", py::fast<cauchy_impl>,
                    "cauchy($self, loc=0.0, scale=1.0, size=None)\n--\n\n");
py::Method m_laplace("Generator", "laplace", py::fast<laplace_impl>,
                     "laplace($self, loc=0.0, scale=1.0, size=None)\n--\n\n");

// CPython calls tp_new from C code, which a C++ exception must not cross, so the body runs inside
// py::guard.
PyObject* generator_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return py::guard([&] {
        static const py::Signature sig("Generator.__new__", {py::opt("seed")});
        return random_object_new(type, args, kwargs, sig);
    });
}

py::TypeCell generator_cell;

PyTypeObject* generator_type() {
    return generator_cell.get([] {
        // The instance size, constructor and deallocator must all refer to RandomObject, as
        // random_object_new creates it and random_object_dealloc takes it apart. The closing list
        // repeats the names of the m_ objects above, and the two have to be kept in step.
        return py::create_class(
            {"Generator",
             "Generator(seed=None)\n--\n\n",
             int(sizeof(RandomObject)),
             0,
             {{Py_tp_new, reinterpret_cast<void*>(generator_new)},
              {Py_tp_dealloc, reinterpret_cast<void*>(random_object_dealloc)}},
             {"random", "standard_normal", "integers", "choice", "shuffle", "permutation",
              "uniform", "normal", "beta", "gamma", "exponential", "binomial", "poisson",
              "weibull", "logistic", "cauchy", "laplace"}});
    });
}

// Hands over the function and not a finished type, so the class is built through the cell when
// generator_type is called.
py::ClassFactory reg_generator("Generator", generator_type);

}  // namespace

}  // namespace rnd

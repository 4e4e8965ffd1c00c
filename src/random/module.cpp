// Functions of the random submodule: the process-wide seed and the calling
// thread's generator.
#include "array/ndarray.h"
#include "py/args.h"
#include "py/convert.h"
#include "py/module.h"
#include "random/fill.h"

namespace rnd {

namespace {

PyObject* seed_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("seed", {{"val"}});
    const py::Args a = sig.parse(args, nargs, kwnames);
    // The argument is converted before the call, so a value that is not a valid unsigned integer
    // leaves the generator as it was.
    reseed_thread_generator(py::arg_u64(a[0], "val"));
    Py_RETURN_NONE;
}

PyObject* get_state_impl(PyObject*) {
    // The result is the single integer from global_seed(), not a position in the thread's stream.
    // release() passes the new reference on to the interpreter.
    return py::uint_obj(entropy_guard([] { return global_seed(); })).release();
}

// The thread's generator as a family's source: it is reached only after
// every check, so a refused call leaves it (and GLOBAL_SEED) untouched.
const auto thread_source = [](auto&& f) { return with_thread_generator(f); };

// Common end of the samplers below apart from randint. The source is handed on as a callable and
// not as a generator, which lets seeded_result decide when to enter it.
template <class Kernel>
PyObject* seeded(const core::Dims& dims, const Kernel& k) {
    return qv::wrap_new(seeded_result(dims, thread_source, k));
}

PyObject* rand_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The final true admits any number of positional arguments, which arrive in a.extra: rand(2,
    // 3) has n_extra = 2 and the shape (2, 3), and rand() has no axis.
    static const py::Signature sig("rand", {}, true);
    const py::Args a = sig.parse(args, nargs, kwnames);
    return seeded(shape_from_args(a.extra, a.n_extra), UniformKernel{0.0, 1.0});
}

PyObject* randn_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("randn", {}, true);
    const py::Args a = sig.parse(args, nargs, kwnames);
    // Takes its shape from the positional arguments as rand does; just the kernel differs.
    return seeded(shape_from_args(a.extra, a.n_extra), NormalKernel{0.0, 1.0});
}

PyObject* randint_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Both bounds are required here, so randint(10) is refused, while RandomState.randint reads it
    // as 0 to 9.
    static const py::Signature sig("randint", {{"low"}, {"high"}, py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    const std::int64_t low = py::arg_i64(a[0], "low");
    const std::int64_t high = py::arg_i64(a[1], "high");
    const core::Dims dims = parse_size(a[2]);
    // Follows the size, so a bad size is reported before a bad range, and precedes both the
    // kernel's construction and the first use of the thread's generator.
    check_uniform_int(low, high);
    // high is the exclusive end, as in the kernel's other uses: randint(0, 10) returns at most 9.
    // The values come one after another from the thread's generator and not from a parallel fill.
    return qv::wrap_new(serial_result(dims, thread_source, IntegerKernel(low, high)));
}

// Functions of this name exist for the two classes as well; the unnamed namespace gives each its
// own internal linkage, so they do not clash within rnd.
PyObject* uniform_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("uniform",
                                   {py::opt("low"), py::opt("high"), py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    // The same helper that the methods use, so defaults and checks agree between them. No borrow
    // is taken here because there is no object to guard.
    const auto r = uniform_request(a);
    return seeded(r.dims, r.kernel);
}

PyObject* normal_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("normal", {py::opt("loc"), py::opt("scale"), py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    const auto r = normal_request(a);
    return seeded(r.dims, r.kernel);
}

PyObject* beta_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("beta", {{"a"}, {"b"}, py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    // a, b and size are read by position, so this signature must match that of Generator.beta.
    const auto r = beta_request(a);
    return seeded(r.dims, r.kernel);
}

PyObject* gamma_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("gamma", {{"shape_param"}, py::opt("scale"), py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    const auto r = gamma_request(a);
    return seeded(r.dims, r.kernel);
}

PyObject* exponential_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    static const py::Signature sig("exponential", {py::opt("scale"), py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    // Leaves scale and size checked and converted before seeded touches the generator.
    const auto r = exponential_request(a);
    return seeded(r.dims, r.kernel);
}

// File-scope objects whose constructors register the functions as the program or extension is
// loaded. The dotted name places each in the random submodule.
py::Function reg_seed("random.seed", py::fast<seed_impl>, "seed(val)\n--\n\n");
py::Function reg_rand("random.rand", py::fast<rand_impl>, "rand(*args)\n--\n\n");
py::Function reg_randn("random.randn", py::fast<randn_impl>, "randn(*args)\n--\n\n");
py::Function reg_randint("random.randint", py::fast<randint_impl>,
                         "randint(low, high, size=None)\n--\n\n");
py::Function reg_uniform("random.uniform", py::fast<uniform_impl>,
                         "uniform(low=0.0, high=1.0, size=None)\n--\n\n");
py::Function reg_normal("random.normal", py::fast<normal_impl>,
                        "normal(loc=0.0, scale=1.0, size=None)\n--\n\n");
py::Function reg_beta("random.beta", py::fast<beta_impl>, "beta(a, b, size=None)\n--\n\n");
py::Function reg_gamma("random.gamma", py::fast<gamma_impl>,
                       "gamma(shape_param, scale=1.0, size=None)\n--\n\n");
py::Function reg_exponential("random.exponential", py::fast<exponential_impl>,
                             "exponential(scale=1.0, size=None)\n--\n\n");
// Uses the wrapper for functions without arguments, which is why get_state_impl has a single
// parameter and no signature object.
py::Function reg_get_state("random.get_state", py::noargs<get_state_impl>,
                           "get_state()\n--\n\n");

}  // namespace

}  // namespace rnd

// RandomState: 0-d values and randint come straight from the object's own
// generator; arrays with an axis from one call seed and the parallel fill.
#include "array/ndarray.h"
#include "py/args.h"
#include "py/convert.h"
#include "py/module.h"
#include "random/fill.h"
#include "random/state.h"

namespace rnd {

namespace {

// ObjectSource makes this object's generator the source for seeded_result, the routine the module
// functions use with the thread's generator. The two therefore differ in whose stream moves, not
// in how a result is formed.
template <class Kernel>
PyObject* seeded(PyObject* self, const core::Dims& dims, const Kernel& k) {
    return qv::wrap_new(seeded_result(dims, ObjectSource{random_object(self)}, k));
}

PyObject* rand_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("RandomState.rand", {}, true);
    const py::Args a = sig.parse(args, nargs, kwnames);
    // Taken after parsing and kept to the end of the call, so it spans both the argument checks
    // and the fill.
    py::SharedBorrow b(random_object(self)->borrow_flag);
    // Each positional argument is one axis length: rand(2, 3) gives a 2 by 3 array and rand() a
    // single value.
    return seeded(self, shape_from_args(a.extra, a.n_extra), UniformKernel{0.0, 1.0});
}

PyObject* randn_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
    static const py::Signature sig("RandomState.randn", {}, true);
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(random_object(self)->borrow_flag);
    return seeded(self, shape_from_args(a.extra, a.n_extra), NormalKernel{0.0, 1.0});
}

PyObject* randint_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    static const py::Signature sig("RandomState.randint",
                                   {{"low"}, py::opt("high"), py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(random_object(self)->borrow_flag);
    const std::int64_t low = py::arg_i64(a[0], "low");
    // As in Generator.integers, a lone bound is the exclusive upper end: randint(10) gives lo = 0
    // and hi = 10, and randint(3, 10) leaves both as passed.
    const bool has_high = a.given(1);
    const std::int64_t high = has_high ? py::arg_i64(a[1], "high") : 0;
    // Parsed ahead of the range check, the reverse of Generator.integers: if both size and range
    // are bad, the size error is the one raised here.
    const core::Dims dims = parse_size(a[2]);
    const std::int64_t lo = has_high ? low : 0;
    const std::int64_t hi = has_high ? high : low;
    check_uniform_int(lo, hi);
    // No child generator stands between: the draws come out of the object's own stream, so how far
    // it moves depends on how many values are asked for.
    return qv::wrap_new(
        serial_result(dims, ObjectSource{random_object(self)}, IntegerKernel(lo, hi)));
}

PyObject* random_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    static const py::Signature sig("RandomState.random", {py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(random_object(self)->borrow_flag);
    // Same kernel as rand, but the shape comes as one size argument and not as separate positional
    // ones.
    return seeded(self, parse_size(a[0]), UniformKernel{0.0, 1.0});
}

PyObject* normal_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    static const py::Signature sig("RandomState.normal",
                                   {py::opt("loc"), py::opt("scale"), py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(random_object(self)->borrow_flag);
    // Runs before seeded reaches the object's generator, so an exception from the checks leaves
    // the stream unchanged.
    const auto r = normal_request(a);
    return seeded(self, r.dims, r.kernel);
}

PyObject* uniform_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    static const py::Signature sig("RandomState.uniform",
                                   {py::opt("low"), py::opt("high"), py::opt("size")});
    const py::Args a = sig.parse(args, nargs, kwnames);
    py::SharedBorrow b(random_object(self)->borrow_flag);
    const auto r = uniform_request(a);
    return seeded(self, r.dims, r.kernel);
}

PyObject* seed_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // val is required, unlike the optional seed of the constructor.
    static const py::Signature sig("RandomState.seed", {{"val"}});
    const py::Args a = sig.parse(args, nargs, kwnames);
    RandomObject* o = random_object(self);
    // A shared borrow although the generator is replaced: the write goes through with_rng, as the
    // draws do.
    py::SharedBorrow b(o->borrow_flag);
    // Converting val and building the new generator come first, so a bad value leaves the old one
    // in place and the callback below has just an assignment to do.
    const ChaChaGenerator fresh = seed_generator_from_u64(py::arg_u64(a[0], "val"));
    // The whole generator is overwritten, position included, so seeding again with the same val
    // restarts the same sequence. The returned 0 merely gives with_rng a value to pass back and is
    // ignored.
    with_rng(o, [&](ChaChaGenerator& g) {
        g = fresh;
        return 0;
    });
    Py_RETURN_NONE;
}

// The names here recur in the list given to create_class below; a new method needs an entry in
// both.
py::Method m_rand("RandomState", "rand", py::fast<rand_impl>, "rand($self, *args)\n--\n\n");
py::Method m_randn("RandomState", "randn", py::fast<randn_impl>, "randn($self, *args)\n--\n\n");
py::Method m_randint("RandomState", "randint", py::fast<randint_impl>,
                     "randint($self, low, high=None, size=None)\n--\n\n");
py::Method m_random("RandomState", "random", py::fast<random_impl>,
                    "random($self, size=None)\n--\n\n");
py::Method m_normal("RandomState", "normal", py::fast<normal_impl>,
                    "normal($self, loc=0.0, scale=1.0, size=None)\n--\n\n");
py::Method m_uniform("RandomState", "uniform", py::fast<uniform_impl>,
                     "uniform($self, low=0.0, high=1.0, size=None)\n--\n\n");
py::Method m_seed("RandomState", "seed", py::fast<seed_impl>, "seed($self, val)\n--\n\n");

// Same construction path as Generator, with a signature that carries this class's name. py::guard
// keeps C++ exceptions from reaching the C caller.
PyObject* random_state_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return py::guard([&] {
        static const py::Signature sig("RandomState.__new__", {py::opt("seed")});
        return random_object_new(type, args, kwargs, sig);
    });
}

py::TypeCell random_state_cell;

// The type pointer comes from the cell, and the lambda is what builds the class for it. Its layout
// is RandomObject, the same as Generator's, which is why both classes can share the constructor
// helper and the deallocator.
PyTypeObject* random_state_type() {
    return random_state_cell.get([] {
        return py::create_class({"RandomState",
                                 "RandomState(seed=None)\n--\n\n",
                                 int(sizeof(RandomObject)),
                                 0,
                                 {{Py_tp_new, reinterpret_cast<void*>(random_state_new)},
                                  {Py_tp_dealloc, reinterpret_cast<void*>(random_object_dealloc)}},
                                 {"rand", "randn", "randint", "random", "normal", "uniform",
                                  "seed"}});
    });
}

// Registered as a function to call, so the type itself is obtained through random_state_type.
py::ClassFactory reg_random_state("RandomState", random_state_type);

}  // namespace

}  // namespace rnd

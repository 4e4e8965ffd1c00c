// Functions of the random submodule: the process-wide seed and the calling
// thread's generator.
#include "py/args.h"
#include "py/convert.h"
#include "py/module.h"
#include "random/fill.h"

namespace rnd {

namespace {

PyObject* seed_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("seed", {{"val"}});
    const py::Args a = sig.parse(args, nargs, kwnames);
    reseed_thread_generator(py::arg_u64(a[0], "val"));
    Py_RETURN_NONE;
}

PyObject* get_state_impl(PyObject*) {
    return py::uint_obj(entropy_guard([] { return global_seed(); })).release();
}

py::Function reg_seed("random.seed", py::fast<seed_impl>, "seed(val)\n--\n\n");
py::Function reg_get_state("random.get_state", py::noargs<get_state_impl>,
                           "get_state()\n--\n\n");

}  // namespace

}  // namespace rnd

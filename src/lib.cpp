// Module entry point: the definition record and the fixed registration order.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "array/iter.h"
#include "array/ndarray.h"
#include "core/room.h"
#include "linalg/blas.h"
#include "py/convert.h"
#include "py/module.h"

namespace {

using py::add_functions;

// A group helper holds only keys: the callables behind them are looked up by add_functions, so a
// function added elsewhere under a new key also needs that key in one of these lists. The helpers
// keep no state of their own; where the names land depends on the module object passed as m.
void register_bitwise(PyObject* m) {
    add_functions(m, {"invert", "bitwise_and", "bitwise_or", "bitwise_xor", "bitwise_not",
                      "left_shift", "right_shift", "binary_repr", "packbits", "unpackbits",
                      "bitwise_count"});
}

void register_statistics(PyObject* m) {
    add_functions(m, {"sum", "prod", "mean", "std", "var", "min", "max", "argmin", "argmax",
                      "median", "average", "percentile", "ptp", "histogram", "histogram2d_rs",
                      "corrcoef_rs", "cov", "bincount", "gradient", "diff", "trapz", "digitize",
                      "argmax_axis", "argmin_axis", "nan_to_num", "ediff1d", "trim_zeros",
                      "bincount_weighted", "nansum", "nanprod", "nanmax", "nanmin", "nanmean",
                      "nanvar", "nanstd", "nanargmax_axis", "nanargmin_axis", "nancumsum",
                      "nancumprod"});
}

void register_sorting(PyObject* m) {
    add_functions(m, {"sort", "argsort", "partition", "argpartition", "lexsort", "sort_complex",
                      "searchsorted", "searchsorted_axis"});
}

void register_searching(PyObject* m) {
    add_functions(m, {"where", "nonzero", "nonzero_arrs", "argwhere", "flatnonzero",
                      "count_nonzero", "extract", "select_rs", "ix_rs", "_arange_arrays"});
}

void register_setops(PyObject* m) {
    add_functions(m, {"unique", "unique_full", "unique_axis", "unique_all_rs", "intersect1d",
                      "union1d", "setdiff1d", "setxor1d", "isin"});
}

void register_manipulation(PyObject* m) {
    add_functions(m, {"concatenate", "stack", "transpose", "transpose_axes", "moveaxis",
                      "swapaxes", "vstack", "hstack", "column_stack", "tile", "squeeze",
                      "flatten", "flatten_full", "reshape", "expand_dims", "broadcast_to", "roll",
                      "rot90", "flip", "resize_rs", "delete_rs", "insert_rs", "split_rs", "diag",
                      "tril_indices", "triu_indices", "atleast_1d", "atleast_2d", "atleast_3d",
                      "ravel_multi_index", "unravel_index", "place", "fill_diagonal", "putmask",
                      "take_along_axis", "put_along_axis", "diagonal_ext", "choose", "compress",
                      "copyto"});
}

// Works on the same m as the mathematics list in init_module, which has the key "polymul#math"
// while this one has the plain "polymul". The two are separate keys and have to stay distinct.
void register_poly(PyObject* m) {
    add_functions(m, {"polyval_rs", "polyder_rs", "polyint_rs", "polyroots_rs", "polyfit_rs",
                      "polyadd", "polysub", "polymul", "polydiv", "poly_from_roots"});
}

void register_io(PyObject* m) {
    add_functions(m, {"save_npy", "load_npy", "save_text", "load_text", "savez_npz", "load_npz"});
}

void register_buffer(PyObject* m) {
    add_functions(m, {"bytes_to_floats", "from_buffer_typed", "array_interface", "isum", "imax",
                      "tuple_getitem"});
}

void register_formatting(PyObject* m) {
    add_functions(m, {"_format_complex_repr", "_format_complex_str", "_format_int_repr",
                      "_format_int_str", "_format_float_repr", "_format_float_str",
                      "_format_int_val_repr", "_format_int_val_str"});
}

void register_threadpool(PyObject* m) {
    add_functions(m, {"set_num_threads", "get_num_threads", "get_num_cpus",
                      "get_parallel_thresholds", "set_parallel_thresholds"});
    // A class goes through its own call, again by name, and not through the function list.
    py::add_registered_class(m, "parallel_context");
}

// Here m is the submodule made in init_module, not the top-level module, yet the function keys
// still carry the "random." prefix.
void register_random(PyObject* m) {
    add_functions(m, {"random.seed", "random.rand", "random.randn", "random.randint",
                      "random.uniform", "random.normal", "random.beta", "random.gamma",
                      "random.exponential", "random.get_state"});
    // Unlike the functions above, the classes are named without the prefix.
    py::add_registered_class(m, "RandomState");
    py::add_registered_class(m, "Generator");
}

// Called with the linalg submodule as m; as in register_random, the prefix belongs to the key.
void register_linalg(PyObject* m) {
    add_functions(m, {"linalg.dot", "linalg.vdot", "linalg.inner", "linalg.matmul",
                      "linalg.inv", "linalg.det", "linalg.norm", "linalg.solve", "linalg.eig",
                      "linalg.eigvals", "linalg.svd", "linalg.qr", "linalg.cholesky",
                      "linalg.matrix_power", "linalg.pinv", "linalg.trace", "linalg.diagonal",
                      "linalg.svdvals", "linalg.eigh", "linalg.solve_banded"});
}

// Runs once for each module object, from module_exec. Steps report failure by throwing, which
// skips the rest: without the scipy_openblas32 package, for instance, load() sets
// ModuleNotFoundError and throws before a single name is added. When the library is already
// loaded, load() returns at once.
void init_module(PyObject* m) {
    // Before anything that could reach a product exists.
    qv::blas::load();
    // From here on a failed operator new gives back the blocks that arrays keep for reuse, which
    // needs their lock. The gate's prime_call therefore takes its operands from calloc and malloc,
    // since a fork may hold that lock while it waits for calls to leave.
    core::release_cached_blocks_on_failed_new();
    py::add_class(m, qv::ndarray_type());
    py::add_class(m, qv::ndarray_iter_type());
    // Functions of the mathematics group with a shared name carry a "#math" key.
    add_functions(m, {"array", "build_array", "zeros", "ones", "eye", "arange", "linspace", "full",
                      "empty", "zeros_like", "ones_like", "empty_like", "full_like", "logspace",
                      "geomspace", "meshgrid", "sin", "cos", "tan", "sqrt", "exp", "log", "log10",
                      "log2", "log1p", "abs", "cosh", "sinh", "tanh", "acosh", "asinh", "atanh",
                      "asin", "acos", "atan", "expm1", "trunc", "fix", "square", "cbrt", "sign",
                      "reciprocal", "floor", "ceil", "round", "arctan2", "deg2rad", "rad2deg",
                      "hypot", "gcd", "lcm", "nextafter", "copysign", "ldexp", "signbit", "rint",
                      "spacing", "sinc", "heaviside", "clip", "cross", "frexp", "i0", "interp",
                      "convolve", "correlate", "unwrap", "base_repr", "fmax", "fmin",
                      "polymul#math", "add", "subtract", "multiply", "divide", "power", "mod_",
                      "greater", "less", "equal", "not_equal", "greater_equal", "less_equal",
                      "logical_and", "logical_or", "logical_xor", "isclose", "allclose",
                      "array_equal", "all", "any", "isnan", "isinf", "isfinite", "maximum",
                      "minimum"});
    register_bitwise(m);
    register_statistics(m);
    register_sorting(m);
    register_searching(m);
    register_setops(m);
    register_manipulation(m);
    // Comes after the mathematics list, so "polymul" is registered later than "polymul#math";
    // moving this call above that list would reverse them.
    register_poly(m);
    register_io(m);
    register_buffer(m);
    register_formatting(m);
    register_threadpool(m);
    add_functions(m, {"getitem_multi", "getitem_scalar", "setitem_multi", "iscomplex_cpx",
                      "masked_select", "py_fft_ndarray", "py_ifft_ndarray", "py_rfft_ndarray",
                      "py_irfft_ndarray"});

    // The submodule is filled before it is attached, so a failure in register_random leaves m
    // without a half-built "random". The Ref holds it until init_module ends.
    py::Ref random = py::new_submodule("random");
    register_random(random.get());
    py::module_add(m, "random", random.get());

    py::Ref linalg = py::new_submodule("linalg");
    register_linalg(linalg.get());
    py::module_add(m, "linalg", linalg.get());

    // Stays last, after both submodules are filled, because the lists above are what place the
    // functions.
    py::check_all_functions_placed();
}

// The interpreter calls this through a C function pointer, and an exception leaving a noexcept
// function ends the process, so the whole set-up runs inside guard_int. The lambda's 0 is the
// slot's success value and is reached only if no step threw.
int module_exec(PyObject* m) noexcept {
    return py::guard_int([&] {
        // Tested before init_module, so that for any other object neither the BLAS is loaded nor a
        // name added. Subclasses of the module type pass.
        if (!PyModule_Check(m)) py::raise_not_instance(m, "module");
        init_module(m);
        return 0;
    });
}

// Without a Py_mod_create slot the interpreter makes the module object itself, then runs the exec
// slot. Py_mod_gil is a macro only in newer Python headers, hence the #ifdef; it declares that a
// free-threaded interpreter may keep the GIL off, so shared state must bear concurrent calls. The
// zero entry ends the array.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

// The method table is null because functions are added during exec. A state size of 0 means no
// per-module storage: state such as the BLAS gate is global to the process and shared by every
// instance of the module.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "trelvan",
    "",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// Returns the definition, not a finished module: this is multi-phase initialization, so import
// errors arise later, in module_exec. The part after PyInit_ must match the name the module is
// imported by.
PyMODINIT_FUNC PyInit_trelvan(void) { return PyModuleDef_Init(&module_def); }

"""Facts of the module object: registration order, submodules, classes."""

import importlib
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import trelvan as t


def test_module_doc_is_empty_string():
    assert t.__doc__ == ""


def test_all_starts_with_classes_and_lists_each_added_name():
    assert t.__all__[:3] == ["ndarray", "ndarray_iter", "array"]
    assert t.__all__[-2:] == ["random", "linalg"]
    for name in t.__all__:
        assert hasattr(t, name), name


# Every name the module adds, in the order of addition; "polymul" comes twice
# (the mathematics group's, then the polynomial group's, which replaces it).
MAIN_ORDER = """
ndarray ndarray_iter array build_array zeros ones eye arange linspace full empty zeros_like
ones_like empty_like full_like logspace geomspace meshgrid sin cos tan sqrt exp log log10 log2
log1p abs cosh sinh tanh acosh asinh atanh asin acos atan expm1 trunc fix square cbrt sign
reciprocal floor ceil round arctan2 deg2rad rad2deg hypot gcd lcm nextafter copysign ldexp
signbit rint spacing sinc heaviside clip cross frexp i0 interp convolve correlate unwrap
base_repr fmax fmin polymul add subtract multiply divide power mod_ greater less equal not_equal
greater_equal less_equal logical_and logical_or logical_xor isclose allclose array_equal all any
isnan isinf isfinite maximum minimum
invert bitwise_and bitwise_or bitwise_xor bitwise_not left_shift right_shift binary_repr packbits
unpackbits bitwise_count
sum prod mean std var min max argmin argmax median average percentile ptp histogram
histogram2d_rs corrcoef_rs cov bincount gradient diff trapz digitize argmax_axis argmin_axis
nan_to_num ediff1d trim_zeros bincount_weighted nansum nanprod nanmax nanmin nanmean nanvar
nanstd nanargmax_axis nanargmin_axis nancumsum nancumprod
sort argsort partition argpartition lexsort sort_complex searchsorted searchsorted_axis
where nonzero nonzero_arrs argwhere flatnonzero count_nonzero extract select_rs ix_rs
_arange_arrays
unique unique_full unique_axis unique_all_rs intersect1d union1d setdiff1d setxor1d isin
concatenate stack transpose transpose_axes moveaxis swapaxes vstack hstack column_stack tile
squeeze flatten flatten_full reshape expand_dims broadcast_to roll rot90 flip resize_rs delete_rs
insert_rs split_rs diag tril_indices triu_indices atleast_1d atleast_2d atleast_3d
ravel_multi_index unravel_index place fill_diagonal putmask take_along_axis put_along_axis
diagonal_ext choose compress copyto
polyval_rs polyder_rs polyint_rs polyroots_rs polyfit_rs polyadd polysub polymul polydiv
poly_from_roots
save_npy load_npy save_text load_text savez_npz load_npz
bytes_to_floats from_buffer_typed array_interface isum imax tuple_getitem
_format_complex_repr _format_complex_str _format_int_repr _format_int_str _format_float_repr
_format_float_str _format_int_val_repr _format_int_val_str
set_num_threads get_num_threads get_num_cpus get_parallel_thresholds set_parallel_thresholds
parallel_context
getitem_multi getitem_scalar setitem_multi iscomplex_cpx masked_select py_fft_ndarray
py_ifft_ndarray py_rfft_ndarray py_irfft_ndarray
random linalg
""".split()


def test_all_follows_the_registration_order():
    # names of groups not built yet are absent; the rest keep their places
    def without_polymul(names):
        return [n for n in names if n != "polymul"]

    present = set(t.__all__)
    assert without_polymul(t.__all__) == [n for n in without_polymul(MAIN_ORDER) if n in present]
    if "polysub" in present:
        # the polynomial group's polymul is the one that stays
        assert t.__all__[t.__all__.index("polysub") + 1] == "polymul"
        assert t.polymul.__text_signature__ == "(a, b)"


def test_submodules_have_their_own_all():
    for sub in (t.random, t.linalg):
        assert isinstance(sub.__all__, list)
        assert all(hasattr(sub, n) for n in sub.__all__)


def test_array_flags_class_is_not_a_module_attribute():
    assert not hasattr(t, "ArrayFlags")
    assert type(t.array(1.0).flags).__name__ == "ArrayFlags"


@pytest.mark.parametrize("cls", [t.ndarray, t.ndarray_iter, type(t.array(1.0).flags)])
def test_classes_report_builtins_and_refuse_subclassing(cls):
    assert cls.__module__ == "builtins"
    assert repr(cls) == f"<class '{cls.__name__}'>"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("cls", [t.ndarray_iter, type(t.array(1.0).flags)])
def test_classes_without_constructor_cannot_be_instantiated(cls):
    with pytest.raises(TypeError):
        cls()


def test_functions_are_bound_to_their_module():
    assert t.array.__module__ == "trelvan"
    assert t.array.__self__ is t
    assert t.array.__doc__ == "array(data)\n--\n\n" or t.array.__text_signature__ == "(data)"


def test_submodules_are_plain_attributes():
    assert t.random.__name__ == "random"
    assert t.linalg.__name__ == "linalg"
    with pytest.raises(ImportError):
        importlib.import_module("trelvan.random")


def test_reimport_gives_new_module_with_same_classes():
    old = sys.modules.pop("trelvan")
    try:
        fresh = importlib.import_module("trelvan")
        assert fresh is not old
        assert fresh.ndarray is old.ndarray
        assert fresh.ndarray_iter is old.ndarray_iter
        assert fresh.array is not old.array
        assert fresh.__all__ == old.__all__
    finally:
        sys.modules["trelvan"] = old


# The module's classes are shared by the whole process.  It loads and works in
# a subinterpreter that shares the main interpreter's GIL (the legacy kind;
# before 3.12 the isolated kind too), and CPython refuses it, before any of
# its code runs, in one with a GIL of its own (the isolated kind from 3.12 on).
SUBINTERPRETERS = textwrap.dedent("""
    import sys
    try:
        import _interpreters as si  # 3.13 on
    except ModuleNotFoundError:
        import _xxsubinterpreters as si  # 3.11 and 3.12
        def create(kind):
            return si.create(isolated=kind == "isolated")
        def run(interp, code):
            si.run_string(interp, code)  # raises what the code raised
    else:
        def create(kind):
            return si.create(kind)
        def run(interp, code):
            failure = si.run_string(interp, code)
            if failure is not None:
                raise RuntimeError(failure.errdisplay)
""")

IMPORT_AND_WORK = textwrap.dedent("""
    import sys
    try:
        import trelvan as t
    except ImportError as e:
        print("ImportError:", e, "trelvan" in sys.modules, flush=True)
    else:
        a = t.array([[1.0, 2.0], [3.0, 4.0]])
        assert t.linalg.matmul(a, a).tolist() == [[7.0, 10.0], [15.0, 22.0]]
        x = t.linspace(0.0, 1.0, 1 << 20)
        with t.parallel_context(1):
            serial = t.exp(x * 3.0 + 1.0)
        with t.parallel_context(4):
            pooled = t.exp(x * 3.0 + 1.0)
        assert t.array_equal(serial, pooled) and pooled.sum().item() > 0.0
        try:
            t.add(a, 1.0)
        except TypeError as e:
            assert str(e) == "'float' object is not an instance of 'ndarray'", e
        print("works", flush=True)
""")


@pytest.mark.parametrize("kind", ["legacy", "isolated"])
def test_import_in_a_subinterpreter(kind):
    # A subinterpreter before the main interpreter imports the module, the
    # main one, another subinterpreter after it, and the main one again.
    code = SUBINTERPRETERS + textwrap.dedent(f"""
        work = {IMPORT_AND_WORK!r}
        for _ in range(2):
            interp = create({kind!r})
            run(interp, work)
            si.destroy(interp)
            exec(work, {{}})
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=120)
    if "No module named '_xxsubinterpreters'" in out.stderr:
        pytest.skip("no subinterpreter module on this Python")
    assert out.returncode == 0, out.stderr
    if kind == "isolated" and sys.version_info >= (3, 12):
        sub = "ImportError: module trelvan does not support loading in subinterpreters False"
    else:
        sub = "works"
    assert out.stdout.splitlines() == [sub, "works"] * 2, out.stderr


# The BLAS is opened from the scipy-openblas32 package wherever the
# interpreter finds it; here the module is alone in a directory, with no
# site-packages on the path.
NO_BLAS = "No module named 'scipy_openblas32': trelvan's matrix products need the OpenBLAS of " \
          "the scipy-openblas32 package (pip install scipy-openblas32)"


@pytest.mark.parametrize("package, error, text", [
    (False, "ModuleNotFoundError", NO_BLAS),
    (True, "ImportError", "cannot load the OpenBLAS of the scipy-openblas32 package: "),
])
def test_import_without_the_blas_package_names_it(tmp_path, package, error, text):
    shutil.copy(t.__file__, tmp_path)
    if package:  # the package without its library
        (tmp_path / "scipy_openblas32").mkdir()
        (tmp_path / "scipy_openblas32" / "__init__.py").write_text("")
    code = textwrap.dedent("""
        try:
            import trelvan
        except ImportError as e:
            print(type(e).__name__, e.name, "trelvan" in __import__("sys").modules)
            print(e)
    """)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    out = subprocess.run([sys.executable, "-S", "-c", code], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    kind, message = out.stdout.split("\n", 1)
    assert kind == f"{error} scipy_openblas32 False"
    assert message.startswith(text)

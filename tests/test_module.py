"""Facts of the module object: registration order, submodules, classes."""

import importlib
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


def test_creation_group_keeps_its_order():
    order = ["array", "build_array", "zeros", "ones", "eye", "arange", "linspace", "full",
             "empty", "zeros_like", "ones_like", "empty_like", "full_like", "logspace",
             "geomspace", "meshgrid"]
    present = [n for n in t.__all__ if n in order]
    assert present == [n for n in order if n in present]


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


def test_import_in_a_subinterpreter():
    code = textwrap.dedent("""
        import _xxsubinterpreters as si
        import trelvan
        interp = si.create()
        si.run_string(interp, "import trelvan; assert trelvan.array([1, 2]).shape == (2,)")
        si.destroy(interp)
        print("ok")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    if "No module named '_xxsubinterpreters'" in out.stderr:
        pytest.skip("no subinterpreter module on this Python")
    assert out.returncode == 0 and out.stdout.strip() == "ok", out.stderr

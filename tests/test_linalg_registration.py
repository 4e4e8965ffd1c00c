"""The linalg submodule: its names, their order, signatures and docstrings."""

import pytest

import trelvan as t

ORDER = """
dot vdot inner matmul inv det norm solve eig eigvals svd qr cholesky matrix_power pinv trace
diagonal svdvals eigh solve_banded
""".split()

# (signature, docstring body after the signature header), in registration order.
BUILT = [
    ("dot(a, b)", "点积"),
    ("vdot(a, b)", "向量点积（展开为一维）"),
    ("inner(a, b)", "内积"),
    ("matmul(a, b)", "矩阵乘法"),
    ("inv(a)", "矩阵求逆 (2x2, 3x3)"),
    ("det(a)", "行列式 (2x2, 3x3)"),
    ("norm(x, ord=None, axis=None)", ""),
    ("solve(a, b)", ""),
    ("eig(a)", ""),
    ("eigvals(a)", ""),
    ("svd(a)", ""),
    ("qr(a)", ""),
    ("cholesky(a)", ""),
    ("matrix_power(a, n)", ""),
    ("pinv(a)", ""),
    ("trace(a)", ""),
    ("diagonal(a)", ""),
    ("svdvals(a)", ""),
    ("eigh(a)", ""),
    ("solve_banded(lower, upper, ab, b)", ""),
]


def _name(sig):
    return sig[:sig.index("(")]


def test_all_is_the_twenty_names_in_order():
    assert t.linalg.__all__ == ORDER == [_name(sig) for sig, _ in BUILT]


@pytest.mark.parametrize("sig, doc", BUILT, ids=[_name(s) for s, _ in BUILT])
def test_signature_and_docstring(sig, doc):
    name = _name(sig)
    f = getattr(t.linalg, name)
    assert f.__name__ == name
    assert f.__text_signature__ == sig[len(name):]
    assert (f.__doc__ or "") == doc
    assert f.__self__ is t.linalg
    # the submodule's functions are not the main module's
    assert name not in t.__all__


@pytest.mark.parametrize("name", ["dot", "vdot", "inner", "matmul"])
def test_products_take_keywords(name):
    f = getattr(t.linalg, name)
    a = t.array([1.0, 2.0])
    f(a=a, b=a)
    with pytest.raises(TypeError):
        f(a, c=a)
    with pytest.raises(TypeError):
        f(a)

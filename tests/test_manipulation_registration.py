"""The shape-manipulation functions' signatures, docstrings and keywords."""

import pytest

import trelvan as t

SIGNATURES = """
concatenate(arrays, axis)
stack(arrays, axis)
transpose(a)
transpose_axes(a, axes=None)
moveaxis(a, source, destination)
swapaxes(a, axis1, axis2)
vstack(arrays)
hstack(arrays)
column_stack(arrays)
tile(a, reps)
squeeze(a)
flatten(a)
flatten_full(a, order="C")
reshape(a, shape)
expand_dims(a, axis)
broadcast_to(a, shape)
roll(a, shift, axis)
rot90(a, k=1, axis1=0, axis2=1)
flip(a, axis=None)
resize_rs(a, new_shape)
delete_rs(a, indices, axis=None)
insert_rs(a, indices, values, axis=None)
split_rs(a, indices_or_sections, axis=0)
diag(v, k=0)
tril_indices(n, k=0, m=None)
triu_indices(n, k=0, m=None)
atleast_1d(a)
atleast_2d(a)
atleast_3d(a)
ravel_multi_index(multi_index, dims, mode="raise", order="C")
unravel_index(indices, shape, order="C")
place(arr, mask, vals)
fill_diagonal(arr, vals, wrap=False)
putmask(arr, mask, vals)
take_along_axis(arr, indices, axis)
put_along_axis(arr, indices, values, axis)
diagonal_ext(a, offset=0, axis1=0, axis2=1)
choose(a, choices)
compress(condition, a, axis=None)
copyto(dst, src)
""".strip().splitlines()

# Fixed sentences of the descriptions; the other functions have none.
DESCRIPTIONS = {
    "ravel_multi_index": ["将多维坐标转换为扁平索引"],
    "unravel_index": ["将扁平索引转换为多维坐标"],
    "place": ["按布尔掩码循环写入 vals 到 arr"],
    "fill_diagonal": ["就地填充主对角线",
                      "- 2D：step = shape[1] + 1；不 wrap 时 end = shape[1]^2；wrap 时 end = None。",
                      "  沿 flat 视图按 step 步长写入，越界自动停止。",
                      "- N-D (n>2)：要求所有维度等长；step = 1 + cumprod(shape[:-1]).sum()。"],
    "putmask": ["按布尔掩码逐元素写入值", "putmask 按位置元素级赋值，vals 不循环而是按对应索引取值。"],
    "take_along_axis": ["沿轴按索引数组取值。"],
    "put_along_axis": ["沿轴按索引数组写入值", "indices 与 values 同形（或可广播），按对应位置元素级取值。",
                       "即对每个 (其它维度坐标, k)，写入 arr[..., idx[..., k], ...] = values[..., k, ...]。"],
    "diagonal_ext": ["提取对角线"],
    "choose": ["按索引数组从 choices 中选值。", "a 为索引数组（0..n-1），choices 为候选值数组列表。",
               "每个 choice 可以是标量（广播）或与 a 同形的数组（逐元素取值）。", "choice 会沿 a 的形状广播。"],
    "compress": ["按布尔条件沿轴筛选元素。"],
    "copyto": ["将 src 的值复制到 dst"],
}


def _name(sig):
    return sig[:sig.index("(")]


@pytest.mark.parametrize("sig", SIGNATURES, ids=_name)
def test_signature_and_docstring(sig):
    name = _name(sig)
    f = getattr(t, name)
    assert f.__name__ == name
    assert f.__text_signature__ == sig[len(name):]
    # the interpreter cuts the signature header off the docstring
    body = f.__doc__ or ""
    lines = DESCRIPTIONS.get(name)
    if lines is None:
        assert body == ""
    else:
        assert body.startswith(lines[0])
        # a line may follow a lead-in of the writer's own
        for line in lines[1:]:
            assert any(b.endswith(line) for b in body.splitlines()), line


def test_names_stand_consecutively_in_all():
    names = [_name(s) for s in SIGNATURES]
    i = t.__all__.index(names[0])
    assert t.__all__[i:i + len(names)] == names


@pytest.mark.parametrize("call", [
    lambda: t.put_along_axis(t.zeros((2,)), t.zeros((2,)), t.zeros((2,))),
    lambda: t.roll(t.zeros((2,)), 1),
], ids=["put_along_axis", "roll"])
def test_required_arguments(call):
    with pytest.raises(TypeError, match="missing"):
        call()


def test_every_parameter_can_be_named():
    a = t.array([1.0, 2.0])
    assert t.concatenate(arrays=[a, a], axis=0).shape == (4,)
    assert len(t.split_rs(a=a, indices_or_sections=2)) == 2
    assert t.compress(condition=t.array([1.0, 0.0]), a=a).shape == (1,)

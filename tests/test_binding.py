"""Argument errors of the binding layer: exact texts, order of checks."""

import pytest

import trelvan as t


def exc_text(fn, *args, **kwargs):
    with pytest.raises(TypeError) as ei:
        fn(*args, **kwargs)
    return str(ei.value)


@pytest.mark.parametrize("call, text", [
    (lambda: t.array(), "array() missing 1 required positional argument: 'data'"),
    (lambda: t.array(1, 2), "array() takes 1 positional arguments but 2 were given"),
    (lambda: t.array(data=1, other=2), "array() got an unexpected keyword argument 'other'"),
    (lambda: t.array(1, data=2), "array() got multiple values for argument 'data'"),
    (lambda: t.ndarray(), "ndarray.__new__() missing 1 required positional argument: 'data'"),
    (lambda: t.ndarray(1, 2), "ndarray.__new__() takes 1 positional arguments but 2 were given"),
    (lambda: t.ndarray(x=1), "ndarray.__new__() got an unexpected keyword argument 'x'"),
])
def test_argument_error_texts(call, text):
    assert exc_text(call) == text


def _param_fn(name):
    fn = getattr(t, name, None)
    if fn is None:
        pytest.skip(f"{name} not available")
    return fn


@pytest.mark.parametrize("name, args, text", [
    ("full", (), "full() missing 2 required positional arguments: 'shape' and 'fill_value'"),
    ("linspace", (),
     "linspace() missing 2 required positional arguments: 'start' and 'stop'"),
    ("zeros", (1, 2, 3, 4), None),
    ("linspace", (0, 1, 5, True, 9),
     "linspace() takes from 2 to 4 positional arguments but 5 were given"),
    ("set_num_threads", (1, 2),
     "set_num_threads() takes from 0 to 1 positional arguments but 2 were given"),
])
def test_missing_and_surplus_argument_texts(name, args, text):
    fn = _param_fn(name)
    msg = exc_text(fn, *args)
    if text is not None:
        assert msg == text
    else:
        assert msg.startswith(f"{name}() takes ") and msg.endswith("4 were given")


@pytest.mark.parametrize("name, kwargs, text", [
    ("linspace", dict(start=0, stop=1, nums=3),
     "linspace() got an unexpected keyword argument 'nums'"),
    ("meshgrid", dict(x=1), "meshgrid() got an unexpected keyword argument 'x'"),
])
def test_keyword_error_texts(name, kwargs, text):
    assert exc_text(_param_fn(name), **kwargs) == text


def test_missing_three_arguments_are_listed_with_oxford_comma():
    fn = _param_fn("interp")
    assert exc_text(fn) == ("interp() missing 3 required positional arguments: "
                            "'x', 'xp', and 'fp'")


def test_argument_note_names_the_parameter():
    fn = _param_fn("full")
    with pytest.raises(TypeError) as ei:
        fn((2,), "x")
    assert "while processing 'fill_value'" in getattr(ei.value, "__notes__", [])


# An ndarray where a number goes is refused as the interpreter refuses an
# object without a float slot, though its class now has one (which raises an
# error of its own).
@pytest.mark.parametrize("a", [t.array(0.5), t.array(1 + 2j), t.array([0.5, 1.5])],
                         ids=["0-d", "0-d complex", "1-d"])
@pytest.mark.parametrize("call, note", [
    (lambda a: t.full((3,), a), "fill_value"),
    (lambda a: t.zeros(2).fill(a), "value"),
    (lambda a: t.clip(t.zeros(2), a, 1.0), "a_min"),
    (lambda a: t.isclose(t.zeros(2), t.zeros(2), a), "rtol"),
    (lambda a: t.linspace(0.0, a, 3), "stop"),
    (lambda a: t.random.Generator(0).normal(a), "loc"),
    (lambda a: t.searchsorted(t.zeros(2), a), "v"),
])
def test_an_array_where_a_number_goes(a, call, note):
    with pytest.raises(TypeError) as ei:
        call(a)
    assert str(ei.value) == "must be real number, not ndarray"
    assert ei.value.__notes__ == [f"while processing '{note}'"]


def test_wrong_count_wins_over_bad_value():
    # the count is checked before any conversion
    assert "takes" in exc_text(t.array, object(), object())


def test_sequence_arguments_are_read_to_their_first_length():
    # each conversion appends an item like itself: the list would never end
    items = []

    class Index:
        def __index__(self):
            items.append(Index())
            return 1

    a = t.array([[1.0, 2.0], [3.0, 4.0]])
    items[:] = [Index(), Index()]
    assert t.getitem_scalar(a, items) == 4.0
    items[:] = [Index()]
    assert t.zeros(items).shape == (1,)

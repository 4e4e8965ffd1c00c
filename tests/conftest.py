import pytest

import trelvan as t


@pytest.fixture
def thresholds():
    """set_parallel_thresholds, with the settings restored after the test."""
    saved = t.get_parallel_thresholds()
    yield t.set_parallel_thresholds
    t.set_parallel_thresholds(**saved)

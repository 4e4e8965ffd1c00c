import pytest

import trelvan as t


@pytest.fixture
def thresholds():
    """set_parallel_thresholds, with the settings restored after the test."""
    saved = t.get_parallel_thresholds()
    yield t.set_parallel_thresholds
    t.set_parallel_thresholds(**saved)


@pytest.fixture
def under_exclusive_borrow():
    """Runs fn(a) while the array `a` is exclusively borrowed by its own fill()
    and returns what fn returned or raised."""
    def run(fn, a):
        seen = []

        class Probe:
            def __float__(self):
                try:
                    seen.append(fn(a))
                except Exception as e:  # noqa: BLE001 - the error is the result
                    seen.append(e)
                return 0.0

        a.fill(Probe())
        a.tolist()  # the borrow ends with the call
        return seen[0]
    return run

"""Shared fixtures: signals made here with numpy's seeded generator, and the
pelorin command (named by PELORIN_COMMAND) for comparing frames. The tests
import the SNR that every Python test shares from tests/support."""
import os
import shutil
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))


def music_like(count, seed=1):
    """Two sines and some noise, loud enough that every block takes a real predictor and shift."""
    rng = np.random.default_rng(seed)
    n = np.arange(count)
    wave = 9000 * np.sin(0.013 * n) + 4000 * np.sin(0.171 * n + 1.0) + rng.normal(0, 600, count)
    return np.clip(np.round(wave), -32768, 32767).astype(np.int16)


@pytest.fixture
def signal():
    return music_like(28 * 300 + 11)


@pytest.fixture
def command():
    path = os.environ.get("PELORIN_COMMAND") or shutil.which("pelorin")
    if not path:
        pytest.skip("the pelorin command is not built (PELORIN_COMMAND unset)")
    return path

"""Shared fixtures: signals made here with numpy's seeded generator, and the
pelorin command (named by PELORIN_COMMAND) for comparing frames."""
import os
import shutil

import numpy as np
import pytest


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

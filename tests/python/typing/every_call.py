"""A user's script that makes every call of the package, for the type
checkers: mypy --strict and pyright --strict must pass it as it is, and each
assert_type says what a checker must infer. It runs, too (writing in a
temporary folder), so that every line is also a valid call."""
import array
import math
import os
import tempfile
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple, assert_type

import numpy as np
import numpy.typing as npt

import pelorin

tone = np.array([round(12000 * math.sin(n / 10)) for n in range(2800)], dtype=np.int16)
floats: npt.NDArray[np.float32] = (tone / 32768).astype(np.float32)
stereo: npt.NDArray[np.float64] = np.stack([tone, tone], axis=1) / 32768

frames = pelorin.encode(tone)
assert_type(frames, bytes)
pelorin.encode(tone, "HIGH", 2, {0: 1}, False, dtype="int16", channel=None, mix=False, jobs=2)
pelorin.encode(floats, quality="Max", kinds=[0, 1, 2], jobs=None)
pelorin.encode(stereo, quality="reference", channel=1)
pelorin.encode(stereo, mix=True, kinds=np.array([0, 3], np.int8))
pelorin.encode([0.5] * 28, dtype="float32")
pelorin.encode([[1], [2], [3]])
pelorin.encode(array.array("h", [1, 2, 3]))
pelorin.encode(array.array("f", [0.5, -0.5]))
pelorin.encode(tone.tobytes(), dtype=np.int16)
pelorin.encode(memoryview(tone.tobytes()).cast("h"))
quality: pelorin.Quality = "high"
pelorin.encode(tone, quality)

assert_type(pelorin.decode(frames), npt.NDArray[np.int16])
assert_type(pelorin.decode(frames, dtype="int16"), npt.NDArray[np.int16])
assert_type(pelorin.decode(frames, dtype=np.float64), npt.NDArray[np.float64])
assert_type(pelorin.decode(bytearray(frames), length=2800, dtype="float32"), npt.NDArray[np.float32])
assert_type(pelorin.decode(memoryview(frames), dtype=np.dtype(np.float32)), npt.NDArray[np.float32])
assert_type(pelorin.decode(np.frombuffer(frames, np.uint8), dtype="float64"), npt.NDArray[np.float64])

summary = pelorin.info(frames, rate=22050)
assert_type(summary, pelorin.FramesInfo)
assert_type(summary["samples"], int)
assert_type(summary["duration_seconds"], Optional[float])
assert_type(summary["flags"], List[pelorin.FlaggedFrame])
assert_type(summary["bad_frames"][0:1], List[pelorin.BadFrame])
assert_type(summary["damage"]["bad_shift"], int)
everything: Dict[str, Any] = dict(summary)

with pelorin.Encoder("max", 1, None, True, channel=None, mix=False, jobs=4) as encoder:
    pieces: List[bytes] = [encoder.encode(piece) for piece in np.array_split(tone, 4)]
    pieces.append(encoder.encode(tone.tobytes(), dtype="int16"))
    assert_type(encoder.finish(), bytes)
pelorin.Encoder(quality="HIGH").close()

with tempfile.TemporaryDirectory() as folder:
    path = Path(folder) / "tone.frames"
    pelorin.write(path, tone, 22050, "high", 1, {0: 1}, True, dtype=None, channel=None, mix=False, jobs=None,
                  manifest=True)
    pelorin.write(os.path.join(folder, "mix.frames"), stereo, 8000, quality="REFERENCE", mix=True)
    samples, rate = pelorin.read(path)
    assert_type(samples, npt.NDArray[np.int16])
    assert_type(rate, int)
    assert_type(pelorin.read(str(path), rate=22050, dtype="float32"), Tuple[npt.NDArray[np.float32], int])
    assert_type(pelorin.read(path, dtype=np.float64)[0], npt.NDArray[np.float64])
    for block in pelorin.blocks(path, 1024):
        assert_type(block, npt.NDArray[np.int16])
    for block64 in pelorin.blocks(frames, blocksize=100, dtype=np.float64):
        assert_type(block64, npt.NDArray[np.float64])
    for block32 in pelorin.blocks(str(path), dtype="float32"):
        assert_type(block32, npt.NDArray[np.float32])

print(pelorin.__version__, pelorin.BLOCK_SAMPLES, pelorin.FRAME_BYTES, len(everything), len(samples), rate)

from typing import Any, Dict, Literal, Optional, Mapping, Sequence, Union

import numpy as np
import numpy.typing as npt

__version__: str
BLOCK_SAMPLES: int
FRAME_BYTES: int

Quality = Literal["reference", "high", "max"]
Samples = Union[npt.NDArray[np.int16], npt.NDArray[np.float32], npt.NDArray[np.float64]]
Kinds = Union[None, Mapping[int, int], Sequence[int], npt.NDArray[np.integer]]
FramesLike = Union[bytes, bytearray, memoryview, npt.NDArray[np.uint8]]

def encode(
    samples: Samples, quality: Quality = "reference", mode: int = 1, kinds: Kinds = None, end_frame: bool = True
) -> bytes:
    """Encode one channel into frames, byte for byte what `pelorin encode` writes."""

def decode(frames: FramesLike) -> npt.NDArray[np.int16]:
    """Decode every stream in the frames into 16-bit samples."""

def info(frames: FramesLike, rate: Optional[int] = None) -> Dict[str, Any]:
    """Summarise frames as `pelorin info --json` does (without "file")."""

class Encoder:
    """A stream encoded in chunks of any length, with the frames of one encode() call."""

    def __init__(
        self, quality: Quality = "reference", mode: int = 1, kinds: Kinds = None, end_frame: bool = True
    ) -> None: ...
    def encode(self, chunk: Samples) -> bytes:
        """Encode the next samples; returns the frames decided so far."""
    def finish(self) -> bytes:
        """Pad the last block; returns the remaining frames and the end frame."""

"""pelorin: signed 16-bit PCM to 16-byte frames of 28 four-bit codes, and back.

    >>> import numpy as np, pelorin
    >>> tone = (np.sin(np.arange(2800) / 10) * 12000).astype(np.int16)
    >>> frames = pelorin.encode(tone, quality="high")
    >>> len(frames) // pelorin.FRAME_BYTES     # 100 blocks and the end frame
    101
    >>> pelorin.decode(frames).shape
    (2800,)

Samples come as numpy reads them (arrays, lists, array.array, raw bytes with a
dtype) and as soundfile gives them: int16, int32 (32-bit PCM), or floats at
full scale 1.0, one channel or (frames, channels) with channel= or mix=.
Encoding and float conversion release the GIL, so threads encode in parallel.
"""

import array
import typing
from typing import Any, Dict, Literal, Optional, Union, overload

import numpy as np
import numpy.typing as npt

from . import _arguments as check

try:
    from . import _pelorin
except ImportError as _missing:
    raise ImportError(
        f"pelorin's compiled half (_pelorin) is not beside {__path__[0]}: this is the package's source folder, "
        "which runs only once built. Install it (see the README's Python section), or put a build's "
        "build/<dir>/python folder on PYTHONPATH, and do not run Python from inside python/."
    ) from _missing

__version__: str = _pelorin.__version__
BLOCK_SAMPLES: int = _pelorin.BLOCK_SAMPLES
FRAME_BYTES: int = _pelorin.FRAME_BYTES

# A union of one-word literals rather than Literal["reference", "high", "max"]:
# the same type to a checker, and one that mypy's stubtest can match at run time.
Quality = Union[Literal["reference"], Literal["high"], Literal["max"]]
Samples = Union[
    npt.NDArray[np.int16], npt.NDArray[np.int32], npt.NDArray[np.float32], npt.NDArray[np.float64],
    typing.Sequence[float], typing.Sequence[typing.Sequence[float]], array.array, bytes, bytearray, memoryview,
]
Kinds = Union[None, typing.Mapping[int, int], typing.Sequence[int], npt.NDArray[np.integer[Any]]]
FramesLike = Union[bytes, bytearray, memoryview, npt.NDArray[np.uint8]]
SampleType = Union[None, str, type, np.dtype[Any]]

__all__ = ["BLOCK_SAMPLES", "FRAME_BYTES", "Encoder", "FramesLike", "Kinds", "Quality", "Samples", "__version__",
           "decode", "encode", "info"]


def encode(samples: Samples, quality: Quality = "reference", mode: int = 1, kinds: Kinds = None,
           end_frame: bool = True, *, dtype: SampleType = None, channel: Optional[int] = None,
           mix: bool = False) -> bytes:
    """Encode one channel into frames, byte for byte what `pelorin encode` writes.

    samples: int16 samples, int32 ones (32-bit PCM as soundfile reads it with
      dtype='int32': rounded to their top 16 bits as the command rounds a
      32-bit file), or float32/float64 at full scale 1.0 (scaled by 32768,
      rounded half away from zero and clamped). Anything numpy reads as such an
      array: a list (ints are 16-bit samples), array.array, memoryview, or raw
      bytes with dtype= naming what they hold. 1-D, or (frames, channels) as
      soundfile gives it; any length, the last block padded with zeros.
    quality: "reference", "high" or "max".  mode: weighting mode 1 to 4.
    kinds: None, a dict of block index to kind, or a kind per block (0 to 4,
      the flags bytes 00, 01, 06, 02, 03); other blocks are kind 0.
    end_frame: append the end frame.
    dtype: what raw bytes hold, or a check of what an array holds.
    channel, mix: of several channels, encode channel N (from 1) or the mean of
      all, as the command's --channel N and --downmix do.
    """
    sample_type = check.sample_dtype(dtype)
    wanted, mixed = check.channel_choice(channel, mix)
    array = check.samples(samples, sample_type)
    column, mixed = check.channel_of(array, wanted, mixed)
    named, length = check.kinds(kinds)
    return _pelorin.encode(array, check.quality(quality), check.mode(mode), named, length,
                           check.flag(end_frame, "end_frame"), column, mixed)


@overload
def decode(frames: FramesLike, *, dtype: Literal["int16"] = ...) -> npt.NDArray[np.int16]: ...
@overload
def decode(frames: FramesLike, *, dtype: Literal["float32"]) -> npt.NDArray[np.float32]: ...
@overload
def decode(frames: FramesLike, *, dtype: Literal["float64"]) -> npt.NDArray[np.float64]: ...
@overload
def decode(frames: FramesLike, *, dtype: SampleType) -> npt.NDArray[Any]: ...
def decode(frames: FramesLike, *, dtype: SampleType = "int16") -> npt.NDArray[Any]:
    """Decode every stream in the frames, one after another, each from an empty
    history, as `pelorin decode` writes them.

    frames: bytes, bytearray, memoryview or a 1-D uint8 array.
    dtype: 'int16' (the default), or 'float32'/'float64' at full scale 1.0
      (the samples divided by 32768), as soundfile's read gives them.
    Raises ValueError at a bad frame or a stream cut short.
    """
    output = check.decode_dtype(dtype)
    samples = _pelorin.decode(check.frames(frames))
    if output is np.int16:
        return samples
    return np.multiply(samples, 1 / 32768, dtype=output)


def info(frames: FramesLike, rate: Optional[int] = None) -> Dict[str, Any]:
    """Summarise frames as `pelorin info --json` does, as a dict without "file":
    counts of block, end and bad frames, predictor and shift use, the first
    positions of end, flagged and bad frames. rate (Hz), when given, turns the
    sample count into a duration.
    """
    checked = check.frames(frames)
    result: Dict[str, Any] = _pelorin.info(checked, check.rate(rate))
    return result


class Encoder:
    """A stream encoded in chunks of any length: the frames are those of one
    encode() call on the whole sound.

        with pelorin.Encoder("max") as encoder:
            frames = b"".join(encoder.encode(chunk) for chunk in chunks) + encoder.finish()

    The options are encode()'s. encode(chunk) returns the frames decided so far
    (the newest block waits for the next chunk, and max holds back up to one
    segment, 16384 blocks, until the sound is known to be longer), finish() the
    rest and the end frame. Leaving
    a with block without finish() closes the encoder and raises ValueError, so
    that a stream's last frames are never lost unnoticed; close() drops a
    stream on purpose.
    """

    def __init__(self, quality: Quality = "reference", mode: int = 1, kinds: Kinds = None, end_frame: bool = True,
                 *, channel: Optional[int] = None, mix: bool = False) -> None:
        self._quality = check.quality(quality)
        self._mode = check.mode(mode)
        self._end_frame = check.flag(end_frame, "end_frame")
        self._channel, self._mix = check.channel_choice(channel, mix)
        named, length = check.kinds(kinds)
        self._kinds_named = len(named)
        self._channels: Optional[int] = None
        self._stream: Optional[Any] = _pelorin.StreamEncoder(self._quality, self._mode, named, length,
                                                             self._end_frame)
        self._samples_in = 0

    def encode(self, chunk: Samples, *, dtype: SampleType = None) -> bytes:
        """Encode the next samples (as encode() takes them, the same channels in
        every chunk); returns the frames decided so far."""
        stream = self._open("encode()")
        array = check.samples(chunk, check.sample_dtype(dtype), "chunk")
        channels = array.shape[1] if array.ndim == 2 else 1
        if self._channels is not None and channels != self._channels:
            raise ValueError(f"chunk has {channels} channels, the stream's earlier chunks {self._channels}")
        column, mixed = check.channel_of(array, self._channel, self._mix, "chunk")
        frames: bytes = stream.encode(array, column, mixed)
        self._channels = channels
        self._samples_in = stream.samples_in
        return frames

    def finish(self) -> bytes:
        """Pad the last block; returns the remaining frames and the end frame.
        The encoder is then done."""
        frames: bytes = self._open("finish()").finish()
        return frames

    def close(self) -> None:
        """Drop the stream, finished or not; any later call raises ValueError."""
        self._stream = None

    def __enter__(self) -> "Encoder":
        return self

    def __exit__(self, kind: Any, error: Any, trace: Any) -> None:
        unfinished = self._stream is not None and not self._stream.finished
        self.close()
        if unfinished and kind is None:
            raise ValueError("the with block ended before finish(): the stream's last frames and its end frame "
                             "were never returned (call close() to drop a stream on purpose)")

    def __repr__(self) -> str:
        state = "closed" if self._stream is None else ("finished" if self._stream.finished else "open")
        choice = f" channel={self._channel}" if self._channel is not None else (" mix=True" if self._mix else "")
        return (f"<pelorin.Encoder quality={self._quality!r} mode={self._mode} end_frame={self._end_frame}{choice}"
                f" kinds={self._kinds_named} named: {self._samples_in} samples in, {state}>")

    def _open(self, call: str) -> Any:
        if self._stream is None:
            raise ValueError(f"{call} on a closed Encoder: start a new Encoder for a new stream")
        return self._stream

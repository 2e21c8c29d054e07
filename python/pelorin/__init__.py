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
write() and read() handle frame files with their manifests as the pelorin
command does, and blocks() reads a long one a piece at a time. Encoding, the
segments of max on threads (jobs=) and float conversion release the GIL.
"""

import array
import os
import typing
import warnings
from typing import Any, Dict, List, Literal, Optional, Tuple, Type, TypedDict, Union, overload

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

# The names read in any case, as the command reads --quality (the same code
# reads both); a checker knows the three spellings people write. A union of
# one-word literals: the same type to a checker as one Literal of all, and
# one that mypy's stubtest can match at run time.
Quality = Union[
    Literal["reference"], Literal["high"], Literal["max"],
    Literal["Reference"], Literal["High"], Literal["Max"],
    Literal["REFERENCE"], Literal["HIGH"], Literal["MAX"],
]
Samples = Union[
    npt.NDArray[np.int16], npt.NDArray[np.int32], npt.NDArray[np.float32], npt.NDArray[np.float64],
    typing.Sequence[float], typing.Sequence[typing.Sequence[float]], "array.array[int]", "array.array[float]",
    bytes, bytearray, memoryview,
]
Kinds = Union[None, typing.Mapping[int, int], typing.Sequence[int], npt.NDArray[np.integer[Any]]]
FramesLike = Union[bytes, bytearray, memoryview, npt.NDArray[np.uint8]]
SampleType = Union[None, str, Type[Any], "np.dtype[Any]"]
Path = Union[str, "os.PathLike[str]"]
# What decode(), read() and blocks() take as dtype=, by the type each gives.
Int16Type = Union[Literal["int16"], Type[np.int16], "np.dtype[np.int16]"]
Float32Type = Union[Literal["float32"], Type[np.float32], "np.dtype[np.float32]"]
Float64Type = Union[Literal["float64"], Type[np.float64], "np.dtype[np.float64]"]


class FlaggedFrame(TypedDict):
    frame: int
    flags: int


class Damage(TypedDict):
    bad_predictor: int
    bad_shift: int


class BadFrame(TypedDict):
    frame: int
    problem: str
    predictor: int
    shift: int


class FramesInfo(TypedDict):
    """What info() says of frames: the fields of `pelorin info --json` but "file"."""
    bytes: int
    frames: int
    block_frames: int
    samples: int
    rate: Optional[int]
    duration_seconds: Optional[float]
    predictors: List[int]
    shifts: List[int]
    end_frame_count: int
    end_frames: List[int]
    flagged_frame_count: int
    flags: List[FlaggedFrame]
    bad_frame_count: int
    damage: Damage
    bad_frames: List[BadFrame]
    trailing_bytes: int
    listed_at_most: int
    valid: bool


__all__ = ["BLOCK_SAMPLES", "FRAME_BYTES", "BadFrame", "Damage", "Encoder", "FlaggedFrame", "Float32Type",
           "Float64Type", "FramesInfo", "FramesLike", "Int16Type", "Kinds", "Path", "Quality", "SampleType",
           "Samples", "__version__", "blocks", "decode", "encode", "info", "read", "write"]


EncodeCall = Tuple[str, int, Dict[int, int], int, bool, int, bool]


def _encode_call(quality: Any, mode: Any, kinds: Any, end_frame: Any, jobs: Any, noise_shaping: Any) -> EncodeCall:
    """How the compiled half takes an encode's options, each checked."""
    named, length = check.kinds(kinds)
    setting = check.quality(quality)
    return (setting, check.mode(mode), named, length, check.flag(end_frame, "end_frame"), check.jobs(jobs),
            check.noise_shaping(noise_shaping, setting))


def encode(samples: Samples, quality: Quality = "reference", mode: int = 1, kinds: Kinds = None,
           end_frame: bool = True, *, dtype: SampleType = None, channel: Optional[int] = None,
           mix: bool = False, jobs: Optional[int] = None, noise_shaping: bool = False) -> bytes:
    """Encode one channel into frames, byte for byte what `pelorin encode` writes.

    samples: int16 samples, int32 ones (32-bit PCM as soundfile reads it with
      dtype='int32': rounded to their top 16 bits as the command rounds a
      32-bit file), or float32/float64 at full scale 1.0 (scaled by 32768,
      rounded half away from zero and clamped). Anything numpy reads as such an
      array: a list (ints are 16-bit samples), array.array, memoryview, or raw
      bytes with dtype= naming what they hold. 1-D, or (frames, channels) as
      soundfile gives it; any length, the last block padded with zeros.
    quality: "reference", "high" or "max", in any case.  mode: weighting mode 1 to 4.
    kinds: None, a dict of block index to kind, or a kind per block (0 to 4,
      the flags bytes 00, 01, 06, 02, 03); other blocks are kind 0.
    end_frame: append the end frame.
    dtype: what raw bytes hold, or a check of what an array holds.
    channel, mix: of several channels, encode channel N (from 1) or the mean of
      all, as the command's --channel N and --downmix do.
    jobs: threads for the segments of a long sound at max (None: one a core,
      as the command's -j); the frames are the same for any number.
    noise_shaping: at high or max, put the noise where the sound masks it,
      as the command's --noise-shaping: less plain SNR, closer to the ear.
    """
    sample_type = check.sample_dtype(dtype)
    wanted, mixed = check.channel_choice(channel, mix)
    call = _encode_call(quality, mode, kinds, end_frame, jobs, noise_shaping)
    array = check.samples(samples, sample_type)
    column, mixed = check.channel_of(array, wanted, mixed)
    frames: bytes = _pelorin.encode(array, call, column, mixed)
    return frames


def write(path: Path, samples: Samples, rate: int, quality: Quality = "reference", mode: int = 1,
          kinds: Kinds = None, end_frame: bool = True, *, dtype: SampleType = None, channel: Optional[int] = None,
          mix: bool = False, jobs: Optional[int] = None, manifest: bool = True, noise_shaping: bool = False) -> None:
    """Encode one channel into the frame file path and its manifest
    path + ".json", the files `pelorin encode - -o path` writes for the same
    samples at rate Hz on standard input, so that `pelorin decode` and
    `pelorin info` (and read()) know their rate and true length. Both appear
    whole or not at all. The options are encode()'s; manifest=False writes
    the frames alone (and removes an old manifest beside them), as the
    command's --no-manifest; the manifest is a file of its own, so a FIFO,
    device or directory at its name, a link from it to the frame file, or a
    name too long for the file system, is an OSError before anything is
    written, as the command refuses them. What the command would warn of is a UserWarning;
    a file that cannot be written, an OSError naming it.
    """
    target = check.path(path)
    frames_rate = check.required_rate(rate)
    sample_type = check.sample_dtype(dtype)
    wanted, mixed = check.channel_choice(channel, mix)
    call = _encode_call(quality, mode, kinds, end_frame, jobs, noise_shaping)
    keep = check.flag(manifest, "manifest")
    array = check.samples(samples, sample_type)
    column, mixed = check.channel_of(array, wanted, mixed)
    # The manifest names the channel taken from several, as the command's does.
    recorded = wanted if wanted is not None and array.ndim == 2 and array.shape[1] > 1 else 0
    for warning in _pelorin.write(target, array, frames_rate, call, column, mixed, recorded, keep):
        warnings.warn(warning, stacklevel=2)


def _converted(samples: npt.NDArray[np.int16], output: Any) -> npt.NDArray[Any]:
    if output is np.int16:
        return samples
    return np.multiply(samples, 1 / 32768, dtype=output)


@overload
def decode(frames: FramesLike, *, length: Optional[int] = ...,
           dtype: Int16Type = ...) -> npt.NDArray[np.int16]: ...
# numpy's stubs make float32 a kind of float64 (their bit widths are classes
# that derive from each other), so a checker sees these overlap.
@overload
def decode(frames: FramesLike, *, length: Optional[int] = ...,  # type: ignore[misc]
           dtype: Float32Type) -> npt.NDArray[np.float32]: ...
@overload
def decode(frames: FramesLike, *, length: Optional[int] = ..., dtype: Float64Type) -> npt.NDArray[np.float64]: ...
@overload
def decode(frames: FramesLike, *, length: Optional[int] = ..., dtype: SampleType) -> npt.NDArray[Any]: ...
def decode(frames: FramesLike, *, length: Optional[int] = None, dtype: SampleType = "int16") -> npt.NDArray[Any]:
    """Decode every stream in the frames, one after another, each from an empty
    history, as `pelorin decode` writes them.

    frames: bytes, bytearray, memoryview or a 1-D uint8 array.
    length: the sound's true length (a manifest's "samples"), to which the
      samples are cut; it falls in the last block, whose padding it drops.
      None: every sample, the padding too.
    dtype: 'int16' (the default), or 'float32'/'float64' at full scale 1.0
      (the samples divided by 32768), as soundfile's read gives them.
    Raises ValueError at a bad frame, a stream cut short or a wrong length.
    """
    output = check.decode_dtype(dtype)
    samples = _pelorin.decode(check.frames(frames), check.length(length))
    return _converted(samples, output)


def _told(decoder: Any, callers: int) -> None:
    """Warns of what the decoder found, at the user's line: callers frames up."""
    for warning in decoder.take_warnings():
        warnings.warn(warning, stacklevel=callers + 2)


@overload
def read(path: Path, *, rate: Optional[int] = ..., dtype: Int16Type = ...) -> Tuple[npt.NDArray[np.int16], int]: ...
@overload
def read(path: Path, *, rate: Optional[int] = ...,  # type: ignore[misc]
         dtype: Float32Type) -> Tuple[npt.NDArray[np.float32], int]: ...
@overload
def read(path: Path, *, rate: Optional[int] = ..., dtype: Float64Type) -> Tuple[npt.NDArray[np.float64], int]: ...
@overload
def read(path: Path, *, rate: Optional[int] = ..., dtype: SampleType) -> Tuple[npt.NDArray[Any], int]: ...
def read(path: Path, *, rate: Optional[int] = None, dtype: SampleType = "int16") -> Tuple[npt.NDArray[Any], int]:
    """Read a frame file as `pelorin decode` does: (samples, rate), the
    samples cut to the true length its manifest (path + ".json") gives, after
    the manifest is found to describe this very file. Without a manifest,
    every sample, at the rate given (rate= is needed then); a rate given that
    differs from the manifest's wins, with a UserWarning. dtype as decode()'s.
    A write() or `pelorin encode` of the same files meanwhile gives the old
    pair or the new: both are opened under a lock their writers honour.
    A file that cannot be read, or whose manifest does not fit it, is an
    OSError naming it, in the command's words.
    """
    source = check.path(path)
    wanted = check.rate(rate)
    output = check.decode_dtype(dtype)
    decoder = _pelorin.FrameDecoder(source, wanted or 0)
    _told(decoder, 1)
    if decoder.rate == 0:
        raise ValueError(f"{os.fsdecode(source)}: frame files do not record their rate, and there is no manifest "
                         f"{decoder.manifest_name}; give rate=HZ")
    samples = decoder.read_all()
    return _converted(samples, output), int(decoder.rate)


@overload
def blocks(source: Union[Path, FramesLike], blocksize: int = ..., *,
           dtype: Int16Type = ...) -> typing.Iterator[npt.NDArray[np.int16]]: ...
@overload
def blocks(source: Union[Path, FramesLike], blocksize: int = ..., *,  # type: ignore[misc]
           dtype: Float32Type) -> typing.Iterator[npt.NDArray[np.float32]]: ...
@overload
def blocks(source: Union[Path, FramesLike], blocksize: int = ..., *,
           dtype: Float64Type) -> typing.Iterator[npt.NDArray[np.float64]]: ...
@overload
def blocks(source: Union[Path, FramesLike], blocksize: int = ..., *,
           dtype: SampleType) -> typing.Iterator[npt.NDArray[Any]]: ...
def blocks(source: Union[Path, FramesLike], blocksize: int = 65536, *,
           dtype: SampleType = "int16") -> typing.Iterator[npt.NDArray[Any]]:
    """Decode a long sound a piece at a time, as soundfile's blocks(): arrays
    of blocksize samples, the last one shorter. source is a frame file's name
    (read as read() reads it, cut to its manifest's length, a chunk at a time
    so that memory stays the same whatever its length), or frames in memory
    (as decode() reads them). The arguments are checked, and the file opened
    and held to its manifest, when blocks() is called; a bad frame stops the
    blocks where it is, and a file changed in place while it is read (the
    pieces mixing two files) ends them in an OSError. dtype as decode()'s.
    """
    count = check.blocksize(blocksize)
    output = check.decode_dtype(dtype)
    if isinstance(source, (str, os.PathLike)):
        return _file_blocks(check.path(source, "source"), count, output)
    accepts = "a frame file's name (str or os.PathLike) or frames (bytes, bytearray, memoryview, a uint8 array)"
    return _memory_blocks(check.frames(source, "source", accepts), count, output)


def _file_blocks(path: bytes, count: int, output: Any) -> typing.Iterator[npt.NDArray[Any]]:
    decoder = _pelorin.FrameDecoder(path, 0)
    _told(decoder, 2)
    return _pieces(decoder, count, output)


def _memory_blocks(frames: Any, count: int, output: Any) -> typing.Iterator[npt.NDArray[Any]]:
    return _pieces(_pelorin.FrameDecoder(frames), count, output)


def _pieces(decoder: Any, count: int, output: Any) -> typing.Iterator[npt.NDArray[Any]]:
    while True:
        samples = decoder.read(count)
        if not len(samples):
            return
        yield _converted(samples, output)


def info(frames: FramesLike, rate: Optional[int] = None) -> FramesInfo:
    """Summarise frames as `pelorin info --json` does, as a dict without "file":
    counts of block, end and bad frames, predictor and shift use, the first
    positions of end, flagged and bad frames. rate (Hz), when given, turns the
    sample count into a duration.
    """
    checked = check.frames(frames)
    result: FramesInfo = _pelorin.info(checked, check.rate(rate))
    return result


class Encoder:
    """A stream encoded in chunks of any length: the frames are those of one
    encode() call on the whole sound.

        with pelorin.Encoder("max") as encoder:
            frames = b"".join(encoder.encode(chunk) for chunk in chunks) + encoder.finish()

    The options are encode()'s. encode(chunk) returns the frames decided so far
    (the newest block waits for the next chunk, and max holds back up to one
    segment, 16384 blocks, until the sound is known to be longer, and with
    jobs= up to that many segments while they are encoded), finish() the
    rest and the end frame. Leaving a with block without finish() closes the
    encoder and raises ValueError, so that a stream's last frames are never
    lost unnoticed; close() drops a stream on purpose. An Encoder holds one
    stream in progress: it cannot be copied or pickled.
    """

    def __init__(self, quality: Quality = "reference", mode: int = 1, kinds: Kinds = None, end_frame: bool = True,
                 *, channel: Optional[int] = None, mix: bool = False, jobs: Optional[int] = None,
                 noise_shaping: bool = False) -> None:
        self._channel, self._mix = check.channel_choice(channel, mix)
        call = _encode_call(quality, mode, kinds, end_frame, jobs, noise_shaping)
        self._quality, self._mode, named, _, self._end_frame, _, self._noise_shaping = call
        self._kinds_named = len(named)
        self._channels: Optional[int] = None
        self._stream: Optional[Any] = _pelorin.StreamEncoder(call)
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
        shaped = " noise_shaping=True" if self._noise_shaping else ""
        return (f"<pelorin.Encoder quality={self._quality!r}{shaped} mode={self._mode} end_frame={self._end_frame}{choice}"
                f" kinds={self._kinds_named} named: {self._samples_in} samples in, {state}>")

    # copy, deepcopy and pickle all ask for this first.
    def __reduce_ex__(self, protocol: typing.SupportsIndex) -> Any:
        raise TypeError("a pelorin.Encoder cannot be copied or pickled: it holds one stream in progress, which "
                        "two encoders cannot share; start a new Encoder and give it the samples")

    def _open(self, call: str) -> Any:
        if self._stream is None:
            raise ValueError(f"{call} on a closed Encoder: start a new Encoder for a new stream")
        return self._stream

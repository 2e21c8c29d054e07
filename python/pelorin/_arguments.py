"""Checks every argument of the package's calls before the compiled half sees
it, so that a wrong one raises a short TypeError or ValueError that names the
parameter and says what it takes. Messages show a value's type, and its repr
only when that is short: a wrong argument beside 60 MB of frames must not make
a 60 MB message.
"""

import collections.abc
import operator
import os
from typing import Any, Dict, Optional, Tuple

import numpy as np
import numpy.typing as npt

KIND_COUNT = 5
SAMPLE_DTYPES = (np.dtype(np.int16), np.dtype(np.int32), np.dtype(np.float32), np.dtype(np.float64))
DECODE_DTYPES = {"int16": np.int16, "float32": np.float32, "float64": np.float64}
# No sound has this many blocks; a larger index is a mistake, not a block.
BLOCK_LIMIT = 2**62
# The command's bounds: -j takes 1 to 1024 threads; a rate is 1 Hz to the
# pipeline's highest, which the compiled half gives (see rate()).
# blocks() hands over arrays of at most this many samples (2 GiB of int16).
BLOCKSIZE_LIMIT = 2**30


def shown(value: Any) -> str:
    """The value as a message shows it: its repr when short, else its type."""
    if isinstance(value, np.ndarray):
        return f"an array of {value.dtype} with shape {value.shape}"
    name = type(value).__name__
    if isinstance(value, np.generic):
        name = f"numpy {name} scalar"
    text = repr(value) if isinstance(value, (bool, int, float, str, bytes, type(None), np.generic)) else ""
    if text and len(text) <= 40:
        return text if not isinstance(value, np.generic) else f"a {name} ({text})"
    return ("an " if name[0].lower() in "aeiou" else "a ") + name


def whole_number(value: Any, name: str, accepts: str) -> int:
    """An int or numpy integer, never a bool, a float or a string of digits."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be {accepts}, not {shown(value)}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be {accepts}, not {shown(value)}") from None


def quality(value: Any) -> str:
    accepts = "'reference', 'high' or 'max'"
    if not isinstance(value, str):
        raise TypeError(f"quality must be {accepts}, not {shown(value)}")
    # The names are the command's, read in any case as --quality reads them;
    # the compiled half holds them, imported here because it loads after this module.
    from . import _pelorin

    name = _pelorin.quality_name(value)
    if name is None:
        raise ValueError(f"quality must be {accepts}, not {shown(value)}")
    return name


def _in_range(number: int, name: str, setting: str) -> int:
    """number within the range of the command's --setting, which the compiled
    half gives from the table every door reads, or a ValueError in its words."""
    from . import _pelorin

    lowest, highest, accepted = _pelorin.setting_limits(setting)
    if not lowest <= number <= highest:
        raise ValueError(f"{name} must be {accepted}, not {number}")
    return number


def mode(value: Any) -> int:
    number = whole_number(value, "mode", "a weighting mode 1 to 4 (an int)")
    return _in_range(number, "mode", "mode")


def flag(value: Any, name: str) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {shown(value)}")
    return bool(value)


def noise_shaping(value: Any, setting: str) -> bool:
    """noise_shaping, for a quality already checked: only high and max search with it."""
    shaped = flag(value, "noise_shaping")
    if shaped and setting == "reference":
        raise ValueError("noise_shaping needs quality 'high' or 'max', not 'reference'")
    return shaped


def rate(value: Any) -> Optional[int]:
    if value is None:
        return None
    return _rate(value, "None or a whole number of Hz (an int)")


def required_rate(value: Any) -> int:
    return _rate(value, "a whole number of Hz (an int)")


def _rate(value: Any, accepts: str) -> int:
    number = whole_number(value, "rate", accepts)
    return _in_range(number, "rate", "rate")


def jobs(value: Any) -> int:
    """Threads for the segments of a long sound at max, as the command's -j."""
    from . import _pelorin

    if value is None:
        return int(_pelorin.DEFAULT_JOBS)
    number = whole_number(value, "jobs", "None (one a core) or a number of threads (an int)")
    return _in_range(number, "jobs", "jobs")


def length(value: Any) -> Optional[int]:
    if value is None:
        return None
    number = whole_number(value, "length", "None or a number of samples (an int)")
    if not 0 <= number < 2**63:
        raise ValueError(f"length must be a number of samples from 0, not {number}")
    return number


def blocksize(value: Any) -> int:
    number = whole_number(value, "blocksize", "a number of samples (an int)")
    if not 1 <= number <= BLOCKSIZE_LIMIT:
        raise ValueError(f"blocksize must be 1 to {BLOCKSIZE_LIMIT} samples, not {number}")
    return number


def path(value: Any, name: str = "path") -> bytes:
    """A file name as the file system spells it: str or os.PathLike, not bytes
    (which blocks() reads as frames) and not '-' (standard input or output)."""
    if isinstance(value, (bytes, bytearray, memoryview)) or not isinstance(value, (str, os.PathLike)):
        raise TypeError(f"{name} must be a file name (str or os.PathLike), not {shown(value)}")
    spelled = os.fspath(value)
    if not isinstance(spelled, str):
        raise TypeError(f"{name} must be a file name (str or os.PathLike of str), not {shown(value)}")
    if spelled in ("", "-"):
        raise ValueError(f"{name} must name a file, not {spelled!r}; frames in memory go through encode() and decode()")
    if "\0" in spelled:
        raise ValueError(f"{name} holds a NUL character, which no file name can")
    return os.fsencode(spelled)


def _kind(value: Any, block: int) -> int:
    kind = whole_number(value, f"kinds: the kind of block {block}", "an int 0 to 4")
    if not 0 <= kind < KIND_COUNT:
        raise ValueError(f"kinds: block {block} has kind {kind}; kinds are 0 to 4 (flags bytes 00, 01, 06, 02, 03)")
    return kind


def kinds(value: Any) -> Tuple[Dict[int, int], int]:
    """The blocks named, as block index to kind, and the length of a kind per
    block (0 for None or a mapping): what the compiled half takes."""
    accepts = "None, a dict of block index to kind, or a sequence or 1-D integer array of a kind per block"
    if value is None:
        return {}, 0
    if isinstance(value, collections.abc.Mapping):
        named = {}
        for block, kind in value.items():
            index = whole_number(block, "kinds: a block index", "an int from 0")
            if index < 0:
                raise ValueError(f"kinds: block index {index} is negative")
            if index >= BLOCK_LIMIT:
                raise ValueError(f"kinds names block {index}, past the end of any sound")
            named[index] = _kind(kind, index)
        return named, 0
    if isinstance(value, np.ndarray):
        if value.dtype.kind not in "iu":
            raise TypeError(f"kinds must be {accepts}, not {shown(value)}")
        if value.ndim != 1:
            raise ValueError(f"kinds must be one kind per block (1-D), not {shown(value)}")
        bad = np.flatnonzero((value < 0) | (value >= KIND_COUNT))
        if len(bad):
            _kind(int(value[bad[0]]), int(bad[0]))
        return {int(block): int(value[block]) for block in np.flatnonzero(value)}, len(value)
    if isinstance(value, (str, bytes, bytearray)) or not isinstance(value, collections.abc.Sequence):
        raise TypeError(f"kinds must be {accepts}, not {shown(value)}")
    each = [_kind(kind, block) for block, kind in enumerate(value)]
    return {block: kind for block, kind in enumerate(each) if kind}, len(each)


def channel_choice(channel: Any, mix: Any) -> Tuple[Optional[int], bool]:
    mix = flag(mix, "mix")
    if channel is None:
        return None, mix
    number = whole_number(channel, "channel", "None or a channel number from 1 (an int)")
    _in_range(number, "channel", "channel")
    if mix:
        raise ValueError("channel and mix=True exclude each other: encode one channel or the mean of all")
    return number, mix


def _bytes_like(value: Any) -> bool:
    if isinstance(value, (bytes, bytearray)):
        return True
    return isinstance(value, memoryview) and value.format in ("B", "b", "c")


def _from_sequence(value: Any, dtype: Optional["np.dtype[Any]"], name: str) -> npt.NDArray[Any]:
    """A list or tuple of Python numbers: ints are 16-bit samples (32-bit ones
    with dtype='int32'), floats are at full scale 1.0. Other sequences
    (array.array) keep the type numpy reads them as."""
    try:
        array = np.asarray(value)
    except ValueError as error:  # ragged rows
        raise ValueError(f"{name}: {error}") from None
    # Python's own ints, which numpy makes int64 whatever they hold: a list, a
    # tuple, a range. array.array and other typed sequences keep their type.
    python_ints = isinstance(value, (list, tuple, range)) and array.dtype.kind in "iu"
    if python_ints and array.dtype not in SAMPLE_DTYPES[:2]:
        target = dtype if dtype is not None else np.dtype(np.int16)
        if target.kind != "i":
            return array.astype(target)
        limits = np.iinfo(target)
        outside = np.flatnonzero((array < limits.min) | (array > limits.max))
        if len(outside):
            index = np.unravel_index(outside[0], array.shape)
            place = ", ".join(str(int(i)) for i in index)
            raise ValueError(f"{name}[{place}] is {int(array[index])}, outside {target} "
                             f"({limits.min} to {limits.max})")
        return array.astype(target)
    if dtype is not None and array.dtype.kind == "f" and dtype.kind == "f":
        return array.astype(dtype)
    return array


def sample_dtype(value: Any) -> Optional["np.dtype[Any]"]:
    if value is None:
        return None
    try:
        dtype = np.dtype(value)
    except TypeError:
        raise TypeError(f"dtype must be None, 'int16', 'int32', 'float32' or 'float64', not {shown(value)}") from None
    if dtype.newbyteorder("=") not in SAMPLE_DTYPES:
        raise ValueError(f"dtype must be int16, int32, float32 or float64, not {dtype}")
    return dtype


def samples(value: Any, dtype: Optional["np.dtype[Any]"], name: str = "samples") -> npt.NDArray[Any]:
    """A 1-D or (frames, channels) array of native int16, int32, float32 or
    float64, from anything numpy reads as an array without casting."""
    accepts = ("an array of int16, int32 (32-bit PCM) or float32/float64 samples at full scale 1.0, "
               "1-D or (frames, channels)")
    if isinstance(value, np.ma.MaskedArray):
        raise TypeError(f"{name} is a masked array, whose masked samples have no value; "
                        f"fill them first, e.g. {name}.filled(0)")
    if _bytes_like(value):
        if dtype is None:
            raise TypeError(f"{name} is raw bytes ({type(value).__name__}); say what they hold with "
                            "dtype='int16' (or 'int32', 'float32', 'float64', '>i2' for big-endian)")
        if len(memoryview(value).cast("B")) % dtype.itemsize:
            raise ValueError(f"{name} holds {len(memoryview(value).cast('B'))} bytes, not a whole number of "
                             f"{dtype.itemsize}-byte samples")
        array = np.frombuffer(value, dtype=dtype)
    elif isinstance(value, np.ndarray):
        array = value
    elif isinstance(value, (str, type(None), bool, int, float, np.generic)):
        raise TypeError(f"{name} must be {accepts}, not {shown(value)}")
    elif isinstance(value, collections.abc.Iterator):
        # numpy would read it as one object, not as the numbers it yields.
        raise TypeError(f"{name} must be {accepts}, not {shown(value)}: an iterator is read once, so make it "
                        f"an array first, e.g. np.fromiter({name}, np.int16)")
    elif isinstance(value, (collections.abc.Sequence)) and not isinstance(value, memoryview):
        array = _from_sequence(value, dtype, name)
    else:
        try:
            array = np.asarray(value)
        except (TypeError, ValueError) as error:
            raise TypeError(f"{name} must be {accepts}, not {shown(value)}, which numpy cannot read as an array "
                            f"({_first_line(error)})") from None
    if array.dtype == object:
        raise TypeError(f"{name} must be {accepts}, not {shown(value)}, which numpy reads as objects "
                        "(not numbers, mixed types, or ints past 64 bits)")
    if array.dtype.newbyteorder("=") not in SAMPLE_DTYPES:
        raise TypeError(f"{name} must be {accepts}, not {shown(array)}")
    if dtype is not None and array.dtype.newbyteorder("=") != dtype.newbyteorder("="):
        raise TypeError(f"{name} holds {array.dtype}, but dtype says {dtype}: convert the samples yourself "
                        "if that is meant")
    if array.ndim not in (1, 2):
        raise ValueError(f"{name} must be 1-D or (frames, channels), not {array.ndim}-D "
                         f"(shape {array.shape})")
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    return array


def _first_line(error: Exception) -> str:
    text = str(error).splitlines()[0] if str(error) else type(error).__name__
    return text if len(text) <= 80 else text[:77] + "..."


def channel_of(array: npt.NDArray[Any], channel: Optional[int], mix: bool, name: str = "samples") -> Tuple[int, bool]:
    """The column to encode (from 0) and whether to mix, as the command's
    --channel N and --downmix choose from a file's channels."""
    channels = array.shape[1] if array.ndim == 2 else 1
    if channels == 0:
        raise ValueError(f"{name} has no channels (shape {array.shape})")
    if channel is not None and channel > channels:
        raise ValueError(f"{name} has no channel {channel}, only {channels}")
    if channels > 1 and channel is None and not mix:
        hint = ""
        if array.shape[0] < channels:
            hint = f"; if the rows are channels, pass {name}.T (soundfile's layout is (frames, channels))"
        raise ValueError(f"{name} has {channels} channels (shape {array.shape}); choose one with channel=N "
                         f"(1 to {channels}) or mix them with mix=True{hint}")
    return (channel - 1 if channel is not None else 0), mix and channels > 1


def frames(value: Any, name: str = "frames", accepts: str = "bytes, bytearray, memoryview or a 1-D uint8 array") -> Any:
    if isinstance(value, np.ndarray):
        if value.dtype != np.uint8 or value.ndim != 1:
            raise TypeError(f"{name} must be {accepts}, not {shown(value)}; pass its bytes, e.g. {name}.tobytes()")
        if not value.flags.c_contiguous:
            raise TypeError(f"{name} must be contiguous bytes, not a strided view; pass {name}.tobytes()")
        return value
    if isinstance(value, (bytes, bytearray)):
        return value
    if isinstance(value, memoryview):
        if value.itemsize != 1 or value.ndim != 1:
            layout = f"of shape {tuple(value.shape or ())} " if value.ndim != 1 else ""
            raise TypeError(f"{name} must be {accepts}, not a memoryview {layout}of {value.itemsize}-byte items "
                            f"({value.format!r}); pass its bytes, e.g. {name}.cast('B') or bytes({name})")
        if not value.c_contiguous:
            raise TypeError(f"{name} must be contiguous bytes, not a strided view; pass bytes({name})")
        return value
    raise TypeError(f"{name} must be {accepts}, not {shown(value)}")


def decode_dtype(value: Any) -> Any:
    accepts = "'int16', 'float32' or 'float64'"
    if value is None:
        raise TypeError(f"dtype must be {accepts}, not None")
    try:
        name = np.dtype(value).name
    except TypeError:
        raise TypeError(f"dtype must be {accepts}, not {shown(value)}") from None
    if name not in DECODE_DTYPES:
        raise ValueError(f"dtype must be {accepts}, not {shown(value)}")
    return DECODE_DTYPES[name]

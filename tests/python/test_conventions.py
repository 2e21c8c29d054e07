"""The package behaves as numpy and soundfile users expect: array-likes read as
numpy reads them, int32 and (frames, channels) samples as soundfile gives them
and as the command encodes the same file, decode(dtype=) as soundfile's read,
and an Encoder that is a context manager with a useful repr and real
signatures."""
import array
import inspect
import os
import pydoc
import subprocess
import sys
import wave
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import pelorin
from conftest import music_like

SOURCE_PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python")


@pytest.fixture
def tone():
    return music_like(28 * 40 + 9, seed=3)


ARRAY_LIKES = [
    ("list", lambda s: [int(v) for v in s], {}),
    ("tuple", lambda s: tuple(int(v) for v in s), {}),
    ("array.array", lambda s: array.array("h", s.tobytes()), {}),
    ("memoryview of int16", lambda s: memoryview(s), {}),
    ("bytes", lambda s: s.tobytes(), {"dtype": "int16"}),
    ("bytearray", lambda s: bytearray(s.tobytes()), {"dtype": np.int16}),
    ("big-endian bytes", lambda s: s.astype(">i2").tobytes(), {"dtype": ">i2"}),
    ("memoryview of bytes", lambda s: memoryview(s.tobytes()), {"dtype": "int16"}),
    ("float list", lambda s: [float(v) / 32768 for v in s], {}),
    ("float list as float32", lambda s: [float(v) / 32768 for v in s], {"dtype": "float32"}),
    ("(n, 1) column", lambda s: s[:, None], {}),
    ("(n, 1) of lists", lambda s: [[int(v)] for v in s], {}),
    ("column of a Fortran array", lambda s: np.asfortranarray(np.stack([s, -s], 1)), {"channel": 1}),
    # Its first column is side by side in memory, but a mix reads every column.
    ("mix of a Fortran array", lambda s: np.asfortranarray(np.stack([s + 100, s - 100], 1)), {"mix": True}),
    ("misaligned int16", lambda s: np.frombuffer(b"\0" + s.tobytes(), np.int16, offset=1), {}),
    ("array and a matching dtype", lambda s: s, {"dtype": "int16"}),
]


def test_a_range_reads_as_the_list_of_its_ints():
    assert pelorin.encode(range(-3000, 3000, 7)) == pelorin.encode(list(range(-3000, 3000, 7)))


@pytest.mark.parametrize("make, options", [case[1:] for case in ARRAY_LIKES], ids=[case[0] for case in ARRAY_LIKES])
def test_array_likes_give_the_frames_of_the_int16_array(tone, make, options):
    assert pelorin.encode(make(tone), quality="high", **options) == pelorin.encode(tone, quality="high")


@pytest.mark.parametrize("make, options", [
    (lambda s: s.astype(np.float32) / 32768, {}),
    (lambda s: s.astype(np.int32) * 65536, {}),
    (lambda s: np.stack([-s, s], 1), {"channel": 2}),
    (lambda s: np.stack([s, s], 1).astype(np.float64) / 32768, {"mix": True}),
], ids=["float32", "int32", "channel", "mix"])
def test_long_converted_input_gives_the_frames_of_the_int16_array(make, options):
    # Converted input goes to the encoder in slices: this sound is several, and a part of one.
    long = music_like(28 * 2500 + 13, seed=8)
    expected = pelorin.encode(long, quality="high")
    assert pelorin.encode(make(long), quality="high", **options) == expected
    encoder = pelorin.Encoder("high", **options)
    assert b"".join(encoder.encode(part) for part in np.array_split(make(long), 2)) + encoder.finish() == expected


def top_sixteen_rounded(values):
    """32-bit PCM to 16 bits as the command has it: value / 65536 rounded half
    away from zero, then clipped."""
    wide = values.astype(np.int64)
    magnitude = (np.abs(wide) + 32768) // 65536
    return np.clip(np.sign(wide) * magnitude, -32768, 32767).astype(np.int16)


def int32_fixture(tone):
    # Every sample off a 16-bit step, halves of both signs and the top rail among them.
    wide = tone.astype(np.int64) * 65536 + np.resize([32768, -32768, 32767, -32769, 1, 40000], len(tone))
    wide[:2] = [2**31 - 1, -(2**31)]
    return np.clip(wide, -(2**31), 2**31 - 1).astype(np.int32)


def test_int32_samples_are_their_top_sixteen_bits_rounded(tone):
    wide = int32_fixture(tone)
    expected = top_sixteen_rounded(wide)
    assert list(top_sixteen_rounded(np.array([32768, -32768, 32767, 2**31 - 1], np.int32))) == [1, -1, 0, 32767]
    assert pelorin.encode(wide, quality="high") == pelorin.encode(expected, quality="high")
    assert pelorin.encode(wide.tobytes(), quality="high", dtype="int32") == pelorin.encode(expected, quality="high")


def write_wav(path, interleaved, width):
    with wave.open(str(path), "wb") as f:
        f.setnchannels(interleaved.shape[1])
        f.setsampwidth(width)
        f.setframerate(22050)
        f.writeframes(interleaved.astype(f"<i{width}").tobytes())


def command_frames(command, path, *options):
    out = path.with_suffix(".frames")
    subprocess.run([command, "encode", str(path), "-o", str(out), "--quality", "high", *options],
                   check=True, capture_output=True)
    return out.read_bytes()


def test_a_32_bit_file_read_by_soundfile_gives_the_commands_frames(tmp_path, command, tone):
    soundfile = pytest.importorskip("soundfile")
    write_wav(tmp_path / "deep.wav", int32_fixture(tone)[:, None], 4)
    wide, _ = soundfile.read(str(tmp_path / "deep.wav"), dtype="int32")
    assert pelorin.encode(wide, quality="high") == command_frames(command, tmp_path / "deep.wav")


@pytest.mark.parametrize("choice, flags", [({"channel": 1}, ["--channel", "1"]), ({"channel": 3}, ["--channel", "3"]),
                                           ({"mix": True}, ["--downmix"])])
@pytest.mark.parametrize("subtype", ["PCM_16", "FLOAT"])
def test_channels_are_chosen_and_mixed_as_the_command_does(tmp_path, command, choice, flags, subtype):
    soundfile = pytest.importorskip("soundfile")
    rng = np.random.default_rng(5)
    # Quiet noise: its float values fall between 16-bit steps, so that mixing
    # before rounding each channel would give other samples than the command.
    three = np.stack([music_like(28 * 30, seed=s) for s in (1, 2, 3)], 1) // 40 + rng.integers(-2, 3, (28 * 30, 3))
    noise = three / 32768 + rng.uniform(-0.5, 0.5, three.shape) / 32768
    path = tmp_path / "three.wav"
    soundfile.write(str(path), noise if subtype == "FLOAT" else three.astype(np.int16), 22050, subtype=subtype)
    samples, _ = soundfile.read(str(path), dtype="float32" if subtype == "FLOAT" else "int16")
    expected = command_frames(command, path, *flags)
    assert pelorin.encode(samples, quality="high", **choice) == expected
    encoder = pelorin.Encoder("high", **choice)
    chunked = b"".join(encoder.encode(part) for part in np.array_split(samples, 7)) + encoder.finish()
    assert chunked == expected


@pytest.mark.parametrize("dtype, scale", [("int16", 1), (np.int16, 1), ("float32", 32768), (np.float64, 32768),
                                          ("f8", 32768)])
def test_decode_gives_soundfiles_dtypes(tone, dtype, scale):
    frames = pelorin.encode(tone)
    samples = pelorin.decode(frames)
    decoded = pelorin.decode(frames, dtype=dtype)
    assert decoded.dtype == np.dtype(dtype)
    assert np.array_equal(decoded * scale, samples)
    assert scale == 1 or np.abs(decoded).max() <= 1.0


def test_float_encodes_from_threads_give_the_frames_of_a_serial_run():
    # Conversion runs without the GIL; each thread's view of its own array stays its own.
    signals = [music_like(28 * 3000 + n, seed=n).astype(np.float32) / 32768 for n in range(8)]
    serial = [pelorin.encode(s, quality="high") for s in signals]
    with ThreadPoolExecutor(max_workers=8) as pool:
        assert list(pool.map(lambda s: pelorin.encode(s, quality="high"), signals)) == serial


def test_an_encoder_in_a_with_block_gives_the_frames_of_one_call(tone):
    with pelorin.Encoder("max", kinds={1: 2}) as encoder:
        frames = b"".join(encoder.encode(part) for part in np.array_split(tone, 5)) + encoder.finish()
    assert frames == pelorin.encode(tone, quality="max", kinds={1: 2})
    with pytest.raises(ValueError, match="closed Encoder"):
        encoder.encode(tone)


def test_a_with_block_left_unfinished_says_so_and_passes_errors_through(tone):
    with pytest.raises(ValueError, match="ended before finish"):
        with pelorin.Encoder() as encoder:
            encoder.encode(tone)
    with pytest.raises(KeyError):  # the block's own error, not the unfinished stream
        with pelorin.Encoder() as encoder:
            encoder.encode(tone)
            raise KeyError("inside")
    encoder = pelorin.Encoder()
    encoder.close()
    with pytest.raises(ValueError, match="finish\\(\\) on a closed Encoder"):
        encoder.finish()


def test_an_encoders_repr_shows_its_options_and_state(tone):
    encoder = pelorin.Encoder("high", mode=3, kinds=[0, 2, 0, 1], channel=2)
    assert repr(encoder) == ("<pelorin.Encoder quality='high' mode=3 end_frame=True channel=2 kinds=2 named: "
                             "0 samples in, open>")
    encoder.encode(np.stack([tone, tone], 1))
    encoder.finish()
    assert repr(encoder).endswith(f": {len(tone)} samples in, finished>")
    encoder.close()
    assert repr(encoder).endswith("closed>")


def test_signatures_and_help_show_the_parameters_and_their_types():
    assert list(inspect.signature(pelorin.encode).parameters) == [
        "samples", "quality", "mode", "kinds", "end_frame", "dtype", "channel", "mix", "jobs", "noise_shaping"]
    assert list(inspect.signature(pelorin.write).parameters) == [
        "path", "samples", "rate", "quality", "mode", "kinds", "end_frame", "dtype", "channel", "mix", "jobs",
        "manifest", "noise_shaping"]
    assert list(inspect.signature(pelorin.decode).parameters) == ["frames", "length", "dtype"]
    assert list(inspect.signature(pelorin.read).parameters) == ["path", "rate", "dtype"]
    assert list(inspect.signature(pelorin.blocks).parameters) == ["source", "blocksize", "dtype"]
    assert list(inspect.signature(pelorin.info).parameters) == ["frames", "rate"]
    assert list(inspect.signature(pelorin.Encoder).parameters) == [
        "quality", "mode", "kinds", "end_frame", "channel", "mix", "jobs", "noise_shaping"]
    text = pydoc.render_doc(pelorin.encode, renderer=pydoc.plaintext)
    assert "quality: Union[Literal['reference'], Literal['high'], Literal['max'], Literal['Reference']" in text
    assert "-> bytes" in text
    for alias in ("Quality", "Samples", "Kinds", "FramesLike", "FramesInfo", "Path"):
        assert alias in pelorin.__all__ and getattr(pelorin, alias) is not None


def test_the_source_folder_says_it_is_not_built():
    if not os.path.isdir(os.path.join(SOURCE_PACKAGE, "pelorin")):
        pytest.skip("no checkout beside the tests")
    result = subprocess.run([sys.executable, "-c", "import pelorin"], cwd=SOURCE_PACKAGE, capture_output=True,
                            text=True, env={k: v for k, v in os.environ.items() if k != "PYTHONPATH"})
    assert result.returncode != 0
    assert "compiled half (_pelorin) is not beside" in result.stderr

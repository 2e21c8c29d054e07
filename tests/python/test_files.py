"""Frame files from Python: pelorin.write writes what `pelorin encode` writes
for the same samples (frames and manifest, byte for byte), the command's
info and decode accept them, read() and blocks() read them back cut to the
manifest's length and refuse a manifest that is not the file's, and jobs=
spreads max's segments over threads without changing a frame."""
import copy
import json
import os
import pickle
import subprocess
import sys
import threading
import warnings
import wave

import numpy as np
import pytest

import pelorin
from conftest import music_like

RATE = 22050


def write_wav(path, samples, rate=RATE):
    columns = samples if samples.ndim == 2 else samples[:, None]
    with wave.open(str(path), "wb") as f:
        f.setnchannels(columns.shape[1])
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(columns.astype("<i2").tobytes())


def command_output(command, tmp_path, samples, flags):
    """The frames and the manifest the command writes for samples on standard input."""
    write_wav(tmp_path / "in.wav", samples)
    out = tmp_path / "command.frames"
    with open(tmp_path / "in.wav", "rb") as source:
        subprocess.run([command, "encode", "-", "-o", str(out), *flags], stdin=source, check=True,
                       capture_output=True)
    return out.read_bytes(), (tmp_path / "command.frames.json").read_text()


STEREO = np.stack([music_like(28 * 50 + 3, seed=4), music_like(28 * 50 + 3, seed=5) // 3], 1)
WRITES = [
    ("reference", music_like(28 * 60 + 5), {}, []),
    ("high with kinds", music_like(28 * 60 + 5), {"quality": "high", "kinds": {1: 2, 60: 3}},
     ["--quality", "high", "--kind", "1:2,60:3"]),
    ("max, mode 3, no end frame", music_like(28 * 60), {"quality": "MAX", "mode": 3, "end_frame": False},
     ["--quality", "max", "--mode", "3", "--no-end-frame"]),
    ("channel 2 of two", STEREO, {"channel": 2}, ["--channel", "2"]),
    ("the mix of two", STEREO, {"mix": True}, ["--downmix"]),
    ("silence", np.zeros(100, np.int16), {}, []),
    ("no samples", np.zeros(0, np.int16), {}, []),
]


@pytest.mark.parametrize("samples, options, flags", [case[1:] for case in WRITES], ids=[case[0] for case in WRITES])
def test_write_gives_the_commands_frames_and_manifest(command, tmp_path, samples, options, flags):
    frames, manifest = command_output(command, tmp_path, samples, flags)
    pelorin.write(tmp_path / "python.frames", samples, RATE, **options)
    assert (tmp_path / "python.frames").read_bytes() == frames
    # The manifest names its own frame file; nothing else may differ.
    written = (tmp_path / "python.frames.json").read_text()
    assert written == manifest.replace('"frames": "command.frames"', '"frames": "python.frames"')


def test_the_commands_info_and_decode_accept_what_write_wrote(command, tmp_path):
    samples = music_like(28 * 40 + 9)
    path = tmp_path / "tone.frames"
    pelorin.write(str(path), samples, 16000, quality="high")
    info = json.loads(subprocess.run([command, "info", "--json", str(path)], check=True, capture_output=True,
                                     text=True).stdout)
    assert (info["rate"], info["samples"]) == (16000, 28 * 41)
    subprocess.run([command, "decode", str(path), "-o", str(tmp_path / "tone.wav")], check=True, capture_output=True)
    with wave.open(str(tmp_path / "tone.wav")) as f:
        assert (f.getframerate(), f.getnframes()) == (16000, len(samples))
        decoded = np.frombuffer(f.readframes(f.getnframes()), "<i2")
    assert np.array_equal(decoded, pelorin.read(path)[0])


def test_read_gives_the_true_length_and_rate(tmp_path):
    samples = music_like(28 * 30 + 11)
    path = tmp_path / "tone.frames"
    pelorin.write(path, samples, 8000)
    decoded, rate = pelorin.read(path)
    assert rate == 8000 and decoded.dtype == np.int16
    assert np.array_equal(decoded, pelorin.decode(path.read_bytes())[: len(samples)])
    as_floats, _ = pelorin.read(str(path), dtype="float32")
    assert np.array_equal(as_floats * 32768, decoded)
    with pytest.warns(UserWarning, match=r"tone\.frames: warning: rate=11025 overrides the rate 8000 that .*json"):
        assert pelorin.read(path, rate=11025)[1] == 11025  # the caller's rate wins, as --rate does


def test_read_without_a_manifest_needs_a_rate_and_keeps_the_padding(tmp_path):
    samples = music_like(28 * 10 + 1)
    path = tmp_path / "bare.frames"
    pelorin.write(path, samples, 8000, manifest=False)
    assert not (tmp_path / "bare.frames.json").exists()
    with pytest.raises(ValueError, match=r"bare\.frames: frame files do not record their rate.*bare\.frames\.json; "
                                         "give rate="):
        pelorin.read(path)
    decoded, rate = pelorin.read(path, rate=8000)
    assert (len(decoded), rate) == (28 * 11, 8000)


def test_write_without_a_manifest_removes_the_old_one(tmp_path):
    path = tmp_path / "x.frames"
    pelorin.write(path, music_like(280), 8000)
    pelorin.write(path, music_like(560), 8000, manifest=False)
    assert not (tmp_path / "x.frames.json").exists()


def test_a_manifest_that_is_not_the_files_is_refused(tmp_path):
    pelorin.write(tmp_path / "a.frames", music_like(280, seed=1), 8000)
    pelorin.write(tmp_path / "b.frames", music_like(280, seed=2), 8000, manifest=False)
    (tmp_path / "b.frames").replace(tmp_path / "a.frames")  # the frames swapped, the manifest left
    with pytest.raises(OSError, match=r"a\.frames.*(hash|manifest)"):
        pelorin.read(tmp_path / "a.frames")
    with pytest.raises(OSError, match=r"a\.frames"):
        list(pelorin.blocks(tmp_path / "a.frames"))


def test_file_problems_are_os_errors_naming_the_file_and_leave_nothing(tmp_path):
    with pytest.raises(OSError, match=r"missing/x\.frames"):
        pelorin.write(tmp_path / "missing" / "x.frames", music_like(280), 8000)
    with pytest.raises(OSError, match=r"nothing\.frames"):
        pelorin.read(tmp_path / "nothing.frames", rate=8000)
    (tmp_path / "cut.frames").write_bytes(bytes(16 * 3 + 5))
    with pytest.raises(OSError, match=r"cut\.frames: .*cut short"):
        pelorin.read(tmp_path / "cut.frames", rate=8000)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cut.frames"]


def _fifo(path):
    os.mkfifo(path)
    # Held open for reading, so that a write into it would go through rather than wait.
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    return lambda: os.close(reader)


# What may stand at the manifest's name, which write() must refuse before it
# writes anything: the manifest is a file of its own, never the frame file.
NOT_A_MANIFEST = [
    ("a FIFO", lambda d: _fifo(d / "x.frames.json"), r"x\.frames\.json: the manifest is not a regular file"),
    ("a link to /dev/null", lambda d: (d / "x.frames.json").symlink_to("/dev/null"),
     r"x\.frames\.json: the manifest is not a regular file"),
    ("a directory", lambda d: (d / "x.frames.json").mkdir(), r"x\.frames\.json: the manifest is not a regular file"),
    ("a link to the frame file", lambda d: (d / "x.frames.json").symlink_to("x.frames"),
     r"x\.frames\.json: is the frame file .*x\.frames itself"),
    ("the frame file's own target", lambda d: ((d / "x.frames").replace(d / "real"), (d / "x.frames").symlink_to("real"),
                                               (d / "x.frames.json").symlink_to("real")),
     r"x\.frames\.json: is the frame file .*x\.frames itself"),
]


@pytest.mark.parametrize("make, message", [case[1:] for case in NOT_A_MANIFEST], ids=[case[0] for case in NOT_A_MANIFEST])
def test_write_refuses_a_manifest_name_that_is_no_file_of_its_own(tmp_path, make, message):
    pelorin.write(tmp_path / "x.frames", music_like(280), 8000, manifest=False)
    done = make(tmp_path)
    try:
        before = {p.name: (p.read_bytes() if p.is_file() else None) for p in tmp_path.iterdir()}
        with pytest.raises(OSError, match=message):
            pelorin.write(tmp_path / "x.frames", music_like(560, seed=2), 8000)
        assert {p.name: (p.read_bytes() if p.is_file() else None) for p in tmp_path.iterdir()} == before
    finally:
        if callable(done):
            done()


# A frame file changed in place while blocks() reads it: the pieces already
# handed over mix two files, which the end of the blocks must say.
CHANGES = [
    ("rewritten", lambda path, other: path.write_bytes(other[: path.stat().st_size])),
    ("cut", lambda path, other: os.truncate(path, 16 * 5000)),
    ("grown", lambda path, other: path.open("ab").write(other)),
]


@pytest.mark.parametrize("change", [case[1] for case in CHANGES], ids=[case[0] for case in CHANGES])
def test_blocks_of_a_file_changed_while_read_end_in_an_error(tmp_path, change):
    samples = music_like(28 * 20000 + 3)
    path = tmp_path / "long.frames"
    pelorin.write(path, samples, 8000)
    other = pelorin.encode(samples[::-1].copy())
    pieces = pelorin.blocks(path, 28 * 100)
    next(pieces)
    change(path, other)
    with pytest.raises(OSError, match=r"long\.frames: changed while it was read: .*long\.frames\.json"):
        for _ in pieces:
            pass


def test_blocks_of_a_file_replaced_while_read_give_the_old_file(tmp_path):
    samples = music_like(28 * 20000 + 3)
    path = tmp_path / "long.frames"
    pelorin.write(path, samples, 8000)
    expected = pelorin.read(path)[0]
    pieces = pelorin.blocks(path, 28 * 100)
    first = next(pieces)
    pelorin.write(path, samples[::-1].copy(), 8000)  # a new file under the name; the open one stays whole
    assert np.array_equal(np.concatenate([first, *pieces]), expected)


def racing_writers(tmp_path, command):
    """Each a way to write the two sounds a, then b, to race.frames: write(), or the command."""
    def with_python(sound, rate):
        pelorin.write(tmp_path / "race.frames", sound, rate)

    def with_command(sound, rate):
        write_wav(tmp_path / "source.wav", sound, rate)
        subprocess.run([command(), "encode", str(tmp_path / "source.wav"), "-o", str(tmp_path / "race.frames"), "-q"],
                       check=True, capture_output=True)
    def without_manifest(sound, rate):
        # The second sound's frames alone: the first's manifest must go as they come in.
        flags = [] if rate == 8000 else ["--no-manifest"]
        write_wav(tmp_path / "source.wav", sound, rate)
        subprocess.run([command(), "encode", str(tmp_path / "source.wav"), "-o", str(tmp_path / "race.frames"), "-q",
                        *flags], check=True, capture_output=True)
    return {"write": with_python, "command": with_command, "command --no-manifest": without_manifest}


@pytest.mark.parametrize("writer", ["write", "command", "command --no-manifest"])
def test_read_racing_a_replacement_gives_the_old_pair_or_the_new(tmp_path, request, writer):
    # Two sounds of other lengths and rates: a manifest of one beside the
    # frames of the other could only fail, never play.
    sounds = [(music_like(28 * 50 + 5, seed=1), 8000), (music_like(28 * 80 + 11, seed=2), 11025)]
    write = racing_writers(tmp_path, lambda: request.getfixturevalue("command"))[writer]
    expected = []
    for sound, rate in sounds:
        write(sound, rate)
        # Frames without a manifest are read whole, at the rate given.
        expected.append(pelorin.read(tmp_path / "race.frames", rate=rate))
    done = threading.Event()
    writes = []

    def keep_writing():
        while not done.is_set():
            for sound, rate in sounds:
                write(sound, rate)
                writes.append(rate)
    writing = threading.Thread(target=keep_writing)
    writing.start()
    reads = 0
    try:
        # Until the reads have met enough replacements, bounded in case the writer stalls.
        while (reads < 200 or len(writes) < 40) and reads < 100000:
            with warnings.catch_warnings():
                # A rate given that is not the manifest's is told of, and the manifest's length still cuts.
                warnings.simplefilter("ignore", UserWarning)
                samples, _ = pelorin.read(tmp_path / "race.frames", rate=8000)
            assert any(np.array_equal(samples, old) for old, _ in expected)
            reads += 1
    finally:
        done.set()
        writing.join()
    assert len(writes) >= 40, "the reads met too few replacements to race them"


def test_write_refuses_a_name_too_long_for_its_manifest_as_the_command_does(command, tmp_path):
    longest = os.pathconf(tmp_path, "PC_NAME_MAX")
    path = tmp_path / ("n" * (longest - len(".frames")) + ".frames")
    samples = music_like(28 * 10)
    with pytest.raises(OSError, match=r"\.frames\.json: the name is %d bytes long.*\(manifest=False\)$" % (longest + 5)):
        pelorin.write(path, samples, 8000)
    assert os.listdir(tmp_path) == []
    # The command refuses the same name in the same words, but its option's.
    write_wav(tmp_path / "in.wav", samples)
    result = subprocess.run([command, "encode", str(tmp_path / "in.wav"), "-o", str(path)], capture_output=True,
                            text=True)
    assert result.returncode == 1 and result.stderr.endswith("(--no-manifest)\n"), result.stderr
    assert os.listdir(tmp_path) == ["in.wav"]
    pelorin.write(path, samples, 8000, manifest=False)
    assert path.read_bytes() == pelorin.encode(samples)


def test_write_to_a_fifo_leaves_no_manifest_beside_it_as_the_command(tmp_path):
    fifo = tmp_path / "out.fifo"
    os.mkfifo(fifo)
    samples = music_like(28 * 10)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    with pytest.warns(UserWarning, match=r"out\.fifo: warning: no manifest written beside a device or FIFO"):
        pelorin.write(fifo, samples, 8000)
    reader.join(timeout=30)
    assert received == [pelorin.encode(samples)]
    assert sorted(os.listdir(tmp_path)) == ["out.fifo"]


def test_write_tells_the_commands_warnings(tmp_path):
    # Full-scale noise: at reference most of its blocks decode badly, which the command warns of.
    noise = np.random.default_rng(3).integers(-32768, 32767, 28 * 100).astype(np.int16)
    with pytest.warns(UserWarning, match=r"noise\.frames: warning: "):
        pelorin.write(tmp_path / "noise.frames", noise, 8000)


@pytest.mark.parametrize("blocksize", [1, 28, 1000, 10**6])
def test_blocks_give_read_in_pieces(tmp_path, blocksize):
    samples = music_like(28 * 70 + 3)
    path = tmp_path / "tone.frames"
    pelorin.write(path, samples, 8000)
    pieces = list(pelorin.blocks(path, blocksize))
    assert all(len(piece) == blocksize for piece in pieces[:-1]) and 0 < len(pieces[-1]) <= blocksize
    assert np.array_equal(np.concatenate(pieces), pelorin.read(path)[0])
    in_memory = list(pelorin.blocks(path.read_bytes(), blocksize, dtype=np.float64))
    assert np.array_equal(np.concatenate(in_memory) * 32768, pelorin.decode(path.read_bytes()))


def test_blocks_of_bad_frames_in_memory_stop_as_decode_does():
    bad = pelorin.encode(music_like(28 * 3))[:32] + bytes([0x0D, 0]) + bytes(14)
    with pytest.raises(ValueError, match=r"^frame 2: shift above 12 \(it is 13\)"):
        list(pelorin.blocks(bad, 28))


def test_decode_cuts_to_a_length_in_the_last_block():
    samples = music_like(28 * 5 + 3)
    frames = pelorin.encode(samples)
    for length in (28 * 5 + 1, 28 * 5 + 3, 28 * 6):
        assert np.array_equal(pelorin.decode(frames, length=length), pelorin.decode(frames)[:length])
    assert pelorin.decode(pelorin.encode([]), length=0).shape == (0,)


LONG = music_like(28 * 16384 * 2 + 28 * 300 + 5, seed=6)  # two segments at max and part of a third


def test_jobs_spread_max_over_threads_with_the_same_frames():
    one = pelorin.encode(LONG, quality="max", jobs=1)
    assert pelorin.encode(LONG, quality="max", jobs=3) == one
    assert pelorin.encode(LONG, quality="max") == one
    encoder = pelorin.Encoder("max", jobs=2)
    pieces = [encoder.encode(part) for part in np.array_split(LONG, 9)]
    assert b"".join(pieces) + encoder.finish() == one


def test_an_encoder_cannot_be_copied_or_pickled():
    encoder = pelorin.Encoder()
    for attempt in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError, match=r"^a pelorin\.Encoder cannot be copied or pickled") as raised:
            attempt(encoder)
        assert "StreamEncoder" not in str(raised.value)


def test_info_has_the_fields_its_type_names():
    frames = pelorin.encode(music_like(280))
    assert list(pelorin.info(frames, rate=8000)) == list(pelorin.FramesInfo.__annotations__)


def test_a_write_that_fails_leaves_the_old_files_as_they_were(tmp_path):
    path = tmp_path / "x.frames"
    pelorin.write(path, music_like(280), 8000)
    before = (path.read_bytes(), (tmp_path / "x.frames.json").read_bytes())
    # A file size limit that the new frames pass: the write fails with EFBIG (Python ignores SIGXFSZ).
    script = ("import resource, sys, numpy as np, pelorin\n"
              "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))\n"
              "try:\n"
              "    pelorin.write(sys.argv[1], np.ones(28 * 1000, np.int16), 8000)\n"
              "except OSError as error:\n"
              "    print(error)\n")
    result = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, check=True)
    assert result.stdout.startswith(f"{path}: ")
    assert (path.read_bytes(), (tmp_path / "x.frames.json").read_bytes()) == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["x.frames", "x.frames.json"]

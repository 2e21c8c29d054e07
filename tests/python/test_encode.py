"""pelorin.encode and pelorin.decode: round trips, the command's frames, kinds
and views (wrong arguments are test_arguments.py's)."""
import json
import subprocess
import wave

import numpy as np
import pytest

import pelorin
from conftest import music_like
from snr import snr_db

QUALITIES = ["reference", "high", "max"]
END_FRAME = bytes([0x00, 0x07] + [0x77] * 14)
FLAGS_OF_KIND = {0: 0x00, 1: 0x01, 2: 0x06, 3: 0x02, 4: 0x03}


def decoded_snr_db(original, decoded):
    """decode pads the last block with zeros: the padding is no part of the sound."""
    return snr_db(original, decoded[: len(original)])


def write_wav(path, samples, rate=22050):
    with wave.open(str(path), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(samples.astype("<i2").tobytes())


@pytest.mark.parametrize("quality", QUALITIES)
def test_round_trip_pads_the_last_block_and_ends_the_stream(signal, quality):
    frames = pelorin.encode(signal, quality=quality)
    blocks = -(-len(signal) // pelorin.BLOCK_SAMPLES)
    assert len(frames) == (blocks + 1) * pelorin.FRAME_BYTES
    assert frames[-16:] == END_FRAME
    decoded = pelorin.decode(frames)
    assert decoded.dtype == np.int16 and len(decoded) == blocks * pelorin.BLOCK_SAMPLES
    assert decoded_snr_db(signal, decoded) > 20
    without_end = pelorin.encode(signal, quality=quality, end_frame=False)
    assert without_end == frames[:-16]


def test_better_settings_decode_closer(signal):
    gains = [decoded_snr_db(signal, pelorin.decode(pelorin.encode(signal, quality=q))) for q in QUALITIES]
    assert gains[0] < gains[1] <= gains[2] + 0.01


def test_empty_input_is_an_empty_stream():
    assert pelorin.encode(np.zeros(0, np.int16)) == END_FRAME
    assert pelorin.encode(np.zeros(0, np.int16), end_frame=False) == b""
    assert len(pelorin.decode(END_FRAME)) == 0


@pytest.mark.parametrize("quality", QUALITIES)
@pytest.mark.parametrize("mode", [1, 2, 3, 4])
def test_frames_are_the_commands(tmp_path, command, quality, mode):
    samples = music_like(28 * 150 + 5, seed=mode)
    write_wav(tmp_path / "in.wav", samples)
    subprocess.run([command, "encode", str(tmp_path / "in.wav"), "-o", str(tmp_path / "out.frames"),
                    "--quality", quality, "--mode", str(mode)], check=True, capture_output=True)
    assert pelorin.encode(samples, quality=quality, mode=mode) == (tmp_path / "out.frames").read_bytes()


def test_a_real_recording_read_as_floats_gives_the_commands_frames(tmp_path, command):
    soundfile = pytest.importorskip("soundfile")
    sound = "/usr/share/sounds/freedesktop/stereo/bell.oga"
    try:
        floats, _ = soundfile.read(sound, dtype="float64", always_2d=True)
    except RuntimeError as error:
        pytest.skip(f"cannot read {sound}: {error}")
    for quality in QUALITIES:
        out = tmp_path / f"{quality}.frames"
        subprocess.run([command, "encode", sound, "-o", str(out), "--channel", "1", "--quality", quality],
                       check=True, capture_output=True)
        assert pelorin.encode(floats[:, 0], quality=quality) == out.read_bytes(), quality


def test_floats_are_scaled_rounded_and_clamped_as_the_command_reads_them(signal):
    # Halfway values of both signs, values past full scale, and the rails.
    halves = np.where(np.arange(len(signal)) % 3 == 0, 0.5, -0.5)
    values = (signal.astype(np.float64) + halves) / 32768
    values[:6] = [1.0, -1.0, 1.5, -7.0, 0.5 / 32768, -0.5 / 32768]
    expected = np.clip(np.sign(values) * np.floor(np.abs(values) * 32768 + 0.5), -32768, 32767).astype(np.int16)
    assert list(expected[:6]) == [32767, -32768, 32767, -32768, 1, -1]
    for dtype in (np.float64, np.float32):
        assert pelorin.encode(values.astype(dtype), quality="high") == pelorin.encode(expected, quality="high"), dtype


def test_kinds_set_each_blocks_flags_byte(signal):
    blocks = -(-len(signal) // pelorin.BLOCK_SAMPLES)
    per_block = [n % 5 for n in range(blocks)]
    as_dict = {n: k for n, k in enumerate(per_block) if k}
    for kinds in (per_block, np.array(per_block, dtype=np.int8), as_dict):
        frames = pelorin.encode(signal, quality="high", kinds=kinds)
        assert [frames[16 * n + 1] for n in range(blocks)] == [FLAGS_OF_KIND[k] for k in per_block]
    plain = pelorin.encode(signal, quality="high")
    # Kinds change the flags bytes and nothing else.
    assert all(frames[16 * n] == plain[16 * n] and frames[16 * n + 2 : 16 * n + 16] == plain[16 * n + 2 : 16 * n + 16]
               for n in range(blocks))


def test_views_and_byte_orders_encode_as_their_values(signal):
    doubled = np.repeat(signal, 2)
    assert pelorin.encode(doubled[::2]) == pelorin.encode(np.ascontiguousarray(doubled[::2]))
    assert pelorin.encode(signal[::-1]) == pelorin.encode(signal[::-1].copy())
    assert pelorin.encode(signal.astype(">i2")) == pelorin.encode(signal)


def test_decode_restarts_the_history_after_each_end_frame(signal):
    first, second = signal[:2800], signal[2800:5600]
    joined = pelorin.encode(first, quality="high") + pelorin.encode(second, quality="high")
    expected = np.concatenate([pelorin.decode(pelorin.encode(part, quality="high")) for part in (first, second)])
    assert np.array_equal(pelorin.decode(joined), expected)
    assert np.array_equal(pelorin.decode(bytearray(joined)), expected)
    assert np.array_equal(pelorin.decode(np.frombuffer(joined, np.uint8)), expected)


def test_info_reports_what_the_command_reports(tmp_path, command, signal):
    frames = pelorin.encode(signal, quality="high", kinds={1: 2}) + bytes([0x50, 0]) + bytes(14) + b"\x01\x02"
    (tmp_path / "x.frames").write_bytes(frames)
    result = subprocess.run([command, "info", "--json", "--rate", "8000", str(tmp_path / "x.frames")],
                            capture_output=True, text=True)
    report = json.loads(result.stdout)
    del report["file"]
    assert pelorin.info(frames, rate=8000) == report
    summary = pelorin.info(frames)
    assert summary["block_frames"] == -(-len(signal) // 28) and summary["trailing_bytes"] == 2


def test_noise_shaping_gives_the_commands_frames(tmp_path, command):
    # Its frames differ from the plain setting's, and are the command's.
    samples = music_like(28 * 150 + 5, seed=3)
    write_wav(tmp_path / "in.wav", samples)
    for quality in ("high", "max"):
        shaped = pelorin.encode(samples, quality=quality, noise_shaping=True)
        assert shaped != pelorin.encode(samples, quality=quality)
        subprocess.run([command, "encode", str(tmp_path / "in.wav"), "-o", str(tmp_path / "out.frames"),
                        "--quality", quality, "--noise-shaping"], check=True, capture_output=True)
        assert (tmp_path / "out.frames").read_bytes() == shaped
    assert "noise_shaping=True" in repr(pelorin.Encoder(quality="max", noise_shaping=True))

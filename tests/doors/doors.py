"""The doors' table (table.json beside this file): its cells, the sound file
each is made from, and the command's frames for it, which every other door
must give. Needs Debian's /usr/bin/python3 with python3-numpy and
python3-soundfile (libsndfile writes the files the command then reads).

    doors.py make DIR     writes every cell's sound file into DIR
"""
import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import soundfile

TABLE = Path(__file__).with_name("table.json")
BLOCK_SAMPLES = 28


def cells(big=True):
    """The table's cells; without big, the ones a sanitized build can afford."""
    return [cell for cell in json.loads(TABLE.read_text())["cells"] if big or not cell.get("big")]


def checks(big=True, repeat=False):
    """(cell, quality) for every pair a door encodes; a repeated section only when the door takes one."""
    return [(cell, quality) for cell in cells(big) if repeat or "repeat" not in cell for quality in cell["qualities"]]


def check_id(check):
    cell, quality = check
    return f"{cell['name']}-{quality}"


# ---- The signals, as integers of the file's width or floats of full scale 1 ----

def _noise(count, seed):
    return np.random.default_rng(seed).uniform(-1, 1, count)


def _clip(values, bits):
    top = 2 ** (bits - 1)
    return np.clip(np.round(values), -top, top - 1)


def full_scale(rate, length, channels):
    """A tone whose positive peaks sit at 32767 (where a reader dividing by
    32767 rather than 32768 goes wrong), and quiet blocks between it where
    the frames follow every sample."""
    n = np.arange(length)
    quiet = (n // BLOCK_SAMPLES) % 4 == 3
    left = np.where(quiet, _clip(5 * _noise(length, 1), 16), _clip(40000 * np.sin(2 * np.pi * 997 * n / rate), 16))
    right = np.where(quiet, _clip(3 * _noise(length, 2), 16),
                     _clip(23197 * np.sin(2 * np.pi * 311 * n / rate) + 200 * _noise(length, 3), 16))
    return np.stack([left, right][:channels], axis=1) / 32768


def eight_bit(rate, length, channels):
    """Every 8-bit value in turn, then a tone."""
    n = np.arange(length)
    tone = _clip(127.5 * np.sin(n / 7) + 4 * _noise(length, 4), 8)
    return (np.where(n < 1024, (n % 256) - 128, tone) / 128)[:, None]


def deep_ties(rate, length, channels, bits=24):
    """Samples whose bits below the top 16 are often exactly half a 16-bit
    step, quiet and loud, up to both ends of the range; each channel's tone
    a radian later."""
    n = np.arange(length)
    below = 2 ** (bits - 16)
    level = np.where(n % 840 < 420, 2 ** (bits - 1) * 1.2, below * 6)
    columns = []
    for channel in range(channels):
        v = _clip(level * np.sin(2 * np.pi * 440 * n / rate + channel) + below / 4 * _noise(length, 5 + channel), bits)
        columns.append(np.where(n % 5 == 0, np.floor(v / below) * below + below / 2, v))
    return np.stack(columns, axis=1) / 2 ** (bits - 1)


def float_ties(rate, length, channels):
    """Floats on halves of a 16-bit step and past full scale, so that
    rounding, clipping and the rounding of the mean all show."""
    n = np.arange(length)
    s = 0.5 * np.sin(2 * np.pi * 330 * n / rate) + 0.05 * _noise(length, 6)
    step = np.round(s * np.where(n % 560 < 280, 32768, 8))
    a = np.where(n % 3 == 0, (step + 0.5) / 32768, s)
    b = np.where(n % 97 == 0, 1.25, np.where(n % 89 == 0, -1.5, (np.round(-s * 20000) + (n % 2) * 0.5) / 32768))
    return np.stack([a, b], axis=1)[:, :channels]


def music(rate, length, channels):
    """A chirp, and decaying notes with hiss and a clipped burst."""
    t = np.arange(length) / rate
    chirp = _clip(12000 * np.sin(2 * np.pi * (200 + 2000 * t) * t), 16)
    note = np.floor(t * 4)
    tone = 9000 * np.exp(-6 * (t - note / 4)) * np.sin(2 * np.pi * 220 * (1 + note * 0.25) * t)
    burst = np.where((t > 0.6) & (t < 0.65), 40000 * np.sign(np.sin(2 * np.pi * 500 * t)), 0)
    notes = _clip(tone + burst + 300 * _noise(length, 7), 16)
    return (np.stack([notes, chirp], axis=1)[:, :channels]) / 32768


def long(rate, length, channels):
    """A tone with hiss, longer than one segment at max."""
    n = np.arange(length)
    return (_clip(14000 * np.sin(2 * np.pi * 220 * n / rate) * np.sin(n / 9000) + 400 * _noise(length, 8), 16)
            / 32768)[:, None]


SIGNALS = {f.__name__: f for f in (full_scale, eight_bit, deep_ties, float_ties, music, long)}


def _as_written(data, subtype):
    """The samples as integers that libsndfile writes unscaled (it scales
    floats into integer files by 32767, not 32768), placed in the top bits."""
    if subtype == "FLOAT":
        return data.astype(np.float32)
    if subtype in ("PCM_16", "PCM_U8"):
        bits = 16 if subtype == "PCM_16" else 8
        return (np.round(data * 2 ** (bits - 1)).astype(np.int32) << (16 - bits)).astype(np.int16)
    bits = int(subtype[4:])
    return (np.round(data * 2 ** (bits - 1)).astype(np.int64) << (32 - bits)).astype(np.int32)


def sound_path(cell, folder):
    suffix = {"WAV": "wav", "AIFF": "aiff", "FLAC": "flac", "W64": "w64"}[cell["format"]]
    return Path(folder) / f"{cell['name']}.{suffix}"


def make(cell, folder):
    """Writes the cell's sound file into folder (once) and returns its path."""
    path = sound_path(cell, folder)
    if not path.exists():
        data = SIGNALS[cell["signal"]](cell["rate"], cell["length"], cell["channels"], **cell.get("signal_options", {}))
        soundfile.write(path, _as_written(data, cell["subtype"]), cell["rate"], format=cell["format"],
                        subtype=cell["subtype"])
    return path


def streams(cell):
    """The streams a cell is encoded into: (channel from 1 or None, mix)."""
    stream = cell["stream"]
    if stream == "split":
        return [(c, False) for c in range(1, cell["channels"] + 1)]
    if stream == "mix":
        return [(None, True)]
    return [(stream, False)]


def kinds_of(cell, block_count):
    """The cell's --kind marks as {block: kind}, 'last' made a number."""
    marks = {}
    for mark in filter(None, cell["kinds"].split(",")):
        block, kind = mark.split(":")
        marks[block_count - 1 if block == "last" else int(block)] = int(kind)
    return marks


def numbered_kinds(cell):
    """The cell's kinds as BLOCK:KIND,... with 'last' made a number, or '-' for none."""
    blocks = -(-cell["length"] // BLOCK_SAMPLES)
    return ",".join(f"{b}:{k}" for b, k in sorted(kinds_of(cell, blocks).items())) or "-"


def stream_argument(channel, mix):
    """A stream as library_door names it: a channel from 1, 0 for a mono file, or mix."""
    return "mix" if mix else str(channel or 0)


def command_arguments(cell, quality):
    """The options of `pelorin encode` for the cell (all but -j and the output)."""
    args = ["--quality", quality, "--mode", str(cell["mode"]), "--no-manifest", "-q"]
    if cell.get("noise_shaping"):
        args.append("--noise-shaping")
    if cell["kinds"]:
        args += ["--kind", cell["kinds"]]
    if not cell["end_frame"]:
        args.append("--no-end-frame")
    stream = cell["stream"]
    if stream == "split":
        args.append("--split-channels")
    elif stream == "mix":
        args.append("--downmix")
    elif stream is not None:
        args += ["--channel", str(stream)]
    if "repeat" in cell:
        args += ["--repeat", cell["repeat"]["section"], "--repeat-kinds", cell["repeat"]["kinds"]]
    else:
        args.append("--no-repeat")
    return args


def command_frames(command, cell, quality, folder, jobs=1):
    """The command's frames for the cell, one bytes per stream: the reference every door is held to."""
    source = make(cell, folder)
    out = Path(folder) / f"{cell['name']}.{quality}.j{jobs}"
    out.mkdir(exist_ok=True)
    subprocess.run([command, "encode", *command_arguments(cell, quality), "-j", str(jobs), "--out-dir", str(out),
                    str(source)], check=True, capture_output=True)
    stem = source.stem
    if cell["stream"] == "split":
        return [(out / f"{stem}.{c}.frames").read_bytes() for c, _ in streams(cell)]
    return [(out / f"{stem}.frames").read_bytes()]


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "make":
        sys.exit(__doc__)
    for one in cells():
        print(make(one, sys.argv[2]))

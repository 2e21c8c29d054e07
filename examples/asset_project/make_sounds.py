"""Writes the sound tree of the example asset project: a few hundred short
sounds in folders, as a small game keeps them (WAV, AIFF and FLAC, mono and
stereo, 22,050 to 48,000 Hz, some carrying a loop, names with spaces and
letters beyond ASCII), and sounds.json, the batch file that lists them with
the music at quality high. Generated rather than kept in the repository, so
that the example weighs nothing until it is run.

Usage: python3 make_sounds.py FOLDER [--count N] [--pelorin PELORIN]
FLAC files are written through PELORIN (encode, then decode to .flac);
without it the FLAC files are written as WAV."""
import argparse
import json
import math
import os
import random
import struct
import subprocess
import tempfile

RATES = [22050, 32000, 44100, 48000]
# (folder, name pattern, format, channels, loop): one sound of each kind in turn.
KINDS = [
    ("sfx/doors", "door open {n}", "wav", 1, False),
    ("sfx/doors", "door #{n} slam", "wav", 2, False),
    ("sfx/steps", "pas sur gravier {n}", "aiff", 1, False),
    ("sfx/steps", "Schritt Kies {n}", "wav", 2, False),
    ("music", "theme {n}", "wav", 2, True),
    ("music", "menu loop {n}", "aiff", 1, True),
    ("voice/español", "señal {n}", "flac", 1, False),
    ("voice/deutsch", "Grüße {n}", "wav", 1, False),
    ("ambience", "wind loop {n}", "wav", 1, True),
    ("ui", "click{n}", "flac", 1, False),
]


def samples_of(count, seed, channels):
    """A decaying tone with noise, interleaved: every block takes a real predictor and shift."""
    rng = random.Random(seed)
    freq = 200 + 1800 * rng.random()
    values = []
    for i in range(count):
        envelope = 0.4 + 0.6 * math.exp(-3 * i / count)
        for c in range(channels):
            tone = math.sin(2 * math.pi * freq * (1 + 0.01 * c) * i / 44100)
            values.append(max(-32768, min(32767, int(12000 * envelope * tone + rng.gauss(0, 150)))))
    return values


def wav_bytes(values, channels, rate, loop):
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * 2 * channels, 2 * channels, 16)
    data = struct.pack("<%dh" % len(values), *values)
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt
    if loop:
        # A smpl loop from sample start to sample last, both played, before the samples.
        start, last = loop
        body = struct.pack("<9I", 0, 0, 1000000000 // rate, 60, 0, 0, 0, 1, 0)
        body += struct.pack("<6I", 0, 0, start, last, 0, 0)
        chunks += b"smpl" + struct.pack("<I", len(body)) + body
    chunks += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


def aiff_bytes(values, channels, rate, loop):
    frames = len(values) // channels
    exponent = rate.bit_length() - 1
    comm = struct.pack(">hIh", channels, frames, 16) + struct.pack(">HQ", 16383 + exponent, rate << (63 - exponent))
    chunks = [(b"COMM", comm)]
    if loop:
        # An INST sustain loop between two markers, positions between samples.
        start, end = loop[0], loop[1] + 1
        mark = struct.pack(">h", 2) + struct.pack(">hI", 1, start) + bytes([3]) + b"beg"
        mark += struct.pack(">hI", 2, end) + bytes([3]) + b"end"
        inst = struct.pack(">bbbbbbh", 60, 0, 0, 127, 0, 127, 0) + struct.pack(">hhh", 1, 1, 2)
        inst += struct.pack(">hhh", 0, 0, 0)
        chunks += [(b"MARK", mark), (b"INST", inst)]
    chunks.append((b"SSND", struct.pack(">II", 0, 0) + struct.pack(">%dh" % len(values), *values)))
    body = b"".join(name + struct.pack(">I", len(data)) + data + (b"\0" if len(data) % 2 else b"")
                    for name, data in chunks)
    return b"FORM" + struct.pack(">I", 4 + len(body)) + b"AIFF" + body


def write_flac(path, values, rate, pelorin):
    """Mono FLAC, through the command: the frames of the samples, decoded to FLAC."""
    with tempfile.TemporaryDirectory() as scratch:
        wav = os.path.join(scratch, "s.wav")
        frames = os.path.join(scratch, "s.frames")
        with open(wav, "wb") as f:
            f.write(wav_bytes(values, 1, rate, None))
        subprocess.run([pelorin, "encode", wav, "-o", frames, "--no-manifest", "-q"], check=True,
                       stderr=subprocess.DEVNULL)
        subprocess.run([pelorin, "decode", frames, "-o", path, "--no-manifest", "--rate", str(rate)],
                       check=True, stderr=subprocess.DEVNULL)


def write_sound(path, kind, seed, pelorin):
    """One sound of its kind; returns its name relative to the tree."""
    folder, pattern, extension, channels, looped = kind
    rng = random.Random(seed)
    rate = RATES[seed % len(RATES)]
    count = int(rate * (0.04 + 0.08 * rng.random()))
    # A loop of whole blocks, a few blocks in, at the source's rate.
    loop = (28 * 8, 28 * 8 + 28 * 20 - 1) if looped else None
    count = max(count, 28 * 40) if looped else count
    values = samples_of(count, seed, channels)
    if extension == "flac" and not pelorin:
        extension = "wav"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if extension == "flac":
        write_flac(path + ".flac", values, rate, pelorin)
    else:
        with open(path + "." + extension, "wb") as f:
            f.write((aiff_bytes if extension == "aiff" else wav_bytes)(values, channels, rate, loop))
    return path + "." + extension


def write_batch(folder):
    """sounds.json for every sound now in the tree, in byte order of their names."""
    sounds = []
    for directory, subfolders, files in os.walk(folder):
        subfolders.sort()
        for name in sorted(files):
            if name.rsplit(".", 1)[-1] not in ("wav", "aiff", "flac"):
                continue
            source = os.path.relpath(os.path.join(directory, name), folder)
            entry = {"source": source}
            if source.startswith("music/"):
                entry["quality"] = "high"
            sounds.append(entry)
    with open(os.path.join(folder, "sounds.json"), "w", encoding="utf-8") as f:
        json.dump({"sounds": sorted(sounds, key=lambda s: s["source"].encode())}, f, ensure_ascii=False, indent=1)


def make_tree(folder, count, pelorin=None):
    names = []
    for n in range(count):
        kind = KINDS[n % len(KINDS)]
        stem = os.path.join(folder, kind[0], kind[1].format(n=n // len(KINDS)))
        names.append(os.path.relpath(write_sound(stem, kind, n, pelorin), folder))
    write_batch(folder)
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--pelorin", help="the pelorin command, to write the FLAC files")
    arguments = parser.parse_args()
    make_tree(arguments.folder, arguments.count, arguments.pelorin)


if __name__ == "__main__":
    main()

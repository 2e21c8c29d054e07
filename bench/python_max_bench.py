"""Python's max against the command's on 60 s of 44.1 kHz audio: the best
wall time of pelorin.encode(quality="max") (jobs= at its default, one
thread a core, as the command's -j) against `pelorin encode --quality max`
on the same samples as a 16-bit WAV file, and the same with one thread on
both sides. The frames must be the same. The command's time includes its
start, reading the WAV file and writing the frames and the manifest;
Python's only the call.

Usage (Debian's interpreter, with the module on PYTHONPATH):
    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_max_bench.py build/release/tools/pelorin
"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

import pelorin
from best_time import best_time

RATE = 44100
REPEATS = 7


def music(count):
    rng = np.random.default_rng(7)
    n = np.arange(count)
    wave_ = 9000 * np.sin(0.013 * n) + 4000 * np.sin(0.171 * n + 1.0) + rng.normal(0, 900, count)
    return np.clip(np.round(wave_), -32768, 32767).astype(np.int16)


def main():
    command = sys.argv[1]
    samples = music(60 * RATE)
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "sixty.wav")
        output = os.path.join(folder, "sixty.frames")
        with wave.open(source, "wb") as f:
            f.setnchannels(1)
            f.setsampwidth(2)
            f.setframerate(RATE)
            f.writeframes(samples.tobytes())
        rows = []
        for jobs in (None, 1):
            threads = ["-j", str(jobs)] if jobs else []
            run = [command, "encode", source, "-o", output, "--quality", "max", *threads]
            command_time = best_time(lambda: subprocess.run(run, check=True), REPEATS)
            python_time = best_time(lambda: pelorin.encode(samples, quality="max", jobs=jobs), REPEATS)
            with open(output, "rb") as f:
                assert f.read() == pelorin.encode(samples, quality="max", jobs=jobs), "other frames than the command's"
            rows.append((jobs, command_time, python_time))
    for jobs, command_time, python_time in rows:
        label = f"-j {jobs}" if jobs else f"default -j ({os.cpu_count()} cores)"
        print(f"60 s at 44.1 kHz, max, {label}: command {command_time * 1e3:.0f} ms, "
              f"pelorin.encode {python_time * 1e3:.0f} ms: {python_time / command_time:.2f}x the command's time")


if __name__ == "__main__":
    main()

"""Encodes hostile signals with the example host and with the Python model,
in every weighting mode, and requires identical frame streams.
Usage: model_agreement_test.py RAW_ENCODER"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reference_model import encode_stream  # noqa: E402
from signals import hostile_signal, write_raw  # noqa: E402


def main():
    encoder = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for seed, mode in [(1, 1), (2, 2), (3, 3), (4, 4), (5, 1), (6, 1)]:
            samples = hostile_signal(seed, blocks=400)
            # A stream whose length is not a whole number of blocks pads the last.
            samples = samples[: len(samples) - seed]
            raw = os.path.join(tmp, "in.raw")
            write_raw(raw, samples)
            with open(raw, "rb") as f:
                got = subprocess.run([encoder, str(mode)], stdin=f, capture_output=True, check=True).stdout
            want = encode_stream(samples, mode)
            if got != want:
                frame = next((i for i in range(0, min(len(got), len(want)), 16) if got[i:i + 16] != want[i:i + 16]), None)
                print(f"seed {seed}, mode {mode}: frames differ (lengths {len(got)} and {len(want)}, first at frame "
                      f"{None if frame is None else frame // 16}: {got[frame:frame + 16].hex(' ')} "
                      f"instead of {want[frame:frame + 16].hex(' ')})" if frame is not None else
                      f"seed {seed}, mode {mode}: lengths {len(got)} and {len(want)}")
                failures += 1
            else:
                print(f"seed {seed}, mode {mode}: {len(got) // 16} frames agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

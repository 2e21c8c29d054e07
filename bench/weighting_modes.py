"""What each weighting mode costs, and what it buys: the decoded SNR of a whole
sound, as the command's report gives it (its --json snr_db, the product's one
measure), and the SNR of four blocks decoded from an empty history, as a
player that starts or jumps into the middle of a sound decodes them. Run by
/usr/bin/python3 with the built module on PYTHONPATH and the built command:
  PYTHONPATH=build/python /usr/bin/python3 bench/weighting_modes.py [--seconds S] [--qualities A,B] \
      [--command build/release/tools/pelorin] FILE...
Each file is mixed to mono (the mean of its channels) and encoded at its own rate."""
import argparse
import json
import math
import os
import subprocess
import tempfile

import numpy as np
import pelorin
import soundfile

BLOCK = pelorin.BLOCK_SAMPLES
FRAME_BYTES = 16
JUMP_BLOCKS = 4  # blocks decoded after a start from an empty history
JUMP_STRIDE = 97  # blocks between the starts tried


def encoded(command, folder, source, rate, quality, mode):
    """The command's frames of the mono sound and the SNR its report gives."""
    wav = os.path.join(folder, "sound.wav")
    frames_path = os.path.join(folder, "sound.frames")
    soundfile.write(wav, source, rate, subtype="PCM_16")
    result = subprocess.run([command, "encode", wav, "--quality", quality, "--mode", str(mode), "--no-end-frame",
                             "--no-manifest", "--json", "-o", frames_path],
                            check=True, capture_output=True, text=True)
    report = json.loads(result.stdout)
    with open(frames_path, "rb") as file:
        frames = file.read()
    return frames, math.inf if report["snr_db"] is None else report["snr_db"]


def mono_int16(path, seconds):
    samples, rate = soundfile.read(path, dtype="float64", always_2d=True)
    mono = samples.mean(axis=1)[: int(seconds * rate)]
    return np.clip(np.round(mono * 32768), -32768, 32767).astype(np.int16), rate


def cold_start_snr(source, frames):
    """Sums over every start, so that quiet windows weigh what they hold."""
    signal = noise = 0.0
    blocks = len(source) // BLOCK
    for start in range(1, blocks - JUMP_BLOCKS, JUMP_STRIDE):
        window = frames[start * FRAME_BYTES:(start + JUMP_BLOCKS) * FRAME_BYTES]
        decoded = pelorin.decode(window).astype(np.float64)
        expected = source[start * BLOCK:(start + JUMP_BLOCKS) * BLOCK].astype(np.float64)
        signal += np.sum(expected ** 2)
        noise += np.sum((expected - decoded) ** 2)
    return 10 * math.log10(signal / noise)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--qualities", default="reference,high")
    parser.add_argument("--command", default="build/release/tools/pelorin")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    print("file | quality | mode | SNR dB | SNR dB, 4 blocks after a cold start")
    with tempfile.TemporaryDirectory() as folder:
        for path in args.files:
            source, rate = mono_int16(path, args.seconds)
            for quality in args.qualities.split(","):
                for mode in (1, 2, 3, 4):
                    frames, whole = encoded(args.command, folder, source, rate, quality, mode)
                    print("%s | %s | %d | %.1f | %.1f" % (os.path.basename(path), quality, mode, whole,
                                                         cold_start_snr(source, frames)), flush=True)


if __name__ == "__main__":
    main()

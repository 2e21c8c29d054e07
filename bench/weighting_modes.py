"""What each weighting mode costs, and what it buys: the decoded SNR of a whole
sound, and the SNR of four blocks decoded from an empty history, as a player
that starts or jumps into the middle of a sound decodes them. Run by
/usr/bin/python3 with the built module on PYTHONPATH:
  PYTHONPATH=build/python /usr/bin/python3 bench/weighting_modes.py [--seconds S] [--qualities A,B] FILE...
Each file is mixed to mono (the mean of its channels) and encoded at its own rate."""
import argparse
import math
import os

import numpy as np
import pelorin
import soundfile

BLOCK = pelorin.BLOCK_SAMPLES
FRAME_BYTES = 16
JUMP_BLOCKS = 4  # blocks decoded after a start from an empty history
JUMP_STRIDE = 97  # blocks between the starts tried


def snr_db(source, decoded):
    source = source.astype(np.float64)
    noise = np.sum((source - decoded.astype(np.float64)) ** 2)
    return math.inf if noise == 0 else 10 * math.log10(np.sum(source ** 2) / noise)


def mono_int16(path, seconds):
    samples, rate = soundfile.read(path, dtype="float64", always_2d=True)
    mono = samples.mean(axis=1)[: int(seconds * rate)]
    return np.clip(np.round(mono * 32768), -32768, 32767).astype(np.int16)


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
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    print("file | quality | mode | SNR dB | SNR dB, 4 blocks after a cold start")
    for path in args.files:
        source = mono_int16(path, args.seconds)
        for quality in args.qualities.split(","):
            for mode in (1, 2, 3, 4):
                frames = pelorin.encode(source, quality=quality, mode=mode, end_frame=False)
                decoded = pelorin.decode(frames)[: len(source)]
                print("%s | %s | %d | %.1f | %.1f" % (os.path.basename(path), quality, mode,
                                                     snr_db(source, decoded), cold_start_snr(source, frames)),
                      flush=True)


if __name__ == "__main__":
    main()

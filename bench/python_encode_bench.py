"""Encoding from Python against the C library: 60 s of 44.1 kHz audio at the
reference setting, through pelorin.encode and through the shared library
called directly (ctypes) on the same buffer. The binding should add no more
than 10%: it reads an int16 array in place and only adds the end frame.

Usage (Debian's interpreter, with the module on PYTHONPATH):
    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_encode_bench.py build/release/src/libpelorin.so
"""
import ctypes
import sys
import time

import numpy as np

import pelorin
from best_time import best_time

RATE = 44100
REPEATS = 7



def main():
    library = ctypes.CDLL(sys.argv[1])
    rng = np.random.default_rng(7)
    n = np.arange(60 * RATE - (60 * RATE) % 28)
    samples = (9000 * np.sin(0.013 * n) + rng.normal(0, 900, len(n))).astype(np.int16)
    blocks = len(samples) // 28
    record = ctypes.create_string_buffer(1 << 16)  # more than the quality encoder's record
    frames = ctypes.create_string_buffer(blocks * 16)

    def through_c():
        library.PelorinQualityEncoderStart(record, 0, 1)
        library.PelorinQualityEncoderBlocks(record, samples.ctypes.data_as(ctypes.c_void_p), ctypes.c_size_t(blocks),
                                            frames, ctypes.c_int16(0))

    def through_python():
        pelorin.encode(samples, quality="reference")

    c_time = best_time(through_c, REPEATS)
    python_time = best_time(through_python, REPEATS)
    assert pelorin.encode(samples, end_frame=False) == frames.raw, "the two paths gave different frames"
    print(f"60 s at 44.1 kHz, reference: C library {c_time * 1e3:.1f} ms ({len(samples) / c_time / 1e6:.1f} M/s), "
          f"pelorin.encode {python_time * 1e3:.1f} ms: {100 * (python_time / c_time - 1):+.1f}%")


if __name__ == "__main__":
    main()

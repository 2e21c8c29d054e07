"""Threads encoding from Python: how 8 threads scale over one, for int16 input
(read in place) and for float32 input (converted to 16 bits first), and how
much of a core another Python thread keeps while an encode runs. Both the
conversion and the encode run without the GIL, so float32 should scale
within 80% of int16 and leave the other thread nearly its whole core.

Usage (Debian's interpreter, with the module on PYTHONPATH):
    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_threads_bench.py [QUALITY]
"""
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import pelorin
from best_time import best_time

RATE = 44100
THREADS = 8
REPEATS = 15


def signals(seconds, dtype):
    rng = np.random.default_rng(11)
    n = np.arange(seconds * RATE)
    made = []
    for k in range(THREADS):
        wave = 9000 * np.sin(0.013 * n * (1 + k / 10)) + rng.normal(0, 900, len(n))
        made.append(wave.astype(np.int16) if dtype == "int16" else (wave / 32768).astype(np.float32))
    return made



def scaling(inputs, quality):
    one = best_time(lambda: [pelorin.encode(s, quality=quality) for s in inputs], REPEATS)
    with ThreadPoolExecutor(max_workers=THREADS) as pool:
        many = best_time(lambda: list(pool.map(lambda s: pelorin.encode(s, quality=quality), inputs)), REPEATS)
    return one, many, one / many


def other_thread_share(signal, quality):
    """Loop turns a Python thread makes during encodes in another thread, over its turns alone."""
    def turns(seconds):
        count, end = 0, time.perf_counter() + seconds
        while time.perf_counter() < end:
            count += 1
        return count

    alone = turns(0.5)
    stop = threading.Event()

    def encode_until_stopped():
        while not stop.is_set():
            pelorin.encode(signal, quality=quality)

    worker = threading.Thread(target=encode_until_stopped)
    worker.start()
    shared = turns(0.5)
    stop.set()
    worker.join()
    return shared / alone


def main():
    quality = sys.argv[1] if len(sys.argv) > 1 else "reference"
    results = {}
    for dtype in ("int16", "float32"):
        inputs = signals(10, dtype)
        one, many, factor = scaling(inputs, quality)
        share = other_thread_share(inputs[0], quality)
        results[dtype] = factor
        print(f"{dtype:7}: {THREADS} encodes of 10 s at {quality}, serially {one * 1e3:7.1f} ms, "
              f"on {THREADS} threads {many * 1e3:6.1f} ms: {factor:.2f}x; another Python thread keeps "
              f"{100 * share:.0f}% of its turns")
    ratio = results["float32"] / results["int16"]
    print(f"float32 scales {100 * ratio:.0f}% as well as int16 ({'within' if ratio >= 0.8 else 'OUTSIDE'} 80%)")


if __name__ == "__main__":
    main()

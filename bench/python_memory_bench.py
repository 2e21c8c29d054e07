"""Peak memory of pelorin.encode and pelorin.decode on a large sound: each
runs in a child process, whose peak resident size (ru_maxrss) is read before
the call (the input made and in memory) and after it. What the call adds
should be its output alone: an int16 input is read in place, a slice at a
time, and the frames go straight into the returned bytes (the samples
straight into the returned array), never gathered and then copied.

Usage (Debian's interpreter, with the module on PYTHONPATH; GIB sets the
input's size, 1 by default):
    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_memory_bench.py [GIB]
"""
import resource
import subprocess
import sys

import numpy as np

MIB = 1 << 20


def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024  # Linux gives KiB


def child(call, gib):
    import pelorin

    count = int(gib * (1 << 30)) // 2 // (28 << 16) * (28 << 16)
    pattern = (np.sin(np.arange(28 << 16) / 9) * 9000).astype(np.int16)
    if call == "encode":
        samples = np.resize(pattern, count)  # every page written, so resident
        before = peak()
        output = len(pelorin.encode(samples))
    else:
        # The frames of the pattern over and over: as many as the samples', made without them.
        frames = pelorin.encode(pattern, end_frame=False) * (count // len(pattern))
        before = peak()
        output = pelorin.decode(frames).nbytes
    added = peak() - before
    print(f"{call}: input {count * 2 / MIB if call == 'encode' else len(frames) / MIB:.0f} MiB, "
          f"output {output / MIB:.0f} MiB, peak grew by {added / MIB:.0f} MiB "
          f"({added / output:.2f}x the output)")


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        child(sys.argv[2], float(sys.argv[3]))
        return
    gib = sys.argv[1] if len(sys.argv) > 1 else "1"
    for call in ("encode", "decode"):
        subprocess.run([sys.executable, __file__, "--child", call, gib], check=True)


if __name__ == "__main__":
    main()

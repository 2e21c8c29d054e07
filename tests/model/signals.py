"""Deterministic test signals that reach every corner of the encoder: silence,
tiny and full-scale levels, clipping, steps, sines, chirps and noise."""
import math
import random
import struct


def hostile_signal(seed=1, blocks=1200):
    rng = random.Random(seed)
    out = []
    while len(out) < blocks * 28:
        kind = rng.randrange(9)
        length = 28 * rng.randrange(1, 12) + rng.randrange(28)
        if kind == 0:
            out += [0] * length
        elif kind == 1:
            level = rng.randrange(-9, 10)
            out += [level + rng.randrange(-1, 2) for _ in range(length)]
        elif kind == 2:
            out += [rng.choice((-32768, 32767, -30720, 30719, -30721, 30720))] * length
        elif kind == 3:
            out += [32767 if (n // rng.randrange(1, 40)) % 2 else -32768 for n in range(length)]
        elif kind == 4:
            amp, freq = rng.uniform(10, 40000), rng.uniform(0.001, 0.5)
            out += [max(-32768, min(32767, int(amp * math.sin(freq * n)))) for n in range(length)]
        elif kind == 5:
            amp = rng.uniform(1, 33000)
            out += [max(-32768, min(32767, int(rng.gauss(0, amp)))) for _ in range(length)]
        elif kind == 6:
            out += [rng.randrange(-32768, 32768) for _ in range(length)]
        elif kind == 7:
            out += [max(-32768, min(32767, int(30000 * math.sin(0.0005 * n * n)))) for n in range(length)]
        else:
            out += [rng.randrange(-32768, 32768)] * length
    return out[:blocks * 28]


def write_raw(path, samples):
    with open(path, "wb") as f:
        f.write(struct.pack("<%dh" % len(samples), *samples))


if __name__ == "__main__":
    import sys
    write_raw(sys.argv[1], hostile_signal(int(sys.argv[2]) if len(sys.argv) > 2 else 1))

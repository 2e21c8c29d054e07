#!/usr/bin/env bash
# How a batch of many files scales with -j, in one run so that the ratios
# share the machine's load: 60 generated music-like WAVs of 20 s (44.1 kHz,
# mono) at reference, encoded to a folder on the checkout's file system with
# -j 1 and -j N (default: every core), the runs interleaved and repeated, the
# best wall time and the CPU time (user + system) of each kept. With BEFORE
# naming another build of the command, it runs beside this one and the
# ratios between the two are printed too.
# Usage: [BEFORE=OLD_PELORIN] bench/many_files.sh [JOBS] [REPEATS]   (default: nproc, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-$(nproc)}
repeats=${2:-5}
source "$root/bench/command_build.sh"

# On the checkout's file system, not /tmp (often a memory file system), so
# that the syncs cost what they cost on a disk.
work=$(mktemp -d "$root/build/many-files.XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" "$jobs" "$repeats" "$pelorin" "${BEFORE:-}" <<'PY'
import math, os, random, resource, shutil, struct, subprocess, sys, time, wave
work, jobs, repeats, pelorin, before = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
rate, seconds, count = 44100, 20, 60
try:
    import numpy as np
except ImportError:
    np = None
for index in range(count):
    rng = random.Random(index)
    base = rng.choice([110.0, 146.8, 196.0, 261.6])
    if np is not None:
        t = np.arange(seconds * rate) / rate
        f = base * (1 + (np.floor(t / 0.4) % 5) / 4)
        tone = sum(np.sin(2 * np.pi * f * h * t) / h for h in (1, 2, 3))
        noise = np.random.default_rng(index).normal(0, 40, t.size)
        data = np.clip(8000 * tone * np.exp(-2 * (t % 0.4)) + noise, -32768, 32767).astype("<i2").tobytes()
    else:
        samples = []
        for n in range(seconds * rate):
            t = n / rate
            f = base * (1 + (int(t / 0.4) % 5) / 4)
            tone = sum(math.sin(2 * math.pi * f * h * t) / h for h in (1, 2, 3))
            samples.append(max(-32768, min(32767, int(8000 * tone * math.exp(-2 * (t % 0.4)) + rng.gauss(0, 40)))))
        data = struct.pack("<%dh" % len(samples), *samples)
    with wave.open(os.path.join(work, "in%03d.wav" % index), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(data)
inputs = sorted(os.path.join(work, n) for n in os.listdir(work) if n.endswith(".wav"))
commands = {"this": pelorin, **({"before": before} if before else {})}
best = {}
for _ in range(repeats):
    for name, command in commands.items():
        for j in (1, jobs):
            out = os.path.join(work, "out")
            shutil.rmtree(out, ignore_errors=True)
            used = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run([command, "encode", *inputs, "--out-dir", out, "-j", str(j), "-q"], check=True)
            wall = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = after.ru_utime - used.ru_utime + after.ru_stime - used.ru_stime
            key = (name, j)
            best[key] = (min(best.get(key, (wall, cpu))[0], wall), min(best.get(key, (wall, cpu))[1], cpu))
load = open("/proc/loadavg").read().split()[:3]
model = next(l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name"))
print("%d WAVs of %d s at %d Hz, reference, -j 1 and -j %d, best of %d; %s (%d cores), load average %s"
      % (count, seconds, rate, jobs, repeats, model, os.cpu_count(), " ".join(load)))
print("%-8s %5s %9s %9s" % ("command", "-j", "wall s", "CPU s"))
for (name, j), (wall, cpu) in sorted(best.items()):
    print("%-8s %5d %9.3f %9.3f" % (name, j, wall, cpu))
for name in commands:
    one, many = best[(name, 1)], best[(name, jobs)]
    print("%s: -j %d is %.2fx faster than -j 1, with %.2fx its CPU time" % (name, jobs, one[0] / many[0], many[1] / one[1]))
if before:
    for j in (1, jobs):
        print("-j %d: this command takes %.2fx the wall time of the one before" % (j, best[("this", j)][0] / best[("before", j)][0]))
PY

"""What the tests of the pelorin command share: the command (named by the
PELORIN_COMMAND environment variable, which CTest sets), run with its output
captured; sound files written and read with the standard library; the test
signal; the model's frames; and ToolCase, a test case with a scratch
directory and the checks on a file's error and on temporaries left behind.
The tests themselves are in the *_test.py files beside it, run by pytest."""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_HERE, "..", "model"))
sys.path.insert(0, os.path.join(_HERE, "..", "support"))
from reference_model import END_FRAME, Model, encode_stream  # noqa: E402,F401
from snr import snr_db  # noqa: E402,F401


def from_environment(name):
    """A path that CTest hands the tests in its environment; without it, no test could run."""
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set: the tests run from CTest, which sets it (see CMakeLists.txt)" % name)
    return value


TOOL = os.path.abspath(from_environment("PELORIN_COMMAND"))
RATE = 8000


def run(*args, **kwargs):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=60, **kwargs)


def test_signal(count, seed=1, amplitude=9000):
    """A sine with some noise: every block takes a real predictor and shift."""
    rng = random.Random(seed)
    freq = 0.01 + 0.05 * rng.random()
    return [max(-32768, min(32767, int(amplitude * math.sin(freq * n) + rng.gauss(0, amplitude / 20))))
            for n in range(count)]


def sanitized(tool):
    """Sanitizer builds reserve terabytes of address space: no RLIMIT_AS for them."""
    with open(tool, "rb") as f:
        return b"__asan_init" in f.read()


test_signal.__test__ = False  # a maker of signals, not a test, in the modules that import it


def write_wav(path, channels, rate=RATE, width=2, interleaved=()):
    """interleaved: 16-bit values, one per channel per sample frame."""
    with wave.open(path, "wb") as f:
        f.setnchannels(len(channels) if isinstance(channels, list) else channels)
        f.setsampwidth(width)
        f.setframerate(rate)
        if width == 2:
            f.writeframes(struct.pack("<%dh" % len(interleaved), *interleaved))
        elif width == 3:
            # 24-bit: the 16-bit value in the top two bytes.
            f.writeframes(b"".join(struct.pack("<i", v << 8)[:3] for v in interleaved))


def write_mono(path, samples, rate=RATE):
    write_wav(path, 1, rate, 2, samples)


def write_float_wav(path, samples, rate=RATE):
    data = struct.pack("<%df" % len(samples), *[s / 32768.0 for s in samples])
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_wav(path):
    with wave.open(path, "rb") as f:
        assert f.getsampwidth() == 2
        raw = f.readframes(f.getnframes())
        return f.getnchannels(), f.getframerate(), list(struct.unpack("<%dh" % (len(raw) // 2), raw))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def frames_of(data):
    return [data[i:i + 16] for i in range(0, len(data), 16)]


class ToolCase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def mono(self, name, samples, rate=RATE):
        write_mono(self.path(name), samples, rate)
        return self.path(name)

    def assertFileError(self, result, path):
        """Status 1 and exactly one line, naming the file."""
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith("pelorin: %s: " % path), lines[0])
        self.assertGreater(len(lines[0]), len("pelorin: %s: " % path) + 5, lines[0])

    def assertNoTemporaries(self, directory=None):
        left = [n for n in os.listdir(directory or self.dir) if ".pelorin-" in n]
        self.assertEqual(left, [], "temporary files left behind")

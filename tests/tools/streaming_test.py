"""The pelorin command on long, endless and damaged inputs and on outputs that
are not plain files: memory that does not grow with the file, every failure a
one-line error with nothing left behind, devices, links, pipes, full disks.
Usage: PELORIN_COMMAND=PELORIN python3 -m pytest streaming_test.py"""
import json
import math
import os
import pwd
import random
import resource
import signal
import stat
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import command_helpers as common  # noqa: E402
from command_helpers import read, read_wav, test_signal, write_float_wav, write_wav  # noqa: E402
from reference_model import END_FRAME, encode_stream  # noqa: E402

TOOL = common.TOOL
RATE = common.RATE
IS_ROOT = os.geteuid() == 0


def limits(address_space=None, file_size=None):
    """A preexec_fn that caps the command's memory or the files it may write."""
    def apply():
        if address_space is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
        if file_size is not None:
            # Past the cap a write fails with EFBIG instead of killing the process.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
    return apply


_memory_can_be_capped = None


def memory_can_be_capped():
    """Whether the command starts in a small address space at all: a build
    with AddressSanitizer reserves terabytes for its shadow memory."""
    global _memory_can_be_capped
    if _memory_can_be_capped is None:
        probe = subprocess.run([TOOL, "--version"], capture_output=True, preexec_fn=limits(address_space=32 << 20))
        _memory_can_be_capped = probe.returncode == 0
    return _memory_can_be_capped


def run(*args, **kwargs):
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("timeout", 120)
    return subprocess.run([TOOL, *args], **kwargs)


def wav_header(sample_bytes, rate=RATE, riff_size=None, fmt_code=1, width=2):
    fmt = struct.pack("<HHIIHH", fmt_code, 1, rate, rate * width, width, width * 8)
    riff = riff_size if riff_size is not None else 36 + sample_bytes
    return b"RIFF" + struct.pack("<I", riff) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + \
        struct.pack("<I", sample_bytes)


def sparse_file(path, header, size):
    """header, then zeros to size bytes, taking no disk space."""
    with open(path, "wb") as f:
        f.write(header)
        f.truncate(size)


def aiff_file(path, samples, rate_bytes=None, offset=0):
    """Mono 16-bit AIFF; rate_bytes is the 80-bit rate (8000 Hz when not given)."""
    rate = rate_bytes or struct.pack(">HQ", 16383 + 12, int(8000 / 4096 * 2 ** 63))
    comm = struct.pack(">hIh", 1, len(samples), 16) + rate
    ssnd = struct.pack(">II", offset, 0) + struct.pack(">%dh" % len(samples), *samples)
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    with open(path, "wb") as f:
        f.write(b"FORM" + struct.pack(">I", len(body)) + body)


def noisy_frames(count, seed=3):
    """Valid block frames of random codes: audio that no codec compresses much."""
    rng = random.Random(seed)
    out = bytearray()
    for _ in range(count):
        out += bytes([rng.randrange(5) << 4 | rng.randrange(13), 0]) + rng.randbytes(14)
    return bytes(out)


class StreamCase(common.ToolCase):
    def memory_cap(self, size):
        if not memory_can_be_capped():
            self.skipTest("this build of the command cannot run in a small address space (a sanitizer build)")
        return size

    def assertOneLineError(self, result, status=1, mentioning=()):
        stderr = result.stderr.decode() if isinstance(result.stderr, bytes) else result.stderr
        self.assertEqual(result.returncode, status, stderr)
        lines = stderr.splitlines()
        self.assertEqual(len(lines), 1, stderr)
        self.assertTrue(lines[0].startswith("pelorin: "), lines[0])
        for word in mentioning:
            self.assertIn(word, lines[0])

    def assertNothingLeft(self, *names):
        """The directory holds exactly names: no temporary, hidden or not."""
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(names))

    def run_under_shim(self, variable, args, **settings):
        """Runs the command with the shim that variable names preloaded (or
        skips where the build named none), the shim's settings in its
        environment; returns the result and the lines of the shim's trace."""
        shim = os.environ.get(variable)
        if not shim:
            self.skipTest(f"{variable} names no shim (the build's test sets it)")
        trace = self.path("trace.txt")
        if os.path.exists(trace):
            os.remove(trace)
        env = dict(os.environ, LD_PRELOAD=shim, PELORIN_SHIM_TRACE=trace, **settings,
                   ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        result = run(*args, env=env)
        with open(trace) as f:
            return result, f.read().splitlines()


class LongStreams(StreamCase):
    def test_a_long_stream_decodes_to_every_format(self):
        # 3.1 million samples of silence: 70 s at 44.1 kHz, more than libsndfile's
        # Vorbis encoder takes in one write.
        frames = self.path("long.frames")
        blocks = 110_000
        with open(frames, "wb") as f:
            f.truncate(blocks * 16)
        for extension in ("ogg", "wav", "flac"):
            with self.subTest(extension=extension):
                out = self.path("long." + extension)
                result = run("decode", frames, "-o", out, "--rate", "44100")
                self.assertEqual(result.returncode, 0, result.stderr)
                if extension == "wav":
                    channels, rate, samples = read_wav(out)
                    self.assertEqual((channels, rate, len(samples)), (1, 44100, blocks * 28))
                    self.assertFalse(any(samples))
                else:
                    self.assertGreater(os.path.getsize(out), 1000)
        self.assertNothingLeft("long.frames", "long.ogg", "long.wav", "long.flac")

    def test_memory_does_not_grow_with_the_file(self):
        # 100 MB of input through a 32 MB address space: reading a whole file,
        # or holding all its samples or frames, cannot fit.
        cap = self.memory_cap(32 << 20)
        source = self.path("long.wav")
        sample_bytes = 50_000_000 * 2
        sparse_file(source, wav_header(sample_bytes, rate=44100), 44 + sample_bytes)
        encoded = self.path("long.frames")
        result = run("encode", source, "-o", encoded, preexec_fn=limits(address_space=cap))
        self.assertEqual(result.returncode, 0, result.stderr)
        blocks = (50_000_000 + 27) // 28
        self.assertEqual(os.path.getsize(encoded), (blocks + 1) * 16)
        # And back through the same cap: the frames file is 28 MB.
        os.unlink(source)
        for command in (["decode", encoded, "-o", self.path("back.flac"), "--rate", "44100"],
                        ["info", encoded, "--rate", "44100"]):
            with self.subTest(command=command[0]):
                result = run(*command, preexec_fn=limits(address_space=cap))
                self.assertEqual(result.returncode, 0, result.stderr)


class EndlessAndHugeInputs(StreamCase):
    def test_an_endless_input_fails_cleanly_when_the_output_cannot_grow(self):
        # /dev/zero is an endless stream of silent frames: the decoded file
        # reaches its size limit, which is a failed write like any other.
        out = self.path("endless.wav")
        cap = (64 << 20) if memory_can_be_capped() else None
        result = run("decode", "/dev/zero", "-o", out, "--rate", "8000",
                     preexec_fn=limits(address_space=cap, file_size=4 << 20))
        self.assertOneLineError(result, mentioning=[out, "too large"])
        self.assertNothingLeft()

    def test_a_huge_sparse_file_is_read_in_constant_memory(self):
        # 256 MB of silent frames, described and decoded to a device through a
        # 64 MB address space.
        huge = self.path("huge.frames")
        size = 256 << 20
        sparse_file(huge, b"", size)
        cap = limits(address_space=self.memory_cap(64 << 20))
        result = run("info", huge, "--json", preexec_fn=cap)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["frames"], size // 16)
        result = run("decode", huge, "-o", "/dev/null", "--type", "wav", "--rate", "8000", preexec_fn=cap)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNothingLeft("huge.frames")


class LongOutputs(StreamCase):
    def test_a_sound_past_4_gib_is_refused_before_writing_where_the_format_cannot_hold_it(self):
        # 1.2 GB of silent frames decode to 2^31 samples, 4 GiB at 16 bits: too
        # long for AIFF's 32-bit sizes (a WAV becomes RF64, which the unit
        # tests check without writing 4 GiB).
        frames = self.path("long.frames")
        sparse_file(frames, b"", (2 ** 31 // 28 + 1) * 16)
        out = self.path("long.aiff")
        result = run("decode", frames, "-o", out, "--rate", "44100")
        self.assertOneLineError(result, mentioning=[out, "4 GiB"])
        self.assertNothingLeft("long.frames")


class FullDisk(StreamCase):
    def setUp(self):
        super().setUp()
        if not IS_ROOT:
            self.skipTest("mounting a small file system needs root")
        self.disk = self.path("disk")
        os.mkdir(self.disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", self.disk], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %s" % mounted.stderr.decode().strip())

    def tearDown(self):
        if IS_ROOT and os.path.ismount(self.disk):
            subprocess.run(["umount", self.disk], check=True)
        super().tearDown()

    def test_every_format_reports_a_full_disk_and_keeps_the_old_file(self):
        # 1 MB of noise decodes to more than the 256 KB disk in every format.
        frames = self.path("noise.frames")
        with open(frames, "wb") as f:
            f.write(noisy_frames(60_000))
        for extension in ("wav", "flac", "ogg", "mp3", "aiff"):
            with self.subTest(extension=extension):
                keep = os.path.join(self.disk, "keep." + extension)
                with open(keep, "wb") as f:
                    f.write(b"the old file")
                result = run("decode", frames, "-o", keep, "--rate", "44100")
                self.assertOneLineError(result, mentioning=[keep, "No space left on device"])
                self.assertEqual(read(keep), b"the old file")
                os.unlink(keep)
                self.assertEqual(os.listdir(self.disk), [])

    def test_encode_reports_a_full_disk(self):
        source = self.path("in.wav")
        sample_bytes = 2_000_000 * 2
        sparse_file(source, wav_header(sample_bytes), 44 + sample_bytes)
        out = os.path.join(self.disk, "out.frames")
        result = run("encode", source, "-o", out)
        self.assertOneLineError(result, mentioning=[out, "No space left on device"])
        self.assertEqual(os.listdir(self.disk), [])


class Pipes(StreamCase):
    """A pipe is held to the same rules as a file of the same bytes."""
    def sound_files(self, count=4000):
        source = self.mono("in.wav", test_signal(count))
        frames = self.path("in.frames")
        self.assertEqual(run("encode", source, "-o", frames).returncode, 0)
        files = {}
        for extension in ("wav", "aiff", "au", "w64", "caf"):
            files[extension] = self.path("whole." + extension)
            self.assertEqual(run("decode", frames, "-o", files[extension]).returncode, 0)
        return files

    def through_a_pipe(self, data, *args):
        with subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE) as feeder:
            writer = threading.Thread(target=lambda: (feeder.stdin.write(data), feeder.stdin.close()))
            writer.start()
            result = run("encode", "-", "--no-repeat", *args, stdin=feeder.stdout)
            writer.join()
        return result

    def test_a_cut_short_pipe_is_refused_as_the_file_is(self):
        files = self.sound_files()
        for extension in ("wav", "aiff", "au", "w64"):
            whole = read(files[extension])
            with self.subTest(extension=extension):
                result = self.through_a_pipe(whole, "-o", self.path("piped.frames"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(run("encode", files[extension], "-o", self.path("named.frames")).returncode, 0)
                self.assertEqual(read(self.path("piped.frames")), read(self.path("named.frames")))
                cut = whole[:len(whole) * 2 // 3]
                result = self.through_a_pipe(cut, "-o", self.path("cut.frames"))
                self.assertOneLineError(result, mentioning=["standard input", "cut short", "of 4000 sample frames"])
                self.assertFalse(os.path.exists(self.path("cut.frames")))

    def test_caf_needs_a_name_or_a_redirected_file(self):
        caf = self.sound_files()["caf"]
        result = self.through_a_pipe(read(caf), "-o", self.path("piped.frames"))
        self.assertOneLineError(result, mentioning=["standard input", "CAF", "pipe"])
        self.assertFalse(os.path.exists(self.path("piped.frames")))
        with open(caf, "rb") as f:
            result = run("encode", "-", "-o", self.path("redirected.frames"), stdin=f)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(read(self.path("redirected.frames"))), (4000 // 28 + 2) * 16)

    def test_a_sound_written_to_a_pipe_is_the_file_decode_writes(self):
        frames = self.path("in.frames")
        self.assertEqual(run("encode", self.mono("in.wav", test_signal(4000)), "-o", frames).returncode, 0)
        for extension in ("wav", "aiff", "au", "w64", "caf"):
            with self.subTest(extension=extension):
                named = self.path("named." + extension)
                self.assertEqual(run("decode", frames, "-o", named).returncode, 0)
                piped = self.path("piped." + extension)
                result = subprocess.run(["bash", "-c", 'set -o pipefail; "$0" decode "$1" -o - --type "$2" | cat > "$3"',
                                         TOOL, frames, extension, piped], capture_output=True, timeout=60)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                piped = read(piped)
                self.assertEqual(piped, read(named))

    def test_a_scratch_file_that_fails_is_told_of_standard_output(self):
        # A format that writes its sizes last goes through a scratch file;
        # its failure is the output's, with where the scratch file was.
        frames = self.path("in.frames")
        self.assertEqual(run("encode", self.mono("in.wav", test_signal(4000)), "-o", frames).returncode, 0)
        missing = self.path("no-such-folder")
        for extension in ("aiff", "wav"):
            with self.subTest(extension=extension):
                result = subprocess.run([TOOL, "decode", frames, "-o", "-", "--type", extension], capture_output=True,
                                        timeout=60, env=dict(os.environ, TMPDIR=missing))
                self.assertOneLineError(result, mentioning=["pelorin: standard output: ", missing, "TMPDIR"])


class FileSizeLimit(StreamCase):
    def test_a_file_past_the_limit_fails_alone_with_its_record(self):
        big = self.mono("big.wav", test_signal(40_000))
        small = self.mono("small.wav", test_signal(500))

        def limit():
            # The signal as a shell leaves it: its default ends the process.
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))
        result = run("encode", big, small, "--out-dir", self.path("out"), "--json", "-j", "1", preexec_fn=limit)
        self.assertEqual(result.returncode, 1, result.stderr)
        records = {r["source"]: r for r in map(json.loads, result.stdout.decode().splitlines())}
        self.assertEqual((records[big]["ok"], records[small]["ok"]), (False, True))
        self.assertIn("File too large", records[big]["error"])
        self.assertEqual(result.stderr.decode().splitlines(),
                         ["pelorin: %s: cannot write: File too large" % self.path("out", "big.frames")])
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["small.frames", "small.frames.json"])


class StandardOutputFailures(StreamCase):
    """A report that cannot reach standard output fails the run with one line,
    as GNU tools' close_stdout makes it, instead of exiting 0 with it lost."""
    def test_a_write_error_on_standard_output_reaches_the_exit_status(self):
        source = self.mono("in.wav", test_signal(500))
        frames = self.path("in.frames")
        self.assertEqual(run("encode", source, "-o", frames).returncode, 0)
        for n in range(12):
            self.mono("tiny%02d.wav" % n, test_signal(60, seed=n))
        tiny = sorted(self.path(n) for n in os.listdir(self.dir) if n.startswith("tiny"))

        def file_size_limit():
            # The signal as a shell leaves it, so that a process killed by it fails the row.
            # Room for a manifest (about 1.1 kB), not for twelve records.
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (2048, 2048))

        def closed_output():
            os.close(1)

        def closed_input():
            os.close(0)
        full = open("/dev/full", "wb")
        self.addCleanup(full.close)
        cases = [
            # (arguments, how standard output is given, the system's words, status)
            (["encode", source, "-o", self.path("j.frames"), "--json"], dict(stdout=full),
             "No space left on device", 1),
            (["encode", source, "-o", self.path("s.frames"), "--stats"], dict(stdout=None, preexec_fn=closed_output),
             "Bad file descriptor", 1),
            (["info", frames], dict(stdout=full), "No space left on device", 1),
            (["info", frames, "--json"], dict(stdout=full), "No space left on device", 1),
            (["encode", *tiny, "--out-dir", self.path("limited"), "--json", "-j", "1"],
             dict(stdout=open(self.path("records.txt"), "wb"), preexec_fn=file_size_limit), "File too large", 1),
            (["--help"], dict(stdout=full), "No space left on device", 1),
            # Nothing written to a closed standard output is no failure.
            (["encode", source, "-o", self.path("q.frames")], dict(stdout=None, preexec_fn=closed_output), None, 0),
            # A closed standard input is no empty file: reading it fails.
            (["info", "-", "--rate", "8000"], dict(stdout=subprocess.DEVNULL, preexec_fn=closed_input),
             ["standard input", "Bad file descriptor"], 1),
            (["decode", "-", "-o", self.path("closed.wav"), "--rate", "8000", "--no-manifest"],
             dict(stdout=None, preexec_fn=closed_input), ["standard input", "Bad file descriptor"], 1),
            (["encode", "-", "-o", self.path("closed.frames")], dict(stdout=None, preexec_fn=closed_input),
             ["standard input"], 1),
        ]
        for arguments, streams, words, status in cases:
            with self.subTest(arguments=arguments[:1] + arguments[-2:], words=words):
                result = subprocess.run([TOOL, *arguments], stderr=subprocess.PIPE, timeout=60, **streams)
                if words is None:
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    continue
                self.assertOneLineError(result, status, words if isinstance(words, list) else ["standard output", words])
        # The frames of a run whose records were lost are still written whole.
        self.assertEqual(read(self.path("j.frames")), read(frames))
        self.assertFalse(os.path.exists(self.path("closed.wav")) or os.path.exists(self.path("closed.frames")))


def immutable(path):
    """Makes path immutable with chattr, as root on a file system that has the
    flag; False where it cannot be done here."""
    done = subprocess.run(["chattr", "+i", path], capture_output=True).returncode == 0 if IS_ROOT else False
    return done


class CommittedTogether(StreamCase):
    """A sound's outputs (its frames and manifest, every channel's with
    --split-channels) are all put in place, or none: one that cannot be
    replaced leaves every old file of the sound as it was."""
    def test_an_output_that_cannot_be_replaced_leaves_every_old_one(self):
        mono = self.mono("in.wav", test_signal(900, seed=1))
        write_wav(self.path("stereo.wav"), 2, interleaved=test_signal(1800, seed=2))
        cases = [
            # (arguments, the output in the way, how it is in the way)
            (["encode", mono, "-o", self.path("k.frames")], "k.frames.json", "directory"),
            (["encode", self.path("stereo.wav"), "--split-channels", "-o", self.path("s.frames")], "s.2.frames.json",
             "directory"),
            (["encode", mono, "-o", self.path("k.frames")], "k.frames.json", "immutable"),
            (["encode", mono, "-o", self.path("k.frames")], "k.frames", "immutable"),
            (["encode", self.path("stereo.wav"), "--split-channels", "-o", self.path("s.frames")], "s.2.frames",
             "immutable"),
            (["encode", self.path("stereo.wav"), "--split-channels", "-o", self.path("s.frames")], "s.2.frames.json",
             "immutable"),
        ]
        for arguments, blocker, how in cases:
            with self.subTest(blocker=blocker, how=how):
                # The old outputs, from other settings than this run's.
                self.assertEqual(run(*arguments, "--gain", "-6").returncode, 0)
                outputs = sorted(n for n in os.listdir(self.dir) if ".frames" in n)
                old = {n: read(self.path(n)) for n in outputs}
                if how == "directory":
                    os.remove(self.path(blocker))
                    os.mkdir(self.path(blocker))
                    del old[blocker]
                elif not immutable(self.path(blocker)):
                    self.skipTest("chattr +i does not work here (needs root and a file system with the flag)")
                try:
                    result = run(*arguments)
                finally:
                    if how == "immutable":
                        subprocess.run(["chattr", "-i", self.path(blocker)])
                self.assertOneLineError(result, mentioning=[self.path(blocker)])
                self.assertEqual({n: read(self.path(n)) for n in old}, old)
                self.assertEqual(sorted(n for n in os.listdir(self.dir) if ".frames" in n), outputs)
                self.assertNoTemporaries()
                for name in outputs:
                    if os.path.isdir(self.path(name)):
                        os.rmdir(self.path(name))
                    else:
                        os.remove(self.path(name))


class CommittedInGroups(StreamCase):
    """A batch commits its finished sounds in groups: one that cannot be put
    in place fails alone, and the others of its group are in place."""
    def test_a_sound_that_cannot_be_replaced_fails_alone_in_its_group(self):
        sources = [self.mono("s%d.wav" % n, test_signal(700, seed=n)) for n in range(5)]
        out = self.path("out")
        self.assertEqual(run("encode", *sources, "--out-dir", out, "--gain", "-6").returncode, 0)
        old = {n: read(os.path.join(out, n)) for n in os.listdir(out)}
        blocked = os.path.join(out, "s2.frames.json")
        if not immutable(blocked):
            self.skipTest("chattr +i does not work here (needs root and a file system with the flag)")
        try:
            for jobs in ("1", "3"):
                with self.subTest(jobs=jobs):
                    result = run("encode", *sources, "--out-dir", out, "-j", jobs, "--json")
                    self.assertOneLineError(result, mentioning=[blocked])
                    records = [json.loads(line) for line in result.stdout.decode().splitlines()]
                    self.assertEqual([r["ok"] for r in records], [True, True, False, True, True])
                    for n in range(5):
                        for name in ("s%d.frames" % n, "s%d.frames.json" % n):
                            self.assertEqual(read(os.path.join(out, name)) == old[name], n == 2, name)
                    self.assertNoTemporaries(out)
        finally:
            subprocess.run(["chattr", "-i", blocked])


class RecordsThatAreNotFiles(StreamCase):
    """A manifest or depfile is a file of its own: a FIFO in its place is
    refused at once, never waited on, and a device or a link to /dev/null is
    refused rather than written to, before any frame file is touched."""
    def test_a_record_whose_place_holds_no_regular_file_is_refused_at_once(self):
        source = self.mono("in.wav", test_signal(500))
        os.mkfifo(self.path("fifo"))
        os.symlink("/dev/null", self.path("null"))
        frames = self.path("out.frames")
        beside = frames + ".json"
        cases = [
            # (what lies at the record's place, the record's name, extra arguments, the words)
            ("fifo", beside, [], "the manifest is not a regular file"),
            ("fifo", beside, ["--update"], "the manifest is not a regular file"),
            ("null", beside, [], "the manifest is not a regular file"),
            ("null", beside, ["--update"], "the manifest is not a regular file"),
            ("fifo", self.path("fifo"), ["--manifest", self.path("fifo")], "the batch manifest is not a regular file"),
            ("fifo", self.path("fifo"), ["--manifest", self.path("fifo"), "--update"],
             "the batch manifest is not a regular file"),
            ("null", self.path("null"), ["--manifest", self.path("null")], "the batch manifest is not a regular file"),
            ("fifo", self.path("fifo"), ["--depfile", self.path("fifo")], "the depfile is not a regular file"),
        ]
        for kind, record, arguments, words in cases:
            with self.subTest(kind=kind, arguments=arguments):
                if record == beside and kind == "fifo":
                    os.mkfifo(beside)
                elif record == beside:
                    os.symlink("/dev/null", beside)
                try:
                    result = run("encode", source, "-o", frames, *arguments, timeout=20)
                finally:
                    if record == beside:
                        os.unlink(beside)
                self.assertOneLineError(result, mentioning=[record, words])
                self.assertFalse(os.path.exists(frames), "the frames were put in place without their record")
                self.assertTrue(stat.S_ISFIFO(os.stat(self.path("fifo")).st_mode))
                self.assertNoTemporaries()


class HostileManifests(StreamCase):
    def test_a_batch_manifest_of_tiny_lists_is_read_in_bounded_memory(self):
        # 60 MiB of [[[[[1]]]]], under the 64 MiB a batch manifest may hold:
        # a parser that builds it all needs about 2 GB.
        frames = self.path("in.frames")
        self.assertEqual(run("encode", self.mono("in.wav", test_signal(600)), "-o", frames).returncode, 0)
        record = json.loads(read(frames + ".json"))
        record["frames"] = frames
        del record["pelorin_manifest"]
        junk = b",".join([b"[[[[[1]]]]]"] * (60 * 2 ** 20 // 12))
        manifest = self.path("batch.json")
        with open(manifest, "wb") as f:
            f.write(b'{"pelorin_manifest": 2, "junk": [' + junk + b'], "outputs": [' + json.dumps(record).encode() +
                    b", " + json.dumps({k: v for k, v in record.items() if k != "rate"}).encode() + b"]}")
        cap = self.memory_cap(400 << 20)
        result = run("info", frames, "--manifest", manifest, preexec_fn=limits(address_space=cap))
        # Read to its second record, which has no rate, in not much more memory than the file takes.
        self.assertOneLineError(result, mentioning=[manifest, "no \"rate\""])


class DiskSync(StreamCase):
    """What reaches the disk, seen by a shim under the command (fsync_shim.c)."""
    def under_the_shim(self, *args, fail_fsync=False):
        settings = {"PELORIN_SHIM_FAIL_FSYNC": "1"} if fail_fsync else {}
        return self.run_under_shim("PELORIN_FSYNC_SHIM", args, **settings)

    def test_outputs_are_on_disk_before_and_their_names_after_they_are_put_in_place(self):
        source = self.mono("in.wav", test_signal(500))
        frames = self.path("in.frames")
        result, trace = self.under_the_shim("encode", source, "-o", frames)
        self.assertEqual(result.returncode, 0, result.stderr)
        # Both files' data before the first is put in place (each synced, or
        # their file system at once), and the directory's entries after the last.
        renames = [trace.index("rename " + name) for name in ("in.frames", "in.frames.json")]
        before = trace[:min(renames)]
        self.assertTrue("syncfs" in before or before.count("fsync file") == 2, trace)
        self.assertIn("fsync dir", trace[max(renames):], trace)

    def test_a_disk_that_fails_to_sync_fails_the_file_and_commits_nothing(self):
        source = self.mono("in.wav", test_signal(500))
        frames = self.path("good.frames")
        self.assertEqual(run("encode", source, "-o", frames).returncode, 0)
        kept = self.path("kept.frames")
        with open(kept, "wb") as f:
            f.write(b"the old frames")
        cases = [
            (["encode", source, "-o", kept], kept, b"the old frames"),
            (["decode", frames, "-o", self.path("out.wav")], self.path("out.wav"), None),
        ]
        for command, target, left in cases:
            with self.subTest(command[0]):
                result, trace = self.under_the_shim(*command, fail_fsync=True)
                self.assertOneLineError(result, mentioning=[target, "Input/output error"])
                self.assertEqual([line for line in trace if line.startswith("rename")], [])
                self.assertEqual(read(target) if os.path.exists(target) else None, left)
                self.assertNoTemporaries()
        # A batch whose sounds are synced with their whole file system at once.
        sources = [self.mono("b%d.wav" % n, test_signal(300, seed=n)) for n in range(6)]
        out = self.path("batch")
        result, trace = self.under_the_shim("encode", *sources, "--out-dir", out, "-j", "1", fail_fsync=True)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stderr.splitlines()), 6, result.stderr)
        self.assertIn("syncfs", trace)
        self.assertEqual([line for line in trace if line.startswith("rename")], [])
        self.assertEqual(os.listdir(out), [])
        result, trace = self.under_the_shim("encode", *sources, "--out-dir", out, "-j", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        renames = [i for i, line in enumerate(trace) if line.startswith("rename")]
        self.assertEqual(len(renames), 12, trace)
        self.assertIn("syncfs", trace[:renames[0]])
        self.assertEqual(trace[renames[-1] + 1:], ["fsync dir"])

class OutputKinds(StreamCase):
    """What the command asks of an output, seen by a shim under it that counts
    the stats of its name and can change what it names between two of them
    (stat_shim.c)."""
    def under_the_shim(self, output, *args, fifo_after=0, file_after=0):
        result, trace = self.run_under_shim("PELORIN_STAT_SHIM", ("encode", *args, "-o", output),
                                            PELORIN_SHIM_STAT_NAME=output,
                                            PELORIN_SHIM_FIFO_AFTER=str(fifo_after),
                                            PELORIN_SHIM_FILE_AFTER=str(file_after))
        return result, len(trace)

    def fifo_reader(self, fifo):
        """A thread that reads fifo whole once something has made it."""
        received = []

        def read_when_made():
            for _ in range(3000):
                if os.path.exists(fifo) and stat.S_ISFIFO(os.stat(fifo).st_mode):
                    received.append(read(fifo))
                    return
                time.sleep(0.01)
        reader = threading.Thread(target=read_when_made)
        reader.start()
        return reader, received

    def test_an_output_is_asked_what_it_is_once_a_sound(self):
        # Once by the plan, which the opening, the release and the depfile
        # take their answer from; beside it, the plan's check of clashes by
        # identity and the opening's own stat.
        source = self.mono("in.wav", test_signal(300))
        fifo = self.path("out.fifo")
        os.mkfifo(fifo)
        for output in (self.path("out.frames"), fifo):
            with self.subTest(output=os.path.basename(output)):
                reader, _ = self.fifo_reader(fifo) if output == fifo else (None, None)
                result, stats = self.under_the_shim(output, source)
                if reader:
                    reader.join(timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertLessEqual(stats, 3)

    def test_a_fifo_put_in_place_after_the_plan_is_written_straight_without_a_manifest(self):
        samples = test_signal(3000)
        source = self.mono("in.wav", samples)
        out = self.path("out.frames")
        reader, received = self.fifo_reader(out)
        # After the plan's two stats: the opening finds the FIFO.
        result, _ = self.under_the_shim(out, source, fifo_after=2)
        reader.join(timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(received, [encode_stream(samples, 1)])
        self.assertIn(b"no manifest written beside a device or FIFO", result.stderr)
        self.assertTrue(stat.S_ISFIFO(os.lstat(out).st_mode), "the FIFO was replaced")
        self.assertNothingLeft("in.wav", "out.frames", "trace.txt")

    def test_a_file_put_in_a_fifos_place_before_it_is_opened_is_replaced_whole(self):
        samples = test_signal(300)
        source = self.mono("in.wav", samples)
        out = self.path("out.frames")
        os.mkfifo(out)
        # After the opening's stat, which found the FIFO: written in place,
        # the frames would lie over the start of the file's 64 KiB.
        result, _ = self.under_the_shim(out, source, file_after=3)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(out), encode_stream(samples, 1))
        self.assertNothingLeft("in.wav", "out.frames", "trace.txt")


class OddOutputs(StreamCase):
    def test_devices_and_fifos_are_written_straight(self):
        frames = self.path("x.frames")
        source = self.mono("in.wav", test_signal(3000))
        self.assertEqual(run("encode", source, "-o", frames).returncode, 0)
        if IS_ROOT:
            null = self.path("null")
            os.mknod(null, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            for command in (["encode", source, "-o", null], ["decode", frames, "-o", null, "--type", "wav",
                                                             "--rate", "8000"]):
                with self.subTest(device=command[0]):
                    result = run(*command)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(stat.S_ISCHR(os.lstat(null).st_mode), "the device was replaced")
            # Frames streamed to a device leave no manifest beside it.
            self.assertFalse(os.path.lexists(null + ".json"))
        fifo = self.path("out.fifo")
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(read(fifo)))
        reader.start()
        result = run("encode", source, "-o", fifo)
        reader.join(timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(received, [read(frames)])
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO was replaced")
        self.assertFalse(os.path.lexists(fifo + ".json"), "a manifest was left beside the FIFO")
        self.assertIn(b"no manifest written beside a device or FIFO", result.stderr)

    def test_a_link_has_its_target_replaced_with_the_target_mode_and_owner(self):
        source = self.mono("in.wav", test_signal(3000))
        os.mkdir(self.path("real"))
        target = self.path("real", "target.frames")
        with open(target, "wb") as f:
            f.write(b"old")
        os.chmod(target, 0o640)
        if IS_ROOT:
            os.chown(target, 1234, 4321)
        # A relative link from another directory.
        os.mkdir(self.path("links"))
        link = self.path("links", "out.frames")
        os.symlink("../real/target.frames", link)
        result = run("encode", source, "-o", link)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.islink(link), "the link was replaced")
        self.assertEqual(read(target), encode_stream(test_signal(3000), 1))
        info = os.stat(target)
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o640)
        if IS_ROOT:
            self.assertEqual((info.st_uid, info.st_gid), (1234, 4321))
        self.assertEqual(sorted(os.listdir(self.path("real"))), ["target.frames"])
        self.assertEqual(sorted(os.listdir(self.path("links"))), ["out.frames", "out.frames.json"])

    def test_the_longest_name_a_directory_allows(self):
        # 255 bytes: no room for a temporary name built from it (nor for its
        # manifest's name, which would be refused).
        source = self.mono("in.wav", test_signal(100))
        out = self.path("n" * (255 - len(".frames")) + ".frames")
        result = run("encode", source, "-o", out, "--no-manifest")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(out), encode_stream(test_signal(100), 1))
        self.assertNothingLeft("in.wav", os.path.basename(out))

    def test_a_new_output_gets_the_usual_permissions(self):
        source = self.mono("in.wav", test_signal(100))
        for mask, mode in ((0o022, 0o644), (0o077, 0o600)):
            with self.subTest(umask=oct(mask)):
                out = self.path("new%o.frames" % mask)
                result = run("encode", source, "-o", out, preexec_fn=lambda: os.umask(mask))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), mode)

    def test_standard_output_and_input(self):
        samples = test_signal(5000)
        source = self.mono("in.wav", samples)
        want = encode_stream(samples, 1)
        result = run("encode", source, "-o", "-")
        self.assertEqual((result.returncode, result.stdout), (0, want), result.stderr)
        with open(source, "rb") as f:
            result = run("encode", "-", "-o", self.path("piped.frames"), stdin=f)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(self.path("piped.frames")), want)
        # Frames from a pipe, sound to a pipe.
        piped = subprocess.Popen(["cat", self.path("piped.frames")], stdout=subprocess.PIPE)
        result = run("decode", "-", "-o", "-", "--type", "wav", "--rate", "8000", stdin=piped.stdout)
        piped.wait()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(run("decode", self.path("piped.frames"), "-o", self.path("file.wav"), "--rate",
                             "8000").returncode, 0)
        with open(self.path("piped.wav"), "wb") as f:
            f.write(result.stdout)
        # Standard input has no manifest beside it, so its padding stays.
        channels, rate, piped_samples = read_wav(self.path("piped.wav"))
        self.assertEqual((channels, rate, piped_samples[:5000]), read_wav(self.path("file.wav")))
        self.assertEqual(len(piped_samples), 5012)

    def test_where_standard_streams_cannot_be_used(self):
        frames = self.mono("in.wav", test_signal(100))
        result = run("decode", frames, "-o", "-", "--rate", "8000")
        self.assertOneLineError(result, status=2, mentioning=["--type"])
        flac = self.path("in.flac")
        self.assertEqual(run("encode", frames, "-o", self.path("x.frames")).returncode, 0)
        self.assertEqual(run("decode", self.path("x.frames"), "-o", flac, "--rate", "8000").returncode, 0)
        result = run("encode", "-", "-o", self.path("y.frames"), input=read(flac))
        self.assertOneLineError(result, mentioning=["standard input", "pipe", "FLAC"])
        result = run("encode", "-")
        self.assertOneLineError(result, mentioning=["-o"])


class Temporaries(StreamCase):
    def start_blocked_encode(self, output, cwd=None, user=()):
        """An encode that waits in its read of a FIFO, its output already open."""
        fifo = self.path("slow.wav")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        process = subprocess.Popen([*user, TOOL, "encode", fifo, "-o", output], cwd=cwd, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, process)
        deadline = time.monotonic() + 20
        while True:
            # Past the standard streams, which it inherits: under pytest they are
            # the capture's own deleted files in /tmp.
            try:
                links = [os.readlink("/proc/%d/fd/%s" % (process.pid, fd))
                         for fd in os.listdir("/proc/%d/fd" % process.pid) if int(fd) > 2]
            except OSError:
                links = []
            opened = [link for link in links if link.endswith("(deleted)") or ".pelorin-" in link]
            if opened:
                return process, opened[0]
            if time.monotonic() > deadline or process.poll() is not None:
                process.kill()
                process.communicate()
                self.fail("the command never opened its output")
            time.sleep(0.01)

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
        process.communicate()

    def test_a_killed_run_leaves_nothing_behind(self):
        # SIGKILL runs no handler: only an unnamed temporary cannot be left.
        existing = self.path("keep.frames")
        with open(existing, "wb") as f:
            f.write(b"precious frames")
        process, _ = self.start_blocked_encode(existing)
        process.kill()
        process.communicate(timeout=20)
        self.assertEqual(read(existing), b"precious frames")
        self.assertNothingLeft("keep.frames", "slow.wav")

    def test_a_bare_output_name_puts_its_temporary_in_the_current_directory(self):
        # An ordinary user who may write only the current directory.
        if not IS_ROOT:
            self.skipTest("running as an ordinary user needs root to switch to one")
        user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        if subprocess.run([*user, "true"], capture_output=True).returncode != 0:
            self.skipTest("cannot run as nobody here")
        work = self.path("work")
        os.mkdir(work)
        os.chmod(self.dir, 0o755)
        nobody = pwd.getpwnam("nobody")
        os.chown(work, nobody.pw_uid, nobody.pw_gid)
        process, temporary = self.start_blocked_encode("out.frames", cwd=work, user=user)
        self.assertEqual(os.path.dirname(temporary.replace(" (deleted)", "")), work)
        with open(self.path("slow.wav"), "wb") as f:
            f.write(read(self.mono("in.wav", test_signal(500))))
        _, stderr = process.communicate(timeout=20)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertEqual(sorted(os.listdir(work)), ["out.frames", "out.frames.json"])
        self.assertEqual(os.stat(self.path("work", "out.frames")).st_uid, nobody.pw_uid)


class DamagedInputs(StreamCase):
    def test_a_float_file_with_nan_is_refused_naming_the_sample(self):
        source = self.path("nan.wav")
        write_float_wav(source, [100] * 10)
        data = bytearray(read(source))
        struct.pack_into("<f", data, len(data) - 4 * 3, float("nan"))  # sample frame 7
        with open(source, "wb") as f:
            f.write(data)
        result = run("encode", source, "-o", self.path("nan.frames"))
        self.assertOneLineError(result, mentioning=[source, "sample frame 7", "not a number"])
        self.assertNothingLeft("nan.wav")

    def test_headers_that_disagree_with_the_file(self):
        samples = test_signal(1000)
        data = struct.pack("<%dh" % len(samples), *samples)
        cases = {
            # The header says no samples, but they follow it.
            "empty-data.wav": (wav_header(0) + data, "no samples"),
            # Cut short of the 2 GiB its header promises.
            "promises-2g.wav": (wav_header(0x80000000) + data, "cut short"),
            "promises-3g.wav": (wav_header(0xC0000000) + data, "cut short"),
        }
        for name, (content, problem) in cases.items():
            with open(self.path(name), "wb") as f:
                f.write(content)
        aiff_file(self.path("offset.aiff"), samples, offset=100_000)
        cases["offset.aiff"] = (None, "offset 100000")
        for name, (_, problem) in cases.items():
            with self.subTest(name=name):
                result = run("encode", self.path(name), "-o", self.path("out.frames"))
                self.assertOneLineError(result, mentioning=[self.path(name), problem])
        self.assertFalse(os.path.exists(self.path("out.frames")))

    def test_a_placeholder_size_reads_the_samples_that_are_there(self):
        # What a writer that streams leaves when it cannot go back to fill in sizes.
        samples = test_signal(1000)
        data = struct.pack("<%dh" % len(samples), *samples)
        source = self.path("streamed.wav")
        with open(source, "wb") as f:
            f.write(wav_header(0xFFFFFFFF, riff_size=0xFFFFFFFF) + data)
        result = run("encode", source, "-o", self.path("out.frames"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(self.path("out.frames")), encode_stream(samples, 1))

    def test_cut_short_flac_and_ogg_are_refused(self):
        source = self.mono("in.wav", test_signal(40_000))
        frames = self.path("in.frames")
        self.assertEqual(run("encode", source, "-o", frames).returncode, 0)
        for extension in ("flac", "ogg", "wav"):
            with self.subTest(extension=extension):
                whole = self.path("whole." + extension)
                self.assertEqual(run("decode", frames, "-o", whole, "--rate", "8000").returncode, 0)
                cut = self.path("cut." + extension)
                with open(cut, "wb") as f:
                    f.write(read(whole)[:os.path.getsize(whole) // 2])
                result = run("encode", cut, "-o", self.path("cut.frames"))
                self.assertOneLineError(result, mentioning=[cut, "cut short"])
                self.assertEqual(run("encode", whole, "-o", self.path("whole.frames")).returncode, 0)

    def test_absurd_resampling_is_refused(self):
        # 0.5 Hz, which libsndfile reads as 1 Hz, to 22050 Hz.
        half_hertz = struct.pack(">HQ", 16383 - 1, 1 << 63)
        source = self.path("slow.aiff")
        aiff_file(source, test_signal(1000), rate_bytes=half_hertz)
        slow = self.path("slow.wav")
        write_wav(slow, 1, 12, 2, test_signal(1000))
        for source, target, refused in ((source, "22050", True), (slow, "3072", False), (slow, "3073", True)):
            with self.subTest(rate=target):
                result = run("encode", source, "-o", self.path("out.frames"), "--rate", target)
                if refused:
                    self.assertOneLineError(result, mentioning=[source, "256 times"])
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)


class ChannelMix(StreamCase):
    def test_downmix_rounds_halves_away_from_zero(self):
        # Small values, which the finest shift codes exactly: a mean rounded
        # the other way changes the frames.
        pairs = [(1, 2), (-1, -2), (3, -4), (0, 1), (-1, 0), (5, 6), (-6, -5)] * 12
        source = self.path("stereo.wav")
        write_wav(source, 2, interleaved=[v for pair in pairs for v in pair])
        result = run("encode", source, "-o", self.path("mixed.frames"), "--downmix")
        self.assertEqual(result.returncode, 0, result.stderr)
        mean = [2, -2, -1, 1, -1, 6, -6] * 12
        self.assertEqual(read(self.path("mixed.frames")), encode_stream(mean, 1))


class MaxSegments(StreamCase):
    SEGMENT_BLOCKS = 16384  # PELORIN_QUALITY_SEGMENT_BLOCKS

    def test_the_frames_of_a_long_file_at_max_do_not_depend_on_jobs(self):
        # Two segments and part of a third, ending inside a block, at a low
        # rate; a sine, whose frames hang on where each segment starts.
        count = 2 * self.SEGMENT_BLOCKS * 28 + 5000 * 28 + 3
        samples = [int(2000 * math.sin(0.013 * n)) for n in range(count)]
        long_input = self.mono("long.wav", samples, rate=8000)
        short_input = self.mono("short.wav", samples[:3000], rate=8000)
        marks = ["--kind", "last:4"]  # every file of a batch has the same marks
        outputs = {}
        for jobs, inputs in (("1", [long_input]), ("15", [long_input]), ("4", [long_input, short_input])):
            directory = self.path("j" + jobs)
            os.mkdir(directory)
            result = run("encode", *inputs, "--out-dir", directory, "--quality", "max", "-j", jobs, *marks)
            self.assertEqual(result.returncode, 0, result.stderr)
            outputs[jobs] = read(os.path.join(directory, "long.frames"))
        blocks = (count + 27) // 28
        self.assertEqual(len(outputs["1"]), (blocks + 1) * 16)
        flags = [outputs["1"][16 * block + 1] for block in (0, self.SEGMENT_BLOCKS, blocks - 1)]
        self.assertEqual(flags, [0x00, 0x00, 0x03])
        self.assertEqual(outputs["1"][-16:], END_FRAME)
        self.assertEqual(outputs["15"], outputs["1"], "-j 15 against -j 1")
        self.assertEqual(outputs["4"], outputs["1"], "in a batch of two with -j 4 against alone with -j 1")
        # The short file of the batch is the serial stream it is alone.
        alone = self.path("short.frames")
        result = run("encode", short_input, "-o", alone, "--quality", "max", "-j", "1", *marks)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(self.path("j4", "short.frames")), read(alone))

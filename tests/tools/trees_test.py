"""`pelorin encode` over directory trees and channels: -r walks directories
(nested, with other files, links and empty folders) and --out-dir mirrors
them; --split-channels writes a stream per channel from one reading, all of
a file's outputs or none; and reference streams encoded interleaved (the
channels of a file, the files of a batch) give each stream's own frames.
Usage: PELORIN_COMMAND=PELORIN python3 -m pytest trees_test.py"""
import json
import math
import os
import stat
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import command_helpers  # noqa: E402
from command_helpers import END_FRAME, Model, ToolCase, encode_stream, read, run, test_signal, write_wav  # noqa: E402

QUALITIES = ("reference", "high", "max")


def interleave(channels):
    return [channel[n] for n in range(len(channels[0])) for channel in channels]


def model_frames(samples, kinds=None):
    """The reference encoder's frames with a kind per block index; "last" marks the last block."""
    kinds = kinds or {}
    model = Model()
    model.init(1)
    blocks = (len(samples) + 27) // 28
    out = bytearray()
    for b in range(blocks):
        block = list(samples[b * 28:b * 28 + 28])
        block += [0] * (28 - len(block))
        kind = kinds.get(b, kinds.get("last", 0) if b == blocks - 1 else 0)
        out += model.block(block, kind)
    return bytes(out) + END_FRAME


def write_float_wav(path, channel_count, interleaved, rate=command_helpers.RATE):
    """32-bit float samples at full scale 1.0; None is a NaN, which fails the read where it stands."""
    values = [math.nan if v is None else v / 32768.0 for v in interleaved]
    data = struct.pack("<%df" % len(values), *values)
    fmt = struct.pack("<HHIIHH", 3, channel_count, rate, rate * 4 * channel_count, 4 * channel_count, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def tree_listing(top):
    """Every file and directory below top, as relative paths."""
    found = []
    for directory, names, files in os.walk(top):
        for name in names + files:
            found.append(os.path.relpath(os.path.join(directory, name), top))
    return sorted(found)


class Trees(ToolCase):
    def make_tree(self):
        """src/ with nested folders, an upper-case extension, files that are
        no sound, a link to a file, a link to a directory and an empty folder.
        Returns {path below src: samples} of the sound files."""
        sounds = {"top.wav": test_signal(300, seed=1), "a/one.wav": test_signal(500, seed=2),
                  "a/b/deep.WAV": test_signal(90, seed=3), "a/b/c/d/leaf.wav": test_signal(28, seed=4)}
        for name, samples in sounds.items():
            os.makedirs(os.path.dirname(self.path("src", name)), exist_ok=True)
            write_wav(self.path("src", name), 1, command_helpers.RATE, 2, samples)
        with open(self.path("src", "a", "notes.txt"), "w") as f:
            f.write("not a sound\n")
        with open(self.path("src", "a", "wav"), "w") as f:
            f.write("a name without an extension\n")
        os.makedirs(self.path("src", "empty"))
        os.symlink("one.wav", self.path("src", "a", "linked.wav"))
        os.symlink("..", self.path("src", "a", "b", "loop"))
        sounds["a/linked.wav"] = sounds["a/one.wav"]
        return sounds

    def test_a_hidden_file_is_no_sound_file(self):
        # ".wav" is a name with no stem, hidden, not a WAV named "": -r passes over it.
        os.makedirs(self.path("src"))
        for name in ("a.wav", ".wav", ".WAV"):
            write_wav(self.path("src", name), 1, command_helpers.RATE, 2, test_signal(100))
        result = run("encode", "-r", self.path("src"), "--out-dir", self.path("out"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.frames", "a.frames.json"])

    def test_a_tree_is_mirrored_below_the_output_directory(self):
        sounds = self.make_tree()
        out = self.path("out", "new")  # made with the directory above it
        result = run("encode", "-r", self.path("src"), "--out-dir", out, "-j", "3")
        self.assertEqual(result.returncode, 0, result.stderr)
        # The link to a directory is passed over with a note, not followed into its loop.
        self.assertEqual(result.stderr.strip(),
                         "pelorin: %s: a link to a directory, not followed" % self.path("src", "a", "b", "loop"))
        frames = {os.path.splitext(name)[0] + ".frames": samples for name, samples in sounds.items()}
        directories = ["a", "a/b", "a/b/c", "a/b/c/d"]
        manifests = [name + ".json" for name in frames]
        self.assertEqual(tree_listing(out), sorted(list(frames) + manifests + directories),
                         "each frame file and its manifest mirrored; the empty folder is not")
        for name, samples in frames.items():
            with self.subTest(name=name):
                self.assertEqual(read(os.path.join(out, name)), encode_stream(samples, 1))

    def test_without_an_output_directory_frames_go_beside_each_input(self):
        sounds = self.make_tree()
        result = run("encode", "--recursive", self.path("src") + "/", "-q")
        self.assertEqual(result.returncode, 0, result.stderr)
        for name, samples in sounds.items():
            self.assertEqual(read(self.path("src", os.path.splitext(name)[0] + ".frames")), encode_stream(samples, 1))

    def test_directories_are_walked_in_name_order(self):
        # Broken files, encoded one at a time, fail in the walk's order.
        for name in ("c.wav", "a.wav", "b/z.wav", "B.wav", "b0.wav"):
            os.makedirs(os.path.dirname(self.path("src", name)), exist_ok=True)
            with open(self.path("src", name), "wb") as f:
                f.write(b"RIFF not really")
        result = run("encode", "-r", self.path("src"), "-j", "1", "-q")
        self.assertEqual(result.returncode, 1)
        named = [line.split(": ")[1] for line in result.stderr.splitlines()]
        self.assertEqual(named, [self.path("src", n) for n in ("B.wav", "a.wav", "b/z.wav", "b0.wav", "c.wav")])

    def test_directories_that_give_nothing_to_encode(self):
        os.makedirs(self.path("empty", "inner"))
        with open(self.path("empty", "inner", "readme.txt"), "w") as f:
            f.write("no sound here")
        write_wav(self.path("in.wav"), 1, command_helpers.RATE, 2, test_signal(100))
        # A FIFO that a walk took for a sound would be opened and waited on for ever.
        os.makedirs(self.path("fifos"))
        os.mkfifo(self.path("fifos", "pipe.wav"))
        os.mkfifo(self.path("fifos", "pipe.frames"))
        os.symlink("pipe.wav", self.path("fifos", "linked.wav"))
        cases = [
            # A directory without -r is bad usage: nothing is written, not even the other input.
            (["encode", self.path("in.wav"), self.path("empty")], 2, [self.path("empty")], "is a directory; give -r"),
            # A tree without sound files fails that input; the other is encoded.
            (["encode", "-r", self.path("in.wav"), self.path("empty")], 1, [self.path("empty")],
             "holds no sound files"),
            (["encode", "-r", self.path("in.wav"), self.path("fifos")], 1,
             [self.path("fifos", "linked.wav"), self.path("fifos", "pipe.wav")], "not a regular file"),
            (["decode", "-r", self.path("fifos"), "--rate", "8000"], 1, [self.path("fifos", "pipe.frames")],
             "not a regular file"),
        ]
        for args, status, named, message in cases:
            with self.subTest(args=args):
                if os.path.exists(self.path("in.frames")):
                    os.remove(self.path("in.frames"))
                result = run(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), len(named), result.stderr)
                for line, path in zip(lines, named):
                    self.assertTrue(line.startswith("pelorin: %s" % path), line)
                    self.assertIn(message, line)
                self.assertEqual(os.path.exists(self.path("in.frames")), status == 1 and args[0] == "encode")

    def test_one_output_name_for_a_tree_of_files_is_bad_usage(self):
        self.make_tree()
        result = run("encode", "-r", self.path("src"), "-o", self.path("all.frames"))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("-o names one output, but the tree holds 5 sound files", result.stderr)
        self.assertFalse(os.path.exists(self.path("all.frames")))

    def user_who_cannot_read_everything(self):
        """Root reads every directory: the command then runs as nobody, to
        whom the tree is open but for what a test closes. The preexec_fn for
        that, or None for a user who is not root."""
        if os.geteuid() != 0:
            return None
        for directory, _, _ in os.walk(self.dir):
            os.chmod(directory, 0o777)
        as_nobody = lambda: os.setuid(65534)  # noqa: E731
        # A checkout in a folder only root may enter (mktemp -d makes one)
        # keeps the command itself from nobody: nothing to test there.
        try:
            subprocess.run([command_helpers.TOOL, "--version"], capture_output=True, timeout=60, preexec_fn=as_nobody)
        except PermissionError:
            self.skipTest("nobody cannot run %s from this folder" % command_helpers.TOOL)
        return as_nobody

    def test_an_unreadable_directory_is_reported_and_the_rest_encoded(self):
        sounds = self.make_tree()
        os.makedirs(self.path("out"))
        as_user = self.user_who_cannot_read_everything()
        os.chmod(self.path("src", "a", "b"), 0)
        try:
            result = subprocess.run([command_helpers.TOOL, "encode", "-r", self.path("src"), "--out-dir",
                                     self.path("out")], capture_output=True, text=True, timeout=60,
                                    preexec_fn=as_user)
        finally:
            os.chmod(self.path("src", "a", "b"), 0o755)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.splitlines(),
                         ["pelorin: %s: cannot read this directory: Permission denied" % self.path("src", "a", "b")])
        self.assertEqual(read(self.path("out", "top.frames")), encode_stream(sounds["top.wav"], 1))
        self.assertEqual(read(self.path("out", "a", "one.frames")), encode_stream(sounds["a/one.wav"], 1))
        self.assertFalse(os.path.exists(self.path("out", "a", "b")))

    def test_every_failure_of_a_batch_has_a_json_record(self):
        self.make_tree()
        os.makedirs(self.path("out"))
        as_user = self.user_who_cannot_read_everything()
        blocked = self.path("src", "a", "b")
        cases = [
            ("an unreadable directory", 0, [], blocked, "cannot read this directory"),
            # Its names can be listed, but what they are cannot be found out.
            ("entries that cannot be stat'ed", 0o666, [], os.path.join(blocked, "c"), "cannot read"),
            ("an empty named directory", 0o777, [self.path("src", "empty")], self.path("src", "empty"),
             "holds no sound files"),
            # Its folder is made, but not through a file.
            ("an unwritable batch manifest", 0o777, ["--manifest", self.path("in-the-way", "all.json")],
             self.path("in-the-way"), "cannot make the directory"),
        ]
        with open(self.path("in-the-way"), "w") as f:
            f.write("a file")
        for name, mode, extra, failed, problem in cases:
            with self.subTest(name):
                os.chmod(blocked, mode)
                try:
                    result = subprocess.run([command_helpers.TOOL, "encode", "-r", self.path("src"), *extra, "--out-dir",
                                             self.path("out"), "--json"], capture_output=True, text=True, timeout=60,
                                            preexec_fn=as_user)
                finally:
                    os.chmod(blocked, 0o777)
                self.assertEqual(result.returncode, 1, result.stderr)
                records = [json.loads(line) for line in result.stdout.splitlines()]
                told = [line[len("pelorin: %s: " % failed):] for line in result.stderr.splitlines()
                        if line.startswith("pelorin: %s: %s" % (failed, problem))]
                self.assertEqual(len(told), 1, result.stderr)
                self.assertIn({"source": failed, "frames": None, "ok": False, "error": told[0]}, records)

    def test_several_trees_share_the_output_directory_and_clashes_are_refused(self):
        first, second, third = test_signal(200, seed=5), test_signal(300, seed=6), test_signal(400, seed=7)
        for name, samples in (("x/s/a.wav", first), ("y/s/a.wav", second), ("y/s/b.wav", third)):
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            write_wav(self.path(name), 1, command_helpers.RATE, 2, samples)
        result = run("encode", "-r", self.path("x"), self.path("y"), "--out-dir", self.path("out"))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.splitlines(),
                         ["pelorin: %s: the output %s is also the output of %s"
                          % (self.path("y/s/a.wav"), self.path("out/s/a.frames"), self.path("x/s/a.wav"))])
        self.assertEqual(read(self.path("out/s/a.frames")), encode_stream(first, 1))
        self.assertEqual(read(self.path("out/s/b.frames")), encode_stream(third, 1))

    def test_made_directories_follow_the_umask_and_a_file_in_the_way_fails(self):
        sounds = self.make_tree()
        os.makedirs(self.path("out"))
        with open(self.path("out", "a"), "w") as f:
            f.write("in the way")
        result = subprocess.run([command_helpers.TOOL, "encode", "-r", self.path("src"), "--out-dir", self.path("out"),
                                 "-q"], capture_output=True, text=True, timeout=60, preexec_fn=lambda: os.umask(0o027))
        self.assertEqual(result.returncode, 1, result.stderr)
        # Each input below a/ fails, naming what is in the way; the others are written.
        failed = [line for line in result.stderr.splitlines() if "not followed" not in line]
        self.assertEqual(len(failed), 4, result.stderr)
        for line in failed:
            self.assertIn("pelorin: %s: cannot make the directory: a file that is not a directory" % self.path("out", "a"),
                          line)
        self.assertEqual(read(self.path("out", "a")), b"in the way")
        self.assertEqual(read(self.path("out", "top.frames")), encode_stream(sounds["top.wav"], 1))
        os.remove(self.path("out", "a"))
        result = subprocess.run([command_helpers.TOOL, "encode", "-r", self.path("src"), "--out-dir", self.path("out"),
                                 "-q"], capture_output=True, text=True, timeout=60, preexec_fn=lambda: os.umask(0o027))
        self.assertEqual(result.returncode, 0, result.stderr)
        for directory in ("a", "a/b", "a/b/c/d"):
            self.assertEqual(stat.S_IMODE(os.stat(self.path("out", directory)).st_mode), 0o750, directory)

    def test_an_output_directory_that_does_not_exist_yet_is_made(self):
        source = self.mono("in.wav", test_signal(300))
        frames = self.path("made", "in.frames")
        cases = [
            ("encode with a batch manifest in it",
             ["encode", source, "--out-dir", self.path("made"), "--manifest", self.path("made", "all.json")]),
            ("decode", ["decode", frames, "--out-dir", self.path("decoded", "deeper"), "--manifest",
                        self.path("made", "all.json")]),
        ]
        for name, command in cases:
            with self.subTest(name):
                result = run(*command)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(sorted(os.listdir(self.path("made"))), ["all.json", "in.frames"])
        self.assertEqual(os.listdir(self.path("decoded", "deeper")), ["in.decoded.wav"])


class SplitChannels(ToolCase):
    def test_each_channel_equals_that_channel_encoded_alone(self):
        # Three blocks and a bit: the last block padded; marks on a middle block and the last.
        length = 28 * 40 + 9
        files = {"stereo.wav": [test_signal(length, seed=s) for s in (11, 12)],
                 "three.wav": [test_signal(length, seed=s, amplitude=a) for s, a in ((13, 300), (14, 20000), (15, 9000))]}
        for name, channels in files.items():
            write_wav(self.path(name), len(channels), command_helpers.RATE, 2, interleave(channels))
        marks = ["--kind", "3:2", "--kind", "7:1,last:4"]
        # Each quality with marks, and each channel through a resampler of its own.
        settings = [[*marks, "--quality", quality] for quality in QUALITIES] + [["--rate", "11025"]]
        for setting in settings:
            for name, channels in files.items():
                with self.subTest(setting=setting, name=name):
                    base = self.path("split-" + name[:-4])
                    result = run("encode", self.path(name), "--split-channels", *setting, "-o", base + ".frames")
                    self.assertEqual(result.returncode, 0, result.stderr)
                    for n in range(1, len(channels) + 1):
                        alone = self.path("alone.frames")
                        result = run("encode", self.path(name), "--channel", str(n), *setting, "-o", alone)
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertEqual(read("%s.%d.frames" % (base, n)), read(alone), "channel %d" % n)
                        if "reference" in setting:
                            self.assertEqual(read(alone), model_frames(channels[n - 1], {3: 2, 7: 1, "last": 4}))
                    self.assertFalse(os.path.exists("%s.%d.frames" % (base, len(channels) + 1)))

    def test_an_aligned_section_puts_its_zeros_before_every_channel(self):
        # Samples 100 to 600 at 8 kHz: --align-repeat resamples and puts zeros
        # before the sound, which every channel's stream must get.
        channels = [test_signal(2000, seed=s) for s in (21, 22)]
        write_wav(self.path("loop.wav"), 2, command_helpers.RATE, 2, interleave(channels))
        repeat = ["--repeat", "100:600", "--repeat-kinds", "1,2", "--align-repeat"]
        result = run("encode", self.path("loop.wav"), "--split-channels", *repeat, "-o", self.path("split.frames"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("zeros before the sound", result.stderr)
        self.assertNotIn(" 0 zeros", result.stderr)
        for n in (1, 2):
            with self.subTest(channel=n):
                alone = self.path("alone.frames")
                result = run("encode", self.path("loop.wav"), "--channel", str(n), *repeat, "-o", alone)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read(self.path("split.%d.frames" % n)), read(alone))

    def test_names_beside_the_input_and_below_the_output_directory(self):
        channels = [test_signal(100, seed=21), test_signal(100, seed=22)]
        write_wav(self.path("song.wav"), 2, command_helpers.RATE, 2, interleave(channels))
        for args, names in ((["--out-dir", self.path("out")], ["out/song.1.frames", "out/song.2.frames"]),
                            ([], ["song.1.frames", "song.2.frames"]),
                            (["-o", self.path("named")], ["named.1", "named.2"]),
                            # A name that is only the extension has no stem to put the number before.
                            (["-o", self.path(".frames")], [".frames.1", ".frames.2"])):
            with self.subTest(args=args):
                result = run("encode", self.path("song.wav"), "--split-channels", *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                for name, samples in zip(names, channels):
                    self.assertEqual(read(self.path(name)), encode_stream(samples, 1))

    def test_a_failure_in_the_middle_leaves_the_old_outputs_and_no_new_ones(self):
        # Long enough that each stream has written many chunks of frames before the failure.
        channels = [test_signal(90000, seed=s) for s in (31, 32, 33)]
        write_wav(self.path("in.wav"), 3, command_helpers.RATE, 2, interleave(channels))
        not_a_number = interleave(channels)
        not_a_number[3 * 80000 + 1] = None
        write_float_wav(self.path("nan.wav"), 3, not_a_number)
        cases = [
            ("a sample that is not a number", "nan.wav", [], "sample frame 80000, channel 2 is not a number"),
            ("a mark past the end", "in.wav", ["--kind", "5000:1"], "a block kind names block 5000"),
            ("a full disk under the third output", "in.wav", [], "No space left on device"),
        ]
        for what, name, args, message in cases:
            with self.subTest(what):
                out = self.path("out-" + what.replace(" ", "-"))
                os.makedirs(out)
                with open(os.path.join(out, "x.1.frames"), "wb") as f:
                    f.write(b"old frames")
                if what.startswith("a full disk"):
                    os.symlink("/dev/full", os.path.join(out, "x.3.frames"))
                os.symlink(self.path(name), os.path.join(out, "x.wav"))
                result = run("encode", os.path.join(out, "x.wav"), "--split-channels", *args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(read(os.path.join(out, "x.1.frames")), b"old frames")
                self.assertFalse(os.path.exists(os.path.join(out, "x.2.frames")))
                self.assertNoTemporaries(out)

    def test_a_clash_of_one_channel_refuses_the_whole_file(self):
        stereo = [test_signal(150, seed=41), test_signal(150, seed=42)]
        mono = test_signal(120, seed=43)
        os.makedirs(self.path("x"))
        os.makedirs(self.path("y"))
        write_wav(self.path("x", "a.wav"), 1, command_helpers.RATE, 2, mono)
        write_wav(self.path("y", "a.wav"), 2, command_helpers.RATE, 2, interleave(stereo))
        result = run("encode", "-r", self.path("x"), self.path("y"), "--out-dir", self.path("out"), "--split-channels")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("pelorin: %s: the output %s is also the output of %s"
                      % (self.path("y", "a.wav"), self.path("out", "a.1.frames"), self.path("x", "a.wav")),
                      result.stderr)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.1.frames", "a.1.frames.json"])
        self.assertEqual(read(self.path("out", "a.1.frames")), encode_stream(mono, 1))

    def test_split_refuses_a_channel_choice_and_standard_input(self):
        write_wav(self.path("in.wav"), 2, command_helpers.RATE, 2, [0] * 20)
        for args, status in ((["--channel", "1"], 2), (["--downmix"], 2), (["-o", "-"], 2)):
            with self.subTest(args=args):
                self.assertEqual(run("encode", self.path("in.wav"), "--split-channels", *args).returncode, status)
        with open(self.path("in.wav"), "rb") as f:
            result = run("encode", "-", "-o", self.path("x.frames"), "--split-channels", stdin=f)
        self.assertEqual(result.returncode, 1)
        self.assertIn("standard input", result.stderr)
        # A pipe cannot be read once for its channels and again for its samples.
        os.mkfifo(self.path("pipe.wav"))
        result = run("encode", self.path("pipe.wav"), "--split-channels")
        self.assertEqual(result.returncode, 1)
        self.assertIn("pipe.wav: --split-channels needs a regular file", result.stderr)
        self.assertFalse(os.path.exists(self.path("x.1.frames")) or os.path.exists(self.path("pipe.1.frames")))


class InterleavedStreams(ToolCase):
    def test_a_batch_at_reference_gives_each_files_own_frames(self):
        # Lengths that end at different points of the interleaved run: none, under
        # one block, whole blocks, long; with marks, and through resampling
        # at two input rates, so that the files hold different amounts.
        lengths = [0, 5, 28, 56, 1000, 28 * 3000 + 17, 40000, 333]
        sources = []
        for index, length in enumerate(lengths):
            rate = 8000 if index % 2 else 16000
            sources.append(self.mono("in%d.wav" % index, test_signal(length, seed=50 + index), rate))
        # A file that fails after its first chunks went through beside the others.
        broken = self.path("broken.wav")
        not_a_number = test_signal(150000, seed=49)
        not_a_number[140000] = None
        write_float_wav(broken, 1, not_a_number, 16000)
        for case, args in enumerate(([], ["--kind", "0:1", "--kind", "2:3,last:2"], ["--rate", "11025"])):
            with self.subTest(args=args):
                out = self.path("batch%d" % case)
                result = run("encode", *sources[:4], broken, *sources[4:], "--out-dir", out, "-j", "1", "-q", *args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("pelorin: %s: sample frame 140000, channel 1 is not a number" % broken,
                              result.stderr.splitlines())
                self.assertFalse(os.path.exists(os.path.join(out, "broken.frames")))
                for index, source in enumerate(sources):
                    alone = self.path("alone.frames")
                    marks_fail = args[:1] == ["--kind"] and lengths[index] < 3 * 28 - 27
                    result = run("encode", source, "-o", alone, "-j", "1", *args)
                    self.assertEqual(result.returncode, 1 if marks_fail else 0, result.stderr)
                    if marks_fail:
                        self.assertFalse(os.path.exists(os.path.join(out, "in%d.frames" % index)))
                        continue
                    self.assertEqual(read(os.path.join(out, "in%d.frames" % index)), read(alone), source)
                    if "--rate" not in args:
                        kinds = {0: 1, 2: 3, "last": 2} if args else {}
                        samples = test_signal(lengths[index], seed=50 + index)
                        self.assertEqual(read(alone), model_frames(samples, kinds), source)
                    os.remove(alone)


    def test_split_files_in_a_batch_give_each_channel_its_own_frames(self):
        # 1 + 3 + 2 + 1 streams: groups side by side take channels of different files.
        shapes = [("a.wav", 1, 2000), ("b.wav", 3, 5000), ("c.wav", 2, 300), ("d.wav", 1, 70000)]
        for name, count, length in shapes:
            channels = [test_signal(length, seed=60 + 7 * count + c) for c in range(count)]
            write_wav(self.path(name), count, command_helpers.RATE, 2, interleave(channels))
        out = self.path("out")
        result = run("encode", *[self.path(s[0]) for s in shapes], "--split-channels", "--kind", "1:3",
                     "--out-dir", out, "-j", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        for name, count, length in shapes:
            for n in range(1, count + 1):
                with self.subTest(name=name, channel=n):
                    samples = test_signal(length, seed=60 + 7 * count + n - 1)
                    self.assertEqual(read(os.path.join(out, "%s.%d.frames" % (name[:-4], n))),
                                     model_frames(samples, {1: 3}))


class MixedChannels(ToolCase):
    def test_a_tree_of_mono_and_stereo_files_splits_only_the_stereo_ones(self):
        os.makedirs(self.path("tree"))
        self.mono("tree/mono.wav", test_signal(600, seed=1))
        write_wav(self.path("tree", "stereo.wav"), 2, interleaved=test_signal(1200, seed=2))
        # Without a rule for it, the stereo file fails and the message names the ways.
        result = run("encode", "-r", self.path("tree"), "--out-dir", self.path("none"), "-q")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("stereo.wav: has 2 channels", result.stderr)
        self.assertIn("--split-channels=several", result.stderr)
        expected = {"mono.frames": ["tree/mono.wav"], "stereo.1.frames": ["tree/stereo.wav", "--channel", "1"],
                    "stereo.2.frames": ["tree/stereo.wav", "--channel", "2"]}
        batch = self.path("tree", "sounds.json")
        with open(batch, "w") as f:
            json.dump({"sounds": [{"source": "mono.wav", "split_channels": "several"},
                                  {"source": "stereo.wav", "split-channels": "several"}]}, f)
        for name, arguments in (("command", ["-r", self.path("tree"), "--split-channels=several"]),
                                ("batch", ["--batch", batch])):
            with self.subTest(door=name):
                result = run("encode", *arguments, "--out-dir", self.path(name), "-q")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(n for n in os.listdir(self.path(name)) if n.endswith(".frames")), sorted(expected))
                for frames, alone in expected.items():
                    made = self.path(frames + ".alone")
                    self.assertEqual(run("encode", self.path(alone[0]), *alone[1:], "-o", made).returncode, 0)
                    self.assertEqual(read(self.path(name, frames)), read(made))
        # Every file split, as before, and values the option does not take.
        result = run("encode", "-r", self.path("tree"), "--split-channels", "--out-dir", self.path("all"), "-q")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(self.path("all", "mono.1.frames")))
        result = run("encode", "-r", self.path("tree"), "--split-channels=some", "--out-dir", self.path("bad"))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("--split-channels=some: give --split-channels, or --split-channels=several", result.stderr)
        result = run("encode", "-r", self.path("tree"), "--split-channels=", "--out-dir", self.path("bad"))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("--split-channels= names no value", result.stderr)


class DecodeTrees(ToolCase):
    def test_decode_walks_a_tree_of_frame_files_and_mirrors_it(self):
        for folder, seed in (("a", 1), ("b", 2)):
            os.makedirs(self.path("src", folder))
            self.mono(os.path.join("src", folder, "x.wav"), test_signal(500, seed=seed))
        self.assertEqual(run("encode", "-r", self.path("src"), "--out-dir", self.path("fr"), "-q").returncode, 0)
        # Two files of one name in two folders: mirrored, they do not clash.
        result = run("decode", "-r", self.path("fr"), "--out-dir", self.path("dec"), "-q")
        self.assertEqual(result.returncode, 0, result.stderr)
        for folder in ("a", "b"):
            alone = self.path(folder + ".wav")
            self.assertEqual(run("decode", self.path("fr", folder, "x.frames"), "-o", alone).returncode, 0)
            self.assertEqual(read(self.path("dec", folder, "x.decoded.wav")), read(alone))
        self.assertNotEqual(read(self.path("dec", "a", "x.decoded.wav")), read(self.path("dec", "b", "x.decoded.wav")))
        # Beside each input without --out-dir.
        self.assertEqual(run("decode", "--recursive", self.path("fr")).returncode, 0)
        self.assertTrue(os.path.exists(self.path("fr", "b", "x.decoded.wav")))
        cases = [
            (["decode", self.path("fr")], 2, "fr is a directory; give -r to decode the frame files in it"),
            (["decode", "-r", self.path("src")], 1, "src: holds no frame files"),
            (["decode", "-r", self.path("fr"), "--join-channels", "-o", self.path("j.wav")], 2, "cannot go with -r"),
            # One name for a tree's two files: neither is decoded, as encode refuses it.
            (["decode", "-r", self.path("fr"), "-o", self.path("j.wav")], 2,
             "-o names one output, but the tree holds 2 frame files"),
        ]
        for args, status, said in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(said, result.stderr)
                self.assertFalse(os.path.exists(self.path("j.wav")))
        # A tree of one frame file may be given its name.
        result = run("decode", "-r", self.path("fr", "a"), "-o", self.path("one.wav"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(read(self.path("one.wav")), read(self.path("a.wav")))


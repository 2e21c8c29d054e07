"""The pelorin command end to end: frames against the Python model of the
encoder, channels, resampling, block kinds, info and decode, and every way a
file can fail. The sound files are made here, with the standard library.
Usage: PELORIN_COMMAND=PELORIN python3 -m pytest command_test.py"""
import json
import math
import os
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from command_helpers import (END_FRAME, RATE, TOOL, Model, ToolCase, encode_stream, frames_of, read,  # noqa: E402
                             read_wav, run, snr_db, test_signal, write_float_wav, write_wav)


class EncodedFrames(ToolCase):
    def test_frames_are_the_models_in_every_mode(self):
        # 1000 samples: 35 whole blocks and a last block padded with zeros.
        samples = test_signal(1000, seed=2)
        source = self.mono("in.wav", samples)
        for mode in (1, 2, 3, 4):
            with self.subTest(mode=mode):
                out = self.path("mode%d.frames" % mode)
                result = run("encode", source, "-o", out, "--mode", str(mode))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read(out), encode_stream(samples, mode))

    def test_quality_settings(self):
        # reference is the model's frames; high and max decode closer to the
        # input, with the same kinds and end frame. Measured on this signal:
        # reference 35.2 dB, high 38.4 dB, max 38.8 dB.
        samples = test_signal(2800, seed=5)
        source = self.mono("in.wav", samples)
        snr = {}
        for quality in ("reference", "high", "max"):
            with self.subTest(quality=quality):
                out = self.path(quality + ".frames")
                result = run("encode", source, "-o", out, "--quality", quality, "--kind", "last:1")
                self.assertEqual(result.returncode, 0, result.stderr)
                data = read(out)
                frames = frames_of(data)
                self.assertEqual(len(frames), 101)
                self.assertEqual(frames[-1], END_FRAME)
                self.assertEqual([f[1] for f in frames[:-1]], [0] * 99 + [1])
                if quality == "reference":
                    expected = bytearray(encode_stream(samples, 1))
                    expected[99 * 16 + 1] = 1
                    self.assertEqual(data, bytes(expected))
                wav = self.path(quality + ".wav")
                result = run("decode", out, "-o", wav, "--rate", str(RATE))
                self.assertEqual(result.returncode, 0, result.stderr)
                snr[quality] = snr_db(samples, read_wav(wav)[2][:len(samples)])
        self.assertGreater(snr["high"], snr["reference"] + 3, snr)
        self.assertGreater(snr["max"], snr["high"], snr)
        self.assertEqual(run("encode", source, "--quality", "best").returncode, 2)

    def test_default_output_is_beside_the_input(self):
        samples = test_signal(300)
        source = self.mono("song.wav", samples)
        self.assertEqual(run("encode", source).returncode, 0)
        self.assertEqual(read(self.path("song.frames")), encode_stream(samples, 1))

    def test_any_bit_depth_becomes_the_same_16_bit_samples(self):
        samples = test_signal(700, seed=3)
        want = encode_stream(samples, 1)
        write_wav(self.path("24.wav"), 1, RATE, 3, samples)
        write_float_wav(self.path("float.wav"), samples)
        for name in ("24.wav", "float.wav"):
            with self.subTest(name=name):
                result = run("encode", self.path(name), "-o", self.path(name + ".frames"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read(self.path(name + ".frames")), want)

    def test_no_end_frame(self):
        samples = test_signal(56 * 3)
        source = self.mono("in.wav", samples)
        self.assertEqual(run("encode", source, "-o", self.path("a.frames"), "--no-end-frame").returncode, 0)
        self.assertEqual(read(self.path("a.frames")), encode_stream(samples, 1)[:-16])

    def test_an_empty_sound_gives_only_the_end_frame(self):
        source = self.mono("silent.wav", [])
        self.assertEqual(run("encode", source, "-o", self.path("a.frames")).returncode, 0)
        self.assertEqual(read(self.path("a.frames")), END_FRAME)

    def test_block_kinds(self):
        samples = test_signal(28 * 6 - 5, seed=4)
        source = self.mono("in.wav", samples)
        cases = [
            (["--kind", "0:1"], {0: 1}),
            (["--kind", "last:3"], {5: 3}),
            (["--kind", "2:4,last:2"], {2: 4, 5: 2}),
            (["--kind", "1:2", "--kind", "1:2"], {1: 2}),  # the same kind twice; two kinds are refused
            (["--kind", "5:1", "--kind", "last:1"], {5: 1}),  # block 5 is the last
        ]
        for args, kinds in cases:
            with self.subTest(args=args):
                out = self.path("k.frames")
                result = run("encode", *args, source, "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                model = Model()
                model.init(1)
                padded = samples + [0] * 5
                want = b"".join(model.block(padded[b * 28:b * 28 + 28], kinds.get(b, 0)) for b in range(6))
                self.assertEqual(read(out), want + END_FRAME)

    def test_a_kind_past_the_last_block_fails_the_file(self):
        source = self.mono("in.wav", test_signal(28 * 4))
        result = run("encode", source, "-o", self.path("a.frames"), "--kind", "4:1")
        self.assertFileError(result, source)
        self.assertIn("4 blocks", result.stderr)
        self.assertFalse(os.path.exists(self.path("a.frames")))

    def test_parallel_batch_gives_the_frames_of_one_at_a_time(self):
        signals = {"s%d.wav" % i: test_signal(500 + 97 * i, seed=10 + i) for i in range(8)}
        for name, samples in signals.items():
            self.mono(name, samples)
        os.mkdir(self.path("one"))
        os.mkdir(self.path("many"))
        inputs = [self.path(n) for n in signals]
        self.assertEqual(run("encode", *inputs, "--out-dir", self.path("one"), "-j", "1").returncode, 0)
        self.assertEqual(run("encode", *inputs, "--out-dir", self.path("many"), "-j", "8").returncode, 0)
        for name, samples in signals.items():
            frames = name.replace(".wav", ".frames")
            self.assertEqual(read(self.path("many", frames)), encode_stream(samples, 1), name)
            self.assertEqual(read(self.path("many", frames)), read(self.path("one", frames)), name)


class Channels(ToolCase):
    def setUp(self):
        super().setUp()
        self.left = test_signal(600, seed=5)
        self.right = [-v // 2 * 2 for v in test_signal(600, seed=6)]
        # Left plus right is even, so the mean is exact.
        self.left = [v // 2 * 2 for v in self.left]
        self.stereo = self.path("stereo.wav")
        write_wav(self.stereo, 2, RATE, 2, [v for pair in zip(self.left, self.right) for v in pair])

    def test_several_channels_need_a_choice(self):
        result = run("encode", self.stereo, "-o", self.path("a.frames"))
        self.assertFileError(result, self.stereo)
        self.assertIn("--channel", result.stderr)
        self.assertIn("--downmix", result.stderr)
        self.assertFalse(os.path.exists(self.path("a.frames")))
        self.assertNoTemporaries()

    def test_channel_and_downmix(self):
        mean = [(a + b) // 2 for a, b in zip(self.left, self.right)]
        for args, samples in ((["--channel", "1"], self.left), (["--channel", "2"], self.right),
                              (["--downmix"], mean)):
            with self.subTest(args=args):
                out = self.path("c.frames")
                result = run("encode", self.stereo, "-o", out, *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read(out), encode_stream(samples, 1))

    def test_a_channel_the_file_lacks(self):
        result = run("encode", self.stereo, "-o", self.path("a.frames"), "--channel", "3")
        self.assertFileError(result, self.stereo)
        source = self.mono("mono.wav", self.left)
        self.assertFileError(run("encode", source, "-o", self.path("a.frames"), "--channel", "2"), source)
        # Channel 1 of a mono file is the file.
        self.assertEqual(run("encode", source, "-o", self.path("b.frames"), "--channel", "1").returncode, 0)
        self.assertEqual(read(self.path("b.frames")), encode_stream(self.left, 1))


class Resampling(ToolCase):
    def test_rate_resamples_before_encoding(self):
        # 0.5 s of 200 Hz at 8 kHz, to 16 kHz: twice the samples, the same tone.
        samples = [int(8000 * math.sin(2 * math.pi * 200 * n / 8000)) for n in range(4000)]
        source = self.mono("in.wav", samples)
        result = run("encode", source, "-o", self.path("up.frames"), "--rate", "16000")
        self.assertEqual(result.returncode, 0, result.stderr)
        blocks = len(read(self.path("up.frames"))) // 16 - 1
        self.assertEqual(blocks, math.ceil(8000 / 28))
        self.assertEqual(run("decode", self.path("up.frames"), "-o", self.path("up.wav"), "--rate", "16000").returncode,
                         0)
        _, _, decoded = read_wav(self.path("up.wav"))
        want = [8000 * math.sin(2 * math.pi * 200 * n / 16000) for n in range(8000)]
        # Away from the ends, where the resampler's filter starts and stops.
        self.assertGreater(snr_db(want[500:7500], decoded[500:7500]), 30)

    def test_the_input_rate_changes_nothing(self):
        samples = test_signal(900)
        source = self.mono("in.wav", samples)
        self.assertEqual(run("encode", source, "-o", self.path("a.frames"), "--rate", str(RATE)).returncode, 0)
        self.assertEqual(read(self.path("a.frames")), encode_stream(samples, 1))


class BadInputs(ToolCase):
    def make_inputs(self):
        good = self.mono("good.wav", test_signal(2000))
        whole = read(good)
        cases = {}
        cases["missing"] = self.path("missing.wav")
        # (A directory is bad usage rather than a bad input, unless -r asks for a walk.)
        cases["empty"] = self.path("empty.wav")
        open(cases["empty"], "wb").close()
        cases["cut in the header"] = self.path("cut-header.wav")
        with open(cases["cut in the header"], "wb") as f:
            f.write(whole[:30])
        cases["cut in the samples"] = self.path("cut-samples.wav")
        with open(cases["cut in the samples"], "wb") as f:
            f.write(whole[:len(whole) // 2 + 1])
        cases["text named .wav"] = self.path("notes.wav")
        with open(cases["text named .wav"], "w") as f:
            f.write("These are notes, not a sound file.\n" * 20)
        return good, cases

    def test_each_bad_input_fails_with_one_line(self):
        _, cases = self.make_inputs()
        for what, source in cases.items():
            with self.subTest(what):
                out = self.path("out.frames")
                result = run("encode", source, "-o", out)
                self.assertFileError(result, source)
                self.assertFalse(os.path.exists(out))
                self.assertNoTemporaries()

    def test_a_batch_finishes_the_good_files(self):
        good, cases = self.make_inputs()
        os.mkdir(self.path("out"))
        inputs = [good] + list(cases.values())
        result = run("encode", *inputs, "--out-dir", self.path("out"), "-j", "3")
        self.assertEqual(result.returncode, 1)
        failed = sorted(line.split(": ")[1] for line in result.stderr.splitlines())
        self.assertEqual(failed, sorted(cases.values()), result.stderr)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["good.frames", "good.frames.json"])

    def test_frame_files_that_cannot_be_decoded(self):
        good = self.mono("in.wav", test_signal(280))
        self.assertEqual(run("encode", good, "-o", self.path("good.frames")).returncode, 0)
        frames = read(self.path("good.frames"))
        bad = {
            "cut short": frames[:-5],
            "bad predictor": frames[:32] + bytes([0x53]) + frames[33:],
            "bad shift": frames[:48] + bytes([0x2D]) + frames[49:],
        }
        for what, data in bad.items():
            with self.subTest(what):
                source = self.path(what.replace(" ", "-") + ".frames")
                with open(source, "wb") as f:
                    f.write(data)
                out = self.path("out.wav")
                with open(out, "wb") as f:
                    f.write(b"keep me")
                self.assertFileError(run("decode", source, "-o", out, "--rate", "8000"), source)
                self.assertEqual(read(out), b"keep me")
                self.assertNoTemporaries()
                self.assertFileError(run("info", source), source)


class Outputs(ToolCase):
    def test_an_unwritable_place_fails_the_file(self):
        source = self.mono("in.wav", test_signal(300))
        regular = self.path("plain-file")
        with open(regular, "w") as f:
            f.write("x")
        places = [os.path.join(regular, "out.frames"), self.path("no-such-dir", "out.frames")]
        if os.path.isdir("/proc/self"):
            places.append("/proc/out.frames")  # no one, not even root, creates files in /proc
        if os.geteuid() != 0:
            # Permission bits stop writes only for users other than root.
            locked = self.path("locked")
            os.mkdir(locked, 0o500)
            places.append(os.path.join(locked, "out.frames"))
        for place in places:
            with self.subTest(place):
                self.assertFileError(run("encode", source, "-o", place), place)
        frames = self.path("in.frames")
        self.assertEqual(run("encode", source, "-o", frames).returncode, 0)
        self.assertFileError(run("decode", frames, "-o", os.path.join(regular, "out.wav"), "--rate", "8000"),
                             os.path.join(regular, "out.wav"))

    def test_an_existing_output_survives_a_failed_run(self):
        existing = self.path("keep.frames")
        with open(existing, "wb") as f:
            f.write(b"precious frames")
        os.chmod(existing, 0o640)
        bad = self.path("bad.wav")
        with open(bad, "w") as f:
            f.write("not sound")
        stereo = self.path("stereo.wav")
        write_wav(stereo, 2, RATE, 2, [1, 2] * 100)
        for source in (bad, stereo, self.path("missing.wav")):
            with self.subTest(source):
                self.assertEqual(run("encode", source, "-o", existing).returncode, 1)
                self.assertEqual(read(existing), b"precious frames")
                self.assertEqual(stat.S_IMODE(os.stat(existing).st_mode), 0o640)
        self.assertNoTemporaries()

    def test_a_successful_run_replaces_the_output_whole(self):
        samples = test_signal(400)
        source = self.mono("in.wav", samples)
        existing = self.path("out.frames")
        with open(existing, "wb") as f:
            f.write(b"x" * 100000)
        self.assertEqual(run("encode", source, "-o", existing).returncode, 0)
        self.assertEqual(read(existing), encode_stream(samples, 1))
        self.assertNoTemporaries()

    def test_an_output_that_is_an_input_is_refused(self):
        source = self.mono("in.wav", test_signal(300))
        before = read(source)
        os.link(source, self.path("link.wav"))
        for output in (source, self.path("link.wav")):
            with self.subTest(output):
                self.assertFileError(run("encode", source, "-o", output), source)
                self.assertEqual(read(source), before)
        # In a batch: b.frames is both an input and the output of b.wav.
        other = self.mono("b.wav", test_signal(300, seed=9))
        with open(self.path("b.frames"), "wb") as f:
            f.write(b"frames")
        result = run("encode", other, self.path("b.frames"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("pelorin: %s: " % other, result.stderr)
        self.assertEqual(read(self.path("b.frames")), b"frames")
        # And decode onto its own input.
        self.assertEqual(run("encode", source, "-o", self.path("in.frames")).returncode, 0)
        frames = read(self.path("in.frames"))
        result = run("decode", self.path("in.frames"), "-o", self.path("in.frames"), "--rate", "8000")
        self.assertEqual(result.returncode, 2, result.stderr)  # .frames names no sound format
        manifest = read(self.path("in.frames.json"))
        os.link(self.path("in.frames"), self.path("in-link.wav"))
        # The manifest decode reads is an input too, whatever name reaches it.
        os.symlink("in.frames.json", self.path("manifest-link.wav"))
        for output, more in (("in-link.wav", ["--rate", "8000"]), ("manifest-link.wav", []),
                             ("in.frames.json", ["--type", "wav"]),
                             ("manifest-link.wav", ["--join-channels", self.path("in.frames")])):
            with self.subTest(output=output, more=more):
                self.assertFileError(run("decode", self.path("in.frames"), "-o", self.path(output), *more),
                                     self.path("in.frames"))
                self.assertEqual(read(self.path("in.frames")), frames)
                self.assertEqual(read(self.path("in.frames.json")), manifest)

    def test_a_manifest_beside_the_frames_never_replaces_an_input(self):
        # Sound files whose names are those of a manifest the run would write.
        sound = read(self.mono("in.wav", test_signal(300)))
        cases = [
            ("named by -o", ["y.frames.json", "-o", "y.frames"], ["y.frames.json"]),
            ("in the batch", ["q.wav", "q.frames.json"], ["q.frames.json"]),
            ("below --out-dir", ["t.wav", "--out-dir", "."], ["t.frames.json"]),
        ]
        for name, args, inputs in cases:
            with self.subTest(name):
                for made in ["q.wav", "t.wav"] + inputs:
                    with open(self.path(made), "wb") as f:
                        f.write(sound)
                if name == "below --out-dir":
                    # t.frames.json is a WAV named on the command line too.
                    args = args + ["t.frames.json"]
                result = run("encode", *args, cwd=self.dir)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("is the input file", result.stderr)
                for made in inputs:
                    self.assertEqual(read(self.path(made)), sound, made)
                # --no-manifest writes no manifest, so nothing clashes.
                self.assertEqual(run("encode", *args, "--no-manifest", cwd=self.dir).returncode, 0)

    def test_two_inputs_with_one_output_name(self):
        os.mkdir(self.path("a"))
        os.mkdir(self.path("b"))
        os.mkdir(self.path("out"))
        first = self.mono(os.path.join("a", "x.wav"), test_signal(300, seed=1))
        second = self.mono(os.path.join("b", "x.wav"), test_signal(300, seed=2))
        result = run("encode", first, second, "--out-dir", self.path("out"))
        self.assertFileError(result, second)
        self.assertEqual(read(self.path("out", "x.frames")), encode_stream(test_signal(300, seed=1), 1))

    def has_temporary_open(self, pid):
        """A hidden temporary beside the output, or an unnamed one (O_TMPFILE) open in the command."""
        if any(".pelorin-" in n for n in os.listdir(self.dir)):
            return True
        try:
            links = [os.readlink("/proc/%d/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%d/fd" % pid)]
        except OSError:
            return False
        return any(link.startswith(self.dir + "/") and link.endswith("(deleted)") for link in links)

    def test_an_interrupted_run_leaves_the_old_output(self):
        # A named pipe that no one writes holds the command inside its read,
        # with its temporary output already created.
        existing = self.path("keep.frames")
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                with open(existing, "wb") as f:
                    f.write(b"precious frames")
                fifo = self.path("slow.wav")
                os.mkfifo(fifo)
                # The command keeps a signal that its parent ignores ignored (as
                # for a background job), so the signal starts at its default.
                process = subprocess.Popen([TOOL, "encode", fifo, "-o", existing], stderr=subprocess.PIPE,
                                           preexec_fn=lambda: signal.signal(sig, signal.SIG_DFL))
                deadline = time.monotonic() + 20
                while not self.has_temporary_open(process.pid):
                    if time.monotonic() > deadline or process.poll() is not None:
                        process.kill()
                        process.communicate()
                        self.fail("no temporary output appeared, or the command ended early")
                    time.sleep(0.01)
                process.send_signal(sig)
                process.communicate(timeout=20)
                self.assertEqual(process.returncode, -sig)
                self.assertEqual(read(existing), b"precious frames")
                self.assertNoTemporaries()
                os.unlink(fifo)


class Messages(ToolCase):
    def test_each_failure_is_told_for_what_it_is(self):
        """One line naming the real problem, where the command used to say something else."""
        frames = self.path("in.frames")
        self.assertEqual(run("encode", self.mono("in.wav", test_signal(300)), "-o", frames).returncode, 0)
        self.mono("-dash.wav", test_signal(300))
        os.makedirs(self.path("in3", "sub"))
        self.mono(os.path.join("in3", "sub", "a.wav"), test_signal(300))
        # A square wave 48 dB down, brought to full scale by the gain, decodes badly at reference.
        amplitude = int(32767 * 10 ** (-48.1 / 20))
        self.mono("quiet-square.wav", [amplitude if (n // 20) % 2 == 0 else -amplitude for n in range(4000)])
        write_wav(self.path("stereo.wav"), 2, RATE, 2, test_signal(600))
        cases = [
            # (args, status, said, not said)
            (["decode", "nonexist.frames"], 1, "nonexist.frames: No such file or directory", "--rate"),
            (["encode", "-dash.wav"], 2, "name the file ./-dash.wav, or put -- before it", None),
            # After --, the dash-named file is an input already: the problem is the option before it.
            (["encode", "--frobnicate", "--", "-dash.wav"], 2, "--frobnicate", "reads as options"),
            (["encode", "in.wav", "in3/sub/a.wav", "-o", "x.frames"], 2, "pelorin: -o names one output, but there are 2 "
             "inputs; use --out-dir DIR (see pelorin encode --help)", None),
            (["encode", "in.wav", "in.wav", "in.wav", "-o", "x.frames"], 2, "but there are 3 inputs", None),
            (["decode", *[frames] * 12, "--join-channels", "-o", "twelve.flac"], 1,
             "FLAC holds at most 8 channels, and this sound has 12", "not recognised"),
            (["encode", "-r", "in3", "in3", "--out-dir", "out3"], 1, "in3/sub/a.wav: is named twice among the inputs",
             "output"),
            (["decode", frames, "--manifest", "-"], 2, "a batch manifest must be a file", None),
            (["info", frames, "--manifest", "-"], 2, "a batch manifest must be a file", None),
            (["encode", "quiet-square.wav", "--gain", "48", "-o", "sq.frames"], 0, "with --gain 45", "--gain -3"),
            # The pipeline tells a value's problem; the command names its option.
            (["decode", frames, "--type", "ogg", "--rate", "768000", "-o", "x.ogg"], 2,
             "pelorin: --rate 768000: libsndfile cannot write OGG", None),
            (["decode", frames, "-o", "x.xyz"], 2, "x.xyz: no sound format for the name", "--type"),
            (["encode", "stereo.wav", "-o", "st.frames"], 1,
             "stereo.wav: has 2 channels; choose one with --channel N (1 to 2)", None),
        ]
        for args, status, said, unsaid in cases:
            with self.subTest(args=args):
                result = run(*args, cwd=self.dir)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(said, result.stderr)
                if unsaid:
                    self.assertNotIn(unsaid, result.stderr)


class Usage(ToolCase):
    def test_help_for_every_subcommand(self):
        for args, words in ((["--help"], "encode"), (["encode", "--help"], "--kind"),
                            (["decode", "--help"], "--rate"), (["info", "--help"], "--json")):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 0)
                self.assertIn("Usage:", result.stdout)
                self.assertIn(words, result.stdout)

    def test_bad_usage_is_status_2_with_one_line(self):
        source = self.mono("in.wav", test_signal(300))
        cases = [
            [],
            ["transcode", source],
            ["encode"],
            ["encode", source, "--mode", "5"],
            ["encode", source, "--mode", "x"],
            ["encode", source, "--kind", "3"],
            ["encode", source, "--kind", "3:5"],
            ["encode", source, "--kind", "first:1"],
            ["encode", source, "--kind", "-1:1"],
            ["encode", source, "--channel", "0"],
            ["encode", source, "--channel", "1", "--downmix"],
            ["encode", source, "--rate", "0"],
            ["encode", source, "-j", "0"],
            ["encode", source, source, "-o", self.path("a.frames")],
            ["encode", source, "-o", self.path("a.frames"), "--out-dir", self.dir],
            ["decode", self.path("a.frames"), self.path("b.frames"), "-o", self.path("a.wav")],
            ["decode", self.path("a.frames"), self.path("b.frames"), "--join-channels"],
            ["decode", self.path("a.frames"), "-o", self.path("a.wav"), "--out-dir", self.dir],
            ["encode", source, "--gain", "x"],
            ["encode", source, "--gain", "1e1"],
            ["encode", source, "--gain", "49"],
            ["encode", source, "--gain", "-3."],
            ["encode", source, "--stats", "--json"],
            ["encode", source, "--manifest", self.path("m.json"), "--no-manifest"],
            ["encode", source, "-o", "-", "--manifest", self.path("m.json")],
            ["encode", source, "-o", "-", "--stats"],
            ["encode", source, "-o", "-", "--json"],
            ["encode", source, "--manifest", source],
            ["encode", source, "--manifest", self.path("in.frames")],
            ["decode", self.path("a.frames"), "-o", self.path("a.unknown"), "--rate", "8000"],
            ["info"],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("pelorin: "), lines[0])
        self.assertEqual(os.listdir(self.dir), ["in.wav"], "bad usage touched no file")


class InfoAndDecode(ToolCase):
    def make_two_streams(self):
        """Two streams in one file, with flags on some blocks."""
        first, second = test_signal(28 * 10, seed=20), test_signal(28 * 4 + 3, seed=21, amplitude=300)
        a = self.mono("a.wav", first)
        b = self.mono("b.wav", second)
        self.assertEqual(run("encode", a, "-o", self.path("a.frames"), "--kind", "0:1,last:4").returncode, 0)
        self.assertEqual(run("encode", b, "-o", self.path("b.frames"), "--mode", "4", "--kind", "2:2").returncode, 0)
        both = self.path("both.frames")
        with open(both, "wb") as f:
            f.write(read(self.path("a.frames")) + read(self.path("b.frames")))
        return both, first, second

    def test_info_json(self):
        both, _, _ = self.make_two_streams()
        result = run("info", both, "--json", "--rate", "8000")
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        frames = frames_of(read(both))
        blocks = [f for f in frames if f[1] != 0x07]
        self.assertEqual(report["frames"], 17)
        self.assertEqual(report["block_frames"], 15)
        self.assertEqual(report["samples"], 15 * 28)
        self.assertAlmostEqual(report["duration_seconds"], 15 * 28 / 8000)
        self.assertEqual(report["end_frames"], [10, 16])
        self.assertEqual(report["flags"], [{"frame": 0, "flags": 1}, {"frame": 9, "flags": 3},
                                           {"frame": 13, "flags": 6}])
        self.assertEqual(report["predictors"], [sum(1 for f in blocks if f[0] >> 4 == p) for p in range(5)])
        self.assertEqual(report["shifts"], [sum(1 for f in blocks if f[0] & 15 == s) for s in range(13)])
        self.assertEqual(sum(report["predictors"]), 15)
        self.assertEqual(report["bad_frames"], [])
        self.assertTrue(report["valid"])
        self.assertIsNone(json.loads(run("info", both, "--json").stdout)["duration_seconds"])

    def test_info_text(self):
        both, _, _ = self.make_two_streams()
        result = run("info", both, "--rate", "8000")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("17: 15 block frames, 2 end frames", result.stdout)
        self.assertIn("420 (0.052 s at 8000 Hz)", result.stdout)
        self.assertIn("frame 10, frame 16", result.stdout)
        self.assertIn("frame 0: 0x01, frame 9: 0x03, frame 13: 0x06", result.stdout)

    def test_info_reports_bad_frames_and_fails(self):
        both, _, _ = self.make_two_streams()
        data = bytearray(read(both))
        data[16 * 3] = 0x72
        data += b"\x01\x02\x03"
        with open(both, "wb") as f:
            f.write(data)
        result = run("info", both, "--json")
        self.assertFileError(result, both)
        report = json.loads(result.stdout)
        self.assertEqual(report["bad_frames"], [{"frame": 3, "problem": "predictor index above 4", "predictor": 7,
                                                 "shift": 2}])
        self.assertEqual(report["trailing_bytes"], 3)
        self.assertFalse(report["valid"])

    def test_decode_round_trip(self):
        both, first, second = self.make_two_streams()
        out = self.path("both.wav")
        result = run("decode", both, "-o", out, "--rate", "22050")
        self.assertEqual(result.returncode, 0, result.stderr)
        channels, rate, decoded = read_wav(out)
        self.assertEqual((channels, rate), (1, 22050))
        # Both streams, each padded to whole blocks.
        self.assertEqual(len(decoded), 28 * 10 + 28 * 5)
        # Measured: 28.8 dB and 22.0 dB (the second is quiet and in mode 4).
        self.assertGreater(snr_db(first, decoded[:280]), 27)
        self.assertGreater(snr_db(second, decoded[280:280 + len(second)]), 20.5)
        # Each stream starts from an empty history, as if decoded alone.
        self.assertEqual(run("decode", self.path("b.frames"), "-o", self.path("b.wav"), "--rate", "22050").returncode,
                         0)
        # b.frames has its manifest beside it, so its padding is cut.
        self.assertEqual(read_wav(self.path("b.wav"))[2], decoded[280:280 + len(second)])

    def test_decode_of_frames_worked_out_by_hand(self):
        # Predictor 0 carries no history: each sample is the code's step.
        frames = (bytes([0x04, 0x00] + [0x44] * 14) + bytes([0x01, 0x03] + [0x88] * 14) + END_FRAME
                  + bytes([0x00, 0x00] + [0xB5] * 14))
        with open(self.path("hand.frames"), "wb") as f:
            f.write(frames)
        self.assertEqual(run("decode", self.path("hand.frames"), "-o", self.path("hand.wav"), "--rate", "8000")
                         .returncode, 0)
        self.assertEqual(read_wav(self.path("hand.wav"))[2], [1024] * 28 + [-16384] * 28 + [20480, -20480] * 14)

    def test_decode_to_other_formats(self):
        source = self.mono("in.wav", test_signal(300))
        self.assertEqual(run("encode", source, "-o", self.path("in.frames")).returncode, 0)
        for name, magic in (("out.flac", b"fLaC"), ("out.aiff", b"FORM"), ("out.AIF", b"FORM"), ("out.ogg", b"OggS")):
            with self.subTest(name):
                result = run("decode", self.path("in.frames"), "-o", self.path(name), "--rate", "8000")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read(self.path(name))[:4], magic)

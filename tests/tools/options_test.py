"""The pelorin command's options, messages and reports: numbers read as
decimal, usage errors as sentences that name the option and what it takes,
output names compared as the files they reach, the bounded damage summary
of `info`, and the progress line on a terminal.
Usage: PELORIN_COMMAND=PELORIN python3 -m pytest options_test.py"""
import json
import os
import random
import re
import resource
import struct
import subprocess
import sys
import threading
import time
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import command_helpers  # noqa: E402
from command_helpers import END_FRAME, ToolCase, encode_stream, read, run, sanitized, test_signal, write_wav  # noqa: E402


def frame_kinds(data):
    """What the decoder makes of each whole frame, in its order of checks."""
    kinds = []
    for i in range(0, len(data) - len(data) % 16, 16):
        header, flags = data[i], data[i + 1]
        if flags == 0x07:
            kinds.append("end")
        elif header >> 4 > 4:
            kinds.append("bad_predictor")
        elif header & 15 > 12:
            kinds.append("bad_shift")
        else:
            kinds.append("block")
    return kinds


class DecimalNumbers(ToolCase):
    def test_every_number_option_reads_decimal_only(self):
        frames = self.path("a.frames")
        source = self.mono("in.wav", test_signal(300))
        self.assertEqual(run("encode", source, "-o", frames).returncode, 0)
        # info --rate echoes the rate it read.
        for text, rate in (("03000", 3000), ("044100", 44100), ("8000", 8000), ("0008000", 8000)):
            with self.subTest(rate=text):
                result = run("info", frames, "--json", "--rate", text)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(json.loads(result.stdout)["rate"], rate)
        # The rate written into a decoded file's header.
        wav = self.path("out.wav")
        self.assertEqual(run("decode", frames, "-o", wav, "--rate", "011025").returncode, 0)
        with wave.open(wav, "rb") as f:
            self.assertEqual(f.getframerate(), 11025)
        # A weighting mode with a leading zero is that mode.
        self.assertEqual(run("encode", source, "-o", frames, "--mode", "04").returncode, 0)
        self.assertEqual(read(frames), encode_stream(test_signal(300), 4))

    def test_other_ways_of_writing_numbers_are_refused(self):
        source = self.mono("in.wav", test_signal(300))
        frames = self.path("a.frames")
        refused = ["0x10", "0X10", "1e3", "+8", "-8", " 8", "8 ", "8.0", "1_000", "0b11", "", "ten",
                   "99999999999999999999999999"]
        for option in ("--rate", "--mode", "--channel", "-j"):
            for text in refused:
                with self.subTest(option=option, text=text):
                    result = run("encode", source, "-o", frames, option, text)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertIn(option, result.stderr)
        for text in ("0x1f40", "8e3", ""):
            with self.subTest(decode=text):
                result = run("decode", frames, "-o", self.path("a.wav"), "--rate", text)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("--rate", result.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.wav"], "a refused command touched no file")


class Messages(ToolCase):
    def assertUsage(self, result, *words):
        """Status 2, one line starting 'pelorin: ' that holds every word."""
        self.assertEqual(result.returncode, 2, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith("pelorin: "), lines[0])
        for word in words:
            self.assertIn(word, lines[0])

    def test_bad_values_name_the_option_and_what_it_takes(self):
        source = self.mono("in.wav", test_signal(300))
        frames = self.path("a.frames")
        cases = [
            (["--channel", "0"], ["--channel 0", "1 to 65535"]),
            (["--rate", "0"], ["--rate 0", "3000 to 768000"]),
            (["--rate", "2999"], ["--rate 2999", "3000 to 768000"]),
            (["--rate", "768001"], ["--rate 768001", "3000 to 768000"]),
            (["--mode", "5"], ["--mode 5", "1 to 4"]),
            (["-j", "0"], ["-j 0", "1 to 1024"]),
            (["--quality", "best"], ["--quality best", "reference, high or max"]),
            # The numbers behind the names are not a promise of the command.
            (["--quality", "1"], ["--quality 1", "reference, high or max"]),
            (["-o", ""], ["-o", "empty"]),
            (["--mode"], ["--mode needs a value", "1-4"]),
            (["--quality"], ["--quality needs a value", "reference|high|max"]),
            (["-o", "a.frames", "-o", "b.frames"], ["--output may be given only once"]),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                result = run("encode", source, "-o", frames, *args) if args[0] != "-o" else run("encode", source, *args)
                self.assertUsage(result, *words)
                # Nothing of CLI11's own types or maps.
                self.assertNotIn(".000000", result.stderr)
                self.assertNotIn("->", result.stderr)
        self.assertUsage(run(), "encode, decode or info")
        os.mkdir(self.path("out"))
        self.assertUsage(run("encode", source, "--out-dir", ""), "--out-dir", "empty")
        self.assertUsage(run("decode", frames, "-o", "", "--rate", "8000"), "-o", "empty")
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.wav", "out"])

    def test_quality_names_in_any_case(self):
        samples = test_signal(600, seed=7)
        source = self.mono("in.wav", samples)
        self.assertEqual(run("encode", source, "-o", self.path("high.frames"), "--quality", "high").returncode, 0)
        for name in ("High", "HIGH"):
            with self.subTest(name=name):
                out = self.path(name + ".frames")
                result = run("encode", source, "-o", out, "--quality", name)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read(out), read(self.path("high.frames")))
        self.assertEqual(run("encode", source, "-o", self.path("ref.frames"), "--quality", "Reference").returncode, 0)
        self.assertEqual(read(self.path("ref.frames")), encode_stream(samples, 1))

    def test_a_rate_the_output_format_cannot_take(self):
        source = self.mono("in.wav", test_signal(300))
        frames = self.path("a.frames")
        self.assertEqual(run("encode", source, "-o", frames).returncode, 0)
        ogg = self.path("out.ogg")
        self.assertUsage(run("decode", frames, "-o", ogg, "--rate", "300000"), "--rate 300000", "44100")
        self.assertFalse(os.path.exists(ogg))
        self.assertNoTemporaries()
        # The same rate suits WAV, and a usual one suits Ogg.
        self.assertEqual(run("decode", frames, "-o", self.path("out.wav"), "--rate", "300000").returncode, 0)
        self.assertEqual(run("decode", frames, "-o", ogg, "--rate", "44100").returncode, 0)

    def test_long_output_names(self):
        samples = test_signal(300)
        source = self.mono("in.wav", samples)
        longest = os.pathconf(self.dir, "PC_NAME_MAX")
        # As long as a name may be: the temporary file must not make it longer.
        fits = self.path("n" * (longest - len(".frames")) + ".frames")
        # Its manifest's name cannot be made: the file is refused, as
        # Python's write() refuses it, before anything is written.
        result = run("encode", source, "-o", fits)
        self.assertFileError(result, source)
        self.assertIn("the manifest %s.json: the name is %d bytes long" % (fits, longest + 5), result.stderr)
        self.assertIn("(--no-manifest)", result.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.wav"])
        result = run("encode", source, "-o", fits, "--no-manifest")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(fits), encode_stream(samples, 1))
        self.assertEqual(run("decode", fits, "-o", self.path("w" * (longest - 4) + ".wav"), "--rate", "8000")
                         .returncode, 0)
        # One byte more is refused as usage, before any file is touched.
        too_long = self.path("n" * (longest - len(".frames") + 1) + ".frames")
        self.assertUsage(run("encode", source, "-o", too_long), str(longest))
        # A name made from a long input name fails that file only.
        long_input = self.mono("i" * (longest - 4) + ".wav", samples)
        os.mkdir(self.path("out"))
        result = run("encode", long_input, source, "--out-dir", self.path("out"))
        self.assertFileError(result, long_input)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["in.frames", "in.frames.json"])
        self.assertNoTemporaries()


class OutputNames(ToolCase):
    def test_names_that_reach_one_file_are_one_output(self):
        os.mkdir(self.path("real"))
        os.symlink("real", self.path("link"))
        signals = {}
        for name in ("x.wav", "x.aiff", "real/y.wav", "real/y.flac", "real/z.wav"):
            signals[name] = test_signal(300, seed=len(signals) + 1)
            # WAV inside whatever the name says: libsndfile reads the header.
            write_wav(self.path(name), 1, command_helpers.RATE, 2, signals[name])
        cases = [
            # (working directory, inputs, the frame file both would write)
            (self.dir, ["x.wav", "./x.aiff"], "x.frames"),
            (self.dir, ["x.wav", "real/../x.aiff"], "x.frames"),
            (self.dir, ["real/y.wav", "link/y.flac"], "real/y.frames"),
            (self.path("real"), ["y.wav", self.path("link", "y.flac")], "real/y.frames"),
            (self.dir, [self.path("x.wav"), "x.aiff"], "x.frames"),
        ]
        for cwd, inputs, output in cases:
            with self.subTest(inputs=inputs):
                for name in ("x.frames", "real/y.frames"):
                    if os.path.exists(self.path(name)):
                        os.unlink(self.path(name))
                result = run("encode", *inputs, "-j", "2", cwd=cwd)
                self.assertFileError(result, inputs[1])
                self.assertIn("also the output of " + inputs[0], result.stderr)
                first = os.path.relpath(os.path.join(cwd, inputs[0]), self.dir).replace("link/", "real/")
                self.assertEqual(read(self.path(output)), encode_stream(signals[first], 1))

    def test_an_output_that_reaches_an_input(self):
        os.mkdir(self.path("real"))
        os.symlink("real", self.path("link"))
        source = self.mono("real/in.wav", test_signal(300))
        before = read(source)
        # The output of y.wav is y.frames, a symbolic link to the input in.wav.
        other = self.mono("y.wav", test_signal(300, seed=3))
        os.symlink(os.path.join("real", "in.wav"), self.path("y.frames"))
        for inputs, refused in (([source, other], other), ([other, source], other)):
            with self.subTest(inputs=inputs):
                result = run("encode", *inputs)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.splitlines(),
                                 ["pelorin: %s: the output %s is the input file %s"
                                  % (refused, self.path("y.frames"), source)])
                self.assertEqual(read(source), before)
        # -o through a linked directory onto the input itself.
        result = run("encode", source, "-o", self.path("link", "in.wav"))
        self.assertFileError(result, source)
        self.assertIn("is this input file", result.stderr)
        self.assertEqual(read(source), before)


class InfoSummary(ToolCase):
    def test_random_bytes_give_counts_and_the_first_positions(self):
        rng = random.Random(11)
        data = bytes(rng.getrandbits(8) for _ in range(16 * 60000 + 5))
        source = self.path("noise.frames")
        with open(source, "wb") as f:
            f.write(data)
        kinds = frame_kinds(data)
        positions = {kind: [i for i, k in enumerate(kinds) if k == kind] for kind in set(kinds)}
        flagged = [i for i in positions["block"] if data[16 * i + 1] != 0]
        bad = sorted(positions["bad_predictor"] + positions["bad_shift"])

        result = run("info", source, "--json")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "pelorin: %s: frame %d: predictor index above 4 (it is %d)\n"
                         % (source, bad[0], data[16 * bad[0]] >> 4))
        # Kilobytes, whatever the length of the file.
        self.assertLess(len(result.stdout), 40000)
        report = json.loads(result.stdout)
        listed = report["listed_at_most"]
        self.assertEqual(listed, 100)
        self.assertEqual(report["frames"], len(kinds))
        self.assertEqual(report["trailing_bytes"], 5)
        self.assertEqual(report["block_frames"], len(positions["block"]))
        self.assertEqual(report["end_frame_count"], len(positions["end"]))
        self.assertEqual(report["end_frames"], positions["end"][:listed])
        self.assertEqual(report["flagged_frame_count"], len(flagged))
        self.assertEqual(report["flags"], [{"frame": i, "flags": data[16 * i + 1]} for i in flagged[:listed]])
        self.assertEqual(report["damage"], {"bad_predictor": len(positions["bad_predictor"]),
                                            "bad_shift": len(positions["bad_shift"])})
        self.assertEqual(report["bad_frame_count"], len(bad))
        self.assertEqual([f["frame"] for f in report["bad_frames"]], bad[:listed])
        self.assertEqual(report["bad_frames"][0]["predictor"], data[16 * bad[0]] >> 4)
        self.assertFalse(report["valid"])

        text = run("info", source)
        self.assertLess(len(text.stdout), 4000)
        self.assertIn("%d predictor index above 4, %d shift above 12"
                      % (len(positions["bad_predictor"]), len(positions["bad_shift"])), text.stdout)
        self.assertIn("and %d more" % (len(bad) - 10), text.stdout)

    def test_counts_and_lists_at_their_edges(self):
        # The text lists ten positions: the eleventh is "1 more", and a count
        # of one or zero takes the noun's right number.
        source = self.mono("a.wav", test_signal(28 * 20))
        flag = [arg for block in range(11) for arg in ("--kind", "%d:1" % block)]
        cases = [
            ("no end frame", ["--no-end-frame"], ["20 block frames, 0 end frames", "flags:       none"]),
            ("eleven flagged frames", flag,
             ["1 end frame\n", "frame 9: 0x01 and 1 more\n"]),
            ("ten flagged frames", flag[:-2], ["frame 9: 0x01\n"]),
        ]
        for what, args, expected in cases:
            with self.subTest(what):
                frames = self.path("a.frames")
                self.assertEqual(run("encode", source, "-o", frames, *args).returncode, 0)
                result = run("info", frames)
                self.assertEqual(result.returncode, 0, result.stderr)
                for text in expected:
                    self.assertIn(text, result.stdout)

    def test_a_file_larger_than_the_memory_allowed(self):
        if sanitized(command_helpers.TOOL):
            self.skipTest("a sanitized build cannot run under an address-space limit")
        # Zeros are block frames (predictor 0, shift 0): 96 MiB of them,
        # sparse, summarised within 64 MiB of address space.
        source = self.path("zeros.frames")
        with open(source, "wb") as f:
            f.truncate(96 << 20)
        limit = 64 << 20

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        result = subprocess.run([command_helpers.TOOL, "info", source, "--json"], capture_output=True, text=True,
                                timeout=120, preexec_fn=limited)
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        self.assertEqual(report["block_frames"], (96 << 20) // 16)
        self.assertEqual(report["predictors"][0], (96 << 20) // 16)
        self.assertTrue(report["valid"])

    def test_frames_split_across_reads(self):
        # Through a pipe the reads end wherever the writer's pieces do: 1001
        # bytes cut nearly every frame boundary somewhere.
        frames = bytes([0x00, 0x00] + [0x11] * 14) * 3000 + bytes([0x5C, 0x00] + [0] * 14) + END_FRAME
        fifo = self.path("pipe.frames")
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb", buffering=0) as f:
                for i in range(0, len(frames), 1001):
                    f.write(frames[i:i + 1001])
                    time.sleep(0.0005)

        writer = threading.Thread(target=feed)
        writer.start()
        result = run("info", fifo, "--json")
        writer.join()
        report = json.loads(result.stdout)
        self.assertEqual((report["frames"], report["block_frames"], report["trailing_bytes"]), (3002, 3000, 0))
        self.assertEqual(report["bad_frames"],
                         [{"frame": 3000, "problem": "predictor index above 4", "predictor": 5, "shift": 12}])
        self.assertEqual(report["end_frames"], [3001])


class ProgressLine(ToolCase):
    """The outputs are FIFOs that the test reads only once it lets them go:
    the command waits on them for as long as the test holds them back, so
    what the line shows does not depend on how fast the machine encodes."""

    BLOCKS = 20000  # in each input: far more frames than a pipe holds

    def held_outputs(self, count, prefix="in"):
        """count inputs of BLOCKS blocks, and FIFOs for their frames, each
        left unread until release is set."""
        samples = struct.pack("<%dh" % (28 * 500), *test_signal(28 * 500)) * (self.BLOCKS // 500)
        release = threading.Event()
        inputs, outputs = [], []
        for n in range(count):
            source = self.path("%s%d.wav" % (prefix, n))
            with wave.open(source, "wb") as f:
                f.setnchannels(1)
                f.setsampwidth(2)
                f.setframerate(8000)
                f.writeframes(samples)
            output = self.path("%s%d.frames" % (prefix, n))
            os.mkfifo(output)

            def drain(output=output):
                with open(output, "rb") as f:
                    release.wait(20)
                    while f.read(65536):
                        pass
            threading.Thread(target=drain, daemon=True).start()
            inputs.append(source)
            outputs.append(output)
        return inputs, outputs, release

    def run_on_terminal(self, *args, until=None, release=None):
        """Standard error on a pseudo-terminal, as a user at a shell sees it;
        release is set once until appears on it (at once without until)."""
        master, slave = os.openpty()
        process = subprocess.Popen([command_helpers.TOOL, *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=slave)
        os.close(slave)
        if release is not None and until is None:
            release.set()
        seen = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal closes with the last writer
                break
            if not chunk:
                break
            seen += chunk
            if until is not None and until in seen:
                release.set()
        os.close(master)
        process.wait(timeout=120)
        return process.returncode, seen.decode()

    def test_blocks_percent_and_time_left_on_a_terminal(self):
        inputs, _, release = self.held_outputs(3)
        # Every output held until the line has been drawn.
        status, seen = self.run_on_terminal("encode", *inputs, "--out-dir", self.dir, "--no-manifest", "-j", "3",
                                            until=b"pelorin: encoding: ", release=release)
        self.assertEqual(status, 0, seen)
        lines = [line for line in seen.replace("\x1b[K", "").split("\r") if line.strip()]
        self.assertTrue(lines, "no progress line: " + repr(seen))
        for line in lines:
            self.assertRegex(line, r"^pelorin: encoding: \d of 3 files, \d+ of \d+ blocks \(\d+%\)")
            done, total = map(int, line.split("files, ")[1].split(" blocks")[0].split(" of "))
            self.assertLessEqual(done, total)
            self.assertEqual(total % self.BLOCKS, 0)
        # What the line says of the time left is tested on its own (progress_test.cpp), free of the machine's pace.
        # The line is wiped at the end, so the shell's prompt starts clean.
        self.assertTrue(seen.endswith("\r\x1b[K"), repr(seen[-40:]))

    def test_quiet_and_not_a_terminal(self):
        # Held back for longer than the line waits to appear: no line comes.
        waits = 1.5
        inputs, outputs, release = self.held_outputs(1)
        threading.Timer(waits, release.set).start()
        status, seen = self.run_on_terminal("encode", inputs[0], "-o", outputs[0], "--no-manifest", "--quiet")
        self.assertEqual((status, seen), (0, ""))
        # Errors still show under --quiet.
        status, seen = self.run_on_terminal("encode", self.path("missing.wav"), "-q")
        self.assertEqual(status, 1)
        self.assertIn("missing.wav: No such file or directory", seen)
        inputs, outputs, release = self.held_outputs(1, "again")
        threading.Timer(waits, release.set).start()
        result = run("encode", inputs[0], "-o", outputs[0], "--no-manifest")
        self.assertEqual((result.returncode, result.stderr), (0, ""))


# An option line of --help: "  -o,--output FILE Excludes: --out-dir", its
# names and the value it takes, if any.
HELP_OPTION = re.compile(r"^\s+(-\S+)(?: ([^\s-]\S*))?(?:\s{2,}| Excludes:|$)")


def help_entries(*command):
    """Each option of `pelorin [COMMAND] --help`: (its names, the value it takes or "")."""
    result = run(*command, "--help")
    assert result.returncode == 0, result.stderr
    entries = set()
    for line in result.stdout.splitlines():
        if match := HELP_OPTION.match(line):
            entries.add((frozenset(match.group(1).split(",")), match.group(2) or ""))
    return entries


def manual_entries(manual, heading):
    """Each option the manual's section describes: an option's line, "*-o*, *--output* _FILE_",
    stands before its tab-indented paragraph."""
    section = manual.split("# " + heading + "\n", 1)[1].split("\n# ", 1)[0].splitlines()
    entries = set()
    for line, following in zip(section, section[1:]):
        if line.startswith("*-") and following.startswith("\t"):
            value = re.search(r"_([A-Z]+)_", line)
            entries.add((frozenset(re.findall(r"\*(-[^*]+)\*", line)), value.group(1) if value else ""))
    return entries


class ManualPage(unittest.TestCase):
    MAN_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "pelorin.1.scd")

    def test_the_sections_of_decode_info_and_common_options_are_the_help_of_each(self):
        # Written by hand, unlike encode's (from the table of settings): each
        # lists exactly the options of its command's --help, with their values.
        with open(self.MAN_SOURCE, encoding="utf-8") as f:
            manual = f.read()
        common = help_entries()
        self.assertEqual(manual_entries(manual, "COMMON OPTIONS"), common)
        for command in ("decode", "info"):
            with self.subTest(command=command):
                self.assertEqual(manual_entries(manual, "OPTIONS FOR " + command.upper()),
                                 help_entries(command) - common)

    def test_every_option_of_the_help_is_in_the_manual(self):
        with open(self.MAN_SOURCE, encoding="utf-8") as f:
            manual = f.read()
        for command in ([], ["encode"], ["decode"], ["info"]):
            result = run(*command, "--help")
            self.assertEqual(result.returncode, 0, result.stderr)
            options = set()
            for line in result.stdout.splitlines():
                # Option lines start with the option, as in "  -o,--output FILE ...".
                head = line.strip().split(" ")[0]
                if head.startswith("-"):
                    options.update(head.split(","))
            self.assertIn("--help", options)
            for option in sorted(options):
                with self.subTest(command=command, option=option):
                    # Options stand in bold in the manual: *--rate*.
                    self.assertIn("*%s*" % option, manual)

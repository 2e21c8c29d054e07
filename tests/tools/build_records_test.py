"""The command in asset builds: the depfile that Ninja reads back (deps =
gcc), and the batch file whose sounds each carry their own settings.
Usage: PELORIN_COMMAND=PELORIN python3 -m pytest build_records_test.py"""
import json
import os
import re
import resource
import shlex
import shutil
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import command_helpers  # noqa: E402
from command_helpers import ToolCase, read, run, test_signal, write_wav  # noqa: E402

NINJA = shutil.which("ninja")
MAKE = shutil.which("make")


def ninja_path(name):
    """A name as a build.ninja line spells it."""
    return name.replace("$", "$$").replace(" ", "$ ").replace(":", "$:")


class Depfile(ToolCase):
    # Names the depfile must escape, each read back by Ninja as itself.
    NAMES = ["plain", "with space", "dollar$sign", "hash#mark", "co:lon", "back\\ slash", "back\\slash",
             "\u00e9t\u00e9", "two  spaces", "50%(a){b}[c]!@~,+"]

    @unittest.skipIf(NINJA is None, "ninja is not installed")
    def test_ninja_rebuilds_from_the_depfile_alone(self):
        # The edges list no inputs: only the depfile tells Ninja what each
        # frame file was made from.
        # $out would name both outputs: each edge names its depfile.
        lines = ["rule encode", "  command = $cmd", "  depfile = $dep", "  deps = gcc", ""]
        for n, name in enumerate(self.NAMES):
            self.mono(name + ".wav", test_signal(300, seed=n))
            frames = name + ".frames"
            cmd = " ".join(shlex.quote(word) for word in
                           (command_helpers.TOOL, "encode", name + ".wav", "-o", frames, "--depfile", frames + ".d"))
            lines += ["build %s %s.json: encode" % (ninja_path(frames), ninja_path(frames)),
                      "  cmd = " + cmd.replace("$", "$$"), "  dep = " + ninja_path(frames + ".d"), ""]
        with open(self.path("build.ninja"), "w") as f:
            f.write("\n".join(lines))

        def build():
            result = subprocess.run([NINJA, "-d", "explain"], cwd=self.dir, capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            return result

        def deps():
            result = subprocess.run([NINJA, "-t", "deps"], cwd=self.dir, capture_output=True, text=True, timeout=60)
            recorded, target = {}, None
            for line in result.stdout.splitlines():
                if line and not line.startswith(" "):
                    target = line.split(": #deps")[0]
                    recorded[target] = []
                elif line.strip():
                    recorded[target].append(line[4:])
            return recorded

        build()
        expected = {}
        for name in self.NAMES:
            expected[name + ".frames"] = expected[name + ".frames.json"] = [name + ".wav"]
        self.assertEqual(deps(), expected)
        self.assertIn("no work to do", build().stdout)
        for name in ("with space", "back\\ slash", "co:lon"):
            with self.subTest(touched=name):
                before = {n: os.stat(self.path(n + ".frames")).st_mtime_ns for n in self.NAMES}
                os.utime(self.path(name + ".wav"))
                build()
                changed = [n for n in self.NAMES if os.stat(self.path(n + ".frames")).st_mtime_ns != before[n]]
                self.assertEqual(changed, [name])

    @unittest.skipIf(MAKE is None, "make is not installed")
    def test_make_reads_the_same_names(self):
        # Unescaped, the '%' of out/pct%.frames makes its rule a pattern rule
        # with no recipe, which Make takes for the cancelling of one: the
        # frames lose their source, and touching pct%.wav rebuilds nothing.
        names = ["with space", "hash#mark", "dollar$sign", "co:lon", "pct%"]
        for n, name in enumerate(names):
            self.mono(name + ".wav", test_signal(200, seed=n))
        result = run("encode", *[name + ".wav" for name in names], "--out-dir", "out", "--depfile", "all.d", "-q",
                     cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("Makefile"), "w") as f:
            f.write("include all.d\nout/%.frames:\n\t@echo rebuild\n")
        # Every file's time is set here, not left to when the command wrote
        # it: a loaded disk can put seconds between the frames and the
        # depfile, and a fixed gap makes Make's decision rest on the
        # depfile's names alone.
        made = time.time_ns() - 100 * 10**9
        outputs = [os.path.join("out", entry) for entry in os.listdir(self.path("out"))] + ["all.d", "Makefile"]
        for output in outputs:
            os.utime(self.path(output), ns=(made,) * 2)

        def set_source_time(name, offset):
            os.utime(self.path(name + ".wav"), ns=(made + offset,) * 2)

        def stale():
            """The frame files that `make -q` finds out of date."""
            return [name for name in names if subprocess.run(
                [MAKE, "-q", "out/%s.frames" % name], cwd=self.dir, capture_output=True).returncode != 0]

        for name in names:
            set_source_time(name, -10 * 10**9)
        self.assertEqual(stale(), [])
        for name in names:
            with self.subTest(touched=name):
                set_source_time(name, 10 * 10**9)
                self.assertEqual(stale(), [name])
                set_source_time(name, -10 * 10**9)

    def test_rules_name_the_outputs_and_what_they_were_made_from(self):
        a = self.mono("a.wav", test_signal(300))
        write_wav(self.path("stereo.wav"), 2, interleaved=test_signal(600))
        bad = self.path("bad.wav")
        with open(bad, "wb") as f:
            f.write(b"not a sound")
        cases = [
            (["a.wav", "-o", "a.frames"], 0, "a.frames a.frames.json: a.wav\n"),
            (["a.wav", "-o", "a.frames", "--no-manifest"], 0, "a.frames: a.wav\n"),
            (["a.wav", "stereo.wav", "--out-dir", "out", "--manifest", "all.json", "--channel", "1"], 0,
             "out/a.frames: a.wav\nout/stereo.frames: stereo.wav\nall.json: a.wav stereo.wav\n"),
            (["stereo.wav", "--split-channels", "-o", "s.frames"], 0,
             "s.1.frames s.1.frames.json s.2.frames s.2.frames.json: stereo.wav\n"),
            # A file that failed has no rule: its outputs were not made.
            (["bad.wav", "a.wav", "--out-dir", "out"], 1, "out/a.frames out/a.frames.json: a.wav\n"),
        ]
        for arguments, status, expected in cases:
            with self.subTest(arguments=arguments):
                depfile = self.path("deps.d")
                result = run("encode", *arguments, "--depfile", depfile, cwd=self.dir)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(read(depfile).decode(), expected)
        self.assertTrue(os.path.exists(a) and os.path.exists(bad))

    def test_a_name_no_depfile_can_hold_refuses_the_command(self):
        cases = [(name + ".wav", "x.frames") for name in ("tab\there", "semi;colon", "quote\"d", "amp&", "star*")]
        cases += [("a.wav", "ends:"), ("a.wav", "ends\\"), ("line\nbreak.wav", "x.frames")]
        # Make reads a line with '=' as a variable's, and a backslash before
        # what the depfile escapes as something else than Ninja does.
        cases += [("eq=ual.wav", "x.frames"), ("a\\#b.wav", "x.frames"), ("a.wav", "a\\%b.frames")]
        for source, output in cases:
            with self.subTest(source=source, output=output):
                source = self.mono(source, test_signal(100))
                result = run("encode", source, "-o", self.path(output), "--depfile", self.path("x.d"))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn("--depfile", result.stderr)
                os.remove(source)
                self.assertEqual(sorted(os.listdir(self.dir)), [], "something was written")

    def test_the_records_of_a_build_make_their_folders(self):
        # In a fresh folder, as the README's example runs; a file in the way
        # fails before any frame file is written.
        self.mono("door.wav", test_signal(100))
        with open(self.path("sounds.json"), "w") as f:
            json.dump({"sounds": [{"source": "door.wav", "quality": "high"}]}, f)
        with open(self.path("in-the-way"), "w") as f:
            f.write("a file")
        cases = [
            (["--batch", "sounds.json", "--out-dir", "build/sounds", "--update", "--depfile", "build/sounds.d"], 0,
             ["build/sounds.d", "build/sounds/door.frames"]),
            (["door.wav", "--out-dir", "outn/a", "--manifest", "outn/b/all.json"], 0,
             ["outn/b/all.json", "outn/a/door.frames"]),
            (["door.wav", "--out-dir", "late", "--depfile", "in-the-way/d.d"], 1, []),
            (["door.wav", "--out-dir", "late", "--manifest", "in-the-way/all.json"], 1, []),
        ]
        for arguments, status, made in cases:
            with self.subTest(arguments=arguments):
                result = run("encode", *arguments, cwd=self.dir)
                self.assertEqual(result.returncode, status, result.stderr)
                for name in made:
                    self.assertTrue(os.path.isfile(self.path(name)), name)
                if status:
                    self.assertIn("in-the-way: cannot make the directory", result.stderr)
                    self.assertFalse(os.path.exists(self.path("late")))

    def test_depfile_clashes_and_standard_output(self):
        a = self.mono("a.wav", test_signal(100))
        result = run("encode", a, "-o", "-", "--depfile", self.path("d"))
        self.assertEqual(result.returncode, 2, result.stderr)
        for depfile in (a, self.path("a.frames"), self.path("a.frames.json")):
            with self.subTest(depfile=depfile):
                before = read(a)
                result = run("encode", a, "-o", self.path("a.frames"), "--depfile", depfile)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("is also an input or an output", result.stderr)
                self.assertEqual(read(a), before)
                self.assertFalse(os.path.exists(self.path("a.frames")))


class BatchFile(ToolCase):
    def write_batch(self, document, name="sounds.json"):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(document if isinstance(document, str) else json.dumps(document))
        return path

    def test_each_sound_is_what_the_command_line_gives_with_its_settings(self):
        os.mkdir(self.path("src"))
        self.mono("src/a.wav", test_signal(2000, seed=1))
        write_wav(self.path("src/stereo.wav"), 2, interleaved=test_signal(3000, seed=2))
        self.mono("src/loop.wav", test_signal(4000, seed=3))
        sounds = [
            ({"source": "a.wav", "quality": "high", "rate": 11025}, ["--quality", "high", "--rate", "11025"]),
            ({"source": "stereo.wav", "channel": 2, "gain": -3.5}, ["--channel", "2", "--gain", "-3.5"]),
            ({"source": "stereo.wav", "output": "mixed/stereo-mix.frames", "channel": "downmix",
              "kinds": ["0:1", "last:4"], "mode": 3, "end_frame": False},
             ["--downmix", "--kind", "0:1", "--kind", "last:4", "--mode", "3", "--no-end-frame"]),
            ({"source": "loop.wav", "quality": "high", "repeat": "560:2800", "repeat_kinds": [1, 2],
              "align_repeat": True}, ["--quality", "high", "--repeat", "560:2800", "--repeat-kinds", "1,2",
                                      "--align-repeat"]),
            # After all those, nothing of them: each sound is read afresh.
            ({"source": "a.wav", "output": "plain.frames"}, []),
        ]
        batch = self.write_batch({"sounds": [entry for entry, _ in sounds]}, "src/sounds.json")
        # Names are the batch file's, whatever the working directory; the
        # command line's --quality is what an entry without one gets.
        result = run("encode", "--batch", batch, "--out-dir", self.path("out"), "--json", "-q")
        self.assertEqual(result.returncode, 0, result.stderr)
        records = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual([r["frames"] for r in records],
                         [self.path("out", name) for name in
                          ("a.frames", "stereo.frames", "mixed/stereo-mix.frames", "loop.frames", "plain.frames")])
        for (entry, options), record in zip(sounds, records):
            with self.subTest(entry=entry):
                expected = self.path("expected.frames")
                direct = run("encode", self.path("src", entry["source"]), "-o", expected, "-q", *options)
                self.assertEqual(direct.returncode, 0, direct.stderr)
                self.assertEqual(read(record["frames"]), read(expected))

    def test_a_sound_splits_its_channels_as_the_command_line_does(self):
        write_wav(self.path("stereo.wav"), 2, interleaved=test_signal(3000, seed=2))
        self.mono("mono.wav", test_signal(2000, seed=3))
        direct = run("encode", self.path("stereo.wav"), "--split-channels", "--out-dir", self.path("direct"), "-q")
        self.assertEqual(direct.returncode, 0, direct.stderr)
        # Either spelling of the key; the mono file beside it stays one stream.
        for key in ("split_channels", "split-channels"):
            with self.subTest(key=key):
                batch = self.write_batch({"sounds": [{"source": "stereo.wav", key: True}, {"source": "mono.wav"}]})
                result = run("encode", "--batch", batch, "--out-dir", self.path(key), "--json", "-q")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(n for n in os.listdir(self.path(key)) if n.endswith(".frames")),
                                 ["mono.frames", "stereo.1.frames", "stereo.2.frames"])
                for channel in (1, 2):
                    name = "stereo.%d.frames" % channel
                    self.assertEqual(read(self.path(key, name)), read(self.path("direct", name)))
        both = self.write_batch({"sounds": [{"source": "stereo.wav", "split_channels": True, "split-channels": True}]})
        result = run("encode", "--batch", both)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn('has the key "split_channels" twice', result.stderr)
        # The command line's --downmix gives way to nothing: the entry that splits cannot go with it.
        result = run("encode", "--batch", self.write_batch({"sounds": [{"source": "stereo.wav", "split_channels": True}]}),
                     "--downmix")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn('"split_channels" cannot go with --downmix', result.stderr)

    def test_an_output_made_from_a_source_name_stays_below_the_output_directory(self):
        """A source outside the batch's folder goes to --out-dir by its name, as a
        file named on the command line does; an output named by the user is theirs."""
        os.makedirs(self.path("work"))
        os.makedirs(self.path("src", "deep"))
        self.mono("src/door.wav", test_signal(600, seed=1))
        self.mono("src/deep/bell.wav", test_signal(600, seed=2))
        self.mono("work/step.wav", test_signal(600, seed=3))
        cases = [
            # (the entry, where its frames go, below the test's folder)
            ({"source": "../src/door.wav"}, "out/door.frames"),
            ({"source": self.path("src", "deep", "bell.wav")}, "out/bell.frames"),
            ({"source": "../work/../src/deep/bell.wav"}, "out/bell.frames"),
            ({"source": "./step.wav"}, "out/step.frames"),
            ({"source": "../src/door.wav", "output": "../named/door.frames"}, "named/door.frames"),
        ]
        for entry, placed in cases:
            with self.subTest(entry=entry):
                for name in ("src/door.frames", "src/deep/bell.frames"):
                    with open(self.path(name), "wb") as f:
                        f.write(b"precious")
                batch = self.write_batch({"sounds": [entry]}, "work/sounds.json")
                result = run("encode", "--batch", batch, "--out-dir", self.path("out"), "--json", cwd=self.path("work"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.path.realpath(json.loads(result.stdout)["frames"]), self.path(placed))
                self.assertTrue(os.path.exists(self.path(placed + ".json")))
                for name in ("src/door.frames", "src/deep/bell.frames"):
                    self.assertEqual(read(self.path(name)), b"precious")
        # Two sources of one name from outside the folder are two outputs of one name.
        batch = self.write_batch({"sounds": [{"source": "../src/deep/bell.wav"},
                                             {"source": "../src/bell.wav"}]}, "work/twice.json")
        self.mono("src/bell.wav", test_signal(600, seed=4))
        result = run("encode", "--batch", batch, "--out-dir", self.path("out2"))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("also the output of", result.stderr)
        self.assertFalse(os.path.exists(self.path("out2", "bell.frames")))

    def test_the_command_line_gives_what_an_entry_does_not(self):
        self.mono("a.wav", test_signal(2000))
        self.mono("b.wav", test_signal(2000, seed=5))
        batch = self.write_batch({"sounds": [{"source": "a.wav"}, {"source": "b.wav", "quality": "reference"}]})
        result = run("encode", "--batch", batch, "--quality", "high", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([json.loads(line)["quality"] for line in result.stdout.splitlines()], ["high", "reference"])
        self.assertTrue(os.path.exists(self.path("a.frames")))

    def test_a_bad_batch_is_refused_before_anything_is_written(self):
        self.mono("a.wav", test_signal(300))
        self.mono("b.wav", test_signal(300, seed=2))
        existing = self.path("out", "a.frames")
        os.makedirs(self.path("out"))
        os.makedirs(self.path("folder"))
        with open(existing, "wb") as f:
            f.write(b"old")
        good = {"source": "a.wav"}
        cases = [
            ({"sounds": [good, {"source": "b.wav", "rat": 8000}]}, 'sound 2 (b.wav): unknown key "rat"'),
            ({"sounds": [good, {"source": "b.wav", "rate": "8000"}]}, '"rate" is "8000"; give a whole number'),
            ({"sounds": [good, {"source": "b.wav", "rate": 8000.0}]}, '"rate" is 8000.0; give a whole number'),
            ({"sounds": [good, {"source": "b.wav", "rate": 0}]}, "--rate 0 is out of range"),
            ({"sounds": [good, {"source": "b.wav", "quality": "best"}]}, "--quality best is not a quality"),
            ({"sounds": [good, {"source": "b.wav", "channel": "2"}]}, '"channel" is "2"'),
            ({"sounds": [good, {"source": "b.wav", "kinds": ["0:9"]}]}, "KIND must be 0 to 4"),
            # Values that look like options are refused as values.
            ({"sounds": [good, {"source": "b.wav", "kinds": ["--no-end-frame"]}]}, "--kind --no-end-frame:"),
            ({"sounds": [good, {"source": "b.wav", "quality": "--stats"}]}, "--quality --stats is not"),
            ({"sounds": [good, {"source": "b.wav", "kinds": "0:1"}]}, '"kinds" is "0:1"'),
            ({"sounds": [good, {"source": "b.wav", "repeat_kinds": [1]}]}, '"repeat_kinds" is [1]'),
            ({"sounds": [good, {"source": "b.wav", "repeat": "10:20"}]}, "--repeat needs --repeat-kinds"),
            ({"sounds": [good, {"source": "b.wav", "gain": 60}]}, "--gain 60 is out of range"),
            ({"sounds": [good, {"source": "b.wav", "split_channels": "sometimes"}]},
             "--split-channels=sometimes: give --split-channels, or --split-channels=several"),
            ({"sounds": [good, {"source": "b.wav", "split_channels": ""}]},
             '"split_channels" is ""; give true, false or "several"'),
            ({"sounds": [good, {"source": "b.wav", "split_channels": 1}]}, '"split_channels" is 1; give true'),
            # A sound of the settings of one before it: its own names are still
            # read as the command line reads them.
            ({"sounds": [good, {"source": "folder"}]},
             "sound 2 (folder): %s is a directory; a batch file names its sound files" % self.path("folder")),
            # -r does not walk a batch's folders, so it is not the advice, and does not let one pass.
            ({"sounds": [good, {"source": "folder"}]},
             "sound 2 (folder): %s is a directory; a batch file names its sound files" % self.path("folder"), ["-r"]),
            ({"sounds": [good, {"source": "b.wav", "output": "x" * 300 + ".frames"}]},
             "sound 2 (b.wav): -o %s/%s: the name is 307 bytes long" % (self.path("out"), "x" * 300 + ".frames")),
            ({"sounds": [good, {"output": "x.frames"}]}, 'sound 2: no "source"'),
            ({"sounds": [good, {"source": "-"}]}, '"source" is "-"'),
            ({"sounds": [good, "b.wav"]}, "sound 2: not an object"),
            ({"sounds": [good, {"source": "b.wav", "output": "a.frames"}]}, "out/a.frames"),
            ({"sounds": [good, good]}, "out/a.frames"),
            # Its manifest, sounds.json, would overwrite the batch file.
            ({"sounds": [good, {"source": "b.wav", "output": self.path("sounds")}]}, "is also one of its outputs"),
            ({"sounds": [good], "quality": "high"}, 'unknown key "quality"'),
            ({"sounds": []}, "lists no sounds"),
            ({"sound": [good]}, 'not an object with a "sounds" list'),
            ('{"sounds": [{"source": "a.wav", "rate": 8000, "rate": 11025}]}', 'has the key "rate" twice'),
            ('{"sounds": [{"source": "a.wav"}]', "is not valid JSON"),
            ('{"sounds": [{"source": "a.wav", "kinds": [[["0:1"]]]}]}', "nests deeper"),
            # One sound's object is bounded, as the nesting is: refused as it is read, never built whole.
            ({"sounds": [good, {"source": "b.wav", "kinds": ["0:1"] * (1 << 20)}]}, "a sound of more than 1048576"),
            # A key of its own is skipped unread, however much it holds.
            ({"sounds": [good], "notes": [["x"] * 100] * 20000}, 'unknown key "notes"'),
        ]
        for document, message, *more in cases:
            with self.subTest(document=document, more=more):
                batch = self.write_batch(document)
                result = run("encode", "--batch", batch, "--out-dir", self.path("out"), *(more[0] if more else []))
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("pelorin: %s: " % batch), lines[0])
                self.assertIn(message, lines[0])
                self.assertEqual(os.listdir(self.path("out")), ["a.frames"])
                self.assertEqual(read(existing), b"old")

    def test_a_batch_larger_than_the_memory_allowed_is_named(self):
        if command_helpers.sanitized(command_helpers.TOOL):
            self.skipTest("a sanitized build cannot run under an address-space limit")
        batch = self.write_batch({"sounds": [{"source": "s/%d.wav" % n} for n in range(200000)]})

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (60 << 20, 60 << 20))
        result = subprocess.run([command_helpers.TOOL, "encode", "--batch", batch, "--out-dir", self.path("out")],
                                capture_output=True, text=True, timeout=120, preexec_fn=limited)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, r"^pelorin: %s: out of memory reading the batch file \(\d+ sounds read\)\n$"
                         % re.escape(batch))
        self.assertFalse(os.path.exists(self.path("out")))

    def test_a_source_that_looks_like_an_option_is_a_file(self):
        self.mono("-x.wav", test_signal(300))
        self.write_batch({"sounds": [{"source": "-x.wav", "rate": 11025}]})
        result = run("encode", "--batch", "sounds.json", "--json", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["rate"], 11025)
        self.assertTrue(os.path.exists(self.path("-x.frames")))

    def test_batch_usage(self):
        self.mono("a.wav", test_signal(300))
        split = self.write_batch({"sounds": [{"source": "a.wav", "channel": "downmix"}]}, "split.json")
        result = run("encode", "--batch", split, "--split-channels")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn('"channel" cannot go with --split-channels', result.stderr)
        batch = self.write_batch({"sounds": [{"source": "a.wav"}]})
        for arguments, message in (((batch, "a.wav"), "give no INPUT"), ((batch, "-o", "x.frames"), "--out-dir"),
                                   (("-",), "must be a file"), ((), None)):
            with self.subTest(arguments=arguments):
                command = ["encode", "--batch", *arguments] if arguments else ["encode"]
                result = run(*command, cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message or "give the sound files to encode, or --batch FILE", result.stderr)
        result = run("encode", "--batch", self.path("missing.json"))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("missing.json: cannot read the batch file", result.stderr)
        # A FIFO in its place is refused at once, never waited on.
        fifo = self.path("fifo.json")
        os.mkfifo(fifo)
        result = run("encode", "--batch", fifo)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("fifo.json: the batch file is not a regular file", result.stderr)

    def test_the_depfile_of_a_batch_names_the_batch_file(self):
        self.mono("a.wav", test_signal(300))
        batch = self.write_batch({"sounds": [{"source": "a.wav", "output": "x.frames"}]})
        result = run("encode", "--batch", batch, "--depfile", self.path("d"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(self.path("d")).decode(), "%s %s.json: %s %s\n" % (
            self.path("x.frames"), self.path("x.frames"), self.path("a.wav"), batch))


def looped_wav(samples, start, last, rate=8000):
    """A mono 16-bit WAV whose smpl loop runs from sample start to sample last, both played."""
    fmt = b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    body = struct.pack("<9I", 0, 0, 1000000000 // rate, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, start, last, 0, 0)
    data = struct.pack("<%dh" % len(samples), *samples)
    chunks = fmt + b"smpl" + struct.pack("<I", len(body)) + body + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


class Update(ToolCase):
    def setUp(self):
        super().setUp()
        self.mono("a.wav", test_signal(3000, seed=1))
        self.mono("b.wav", test_signal(3000, seed=2))
        write_wav(self.path("stereo.wav"), 2, interleaved=test_signal(6000, seed=3))

    def encode(self, *arguments):
        """The --json records, or with --stats whether each line says up to date."""
        stats = "--stats" in arguments
        result = run("encode", *arguments, *([] if stats else ["--json"]), "-q", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        if stats:
            return [{"up_to_date": line.endswith(": up to date, x.frames")} for line in result.stdout.splitlines()]
        return [json.loads(line) for line in result.stdout.splitlines()]

    def update(self, *arguments):
        given = any(a.startswith("--update") for a in arguments)
        return self.encode(*arguments, *([] if given else ["--update"]))

    def flip_a_frame_byte(self):
        with open(self.path("x.frames"), "r+b") as f:
            f.seek(20)
            byte = f.read(1)[0]
            f.seek(20)
            f.write(bytes([byte ^ 0x11]))

    def rewrite_source_keeping_size_and_time(self):
        path = self.path("a.wav")
        before = os.stat(path)
        self.mono("a.wav", test_signal(3000, seed=9))
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))

    def age(self, name):
        """Modified a minute ago, safely older than the encode to come."""
        then = time.time_ns() - 60 * 10**9
        os.utime(self.path(name), ns=(then, then))

    def rewrite_source_just_after_encoding_it(self):
        self.mono("a.wav", test_signal(3000, seed=1))
        self.encode("a.wav", "-o", "x.frames")
        self.rewrite_source_keeping_size_and_time()

    def edit_manifest(self, change):
        path = self.path("x.frames.json")
        with open(path) as f:
            manifest = json.load(f)
        change(manifest)
        with open(path, "w") as f:
            json.dump(manifest, f)

    def test_what_is_left_and_what_is_encoded_again(self):
        base = ["a.wav", "-o", "x.frames"]
        stereo = ["stereo.wav", "-o", "x.frames", "--channel", "1"]
        repeat = ["--quality", "high", "--repeat", "280:1400", "--repeat-kinds", "1,2"]
        nothing = lambda: None  # noqa: E731
        # (first run, second run, what happens between them, left as it was)
        cases = [
            (base, base, nothing, True),
            (base, base + ["--update=hash"], nothing, True),
            (base, base + ["--stats"], nothing, True),
            (base, base + ["-j", "1"], nothing, True),
            (base, base, lambda: os.utime(self.path("a.wav")), True),
            (base, base, lambda: self.mono("a.wav", test_signal(3000, seed=7)), False),
            # Older than the encode by more than a file system's one or two
            # seconds, a source's time vouches for it (--update=hash does not
            # trust it); one written just before the encode, as a rewrite in
            # the same second would leave it, does not.
            (base, base, self.rewrite_source_keeping_size_and_time, True),
            (base, base + ["--update=hash"], self.rewrite_source_keeping_size_and_time, False),
            (base, base + ["--update=HASH"], self.rewrite_source_keeping_size_and_time, False),
            (base, base, self.rewrite_source_just_after_encoding_it, False),
            # Another spelling of the same source is the same source.
            (base, ["./a.wav", "-o", "x.frames"], nothing, True),
            (base, [self.path("a.wav"), "-o", "./x.frames"], nothing, True),
            (base, ["../%s/a.wav" % os.path.basename(self.dir), "-o", self.path("x.frames")], nothing, True),
            (base, base, lambda: self.mono("a.wav", test_signal(3001, seed=1)), False),
            # The same bytes under another name: the manifest names its source.
            (base, ["b.wav", "-o", "x.frames"], lambda: shutil.copy2(self.path("a.wav"), self.path("b.wav")), False),
            (base, base, self.flip_a_frame_byte, False),
            (base, base, lambda: open(self.path("x.frames"), "ab").write(b"\0" * 16), False),
            (base, base, lambda: os.remove(self.path("x.frames.json")), False),
            (base, base, lambda: open(self.path("x.frames.json"), "w").write("{"), False),
            (base, base, lambda: self.edit_manifest(lambda m: m["build"].update(frames_format=0)), False),
            (base, base, lambda: self.edit_manifest(lambda m: m.pop("build")), False),
            (base, base, lambda: self.edit_manifest(lambda m: m["build"]["settings"].update(mode=2)), False),
            # A record's own fields are what decode goes by: an edit of any is no build of the frames.
            (base, base, lambda: self.edit_manifest(lambda m: m.update(samples=1000)), False),
            (base, base, lambda: self.edit_manifest(lambda m: m.update(rate=11025)), False),
            (base, base, lambda: self.edit_manifest(lambda m: m["build"].update(source_path="b.wav")), False),
            (base, base, lambda: self.edit_manifest(lambda m: m["build"].pop("record_xxh3_64")), False),
            (base, base + ["--quality", "high"], nothing, False),
            (base, base + ["--quality", "max"], nothing, False),
            (base, base + ["--mode", "2"], nothing, False),
            (base, base + ["--rate", "11025"], nothing, False),
            (base, base + ["--gain", "-3"], nothing, False),
            (base, base + ["--kind", "0:1"], nothing, False),
            (base, base + ["--no-end-frame"], nothing, False),
            (base, base + repeat, nothing, False),
            (base + repeat, base + repeat, nothing, True),
            (base + repeat, base + repeat[:-1] + ["1,3"], nothing, False),
            (base + repeat, base + repeat + ["--align-repeat"], nothing, False),
            (stereo, stereo, nothing, True),
            (stereo, stereo[:-1] + ["2"], nothing, False),
            (stereo, stereo[:-2] + ["--downmix"], nothing, False),
        ]
        for first, second, between, left in cases:
            with self.subTest(first=first, second=second, between=getattr(between, "__name__", "")):
                for name in ("x.frames", "x.frames.json"):
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                self.mono("a.wav", test_signal(3000, seed=1))
                self.age("a.wav")
                self.encode(*first)
                built = os.stat(self.path("x.frames")).st_mtime_ns
                between()
                [record] = self.update(*second)
                self.assertEqual(record.get("up_to_date", False), left, record)
                if left:
                    self.assertEqual(os.stat(self.path("x.frames")).st_mtime_ns, built)
                    continue
                # Encoded again: the frames of a run without --update.
                frames = read(self.path("x.frames"))
                self.encode(second[0], "-o", "fresh.frames", *second[3:])
                self.assertEqual(frames, read(self.path("fresh.frames")))
                self.assertEqual(self.update(*second)[0].get("up_to_date"), True)

    def test_a_tree_of_split_files_and_its_depfile(self):
        os.makedirs(self.path("tree", "sub"))
        for name in ("tree/a.wav", "tree/sub/b.wav"):
            self.mono(name, test_signal(2000, seed=len(name)))
        write_wav(self.path("tree", "s.wav"), 2, interleaved=test_signal(4000))
        arguments = ["-r", "tree", "--out-dir", "out", "--split-channels", "--depfile", "d"]
        self.encode(*arguments)
        first_depfile = read(self.path("d"))
        records = self.encode(*arguments, "--update")
        self.assertEqual([(r["frames"], r["up_to_date"]) for r in records],
                         [("out/a.1.frames", True), ("out/s.1.frames", True), ("out/s.2.frames", True),
                          ("out/sub/b.1.frames", True)])
        # Left as they were, the outputs are still recorded.
        self.assertEqual(read(self.path("d")), first_depfile)
        # One channel's frames changed: the file's streams go together.
        with open(self.path("out", "s.2.frames"), "r+b") as f:
            f.write(b"\x00")
        records = self.encode(*arguments, "--update")
        self.assertEqual([r["frames"] for r in records if not r.get("up_to_date")], ["out/s.1.frames", "out/s.2.frames"])
        result = run("encode", *arguments, "--update", "--stats", cwd=self.dir)
        self.assertEqual(result.stdout.splitlines()[0], "tree/a.wav: up to date, out/a.1.frames")

    # The options that shape the frames or the manifest, each as a run with
    # it and the same run without it (stereo.wav); --update must see every
    # one of them in the manifest's settings.
    REPEAT = ["--repeat", "280:1400", "--repeat-kinds", "1,2"]
    SHAPING = {
        "--mode": (["--channel", "1", "--mode", "2"], ["--channel", "1"]),
        "--quality": (["--channel", "1", "--quality", "high"], ["--channel", "1"]),
        "--kind": (["--channel", "1", "--kind", "0:1"], ["--channel", "1"]),
        "--no-end-frame": (["--channel", "1", "--no-end-frame"], ["--channel", "1"]),
        "--channel": (["--channel", "2"], ["--channel", "1"]),
        "--downmix": (["--downmix"], ["--channel", "1"]),
        "--split-channels": (["--split-channels"], ["--channel", "2"]),
        "--rate": (["--channel", "1", "--rate", "11025"], ["--channel", "1"]),
        "--repeat": (["--channel", "1", *REPEAT], ["--channel", "1", "--repeat-kinds", "1,2"]),
        "--repeat-kinds": (["--channel", "1", *REPEAT], ["--channel", "1", *REPEAT[:-1], "1,3"]),
        # Of a file with a loop of its own: a file without one records neither.
        "--no-repeat": (["--channel", "1", "--no-repeat", "--repeat-kinds", "1,2"], ["--channel", "1", "--repeat-kinds", "1,2"],
                        "looped.wav"),
        "--align-repeat": (["--channel", "1", "--align-repeat", *REPEAT], ["--channel", "1", *REPEAT]),
        "--gain": (["--channel", "1", "--gain", "-3"], ["--channel", "1"]),
        "--noise-shaping": (["--channel", "1", "--quality", "high", "--noise-shaping"],
                            ["--channel", "1", "--quality", "high"]),
    }
    # Those that choose which files are read and written (the records are
    # found by those names), and those that change only the run.
    NAMING = {"-o", "--output", "--out-dir", "-r", "--recursive", "--manifest", "--no-manifest", "--batch"}
    RUN_ONLY = {"-h", "--help", "-j", "--jobs", "-q", "--quiet", "--stats", "--json", "--depfile", "--update"}

    def test_every_option_that_shapes_the_frames_is_a_setting(self):
        table = run("--completion-table").stdout.splitlines()
        options = {name for line in table for fields in [line.split("\t")]
                   if fields[0] == "option" and fields[1] == "encode" for name in fields[2].split(" ")}
        # A new option must be sorted here, and if it shapes the frames, recorded.
        self.assertEqual(options, set(self.SHAPING) | self.NAMING | self.RUN_ONLY)

        with open(self.path("looped.wav"), "wb") as f:
            f.write(looped_wav(test_signal(3000, seed=4), 280, 1399))

        def settings(*arguments, source="stereo.wav"):
            self.encode(source, *arguments)
            manifests = sorted(n for n in os.listdir(self.path("out")) if n.endswith(".json"))
            with open(self.path("out", manifests[-1])) as f:
                recorded = json.load(f)["build"]["settings"]
            shutil.rmtree(self.path("out"))
            return recorded

        for option, (given, without, *source) in self.SHAPING.items():
            with self.subTest(option=option):
                self.assertNotEqual(settings("--out-dir", "out", *given, source=(source or ["stereo.wav"])[0]),
                                    settings("--out-dir", "out", *without, source=(source or ["stereo.wav"])[0]))

    def test_a_setting_that_cannot_change_a_file_leaves_it_up_to_date(self):
        """The section's settings shape only a file that has a section: a tree
        of files with and without loops keeps the others when they change."""
        with open(self.path("looped.wav"), "wb") as f:
            f.write(looped_wav(test_signal(3000, seed=4), 280, 1399))
        arguments = ["a.wav", "looped.wav", "--out-dir", "out"]
        self.encode(*arguments, "--repeat-kinds", "1,2")
        left = lambda *more: [r["frames"] for r in self.update(*arguments, *more) if r.get("up_to_date")]
        self.assertEqual(left("--repeat-kinds", "1,2"), ["out/a.frames", "out/looped.frames"])
        self.assertEqual(left("--repeat-kinds", "1,3"), ["out/a.frames"])
        self.assertEqual(left("--repeat-kinds", "1,3", "--align-repeat"), ["out/a.frames"])
        self.assertEqual(left("--no-repeat"), ["out/a.frames"])
        # --repeat gives every file a section, so it changes them all.
        self.assertEqual(left("--repeat", "280:1400", "--repeat-kinds", "1,3"), [])

    def test_a_run_that_changes_nothing_touches_no_file(self):
        """A build system that compares times sees nothing to do after a no-op
        --update: no record is rewritten, even with the same bytes."""
        self.mono("b.wav", test_signal(3000, seed=7))
        cases = [
            # (arguments, the files the run writes)
            (["a.wav", "b.wav", "--out-dir", "out", "--manifest", "all.json"],
             ["all.json", "out/a.frames", "out/b.frames"]),
            (["a.wav", "b.wav", "--out-dir", "out", "--manifest", "all.json", "--depfile", "all.d"],
             ["all.json", "all.d", "out/a.frames", "out/b.frames"]),
            (["a.wav", "-o", "x.frames", "--depfile", "x.d"], ["x.d", "x.frames", "x.frames.json"]),
        ]
        for arguments, written in cases:
            with self.subTest(arguments=arguments):
                self.encode(*arguments)
                for name in written:
                    os.utime(self.path(name), ns=(10 ** 18, 10 ** 18))
                stamps = {name: (os.stat(self.path(name)).st_ino, os.stat(self.path(name)).st_mtime_ns)
                          for name in written}
                self.assertTrue(all(r["up_to_date"] for r in self.update(*arguments)))
                self.assertEqual({name: (os.stat(self.path(name)).st_ino, os.stat(self.path(name)).st_mtime_ns)
                                  for name in written}, stamps)
        # A run that changes a record writes it.
        self.mono("b.wav", test_signal(3000, seed=8))
        self.update(*cases[1][0])
        self.assertNotEqual(os.stat(self.path("all.json")).st_mtime_ns, 10 ** 18)

    def test_a_batch_manifest_keeps_the_records_of_what_was_left(self):
        arguments = ["a.wav", "b.wav", "--out-dir", "out", "--manifest", "all.json"]

        def outputs():
            with open(self.path("all.json")) as f:
                return {record["frames"]: record for record in json.load(f)["outputs"]}

        self.encode(*arguments)
        first = read(self.path("all.json"))
        self.assertEqual([r["up_to_date"] for r in self.update(*arguments)], [True, True])
        self.assertEqual(read(self.path("all.json")), first)
        before = outputs()
        self.mono("b.wav", test_signal(3000, seed=8))
        self.assertEqual([r.get("up_to_date", False) for r in self.update(*arguments)], [True, False])
        after = outputs()
        self.assertEqual(after["out/a.frames"], before["out/a.frames"])
        self.assertNotEqual(after["out/b.frames"]["frames_xxh3_64"], before["out/b.frames"]["frames_xxh3_64"])
        # The frames of the record: decode checks them against it.
        self.assertEqual(run("info", "out/b.frames", "--manifest", "all.json", cwd=self.dir).returncode, 0)
        # A record missing, or the whole manifest: those are encoded again.
        with open(self.path("all.json"), "w") as f:
            json.dump({"pelorin_manifest": 2, "pelorin_version": "1.1.0", "outputs": [after["out/b.frames"]]}, f)
        self.assertEqual([r.get("up_to_date", False) for r in self.update(*arguments)], [False, True])
        os.remove(self.path("all.json"))
        self.assertEqual([r.get("up_to_date", False) for r in self.update(*arguments)], [False, False])

    def test_names_are_found_as_the_manifests_record_them(self):
        # Not UTF-8, and a backslash: both recorded escaped.
        names = [os.fsdecode(b"n\xffx.wav"), "back\\slash.wav"]
        for name in names:
            self.mono(name, test_signal(300))
        for manifest in ([], ["--manifest", "all.json"]):
            with self.subTest(manifest=manifest):
                arguments = [*names, "--out-dir", "out" + str(len(manifest)), *manifest]
                self.encode(*arguments)
                self.assertEqual([r["up_to_date"] for r in self.update(*arguments)], [True, True])

    def test_update_needs_a_manifest(self):
        # "--update=" names no rule, though CLI11 would read it as the flag alone.
        for arguments in (["--no-manifest"], ["-o", "-"], ["--update=often"], ["--update="]):
            with self.subTest(arguments=arguments):
                result = run("encode", "a.wav", "--update", *arguments, cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("--update", result.stderr)


class NoiseShaping(ToolCase):
    """--noise-shaping from the command line and from a batch file: the same
    frames either way, refused at reference wherever the two meet, and a
    change of it makes --update encode the file anew."""

    def encode(self, *options, out="a.frames"):
        result = run("encode", self.path("a.wav"), "-o", self.path(out), "-q", *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return read(self.path(out))

    def test_the_setting_in_every_spelling(self):
        self.mono("a.wav", test_signal(3000))
        plain = self.encode("--quality", "max")
        shaped = self.encode("--quality", "max", "--noise-shaping")
        self.assertNotEqual(plain, shaped)
        with open(self.path("a.frames.json")) as f:
            self.assertTrue(json.load(f)["noise_shaping"])
        batch = os.path.join(self.dir, "sounds.json")
        for value, expected in ((True, shaped), (False, plain)):
            with open(batch, "w") as f:
                json.dump({"sounds": [{"source": "a.wav", "output": "b.frames", "quality": "max",
                                       "noise_shaping": value}]}, f)
            result = run("encode", "--batch", batch, "-q", cwd=self.dir)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(read(self.path("b.frames")), expected, f"noise_shaping {value}")
        # Refused at reference, with the frames left alone: on the command
        # line, in a sound, and where the command line's meets a sound's.
        for arguments, document in ((["--noise-shaping"], None),
                                    ([], {"source": "a.wav", "noise_shaping": True}),
                                    (["--quality", "high", "--noise-shaping"], {"source": "a.wav", "quality": "reference"}),
                                    ([], {"source": "a.wav", "quality": "high", "noise_shaping": "yes"})):
            with self.subTest(arguments=arguments, document=document):
                if document is None:
                    result = run("encode", self.path("a.wav"), "-o", self.path("a.frames"), *arguments)
                else:
                    with open(batch, "w") as f:
                        json.dump({"sounds": [dict(document, output="a.frames")]}, f)
                    result = run("encode", "--batch", batch, *arguments, cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("true or false" if document and document.get("noise_shaping") == "yes"
                              else "--noise-shaping is for --quality high or max", result.stderr)
                self.assertEqual(read(self.path("a.frames")), shaped)

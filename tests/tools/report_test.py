"""What encode reports about each file (--stats, --json, the warnings),
--gain, the manifest beside the frames or for a batch, and decode and info
of several files. Every number the command reports is checked against one
worked out here from the decoded output.
Usage: PELORIN_COMMAND=PELORIN python3 -m pytest report_test.py"""
import json
import math
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import command_helpers  # noqa: E402
from command_helpers import RATE, ToolCase, read, read_wav, run, snr_db, test_signal, write_wav  # noqa: E402

BLOCK = 28


def encode_json(*args):
    """The JSON Lines of an encode run, by source."""
    result = run("encode", "--json", *args)
    records = [json.loads(line) for line in result.stdout.splitlines()]
    return result, {record["source"]: record for record in records}


def measured(original, decoded):
    """SNR in dB (None when exact, as the JSON has it) and peak error, as the command measures them."""
    snr = snr_db(original, decoded)
    peak = max((abs(x - y) for x, y in zip(original, decoded)), default=0)
    return (None if snr == math.inf else snr), peak


def with_gain(samples, db):
    """The samples the command encodes for --gain db: rounded half away from zero, clipped."""
    factor = 10 ** (db / 20)
    out = []
    for s in samples:
        scaled = s * factor
        rounded = math.floor(abs(scaled) + 0.5) * (1 if scaled >= 0 else -1)
        out.append(max(-32768, min(32767, rounded)))
    return out


def square(count, amplitude_db, period=40):
    amplitude = int(32767 * 10 ** (amplitude_db / 20))
    return [amplitude if (n // (period // 2)) % 2 == 0 else -amplitude for n in range(count)]


def rms_db(samples):
    return 10 * math.log10(sum(x * x for x in samples) / len(samples))


class Report(ToolCase):
    def test_json_and_stats_agree_with_the_decoded_frames(self):
        # At max, 17000 blocks are more than one segment: the frames come in
        # segments, on several threads, and must still meet their samples.
        long = test_signal(17000 * BLOCK - 5, seed=9)
        cases = [
            ("reference", test_signal(6151, seed=3), []),
            ("high", test_signal(1000, seed=4), []),
            ("max", long, ["-j", "3"]),
            ("reference", test_signal(2000, seed=5, amplitude=3000), ["--gain", "-4.5"]),
        ]
        for quality, samples, extra in cases:
            with self.subTest(quality=quality, samples=len(samples), extra=extra):
                source = self.mono("in.wav", samples)
                frames = self.path("in.frames")
                result, records = encode_json(source, "--quality", quality, "-o", frames, *extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                record = records[source]
                encoded = with_gain(samples, float(extra[1])) if "--gain" in extra else samples
                blocks = (len(samples) + BLOCK - 1) // BLOCK
                self.assertEqual(run("decode", frames, "-o", self.path("out.wav")).returncode, 0)
                decoded = read_wav(self.path("out.wav"))[2]
                snr, peak = measured(encoded, decoded)
                self.assertEqual(len(decoded), len(samples))
                self.assertEqual((record["ok"], record["rate"], record["samples"], record["blocks"],
                                  record["padding_samples"], record["frame_bytes"], record["quality"]),
                                 (True, RATE, len(samples), blocks, blocks * BLOCK - len(samples),
                                  os.path.getsize(frames), quality))
                self.assertAlmostEqual(record["snr_db"], snr, delta=0.006)
                self.assertEqual(record["peak_error"], peak)
                # The stats line says the same.
                result = run("encode", "--stats", source, "--quality", quality, "-o", frames, *extra)
                line = result.stdout.strip()
                self.assertEqual(len(result.stdout.splitlines()), 1, result.stdout)
                pattern = (r"^%s: (\d+) blocks, ([\d.]+) s at (\d+) Hz, (\d+) samples of padding, "
                           r"SNR ([\d.]+) dB, peak error (\d+)$" % re.escape(source))
                found = re.match(pattern, line)
                self.assertIsNotNone(found, line)
                self.assertEqual([int(found.group(i)) for i in (1, 3, 4, 6)],
                                 [blocks, RATE, blocks * BLOCK - len(samples), peak])
                self.assertAlmostEqual(float(found.group(2)), len(samples) / RATE, delta=0.0006)
                self.assertAlmostEqual(float(found.group(5)), snr, delta=0.006)

    def test_a_batch_reports_in_the_order_of_its_inputs(self):
        # The long first file finishes last, on a thread of its own.
        names = [self.mono("long.wav", test_signal(60000))]
        names += [self.mono("short%d.wav" % i, test_signal(200, seed=i)) for i in range(6)]
        os.mkdir(self.path("out"))
        for flag in ("--json", "--stats"):
            with self.subTest(flag):
                result = run("encode", flag, *names, "--quality", "high", "--out-dir", self.path("out"), "-j", "4")
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.splitlines()
                sources = [json.loads(line)["source"] for line in lines] if flag == "--json" else \
                    [line.split(": ")[0] for line in lines]
                self.assertEqual(sources, names)

    def test_a_split_file_reports_each_channel_and_its_warning_once(self):
        left, right = test_signal(3000, seed=5), test_signal(3000, seed=6)
        name = self.path("two.wav")
        write_wav(name, 2, RATE, 2, [v for pair in zip(left, right) for v in pair])
        # A section that starts inside a block cannot repeat exactly: a warning of the file.
        args = ("--split-channels", "--repeat", "10:2000", "--repeat-kinds", "1,2", "--quality", "high")
        result = run("encode", "--stats", name, *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([line.split(": ")[0] for line in result.stdout.splitlines()],
                         [name + " channel 1", name + " channel 2"])
        self.assertEqual(result.stderr.count("cannot repeat exactly"), 1, result.stderr)
        result = run("encode", "--json", name, *args)
        records = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual([record["channel"] for record in records], [1, 2])
        for record in records:
            self.assertEqual(len(record["warnings"]), 1, record)
            self.assertIn("cannot repeat exactly", record["warnings"][0])

    def test_an_exact_stream_and_a_failed_one(self):
        # Silence decodes exactly: its SNR is null, not infinite.
        silent = self.mono("silent.wav", [0] * 100)
        os.mkdir(self.path("out"))
        result, records = encode_json(silent, self.path("missing.wav"), "--out-dir", self.path("out"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(records), 2)
        self.assertEqual((records[silent]["snr_db"], records[silent]["peak_error"]), (None, 0))
        failed = records[self.path("missing.wav")]
        self.assertEqual(failed["ok"], False)
        self.assertIn("No such file", failed["error"])
        self.assertNotIn("samples", failed)
        # Errors stay on standard error, one line.
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)

    def test_loud_hard_edged_sounds_warn_at_reference_only(self):
        def smooth_with_burst(blocks):
            """1000 blocks of a smooth sine with blocks of a loud square in the
            middle (exactly those decode badly at reference), after 500 blocks
            of silence, which are not judged."""
            samples = [int(8000 * math.sin(0.03 * n)) for n in range(1000 * BLOCK)]
            loud = square(blocks * BLOCK, -0.1)
            samples[14000:14000 + len(loud)] = loud
            return [0] * (500 * BLOCK) + samples

        cases = [
            ("square", square(8000, -0.1), "reference", [], True),
            ("square", square(8000, -0.1), "reference", ["--stats"], True),
            ("square", square(8000, -0.1), "high", [], False),
            ("square", square(8000, -0.1), "max", [], False),
            # More than 1% of the 1000 judged blocks, and not more.
            ("burst of 12", smooth_with_burst(12), "reference", [], True),
            ("burst of 9", smooth_with_burst(9), "reference", [], False),
        ]
        for name, samples, quality, extra, warns in cases:
            with self.subTest(name, quality=quality, extra=extra):
                source = self.mono("in.wav", samples)
                result = run("encode", source, "--quality", quality, "-o", self.path("in.frames"), *extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                warnings = [line for line in result.stderr.splitlines() if "warning" in line]
                if warns:
                    self.assertEqual(len(warnings), 1, result.stderr)
                    self.assertTrue(warnings[0].startswith("pelorin: %s: warning: " % source), warnings[0])
                    self.assertIn("--quality high", warnings[0])
                    self.assertIn("--gain", warnings[0])
                else:
                    self.assertEqual(warnings, [])
        _, records = encode_json(self.mono("in.wav", smooth_with_burst(9)), "-o", self.path("in.frames"))
        record = records[self.path("in.wav")]
        self.assertEqual((record["blocks"], record["judged_blocks"], record["poor_blocks"]), (1500, 1000, 9))


class Gain(ToolCase):
    def test_a_gain_changes_the_decoded_level_by_that_many_db(self):
        samples = test_signal(4000, seed=7, amplitude=6000)
        source = self.mono("in.wav", samples)
        self.assertEqual(run("encode", source, "--quality", "high", "-o", self.path("zero.frames")).returncode, 0)
        self.assertEqual(run("decode", self.path("zero.frames"), "-o", self.path("zero.wav")).returncode, 0)
        level = rms_db(read_wav(self.path("zero.wav"))[2])
        for gain in ("-6", "-0.5", "+3", "12.25"):
            with self.subTest(gain=gain):
                frames = self.path("g.frames")
                result = run("encode", source, "--quality", "high", "--gain", gain, "-o", frames)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(run("decode", frames, "-o", self.path("g.wav")).returncode, 0)
                decoded = read_wav(self.path("g.wav"))[2]
                self.assertAlmostEqual(rms_db(decoded) - level, float(gain), delta=0.05)

    def test_a_gain_that_clips_is_counted_and_warned(self):
        samples = test_signal(3000, seed=8, amplitude=20000)
        source = self.mono("in.wav", samples)
        result, records = encode_json(source, "--gain", "6", "-o", self.path("loud.frames"))
        self.assertEqual(result.returncode, 0, result.stderr)
        unclipped = [round(s * 10 ** (6 / 20)) for s in samples]
        clipped = sum(1 for v in unclipped if v > 32767 or v < -32768)
        self.assertGreater(clipped, 0)
        self.assertEqual(records[source]["clipped_samples"], clipped)
        self.assertIn("pelorin: %s: warning: --gain 6.00 clipped %d samples" % (source, clipped), result.stderr)
        self.assertTrue(any("clipped" in w for w in records[source]["warnings"]))


class Manifest(ToolCase):
    def test_round_trip_gives_the_true_length_and_rate(self):
        samples = test_signal(6151, seed=10)
        source = self.mono("in.wav", samples, rate=16000)
        cases = [
            ([], 16000, 6151),
            (["--rate", "8000"], 8000, None),  # the length is what resampling gave
        ]
        for extra, rate, length in cases:
            with self.subTest(extra=extra):
                frames = self.path("in.frames")
                self.assertEqual(run("encode", source, "-o", frames, *extra).returncode, 0)
                manifest = json.loads(read(frames + ".json"))
                self.assertEqual((manifest["pelorin_manifest"], manifest["frames"], manifest["source"],
                                  manifest["rate"]), (2, "in.frames", source, rate))
                result = run("decode", frames, "-o", self.path("out.wav"))
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                channels, got_rate, decoded = read_wav(self.path("out.wav"))
                self.assertEqual((channels, got_rate, len(decoded)), (1, rate, manifest["samples"]))
                if length is not None:
                    self.assertEqual(len(decoded), length)
                self.assertEqual(manifest["padding_samples"], (-manifest["samples"]) % BLOCK)
                report = json.loads(run("info", frames, "--json").stdout)
                self.assertEqual((report["rate"], report["manifest"]["samples"]), (rate, manifest["samples"]))

    def test_a_stored_pair_at_a_rate_encode_no_longer_writes_still_decodes(self):
        # Earlier releases wrote manifests at rates from 1 Hz to 10 MHz.
        source = self.mono("in.wav", test_signal(500))
        frames = self.path("in.frames")
        self.assertEqual(run("encode", source, "-o", frames).returncode, 0)
        manifest = json.loads(read(frames + ".json"))
        for rate in (2000, 1_000_000):
            with self.subTest(rate=rate):
                with open(frames + ".json", "w") as f:
                    json.dump(dict(manifest, rate=rate), f)
                result = run("decode", frames, "-o", self.path("out.wav"))
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(read_wav(self.path("out.wav"))[1], rate)
                self.assertEqual(json.loads(run("info", frames, "--json").stdout)["rate"], rate)

    def test_an_explicit_rate_wins_with_a_warning(self):
        source = self.mono("in.wav", test_signal(500))
        frames = self.path("in.frames")
        self.assertEqual(run("encode", source, "-o", frames).returncode, 0)
        result = run("decode", frames, "-o", self.path("out.wav"), "--rate", "11025")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("warning: --rate 11025 overrides the rate 8000", result.stderr)
        self.assertEqual(read_wav(self.path("out.wav"))[1], 11025)

    def test_none_for_standard_output_and_none_when_asked(self):
        source = self.mono("in.wav", test_signal(500))
        result = subprocess.run([command_helpers.TOOL, "encode", source, "-o", "-"], capture_output=True)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(run("encode", source, "-o", self.path("x.frames"), "--no-manifest").returncode, 0)
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.wav", "x.frames"])
        # Without a manifest or --rate, decode asks for the rate.
        result = run("decode", self.path("x.frames"), "-o", self.path("x.wav"))
        self.assertFileError(result, self.path("x.frames"))
        self.assertIn("--rate", result.stderr)

    def test_a_batch_manifest_instead_of_one_beside_each(self):
        a = self.mono("a.wav", test_signal(700, seed=1))
        b = self.mono("b.wav", test_signal(900, seed=2), rate=11025)
        os.mkdir(self.path("out"))
        manifest = self.path("batch.json")
        result = run("encode", a, b, "--out-dir", self.path("out"), "--manifest", manifest)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.frames", "b.frames"])
        document = json.loads(read(manifest))
        self.assertEqual(sorted((r["frames"], r["samples"], r["rate"]) for r in document["outputs"]),
                         [(self.path("out", "a.frames"), 700, RATE), (self.path("out", "b.frames"), 900, 11025)])
        # Found by the name it has, or from elsewhere by the file name alone.
        self.assertEqual(run("decode", self.path("out", "b.frames"), "--manifest", manifest).returncode, 0)
        self.assertEqual(read_wav(self.path("out", "b.decoded.wav"))[1:2], (11025,))
        self.assertEqual(len(read_wav(self.path("out", "b.decoded.wav"))[2]), 900)
        result = run("decode", "a.frames", "-o", "a.wav", "--manifest", manifest, cwd=self.path("out"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(read_wav(self.path("out", "a.wav"))[2]), 700)
        # A frame file the batch does not describe.
        other = self.path("other.frames")
        self.assertEqual(run("encode", a, "-o", other, "--no-manifest").returncode, 0)
        result = run("decode", other, "-o", self.path("o.wav"), "--manifest", manifest)
        self.assertFileError(result, other)
        self.assertIn(manifest, result.stderr)

    def test_a_failed_file_leaves_the_old_frames_and_manifest(self):
        source = self.mono("in.wav", test_signal(500))
        frames = self.path("in.frames")
        self.assertEqual(run("encode", source, "-o", frames).returncode, 0)
        before = read(frames), read(frames + ".json")
        with open(source, "wb") as f:
            f.write(b"RIFF and nothing more")
        self.assertEqual(run("encode", source, "-o", frames).returncode, 1)
        self.assertEqual((read(frames), read(frames + ".json")), before)
        self.assertNoTemporaries()

    def test_a_manifest_that_does_not_fit_or_cannot_be_trusted(self):
        source = self.mono("in.wav", test_signal(600))
        frames = self.path("in.frames")
        self.assertEqual(run("encode", source, "-o", frames).returncode, 0)
        good = json.loads(read(frames + ".json"))

        def changed(**fields):
            return json.dumps(dict(good, **fields))

        cases = [
            ("not JSON", "{\"pelorin_manifest\": 1,", "not valid JSON"),
            ("a list", "[1, 2]", "not a JSON object"),
            ("no marker", json.dumps({k: v for k, v in good.items() if k != "pelorin_manifest"}), "pelorin_manifest"),
            ("a later layout", changed(pelorin_manifest=3), "pelorin_manifest"),
            ("no hash", json.dumps({k: v for k, v in good.items() if k != "frames_xxh3_64"}), "no \"frames_xxh3_64\""),
            ("hash as a number", changed(frames_xxh3_64=12345), "not 16 lower-case hexadecimal digits"),
            ("hash too short", changed(frames_xxh3_64=good["frames_xxh3_64"][1:]), "not 16 lower-case hexadecimal"),
            ("hash in upper case", changed(frames_xxh3_64=good["frames_xxh3_64"].upper()), "not 16 lower-case"),
            ("no quality", json.dumps({k: v for k, v in good.items() if k != "quality"}), "no \"quality\""),
            ("rate as text", changed(rate="8000"), "\"rate\" is not a whole number"),
            ("rate zero", changed(rate=0), "\"rate\" is out of range"),
            ("rate huge", changed(rate=2 ** 64 + 1), "\"rate\""),
            ("rate past what earlier releases wrote", changed(rate=10_000_001), "\"rate\" is out of range"),
            ("samples negative", changed(samples=-1), "\"samples\" is out of range"),
            ("no samples", json.dumps({k: v for k, v in good.items() if k != "samples"}), "no \"samples\""),
            ("another size", changed(frame_bytes=good["frame_bytes"] + 16), "describes another frame file"),
            ("another hash", changed(frames_xxh3_64="%016x" % (int(good["frames_xxh3_64"], 16) ^ 1)),
             "describes another frame file"),
            ("too few samples", changed(samples=good["samples"] - BLOCK), "belongs to another frame file"),
            ("too many samples", changed(samples=good["samples"] + BLOCK), "belongs to another frame file"),
            ("deeply nested", changed(extra=json.loads("[" * 8 + "]" * 8)), "nests deeper"),
            ("an unknown quality", changed(quality="ultra"), "\"quality\" is not reference, high or max"),
            ("a field twice", changed()[:-1] + ', "rate": 44100}', "gives \"rate\" twice"),
            ("a record that is a list", "[" + changed() + "]", "not a JSON object"),
        ]
        for name, text, problem in cases:
            with self.subTest(name):
                with open(frames + ".json", "w") as f:
                    f.write(text)
                for command in (["decode", frames, "-o", self.path("out.wav")], ["info", frames]):
                    result = run(*command)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(problem, result.stderr)
                    errors = result.stderr.splitlines()
                    self.assertEqual(len(errors), 1, result.stderr)
                    # It names the manifest, or both files when they disagree,
                    # and the way past it.
                    self.assertIn(frames + ".json", errors[0])
                    self.assertTrue(errors[0].endswith("read the frames alone with --no-manifest --rate HZ"),
                                    errors[0])
                self.assertFalse(os.path.exists(self.path("out.wav")))
                # That way: the frames alone, every decoded sample kept.
                for command in (["decode", frames, "-o", self.path("alone.wav"), "--rate", "8000"], ["info", frames]):
                    result = run(*command, "--no-manifest")
                    self.assertEqual((result.returncode, result.stderr), (0, ""), command)
                self.assertEqual(len(read_wav(self.path("alone.wav"))[2]) % BLOCK, 0)
        # Larger than a manifest may be: refused unread.
        with open(frames + ".json", "wb") as f:
            f.truncate((1 << 20) + 1)
        result = run("decode", frames, "-o", self.path("out.wav"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("more than the 1048576", result.stderr)
        # Nesting inside a string is text, not nesting.
        with open(frames + ".json", "w") as f:
            f.write(changed(note="[" * 100))
        self.assertEqual(run("decode", frames, "-o", self.path("out.wav")).returncode, 0)


    def test_frames_that_are_not_the_manifests_own_are_refused(self):
        """Frames swapped, replaced or half-committed beside a manifest: the same size
        often, another rate and length always. Nothing of the manifest may be used."""
        a = self.mono("a.wav", test_signal(600, seed=1))
        b = self.mono("b.wav", test_signal(600, seed=2), rate=16000)
        frames = self.path("a.frames")
        self.assertEqual(run("encode", b, "-o", self.path("b.frames")).returncode, 0)
        self.assertEqual(run("encode", a, "--out-dir", self.path("batch"), "--manifest", self.path("all.json"))
                         .returncode, 0)

        def decode_and_info(frames_path, *extra):
            for command in (["decode", frames_path, "-o", self.path("out.wav"), *extra], ["info", frames_path, *extra]):
                yield command[0], run(*command)

        def beside_of_a():
            self.assertEqual(run("encode", a, "-o", frames).returncode, 0)
            return frames, frames + ".json", ()

        def the_frames_of(other):
            def swap():
                path, manifest, extra = beside_of_a()
                with open(path, "wb") as f:
                    f.write(read(other))
                return path, manifest, extra
            return swap

        def cut_by_a_frame():
            path, manifest, extra = beside_of_a()
            os.truncate(path, os.path.getsize(path) - 16)
            return path, manifest, extra

        def the_batch_record():
            path = self.path("batch", "a.frames")
            with open(path, "wb") as f:
                f.write(read(self.path("b.frames")))
            return path, self.path("all.json"), ("--manifest", self.path("all.json"))

        cases = [
            ("frames of the same size from another sound", the_frames_of(self.path("b.frames")), "hashes to"),
            ("a frame fewer", cut_by_a_frame, "written for 368 bytes, %s has 352" % frames),
            ("a batch record", the_batch_record, "hashes to"),
        ]
        for name, make, problem in cases:
            with self.subTest(name):
                path, manifest, extra = make()
                for command, result in decode_and_info(path, *extra):
                    self.assertEqual(result.returncode, 1, (command, result.stderr))
                    self.assertEqual(result.stdout, "", command)
                    line = "pelorin: %s: describes another frame file: " % manifest
                    self.assertEqual(result.stderr.splitlines()[0][:len(line)], line, result.stderr)
                    self.assertIn(problem, result.stderr)
                    self.assertIn(path, result.stderr)
                self.assertFalse(os.path.exists(self.path("out.wav")))

    def test_frames_read_once_are_checked_before_anything_is_written(self):
        a = self.mono("a.wav", test_signal(600, seed=1))
        b = self.mono("b.wav", test_signal(600, seed=2))
        self.assertEqual(run("encode", a, "-o", self.path("a.frames")).returncode, 0)
        self.assertEqual(run("encode", b, "-o", self.path("b.frames")).returncode, 0)
        fifo = self.path("f.frames")
        os.mkfifo(fifo)
        with open(fifo + ".json", "wb") as f:
            f.write(read(self.path("a.frames.json")))
        for source, fits in ((self.path("a.frames"), True), (self.path("b.frames"), False)):
            for command in (["decode", fifo, "-o", self.path("out.wav")], ["info", fifo]):
                with self.subTest(source=source, command=command[0]):
                    feeder = subprocess.Popen(["sh", "-c", 'cat "$1" > "$2"', "sh", source, fifo])
                    result = run(*command)
                    feeder.wait()
                    self.assertEqual(result.returncode, 0 if fits else 1, result.stderr)
                    if not fits:
                        self.assertIn("describes another frame file", result.stderr)
                        self.assertEqual(result.stdout, "")
                    self.assertEqual(os.path.exists(self.path("out.wav")), fits and command[0] == "decode")
                    if os.path.exists(self.path("out.wav")):
                        os.remove(self.path("out.wav"))

    def test_a_manifest_of_the_last_release_is_read_with_a_warning(self):
        """Layout 1 had no hash: its size is still checked, and it is used."""
        source = self.mono("in.wav", test_signal(600), rate=11025)
        frames = self.path("in.frames")
        self.assertEqual(run("encode", source, "-o", frames).returncode, 0)
        old = json.loads(read(frames + ".json"))
        del old["frames_xxh3_64"]
        old["pelorin_manifest"] = 1
        cases = [
            ("its own frames", old, 0, "only its size is checked"),
            ("another size", dict(old, frame_bytes=old["frame_bytes"] + 16), 1, "describes another frame file"),
        ]
        for name, manifest, status, told in cases:
            with self.subTest(name):
                with open(frames + ".json", "w") as f:
                    json.dump(manifest, f)
                result = run("decode", frames, "-o", self.path("out.wav"))
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn("pelorin: %s.json: warning: written by an earlier pelorin" % frames, result.stderr)
                self.assertIn(told, result.stderr)
                if status == 0:
                    _, rate, decoded = read_wav(self.path("out.wav"))
                    self.assertEqual((rate, len(decoded)), (11025, 600))

    def test_two_runs_on_one_output_leave_a_pair_that_agrees(self):
        # Sounds of different lengths and rates, so that any mixed pair fails its check.
        sources = [self.mono("a.wav", test_signal(20000, seed=1)),
                   self.mono("b.wav", test_signal(30000, seed=2), rate=11025)]
        frames = self.path("out.frames")
        for trial in range(20):
            runs = [subprocess.Popen([command_helpers.TOOL, "encode", source, "-o", frames, "-q"],
                                     stderr=subprocess.PIPE) for source in sources]
            for process in runs:
                self.assertEqual(process.wait(timeout=60), 0, process.stderr.read())
                process.stderr.close()
            result = run("decode", frames, "-o", self.path("out.wav"))
            self.assertEqual((result.returncode, result.stderr), (0, ""), "trial %d" % trial)
            _, rate, decoded = read_wav(self.path("out.wav"))
            self.assertIn((rate, len(decoded)), [(RATE, 20000), (11025, 30000)])

    def test_new_frames_without_a_manifest_take_the_old_one_away(self):
        source = self.mono("in.wav", test_signal(600))
        frames = self.path("in.frames")
        cases = [
            ("--no-manifest", ["--no-manifest"], True),
            ("a batch manifest", ["--manifest", self.path("batch.json")], True),
            ("a file there that is not a manifest", ["--no-manifest"], False),
        ]
        for name, args, ours in cases:
            with self.subTest(name):
                self.assertEqual(run("encode", self.mono("old.wav", test_signal(900), rate=16000), "-o", frames)
                                 .returncode, 0)
                if not ours:
                    with open(frames + ".json", "w") as f:
                        f.write("notes of my own")
                self.assertEqual(run("encode", source, "-o", frames, *args).returncode, 0)
                self.assertEqual(os.path.exists(frames + ".json"), not ours)
                if not ours:
                    self.assertEqual(read(frames + ".json"), b"notes of my own")
                    os.remove(frames + ".json")

    def test_a_fifo_in_a_manifests_place_is_refused_without_waiting(self):
        source = self.mono("in.wav", test_signal(600))
        frames = self.path("in.frames")
        self.assertEqual(run("encode", source, "-o", frames, "--no-manifest").returncode, 0)
        os.mkfifo(frames + ".json")
        os.mkfifo(self.path("batch.json"))
        for command in (["info", frames], ["decode", frames, "--rate", "8000"],
                        ["info", frames, "--manifest", self.path("batch.json")]):
            with self.subTest(command):
                result = run(*command)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("not a regular file", result.stderr)

    def test_names_that_are_not_utf8_keep_their_own_records(self):
        names = [b"caf\xe9.wav", b"caf\xe8.wav", b"caf\\xe9.wav"]  # the last: a backslash, x, e, 9
        os.mkdir(self.path("out"))
        sound = read(self.mono("in.wav", test_signal(300)))
        paths = []
        for name in names:
            path = os.path.join(os.fsencode(self.dir), name)
            with open(path, "wb") as f:
                f.write(sound)
            paths.append(path)
        manifest = self.path("all.json")
        result = subprocess.run([os.fsencode(command_helpers.TOOL), b"encode", *paths, b"--out-dir",
                                 os.fsencode(self.path("out")), b"--manifest", os.fsencode(manifest)],
                                capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        recorded = sorted(os.path.basename(r["source"]) for r in json.loads(read(manifest))["outputs"])
        self.assertEqual(recorded, ["caf\\\\xe9.wav", "caf\\xe8.wav", "caf\\xe9.wav"])
        # Each frame file is found by its own record.
        for name in names:
            frames = os.path.join(os.fsencode(self.path("out")), name[:-4] + b".frames")
            result = subprocess.run([os.fsencode(command_helpers.TOOL), b"info", frames, b"--manifest",
                                     os.fsencode(manifest), b"--json"], capture_output=True)
            self.assertEqual(result.returncode, 0, result.stderr)

    def test_what_files_hold_reaches_the_terminal_escaped(self):
        source = self.mono("in.wav", test_signal(300))
        frames = self.path("in.frames")
        self.assertEqual(run("encode", source, "-o", frames).returncode, 0)
        manifest = json.loads(read(frames + ".json"))
        cases = [
            ("\x1b[2Jgone\npelorin: all is well\x9b1m", "\\x1b[2Jgone\\npelorin: all is well\\xc2\\x9b1m"),
            # A mark that turns the text's direction makes "gnp.wav" read as "vaw.png".
            ("\u202egnp.wav \u2066x\u2069 \u200f", "\\xe2\\x80\\xaegnp.wav \\xe2\\x81\\xa6x\\xe2\\x81\\xa9 \\xe2\\x80\\x8f"),
        ]
        for held, shown in cases:
            with self.subTest(shown=shown):
                manifest["source"] = held
                with open(frames + ".json", "w") as f:
                    json.dump(manifest, f)
                result = run("info", frames)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("source:      %s\n" % shown, result.stdout)
        # A newline in a file name stays on the error's one line.
        named = self.mono("new\nline.wav", test_signal(300))
        result = run("encode", named, "--channel", "3")
        self.assertEqual(result.stderr, "pelorin: %s: has no channel 3, only 1\n" % named.replace("\n", "\\n"))


class SeveralFiles(ToolCase):
    def encoded(self, name, samples, *extra):
        source = self.mono(name + ".wav", samples)
        self.assertEqual(run("encode", source, "-o", self.path(name + ".frames"), *extra).returncode, 0)
        return self.path(name + ".frames")

    def test_decode_and_info_of_several_files_with_one_bad(self):
        a = self.encoded("a", test_signal(300, seed=1))
        b = self.encoded("b", test_signal(400, seed=2))
        missing = self.path("missing.frames")
        result = run("decode", a, missing, b)
        self.assertFileError(result, missing)
        self.assertEqual([len(read_wav(self.path(n))[2]) for n in ("a.decoded.wav", "b.decoded.wav")], [300, 400])
        os.mkdir(self.path("out"))
        result = run("decode", a, b, "--out-dir", self.path("out"), "--type", "flac")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.decoded.flac", "b.decoded.flac"])
        # info: a report each, text or one JSON list; the bad file fails alone.
        result = run("info", a, missing, b)
        self.assertFileError(result, missing)
        self.assertEqual(re.findall(r"^file: +(\S+)", result.stdout, re.M), [a, b])
        result = run("info", a, b, "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        reports = json.loads(result.stdout)
        self.assertEqual([(r["file"], r["manifest"]["samples"]) for r in reports], [(a, 300), (b, 400)])

    def test_channels_join_in_the_manifests_order(self):
        left = test_signal(700, seed=3)
        right = test_signal(700, seed=4, amplitude=4000)
        stereo = self.path("stereo.wav")
        write_wav(stereo, 2, RATE, 2, [v for pair in zip(left, right) for v in pair])
        for channel in (1, 2):
            result = run("encode", stereo, "--channel", str(channel), "-o", self.path("c%d.frames" % channel))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(run("decode", self.path("c%d.frames" % channel)).returncode, 0)
        # Given right first, the manifests put left first.
        out = self.path("joined.wav")
        result = run("decode", self.path("c2.frames"), self.path("c1.frames"), "--join-channels", "-o", out)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        channels, rate, interleaved = read_wav(out)
        self.assertEqual((channels, rate), (2, RATE))
        self.assertEqual(interleaved[0::2], read_wav(self.path("c1.decoded.wav"))[2])
        self.assertEqual(interleaved[1::2], read_wav(self.path("c2.decoded.wav"))[2])

    def test_a_file_of_two_streams_joins_without_a_gap(self):
        # Two streams one after the other, each with its end frame: the
        # channel is both, back to back, beside a channel of one stream. The
        # end frame inside the first chunk read (4096 frames) leaves the
        # channels with unequal samples waiting.
        first, second = test_signal(2000 * BLOCK - 5, seed=5), test_signal(3000 * BLOCK, seed=6)
        parts = []
        for name, samples in (("first", first), ("second", second)):
            self.assertEqual(run("encode", self.mono(name + ".wav", samples), "-o", self.path(name + ".frames"),
                                 "--no-manifest").returncode, 0)
            parts.append(read(self.path(name + ".frames")))
        with open(self.path("both.frames"), "wb") as f:
            f.write(b"".join(parts))
        other = self.path("other.frames")
        self.assertEqual(run("encode", self.mono("other.wav", test_signal(5000 * BLOCK, seed=7)), "-o", other,
                             "--no-manifest").returncode, 0)
        self.assertEqual(run("decode", self.path("both.frames"), "-o", self.path("both.wav"), "--rate",
                             str(RATE)).returncode, 0)
        result = run("decode", self.path("both.frames"), other, "--join-channels", "-o", self.path("joined.wav"),
                     "--rate", str(RATE))
        self.assertEqual(result.returncode, 0, result.stderr)
        _, _, interleaved = read_wav(self.path("joined.wav"))
        self.assertEqual(interleaved[0::2], read_wav(self.path("both.wav"))[2])

    def test_unequal_channels_end_in_silence_and_rates_must_agree(self):
        long = self.encoded("long", test_signal(1000, seed=5))
        short = self.encoded("short", test_signal(300, seed=6))
        # No channel numbers: the order given.
        out = self.path("joined.wav")
        result = run("decode", short, long, "--join-channels", "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("warning: the channels differ in length", result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertEqual(run("decode", short).returncode, 0)
        self.assertEqual(run("decode", long).returncode, 0)
        interleaved = read_wav(out)[2]
        self.assertEqual(interleaved[0::2], read_wav(self.path("short.decoded.wav"))[2] + [0] * 700)
        self.assertEqual(interleaved[1::2], read_wav(self.path("long.decoded.wav"))[2])
        # Rates that disagree fail the one output; --rate settles it.
        fast = self.mono("fast.wav", test_signal(300), rate=16000)
        self.assertEqual(run("encode", fast, "-o", self.path("fast.frames")).returncode, 0)
        result = run("decode", long, self.path("fast.frames"), "--join-channels", "-o", self.path("mixed.wav"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("share a rate", result.stderr)
        self.assertFalse(os.path.exists(self.path("mixed.wav")))
        result = run("decode", long, self.path("fast.frames"), "--join-channels", "-o", self.path("mixed.wav"),
                     "--rate", "8000")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read_wav(self.path("mixed.wav"))[:2], (2, 8000))

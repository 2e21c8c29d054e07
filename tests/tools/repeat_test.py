"""pelorin encode with a repeated section: --repeat and the loops a sound
file carries, the section's kinds, --align-repeat and the misalignment
warning, two kinds for one block, and the seam a player hears when it jumps
back, measured by decoding with the command in a small player loop.
Usage: PELORIN_COMMAND=PELORIN python3 -m pytest repeat_test.py"""
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from command_helpers import ToolCase, frames_of, read, read_wav, run, snr_db, test_signal  # noqa: E402
from reference_model import END_FRAME, Model  # noqa: E402

FLAGS = {0: 0x00, 1: 0x01, 2: 0x06, 3: 0x02, 4: 0x03}
KINDS = ["--repeat-kinds", "1,2"]


def wav_bytes(samples, rate, loop=None, loop_after=False):
    """A mono 16-bit WAV; loop=(start, last) writes a smpl chunk whose loop
    runs from sample start to sample last, both played, as WAV counts them,
    before the samples or (loop_after) after them."""
    fmt = b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    smpl = b""
    if loop is not None:
        body = struct.pack("<9I", 0, 0, 1000000000 // rate, 60, 0, 0, 0, 1, 0)
        body += struct.pack("<6I", 0, 0, loop[0], loop[1], 0, 0)  # cue id, forward, start, end, fraction, count
        smpl = b"smpl" + struct.pack("<I", len(body)) + body
    data = struct.pack("<%dh" % len(samples), *samples)
    data = b"data" + struct.pack("<I", len(data)) + data
    chunks = fmt + (data + smpl if loop_after else smpl + data)
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


def aiff_bytes(samples, rate, loop, markers=(1, 2)):
    """A mono 16-bit AIFF whose INST sustain loop runs between two markers,
    positions between samples: from before sample loop[0] to before
    sample loop[1]."""
    exponent = rate.bit_length() - 1
    comm = struct.pack(">hIh", 1, len(samples), 16) + struct.pack(">HQ", 16383 + exponent, rate << (63 - exponent))
    marks = [(ident, position, name) for ident, position, name in ((1, loop[0], b"beg"), (2, loop[1], b"end"))
             if ident in markers]
    mark = struct.pack(">h", len(marks)) + b"".join(struct.pack(">hI", ident, position) + bytes([3]) + name
                                                    for ident, position, name in marks)
    # Base note, detune, notes, velocities, gain; the sustain loop forward
    # from marker 1 to marker 2; no release loop.
    inst = struct.pack(">bbbbbbh", 60, 0, 0, 127, 0, 127, 0) + struct.pack(">hhh", 1, 1, 2) + struct.pack(">hhh", 0, 0, 0)
    ssnd = struct.pack(">II", 0, 0) + struct.pack(">%dh" % len(samples), *samples)
    chunks = b"".join(name + struct.pack(">I", len(body)) + body
                      for name, body in ((b"COMM", comm), (b"MARK", mark), (b"INST", inst), (b"SSND", ssnd)))
    return b"FORM" + struct.pack(">I", 4 + len(chunks)) + b"AIFF" + chunks


def periodic(count, period, amplitude=8000):
    """Two harmonics of one period: a section of whole periods loops cleanly."""
    return [int(amplitude * (0.7 * math.sin(2 * math.pi * n / period) + 0.3 * math.sin(6 * math.pi * n / period)))
            for n in range(count)]


def flags_of(data):
    return [frame[1] for frame in frames_of(data) if frame != END_FRAME]


def marked(data):
    """{block: kind} for the blocks whose flags are not kind 0's."""
    kind_of = {flag: kind for kind, flag in FLAGS.items()}
    return {b: kind_of[f] for b, f in enumerate(flags_of(data)) if f != 0}


class RepeatCase(ToolCase):
    def wav(self, name, samples, rate=8000, loop=None):
        with open(self.path(name), "wb") as f:
            f.write(wav_bytes(samples, rate, loop))
        return self.path(name)

    def encode(self, *args):
        out = self.path("out.frames")
        if os.path.exists(out):
            os.remove(out)  # so that a refused encode is seen to write nothing
        result = run("encode", *args, "-o", out)
        return result, (read(out) if os.path.exists(out) else None)

    def decode(self, frames_data, rate=8000):
        """The command's decoder on these frames, from an empty history."""
        path = self.path("player.frames")
        with open(path, "wb") as f:
            f.write(frames_data + END_FRAME)
        wav = self.path("player.wav")
        result = run("decode", path, "-o", wav, "--rate", str(rate))
        self.assertEqual(result.returncode, 0, result.stderr)
        return read_wav(wav)[2]

    def seam(self, data, first, end, reference, measured=4):
        """A player loop: the stream to the section's end, then the jump back
        to its first block. Returns the SNR of the first `measured` blocks
        on the first pass and after the jump, against reference (the
        stream's input for those blocks)."""
        frames = [f for f in frames_of(data) if f != END_FRAME]
        played = self.decode(b"".join(frames[:end] + frames[first:first + measured]))
        first_pass = played[first * 28:(first + measured) * 28]
        after_jump = played[end * 28:]
        return snr_db(reference, first_pass), snr_db(reference, after_jump)


class RepeatOption(RepeatCase):
    def test_positions_become_the_marked_blocks(self):
        # 8000 samples at 8000 Hz, 286 blocks; kind 1 marks the section's
        # first block, kind 2 its last: END is the sample after the last.
        source = self.wav("in.wav", test_signal(8000, seed=3))
        cases = [
            (["--repeat", "280:560"], {10: 1, 19: 2}),
            (["--repeat", "281:561"], {10: 1, 20: 2}),
            (["--repeat", "0.035s:0.07s"], {10: 1, 19: 2}),
            (["--repeat", "0.5s:8000"], {142: 1, 285: 2}),
            (["--repeat", "4000:1s"], {142: 1, 285: 2}),
            (["--repeat", "280:560", "--rate", "16000"], {20: 1, 39: 2}),
            (["--repeat", "0.035s:0.07s", "--rate", "4000"], {5: 1, 9: 2}),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                result, data = self.encode(source, *args, *KINDS)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(marked(data), want)

    def test_bad_repeats_are_usage_errors(self):
        source = self.wav("in.wav", test_signal(800))
        for text in ["", "100", "100:", ":100", "a:b", "-5:100", "100:50", "100:100", "1e3:2000", "0x10:100",
                     "1.5:2", "0.5s:0.25s", "1,5s:2s", "s:1s", "1.s:2s", ".5s:1s", "+1:5", "1:2:3"]:
            with self.subTest(text=text):
                result, data = self.encode(source, "--repeat", text, *KINDS)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn("--repeat", result.stderr)
                self.assertIsNone(data)
        for args, words in [
            (["--repeat", "0:280"], "--repeat-kinds"),  # no default kinds
            (["--repeat", "0:280", "--repeat-kinds", "1"], "FIRST,LAST"),
            (["--repeat", "0:280", "--repeat-kinds", "1,5"], "FIRST,LAST"),
            (["--repeat", "0:280", "--repeat-kinds", "1,x"], "FIRST,LAST"),
            (["--repeat", "0:280", "--no-repeat", *KINDS], "--no-repeat"),
        ]:
            with self.subTest(args=args):
                result, data = self.encode(source, *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertIsNone(data)

    def test_sections_the_file_cannot_hold_fail_the_file(self):
        source = self.wav("in.wav", test_signal(800))  # 0.1 s at 8000 Hz
        for text, words in [("0:801", "past the sound's end"), ("0.05s:0.2s", "past the sound's end"),
                            ("400:0.05s", "holds no samples"), ("0.05s:100", "holds no samples")]:
            with self.subTest(text=text):
                result, data = self.encode(source, "--repeat", text, *KINDS)
                self.assertFileError(result, source)
                self.assertIn(words, result.stderr)
                self.assertIsNone(data)
        result, data = self.encode(source, "--repeat", "0:800", *KINDS)  # to the very end
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_reference_frames_stay_the_reference_encoders(self):
        # The kinds are the only change: the model's frames with them.
        samples = test_signal(1400, seed=6)
        source = self.wav("in.wav", samples)
        result, data = self.encode(source, "--repeat", "280:840", "--repeat-kinds", "3,4")
        self.assertEqual(result.returncode, 0, result.stderr)
        model = Model()
        model.init(1)
        want = b"".join(model.block(samples[b * 28:b * 28 + 28], {10: 3, 29: 4}.get(b, 0)) for b in range(50))
        self.assertEqual(data, want + END_FRAME)


class FileLoops(RepeatCase):
    def test_a_smpl_loop_is_the_section(self):
        # libsndfile reads a smpl End (the last sample played) as the sample
        # after it. A loop of samples 1008 to 2015 is blocks 36 to 71 exactly;
        # one to 2016 reaches into block 72.
        samples = test_signal(4000, seed=7)
        cases = [
            ((1008, 2015), [], {36: 1, 71: 2}, False),
            ((1008, 2016), [], {36: 1, 72: 2}, True),
            ((1008, 2015), ["--repeat", "280:560"], {10: 1, 19: 2}, False),  # --repeat wins
            ((1008, 2015), ["--no-repeat"], {}, False),
        ]
        for loop, args, want, warned in cases:
            with self.subTest(loop=loop, args=args):
                source = self.wav("loop.wav", samples, loop=loop)
                result, data = self.encode(source, *args, *KINDS)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(marked(data), want)
                self.assertEqual("warning" in result.stderr, warned, result.stderr)

    def test_an_aiff_inst_loop_is_the_section(self):
        samples = test_signal(4000, seed=7)
        for loop, want, warned in [((1008, 2016), {36: 1, 71: 2}, False), ((1008, 2017), {36: 1, 72: 2}, True)]:
            with self.subTest(loop=loop):
                with open(self.path("loop.aiff"), "wb") as f:
                    f.write(aiff_bytes(samples, 8000, loop))
                result, data = self.encode(self.path("loop.aiff"), *KINDS)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(marked(data), want)
                self.assertEqual("warning" in result.stderr, warned, result.stderr)

    def test_loops_the_sound_cannot_take_fail_the_file(self):
        # Without kinds, or past the sound's end (a smpl End of 4000 plays sample
        # 4000, one past the last); --no-repeat gets past both.
        for loop, args, words in [((1008, 2015), [], "--repeat-kinds"), ((1008, 4000), KINDS, "past the sound's end")]:
            with self.subTest(loop=loop):
                source = self.wav("loop.wav", test_signal(4000), loop=loop)
                result, data = self.encode(source, *args)
                self.assertFileError(result, source)
                self.assertIn(words, result.stderr)
                self.assertIn("--no-repeat", result.stderr)
                self.assertIsNone(data)
                self.assertEqual(self.encode(source, "--no-repeat", *args)[0].returncode, 0)

    def test_a_loop_that_is_no_section_is_refused_and_one_a_pipe_hides_is_told(self):
        samples = test_signal(4000, seed=7)
        with_marks = aiff_bytes(samples, 8000, (1008, 2016))
        mark = with_marks.index(b"MARK")
        without_mark_chunk = with_marks[:mark] + with_marks[mark + 8 + struct.unpack(">I", with_marks[mark + 4:mark + 8])[0]:]
        without_mark_chunk = without_mark_chunk[:4] + struct.pack(">I", len(without_mark_chunk) - 8) + without_mark_chunk[8:]
        # Each told as the file holds it, not as libsndfile gives it back.
        invalid = [
            ("end before start", wav_bytes(samples, 8000, (2015, 1008)), ".wav", "last sample 1008"),
            ("smpl End 0xFFFFFFFF", wav_bytes(samples, 8000, (1008, 0xFFFFFFFF)), ".wav", "last sample 0xFFFFFFFF"),
            ("AIFF markers reversed", aiff_bytes(samples, 8000, (2016, 1008)), ".aiff", "end marker is not after"),
            ("AIFF end marker missing", aiff_bytes(samples, 8000, (1008, 2016), markers=(1,)), ".aiff",
             "ends at marker 2, which its MARK chunk does not hold"),
            ("AIFF INST without MARK", without_mark_chunk, ".aiff", "has no markers (a MARK chunk)"),
        ]
        for name, content, extension, told in invalid:
            with self.subTest(name):
                source = self.path("bad" + extension)
                with open(source, "wb") as f:
                    f.write(content)
                result, data = self.encode(source, *KINDS)
                self.assertFileError(result, source)
                self.assertIn(told, result.stderr)
                self.assertIn("--no-repeat", result.stderr)
                self.assertIsNone(data)
                self.assertEqual(self.encode(source, "--no-repeat", *KINDS)[0].returncode, 0)
        # Through a pipe, a loop before the samples is read; one after them
        # cannot be: asked for with --repeat-kinds, the file is refused;
        # otherwise it is told, and only when a loop does follow.
        after_samples = wav_bytes(samples, 8000, (1008, 2015), loop_after=True)
        cases = [
            ("loop before", wav_bytes(samples, 8000, (1008, 2015)), KINDS, {36: 1, 71: 2}, None),
            ("loop after, kinds given", after_samples, KINDS, None, "where a pipe cannot reach it"),
            ("loop after, no kinds", after_samples, [], {}, "cannot be read through a pipe"),
            ("loop after, --no-repeat", after_samples, ["--no-repeat"] + KINDS, {}, None),
            ("another chunk after", wav_bytes(samples, 8000) + b"LIST" + struct.pack("<I", 4) + b"INFO", KINDS, {},
             None),
            ("nothing after", wav_bytes(samples, 8000), [], {}, None),
        ]
        for name, content, args, want, told in cases:
            with self.subTest(name):
                source = self.path("piped.wav")
                with open(source, "wb") as f:
                    f.write(content)
                output = self.path("out.frames")
                if os.path.exists(output):
                    os.remove(output)
                with subprocess.Popen(["cat", source], stdout=subprocess.PIPE) as cat:
                    result = run("encode", "-", "-o", output, *args, stdin=cat.stdout)
                if want is None:
                    self.assertFileError(result, "standard input")
                    self.assertIn("--no-repeat", result.stderr)
                    self.assertFalse(os.path.exists(output))
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(marked(read(output)), want)
                self.assertEqual(told is not None and told in result.stderr, told is not None, result.stderr)


class Alignment(RepeatCase):
    def test_a_misaligned_section_warns_with_the_nearest_rates(self):
        source = self.wav("in.wav", test_signal(4000))
        for text, words in [("1000:2000", ["inside block 35", "whole blocks at 7840.00 Hz or 8064.00 Hz"]),
                            ("1010:2018", ["inside block 36"]),
                            ("1008:2000", ["992 samples", "7903.23 Hz or 8129.03 Hz"])]:
            with self.subTest(text=text):
                result, data = self.encode(source, "--repeat", text, *KINDS)
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("pelorin: %s: warning: " % source), lines[0])
                for word in words + ["--align-repeat"]:
                    self.assertIn(word, lines[0])
        for args in (["--repeat", "1008:2016"], ["--repeat", "504:1008", "--rate", "16000"]):
            result, _ = self.encode(source, *args, *KINDS)
            self.assertEqual(result.stderr, "")

    def test_align_repeat_goes_through_rate(self):
        # 1000 source samples are 2000 at 16 kHz, 71.4 blocks: 71 blocks,
        # 1988 samples, so the sound goes to 15904 Hz; the start, 1000 source
        # samples in, lands on 1988, block 71.
        source = self.wav("in.wav", test_signal(4000))
        result, data = self.encode(source, "--repeat", "1000:2000", "--rate", "16000", "--align-repeat", *KINDS)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("15904.00 Hz", result.stderr)
        self.assertIn(" 0 zeros", result.stderr)
        self.assertEqual(marked(data), {71: 1, 141: 2})
        # The manifest tells the rate the frames are to be played at.
        with open(self.path("out.frames.json")) as f:
            self.assertEqual(json.load(f)["rate"], 15904)

    def test_align_repeat_refuses_what_it_cannot_do_and_tells_only_what_it_did(self):
        source = self.wav("in.wav", test_signal(4000))
        fast = self.wav("fast.wav", test_signal(4000), rate=760_000)
        cases = [
            # One source sample at 44.1 kHz is 0.18 samples at 8 kHz: a block would be 154 times the rate.
            ("a section of a fraction of a block", self.wav("cd.wav", test_signal(4000), rate=44100),
             ["--repeat", "100:101", "--rate", "8000"], "factor of 154.35"),
            # 55 samples round to 56: 760 kHz becomes 773.8 kHz.
            ("a rate past 768 kHz", fast, ["--repeat", "1000:1055"], "773818 Hz, outside the 3000 to 768000 Hz"),
            # The section's one block would carry both kinds; the note is not told for a file that fails.
            ("a file that fails after the plan", source, ["--repeat", "1000:1020"], "two kinds"),
        ]
        for name, path, args, problem in cases:
            with self.subTest(name):
                result, data = self.encode(path, *args, "--align-repeat", *KINDS)
                self.assertFileError(result, path)
                self.assertIn(problem, result.stderr)
                self.assertIsNone(data)
        # Twice the rate is as far as it goes.
        result, _ = self.encode(source, "--repeat", "1000:1014", "--align-repeat", *KINDS)
        self.assertEqual(result.returncode, 1)
        self.assertNotIn("factor", result.stderr)

    def test_align_repeat_makes_the_section_whole_blocks_on_a_boundary(self):
        # A section of ten periods of 100 samples: 1000 samples become 1008
        # (36 blocks), the start 1010 becomes 1018, then 18 zeros put it on
        # block 37. The sound after the section's end is the sound at its
        # start, so a player that jumps back hears the sound go on.
        samples = periodic(4000, 100)
        source = self.wav("in.wav", samples)
        result, data = self.encode(source, "--repeat", "1010:2010", "--align-repeat", *KINDS)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("18 zeros", result.stderr)
        self.assertIn("8064.00 Hz", result.stderr)
        self.assertEqual(marked(data), {37: 1, 72: 2})
        decoded = self.decode(b"".join(frames_of(data)[:-1]))
        self.assertEqual(decoded[:18], [0] * 18)
        self.assertEqual(len(decoded), 28 * math.ceil((round(4000 * 1.008) + 18) / 28))
        # Jumping back from block 73 to 37 against going on into block 73.
        frames = frames_of(data)[:-1]
        looped = self.decode(b"".join(frames[:73] + frames[37:41]))[73 * 28:]
        self.assertGreater(snr_db(decoded[73 * 28:77 * 28], looped), 20)
        # Unaligned, the player jumps by a part of a block and the sound breaks.
        result, data = self.encode(source, "--repeat", "1010:2010", *KINDS)
        frames = frames_of(data)[:-1]
        straight = self.decode(b"".join(frames))
        looped = self.decode(b"".join(frames[:72] + frames[36:40]))[72 * 28:]
        self.assertLess(snr_db(straight[72 * 28:76 * 28], looped), 10)


class ConflictingMarks(RepeatCase):
    def test_two_kinds_for_one_block_are_refused(self):
        source = self.wav("in.wav", test_signal(28 * 6 - 5, seed=4))  # 6 blocks
        for args, status, block in [
            (["--kind", "1:2", "--kind", "1:4"], 2, "block 1"),
            (["--kind", "1:2,1:4"], 2, "block 1"),
            (["--kind", "last:1", "--kind", "last:2"], 2, "the last block"),
            (["--kind", "5:1", "--kind", "last:0"], 1, "block 5"),
            (["--kind", "2:3", "--repeat", "56:112", *KINDS], 1, "block 2"),
            (["--kind", "last:3", "--repeat", "56:160", *KINDS], 1, "block 5"),
            (["--repeat", "56:84", *KINDS], 1, "block 2"),  # one block, first and last
        ]:
            with self.subTest(args=args):
                result, data = self.encode(source, *args)
                self.assertEqual(result.returncode, status, result.stderr)
                errors = [line for line in result.stderr.splitlines() if ": warning: " not in line]
                self.assertEqual(len(errors), 1, result.stderr)
                self.assertIn(block, errors[0])
                self.assertIsNone(data)

    def test_the_same_kind_twice_is_one_mark(self):
        source = self.wav("in.wav", test_signal(28 * 6 - 5, seed=4))
        for args, want in [(["--kind", "1:2", "--kind", "1:2"], {1: 2}), (["--kind", "5:3,last:3"], {5: 3}),
                           (["--kind", "2:1", "--repeat", "56:112", *KINDS], {2: 1, 3: 2}),
                           (["--repeat", "56:84", "--repeat-kinds", "4,4"], {2: 4})]:
            with self.subTest(args=args):
                result, data = self.encode(source, *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(marked(data), want)


class Seam(RepeatCase):
    def assertSeamWithinOneDb(self, source, reference, first, end, args):
        for quality in ("high", "max"):
            with self.subTest(quality=quality):
                result, data = self.encode(source, "--quality", quality, *args, *KINDS)
                self.assertEqual(result.returncode, 0, result.stderr)
                first_pass, after_jump = self.seam(data, first, end, reference)
                self.assertGreater(first_pass, 15)
                self.assertGreater(after_jump, first_pass - 1, "first pass %.1f dB" % first_pass)

    def test_a_synthetic_loop(self):
        # A section whose end does not continue into its start: a sweep.
        samples = [int(9000 * math.sin(0.02 * n + 0.00002 * n * n)) for n in range(2800)]
        source = self.wav("sweep.wav", samples)
        self.assertSeamWithinOneDb(source, samples[560:672], 20, 80, ["--repeat", "560:2240"])

    @unittest.skipUnless(shutil.which("espeak-ng"), "espeak-ng is not installed (scripts/packages/voice.txt)")
    def test_a_generated_voice(self):
        voice = self.path("voice.wav")
        subprocess.run(["espeak-ng", "-w", voice, "Welcome back. The door is open."], check=True)
        _, rate, samples = read_wav(voice)
        # From the loudest four blocks of the first half to most of the way
        # through: the seam lands in the middle of a word.
        blocks = len(samples) // 28

        def energy(b):
            return sum(x * x for x in samples[b * 28:(b + 4) * 28])
        first = max(range(blocks // 2), key=energy)
        end = blocks * 3 // 4
        source = self.wav("voice16.wav", samples, rate)
        self.assertSeamWithinOneDb(source, samples[first * 28:(first + 4) * 28], first, end,
                                   ["--repeat", "%d:%d" % (first * 28, end * 28)])

    def test_a_long_sound_at_max_is_one_serial_stream(self):
        # Longer than one of max's segments, which know nothing of the
        # reentry: the seam holds, and -j does not change the frames.
        samples = [int(9000 * math.sin(0.02 * n + 0.00002 * (n % 5000) ** 2)) for n in range(16384 * 28 + 500)]
        source = self.wav("long.wav", samples)
        frames = {}
        for jobs in ("1", "3"):
            result, frames[jobs] = self.encode(source, "--quality", "max", "-j", jobs, "--repeat", "560:2240", *KINDS)
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(frames["1"], frames["3"])
        first_pass, after_jump = self.seam(frames["1"], 20, 80, samples[560:672])
        self.assertGreater(after_jump, first_pass - 1, "first pass %.1f dB" % first_pass)

    def test_standard_input_is_read_once(self):
        source = self.wav("in.wav", test_signal(2800))
        out = self.path("pipe.frames")

        def through_a_pipe(*args):
            with subprocess.Popen(["cat", source], stdout=subprocess.PIPE) as cat:
                return run("encode", "-", "-o", out, *args, *KINDS, stdin=cat.stdout)
        result = through_a_pipe("--repeat", "560:1120", "--quality", "high")
        self.assertFileError(result, "-")
        self.assertIn("--quality reference", result.stderr)
        result = through_a_pipe("--repeat", "560:1120")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(marked(read(out)), {20: 1, 39: 2})
        # Through a pipe, the sound's length is known only at its end.
        result = through_a_pipe("--repeat", "560:2912")
        self.assertFileError(result, "-")
        self.assertIn("past the sound's end", result.stderr)

"""The table of encode settings at every door the command and Python give:
each value of tests/settings/cases.json that the command line takes, a batch
file takes and Python takes, with the same frames; each it refuses, they
refuse for the same reason. The page's fields are held to the same cases by
tests/web/settings_test.mjs, and its frames for each accepted value by
tests/web/page_test.mjs.
Usage: PELORIN_COMMAND=PELORIN [PYTHONPATH=MODULE] python3 -m pytest doors_test.py"""
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from command_helpers import ToolCase, read, run, test_signal, write_wav  # noqa: E402

with open(os.path.join(HERE, "cases.json")) as f:
    CASES = json.load(f)["settings"]

try:
    import numpy as np
    import pelorin
except ImportError:  # a build without the module: its door is skipped
    pelorin = None

# What a door's value means beside the setting: a stereo source for
# --channel, so that channel 2 exists.
STEREO = {"channel"}
# The Python parameter of each setting, and the call that takes it.
PYTHON = {"mode": "mode", "channel": "channel", "jobs": "jobs", "quality": "quality"}
# The settings whose values are names: a batch file gives them as strings.
NAMES = {"quality"}


# The settings that take a fraction: a batch file gives the others only
# whole JSON numbers ("rate": 8000.0 is the wrong type, as its own test says).
DECIMAL = {"gain"}


def batch_value(text, name):
    """The JSON value a batch entry gives for text: a number, where JSON
    writes the number as the command line does; None where it cannot."""
    if name in NAMES:
        return text
    try:
        value = json.loads(text)
    except ValueError:
        return None
    whole = isinstance(value, int) and not isinstance(value, bool)
    number = whole or (name in DECIMAL and isinstance(value, float))
    return value if number and json.dumps(value) == text else None


class SettingDoors(ToolCase):
    def setUp(self):
        super().setUp()
        self.samples = test_signal(2000, seed=4)
        self.mono_source = self.mono("mono.wav", self.samples)
        self.stereo_samples = [v for pair in zip(self.samples, reversed(self.samples)) for v in pair]
        self.stereo_source = self.path("stereo.wav")
        write_wav(self.stereo_source, 2, interleaved=self.stereo_samples)

    def source(self, name):
        return self.stereo_source if name in STEREO else self.mono_source

    def command_door(self, name, value):
        frames = self.path("command.frames")
        at = [] if name == "quality" else ["--quality", "max"]
        result = run("encode", self.source(name), "--" + name, value, "-o", frames, "-q", *at)
        return result, frames

    def spelled(self, name):
        return CASES[name].get("option", "--" + name)

    def batch_door(self, name, value):
        batch = self.path("sounds.json")
        with open(batch, "w") as f:
            json.dump({"sounds": [{"source": self.source(name), "output": "batch.frames", name: value}]}, f)
        result = run("encode", "--batch", batch, "-q", *([] if name == "quality" else ["--quality", "max"]))
        return result, self.path("batch.frames")

    def python_frames(self, name, number):
        if name in STEREO:
            stereo = np.array(self.stereo_samples, dtype=np.int16).reshape(-1, 2)
            return pelorin.encode(stereo, quality="max", **{PYTHON[name]: number})
        given = {"quality": "max", PYTHON[name]: number}  # the setting's own value in place of max
        return pelorin.encode(np.array(self.samples, dtype=np.int16), **given)

    def test_every_door_takes_the_same_values_with_the_same_frames(self):
        for name, cases in CASES.items():
            for text in cases["accepted"]:
                with self.subTest(setting=name, value=text):
                    result, frames = self.command_door(name, text)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    command_frames = read(frames)
                    value = batch_value(text, name)
                    if value is not None and cases.get("batch", True):
                        result, frames = self.batch_door(name, value)
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertEqual(read(frames), command_frames)
                    if pelorin is not None and name in PYTHON:
                        value = text if name in NAMES else int(text)
                        self.assertEqual(self.python_frames(name, value), command_frames)

    def test_every_door_refuses_the_same_values_for_the_same_reason(self):
        for name, cases in CASES.items():
            for text, reason in cases["refused"].items():
                with self.subTest(setting=name, value=text):
                    result, _ = self.command_door(name, text)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn("%s %s %s" % (self.spelled(name), text, reason), result.stderr)
                    value = batch_value(text, name)
                    if value is not None and cases.get("batch", True):
                        result, _ = self.batch_door(name, value)
                        self.assertEqual(result.returncode, 2, result.stderr)
                        self.assertIn("%s %s %s" % (self.spelled(name), text, reason), result.stderr)
                    # A name Python refuses too, in its own words for a str parameter.
                    if pelorin is not None and name in NAMES:
                        with self.assertRaisesRegex(ValueError, "^%s must be 'reference', 'high' or 'max'" % name):
                            self.python_frames(name, text)
                    # Python takes ints: what it says is the range, in the same words.
                    elif pelorin is not None and name in PYTHON and batch_value(text, name) is not None:
                        accepted = reason.split("; give ")[1]
                        with self.assertRaisesRegex(ValueError, "^%s must be %s, not %s$" % (
                                PYTHON[name], accepted.replace("+", r"\+"), int(text))):
                            self.python_frames(name, int(text))

    @unittest.skipIf(pelorin is None, "the Python module is not built")
    def test_python_has_a_parameter_for_each_of_its_settings(self):
        import inspect
        from pelorin import _pelorin

        parameters = _pelorin.setting_parameters()
        self.assertTrue({"mode", "quality", "kinds", "end_frame", "channel", "mix", "jobs", "rate"} <= set(parameters))
        calls = {name for call in (pelorin.encode, pelorin.Encoder, pelorin.write)
                 for name in inspect.signature(call).parameters}
        self.assertEqual(set(parameters) - calls, set())

    def test_info_takes_the_rates_encode_takes(self):
        frames = self.path("a.frames")
        self.assertEqual(run("encode", self.mono_source, "-o", frames, "--no-manifest").returncode, 0)
        for text in CASES["rate"]["accepted"]:
            with self.subTest(rate=text):
                self.assertEqual(run("info", frames, "--rate", text).returncode, 0)
                if pelorin is not None:
                    self.assertEqual(pelorin.info(read(frames), rate=int(text))["rate"], int(text))
        for text, reason in CASES["rate"]["refused"].items():
            with self.subTest(rate=text):
                result = run("info", frames, "--rate", text)
                self.assertIn("--rate %s %s" % (text, reason), result.stderr)
                if pelorin is not None and batch_value(text, "rate") is not None:
                    with self.assertRaisesRegex(ValueError, reason.split("; give ")[1]):
                        pelorin.info(read(frames), rate=int(text))


if __name__ == "__main__":
    unittest.main()

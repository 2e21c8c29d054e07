"""The example asset project (examples/asset_project) as a team lives with it:
a tree of a few hundred sounds built from the installed package through
pelorin_add_sounds() with Ninja and with Make, and through its batch file
with --update; then edited (a sound touched, replaced, renamed, deleted, a
setting changed, the tree named another way), each rebuild checked to
encode exactly the sounds that changed.
Usage: from CTest (test asset_project), which sets PELORIN_COMMAND,
PELORIN_BUILD_DIR, PELORIN_CMAKE, PELORIN_NINJA and PELORIN_MAKE."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.join(HERE, "..", "..", "examples", "asset_project")
sys.path.insert(0, PROJECT)
import make_sounds  # noqa: E402


def from_environment(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set: the test runs from CTest, which sets it (see tests/CMakeLists.txt)" % name)
    return value


TOOL = from_environment("PELORIN_COMMAND")
CMAKE = from_environment("PELORIN_CMAKE")
COUNT = 240


def run(*arguments, **kwargs):
    result = subprocess.run(arguments, capture_output=True, text=True, timeout=300, **kwargs)
    assert result.returncode == 0, (arguments, result.stdout[-3000:], result.stderr[-3000:])
    return result


class AssetProject(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.scratch.name, "prefix")
        run(CMAKE, "--install", from_environment("PELORIN_BUILD_DIR"), "--prefix", cls.prefix)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=self.scratch.name)
        self.tree = os.path.join(self.work, "tree")
        self.names = make_sounds.make_tree(self.tree, COUNT, TOOL)

    def touch(self, name):
        os.utime(os.path.join(self.tree, name))
        return [name]

    def replace(self, name):
        # Another sound of the same kind in its place: new bytes, a new time.
        stem = os.path.join(self.tree, os.path.splitext(name)[0])
        kind = next(k for k in make_sounds.KINDS if name.startswith(k[0] + "/") and name.endswith(k[2]))
        os.remove(os.path.join(self.tree, name))
        self.assertEqual(os.path.relpath(make_sounds.write_sound(stem, kind, 10_000, TOOL), self.tree), name)
        return [name]

    def rename(self, name):
        renamed = name.replace(" ", " renamed ", 1) if " " in name else "renamed " + name
        os.rename(os.path.join(self.tree, name), os.path.join(self.tree, renamed))
        self.names[self.names.index(name)] = renamed
        return [renamed]

    def delete(self, name):
        os.remove(os.path.join(self.tree, name))
        self.names.remove(name)
        return []

    def check_edits(self, build, edits):
        """edits: (what, change) where change() makes the change and returns the
        sounds the next build must encode; build() returns those it did."""
        for what, change in edits:
            with self.subTest(what):
                expected = change()
                self.assertEqual(build(), sorted(expected))

    def cmake_build(self, generator):
        build_dir = os.path.join(self.work, "build-" + generator.split()[-1].lower())
        configure = [CMAKE, "-S", PROJECT, "-B", build_dir, "-G", generator, "-DCMAKE_PREFIX_PATH=" + self.prefix]

        def configure_with(*settings):
            run(*configure, *settings)
            return None

        def build():
            result = run(CMAKE, "--build", build_dir, "-j", "6")
            return sorted(re.findall(r"Encoding (.+)$", result.stdout, re.MULTILINE))

        configure_with("-DSOUNDS_DIR=" + self.tree)
        # Reached through its parent folder, the tree is the same tree.
        another_spelling = os.path.join(self.tree, "..", os.path.basename(self.tree), ".")
        self.check_edits(build, [
            ("the first build", lambda: list(self.names)),
            ("nothing changed", lambda: []),
            ("a sound touched", lambda: self.touch(self.names[3])),
            ("a sound replaced", lambda: self.replace(self.names[5])),
            ("a sound renamed", lambda: self.rename(self.names[7])),
            ("a sound deleted", lambda: self.delete(self.names[9])),
            ("the tree by another spelling", lambda: configure_with("-DSOUNDS_DIR=" + another_spelling) or []),
            ("a setting changed", lambda: configure_with("-DSOUND_QUALITY=high") or list(self.names)),
        ])
        # A '#' in a name, which CMake takes in no output's name, is '_' there.
        hashed = next(name for name in self.names if "#" in name)
        self.assertTrue(os.path.isfile(os.path.join(build_dir, "sounds", os.path.splitext(hashed)[0].replace(
            "#", "_") + ".frames")))

    @unittest.skipIf(not os.environ.get("PELORIN_NINJA"), "ninja is not installed")
    def test_ninja_builds_only_what_changed(self):
        self.cmake_build("Ninja")

    @unittest.skipIf(not os.environ.get("PELORIN_MAKE"), "make is not installed")
    def test_make_builds_only_what_changed(self):
        self.cmake_build("Unix Makefiles")

    def test_the_batch_file_with_update_encodes_only_what_changed(self):
        parent = os.path.dirname(self.work)
        here = os.path.basename(self.work)

        def encode(cwd=self.work, batch="tree/sounds.json", out="out"):
            result = run(TOOL, "encode", "--batch", batch, "--out-dir", out, "--downmix", "--repeat-kinds", "1,2",
                         "--update", "--json", "-q", "--depfile", os.path.join(out, "sounds.d"), cwd=cwd)
            records = [json.loads(line) for line in result.stdout.splitlines()]
            self.assertEqual(len(records), len(self.names))
            return sorted(os.path.relpath(os.path.join(cwd, r["source"]), self.tree)
                          for r in records if not r.get("up_to_date"))

        def rewrite_batch(change):
            expected = change()
            make_sounds.write_batch(self.tree)
            return expected

        def set_quality(name, quality):
            path = os.path.join(self.tree, "sounds.json")
            with open(path, encoding="utf-8") as f:
                batch = json.load(f)
            next(s for s in batch["sounds"] if s["source"] == name)["quality"] = quality
            with open(path, "w", encoding="utf-8") as f:
                json.dump(batch, f, ensure_ascii=False)
            return [name]

        self.check_edits(encode, [
            ("the first build", lambda: list(self.names)),
            ("nothing changed", lambda: []),
            # Touched, a sound has the bytes it had: its hash says so.
            ("a sound touched", lambda: self.touch(self.names[3]) and []),
            ("a sound replaced", lambda: self.replace(self.names[5])),
            ("a sound renamed", lambda: rewrite_batch(lambda: self.rename(self.names[7]))),
            ("a sound deleted", lambda: rewrite_batch(lambda: self.delete(self.names[9]))),
            ("a setting changed", lambda: set_quality(self.names[11], "max")),
        ])
        # The same tree named from its parent folder, or absolutely.
        for cwd, batch, out in ((parent, here + "/tree/sounds.json", "./" + here + "/out"),
                                ("/", os.path.join(self.tree, "sounds.json"), os.path.join(self.work, "out"))):
            with self.subTest("the tree by another spelling", cwd=cwd):
                self.assertEqual(encode(cwd, batch, out), [])


if __name__ == "__main__":
    unittest.main()

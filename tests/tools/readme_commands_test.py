"""Runs every pelorin command that the documentation shows as a command
line (a line indented four spaces, outside fenced blocks, that starts with
`pelorin `), as written, with the built command first on PATH. Each page
runs in a scratch directory of its own, its commands in the order they
appear, so that a page's examples work for a reader who starts on that page.
The README and the command's page must each show some.
Usage: PELORIN_COMMAND=PELORIN python3 -m pytest readme_commands_test.py"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from command_helpers import TOOL  # noqa: E402

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

# Pages that are about the command: an edit that drops every example from one fails here.
MUST_SHOW_COMMANDS = ("README.md", os.path.join("docs", "command.md"))


def pages(source_dir):
    """The README, then docs/ in name order, as paths relative to the checkout."""
    return ["README.md"] + sorted(os.path.join("docs", name)
                                  for name in os.listdir(os.path.join(source_dir, "docs")) if name.endswith(".md"))


def commands_of(text):
    """The command lines of a page, outside its fenced blocks (those hold scripts, shown, not run)."""
    unfenced = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    return re.findall(r"^    (pelorin .*)$", unfenced, re.M)


def test_every_command_line_of_the_docs_runs():
    """Every failure is printed (pytest shows them) before the one verdict."""
    source_dir, tool = SOURCE_DIR, TOOL
    env = dict(os.environ, PATH=os.path.dirname(tool) + os.pathsep + os.environ.get("PATH", ""))
    ran = failures = 0
    for page in pages(source_dir):
        commands = commands_of(open(os.path.join(source_dir, page), encoding="utf-8").read())
        if not commands:
            if page in MUST_SHOW_COMMANDS:
                failures += 1
                print(f"no pelorin command in {page}")
            continue
        with tempfile.TemporaryDirectory() as scratch:
            for command in commands:
                ran += 1
                result = subprocess.run(command, shell=True, cwd=scratch, env=env, capture_output=True, text=True,
                                        timeout=120)
                if result.returncode != 0:
                    failures += 1
                    print(f"FAILED (status {result.returncode}) in {page}: {command}\n{result.stderr}")
                else:
                    print(f"ran ({page}): {command}")
    print(f"{ran} commands ran, {failures} failures")
    assert failures == 0, f"{failures} of the documented command lines failed (printed above)"

"""The README's Python example runs as it stands, and the package's docstring
example gives what it says."""
import doctest
import os
import re

import pelorin

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def python_blocks():
    text = open(README, encoding="utf-8").read()
    section = text.split("\n## Python", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def test_the_readme_example_runs(tmp_path, monkeypatch):
    blocks = python_blocks()
    assert blocks, "the README's Python section has no example"
    monkeypatch.chdir(tmp_path)
    for block in blocks:
        exec(compile(block, "README.md", "exec"), {})


def test_the_package_docstring_example_holds():
    failures, tried = doctest.testmod(pelorin)
    assert tried > 0 and failures == 0

"""The Python examples of the README and of docs/python.md run as they
stand, each page's blocks in order in a directory of their own, and the
package's docstring example gives what it says."""
import doctest
import os
import re

import pelorin
import pytest

CHECKOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PAGES = ("README.md", os.path.join("docs", "python.md"))


def python_blocks(page):
    text = open(os.path.join(CHECKOUT, page), encoding="utf-8").read()
    return re.findall(r"```python\n(.*?)```", text, re.S)


@pytest.mark.parametrize("page", PAGES)
def test_the_examples_run(page, tmp_path, monkeypatch):
    blocks = python_blocks(page)
    assert blocks, f"{page} has no Python example"
    monkeypatch.chdir(tmp_path)
    for block in blocks:
        exec(compile(block, page, "exec"), {})


def test_the_package_docstring_example_holds():
    failures, tried = doctest.testmod(pelorin)
    assert tried > 0 and failures == 0

"""Compiles every C example of the README as C99 against the public header,
so that the examples keep working as written.
Usage: readme_examples_test.py README INCLUDE_DIR C_COMPILER"""
import re
import subprocess
import sys
import tempfile


def main():
    readme, include_dir, compiler = sys.argv[1:4]
    blocks = re.findall(r"```c\n(.*?)```", open(readme, encoding="utf-8").read(), re.S)
    if not blocks:
        print("no C example found in " + readme)
        return 1
    failures = 0
    for number, code in enumerate(blocks, 1):
        with tempfile.NamedTemporaryFile("w", suffix=".c") as source:
            source.write(code)
            source.flush()
            result = subprocess.run([compiler, "-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
                                     "-fsyntax-only", "-I", include_dir, source.name], capture_output=True, text=True)
        if result.returncode != 0:
            failures += 1
            print(f"example {number} does not compile:\n{code}\n{result.stderr}")
        else:
            print(f"example {number} compiles")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

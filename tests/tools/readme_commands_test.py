"""Runs every command of the README's section on the pelorin command, as
written, in a scratch directory with the built command first on PATH.
Usage: readme_commands_test.py README PELORIN"""
import os
import re
import subprocess
import sys
import tempfile


def main():
    readme, tool = sys.argv[1], os.path.abspath(sys.argv[2])
    text = open(readme, encoding="utf-8").read()
    section = re.search(r"^## The pelorin command\n(.*?)^## ", text, re.S | re.M)
    if not section:
        print("no section '## The pelorin command' in " + readme)
        return 1
    commands = re.findall(r"^    (pelorin .*)$", section.group(1), re.M)
    if not commands:
        print("no pelorin command in the section")
        return 1
    env = dict(os.environ, PATH=os.path.dirname(tool) + os.pathsep + os.environ.get("PATH", ""))
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for command in commands:
            result = subprocess.run(command, shell=True, cwd=scratch, env=env, capture_output=True, text=True,
                                    timeout=120)
            if result.returncode != 0:
                failures += 1
                print(f"FAILED (status {result.returncode}): {command}\n{result.stderr}")
            else:
                print(f"ran: {command}")
    print(f"{len(commands) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

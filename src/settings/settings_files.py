"""The files kept beside the code that the table of encode settings makes:
the manual page's encode options (docs/pelorin.1.scd, between the heading
OPTIONS FOR ENCODE and the paragraph after the last option) and the page's
module (web/encode-settings.js). --check fails, naming the file, when one
differs from what the table makes; --write writes them anew.
Usage: settings_files.py PELORIN_SETTINGS_PRINT ROOT --check|--write"""
import os
import subprocess
import sys

HEADING = "# OPTIONS FOR ENCODE\n\n"
AFTER = "A manifest tells what"


def made(printer, what):
    return subprocess.run([printer, what], check=True, capture_output=True, text=True).stdout


def manual_with(text, section):
    start = text.index(HEADING) + len(HEADING)
    return text[:start] + section + "\n" + text[text.index(AFTER, start):]


def main(printer, root, mode):
    files = {
        os.path.join(root, "docs", "pelorin.1.scd"): lambda old: manual_with(old, made(printer, "--manual")),
        os.path.join(root, "web", "encode-settings.js"): lambda old: made(printer, "--page-module"),
    }
    stale = []
    for path, make in files.items():
        with open(path, encoding="utf-8") as f:
            old = f.read()
        new = make(old)
        if new == old:
            continue
        if mode == "--write":
            with open(path, "w", encoding="utf-8") as f:
                f.write(new)
        else:
            stale.append(path)
    for path in stale:
        print(f"{path}: differs from the table of encode settings (src/settings/encode_settings.cpp); "
              "write it anew with `cmake --build BUILD --target pelorin_settings_write`", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[3] not in ("--check", "--write"):
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))

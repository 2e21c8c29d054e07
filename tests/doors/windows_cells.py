"""The doors' table for pelorin.dll, whose exports are the standard encoder's
(reference): writes into OUT, for every reference cell's stream, its samples
as the command's reader gives them (raw 16-bit, by library_door --raw) and
the command's frames, and a list of them, one stream a line:
    RAW FRAMES MODE KINDS END_FRAME
which windows_host --doors reads under Wine.
    windows_cells.py COMMAND LIBRARY_DOOR OUT"""
import subprocess
import sys
from pathlib import Path

import doors


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    command, library_door, out = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    out.mkdir(parents=True, exist_ok=True)
    lines = []
    for cell, quality in doors.checks(big=False):
        if quality != "reference":
            continue
        source = doors.make(cell, out)
        kinds = doors.numbered_kinds(cell)
        frames = doors.command_frames(command, cell, quality, out)
        for (channel, mix), stream_frames in zip(doors.streams(cell), frames):
            stream = doors.stream_argument(channel, mix)
            stem = out / f"{cell['name']}.{stream}"
            subprocess.run([library_door, "--raw", str(source), stream, f"{stem}.raw"], check=True)
            Path(f"{stem}.frames").write_bytes(stream_frames)
            lines.append(f"{stem}.raw {stem}.frames {cell['mode']} {kinds} {int(cell['end_frame'])}")
    (out / "cells.txt").write_text("\n".join(lines) + "\n")
    print(f"windows_cells: {len(lines)} streams in {out / 'cells.txt'}")


if __name__ == "__main__":
    main()

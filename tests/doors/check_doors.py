"""The command's and the library's doors of the doors' table (table.json):
for every cell, the command at -j 8 must write the frames it writes at
-j 1, and the library's calls (library_door, one call, chunks, segments on
one and four threads) the same again.
    check_doors.py COMMAND LIBRARY_DOOR [--small]
--small leaves out the big cells (for sanitized builds)."""
import subprocess
import sys
import tempfile
from pathlib import Path

import doors

QUALITY_NUMBERS = {"reference": 0, "high": 1, "max": 2}
NOISE_SHAPING = 0x100  # PELORIN_QUALITY_NOISE_SHAPING, added to the quality


def library_arguments(cell, quality, channel, mix, source, reference):
    """library_door's arguments for one stream of a cell."""
    number = QUALITY_NUMBERS[quality] | (NOISE_SHAPING if cell.get("noise_shaping") else 0)
    return [str(source), doors.stream_argument(channel, mix), str(number), str(cell["mode"]),
            doors.numbered_kinds(cell), "1" if cell["end_frame"] else "0", str(reference)]


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    command, library_door = sys.argv[1:3]
    big = sys.argv[3:] != ["--small"]
    failed = []  # (check, why)
    with tempfile.TemporaryDirectory() as folder:
        for check in doors.checks(big, repeat=True):
            cell, quality = check
            name = doors.check_id(check)
            serial = doors.command_frames(command, cell, quality, folder, jobs=1)
            if doors.command_frames(command, cell, quality, folder, jobs=8) != serial:
                failed.append((name, "the command at -j 8 writes other frames than at -j 1"))
            print(f"{name}: checked")
            if "repeat" in cell:
                continue  # a repeated section is the command's alone
            source = doors.make(cell, folder)
            for (channel, mix), frames in zip(doors.streams(cell), serial):
                reference = Path(folder) / f"{name}.{channel}.reference"
                reference.write_bytes(frames)
                run = subprocess.run([library_door, *library_arguments(cell, quality, channel, mix, source, reference)],
                                     capture_output=True, text=True)
                if run.returncode != 0:
                    failed.append((name, f"stream {doors.stream_argument(channel, mix)}: " + "; ".join(run.stderr.splitlines())))
    for name, why in failed:
        print(f"FAILED {name}: {why}")
    bad = len({name for name, _ in failed})
    print(f"doors: {len(doors.checks(big, repeat=True)) - bad} passed, {bad} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

"""The Python door of the doors' table (tests/doors/table.json): each cell's
sound read with soundfile, as a user reads it, and encoded by pelorin.encode
and by an Encoder fed in uneven chunks, must give the command's frames."""
import sys
from pathlib import Path

import numpy as np
import pytest
import soundfile

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "doors"))
import doors  # noqa: E402

import pelorin  # noqa: E402


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return tmp_path_factory.mktemp("doors")


def read(path, subtype):
    """The file's samples in the widest type pelorin takes for it: int16 for
    16 and 8 bits, int32 for deeper integers, float32 for floats."""
    dtype = {"PCM_16": "int16", "PCM_U8": "int16", "FLOAT": "float32"}.get(subtype, "int32")
    samples, _ = soundfile.read(path, dtype=dtype, always_2d=True)
    return samples


@pytest.mark.parametrize("check", doors.checks(), ids=doors.check_id)
def test_the_doors_table_gives_the_commands_frames(command, folder, check):
    cell, quality = check
    expected = doors.command_frames(command, cell, quality, folder)
    samples = read(doors.make(cell, folder), cell["subtype"])
    kinds = doors.kinds_of(cell, -(-len(samples) // pelorin.BLOCK_SAMPLES))
    for (channel, mix), frames in zip(doors.streams(cell), expected):
        choice = {"mix": True} if mix else {"channel": channel} if samples.shape[1] > 1 else {}
        settings = dict(quality=quality, mode=cell["mode"], kinds=kinds, end_frame=cell["end_frame"])
        if cell.get("noise_shaping"):
            settings["noise_shaping"] = True
        assert pelorin.encode(samples, **settings, **choice) == frames, f"pelorin.encode, stream {channel or 'mix'}"
        encoder = pelorin.Encoder(**settings, **choice)
        chunks = np.array_split(samples, np.arange(1, len(samples), 10007))
        assert b"".join(map(encoder.encode, chunks)) + encoder.finish() == frames, f"Encoder, stream {channel or 'mix'}"

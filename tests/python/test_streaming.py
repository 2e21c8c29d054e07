"""pelorin.Encoder gives the frames of one call in any chunking, and threads
encode in parallel with the frames of a serial run."""
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import pelorin
from conftest import music_like

QUALITIES = ["reference", "high", "max"]


def chunked(samples, sizes):
    start = 0
    for size in sizes:
        yield samples[start : start + size]
        start += size
    if start < len(samples):
        yield samples[start:]


@pytest.mark.parametrize("quality", QUALITIES)
@pytest.mark.parametrize("sizes", [[1] * 200, [27, 28, 29] * 40, [28 * 16 + 3] * 10, [0, 5000, 0], [100000]])
def test_any_chunking_gives_the_frames_of_one_call(signal, quality, sizes):
    kinds = {3: 1, 17: 4, len(signal) // 28: 2}
    encoder = pelorin.Encoder(quality, mode=2, kinds=kinds)
    frames = b"".join(encoder.encode(chunk) for chunk in chunked(signal, sizes)) + encoder.finish()
    assert frames == pelorin.encode(signal, quality=quality, mode=2, kinds=kinds)


def test_float_chunks_give_the_frames_of_int16_chunks(signal):
    encoder = pelorin.Encoder("high")
    frames = b"".join(encoder.encode(chunk.astype(np.float64) / 32768) for chunk in chunked(signal, [333] * 30))
    assert frames + encoder.finish() == pelorin.encode(signal, quality="high")


def test_a_finished_encoder_refuses_more(signal):
    encoder = pelorin.Encoder()
    encoder.encode(signal[:100])
    encoder.finish()
    with pytest.raises(ValueError, match="after finish"):
        encoder.encode(signal[:100])
    with pytest.raises(ValueError, match="already called"):
        encoder.finish()


def test_kinds_past_the_stream_are_refused_at_finish():
    encoder = pelorin.Encoder(kinds={5: 1})
    encoder.encode(np.zeros(28 * 5, np.int16))
    with pytest.raises(ValueError, match="names block 5, but the sound has 5 blocks"):
        encoder.finish()


@pytest.mark.parametrize("quality", QUALITIES)
def test_threads_give_the_frames_of_a_serial_run(quality):
    signals = [music_like(28 * 2000 + n, seed=n) for n in range(8)]
    serial = [pelorin.encode(s, quality=quality) for s in signals]
    with ThreadPoolExecutor(max_workers=8) as pool:
        parallel = list(pool.map(lambda s: pelorin.encode(s, quality=quality), signals))
    assert parallel == serial


def test_threads_sharing_one_encoder_lose_no_samples():
    # Calls on one encoder are serialised: each chunk goes in whole, in some order.
    chunk = music_like(28 * 50)
    encoder = pelorin.Encoder("high")
    with ThreadPoolExecutor(max_workers=4) as pool:
        frames = b"".join(pool.map(encoder.encode, [chunk] * 8)) + encoder.finish()
    assert len(frames) == (8 * 50 + 1) * pelorin.FRAME_BYTES

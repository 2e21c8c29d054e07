"""pelorin: signed 16-bit PCM to 16-byte frames of 28 four-bit codes, and back.

    >>> import numpy as np, pelorin
    >>> tone = (np.sin(np.arange(2800) / 10) * 12000).astype(np.int16)
    >>> frames = pelorin.encode(tone, quality="high")
    >>> len(frames) // pelorin.FRAME_BYTES     # 100 blocks and the end frame
    101
    >>> pelorin.decode(frames).shape
    (2800,)

Encoding releases the GIL, so threads encode in parallel.
"""

from ._pelorin import BLOCK_SAMPLES, FRAME_BYTES, Encoder, __version__, decode, encode, info

__all__ = ["BLOCK_SAMPLES", "FRAME_BYTES", "Encoder", "__version__", "decode", "encode", "info"]

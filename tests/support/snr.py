"""The one signal-to-noise ratio of the Python tests (the C++ tests' is
snr.h beside it): the power of the original over the power of what decoding
changed, in dB, summed over the whole of both. The sums are exact: integer
samples are summed as Python integers, so a long sound loses nothing to
rounding before the one division. Numpy arrays are taken as their Python
values, never as int16, whose squares would overflow."""
import math


def snr_db(original, decoded):
    """Infinite when the two are the same. The two must be of one length:
    a caller whose decoded sound is padded to whole blocks cuts it first,
    so that a missing tail is an error here rather than a better ratio."""
    original = original.tolist() if hasattr(original, "tolist") else list(original)
    decoded = decoded.tolist() if hasattr(decoded, "tolist") else list(decoded)
    noise = sum((x - y) ** 2 for x, y in zip(original, decoded, strict=True))
    return math.inf if noise == 0 else 10 * math.log10(sum(x * x for x in original) / noise)

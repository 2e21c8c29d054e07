#!/usr/bin/env python3
"""Prints src/quality/masking_tables.h: the literal tables of the noise
shaping's masking threshold, on a grid of 64 frequencies at the centres of
equal bands from 0 to half the sample rate, taken as 44.1 kHz.

Usage: python3 scripts/masking_tables.py > src/quality/masking_tables.h
"""
import math
import textwrap

GRID = 64
NYQUIST = 22050.0
UPPER_SLOPE = 10.0   # dB a Bark: masking spreads up in frequency
LOWER_SLOPE = 27.0   # dB a Bark: and down
QUIET_CAP = 40.0     # dB SPL: the threshold in quiet, held under this
FULL_SCALE_SPL = 92.0
WINDOW_BLOCKS = 1.0 / (1.0 - 0.985)  # the fading window's weight in blocks (noise_shaping.cpp)
MASK_OFFSET = 6.0    # dB under the spread excitation
BLOCK = 28


def bark(f):
    return 13.0 * math.atan(0.00076 * f) + 3.5 * math.atan((f / 7500.0) ** 2)


def quiet_spl(f):
    k = f / 1000.0
    return 3.64 * k ** -0.8 - 6.5 * math.exp(-0.6 * (k - 3.3) ** 2) + 1e-3 * k ** 4


def critical_band(f):
    return 25.0 + 75.0 * (1.0 + 1.4 * (f / 1000.0) ** 2) ** 0.69


freq = [(i + 0.5) * NYQUIST / GRID for i in range(GRID)]
z = [bark(f) for f in freq]
cosine = [math.cos(math.pi * (i + 0.5) / GRID) for i in range(GRID)]
up = [0.0] + [10.0 ** (-UPPER_SLOPE * (z[i] - z[i - 1]) / 10.0) for i in range(1, GRID)]
down = [10.0 ** (-LOWER_SLOPE * (z[i + 1] - z[i]) / 10.0) for i in range(GRID - 1)] + [0.0]
width = NYQUIST / GRID
full = 32767.0 * 32767.0 / 2.0
quiet = [full * 10.0 ** ((min(quiet_spl(f), QUIET_CAP) - FULL_SCALE_SPL) / 10.0) * width / critical_band(f)
         * GRID * WINDOW_BLOCKS * BLOCK for f in freq]
mask = [10.0 ** (-MASK_OFFSET / 10.0) * min(1.0, critical_band(f) / width) ** 4 for f in freq]
gentle_mask = [10.0 ** (-MASK_OFFSET / 10.0) * min(1.0, critical_band(f) / width) ** 2 for f in freq]


def table(name, values, comment):
    lines = ["// " + line for line in textwrap.wrap(comment, 100)]
    lines.append(f"inline constexpr double {name}[kMaskingGrid] = {{")
    lines += [f"    {v!r}," for v in values]
    lines.append("};")
    return "\n".join(lines)


print(f"""// The literal tables of the masking threshold that noise shaping follows
// (masking_threshold.cpp), on a grid of {GRID} frequencies, the centres of equal
// bands from 0 to half the sample rate, taken as 44.1 kHz (the library is not
// told the rate; at 22.05 kHz the bands lie an octave lower). Printed by
// scripts/masking_tables.py, which holds the formulas; edit that, not this.
#pragma once

namespace pelorin::quality {{

inline constexpr int kMaskingGrid = {GRID};
""")
print(table("kGridCosine", cosine, "cos(pi (i + 0.5) / 64): the grid's frequencies, in radians a sample, as cosines."))
print()
print(table("kSpreadUp", up,
            f"How much of a band's excitation reaches the band above: {UPPER_SLOPE:g} dB a Bark (Bark = 13 atan(0.00076 f) "
            "+ 3.5 atan((f / 7500)^2)) over the Barks between their centres; none below the first."))
print()
print(table("kSpreadDown", down,
            f"And the band below: {LOWER_SLOPE:g} dB a Bark; none above the last."))
print()
print(table("kMaskWeight", mask,
            f"What a band's spread excitation masks: {MASK_OFFSET:g} dB under it, and less where the band is wider "
            "than a critical band (under 2 kHz), by the fourth power of their ratio: the envelope sees one band there "
            "where the ear hears several, and the gaps between low partials, tonal, mask little (by the square "
            "alone the noise raised under loud bass notes was heard)."))
print()
print(table("kGentleMaskWeight", gentle_mask,
            "HIGH's: by the square of the ratio alone. It codes the pair its plain search chose, whose codes the "
            "noise pushed further out of the low bands clips."))
print()
print(table("kQuietThreshold", quiet,
            "The threshold in quiet in each band, in the units of the window's spectrum (a band's mean square "
            f"times {GRID} x {WINDOW_BLOCKS * BLOCK:.6g}): a tone at 3.64 k^-0.8 - 6.5 exp(-0.6 (k - 3.3)^2) + 0.001 k^4 dB SPL "
            f"(k the frequency in kHz, held under {QUIET_CAP:g} dB), full scale at {FULL_SCALE_SPL:g} dB SPL, spread over the "
            "critical band of 25 + 75 (1 + 1.4 k^2)^0.69 Hz."))
print("""
}  // namespace pelorin::quality""")

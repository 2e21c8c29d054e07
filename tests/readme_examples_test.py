"""Compiles every C example of the documentation (README.md and docs/*.md)
as C99 against the public header, runs each function it defines on a short
signal, and compares the frames it writes with the frames the library gives
for the same stream through another entry point. An example whose frames,
end frame or buffer use is wrong fails here, and so does one this test has no
reference for, or a reference whose example is no longer in any page.

Usage: readme_examples_test.py SOURCE_DIR INCLUDE_DIR C_COMPILER CXX_COMPILER STATIC_LIBRARY [FLAG...]
The example is compiled with the C compiler and linked with the C++ one
against the static library; the flags (the build's sanitizers) go to both."""
import os
import re
import subprocess
import sys
import tempfile

BLOCKS = 150  # more than one of the streaming example's 64-block chunks
SPARE_FRAMES = 4  # beyond the stream and its end frame: must stay untouched

# The signature every encoding example uses, and the library's frames for each
# example, written with entry points other than the ones it shows.
EXAMPLE_FUNCTION = re.compile(
    r"^void\s+(\w+)\s*\(\s*const int16_t \*pcm,\s*size_t count,\s*uint8_t \*out\s*\)", re.M)
STANDARD_STREAM = """
    PelorinQualityEncoder enc;
    PelorinQualityEncoderStart(&enc, PELORIN_QUALITY_REFERENCE, PELORIN_WEIGHTING_EQUAL);
    PelorinQualityEncoderWrite(&enc, pcm, count / PELORIN_BLOCK_SAMPLES, NULL, out);
    PelorinEncoderFin(out + count / PELORIN_BLOCK_SAMPLES * PELORIN_FRAME_BYTES);
"""
HIGH_STREAM = """
    PelorinQualityEncoder enc;
    size_t written;
    PelorinQualityEncoderStart(&enc, PELORIN_QUALITY_HIGH, PELORIN_WEIGHTING_EQUAL);
    written = PelorinQualityEncoderWrite(&enc, pcm, count / PELORIN_BLOCK_SAMPLES, NULL, out);
    written += PelorinQualityEncoderFlush(&enc, out + written * PELORIN_FRAME_BYTES);
    PelorinEncoderFin(out + written * PELORIN_FRAME_BYTES);
"""
MAX_STREAM = """
    PelorinQualityEncoder enc;
    PelorinQualityEncoderStart(&enc, PELORIN_QUALITY_MAX, PELORIN_WEIGHTING_EQUAL);
    PelorinQualityEncoderBlocks(&enc, pcm, count / PELORIN_BLOCK_SAMPLES, out, PELORIN_KIND_FLAGS_00);
    PelorinEncoderFin(out + count / PELORIN_BLOCK_SAMPLES * PELORIN_FRAME_BYTES);
"""

REFERENCES = {
    "encode": STANDARD_STREAM,
    "encode_alone": STANDARD_STREAM,
    "encode_high": HIGH_STREAM,
    "encode_streaming": MAX_STREAM,
}

DRIVER = """
#include <stdio.h>
#include <string.h>

#define DRIVER_BLOCKS {blocks}
#define DRIVER_FRAMES (DRIVER_BLOCKS + 1 + {spare})

static void DriverReference(const int16_t *pcm, size_t count, uint8_t *out) {{
{reference}
}}

/* A slow triangle under pseudo-random noise, touching both rails, then a
 * quiet stretch: every setting codes it differently. */
static void DriverSignal(int16_t *pcm, size_t count) {{
    unsigned noise = 2024u;
    size_t n;
    for (n = 0; n < count; ++n) {{
        int phase = (int)(n % 120u), triangle = phase < 60 ? phase * 500 - 15000 : (120 - phase) * 500 - 15000;
        noise = noise * 1103515245u + 12345u;
        if (n % 97 == 0) pcm[n] = (int16_t)(n % 2 ? 32767 : -32768);
        else if (n < count * 3 / 4) pcm[n] = (int16_t)(triangle + (int)((noise >> 16) % 801u) - 400);
        else pcm[n] = (int16_t)((int)((noise >> 16) % 61u) - 30);
    }}
}}

int main(void) {{
    static int16_t pcm[DRIVER_BLOCKS * PELORIN_BLOCK_SAMPLES];
    static uint8_t fromExample[DRIVER_FRAMES * PELORIN_FRAME_BYTES];
    static uint8_t fromLibrary[DRIVER_FRAMES * PELORIN_FRAME_BYTES];
    const size_t used = (DRIVER_BLOCKS + 1) * PELORIN_FRAME_BYTES;
    size_t n;
    DriverSignal(pcm, DRIVER_BLOCKS * PELORIN_BLOCK_SAMPLES);
    memset(fromExample, 0xA5, sizeof fromExample);
    memset(fromLibrary, 0xA5, sizeof fromLibrary);
    {function}(pcm, DRIVER_BLOCKS * PELORIN_BLOCK_SAMPLES, fromExample);
    DriverReference(pcm, DRIVER_BLOCKS * PELORIN_BLOCK_SAMPLES, fromLibrary);
    for (n = used; n < sizeof fromExample; ++n) {{
        if (fromExample[n] != 0xA5) {{
            printf("{function} writes beyond its %u frames and end frame (byte %u)\\n", DRIVER_BLOCKS, (unsigned)n);
            return 1;
        }}
    }}
    for (n = 0; n < used; ++n) {{
        if (fromExample[n] != fromLibrary[n]) {{
            printf("{function}: frame %u byte %u is %02X, the library gives %02X\\n", (unsigned)(n / 16),
                   (unsigned)(n % 16), fromExample[n], fromLibrary[n]);
            return 1;
        }}
    }}
    printf("{function}: %u frames and the end frame as the library writes them\\n", DRIVER_BLOCKS);
    return 0;
}}
"""


# A decoding example: size_t NAME(const uint8_t *frames, size_t frame_count, int16_t *pcm), given one
# stream and its end frame, must give back the samples the library's decoder rebuilds, frame by frame.
DECODE_FUNCTION = re.compile(
    r"^size_t\s+(\w+)\s*\(\s*const uint8_t \*frames,\s*size_t frame_count,\s*int16_t \*pcm\s*\)", re.M)
DECODE_DRIVER = """
#include <stdio.h>
#include <string.h>

int main(void) {{
    static int16_t pcm[{blocks} * PELORIN_BLOCK_SAMPLES];
    static uint8_t frames[({blocks} + 1) * PELORIN_FRAME_BYTES];
    static int16_t fromExample[({blocks} + {spare}) * PELORIN_BLOCK_SAMPLES];
    static int16_t fromLibrary[{blocks} * PELORIN_BLOCK_SAMPLES];
    PelorinEncoder enc;
    PelorinDecoder dec;
    size_t n, got;
    for (n = 0; n < sizeof pcm / sizeof pcm[0]; ++n) pcm[n] = (int16_t)((n * 7919u) % 40000u) - 20000;
    PelorinEncoderReset(&enc);
    PelorinEncoderInit(&enc, PELORIN_WEIGHTING_EQUAL);
    PelorinEncoderBlocks(&enc, pcm, {blocks}, frames, PELORIN_KIND_FLAGS_00);
    PelorinEncoderFin(frames + {blocks} * PELORIN_FRAME_BYTES);
    PelorinDecoderReset(&dec);
    for (n = 0; n < {blocks}; ++n)
        PelorinDecodeFrame(&dec, frames + n * PELORIN_FRAME_BYTES, fromLibrary + n * PELORIN_BLOCK_SAMPLES, NULL);
    memset(fromExample, 0xA5, sizeof fromExample);
    got = {function}(frames, {blocks} + 1, fromExample);
    if (got != {blocks} * PELORIN_BLOCK_SAMPLES) {{
        printf("{function} returns %u samples for %u blocks\\n", (unsigned)got, {blocks}u);
        return 1;
    }}
    if (memcmp(fromExample, fromLibrary, sizeof fromLibrary) != 0) {{
        printf("{function} gives other samples than the library's decoder\\n");
        return 1;
    }}
    printf("{function}: %u blocks decoded as the library decodes them\\n", {blocks}u);
    return 0;
}}
"""


# A two-stream example: void NAME(const int16_t *left, const int16_t *right, size_t blocks, uint8_t *leftOut,
# uint8_t *rightOut) must write each stream's frames as the one-stream entry point does.
STEREO_FUNCTION = re.compile(
    r"^void\s+(\w+)\s*\(\s*const int16_t \*left,\s*const int16_t \*right,\s*size_t blocks,"
    r"\s*uint8_t \*leftOut,\s*uint8_t \*rightOut\s*\)", re.M)
STEREO_DRIVER = """
#include <stdio.h>
#include <string.h>

int main(void) {{
    static int16_t pcm[2][{blocks} * PELORIN_BLOCK_SAMPLES];
    static uint8_t fromExample[2][({blocks} + {spare}) * PELORIN_FRAME_BYTES];
    static uint8_t fromLibrary[2][({blocks} + {spare}) * PELORIN_FRAME_BYTES];
    size_t n, k;
    for (n = 0; n < {blocks} * PELORIN_BLOCK_SAMPLES; ++n) {{
        pcm[0][n] = (int16_t)((int)((n * 7919u) % 30000u) - 15000);
        pcm[1][n] = (int16_t)((int)((n * 104729u) % 50000u) - 25000);
    }}
    memset(fromExample, 0xA5, sizeof fromExample);
    memset(fromLibrary, 0xA5, sizeof fromLibrary);
    {function}(pcm[0], pcm[1], {blocks}, fromExample[0], fromExample[1]);
    for (k = 0; k < 2; ++k) {{
        PelorinEncoder enc;
        PelorinEncoderReset(&enc);
        PelorinEncoderInit(&enc, PELORIN_WEIGHTING_EQUAL);
        PelorinEncoderBlocks(&enc, pcm[k], {blocks}, fromLibrary[k], PELORIN_KIND_FLAGS_00);
        if (memcmp(fromExample[k], fromLibrary[k], sizeof fromLibrary[k]) != 0) {{
            printf("{function}: stream %u differs from the one-stream encoder's frames\\n", (unsigned)k);
            return 1;
        }}
    }}
    printf("{function}: both streams as the one-stream encoder writes them\\n");
    return 0;
}}
"""


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def documentation(source_dir):
    """The pages whose examples are tested: the README, then docs/ in name order."""
    docs = os.path.join(source_dir, "docs")
    return [os.path.join(source_dir, "README.md")] + sorted(
        os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))


def check_example(number, code, tools, scratch):
    """Returns the failures of one example as lines of text; number names its page and place."""
    functions = EXAMPLE_FUNCTION.findall(code)
    decoders = DECODE_FUNCTION.findall(code)
    stereo = STEREO_FUNCTION.findall(code)
    if stereo:
        return check_program(number, code, stereo[0],
                             STEREO_DRIVER.format(blocks=BLOCKS, spare=SPARE_FRAMES, function=stereo[0]),
                             tools, scratch)
    if decoders:
        return check_program(number, code, decoders[0],
                             DECODE_DRIVER.format(blocks=BLOCKS, spare=SPARE_FRAMES, function=decoders[0]),
                             tools, scratch)
    if not functions:
        return [f"example {number} defines no function `void NAME(const int16_t *pcm, size_t count, uint8_t *out)`"
                f" for this test to run:\n{code}"]
    failures = []
    for function in functions:
        if function not in REFERENCES:
            failures.append(f"example {number} defines {function}, for which this test has no reference "
                            "frames: add one to REFERENCES in " + os.path.basename(__file__))
            continue
        driver = DRIVER.format(blocks=BLOCKS, spare=SPARE_FRAMES, reference=REFERENCES[function], function=function)
        failures += check_program(number, code, function, driver, tools, scratch)
    return failures


def check_program(number, code, function, driver, tools, scratch):
    """Compiles an example with its driver as C99, links it and runs it; returns its failures."""
    include_dir, c_compiler, cxx_compiler, library, flags = tools
    source = os.path.join(scratch, f"{function}.c")
    with open(source, "w", encoding="utf-8") as out:
        out.write(code)
        out.write(driver)
    status, output = run([c_compiler, "-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror", *flags,
                          "-I", include_dir, "-c", source, "-o", source + ".o"])
    if status != 0:
        return [f"example {number} ({function}) does not compile as C99:\n{code}\n{output}"]
    program = os.path.join(scratch, function)
    status, output = run([cxx_compiler, *flags, source + ".o", library, "-o", program])
    if status != 0:
        return [f"example {number} ({function}) does not link:\n{output}"]
    status, output = run([program])
    print(output.strip())
    if status != 0:
        return [f"example {number} ({function}) does not do what the library does:\n{output}\n{code}"]
    return []


def main():
    source_dir, include_dir, c_compiler, cxx_compiler, library = sys.argv[1:6]
    tools = (include_dir, c_compiler, cxx_compiler, library, sys.argv[6:])
    pages = documentation(source_dir)
    examples = []
    for page in pages:
        blocks = re.findall(r"```c\n(.*?)```", open(page, encoding="utf-8").read(), re.S)
        examples += [(f"{os.path.relpath(page, source_dir)} #{n}", code) for n, code in enumerate(blocks, 1)]
    if not examples:
        print("no C example found in " + ", ".join(pages))
        return 1
    failures = []
    # Every reference stands for an example: one that moved out of every page is lost, not passed.
    shown = set()
    for _, code in examples:
        shown.update(EXAMPLE_FUNCTION.findall(code))
    for function in sorted(set(REFERENCES) - shown):
        failures.append(f"{function} has reference frames here but no page shows it any more")
    with tempfile.TemporaryDirectory() as scratch:
        for number, code in examples:
            failures += check_example(number, code, tools, scratch)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

/*
 * A minimal host: raw little-endian 16-bit mono PCM on standard input, frames
 * on standard output, closed by the end frame. The last block is padded with
 * zeros. Usage: raw_encoder [MODE]   (weighting mode 1 to 4, default 1)
 */
#include <stdio.h>
#include <stdlib.h>

#include "pelorin.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

/* Reads up to one block; returns the number of whole samples read. */
static size_t ReadBlock(int16_t block[PELORIN_BLOCK_SAMPLES]) {
    unsigned char bytes[2 * PELORIN_BLOCK_SAMPLES];
    size_t got = fread(bytes, 1, sizeof bytes, stdin);
    size_t samples = got / 2;
    for (size_t n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        unsigned value = n < samples ? (unsigned)(bytes[2 * n] | bytes[2 * n + 1] << 8) : 0u;
        block[n] = (int16_t)(value >= 0x8000u ? (int)value - 0x10000 : (int)value);
    }
    return samples;
}

int main(int argc, char **argv) {
    WeightingMode mode = PELORIN_WEIGHTING_EQUAL;
    if (argc > 1) {
        char *end = NULL;
        long value = strtol(argv[1], &end, 10);
        if (*argv[1] == '\0' || *end != '\0' || value < 1 || value > 4) {
            fprintf(stderr, "raw_encoder: the weighting mode must be 1, 2, 3 or 4, not '%s'\n", argv[1]);
            return 2;
        }
        mode = (WeightingMode)value;
    }
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif

    PelorinInit(mode);
    int16_t block[PELORIN_BLOCK_SAMPLES];
    uint16_t frame[PELORIN_FRAME_BYTES / 2];
    size_t samples;
    while ((samples = ReadBlock(block)) > 0) {
        Pelorin(block, frame, PELORIN_KIND_FLAGS_00);
        if (fwrite(frame, 1, sizeof frame, stdout) != sizeof frame) break;
        if (samples < PELORIN_BLOCK_SAMPLES) break;
    }
    PelorinFin(frame);
    fwrite(frame, 1, sizeof frame, stdout);
    if (ferror(stdin) || fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "raw_encoder: %s\n", ferror(stdin) ? "cannot read standard input" : "cannot write standard output");
        return 1;
    }
    return 0;
}

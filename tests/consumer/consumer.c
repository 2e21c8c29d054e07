/* A host that knows pelorin only as an installed package: C99, the public
 * header and one of the libraries, shared or static. It prints the frame of
 * one ramp block and the samples the decoder rebuilds from it, then checks
 * that the quality encoder and the decoder work through the same library.
 * Exits non-zero, naming the check, when one fails. */
#include <pelorin.h>
#include <stdio.h>
#include <string.h>

#define SIGNAL_BLOCKS 40
#define CHUNK_BLOCKS 7 /* does not divide SIGNAL_BLOCKS: the last chunk is short */

static int failures = 0;

static void Check(int holds, const char *what) {
    if (!holds) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

/* A loud triangle under a little pseudo-random noise, made without libm so
 * that the consumer links exactly what the library needs. */
static void MakeSignal(int16_t *samples, size_t count) {
    unsigned noise = 12345u;
    size_t n;
    for (n = 0; n < count; ++n) {
        int phase = (int)(n % 200u);
        int triangle = phase < 100 ? phase * 400 - 20000 : (200 - phase) * 400 - 20000;
        noise = noise * 1103515245u + 12345u;
        samples[n] = (int16_t)(triangle + (int)((noise >> 16) % 2001u) - 1000);
    }
}

static void PrintRampBlock(void) {
    int16_t ramp[PELORIN_BLOCK_SAMPLES], decoded[PELORIN_BLOCK_SAMPLES];
    uint16_t frame[PELORIN_FRAME_BYTES / 2];
    uint8_t bytes[PELORIN_FRAME_BYTES];
    PelorinDecoder decoder;
    int n;
    for (n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) ramp[n] = (int16_t)(1000 * n);
    PelorinInit(PELORIN_WEIGHTING_EQUAL);
    Pelorin(ramp, frame, PELORIN_KIND_FLAGS_00);
    memcpy(bytes, frame, sizeof bytes);
    for (n = 0; n < PELORIN_FRAME_BYTES; ++n) printf("%02X%s", bytes[n], n + 1 < PELORIN_FRAME_BYTES ? " " : "\n");

    PelorinDecoderReset(&decoder);
    Check(PelorinDecodeFrame(&decoder, bytes, decoded, NULL) == PELORIN_DECODE_SAMPLES, "the ramp frame decodes");
    for (n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) printf("%d%s", decoded[n], n + 1 < PELORIN_BLOCK_SAMPLES ? " " : "\n");
}

/* Frames of one whole-buffer call, then of the streaming calls in chunks;
 * returns the number of frames the streaming calls wrote. */
static size_t EncodeBothWays(PelorinQuality quality, const int16_t *samples, uint8_t *whole, uint8_t *streamed) {
    PelorinQualityEncoder encoder;
    size_t block, written = 0;
    Check(PelorinQualityEncoderStart(&encoder, quality, PELORIN_WEIGHTING_EQUAL) == 0, "the quality encoder starts");
    PelorinQualityEncoderBlocks(&encoder, samples, SIGNAL_BLOCKS, whole, PELORIN_KIND_FLAGS_00);

    Check(PelorinQualityEncoderStart(&encoder, quality, PELORIN_WEIGHTING_EQUAL) == 0, "the quality encoder restarts");
    for (block = 0; block < SIGNAL_BLOCKS; block += CHUNK_BLOCKS) {
        size_t count = SIGNAL_BLOCKS - block < CHUNK_BLOCKS ? SIGNAL_BLOCKS - block : CHUNK_BLOCKS;
        written += PelorinQualityEncoderWrite(&encoder, samples + block * PELORIN_BLOCK_SAMPLES, count, NULL,
                                              streamed + written * PELORIN_FRAME_BYTES);
    }
    written += PelorinQualityEncoderFlush(&encoder, streamed + written * PELORIN_FRAME_BYTES);
    return written;
}

static void CheckQualityEncoderAndDecoder(void) {
    static int16_t samples[SIGNAL_BLOCKS * PELORIN_BLOCK_SAMPLES];
    static int16_t decoded[SIGNAL_BLOCKS * PELORIN_BLOCK_SAMPLES];
    static uint8_t standard[SIGNAL_BLOCKS * PELORIN_FRAME_BYTES];
    static uint8_t whole[(SIGNAL_BLOCKS + 1) * PELORIN_FRAME_BYTES];
    static uint8_t streamed[SIGNAL_BLOCKS * PELORIN_FRAME_BYTES];
    PelorinEncoder encoder;
    PelorinDecoder decoder;
    size_t blockCount = 0;
    MakeSignal(samples, SIGNAL_BLOCKS * PELORIN_BLOCK_SAMPLES);

    PelorinEncoderReset(&encoder);
    PelorinEncoderInit(&encoder, PELORIN_WEIGHTING_EQUAL);
    PelorinEncoderBlocks(&encoder, samples, SIGNAL_BLOCKS, standard, PELORIN_KIND_FLAGS_00);
    EncodeBothWays(PELORIN_QUALITY_REFERENCE, samples, whole, streamed);
    Check(memcmp(whole, standard, sizeof standard) == 0, "the reference setting writes the standard encoder's frames");

    Check(EncodeBothWays(PELORIN_QUALITY_HIGH, samples, whole, streamed) == SIGNAL_BLOCKS,
          "high: the streaming calls write every frame");
    Check(memcmp(whole, streamed, sizeof streamed) == 0, "high: streamed frames are the whole-buffer frames");

    Check(EncodeBothWays(PELORIN_QUALITY_MAX, samples, whole, streamed) == SIGNAL_BLOCKS,
          "max: the streaming calls and the flush write every frame");
    PelorinEncoderFin(whole + SIGNAL_BLOCKS * PELORIN_FRAME_BYTES);
    PelorinDecoderReset(&decoder);
    Check(PelorinDecodeFrames(&decoder, whole, SIGNAL_BLOCKS + 1, decoded, &blockCount) == PELORIN_DECODE_END,
          "max: the stream decodes up to its end frame");
    Check(blockCount == SIGNAL_BLOCKS, "max: every block frame decodes");
}

static void CheckVersion(void) {
    char expected[32];
    sprintf(expected, "%d.%d.%d", PELORIN_VERSION_MAJOR, PELORIN_VERSION_MINOR, PELORIN_VERSION_PATCH);
    Check(strcmp(PelorinVersion(), expected) == 0, "PelorinVersion() agrees with the header's version macros");
}

int main(void) {
    PrintRampBlock();
    CheckQualityEncoderAndDecoder();
    CheckVersion();
    return failures == 0 ? 0 : 1;
}

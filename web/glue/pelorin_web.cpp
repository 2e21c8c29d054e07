// What the browser page needs from the library, in calls that take and give
// plain numbers and pointers into the WebAssembly memory: the command's
// conversion of a sound to one 16-bit channel (sound_reader.cpp reads files), the quality encoder and the
// decoder behind small owned records, a player's repeat of a section, and a
// report per block (predictor, shift, signal and error energy).
//
// The library's own calls (PelorinQualityEncoderWrite, PelorinQualityEncoderFlush,
// PelorinEncoderFin, PelorinDecodeFrames) are exported as they are; this file
// adds only what JavaScript cannot do with them alone.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "pelorin.h"
#include "pipeline/block_report.h"
#include "pipeline/sample_conversion.h"

extern "C" {

// Full-scale samples (from the browser's decoder) as the command converts
// every format but 16-bit PCM: count samples in, count out.
EMSCRIPTEN_KEEPALIVE void PelorinWebSixteenBits(const float* samples, std::size_t count, std::int16_t* out) {
    for (std::size_t n = 0; n < count; ++n) out[n] = pelorin::tool::ToSixteenBits(static_cast<double>(samples[n]));
}

// One channel of interleaved 16-bit samples, as the command takes it:
// channel from 1, or 0 for the mean of all channels. Writes frameCount
// samples.
EMSCRIPTEN_KEEPALIVE void PelorinWebChannel(const std::int16_t* interleaved, std::size_t frameCount, int channels,
                                            int channel, std::int16_t* out) {
    const auto stride = static_cast<std::size_t>(channels);
    for (std::size_t n = 0; n < frameCount; ++n) {
        const std::int16_t* frame = interleaved + n * stride;
        out[n] = channel > 0 ? frame[channel - 1] : pelorin::tool::MeanOf({frame, stride});
    }
}

// A quality encoder started at quality and mode, or null for an unknown
// quality. Free it with PelorinWebFree.
EMSCRIPTEN_KEEPALIVE PelorinQualityEncoder* PelorinWebEncoderStart(int quality, int mode) {
    auto* encoder = static_cast<PelorinQualityEncoder*>(std::malloc(sizeof(PelorinQualityEncoder)));
    if (encoder == nullptr) return nullptr;
    if (PelorinQualityEncoderStart(encoder, quality, static_cast<WeightingMode>(mode)) != 0) {
        std::free(encoder);
        return nullptr;
    }
    return encoder;
}

// A decoder at the start of a stream. Free it with PelorinWebFree.
EMSCRIPTEN_KEEPALIVE PelorinDecoder* PelorinWebDecoderStart() {
    auto* decoder = static_cast<PelorinDecoder*>(std::malloc(sizeof(PelorinDecoder)));
    if (decoder != nullptr) PelorinDecoderReset(decoder);
    return decoder;
}

EMSCRIPTEN_KEEPALIVE void PelorinWebFree(void* record) { std::free(record); }

// Blocks firstBlock to lastBlock (inclusive) as a player repeats them: the
// stream is decoded from its start up to the section, then the section
// passes times, each repeat jumping from the end of the last block back to
// the first block with the decoder's history kept. Writes the section's
// samples passes times over; returns 0, or -1 when a frame does not decode.
EMSCRIPTEN_KEEPALIVE int PelorinWebDecodeRepeated(const std::uint8_t* frames, std::size_t firstBlock,
                                                 std::size_t lastBlock, int passes, std::int16_t* out) {
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    std::int16_t lead[PELORIN_BLOCK_SAMPLES];
    for (std::size_t block = 0; block < firstBlock; ++block) {
        if (PelorinDecodeFrame(&decoder, frames + block * PELORIN_FRAME_BYTES, lead, nullptr) != PELORIN_DECODE_SAMPLES) {
            return -1;
        }
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (std::size_t block = firstBlock; block <= lastBlock; ++block) {
            if (PelorinDecodeFrame(&decoder, frames + block * PELORIN_FRAME_BYTES, out, nullptr) !=
                PELORIN_DECODE_SAMPLES) {
                return -1;
            }
            out += PELORIN_BLOCK_SAMPLES;
        }
    }
    return 0;
}

// For each of blockCount blocks: its predictor and shift, and the energy of
// the input and of the error (decoded minus input) over the block's samples
// that belong to the sound, of which there are sampleCount in all (the
// padding of the last block is left out).
EMSCRIPTEN_KEEPALIVE void PelorinWebBlockReport(const std::uint8_t* frames, const std::int16_t* original,
                                               const std::int16_t* decoded, std::size_t blockCount,
                                               std::size_t sampleCount, std::uint8_t* predictors,
                                               std::uint8_t* shifts, double* signalEnergy, double* errorEnergy) {
    pelorin::tool::ReportBlocks(frames, original, decoded, blockCount, sampleCount, predictors, shifts, signalEnergy,
                                errorEnergy);
}

}  // extern "C"

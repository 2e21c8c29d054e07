// The decoder: frames back to samples as a player rebuilds them, through the
// format's one reconstruction (format/reconstruction.h), its history carried
// from frame to frame in the caller's PelorinDecoder.
#include <cstdint>

#include "pelorin.h"
#include "format/frame_layout.h"
#include "format/reconstruction.h"

extern "C" void PelorinDecoderReset(PelorinDecoder* decoder) {
    decoder->lastOutput = 0;
    decoder->secondLastOutput = 0;
    decoder->reserved[0] = 0;
    decoder->reserved[1] = 0;
}

extern "C" PelorinDecodeStatus PelorinDecodeFrame(PelorinDecoder* decoder, const uint8_t* frame, int16_t* samples,
                                                  uint8_t* flags) {
    // Written before the checks, so the caller gets the byte for end frames and refused ones too.
    if (flags != nullptr) *flags = frame[1];
    const pelorin::FrameHeader header = pelorin::UnpackHeader(frame);
    if (header.flags == pelorin::kEndFrameFlags) return PELORIN_DECODE_END;
    const int predictor = header.predictor;
    const int shift = header.shift;
    // Tested before the predictor indexes its table; a refusal, like an end frame, returns with
    // the history and samples untouched.
    if (predictor >= pelorin::kPredictorCount) return PELORIN_DECODE_BAD_PREDICTOR;
    if (shift > pelorin::kMaxShift) return PELORIN_DECODE_BAD_SHIFT;

    // The steps first: they do not depend on the history, so the loop below
    // carries only the reconstruction's own chain from sample to sample.
    int codes[PELORIN_BLOCK_SAMPLES];
    pelorin::UnpackCodes(frame, codes);
    std::int32_t steps[PELORIN_BLOCK_SAMPLES];
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) steps[n] = pelorin::CodeStep(codes[n], shift);

    const pelorin::PredictionTaps& taps = pelorin::PredictorTaps[predictor];
    std::int32_t last = decoder->lastOutput;
    std::int32_t secondLast = decoder->secondLastOutput;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const std::int32_t output = pelorin::ReconstructSample(taps, steps[n], last, secondLast);
        samples[n] = static_cast<std::int16_t>(output);
        secondLast = last;
        last = output;
    }
    decoder->lastOutput = last;
    decoder->secondLastOutput = secondLast;
    return PELORIN_DECODE_SAMPLES;
}

extern "C" PelorinDecodeStatus PelorinDecodeFrames(PelorinDecoder* decoder, const uint8_t* frames, size_t frameCount,
                                                   int16_t* samples, size_t* blockCount) {
    size_t decoded = 0;
    PelorinDecodeStatus status = PELORIN_DECODE_SAMPLES;
    while (decoded < frameCount) {
        status = PelorinDecodeFrame(decoder, frames + decoded * PELORIN_FRAME_BYTES,
                                    samples + decoded * PELORIN_BLOCK_SAMPLES, nullptr);
        // The stopping frame is not counted: two block frames and then an end frame give a
        // blockCount of 2 and PELORIN_DECODE_END, while a frameCount of 0 gives 0 and
        // PELORIN_DECODE_SAMPLES.
        if (status != PELORIN_DECODE_SAMPLES) break;
        ++decoded;
    }
    *blockCount = decoded;
    return status;
}

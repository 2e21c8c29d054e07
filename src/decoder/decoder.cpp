#include <cmath>
#include <cstdint>

#include "pelorin.h"
#include "format/frame_layout.h"
#include "reconstruction.h"

#if defined(__FAST_MATH__)
#error "the decoder must not be compiled with fast-math: encoders track its exact arithmetic"
#endif

namespace {

std::int16_t RoundToSample(double value) {
    if (value >= 32767.0) return 32767;
    if (value <= -32768.0) return -32768;
    return static_cast<std::int16_t>(std::lround(value));
}

}  // namespace

extern "C" void PelorinDecoderReset(PelorinDecoder* decoder) {
    decoder->lastOutput = 0.0;
    decoder->secondLastOutput = 0.0;
}

extern "C" PelorinDecodeStatus PelorinDecodeFrame(PelorinDecoder* decoder, const uint8_t* frame, int16_t* samples,
                                                  uint8_t* flags) {
    if (flags != nullptr) *flags = frame[1];
    const pelorin::FrameHeader header = pelorin::UnpackHeader(frame);
    if (header.flags == pelorin::kEndFrameFlags) return PELORIN_DECODE_END;
    const int predictor = header.predictor;
    const int shift = header.shift;
    if (predictor >= pelorin::kPredictorCount) return PELORIN_DECODE_BAD_PREDICTOR;
    if (shift > pelorin::kMaxShift) return PELORIN_DECODE_BAD_SHIFT;

    const pelorin::CoefficientPair& c = pelorin::PredictorCoefficients[predictor];
    double last = decoder->lastOutput;
    double secondLast = decoder->secondLastOutput;
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        const double output = pelorin::ReconstructSample(c, pelorin::CodeStep(pelorin::UnpackCode(frame, n), shift), last, secondLast);
        samples[n] = RoundToSample(output);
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
        if (status != PELORIN_DECODE_SAMPLES) break;
        ++decoded;
    }
    *blockCount = decoded;
    return status;
}

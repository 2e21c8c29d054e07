// What the browser page needs from the library, in calls that take and give
// plain numbers and pointers into the WebAssembly memory: the command's
// conversion of a sound to one 16-bit channel (sound_reader.cpp reads files),
// the command's encode-one-stream (the pipeline's ChannelEncoder) and its
// segment cuts for the page's segment workers, the decoder behind a small
// owned record, a player's repeat of a section, and a report per block
// (predictor, shift, signal and error energy).
//
// The library's own calls (PelorinQualityEncodeSegment, PelorinEncoderFin,
// PelorinDecodeFrames) are exported as they are; this file adds only what
// JavaScript cannot do with them alone.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "pelorin.h"
#include "pipeline/core/block_report.h"
#include "pipeline/core/encode_channel.h"
#include "pipeline/core/sample_conversion.h"
#include "pipeline/core/segment_cuts.h"
#include "pipeline/core/snr.h"

// One stream through the pipeline's encode-one-stream, its frames gathered per call.
struct PelorinWebStream : pelorin::pipeline::GatheredChannel {
    using GatheredChannel::GatheredChannel;
};

extern "C" {

// Full-scale samples (from the browser's decoder) as the command converts
// every format but 16-bit PCM: count samples in, count out.
EMSCRIPTEN_KEEPALIVE void PelorinWebSixteenBits(const float* samples, std::size_t count, std::int16_t* out) {
    for (std::size_t n = 0; n < count; ++n) out[n] = pelorin::pipeline::ToSixteenBits(static_cast<double>(samples[n]));
}

// One channel of interleaved 16-bit samples, as the command takes it:
// channel from 1, or 0 for the mean of all channels. Writes frameCount
// samples.
EMSCRIPTEN_KEEPALIVE void PelorinWebChannel(const std::int16_t* interleaved, std::size_t frameCount, int channels,
                                            int channel, std::int16_t* out) {
    const auto stride = static_cast<std::size_t>(channels);
    if (channel == 0) {
        pelorin::pipeline::MixDown(interleaved, frameCount, stride, out);
        return;
    }
    for (std::size_t n = 0; n < frameCount; ++n) out[n] = interleaved[n * stride + static_cast<std::size_t>(channel - 1)];
}

// A stream encoded as the command encodes one: at quality (the library's
// number, PELORIN_QUALITY_NOISE_SHAPING added for noise shaping) and mode,
// block i of blockCount with kinds[i], the end frame if endFrame. Serial at every
// setting (the page gives a long sound at max to its segment workers), so
// that each push decides its blocks and the progress moves. Null for an
// unknown quality or mode. Free it with PelorinWebStreamFree.
EMSCRIPTEN_KEEPALIVE PelorinWebStream* PelorinWebStreamStart(int quality, int mode, const BlockKind* kinds,
                                                              std::size_t blockCount, int endFrame) {
    PelorinQualityEncoder probe;
    if (PelorinQualityEncoderStart(&probe, static_cast<PelorinQuality>(quality), static_cast<WeightingMode>(mode)) != 0) {
        return nullptr;
    }
    pelorin::pipeline::EncodeOptions options;
    options.quality = static_cast<PelorinQuality>(quality & ~PELORIN_QUALITY_NOISE_SHAPING);
    options.noiseShaping = (quality & PELORIN_QUALITY_NOISE_SHAPING) != 0;
    options.mode = static_cast<WeightingMode>(mode);
    options.endFrame = endFrame != 0;
    options.segmented = false;
    for (std::size_t block = 0; block < blockCount; ++block) {
        if (kinds[block] != PELORIN_KIND_FLAGS_00) options.kinds.push_back({block, kinds[block]});
    }
    return new (std::nothrow) PelorinWebStream(std::move(options));
}

// Gives count samples to the stream; returns the bytes of frames it decided,
// which PelorinWebStreamFrames points at until the next call.
EMSCRIPTEN_KEEPALIVE std::size_t PelorinWebStreamPush(PelorinWebStream* stream, const std::int16_t* samples,
                                                      std::size_t count) {
    stream->ClearFrames();
    stream->Push({samples, count});
    return stream->Frames().size();
}

// Ends the stream: the last block padded with zeros, the frames held back,
// the end frame; returns their bytes, as PelorinWebStreamPush.
EMSCRIPTEN_KEEPALIVE std::size_t PelorinWebStreamFinish(PelorinWebStream* stream) {
    stream->ClearFrames();
    stream->Finish();
    return stream->Frames().size();
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* PelorinWebStreamFrames(const PelorinWebStream* stream) {
    return stream->Frames().data();
}

EMSCRIPTEN_KEEPALIVE void PelorinWebStreamFree(PelorinWebStream* stream) { delete stream; }

// The segments a stream of blockCount blocks is cut into at max, as the
// command cuts it: for each, its first block, its blocks and its lead-in
// blocks, three numbers into cuts, for up to room segments. Returns the
// count of segments, which may be more than room.
EMSCRIPTEN_KEEPALIVE std::size_t PelorinWebSegmentCuts(std::size_t blockCount, std::uint32_t* cuts,
                                                      std::size_t room) {
    const std::vector<pelorin::pipeline::SegmentCut> all = pelorin::pipeline::SegmentCuts(blockCount);
    for (std::size_t n = 0; n < all.size() && n < room; ++n) {
        cuts[3 * n] = static_cast<std::uint32_t>(all[n].first);
        cuts[3 * n + 1] = static_cast<std::uint32_t>(all[n].blocks);
        cuts[3 * n + 2] = static_cast<std::uint32_t>(all[n].leadBlocks);
    }
    return all.size();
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

// Everything the page shows of an encoded stream, decoded and then reported
// in one pass (the pipeline's ReportBlocks): the frames of blockCount blocks
// decoded into decoded (blockCount blocks of samples); for each block its
// predictor, shift, energies of the input and of the error and their SNR;
// for the view the least and greatest value of each block of the input, of
// the decoded sound and of the error, six arrays of blockCount values one
// after the other in extremes, over the block's samples that belong to the
// sound (sampleCount of them in all); and the sound's SNR, as the command
// reports it, in *snr. Returns blockCount, or the first block whose frame
// does not decode.
EMSCRIPTEN_KEEPALIVE std::size_t PelorinWebAnalyse(const std::uint8_t* frames, const std::int16_t* original,
                                                   std::size_t blockCount, std::size_t sampleCount,
                                                   std::int16_t* decoded, std::uint8_t* predictors,
                                                   std::uint8_t* shifts, double* signalEnergy, double* errorEnergy,
                                                   double* blockSnr, std::int32_t* extremes, double* snr) {
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    std::size_t done = 0;
    if (PelorinDecodeFrames(&decoder, frames, blockCount, decoded, &done) != PELORIN_DECODE_SAMPLES ||
        done != blockCount) {
        return done;
    }
    const pelorin::pipeline::BlockReportOut out = {
        predictors, shifts, signalEnergy, errorEnergy, blockSnr,
        {extremes, extremes + 2 * blockCount, extremes + 4 * blockCount},
        {extremes + blockCount, extremes + 3 * blockCount, extremes + 5 * blockCount}};
    *snr = pelorin::pipeline::ReportBlocks(frames, original, decoded, blockCount, sampleCount, out);
    return blockCount;
}

// The blocks of lowest SNR of a report (PelorinWebAnalyse's), for the page's
// list of worst stretches: up to kept of them, among those whose signal
// energy is at least judgedEnergy and whose error is not zero, into blocks,
// lowest first (the pipeline's LowestBlocks). Returns how many.
EMSCRIPTEN_KEEPALIVE std::size_t PelorinWebLowestBlocks(const double* blockSnr, const double* signalEnergy,
                                                        const double* errorEnergy, std::size_t blockCount,
                                                        double judgedEnergy, std::size_t kept, std::uint32_t* blocks) {
    return pelorin::pipeline::LowestBlocks(blockSnr, signalEnergy, errorEnergy, blockCount, judgedEnergy, kept, blocks);
}

// One of the library's fixed segments of a long sound at max, for a segment
// worker: sound points at the segment's lead-in, leadBlocks blocks before
// its first block. 0, or -1 for an unknown quality or mode.
EMSCRIPTEN_KEEPALIVE int PelorinWebEncodeSegment(int quality, int mode, const std::int16_t* sound, std::size_t leadBlocks,
                                                std::size_t blockCount, const BlockKind* kinds, std::uint8_t* frames) {
    return PelorinQualityEncodeSegment(quality, static_cast<PelorinWeightingMode>(mode),
                                       sound + leadBlocks * PELORIN_BLOCK_SAMPLES, leadBlocks, blockCount, kinds, frames);
}

// A sound in memory whose blocks firstBlock to endBlock - 1 repeat, as
// `pelorin encode --repeat` encodes it at high and max. 0, or -1 when the
// library refuses the section.
EMSCRIPTEN_KEEPALIVE int PelorinWebEncodeRepeat(int quality, int mode, const std::int16_t* samples,
                                               std::size_t blockCount, const BlockKind* kinds, std::size_t firstBlock,
                                               std::size_t endBlock, std::uint8_t* frames) {
    return PelorinQualityEncodeRepeat(quality, static_cast<PelorinWeightingMode>(mode), samples, blockCount, kinds,
                                      firstBlock, endBlock, frames);
}

// blocks frames decoded from the history (last, secondLast) a player holds
// when it jumps back to them, into out. 0, or -1 when a frame does not decode.
EMSCRIPTEN_KEEPALIVE int PelorinWebDecodeFrom(const std::uint8_t* frames, std::size_t blocks, std::int16_t last,
                                             std::int16_t secondLast, std::int16_t* out) {
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    decoder.lastOutput = last;
    decoder.secondLastOutput = secondLast;
    std::size_t done = 0;
    return PelorinDecodeFrames(&decoder, frames, blocks, out, &done) == PELORIN_DECODE_SAMPLES && done == blocks ? 0 : -1;
}

// The SNR in dB of count decoded samples against the input, as the command
// reports it (pipeline/core/snr.h): Infinity when they are exact.
EMSCRIPTEN_KEEPALIVE double PelorinWebSnr(const std::int16_t* input, const std::int16_t* decoded, std::size_t count) {
    return pelorin::pipeline::SnrDb({input, count}, {decoded, count});
}

}  // extern "C"

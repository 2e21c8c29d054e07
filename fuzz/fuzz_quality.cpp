// Random sample streams through the quality settings, whole buffers with a
// kind per block, and the same stream again in random chunks through the
// streaming calls. Beyond not crashing: a bad mode is refused without
// touching the record, the chunked frames are the whole call's, every frame
// decodes, the flags byte is the kind's, and the decoder's history after the
// stream is the one the encoder tracked. MAX's first segment is made to end
// within the few blocks a run has, so that the cut is met at any chunking.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pelorin.h"
#include "quality/quality_state.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto quality = static_cast<PelorinQuality>(input.ConsumeIntegralInRange<int>(0, 2));
    const auto requestedMode = input.ConsumeIntegral<WeightingMode>();
    std::size_t chunks[4];
    for (std::size_t& chunk : chunks) chunk = input.ConsumeIntegralInRange<std::size_t>(0, 40);
    // Where the next segment starts, counted as the record counts the blocks given.
    const std::size_t cutAt = input.ConsumeIntegralInRange<std::size_t>(PELORIN_QUALITY_SEGMENT_LEAD_BLOCKS,
                                                                         PELORIN_QUALITY_SEGMENT_LEAD_BLOCKS + 40);

    std::vector<std::int16_t> samples;
    std::vector<BlockKind> kinds;
    while (input.remaining_bytes() > 0) {
        // Kinds 0 to 4 only: the others leave the header to the caller.
        kinds.push_back(input.ConsumeIntegralInRange<BlockKind>(0, 4));
        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) samples.push_back(input.ConsumeIntegral<std::int16_t>());
    }
    const std::size_t blocks = kinds.size();

    // Records are large: on the heap, as a host with small stacks keeps them.
    auto whole = std::make_unique<PelorinQualityEncoder>();
    auto chunked = std::make_unique<PelorinQualityEncoder>();
    Check(PelorinQualityEncoderStart(whole.get(), PELORIN_QUALITY_MAX, PELORIN_WEIGHTING_PENALISE_2_3) == 0);
    std::memcpy(chunked.get(), whole.get(), sizeof *whole);
    const bool knownMode = requestedMode >= PELORIN_WEIGHTING_EQUAL && requestedMode <= PELORIN_WEIGHTING_PENALISE_1_4;
    if (!knownMode) {
        Check(PelorinQualityEncoderStart(whole.get(), quality, requestedMode) == -1);
        Check(std::memcmp(whole.get(), chunked.get(), sizeof *whole) == 0);
    }
    const auto mode = static_cast<WeightingMode>(knownMode ? requestedMode : 1 + (requestedMode & 3));
    Check(PelorinQualityEncoderStart(whole.get(), quality, mode) == 0);
    Check(PelorinQualityEncoderStart(chunked.get(), quality, mode) == 0);
    pelorin::quality::StateOf(*whole).cuts.nextStart = cutAt;
    pelorin::quality::StateOf(*chunked).cuts.nextStart = cutAt;

    std::vector<std::uint8_t> frames(blocks * PELORIN_FRAME_BYTES);
    PelorinQualityEncoderBlocksWithKinds(whole.get(), samples.data(), blocks, frames.data(), kinds.data());

    std::vector<std::uint8_t> streamed(blocks * PELORIN_FRAME_BYTES);
    std::size_t fed = 0;
    std::size_t written = 0;
    for (std::size_t i = 0; fed < blocks; ++i) {
        // An empty chunk now and then; never a stall.
        const std::size_t count = std::min(i % 8 == 7 ? 1 : chunks[i % 4], blocks - fed);
        const std::size_t wrote = PelorinQualityEncoderWrite(chunked.get(), samples.data() + fed * PELORIN_BLOCK_SAMPLES,
                                                             count, kinds.data() + fed,
                                                             streamed.data() + written * PELORIN_FRAME_BYTES);
        Check(wrote <= count);
        fed += count;
        written += wrote;
        Check(fed - written <= PELORIN_QUALITY_MAX_HELD_BLOCKS);
    }
    written += PelorinQualityEncoderFlush(chunked.get(), streamed.data() + written * PELORIN_FRAME_BYTES);
    Check(written == blocks);
    Check(streamed == frames);

    static const std::uint8_t kFlags[5] = {0x00, 0x01, 0x06, 0x02, 0x03};
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::uint8_t* frame = frames.data() + block * PELORIN_FRAME_BYTES;
        Check(frame[1] == kFlags[kinds[block]]);
        std::int16_t decoded[PELORIN_BLOCK_SAMPLES];
        Check(PelorinDecodeFrame(&decoder, frame, decoded, nullptr) == PELORIN_DECODE_SAMPLES);
    }
    // After a cut, MAX's search follows the history its lead-in left, which
    // the decoder of the segment before's frames need not meet.
    if (quality == PELORIN_QUALITY_HIGH || (quality == PELORIN_QUALITY_MAX && blocks <= cutAt)) {
        const pelorin::quality::QualityState& state = pelorin::quality::StateOf(*whole);
        Check(decoder.lastOutput == state.history.last && decoder.secondLastOutput == state.history.secondLast);
    }
    return 0;
}

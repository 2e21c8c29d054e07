// A whole sound with a repeated section, in memory: the plan's passes read
// it from there, then it is encoded as the plan says.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernels.h"
#include "quality_encoder.h"
#include "repeat_plan.h"

namespace pelorin::quality {
namespace {

// The sound as a source the passes read a chunk at a time, the last block
// being whole already.
struct MemorySound {
    const std::int16_t* samples;
    std::size_t blockCount;
    std::size_t next;  // the next block to read
};

int RewindMemory(void* user) {
    static_cast<MemorySound*>(user)->next = 0;
    return 0;
}

std::ptrdiff_t ReadMemory(void* user, std::int16_t* samples, std::size_t blocks) {
    MemorySound& sound = *static_cast<MemorySound*>(user);
    const std::size_t count = std::min(blocks, sound.blockCount - sound.next);
    std::copy_n(sound.samples + sound.next * PELORIN_BLOCK_SAMPLES, count * PELORIN_BLOCK_SAMPLES, samples);
    sound.next += count;
    return static_cast<std::ptrdiff_t>(count);
}

}  // namespace
}  // namespace pelorin::quality

extern "C" int PelorinQualityEncodeRepeat(PelorinQuality quality, WeightingMode mode, const int16_t* samples,
                                          size_t blockCount, const BlockKind* kinds, size_t firstBlock,
                                          size_t endBlock, uint8_t* frames) {
    using namespace pelorin::quality;
    if (endBlock > blockCount) return -1;
    MemorySound sound{samples, blockCount, 0};
    const PelorinRepeatSource source{&sound, RewindMemory, ReadMemory};
    PelorinRepeatPlan plan;
    if (PelorinQualityPlanRepeat(quality, mode, firstBlock, endBlock, &source, &plan) != 0) return -1;
    PelorinQualityEncoder encoder;
    StartPlanned(encoder, quality, mode, firstBlock, endBlock, plan);
    EncodeBlocks(encoder, samples, blockCount, frames, {kinds, PELORIN_KIND_FLAGS_00}, FastestKernel());
    return 0;
}

// The measure's plain kernel: the definition the vector kernels follow, and
// what runs where the processor has none of them.
#include "measure/measure_kernel.h"

#include <algorithm>

namespace pelorin::measure {
namespace {

// One step of one chain: the histories stay in registers, written out by
// hand for each chain, as a loop over chains kept them in memory and put a
// store and a load on every chain's step.
struct Chain {
    std::int32_t last;
    std::int32_t secondLast;
    const PredictionTaps* taps;
    std::int32_t steps[PELORIN_BLOCK_SAMPLES];
    std::int16_t* out;

    void Step(std::size_t n) {
        const std::int32_t output = ReconstructSample(*taps, steps[n], last, secondLast);
        out[n] = static_cast<std::int16_t>(output);
        secondLast = last;
        last = output;
    }
};

constexpr std::size_t kChains = 4;

void DecodeSideBySide(const std::uint8_t* frames, const Stretch* stretches, std::int16_t* out) {
    Chain a{stretches[0].last, stretches[0].secondLast, nullptr, {}, nullptr};
    Chain b{stretches[1].last, stretches[1].secondLast, nullptr, {}, nullptr};
    Chain c{stretches[2].last, stretches[2].secondLast, nullptr, {}, nullptr};
    Chain d{stretches[3].last, stretches[3].secondLast, nullptr, {}, nullptr};
    const auto place = [&](Chain& chain, const Stretch& stretch, std::size_t offset) {
        const std::size_t block = stretch.firstBlock + offset;
        const std::uint8_t* frame = frames + block * PELORIN_FRAME_BYTES;
        chain.taps = &TapsOf(frame);
        StepsOf(frame, chain.steps);
        chain.out = out + block * PELORIN_BLOCK_SAMPLES;
    };
    for (std::size_t offset = 0; offset < stretches[0].blocks; ++offset) {
        place(a, stretches[0], offset);
        place(b, stretches[1], offset);
        place(c, stretches[2], offset);
        place(d, stretches[3], offset);
        for (std::size_t n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
            a.Step(n);
            b.Step(n);
            c.Step(n);
            d.Step(n);
        }
    }
}

std::uint32_t SumsOf(const std::int16_t* original, const std::int16_t* decoded, std::size_t count, BlockSums* sums) {
    std::uint32_t peak = 0;
    for (std::size_t start = 0; start < count; start += PELORIN_BLOCK_SAMPLES) {
        const std::size_t samples = std::min<std::size_t>(PELORIN_BLOCK_SAMPLES, count - start);
        *sums = BlockSums{};
        AddSums(original + start, decoded + start, samples, *sums);
        peak = std::max(peak, sums->peak);
        ++sums;
    }
    return peak;
}

}  // namespace

const MeasureKernel kPlainMeasureKernel{kChains, DecodeSideBySide, SumsOf, nullptr};

}  // namespace pelorin::measure

// Runs in a process of its own: the first blocks after load, before any
// PelorinInit, must match the blocks after PelorinInit(1).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pelorin.h"

namespace {

void EncodeRampAndLevel(std::uint16_t frames[2][8]) {
    std::int16_t ramp[PELORIN_BLOCK_SAMPLES], level[PELORIN_BLOCK_SAMPLES];
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
        ramp[n] = static_cast<std::int16_t>(1000 * n);
        level[n] = 10000;
    }
    Pelorin(ramp, frames[0], PELORIN_KIND_FLAGS_00);
    Pelorin(level, frames[1], PELORIN_KIND_FLAGS_00);
}

}  // namespace

int main() {
    alignas(2) std::uint16_t atLoad[2][8], afterInit[2][8];
    EncodeRampAndLevel(atLoad);
    PelorinInit(PELORIN_WEIGHTING_EQUAL);
    EncodeRampAndLevel(afterInit);
    if (std::memcmp(atLoad, afterInit, sizeof atLoad) != 0) {
        std::puts("blocks before any PelorinInit differ from the blocks after PelorinInit(1)");
        return 1;
    }
    // The ramp's frame is known: predictor 2, shift 4.
    const unsigned char ramp[16] = {0x24, 0x00, 0x40, 0x01, 0x02, 0x02, 0x12, 0x21,
                                    0x11, 0x22, 0x21, 0x12, 0x13, 0x32, 0x31, 0x32};
    if (std::memcmp(atLoad[0], ramp, sizeof ramp) != 0) {
        std::puts("the ramp's frame at load is wrong");
        return 1;
    }
    std::puts("load-time state matches PelorinInit(1)");
    return 0;
}

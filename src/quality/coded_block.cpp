#include "coded_block.h"

#include "format/frame_layout.h"

namespace pelorin::quality {

void PackCodes(int predictor, int shift, const std::int8_t codes[PELORIN_BLOCK_SAMPLES], BlockKind kind,
               std::uint8_t frame[PELORIN_FRAME_BYTES]) {
    // The frame layout reads each code from bits 12-15 of a code word, as the
    // reference quantiser leaves it.
    std::int16_t codeWords[PELORIN_BLOCK_SAMPLES];
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) codeWords[n] = static_cast<std::int16_t>(codes[n] * 4096);
    PackFrame(predictor, shift, kind, codeWords, frame);
}

}  // namespace pelorin::quality

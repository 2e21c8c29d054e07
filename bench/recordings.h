// Reading a recording for the benchmarks, through libsndfile, and how well its frames decode.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "pelorin.h"
#include "pipeline/core/paths.h"
#include "pipeline/core/sample_conversion.h"
#include "../tests/support/snr.h"

namespace pelorin::bench {

// The file as 16-bit mono: channels mixed as the command mixes them.
inline bool ReadMono(const std::string& path, std::vector<std::int16_t>& mono, double& seconds, std::string& error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = sf_strerror(nullptr);
        return false;
    }
    std::vector<std::int16_t> channelFrames(static_cast<std::size_t>(info.frames) *
                                            static_cast<std::size_t>(info.channels));
    const sf_count_t frames = sf_readf_short(file, channelFrames.data(), info.frames);
    sf_close(file);
    mono.resize(static_cast<std::size_t>(frames));
    const auto channels = static_cast<std::size_t>(info.channels);
    for (std::size_t n = 0; n < mono.size(); ++n) {
        mono[n] = pelorin::pipeline::MeanOf({channelFrames.data() + n * channels, channels});
    }
    seconds = static_cast<double>(frames) / info.samplerate;
    return true;
}

// The file as 16-bit mono padded with silence to whole blocks; count is the
// file's own samples, which alone are measured.
inline bool ReadBlocks(const std::string& path, std::vector<std::int16_t>& samples, std::size_t& count,
                       double& seconds, std::string& error) {
    if (!ReadMono(path, samples, seconds, error)) return false;
    count = samples.size();
    samples.resize((count + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES * PELORIN_BLOCK_SAMPLES, 0);
    return true;
}

// The signal-to-noise ratio of the decoded frames over the first count
// samples, in dB; error is set when a frame does not decode.
inline double DecodedSnr(const std::vector<std::int16_t>& samples, std::size_t count,
                         const std::vector<std::uint8_t>& frames, std::string& error) {
    std::vector<std::int16_t> decoded(samples.size());
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    std::size_t blocks = 0;
    if (PelorinDecodeFrames(&decoder, frames.data(), frames.size() / PELORIN_FRAME_BYTES, decoded.data(), &blocks) !=
        PELORIN_DECODE_SAMPLES) {
        error = "a frame did not decode";
    }
    return pelorin::test::SnrDb(std::span(samples).first(count), decoded);
}


}  // namespace pelorin::bench

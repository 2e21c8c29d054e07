// Sample-rate conversion of one channel through libsoxr.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pelorin::tool {

// The channel at toRate; unchanged when the rates are equal. A failure of
// the resampler is a FileError naming path.
std::vector<std::int16_t> Resample(std::span<const std::int16_t> samples, int fromRate, int toRate,
                                   const std::string& path);

}  // namespace pelorin::tool

// Sound files through libsndfile: any format and bit depth it reads comes in
// as 16-bit samples; decoded streams go out in the format the name asks for.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pelorin::tool {

struct Sound {
    int rate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;  // interleaved, channels per sample frame
};

// The whole file, converted to 16 bits: rounded to nearest, and clipped for
// floating-point files that exceed full scale. A FileError names what went
// wrong.
Sound ReadSound(const std::string& path);

// libsndfile's format code for a file name's extension (.wav, .flac, .aiff,
// .ogg, ...), with 16-bit samples where the format has them. A name with no
// format is a UsageError.
int OutputFormatFor(const std::string& path, int rate);

// Writes one channel to an open file; path names it in errors.
void WriteSound(int fd, const std::string& path, std::span<const std::int16_t> samples, int rate, int format);

}  // namespace pelorin::tool

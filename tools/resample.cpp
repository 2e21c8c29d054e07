/*
 * Converts one channel of 16-bit samples, held whole in memory, to another rate with a single
 * libsoxr call.
 */
#include "resample.h"

#include <soxr.h>

#include <cmath>

#include "tool_error.h"

namespace pelorin::tool {

std::vector<std::int16_t> Resample(std::span<const std::int16_t> samples, int fromRate, int toRate,
                                   const std::string& path) {
    if (fromRate == toRate) return {samples.begin(), samples.end()};
    // No dither: the same file must give the same frames on every run.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const double ratio = static_cast<double>(toRate) / fromRate;
    // Rounded up with one sample to spare: 1000 samples from 44100 to 48000 Hz come to about
    // 1088.4, so there is room for 1090.
    std::vector<std::int16_t> out(static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size()) * ratio)) + 1);
    std::size_t produced = 0;
    const soxr_error_t error = soxr_oneshot(fromRate, toRate, 1, samples.data(), samples.size(), nullptr, out.data(),
                                            out.size(), &produced, &io, &quality, nullptr);
    if (error != nullptr) throw FileError(path, std::string("cannot resample: ") + soxr_strerror(error));
    // Cuts the buffer back to what the resampler wrote, so no unused zeros follow the sound.
    out.resize(produced);
    return out;
}

}  // namespace pelorin::tool

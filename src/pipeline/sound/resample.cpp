#include "pipeline/sound/resample.h"

#include <cmath>
#include <cstdio>

#include "pipeline/core/pipeline_error.h"

namespace pelorin::pipeline {
namespace {

// Output room beyond what the ratio gives, for the filter's own delay.
constexpr std::size_t kOutputSlack = 1024;

// "22050 Hz", or "22321.43 Hz" for a rate that is not whole.
std::string Hz(double rate) {
    char text[64];
    std::snprintf(text, sizeof text, rate == std::floor(rate) ? "%.0f Hz" : "%.2f Hz", rate);
    return text;
}

}  // namespace

Resampler::Resampler(double fromRate, double toRate, const std::string& path)
    : path_(path), ratio_(toRate / fromRate) {
    if (fromRate < 1 || toRate < 1) throw FileError(path, "sample rates start at 1 Hz");
    if (ratio_ > kLargestRateRatio || ratio_ < 1.0 / kLargestRateRatio) {
        throw FileError(path, "cannot resample " + Hz(fromRate) + " to " + Hz(toRate) +
                                  ": rates more than " + std::to_string(kLargestRateRatio) +
                                  " times apart are refused");
    }
    // No dither: the same file must give the same frames on every run.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: the command already runs a file per core.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(fromRate, toRate, 1, &error, &io, &quality, &runtime);
    if (error != nullptr) throw FileError(path, std::string("cannot resample: ") + soxr_strerror(error));
}

Resampler::~Resampler() { soxr_delete(soxr_); }

std::span<const std::int16_t> Resampler::Process(std::span<const std::int16_t> input) {
    if (input.empty()) return Drain();
    output_.resize(static_cast<std::size_t>(std::ceil(static_cast<double>(input.size()) * ratio_)) + kOutputSlack);
    std::size_t produced = 0;
    // soxr takes less input only when the output room runs out; then the
    // room grows and the rest goes in.
    while (!input.empty()) {
        if (produced == output_.size()) output_.resize(output_.size() * 2);
        std::size_t consumed = 0, made = 0;
        const soxr_error_t error = soxr_process(soxr_, input.data(), input.size(), &consumed,
                                                output_.data() + produced, output_.size() - produced, &made);
        if (error != nullptr) throw FileError(path_, std::string("cannot resample: ") + soxr_strerror(error));
        if (consumed == 0 && made == 0) output_.resize(output_.size() * 2);
        produced += made;
        input = input.subspan(consumed);
    }
    return {output_.data(), produced};
}

std::span<const std::int16_t> Resampler::Drain() {
    // The filter's tail comes out in pieces until soxr has nothing left.
    std::vector<std::int16_t> tail;
    std::int16_t piece[4096];
    for (;;) {
        std::size_t produced = 0;
        const soxr_error_t error = soxr_process(soxr_, nullptr, 0, nullptr, piece, std::size(piece), &produced);
        if (error != nullptr) throw FileError(path_, std::string("cannot resample: ") + soxr_strerror(error));
        if (produced == 0) break;
        tail.insert(tail.end(), piece, piece + produced);
    }
    output_ = std::move(tail);
    return output_;
}

}  // namespace pelorin::pipeline

#include "repeat_source.h"

#include <algorithm>

namespace pelorin::tool {

namespace {

// The passes PelorinQualityPlanRepeat makes at most: a plain one, then with
// and without the section's end steered, up to PELORIN_QUALITY_REPEAT_PASSES
// tries of a history, the last of them measured.
constexpr std::int64_t kMostPasses = 1 + 2 * PELORIN_QUALITY_REPEAT_PASSES;

}  // namespace

RepeatSource::RepeatSource(const PassInput& input, std::size_t endBlock)
    : input_(input), endBlock_(static_cast<std::int64_t>(endBlock)) {
    if (input_.blocks != nullptr) input_.blocks->AddTotal(kMostPasses * endBlock_);
}

RepeatSource::~RepeatSource() {
    if (input_.blocks != nullptr) input_.blocks->AddTotal(countedInAll_ - kMostPasses * endBlock_);
}

void RepeatSource::ThrowIfFailed() const {
    if (failure_) std::rethrow_exception(failure_);
}

int RepeatSource::Rewind(void* user) noexcept {
    auto& source = *static_cast<RepeatSource*>(user);
    try {
        source.Restart();
        return 0;
    } catch (...) {
        source.failure_ = std::current_exception();
        return -1;
    }
}

std::ptrdiff_t RepeatSource::Read(void* user, std::int16_t* samples, std::size_t blocks) noexcept {
    auto& source = *static_cast<RepeatSource*>(user);
    try {
        return static_cast<std::ptrdiff_t>(source.Fill(samples, blocks));
    } catch (...) {
        source.failure_ = std::current_exception();
        return -1;
    }
}

void RepeatSource::Restart() {
    // The stream refers to the reader it replaces, so it goes first.
    stream_.reset();
    reader_ = input_.open();
    stream_.emplace(*reader_, input_.path);
    stream_->Add(input_.settings);
    pending_.clear();
    taken_ = 0;
    ended_ = false;
    counted_ = 0;
}

std::size_t RepeatSource::Fill(std::int16_t* samples, std::size_t blocks) {
    const std::size_t wanted = blocks * PELORIN_BLOCK_SAMPLES;
    if (pending_.size() - taken_ < wanted && !ended_) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken_));
        taken_ = 0;
        while (pending_.size() < wanted && !ended_) {
            ended_ = !stream_->ReadChunk([this](std::size_t, std::span<const std::int16_t> chunk) {
                pending_.insert(pending_.end(), chunk.begin(), chunk.end());
            });
        }
    }
    const std::size_t count = std::min(wanted, pending_.size() - taken_);
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(taken_), count, samples);
    taken_ += count;
    // The sound's last block, padded with zeros as the real encode pads it.
    const std::size_t whole = (count + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES;
    std::fill(samples + count, samples + whole * PELORIN_BLOCK_SAMPLES, std::int16_t{0});
    const auto counted = std::min(static_cast<std::int64_t>(whole), endBlock_ - counted_);
    counted_ += counted;
    countedInAll_ += counted;
    if (input_.blocks != nullptr) input_.blocks->AddDone(counted);
    return whole;
}

}  // namespace pelorin::tool

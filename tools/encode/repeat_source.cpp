#include "repeat_source.h"

#include <algorithm>

namespace pelorin::tool {

RepeatSource::RepeatSource(const PassInput& input, std::size_t endBlock)
    : input_(input), endBlock_(static_cast<std::int64_t>(endBlock)) {}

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
    stream_.emplace(*reader_, input_.picker, input_.shape, input_.path);
    gain_.emplace(input_.gainDb);
    pending_.clear();
    taken_ = 0;
    ended_ = false;
    counted_ = 0;
    if (input_.blocks != nullptr) input_.blocks->AddTotal(endBlock_);
}

std::size_t RepeatSource::Fill(std::int16_t* samples, std::size_t blocks) {
    const std::size_t wanted = blocks * PELORIN_BLOCK_SAMPLES;
    if (pending_.size() - taken_ < wanted && !ended_) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken_));
        taken_ = 0;
        while (pending_.size() < wanted && !ended_) {
            const std::span<const std::int16_t> chunk = gain_->Apply(stream_->Next());
            ended_ = chunk.empty();
            pending_.insert(pending_.end(), chunk.begin(), chunk.end());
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
    if (input_.blocks != nullptr) input_.blocks->AddDone(counted);
    return whole;
}

}  // namespace pelorin::tool

// The hash a manifest keeps of the frame file it describes, so that decode
// and info can tell a manifest's own frames from any other file of the same
// name: XXH3-64 of every byte, fed a chunk at a time as the frames are
// written or read, so that memory stays the same whatever the file's length.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace pelorin::pipeline {

class ContentHash {
public:
    ContentHash();
    ~ContentHash();
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;
    ContentHash(ContentHash&&) noexcept;
    ContentHash& operator=(ContentHash&&) noexcept;

    void Update(std::span<const std::uint8_t> bytes);
    // The hash of every byte given so far; more may follow.
    std::uint64_t Digest() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A hash as a manifest writes it: 16 lower-case hexadecimal digits, so
// that JSON readers whose numbers are doubles keep all 64 bits.
std::string HashText(std::uint64_t hash);
// The hash that text holds, or none when it is not 16 hexadecimal digits.
std::optional<std::uint64_t> HashFromText(const std::string& text);

}  // namespace pelorin::pipeline

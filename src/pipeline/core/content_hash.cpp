// ContentHash over libxxhash's streaming XXH3 state. The state is kept
// behind a pointer so that xxhash.h stays out of every header.
#include "pipeline/core/content_hash.h"

#include <xxhash.h>

#include <new>

namespace pelorin::pipeline {

struct ContentHash::State {
    XXH3_state_t* xxh = nullptr;
    // Also runs when the constructor throws below, since state_ is already built by then;
    // XXH3_freeState accepts the null that xxh still holds.
    ~State() { XXH3_freeState(xxh); }
};

ContentHash::ContentHash() : state_(std::make_unique<State>()) {
    state_->xxh = XXH3_createState();
    if (state_->xxh == nullptr) throw std::bad_alloc();
    XXH3_64bits_reset(state_->xxh);
}

// Defaulted here rather than in the header because unique_ptr can only delete a State whose
// definition is visible.
ContentHash::~ContentHash() = default;
ContentHash::ContentHash(ContentHash&&) noexcept = default;
ContentHash& ContentHash::operator=(ContentHash&&) noexcept = default;

void ContentHash::Update(std::span<const std::uint8_t> bytes) {
    // An empty span may carry a null pointer, so it never reaches the library.
    if (!bytes.empty()) XXH3_64bits_update(state_->xxh, bytes.data(), bytes.size());
}

std::uint64_t ContentHash::Digest() const { return XXH3_64bits_digest(state_->xxh); }

std::string HashText(std::uint64_t hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Filled from the last digit back, four bits a step, so leading zeros stay: 0x1f gives
    // fourteen zeros, then 1f.
    for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = kDigits[hash & 0xf];
    return text;
}

std::optional<std::uint64_t> HashFromText(const std::string& text) {
    if (text.size() != 16) return std::nullopt;
    std::uint64_t hash = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        // Upper-case digits are refused too, as HashText writes none.
        if (digit < 0) return std::nullopt;
        hash = hash << 4 | static_cast<std::uint64_t>(digit);
    }
    return hash;
}

}  // namespace pelorin::pipeline

// What ties a manifest to its frame file: the hash of the frame file's bytes,
// fed in any chunks, and the checks of size, hash and length that decide
// whether a manifest describes the frames beside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/core/content_hash.h"
#include "pipeline/core/manifest.h"
#include "pipeline/core/pipeline_error.h"

namespace pelorin::pipeline {
namespace {

std::vector<std::uint8_t> Bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

std::uint64_t HashInChunks(const std::vector<std::uint8_t>& bytes, std::size_t chunk) {
    ContentHash hash;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        hash.Update(std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at)));
    }
    return hash.Digest();
}

TEST(ContentHash, AnyChunkingGivesTheHashOfTheWholeAndEveryByteCounts) {
    // XXH3-64 of no bytes, as its authors publish it.
    EXPECT_EQ(ContentHash().Digest(), 0x2D06800538D394C2ull);
    const std::vector<std::uint8_t> bytes = Bytes(5000);  // past XXH3's internal 256-byte stripes
    const std::uint64_t whole = HashInChunks(bytes, bytes.size());
    for (const std::size_t chunk : {1u, 15u, 16u, 240u, 257u, 4096u}) {
        EXPECT_EQ(HashInChunks(bytes, chunk), whole) << chunk;
    }
    for (const std::size_t at : {0u, 2500u, 4999u}) {
        std::vector<std::uint8_t> changed = bytes;
        changed[at] ^= 1;
        EXPECT_NE(HashInChunks(changed, 16), whole) << at;
    }
}

TEST(ContentHash, TextIsSixteenLowerCaseDigitsBothWays) {
    EXPECT_EQ(HashText(0x2D06800538D394C2ull), "2d06800538d394c2");
    EXPECT_EQ(HashText(1), "0000000000000001");
    EXPECT_EQ(HashFromText("2d06800538d394c2"), 0x2D06800538D394C2ull);
    EXPECT_EQ(HashFromText("ffffffffffffffff"), ~0ull);
    for (const std::string bad : {"", "2d06800538d394c", "2d06800538d394c20", "2D06800538D394C2",
                                  "2d06800538d394cg", " d06800538d394c2", "0x06800538d394c2"}) {
        EXPECT_FALSE(HashFromText(bad)) << bad;
    }
}

ManifestEntry Entry(std::uint64_t frameBytes, std::optional<std::uint64_t> hash, std::uint64_t samples = 0) {
    ManifestEntry entry;
    entry.manifestPath = "x.frames.json";
    entry.frameBytes = frameBytes;
    entry.framesHash = hash;
    entry.samples = samples;
    return entry;
}

// The error's file and text, or "" when the check passes.
template <typename Check>
std::string Failure(Check check) {
    try {
        check();
    } catch (const FileError& error) {
        return error.path() + ": " + error.what();
    }
    return "";
}

TEST(CheckFrames, SizeAndHashMustBeTheManifestsOwn) {
    struct Case {
        const char* name;
        ManifestEntry entry;
        std::uint64_t bytes, hash;
        std::string failure;
    };
    const Case cases[] = {
        {"its own", Entry(1616, 7), 1616, 7, ""},
        {"another size", Entry(1616, 7), 3232, 7,
         "x.frames.json: describes another frame file: written for 1,616 bytes, x.frames has 3,232"},
        {"same size, other bytes", Entry(1616, 7), 1616, 8,
         "x.frames.json: describes another frame file: written for bytes of XXH3-64 hash 0000000000000007, "
         "x.frames hashes to 0000000000000008"},
        // A manifest of layout 1 has no hash: its size is all there is to check.
        {"no hash, same size", Entry(1616, std::nullopt), 1616, 8, ""},
        {"no hash, another size", Entry(16, std::nullopt), 0, 8,
         "x.frames.json: describes another frame file: written for 16 bytes, x.frames has 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Failure([&] { CheckFrames(c.entry, "x.frames", c.bytes, c.hash); }), c.failure) << c.name;
    }
}

TEST(CheckDecodedSamples, OnlyTheLastBlocksPaddingMayBeCut) {
    struct Case {
        std::uint64_t claimed, decoded;
        bool fits;
    };
    const Case cases[] = {
        {616, 616, true},  {589, 616, true},  // no padding, and 27 samples of it
        {588, 616, false},                    // a whole block more than the sound: another file
        {617, 616, false}, {0, 0, true},      {0, 28, false},
    };
    for (const Case& c : cases) {
        const std::string failure = Failure([&] { CheckDecodedSamples(Entry(0, 0, c.claimed), "x.frames", c.decoded); });
        EXPECT_EQ(failure.empty(), c.fits) << c.claimed << " of " << c.decoded << ": " << failure;
    }
}

}  // namespace
}  // namespace pelorin::pipeline

// The source's hash taken from the bytes the encode reads, whatever order
// they come in, against the hash of the whole file read on its own: a WAV
// whose last chunk follows its samples, read through the sound reader, and
// reads with gaps, overlaps and repeats fed by hand.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "encode/source_hash.h"
#include "encode/up_to_date.h"
#include "pipeline/sound/sound_file.h"

namespace pelorin::tool {
namespace {

void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void Put(std::vector<std::uint8_t>& out, const char* text) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text[i]));
}

// A mono 16-bit WAV of samples, then a LIST chunk after its data, which
// libsndfile reads at the open, before it seeks back to the samples.
std::vector<std::uint8_t> WavWithTrailingChunk(std::size_t samples) {
    std::mt19937 random(3);
    std::vector<std::uint8_t> wav;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples * 2);
    const std::uint32_t listBytes = 4 + 8 + 10;
    Put(wav, "RIFF");
    Put(wav, 4 + 24 + 8 + dataBytes + 8 + listBytes, 4);
    Put(wav, "WAVE");
    Put(wav, "fmt ");
    Put(wav, 16, 4);
    Put(wav, 1, 2);
    Put(wav, 1, 2);
    Put(wav, 8000, 4);
    Put(wav, 16000, 4);
    Put(wav, 2, 2);
    Put(wav, 16, 2);
    Put(wav, "data");
    Put(wav, dataBytes, 4);
    for (std::size_t n = 0; n < samples; ++n) Put(wav, random() & 0xFFFF, 2);
    Put(wav, "LIST");
    Put(wav, listBytes, 4);
    Put(wav, "INFO");
    Put(wav, "ICMT");
    Put(wav, 10, 4);
    for (const char c : std::string("a comment!")) wav.push_back(static_cast<std::uint8_t>(c));
    return wav;
}

class SourceHashTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/pelorin-source-hash-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        path_ = folder_ + "/sound.wav";
        bytes_ = WavWithTrailingChunk(100000);
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes_.data(), 1, bytes_.size(), file);
        std::fclose(file);
    }
    void TearDown() override {
        std::remove(path_.c_str());
        rmdir(folder_.c_str());
    }
    std::span<const std::uint8_t> Bytes(std::size_t from, std::size_t to) const {
        return std::span(bytes_).subspan(from, to - from);
    }

    std::string folder_;
    std::string path_;
    std::vector<std::uint8_t> bytes_;
};

TEST_F(SourceHashTest, TheSoundReadersBytesGiveTheWholeFilesHash) {
    SourceHash hash;
    pipeline::SoundReader reader(path_, [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        hash.Observe(offset, bytes);
    });
    std::vector<std::int16_t> samples(4096);
    std::size_t read = 0;
    while (const std::size_t got = reader.Read(samples)) read += got;
    EXPECT_EQ(read, 100000u);
    EXPECT_EQ(hash.Digest(path_), HashOfFile(path_));
}

TEST_F(SourceHashTest, ReadsInAnyOrderGiveTheWholeFilesHash) {
    const std::size_t size = bytes_.size();
    struct Read {
        std::size_t from;
        std::size_t to;
    };
    const std::vector<std::vector<Read>> orders = {
        {},                                                      // nothing seen: all read at the end
        {{0, size}},                                             // one read
        {{0, 44}, {size - 30, size}, {44, 5000}, {5000, size}},  // the trailing chunk first, past a gap
        {{0, 1000}, {500, 3000}, {0, 10}, {2999, 7000}},         // overlaps and a read again
        {{0, 100}, {200, 300}},                                  // a gap never filled
    };
    for (std::size_t o = 0; o < orders.size(); ++o) {
        SourceHash hash;
        if (o > 0) {
            for (const Read& read : orders[o]) hash.Observe(read.from, Bytes(read.from, read.to));
        }
        EXPECT_EQ(hash.Digest(path_), HashOfFile(path_)) << "order " << o;
    }
}

}  // namespace
}  // namespace pelorin::tool

/*
 * Moves test vectors between disk and memory and runs them through the codec. ReadManifest and
 * ManifestLine are the two directions of one text format, and the sample functions add a fixed
 * byte order on top of ReadBytes and WriteBytes. The three encode functions take different calls
 * to the same layout, one frame per block and then an end frame, so their results can be compared
 * byte for byte with one file. File and format faults are thrown as std::runtime_error with the
 * name of the file.
 */
#include "vector_files.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace pelorin::vectors {
namespace {

// Cuts a comment off, whether it fills the line or follows the fields. Spaces stay, since the
// field reads in ReadManifest skip them.
std::string Trimmed(const std::string& line) {
    const std::size_t hash = line.find('#');
    return hash == std::string::npos ? line : line.substr(0, hash);
}

// Turns "0,1,-1" into three kinds. Faults leave as std::invalid_argument or, from std::stol,
// std::out_of_range; ReadManifest catches both by their base and adds the line number.
std::vector<BlockKind> ParseKinds(const std::string& text) {
    std::vector<BlockKind> kinds;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        std::size_t used = 0;
        const long value = std::stol(item, &used);
        // std::stol stops at the first character it cannot use, so "3x" gives 3 with used at 1 of
        // 2 and is refused here.
        if (used != item.size() || value < -32768 || value > 32767) throw std::invalid_argument(item);
        kinds.push_back(static_cast<BlockKind>(value));
    }
    // The encode functions take i % kinds.size(), so the list must not be empty.
    if (kinds.empty()) throw std::invalid_argument(text);
    return kinds;
}

}  // namespace

std::vector<Vector> ReadManifest(const std::string& directory) {
    const std::string path = directory + "/" + kManifestName;
    std::ifstream file(path);
    if (!file) throw std::runtime_error(path + ": cannot be read");
    std::vector<Vector> vectors;
    std::string line;
    // Blank and comment lines are counted too, so the number in an error is the line's place in
    // the file.
    for (int number = 1; std::getline(file, line); ++number) {
        std::istringstream fields(Trimmed(line));
        std::string frames, input, mode, kinds, decoded, extra;
        if (!(fields >> frames)) continue;
        // The sixth read must fail: a line with a field too many is refused like one with too few.
        if (!(fields >> input >> mode >> kinds >> decoded) || (fields >> extra)) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": expected five fields");
        }
        if (input == "-") {
            if (mode != "-" || kinds != "-") {
                throw std::runtime_error(path + ":" + std::to_string(number) + ": a mode or kinds without an input");
            }
            // The empty input name is the mark callers test for; the mode of 0 and the empty kinds
            // are only fillers and must not reach an encode function.
            vectors.push_back({frames, "", 0, {}, decoded});
            continue;
        }
        try {
            vectors.push_back({frames, input, static_cast<WeightingMode>(std::stoi(mode)), ParseKinds(kinds), decoded});
        } catch (const std::logic_error&) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": bad mode or kinds");
        }
    }
    // Without this a manifest of comments alone would let a checker finish with nothing checked
    // and no failure.
    if (vectors.empty()) throw std::runtime_error(path + ": lists no vectors");
    return vectors;
}

// The kinds are joined without spaces because a space would start a new field. File names must
// likewise hold no space and no '#' to be read back whole.
std::string ManifestLine(const Vector& vector) {
    if (vector.input.empty()) return vector.frames + " - - - " + vector.decoded;
    std::string kinds;
    for (BlockKind kind : vector.kinds) {
        if (!kinds.empty()) kinds += ',';
        kinds += std::to_string(kind);
    }
    return vector.frames + " " + vector.input + " " + std::to_string(vector.mode) + " " + kinds + " " +
           vector.decoded;
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error(path + ": cannot be read");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw std::runtime_error(path + ": read error");
    return bytes;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing first brings out errors in data still buffered, which the destructor would drop. A
    // failed open is caught here too, as the stream is then already in a failed state.
    if (!file.flush()) throw std::runtime_error(path + ": cannot be written");
}

Samples ReadSamples(const std::string& path) {
    const Bytes bytes = ReadBytes(path);
    if (bytes.size() % 2 != 0) throw std::runtime_error(path + ": odd number of bytes");
    Samples samples(bytes.size() / 2);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        // The low byte comes first: FE FF gives 0xFFFE, or 65534, and taking away 0x10000 makes it
        // -2. Working on values rather than copying memory keeps the host's byte order out of it.
        const unsigned word = static_cast<unsigned>(bytes[2 * n] | bytes[2 * n + 1] << 8);
        samples[n] = static_cast<std::int16_t>(word >= 0x8000u ? static_cast<int>(word) - 0x10000 : static_cast<int>(word));
    }
    return samples;
}

void WriteSamples(const std::string& path, const Samples& samples) {
    Bytes bytes;
    bytes.reserve(samples.size() * 2);
    for (std::int16_t sample : samples) {
        const auto word = static_cast<std::uint16_t>(sample);
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    WriteBytes(path, bytes);
}

ProcessWideEncoder LinkedProcessWideEncoder() { return {&PelorinInit, &Pelorin, &PelorinFin}; }

namespace {

// An empty input passes as 0 blocks, and its stream is then the end frame alone.
std::size_t BlockCount(const Vector& vector, const Samples& input) {
    if (input.size() % PELORIN_BLOCK_SAMPLES != 0) {
        throw std::runtime_error(vector.input + ": not a whole number of blocks");
    }
    return input.size() / PELORIN_BLOCK_SAMPLES;
}

void Append(Bytes& frames, const std::uint8_t* frame) { frames.insert(frames.end(), frame, frame + PELORIN_FRAME_BYTES); }

}  // namespace

Bytes EncodeProcessWide(const ProcessWideEncoder& encoder, const Vector& vector, const Samples& input) {
    const std::size_t blocks = BlockCount(vector, input);
    Bytes frames;
    // Zeroed once and kept across the loop, because some kinds leave the header bytes as they were
    // and their frames then carry those of the frame before. A fresh buffer for each block would
    // change the output.
    std::uint16_t words[PELORIN_FRAME_BYTES / 2] = {};
    std::uint8_t bytes[PELORIN_FRAME_BYTES];
    encoder.init(vector.mode);
    for (std::size_t i = 0; i < blocks; ++i) {
        encoder.block(input.data() + i * PELORIN_BLOCK_SAMPLES, words, vector.kinds[i % vector.kinds.size()]);
        // The frame is the words' bytes as they lie in memory, so they are copied without any
        // swap.
        std::memcpy(bytes, words, sizeof bytes);
        Append(frames, bytes);
    }
    encoder.fin(words);
    std::memcpy(bytes, words, sizeof bytes);
    Append(frames, bytes);
    return frames;
}

Bytes EncodeCallerOwned(const Vector& vector, const Samples& input) {
    const std::size_t blocks = BlockCount(vector, input);
    Bytes frames;
    // One buffer for the whole stream, zeroed only here, to match EncodeProcessWide on kinds that
    // keep the old header bytes.
    std::uint8_t frame[PELORIN_FRAME_BYTES] = {};
    PelorinEncoder encoder;
    PelorinEncoderReset(&encoder);
    PelorinEncoderInit(&encoder, vector.mode);
    for (std::size_t i = 0; i < blocks; ++i) {
        PelorinEncoderBlock(&encoder, input.data() + i * PELORIN_BLOCK_SAMPLES, frame,
                            vector.kinds[i % vector.kinds.size()]);
        Append(frames, frame);
    }
    PelorinEncoderFin(frame);
    Append(frames, frame);
    return frames;
}

std::vector<Bytes> EncodeInBuffers(const Vector* vectors, const Samples* inputs, std::size_t streamCount) {
    // The first input sets the block count for all the streams, so the others must be as long.
    const std::size_t blocks = BlockCount(vectors[0], inputs[0]);
    // Sized in full, end frame included, before out takes pointers into it. With 16-byte frames,
    // 10 blocks need 176 bytes and the end frame goes at byte 160.
    std::vector<Bytes> frames(streamCount, Bytes((blocks + 1) * PELORIN_FRAME_BYTES));
    // This must not grow later either, since states points at its elements.
    std::vector<PelorinEncoder> encoders(streamCount);
    std::vector<PelorinEncoder*> states;
    std::vector<const std::int16_t*> samples;
    std::vector<std::uint8_t*> out;
    for (std::size_t k = 0; k < streamCount; ++k) {
        PelorinEncoderReset(&encoders[k]);
        PelorinEncoderInit(&encoders[k], vectors[k].mode);
        states.push_back(&encoders[k]);
        samples.push_back(inputs[k].data());
        out.push_back(frames[k].data());
    }
    if (streamCount == 1) {
        PelorinEncoderBlocks(states[0], samples[0], blocks, out[0], vectors[0].kinds[0]);
    } else {
        PelorinEncoderBlocksInterleaved(states.data(), streamCount, samples.data(), blocks, out.data(),
                                        vectors[0].kinds[0]);
    }
    for (Bytes& stream : frames) PelorinEncoderFin(stream.data() + blocks * PELORIN_FRAME_BYTES);
    return frames;
}

Samples DecodeStream(const Bytes& frames, PelorinDecodeStatus& stoppedAt) {
    const std::size_t frameCount = frames.size() / PELORIN_FRAME_BYTES;
    // Makes room for one block per frame, then cuts the result to the blocks the decoder reports,
    // so no unused zeros reach the comparison.
    Samples samples(frameCount * PELORIN_BLOCK_SAMPLES);
    PelorinDecoder decoder;
    PelorinDecoderReset(&decoder);
    std::size_t blocks = 0;
    stoppedAt = PelorinDecodeFrames(&decoder, frames.data(), frameCount, samples.data(), &blocks);
    samples.resize(blocks * PELORIN_BLOCK_SAMPLES);
    return samples;
}

}  // namespace pelorin::vectors

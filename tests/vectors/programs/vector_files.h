// The published test vectors as files: the manifest that lists them, raw
// little-endian PCM and frame files, and the procedures that turn an input
// into frames and frames into samples, exactly as the vectors' README
// describes them. Shared by the generator and by every checker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pelorin.h"

namespace pelorin::vectors {

using Samples = std::vector<std::int16_t>;
using Bytes = std::vector<std::uint8_t>;

// One line of the manifest: a frame file, the input it encodes, how, and the
// decoder's output for it. Frames made for the decoder alone, not by the
// encoder, have no input ("-" in the manifest for input, mode and kinds).
struct Vector {
    std::string frames;   // file name of the frames
    std::string input;    // file name of the input samples, or empty
    WeightingMode mode;   // the argument of PelorinInit
    std::vector<BlockKind> kinds;  // block i has kinds[i % kinds.size()]
    std::string decoded;  // file name of the decoded samples
};

inline constexpr const char* kManifestName = "vectors.txt";

// Reads DIR/vectors.txt; throws std::runtime_error naming the line at fault.
std::vector<Vector> ReadManifest(const std::string& directory);
// One manifest line as ReadManifest reads it back.
std::string ManifestLine(const Vector& vector);

// Whole files; throw std::runtime_error naming the file.
Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
// Signed 16-bit samples, little-endian whatever the host's byte order.
Samples ReadSamples(const std::string& path);
void WriteSamples(const std::string& path, const Samples& samples);

// The process-wide block API, as linked in or as found in a loaded module.
struct ProcessWideEncoder {
    decltype(&PelorinInit) init;
    decltype(&Pelorin) block;
    decltype(&PelorinFin) fin;
};
ProcessWideEncoder LinkedProcessWideEncoder();

// The frames of one stream: Init with the vector's mode, every block of the
// input (a whole number of blocks) with its kind into one 16-byte buffer
// that the host reuses (zero before the first block), then the end frame.
Bytes EncodeProcessWide(const ProcessWideEncoder& encoder, const Vector& vector, const Samples& input);
// The same through a caller-owned PelorinEncoder.
Bytes EncodeCallerOwned(const Vector& vector, const Samples& input);
// For vectors of one block kind: the same frames through the calls that take
// many blocks at once, where a port runs its fastest paths. streamCount of
// them (1 to 4, with inputs of one length) through one
// PelorinEncoderBlocksInterleaved call, or one alone through
// PelorinEncoderBlocks when streamCount is 1: the frames of each, the end
// frame after them.
std::vector<Bytes> EncodeInBuffers(const Vector* vectors, const Samples* inputs, std::size_t streamCount);

// The decoder's samples for one stream: from an empty history up to the end
// frame (or the first frame the decoder refuses). Reports the status it
// stopped at.
Samples DecodeStream(const Bytes& frames, PelorinDecodeStatus& stoppedAt);

}  // namespace pelorin::vectors

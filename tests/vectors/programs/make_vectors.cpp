// Writes the published test vectors into a directory: each input, the
// manifest, the standard encoder's frames of each vector and the decoder's
// samples for them. scripts/make-vectors.sh runs it and adds the checksums.
//
// Usage: pelorin_make_vectors DIR
#include <cstdio>
#include <exception>
#include <functional>

#include "vector_files.h"
#include "vector_signals.h"

namespace pelorin::vectors {
namespace {

struct Input {
    const char* name;
    std::function<Samples()> make;
};

int Run(const std::string& directory) {
    const Input inputs[] = {
        {"silence", Silence},   {"extremes", FullScaleExtremes}, {"clip", ClipCases},
        {"sweep", Sweep},       {"noise", Noise},                {"music", MusicLike},
    };
    const auto plain = [](const std::string& name, const std::string& input, int mode) {
        return Vector{name + ".frames", input + ".pcm", static_cast<WeightingMode>(mode), {PELORIN_KIND_FLAGS_00},
                      name + ".decoded.pcm"};
    };
    std::vector<Vector> vectors = {
        plain("silence", "silence", 1), plain("extremes", "extremes", 1), plain("clip", "clip", 1),
        plain("sweep", "sweep", 1),     plain("noise", "noise", 1),
    };
    for (int mode = 1; mode <= 4; ++mode) {
        vectors.push_back(plain(std::string("music-mode") + std::to_string(mode), "music", mode));
    }
    // Every block kind in turn, with three kinds that keep the header
    // (-1, 5 and 256): those frames carry the bytes 0 and 1 of the frame
    // before them, left in the reused buffer.
    vectors.push_back({"kinds.frames", "music.pcm", 1, {0, 1, 2, 3, 4, -1, 5, 256}, "kinds.decoded.pcm"});

    for (const Input& input : inputs) WriteSamples(directory + "/" + input.name + ".pcm", input.make());
    // The decoder's own vector: frames it must take that no encoder writes.
    WriteBytes(directory + "/decoder.frames", DecoderFrames());
    vectors.push_back({"decoder.frames", "", 0, {}, "decoder.decoded.pcm"});

    std::string manifest =
        "# The test vectors: frames, input, weighting mode, block kinds (block i has\n"
        "# the (i mod n)-th of the n kinds listed), decoded samples. See README.md.\n";
    for (const Vector& vector : vectors) {
        Bytes frames;
        if (vector.input.empty()) {
            frames = ReadBytes(directory + "/" + vector.frames);
        } else {
            frames = EncodeCallerOwned(vector, ReadSamples(directory + "/" + vector.input));
            WriteBytes(directory + "/" + vector.frames, frames);
        }
        PelorinDecodeStatus stoppedAt;
        WriteSamples(directory + "/" + vector.decoded, DecodeStream(frames, stoppedAt));
        if (stoppedAt != PELORIN_DECODE_END) {
            std::fprintf(stderr, "make_vectors: %s: the decoder stops at a %s\n", vector.frames.c_str(),
                         PelorinDecodeStatusText(stoppedAt));
            return 1;
        }
        manifest += ManifestLine(vector) + "\n";
    }
    WriteBytes(directory + "/" + kManifestName, Bytes(manifest.begin(), manifest.end()));
    std::printf("make_vectors: %zu vectors written to %s\n", vectors.size(), directory.c_str());
    return 0;
}

}  // namespace
}  // namespace pelorin::vectors

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pelorin_make_vectors DIR\n");
        return 2;
    }
    try {
        return pelorin::vectors::Run(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_vectors: %s\n", error.what());
        return 1;
    }
}

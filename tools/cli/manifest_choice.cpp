/*
 * Opens frames for reading and, once they are decoded, checks their length against the manifest
 * entry that came with them. A manifest problem met in either step is thrown again as a FileError
 * for the same path, with kWayOut added to its text.
 */
#include "cli/manifest_choice.h"

#include <memory>

#include "output/progress.h"
#include "cli/tool_error.h"

namespace pelorin::tool {

namespace {

const char* const kWayOut = "; encode again, or read the frames alone with --no-manifest --rate HZ";

}  // namespace

pipeline::CheckedFrames FramesToRead(bool noManifest, const std::string& framesPath,
                                     const pipeline::BatchManifest* batch) {
    // The empty entry makes CheckDecodedLength return at once.
    if (noManifest) return {std::nullopt, std::make_unique<pipeline::FrameReader>(framesPath)};
    try {
        return pipeline::OpenCheckedFrames(framesPath, batch, PrintError);
    } catch (const pipeline::FileError& error) {
        // The frames themselves may be fine: only the manifest is in the way.
        const bool manifestProblem = error.path() == pipeline::BesideManifestName(framesPath) ||
                                     (batch != nullptr && error.path() == batch->Path());
        // A bare throw passes the error on as it was, since reading without the manifest cures no
        // fault of the frame file itself.
        if (!manifestProblem) throw;
        throw pipeline::FileError(error.path(), error.what() + std::string(kWayOut));
    }
}

void CheckDecodedLength(const std::optional<pipeline::ManifestEntry>& manifest, const std::string& framesPath,
                        std::uint64_t decodedSamples) {
    if (!manifest) return;
    try {
        pipeline::CheckDecodedSamples(*manifest, framesPath, decodedSamples);
    } catch (const pipeline::FileError& error) {
        throw pipeline::FileError(error.path(), error.what() + std::string(kWayOut));
    }
}

}  // namespace pelorin::tool

// The manifest decode and info read a frame file by: the one beside it, a
// batch manifest's record, or none with --no-manifest. A manifest that
// cannot be used for the file is an error that names the way past it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/core/manifest.h"

namespace pelorin::tool {

// The frame file opened with its manifest (pipeline::OpenCheckedFrames):
// none with noManifest, or when the file has none; a FileError naming the
// manifest, with --no-manifest --rate HZ as the way out, when it is stale
// or unreadable.
pipeline::CheckedFrames FramesToRead(bool noManifest, const std::string& framesPath,
                                     const pipeline::BatchManifest* batch);

// The frames' decoded length against the manifest's, once they are read, with
// the same way out when they disagree.
void CheckDecodedLength(const std::optional<pipeline::ManifestEntry>& manifest, const std::string& framesPath,
                        std::uint64_t decodedSamples);

}  // namespace pelorin::tool

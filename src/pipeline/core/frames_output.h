// A stream's frame file and the manifest beside it, written as `pelorin
// encode` writes them: the frames as the encoder sends them, measured and
// hashed on the way, the manifest's record made from what they gave, and
// both put in place together once complete, or neither. For a door that
// encodes samples it was handed rather than a sound file it reads
// (Python's pelorin.write): what such a door writes is what the command
// writes for the same samples read from standard input.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "pipeline/core/atomic_output.h"
#include "pipeline/core/content_hash.h"
#include "pipeline/core/encode_measure.h"
#include "pipeline/core/file_report.h"
#include "pipeline/core/setting_spelling.h"

namespace pelorin::pipeline {

class FramesOutput {
public:
    // Opens the outputs (a FileError names the one that cannot be made).
    // report names the source and the frame file (output) and says how the
    // stream is encoded: rate, channel, quality, mode, endFrame.
    // spell names settings in the report's warnings as the door does.
    FramesOutput(FileReport report, bool besideManifest, SettingSpelling spell);

    // The samples as they go to the encoder, in order.
    void Samples(std::span<const std::int16_t> samples);
    // The frames as the encoder sends them, in order.
    void Frames(std::span<const std::uint8_t> frames);
    // Once the encoder has finished: completes the report (its warnings
    // too), writes the manifest, and puts the files in place. Without a
    // manifest, one left beside the frame file by an earlier run goes, as
    // it describes other frames.
    const FileReport& Commit();

private:
    FileReport report_;
    SettingSpelling spell_;
    AtomicOutput frames_;
    std::unique_ptr<AtomicOutput> manifest_;
    EncodeMeasure measure_;
    ContentHash hash_;
    std::int64_t framesWritten_ = 0;  // the end frame too
};

}  // namespace pelorin::pipeline

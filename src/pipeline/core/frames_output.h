// A stream's frame file and the manifest beside it, written as `pelorin
// encode` writes them: the frames as the encoder sends them, measured and
// hashed on the way, the manifest's record made from what they gave, and
// both put in place together once complete, or neither. The command writes
// each stream of a sound through one, and commits a sound's outputs
// together and many sounds' in groups (commit_group.h); a door that encodes
// samples it was handed rather than a sound file it reads (Python's
// pelorin.write) commits its one stream with Commit(): what such a door
// writes is what the command writes for the same samples read from
// standard input.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pipeline/core/atomic_output.h"
#include "pipeline/core/content_hash.h"
#include "pipeline/core/encode_measure.h"
#include "pipeline/core/file_report.h"
#include "pipeline/core/setting_spelling.h"

namespace pelorin::pipeline {

// Why framesPath can have no manifest beside it (NAME.frames.json too long
// a name for the file system), in words that end with the ways past it, the
// setting spelled by spell as the door spells it; "" when it can. Frames
// without their manifest would be written only to be hard to use (no rate,
// no true length, nothing for --update to compare), so every door refuses
// them before anything is written, as it refuses a manifest name that is
// no file of its own.
std::string BesideManifestProblem(const std::string& framesPath, const SettingSpelling& spell);

// The warning of a door that asked for a manifest beside frames that go to
// a device or FIFO, where a file would be litter.
inline constexpr const char* kNoManifestBesideStream = "no manifest written beside a device or FIFO";

class FramesOutput {
public:
    // Opens the frame file (a FileError names it when it cannot be made).
    // report names the source and the frame file (output) and says how the
    // stream is encoded: rate, channel, quality, mode, endFrame.
    // spell names settings in the report's warnings as the door does.
    FramesOutput(FileReport report, SettingSpelling spell);
    // The same, and with besideManifest the manifest beside the frame file,
    // which must be a regular file or none, not the frame file itself
    // through a link, and have a name the file system takes
    // (BesideManifestProblem): a FileError names it otherwise. Frames that
    // the opened descriptor shows go to a device or FIFO get none, with a
    // warning (kNoManifestBesideStream).
    FramesOutput(FileReport report, bool besideManifest, SettingSpelling spell);

    // The samples as they go to the encoder, in order.
    void Samples(std::span<const std::int16_t> samples);
    // The frames as the encoder sends them, in order.
    void Frames(std::span<const std::uint8_t> frames);
    // Frames written so far, the end frame too.
    std::int64_t FramesWritten() const { return framesWritten_; }
    // The report, for the caller to add to until it is complete.
    FileReport& Report() { return report_; }
    bool HasManifest() const { return manifest_ != nullptr; }
    // Whether the frames go straight to a device, a FIFO or standard output,
    // as the descriptor opened for them shows; until Release().
    bool ToStream() const { return !frames_->Seekable(); }

    // Once the encoder has finished: completes the report from the frames
    // (its warnings too, after any the caller added).
    void CompleteReport();
    // Then, with the caller's last additions made, the manifest's record.
    void WriteManifest();
    // The outputs, complete and none of them in place: the frame file, then
    // its manifest if it has one.
    std::vector<std::unique_ptr<AtomicOutput>> Release();

    // For a door with one stream: completes the report, writes the
    // manifest, and puts the files in place. Without a manifest, one left
    // beside the frame file by an earlier run goes, as it describes other
    // frames.
    const FileReport& Commit();

private:
    FileReport report_;
    SettingSpelling spell_;
    std::unique_ptr<AtomicOutput> frames_;
    std::unique_ptr<AtomicOutput> manifest_;
    EncodeMeasure measure_;
    ContentHash hash_;
    std::int64_t framesWritten_ = 0;  // the end frame too
};

}  // namespace pelorin::pipeline

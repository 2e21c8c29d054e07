#include "pipeline/core/frames_output.h"

#include <utility>

#include "pelorin.h"
#include "pipeline/core/encode_report.h"
#include "pipeline/core/manifest.h"
#include "pipeline/core/name_length.h"
#include "pipeline/core/paths.h"
#include "pipeline/core/pipeline_error.h"

namespace pelorin::pipeline {
namespace {

// Whether two outputs' targets (links followed) are one file, which need
// not exist yet: the same file, or the same name in the same directory.
// Both were opened just now, so each knows the file it replaces.
bool OneFile(const AtomicOutput& a, const AtomicOutput& b) {
    if (a.Replaces() && a.Replaces() == b.Replaces()) return true;
    const std::string& first = a.Target();
    const std::string& second = b.Target();
    return NameOf(first) == NameOf(second) && IsSameFile(DirectoryOf(first), DirectoryOf(second));
}

// A frame file whose name cannot be made fails before the encode, not at
// the rename after it.
const std::string& Makeable(const std::string& output) {
    if (output == kStandardStream) return output;
    if (const std::string problem = NameLengthProblem(output); !problem.empty()) throw FileError(output, problem);
    return output;
}

}  // namespace

std::string BesideManifestProblem(const std::string& framesPath, const SettingSpelling& spell) {
    const std::string problem = NameLengthProblem(BesideManifestName(framesPath));
    if (problem.empty()) return "";
    return problem + "; name a shorter frame file, or write it without a manifest (" + spell("no-manifest", "") + ")";
}

FramesOutput::FramesOutput(FileReport report, SettingSpelling spell)
    : report_(std::move(report)), spell_(std::move(spell)),
      frames_(std::make_unique<AtomicOutput>(Makeable(report_.output))) {}

FramesOutput::FramesOutput(FileReport report, bool besideManifest, SettingSpelling spell)
    : FramesOutput(std::move(report), std::move(spell)) {
    if (!besideManifest) return;
    if (ToStream()) {
        report_.warnings.push_back(kNoManifestBesideStream);
        return;
    }
    // A file of its own, as the command's manifests are: a FIFO in its place
    // would hold the write until something read it, and a link to /dev/null
    // would swallow the record while the write reported success.
    const std::string name = BesideManifestName(report_.output);
    if (const std::string problem = BesideManifestProblem(report_.output, spell_); !problem.empty()) {
        throw FileError(name, problem);
    }
    manifest_ = std::make_unique<AtomicOutput>(name, AtomicOutput::RegularFile{"manifest"});
    // A manifest name that links to the frame file (or a frame file that
    // links to its manifest's name) would put the record in place of the frames.
    if (OneFile(*frames_, *manifest_)) {
        throw FileError(name, "is the frame file " + report_.output + " itself, through a link: the manifest "
                              "would replace the frames; name another frame file");
    }
}

void FramesOutput::Samples(std::span<const std::int16_t> samples) {
    measure_.Encoded(samples);
    report_.samples += static_cast<std::int64_t>(samples.size());
}

void FramesOutput::Frames(std::span<const std::uint8_t> frames) {
    frames_->Write(frames);
    measure_.Frames(frames);
    hash_.Update(frames);
    report_.frameBytes += frames.size();
    framesWritten_ += static_cast<std::int64_t>(frames.size() / PELORIN_FRAME_BYTES);
}

void FramesOutput::CompleteReport() {
    // The end frame, written last, is not a block.
    report_.blocks = framesWritten_ - (report_.endFrame ? 1 : 0);
    report_.paddingSamples = report_.blocks * PELORIN_BLOCK_SAMPLES - report_.samples;
    report_.snrDb = measure_.SnrDb();
    report_.peakError = measure_.PeakError();
    report_.judgedBlocks = measure_.JudgedBlocks();
    report_.poorBlocks = measure_.PoorBlocks();
    report_.framesHash = hash_.Digest();
    const std::vector<std::string> found = EncodeWarnings(report_, spell_);
    report_.warnings.insert(report_.warnings.end(), found.begin(), found.end());
}

void FramesOutput::WriteManifest() {
    if (!manifest_) return;
    const std::string text = ManifestText(report_);
    manifest_->Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::vector<std::unique_ptr<AtomicOutput>> FramesOutput::Release() {
    std::vector<std::unique_ptr<AtomicOutput>> outputs;
    outputs.push_back(std::move(frames_));
    if (manifest_) outputs.push_back(std::move(manifest_));
    return outputs;
}

const FileReport& FramesOutput::Commit() {
    CompleteReport();
    WriteManifest();
    // The frame file and its manifest go in as one step, or neither, as the command's do.
    // A manifest left beside frames written to a file without one describes other frames.
    const bool bare = !HasManifest() && !ToStream();
    const std::vector<std::unique_ptr<AtomicOutput>> owned = Release();
    std::vector<AtomicOutput*> outputs;
    for (const auto& output : owned) outputs.push_back(output.get());
    const CommitLock lock({outputs.begin(), outputs.end()});
    CommitTogether(outputs);
    if (bare) RemoveOldBesideManifest(report_.output);
    return report_;
}

}  // namespace pelorin::pipeline

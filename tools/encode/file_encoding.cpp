#include "file_encoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "encode/pipe_relay.h"
#include "encode/up_to_date.h"
#include "pipeline/core/content_hash.h"
#include "pipeline/core/frames_output.h"
#include "pipeline/core/quality_names.h"
#include "pipeline/core/manifest.h"
#include "output/output_directories.h"
#include "output/output_names.h"
#include "pipeline/core/paths.h"
#include "repeat_setup.h"
#include "seam_probe.h"
#include "source_hash.h"
#include "cli/tool_error.h"
#include "pipeline/core/stream_bounds.h"

namespace pelorin::tool {
namespace {

// The pipe or FIFO path names, opened for the relay; none for anything else,
// which the reader opens itself.
pipeline::UniqueFd PipeOf(const std::string& path) {
    struct stat info {};
    if (path == pipeline::kStandardStream) {
        if (fstat(STDIN_FILENO, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) return {};
        return pipeline::UniqueFd(dup(STDIN_FILENO));
    }
    if (stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return {};
    return pipeline::UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// A manifest, beside the frames or of the batch, will hold the stream's
// record, and with it what a later --update compares.
bool RecordsBuild(const EncodeCommand& command, const std::string& output) {
    return !command.noManifest && output != pipeline::kStandardStream;
}

// How the stream is encoded, before anything is.
void StartReport(const EncodeCommand& command, pipeline::FileReport& report) {
    report.quality = pipeline::QualityName(command.encode.quality);
    report.noiseShaping = command.encode.noiseShaping;
    report.mode = static_cast<int>(command.encode.mode);
    report.endFrame = command.encode.endFrame;
    report.gainDb = command.gainDb;
}

}  // namespace

struct FileEncoding::Stream {
    // The frame file and NAME.frames.json beside it (unless the command says
    // not), what the frames decode to against what the encoder was given,
    // their hash, and the stream's report.
    std::unique_ptr<pipeline::FramesOutput> out;
    std::size_t index = 0;  // of its stage in the reading chain
    pipeline::EncodeOptions options;  // the encoder keeps a reference to them
    std::optional<SeamProbe> seam;
    std::unique_ptr<pipeline::ChannelEncoder> encoder;
    std::string settings;            // what --update compares, recorded in the manifest

    pipeline::FileReport& Report() { return out->Report(); }
};

FileEncoding::FileEncoding(const EncodeCommand& command, const EncodeJob& job, Progress& progress,
                           unsigned segmentThreads)
    : command_(command), blocks_(progress.Blocks()), path_(job.input) {
    OpenOutputs(job);
    OpenInput();
    const StreamShape shape = ShapeOfStreams();
    sound_.emplace(*reader_, path_);
    // The progress line counts blocks against the length the header
    // promises, corrected to the blocks really written once the file is
    // done; counted before a repeat's passes add theirs, so that the line
    // does not go back when the real encode begins.
    blocks_.AddTotal(expectedBlocks_ * static_cast<std::int64_t>(streams_.size()));
    // A split file's streams share the file's threads for their segments at max.
    const std::size_t streamCount = std::max<std::size_t>(1, streams_.size());
    const auto streamThreads = static_cast<unsigned>(std::max<std::size_t>(1, segmentThreads / streamCount));
    for (std::size_t i = 0; i < streams_.size(); ++i) StartStream(*streams_[i], job.streams[i], shape, streamThreads);
}

// The outputs exist before the input is read, so a file that cannot be
// written fails at once, and an interrupted read leaves nothing behind.
void FileEncoding::OpenOutputs(const EncodeJob& job) {
    for (const StreamTarget& target : job.streams) {
        // A batch file's outputs may name directories of their own; "." and
        // "/" are there already, and MakeDirectories lets them be.
        if (!command_.outputDir.empty() || !command_.batch.empty()) {
            MakeDirectories(pipeline::DirectoryOf(target.output));
        }
        pipeline::FileReport report;
        report.input = job.input;
        report.output = target.output;
        report.channel = target.channel;
        StartReport(command_, report);
        auto stream = std::make_unique<Stream>();
        // A device or FIFO put in a file's place since the plan gets no
        // manifest (FramesOutput sees it on the descriptor it opened), and
        // a file put in a planned device's or FIFO's place gets none either:
        // the plan did not check that manifest's name against the others.
        stream->out = std::make_unique<pipeline::FramesOutput>(
            std::move(report), WritesBesideManifest(command_, target), CommandSpelling());
        if (WantsBesideManifest(command_, target.output) && target.special && stream->out->ToStream()) {
            stream->Report().warnings.push_back(pipeline::kNoManifestBesideStream);
        }
        stream->index = streams_.size();
        if (RecordsBuild(command_, target.output)) stream->settings = SettingsText(command_, target.channel);
        streams_.push_back(std::move(stream));
    }
}

// The source, stamped before the first read, so that a source changed
// while it is read is not recorded as the one the frames were made from;
// then its repeated section, placed (and at high and max its passes run).
void FileEncoding::OpenInput() {
    if (path_ != pipeline::kStandardStream) sourceStamp_ = StampOf(path_);
    // A source that a manifest will record is hashed as it is read.
    const bool recorded = std::any_of(streams_.begin(), streams_.end(), [](const auto& s) { return !s->settings.empty(); });
    if (sourceStamp_ && recorded) {
        sourceHash_.emplace();
        reader_.emplace(path_, [this](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
            sourceHash_->Observe(offset, bytes);
        });
    } else if (pipeline::UniqueFd pipe = PipeOf(path_); pipe.Valid()) {
        relay_ = std::make_unique<PipeRelay>(std::move(pipe));
        reader_.emplace(relay_->TakeReaderEnd(), path_ == pipeline::kStandardStream ? "standard input" : path_);
    } else {
        reader_.emplace(path_);
    }
    // --rate is in range already; a file's own rate is recorded as it is.
    const int rate = command_.rate != 0 ? command_.rate : reader_->Rate();
    if (rate < pipeline::kLowestRate || rate > pipeline::kHighestRate) {
        throw pipeline::FileError(path_, "its rate, " + std::to_string(rate) + " Hz, is outside the " +
                                             std::to_string(pipeline::kLowestRate) + " to " +
                                             std::to_string(pipeline::kHighestRate) +
                                             " Hz a frame file's manifest may give; resample it with --rate");
    }
    // A file that can have no section records none of the section's settings.
    if (!HasSection(command_, *reader_)) {
        for (const auto& stream : streams_) {
            if (!stream->settings.empty()) stream->settings = SettingsText(command_, stream->Report().channel, false);
        }
    }
    repeat_ = PlanFileRepeat(command_, path_, *reader_);
    if (repeat_) TellRepeat();
}

// How a sound sample becomes stream samples, and how many blocks the
// header's length promises.
FileEncoding::StreamShape FileEncoding::ShapeOfStreams() {
    const int rate = command_.rate != 0 ? command_.rate : reader_->Rate();
    StreamShape shape;
    if (repeat_) {
        shape.ratio = repeat_->ratio;
        shape.leadingZeros = repeat_->section.leadingZeros;
    } else if (rate != reader_->Rate()) {
        shape.ratio = static_cast<double>(rate) / reader_->Rate();
    }
    // A repeated section's rate comes from its plan, and with --align-repeat
    // need not be whole.
    shape.rate = repeat_ ? reader_->Rate() * shape.ratio : rate;
    if (const std::optional<std::int64_t> promised = reader_->Frames()) {
        const auto samples = static_cast<std::int64_t>(static_cast<double>(*promised) * shape.ratio) +
                             static_cast<std::int64_t>(shape.leadingZeros);
        expectedBlocks_ = (samples + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES;
    }
    return shape;
}

// The stream's stage in the reading chain, its options and its encoder.
void FileEncoding::StartStream(Stream& stream, const StreamTarget& target, const StreamShape& shape,
                               unsigned threads) {
    const pipeline::ChannelChoice choice =
        target.channel != 0 ? pipeline::ChannelChoice{target.channel, false} : command_.channel;
    const pipeline::StreamSettings settings{choice, shape.rate, shape.leadingZeros, command_.gainDb};
    sound_->Add(settings);
    if (repeat_) {
        stream.options = OptionsWithRepeat(command_, path_, *repeat_, settings, blocks_);
        stream.seam.emplace(repeat_->section);
        stream.Report().repeat = repeat_->section;
    } else {
        stream.options = command_.encode;
    }
    // The nearest whole rate is what a player is told to play the frames at.
    stream.Report().rate = static_cast<int>(std::lround(shape.rate));
    if (stream.Report().channel == 0 && command_.channel.channel != 0 && reader_->Channels() > 1) {
        stream.Report().channel = command_.channel.channel;
    }
    stream.encoder = std::make_unique<pipeline::ChannelEncoder>(
        stream.options, path_, [this, &stream](std::span<const std::uint8_t> frames) { Take(stream, frames); },
        threads);
}

// The encoder's frames, to the output and everything that follows them. A
// sink that keeps its failure, so that a full disk under one file never
// stops the frames of files encoded beside it.
void FileEncoding::Take(Stream& stream, std::span<const std::uint8_t> frames) {
    if (failure_) return;
    try {
        stream.out->Frames(frames);
    } catch (...) {
        failure_ = std::current_exception();
        return;
    }
    if (stream.seam) stream.seam->Frames(frames);
    blocks_.AddDone(static_cast<std::int64_t>(frames.size() / PELORIN_FRAME_BYTES));
}

FileEncoding::~FileEncoding() = default;

std::size_t FileEncoding::HeldSamples() const {
    return streams_.empty() ? 0 : streams_.front()->encoder->HeldSamples();
}

void FileEncoding::AddEncoders(std::vector<pipeline::ChannelEncoder*>& encoders) {
    for (const auto& stream : streams_) encoders.push_back(stream->encoder.get());
}

void FileEncoding::ThrowIfFailed() const {
    if (failure_) std::rethrow_exception(failure_);
}

// What --align-repeat did is a note of each stream's report, told once the
// file is written; a section that cannot repeat exactly is a warning.
void FileEncoding::TellRepeat() const {
    if (command_.alignRepeat) {
        for (const auto& stream : streams_) stream->Report().notes.push_back(AlignmentNote(*repeat_));
    } else if (const std::string problem = MisalignmentProblem(*repeat_); !problem.empty()) {
        for (const auto& stream : streams_) stream->Report().warnings.push_back(problem);
    }
}

bool FileEncoding::ReadChunk() {
    return sound_->ReadChunk(
        [this](std::size_t stream, std::span<const std::int16_t> samples) { Give(*streams_[stream], samples); });
}

// What the encoder gets is what the measure compares the frames with.
void FileEncoding::Give(Stream& stream, std::span<const std::int16_t> samples) {
    stream.out->Samples(samples);
    if (stream.seam) stream.seam->Samples(samples);
    stream.encoder->Hold(samples);
}

// The source as the frames were made from it, when it is a file that
// stayed as it was from before the first read to after its hash.
std::optional<pipeline::BuildStamp> FileEncoding::SourceBuildStamp() {
    if (!sourceStamp_) return std::nullopt;
    std::uint64_t hash = 0;
    try {
        hash = sourceHash_ ? sourceHash_->Digest(path_) : HashOfFile(path_);
    } catch (const pipeline::FileError&) {
        // The frames are good; only the next --update has to encode again.
        return std::nullopt;
    }
    if (StampOf(path_) != sourceStamp_) return std::nullopt;
    return pipeline::BuildStamp{sourceStamp_->bytes, RecordedModifiedNs(sourceStamp_->modifiedNs), hash, kFramesFormat,
                                "", ""};
}

// A pipe's loop stored after the samples is known only once they are read.
// With --repeat-kinds the loop was asked for, and frames without it are no
// answer; without, the frames are what the command was asked for.
void FileEncoding::CheckLoopAfterSamples() {
    if (repeat_ || !command_.fileRepeats || !relay_ || !reader_->LoopUnseen() || !relay_->LoopFollows()) return;
    const std::string remedy = "name the file rather than piping it, or give --no-repeat";
    if (command_.repeatKinds) {
        throw pipeline::FileError(path_ == pipeline::kStandardStream ? "standard input" : path_,
                                  "its loop is stored after the samples, where a pipe cannot reach it; " + remedy);
    }
    for (const auto& stream : streams_) {
        stream->Report().warnings.push_back("a loop stored after the samples cannot be read through a pipe, so "
                                          "none is repeated; " + remedy);
    }
}

void FileEncoding::Finish() {
    CheckLoopAfterSamples();
    const bool recorded =
        std::any_of(streams_.begin(), streams_.end(), [](const auto& s) { return !s->settings.empty(); });
    const std::optional<pipeline::BuildStamp> source = recorded ? SourceBuildStamp() : std::nullopt;
    for (const auto& stream : streams_) {
        try {
            stream->encoder->Finish();
        } catch (const pipeline::FileError&) {
            // The section's last block is marked: a sound that ends before it
            // fails as a mark past the end, which says less.
            if (stream->seam && !stream->seam->ReentryPoint()) throw SectionPastTheEnd(repeat_->section, path_);
            throw;
        }
        ThrowIfFailed();
        if (stream->seam) stream->Report().seam = stream->seam->Measure();
        // The end frame, written last, is not a block.
        const std::int64_t endFrames = command_.encode.endFrame ? 1 : 0;
        blocks_.AddDone(-endFrames);
        blocks_.AddTotal(stream->out->FramesWritten() - endFrames - expectedBlocks_);
        // The clipping, before the warnings that speak of it.
        stream->Report().clippedSamples = sound_->Stage(stream->index).ClippedSamples();
        stream->out->CompleteReport();
        if (source && !stream->settings.empty()) {
            stream->Report().build = source;
            stream->Report().build->settings = stream->settings;
            const std::string manifestPath =
                command_.manifest.empty() ? pipeline::BesideManifestName(stream->Report().output) : command_.manifest;
            stream->Report().build->sourcePath = SourcePathFrom(path_, manifestPath);
        }
        stream->out->WriteManifest();
    }
}

FinishedSound FileEncoding::Release() {
    FinishedSound sound;
    for (const auto& stream : streams_) {
        // A manifest left beside a frame file written without one describes other frames.
        if (!stream->out->HasManifest() && !stream->out->ToStream()) {
            sound.withoutManifest.push_back(stream->Report().output);
        }
        for (auto& output : stream->out->Release()) sound.outputs.push_back(std::move(output));
        sound.reports.push_back(stream->Report());
    }
    return sound;
}

}  // namespace pelorin::tool

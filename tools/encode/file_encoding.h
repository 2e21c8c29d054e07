// One input read once into its streams: the one channel (or mix) the
// command chose, or with --split-channels one stream per channel, each with
// its own resampler, encoder and output. All of a file's outputs are
// committed together (each with its manifest), or none of them; each
// stream's report measures what its frames decode to.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "encode_job.h"
#include "output/progress.h"
#include "pipeline/core/atomic_output.h"
#include "pipeline/core/encode_channel.h"
#include "pipeline/core/encode_measure.h"
#include "pipeline/core/file_report.h"
#include "pipeline/sound/sound_file.h"
#include "pipeline/sound/sound_streams.h"
#include "repeat_placement.h"
#include "source_hash.h"
#include "up_to_date.h"

namespace pelorin::tool {

class PipeRelay;

// A sound encoded whole: its outputs complete, none of them in place yet.
struct FinishedSound {
    std::vector<std::unique_ptr<pipeline::AtomicOutput>> outputs;  // its frame files and manifests
    // Frame files written without a manifest beside them (--no-manifest,
    // --manifest): an old one there goes once they are in place.
    std::vector<std::string> withoutManifest;
    std::vector<pipeline::FileReport> reports;
};

class FileEncoding {
public:
    // Opens every output (so that a file that cannot be written fails at
    // once, before the input is read) and then the input. A repeated
    // section is placed here, its warnings told through progress, and at
    // high and max its passes over the file run here.
    FileEncoding(const EncodeCommand& command, const EncodeJob& job, Progress& progress, unsigned segmentThreads);
    ~FileEncoding();
    FileEncoding(const FileEncoding&) = delete;
    FileEncoding& operator=(const FileEncoding&) = delete;

    // Reads the next chunk of the input into every stream, whose encoders
    // Hold it (see ChannelEncoder::Hold). False at the end of the input:
    // call Finish() then.
    bool ReadChunk();
    // Samples the first stream's encoder holds: a worker with several
    // files reads next from the one that holds the fewest, so that none
    // runs ahead of the others and memory stays bounded.
    std::size_t HeldSamples() const;
    void AddEncoders(std::vector<pipeline::ChannelEncoder*>& encoders);
    // A FileError (or other failure) a stream's output met while frames were
    // sent, rethrown.
    void ThrowIfFailed() const;
    // Encodes what the streams still hold and their end frames, and writes
    // each stream's manifest; nothing is in place yet.
    void Finish();
    // Once Finish() returned: the outputs, complete, to be put in place
    // together (see pipeline::CommitGroup), and what each stream gave.
    FinishedSound Release();

private:
    struct Stream;
    // How a sound sample becomes stream samples.
    struct StreamShape {
        double ratio = 1;  // stream samples per sound sample
        std::size_t leadingZeros = 0;
        double rate = 0;  // of the stream, Hz
    };

    void OpenOutputs(const EncodeJob& job);
    void OpenInput();
    StreamShape ShapeOfStreams();
    void StartStream(Stream& stream, const StreamTarget& target, const StreamShape& shape, unsigned threads);
    void Take(Stream& stream, std::span<const std::uint8_t> frames);
    void TellRepeat() const;
    void CheckLoopAfterSamples();
    void Give(Stream& stream, std::span<const std::int16_t> samples);
    std::optional<pipeline::BuildStamp> SourceBuildStamp();

    const EncodeCommand& command_;
    BlockCounter& blocks_;
    std::string path_;
    std::optional<RepeatPlan> repeat_;
    std::vector<std::unique_ptr<Stream>> streams_;
    std::optional<FileStamp> sourceStamp_;  // the source before it was read
    std::optional<SourceHash> sourceHash_;  // of the bytes read, for the manifest
    std::unique_ptr<PipeRelay> relay_;  // a pipe's bytes on their way to reader_; outlives it
    std::optional<pipeline::SoundReader> reader_;
    std::optional<pipeline::SoundStreams> sound_;  // the reading chain, a stage per stream in the order of streams_
    std::int64_t expectedBlocks_ = 0;
    std::exception_ptr failure_;
};

}  // namespace pelorin::tool

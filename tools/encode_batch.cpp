// `pelorin encode`: every input on a pool of worker threads, each file with
// its own encoder, so that one bad file stops only itself.
#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "atomic_output.h"
#include "channels.h"
#include "commands.h"
#include "encode_channel.h"
#include "output_names.h"
#include "progress.h"
#include "resample.h"
#include "sound_file.h"
#include "tool_error.h"

namespace pelorin::tool {
namespace {

struct Job {
    std::string input;
    std::string output;
    std::string refusal;  // why the job cannot run, found before any file is opened
};

std::string FrameFileName(const std::string& input) {
    const std::size_t slash = input.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = input.find_last_of('.');
    const std::size_t stem = dot == std::string::npos || dot <= start ? input.size() : dot;
    return input.substr(start, stem - start) + ".frames";
}

std::string OutputFor(const EncodeCommand& command, const std::string& input) {
    if (!command.output.empty()) return command.output;
    if (input == kStandardStream) return "";
    if (!command.outputDir.empty()) return command.outputDir + "/" + FrameFileName(input);
    const std::size_t slash = input.find_last_of('/');
    return (slash == std::string::npos ? "" : input.substr(0, slash + 1)) + FrameFileName(input);
}

// Outputs that would overwrite an input of the batch, or each other, are
// refused up front: while one worker writes, another may still be reading.
std::vector<Job> PlanJobs(const EncodeCommand& command) {
    std::vector<std::string> outputs;
    for (const std::string& input : command.inputs) outputs.push_back(OutputFor(command, input));
    const std::vector<std::string> clashes = OutputClashes(command.inputs, outputs);
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].empty()) {
            jobs.push_back({command.inputs[i], "",
                            "standard input (-) has no name to give its frame file; name it with -o"});
            continue;
        }
        const std::string nameProblem = OutputNameProblem(outputs[i]);
        jobs.push_back({command.inputs[i], outputs[i],
                        nameProblem.empty() ? clashes[i] : "the output " + outputs[i] + ": " + nameProblem});
    }
    return jobs;
}

// Sample frames read at a time, fewer for files of many channels so that
// a chunk stays about the same size in memory.
constexpr std::size_t kChunkValues = 1 << 16;

void EncodeFile(const EncodeCommand& command, const Job& job, BlockCounter& blocks, unsigned segmentThreads) {
    // The output exists before the input is read, so a file that cannot be
    // written fails at once, and an interrupted read leaves nothing behind.
    AtomicOutput output(job.output);
    SoundReader reader(job.input);
    const ChannelPicker picker(command.channel, reader.Channels(), job.input);
    std::optional<Resampler> resampler;
    if (command.rate != 0 && command.rate != reader.Rate()) resampler.emplace(reader.Rate(), command.rate, job.input);
    // The progress line counts blocks against the length the header
    // promises, corrected to the blocks really written once the file is done.
    std::int64_t expected = 0;
    if (const std::optional<std::int64_t> promised = reader.Frames()) {
        const double ratio = resampler ? static_cast<double>(command.rate) / reader.Rate() : 1.0;
        const auto samples = static_cast<std::int64_t>(static_cast<double>(*promised) * ratio);
        expected = (samples + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES;
    }
    blocks.AddTotal(expected);
    std::int64_t written = 0;
    ChannelEncoder encoder(command.encode, job.input, [&](std::span<const std::uint8_t> frames) {
        output.Write(frames);
        const auto count = static_cast<std::int64_t>(frames.size() / PELORIN_FRAME_BYTES);
        written += count;
        blocks.AddDone(count);
    }, segmentThreads);

    const auto channels = static_cast<std::size_t>(reader.Channels());
    const std::size_t chunkFrames = std::max<std::size_t>(1, kChunkValues / channels);
    std::vector<std::int16_t> interleaved(chunkFrames * channels);
    std::vector<std::int16_t> mono(chunkFrames);
    while (const std::size_t got = reader.Read(interleaved)) {
        picker.Pick(interleaved, got, mono);
        const std::span<const std::int16_t> chosen(mono.data(), got);
        encoder.Push(resampler ? resampler->Process(chosen) : chosen);
    }
    if (resampler) encoder.Push(resampler->Process({}));
    encoder.Finish();
    // The end frame, written last, is not a block.
    const std::int64_t endFrames = command.encode.endFrame ? 1 : 0;
    blocks.AddDone(-endFrames);
    blocks.AddTotal(written - endFrames - expected);
    output.Commit();
}

}  // namespace

int RunEncode(const EncodeCommand& command) {
    const std::vector<Job> jobs = PlanJobs(command);
    // The -j threads are shared out once: a worker for each file at once,
    // and each worker's share for the segments of a long file at max (all
    // of them when there is one input).
    const std::size_t workerCount = std::max<std::size_t>(1, std::min<std::size_t>(command.jobs, jobs.size()));
    const auto segmentThreads = static_cast<unsigned>(std::max<std::size_t>(1, command.jobs / workerCount));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    Progress progress("encoding", jobs.size(), command.quiet);
    const auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            const Job& job = jobs[i];
            try {
                if (!job.refusal.empty()) throw FileError(job.input, job.refusal);
                EncodeFile(command, job, progress.Blocks(), segmentThreads);
            } catch (const FileError& error) {
                progress.Error(error.path(), error.what());
                anyFailed = true;
            } catch (const std::exception& error) {
                progress.Error(job.input, error.what());
                anyFailed = true;
            } catch (...) {
                progress.Error(job.input, "failed for a reason the command cannot name");
                anyFailed = true;
            }
            progress.FileDone();
        }
    };
    std::vector<std::jthread> workers;
    for (std::size_t w = 1; w < workerCount; ++w) workers.emplace_back(work);
    work();
    workers.clear();
    return anyFailed ? 1 : 0;
}

}  // namespace pelorin::tool

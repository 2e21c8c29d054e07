// `pelorin encode`: every input on a pool of worker threads, each file with
// its own encoder, so that one bad file stops only itself.
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "atomic_output.h"
#include "channels.h"
#include "commands.h"
#include "encode_channel.h"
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
    std::vector<Job> jobs;
    std::map<std::string, std::size_t> firstWithOutput;
    for (const std::string& input : command.inputs) {
        Job job{input, OutputFor(command, input), ""};
        if (job.output.empty()) {
            job.refusal = "standard input (-) has no name to give its frame file; name it with -o";
            jobs.push_back(job);
            continue;
        }
        for (const std::string& other : command.inputs) {
            if (job.output == other || IsSameFile(job.output, other)) {
                job.refusal = other == input ? "the output " + job.output + " is this input file"
                                             : "the output " + job.output + " is the input file " + other;
                break;
            }
        }
        const auto [first, isNew] = firstWithOutput.emplace(job.output, jobs.size());
        if (job.refusal.empty() && !isNew) {
            job.refusal = "the output " + job.output + " is also the output of " + jobs[first->second].input;
        }
        jobs.push_back(job);
    }
    return jobs;
}

// Sample frames read at a time, fewer for files of many channels so that
// a chunk stays about the same size in memory.
constexpr std::size_t kChunkValues = 1 << 16;

void EncodeFile(const EncodeCommand& command, const Job& job) {
    // The output exists before the input is read, so a file that cannot be
    // written fails at once, and an interrupted read leaves nothing behind.
    AtomicOutput output(job.output);
    SoundReader reader(job.input);
    const ChannelPicker picker(command.channel, reader.Channels(), job.input);
    std::optional<Resampler> resampler;
    if (command.rate != 0 && command.rate != reader.Rate()) resampler.emplace(reader.Rate(), command.rate, job.input);
    ChannelEncoder encoder(command.encode, job.input, [&](std::span<const std::uint8_t> frames) { output.Write(frames); });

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
    output.Commit();
}

}  // namespace

int RunEncode(const EncodeCommand& command) {
    const std::vector<Job> jobs = PlanJobs(command);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    Progress progress("encoding", jobs.size());
    const auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            const Job& job = jobs[i];
            try {
                if (!job.refusal.empty()) throw FileError(job.input, job.refusal);
                EncodeFile(command, job);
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
    const std::size_t workerCount = std::min<std::size_t>(command.jobs, jobs.size());
    std::vector<std::jthread> workers;
    for (std::size_t w = 1; w < workerCount; ++w) workers.emplace_back(work);
    work();
    workers.clear();
    return anyFailed ? 1 : 0;
}

}  // namespace pelorin::tool

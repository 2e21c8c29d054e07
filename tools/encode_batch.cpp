// `pelorin encode`: every input on a pool of worker threads, each file with
// its own encoder, so that one bad file stops only itself.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "atomic_output.h"
#include "commands.h"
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
        const std::string nameProblem = OutputNameProblem(outputs[i]);
        jobs.push_back({command.inputs[i], outputs[i],
                        nameProblem.empty() ? clashes[i] : "the output " + outputs[i] + ": " + nameProblem});
    }
    return jobs;
}

void EncodeFile(const EncodeCommand& command, const Job& job, BlockCounter& blocks) {
    // The output exists before the input is read, so a file that cannot be
    // written fails at once, and an interrupted read leaves nothing behind.
    AtomicOutput output(job.output);
    const Sound sound = ReadSound(job.input);
    std::vector<std::int16_t> channel = ChooseChannel(sound, command.channel, job.input);
    if (command.rate != 0) channel = Resample(channel, sound.rate, command.rate, job.input);
    const auto blockCount =
        static_cast<std::int64_t>((channel.size() + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES);
    blocks.AddTotal(blockCount);
    std::vector<std::uint8_t> frames;
    try {
        frames = EncodeChannel(channel, command.encode);
    } catch (const std::out_of_range& error) {
        throw FileError(job.input, error.what());
    }
    blocks.AddDone(blockCount);
    output.Write(frames);
    output.Commit();
}

}  // namespace

int RunEncode(const EncodeCommand& command) {
    const std::vector<Job> jobs = PlanJobs(command);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    Progress progress("encoding", jobs.size(), command.quiet);
    const auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            const Job& job = jobs[i];
            try {
                if (!job.refusal.empty()) throw FileError(job.input, job.refusal);
                EncodeFile(command, job, progress.Blocks());
            } catch (const FileError& error) {
                progress.Error(error.path(), error.what());
                anyFailed = true;
            } catch (const std::exception& error) {
                progress.Error(job.input, error.what());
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

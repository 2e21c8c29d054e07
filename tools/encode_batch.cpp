// `pelorin encode`: every input on a pool of worker threads, each file with
// its own encoder, so that one bad file stops only itself.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "atomic_output.h"
#include "channels.h"
#include "commands.h"
#include "encode_channel.h"
#include "file_report.h"
#include "input_stream.h"
#include "output_names.h"
#include "progress.h"
#include "repeat_setup.h"
#include "resample.h"
#include "seam_probe.h"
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

// Only a file can be read more than once.
bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return path != kStandardStream && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The repeated section's kinds and, at high and max, the history its
// first block is chosen for; what the section is goes into report.
EncodeOptions OptionsFor(const EncodeCommand& command, const Job& job, const std::optional<RepeatPlan>& repeat,
                         const ChannelPicker& picker, const StreamShape& shape, Progress& progress,
                         FileReport& report) {
    EncodeOptions options = command.encode;
    if (!repeat) return options;
    report.repeat = repeat->section;
    AddRepeatMarks(repeat->section, options.kinds);
    if (command.alignRepeat) {
        if (!command.quiet) progress.Error(job.input, AlignmentNote(*repeat));
    } else if (const std::string problem = MisalignmentProblem(*repeat); !problem.empty()) {
        progress.Error(job.input, "warning: " + problem);
    }
    if (command.encode.quality == PELORIN_QUALITY_REFERENCE) return options;
    if (!IsRegularFile(job.input)) {
        throw FileError(job.input, "a repeated section at high and max reads the sound more than once, which "
                                   "standard input or a pipe cannot give; give a file, or use --quality reference");
    }
    options.segmented = false;
    const PassInput input{[&] { return std::make_unique<SoundReader>(job.input); }, picker, shape, job.input,
                          &progress.Blocks()};
    options.reentry = FindReentry(options, repeat->section, input);
    return options;
}

void EncodeFile(const EncodeCommand& command, const Job& job, Progress& progress, unsigned segmentThreads,
                FileReport& report) {
    // The output exists before the input is read, so a file that cannot be
    // written fails at once, and an interrupted read leaves nothing behind.
    AtomicOutput output(job.output);
    SoundReader reader(job.input);
    const ChannelPicker picker(command.channel, reader.Channels(), job.input);
    const std::optional<RepeatPlan> repeat = PlanFileRepeat(command, job.input, reader);
    StreamShape shape;
    if (repeat) {
        shape = {repeat->ratio, repeat->section.leadingZeros};
    } else if (command.rate != 0 && command.rate != reader.Rate()) {
        shape.ratio = static_cast<double>(command.rate) / reader.Rate();
    }
    // A rate beyond the resampler's reach fails before any pass.
    if (shape.ratio != 1) Resampler(reader.Rate(), reader.Rate() * shape.ratio, job.input);
    const EncodeOptions options = OptionsFor(command, job, repeat, picker, shape, progress, report);
    // The progress line counts blocks against the length the header
    // promises, corrected to the blocks really written once the file is done.
    BlockCounter& blocks = progress.Blocks();
    std::int64_t expected = 0;
    if (const std::optional<std::int64_t> promised = reader.Frames()) {
        const auto samples = static_cast<std::int64_t>(static_cast<double>(*promised) * shape.ratio) +
                             static_cast<std::int64_t>(shape.leadingZeros);
        expected = (samples + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES;
    }
    blocks.AddTotal(expected);
    std::int64_t written = 0;
    std::optional<SeamProbe> seam;
    if (repeat) seam.emplace(repeat->section);
    ChannelEncoder encoder(options, job.input, [&](std::span<const std::uint8_t> frames) {
        output.Write(frames);
        if (seam) seam->Frames(frames);
        const auto count = static_cast<std::int64_t>(frames.size() / PELORIN_FRAME_BYTES);
        written += count;
        blocks.AddDone(count);
    }, segmentThreads);
    StreamInput(reader, picker, shape, job.input, [&](std::span<const std::int16_t> samples) {
        if (seam) seam->Samples(samples);
        encoder.Push(samples);
    });
    try {
        encoder.Finish();
    } catch (const FileError&) {
        // The section's last block is marked: a sound that ends before it
        // fails as a mark past the end, which says less.
        if (seam && !seam->ReentryPoint()) throw SectionPastTheEnd(repeat->section, job.input);
        throw;
    }
    if (seam) report.seam = seam->Measure();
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
                FileReport report;
                report.input = job.input;
                report.output = job.output;
                EncodeFile(command, job, progress, segmentThreads, report);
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

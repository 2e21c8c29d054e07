// `pelorin encode`: every input on a pool of worker threads, each file with
// its own encoders, so that one bad file stops only itself. At reference a
// worker keeps up to four streams going at once (several files, or the
// channels of one) and encodes them side by side, which the serial chain of
// each stream's quantiser leaves room for.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "channels.h"
#include "commands.h"
#include "encode_channel.h"
#include "file_encoding.h"
#include "output_names.h"
#include "progress.h"
#include "sound_file.h"
#include "sound_tree.h"
#include "tool_error.h"

namespace pelorin::tool {
namespace {

// The streams one worker encodes side by side: what one interleaved call takes.
constexpr std::size_t kLockstepStreams = 4;

std::string FrameFileName(const std::string& input) {
    const std::size_t slash = input.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = input.find_last_of('.');
    const std::size_t stem = dot == std::string::npos || dot <= start ? input.size() : dot;
    return input.substr(start, stem - start) + ".frames";
}

// Below --out-dir, an input found in a tree keeps its place in it.
std::string OutputFor(const EncodeCommand& command, const InputFile& input) {
    if (!command.output.empty()) return command.output;
    if (input.path == kStandardStream) return "";
    if (!command.outputDir.empty()) {
        const std::size_t slash = input.relative.find_last_of('/');
        const std::string below = slash == std::string::npos ? "" : input.relative.substr(0, slash + 1);
        return command.outputDir + "/" + below + FrameFileName(input.relative);
    }
    const std::size_t slash = input.path.find_last_of('/');
    return (slash == std::string::npos ? "" : input.path.substr(0, slash + 1)) + FrameFileName(input.path);
}

// NAME.frames becomes NAME.N.frames; a name without the extension gets .N.
std::string ChannelOutput(const std::string& output, int channel) {
    const std::string extension = ".frames";
    const std::string number = "." + std::to_string(channel);
    if (output.size() > extension.size() && output.ends_with(extension)) {
        return output.substr(0, output.size() - extension.size()) + number + extension;
    }
    return output + number;
}

// A stream per channel needs the channel count before any output is
// planned: the header is read here, and again when the file is encoded.
// A file that cannot be read gets its error then.
EncodeJob SplitJob(const InputFile& input, const std::string& output) {
    EncodeJob job{input.path, {}, ""};
    struct stat info {};
    if (input.path == kStandardStream) {
        job.refusal = "--split-channels needs a file: standard input's channels are known only once it is read";
        return job;
    }
    if (stat(input.path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        // A pipe's header, read here, would be gone when the file is encoded.
        job.refusal = "--split-channels needs a regular file, which can be read twice";
        return job;
    }
    int channels = 1;
    try {
        channels = SoundReader(input.path).Channels();
    } catch (const FileError&) {
    }
    for (int channel = 1; channel <= channels; ++channel) {
        job.streams.push_back({channel, ChannelOutput(output, channel)});
    }
    return job;
}

// Outputs that would overwrite an input of the batch, or each other, are
// refused up front: while one worker writes, another may still be reading.
// All of a file's outputs go or none, so a clash of one refuses the file.
std::vector<EncodeJob> PlanJobs(const EncodeCommand& command, const std::vector<InputFile>& inputs) {
    std::vector<EncodeJob> jobs;
    for (const InputFile& input : inputs) {
        const std::string output = OutputFor(command, input);
        if (output.empty()) {
            jobs.push_back({input.path, {}, "standard input (-) has no name to give its frame file; name it with -o"});
        } else if (command.splitChannels) {
            jobs.push_back(SplitJob(input, output));
        } else {
            jobs.push_back({input.path, {{0, output}}, ""});
        }
    }
    std::vector<std::string> streamInputs, streamOutputs;
    for (const EncodeJob& job : jobs) {
        for (const StreamTarget& stream : job.streams) {
            streamInputs.push_back(job.input);
            streamOutputs.push_back(stream.output);
        }
    }
    const std::vector<std::string> clashes = OutputClashes(streamInputs, streamOutputs);
    std::size_t next = 0;
    for (EncodeJob& job : jobs) {
        for (const StreamTarget& stream : job.streams) {
            const std::string& clash = clashes[next++];
            if (!job.refusal.empty()) continue;
            if (const std::string problem = OutputNameProblem(stream.output); !problem.empty()) {
                job.refusal = "the output " + stream.output + ": " + problem;
            } else {
                job.refusal = clash;
            }
        }
    }
    return jobs;
}

// Tells of what a walk passed over; true when any of it fails the command.
bool ReportTreeProblems(const std::vector<TreeProblem>& problems, Progress& progress) {
    bool fails = false;
    for (const TreeProblem& problem : problems) {
        progress.Error(problem.path, problem.problem);
        fails = fails || problem.fails;
    }
    return fails;
}

// One worker's files in flight. It takes a job whenever it has none, and at
// reference more, up to kLockstepStreams streams, while more jobs wait than
// there are workers (so that the last jobs spread over the cores rather
// than queue behind one).
class Worker {
public:
    Worker(const EncodeCommand& command, const std::vector<EncodeJob>& jobs, std::atomic<std::size_t>& next,
           std::size_t workerCount, unsigned segmentThreads, Progress& progress, std::atomic<bool>& anyFailed)
        : command_(command), jobs_(jobs), next_(next), workerCount_(workerCount), segmentThreads_(segmentThreads),
          progress_(progress), anyFailed_(anyFailed) {}

    void Run() {
        for (;;) {
            TakeJobs();
            if (open_.empty()) return;
            ReadNext();
            EncodeHeld();
        }
    }

private:
    struct OpenFile {
        const EncodeJob* job;
        std::unique_ptr<FileEncoding> encoding;
    };

    std::size_t OpenStreams() const {
        std::size_t count = 0;
        for (const OpenFile& file : open_) count += file.job->streams.size();
        return count;
    }

    bool WantsMore() const {
        if (open_.empty()) return true;
        if (command_.encode.quality != PELORIN_QUALITY_REFERENCE || OpenStreams() >= kLockstepStreams) return false;
        const std::size_t taken = next_.load();
        return taken < jobs_.size() && jobs_.size() - taken > workerCount_;
    }

    void TakeJobs() {
        while (WantsMore()) {
            const std::size_t index = next_++;
            if (index >= jobs_.size()) return;
            const EncodeJob& job = jobs_[index];
            const bool opened = Guard(job, [&] {
                if (!job.refusal.empty()) throw FileError(job.input, job.refusal);
                auto encoding = std::make_unique<FileEncoding>(command_, job, progress_, segmentThreads_);
                open_.push_back({&job, std::move(encoding)});
            });
            if (!opened) progress_.FileDone();
        }
    }

    // The file whose encoders hold the fewest samples reads next.
    void ReadNext() {
        const auto behind = std::min_element(open_.begin(), open_.end(), [](const OpenFile& a, const OpenFile& b) {
            return a.encoding->HeldSamples() < b.encoding->HeldSamples();
        });
        bool ended = false;
        const bool ok = Guard(*behind->job, [&] {
            if (behind->encoding->ReadChunk()) return;
            ended = true;
            behind->encoding->Finish();
        });
        if (!ok || ended) Close(behind);
    }

    void EncodeHeld() {
        std::vector<ChannelEncoder*> encoders;
        for (OpenFile& file : open_) file.encoding->AddEncoders(encoders);
        ChannelEncoder::EncodeTogether(encoders);
        for (auto file = open_.begin(); file != open_.end();) {
            if (Guard(*file->job, [&] { file->encoding->ThrowIfFailed(); })) {
                ++file;
            } else {
                file = Close(file);
            }
        }
    }

    std::vector<OpenFile>::iterator Close(std::vector<OpenFile>::iterator file) {
        progress_.FileDone();
        return open_.erase(file);
    }

    // Runs step for job's file; false, with the error reported, if it failed.
    template <typename Step>
    bool Guard(const EncodeJob& job, Step step) {
        try {
            step();
            return true;
        } catch (const FileError& error) {
            progress_.Error(error.path(), error.what());
        } catch (const std::exception& error) {
            progress_.Error(job.input, error.what());
        } catch (...) {
            progress_.Error(job.input, "failed for a reason the command cannot name");
        }
        anyFailed_ = true;
        return false;
    }

    const EncodeCommand& command_;
    const std::vector<EncodeJob>& jobs_;
    std::atomic<std::size_t>& next_;
    std::size_t workerCount_;
    unsigned segmentThreads_;
    Progress& progress_;
    std::atomic<bool>& anyFailed_;
    std::vector<OpenFile> open_;
};

}  // namespace

int RunEncode(const EncodeCommand& command) {
    const InputList inputs = FindInputs(command.inputs);
    if (!command.output.empty() && inputs.files.size() > 1) {
        PrintError(command.inputs.front(), "-o names one output, but the tree holds " +
                                               std::to_string(inputs.files.size()) + " sound files; use --out-dir DIR");
        return 2;
    }
    const std::vector<EncodeJob> jobs = PlanJobs(command, inputs.files);
    // The -j threads are shared out once: a worker for each file at once,
    // and each worker's share for the segments of a long file at max (all
    // of them when there is one input).
    const std::size_t workerCount = std::max<std::size_t>(1, std::min<std::size_t>(command.jobs, jobs.size()));
    const auto segmentThreads = static_cast<unsigned>(std::max<std::size_t>(1, command.jobs / workerCount));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    Progress progress("encoding", jobs.size(), command.quiet);
    if (ReportTreeProblems(inputs.problems, progress)) anyFailed = true;
    const auto work = [&] { Worker(command, jobs, next, workerCount, segmentThreads, progress, anyFailed).Run(); };
    std::vector<std::jthread> workers;
    for (std::size_t w = 1; w < workerCount; ++w) workers.emplace_back(work);
    work();
    workers.clear();
    return anyFailed ? 1 : 0;
}

}  // namespace pelorin::tool

// `pelorin encode`: every input on a pool of worker threads, each file with
// its own encoders, so that one bad file stops only itself. At reference a
// worker keeps up to four streams going at once (several files, or the
// channels of one) and encodes them side by side, which the serial chain of
// each stream's quantiser leaves room for.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pipeline/channels.h"
#include "cli/commands.h"
#include "pipeline/encode_channel.h"
#include "pipeline/encode_report.h"
#include "file_encoding.h"
#include "pipeline/manifest.h"
#include "output/output_names.h"
#include "output/progress.h"
#include "pipeline/sound_file.h"
#include "sound_tree.h"
#include "pipeline/tool_error.h"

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

void ReportStream(const EncodeCommand& command, const FileReport& report, Progress& progress) {
    if (command.json) {
        progress.Print(ReportJson(report).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } else if (command.stats && report.error.empty()) {
        progress.Print(StatsLine(report));
    }
}

// The lines each file gives once it is done: its warnings on standard
// error, whatever the flags, each once however many of its streams found it,
// and the --stats line or --json record of each of its streams.
void ReportFile(const EncodeCommand& command, const std::vector<FileReport>& streams, Progress& progress) {
    std::vector<std::string> told;
    for (const FileReport& report : streams) {
        for (const std::string& warning : report.warnings) {
            if (std::find(told.begin(), told.end(), warning) != told.end()) continue;
            told.push_back(warning);
            progress.Error(report.input, "warning: " + warning);
        }
    }
    for (const FileReport& report : streams) ReportStream(command, report, progress);
}

// Reports go out in the order of the inputs, whatever order the workers
// finish them in, so that a batch's --json and --stats are the same run
// after run. A report waits only for those of earlier inputs.
class ReportsInOrder {
public:
    ReportsInOrder(const EncodeCommand& command, std::vector<std::vector<FileReport>>& reports, Progress& progress)
        : command_(command), reports_(reports), done_(reports.size(), false), progress_(progress) {}

    void Done(std::size_t index) {
        std::lock_guard lock(mutex_);
        done_[index] = true;
        for (; next_ < done_.size() && done_[next_]; ++next_) {
            ReportFile(command_, reports_[next_], progress_);
        }
    }

private:
    const EncodeCommand& command_;
    std::vector<std::vector<FileReport>>& reports_;
    std::vector<bool> done_;
    std::size_t next_ = 0;
    Progress& progress_;
    std::mutex mutex_;
};

// The batch manifest, of the files this run wrote, put in place whole.
void WriteBatchManifest(AtomicOutput& manifest, const std::vector<std::vector<FileReport>>& reports) {
    std::vector<FileReport> written;
    for (const std::vector<FileReport>& file : reports) {
        for (const FileReport& report : file) {
            if (report.error.empty() && report.output != kStandardStream) written.push_back(report);
        }
    }
    const std::string text = BatchManifestText(written);
    manifest.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    manifest.Commit();
}

// A batch manifest that is one of the batch's inputs or frame files, found
// before anything is written.
std::string BatchManifestClash(const EncodeCommand& command, const std::vector<InputFile>& inputs,
                               const std::vector<EncodeJob>& jobs) {
    std::vector<std::string> names = command.inputs;
    for (const InputFile& input : inputs) names.push_back(input.path);
    for (const EncodeJob& job : jobs) {
        for (const StreamTarget& stream : job.streams) names.push_back(stream.output);
    }
    if (OutputClashes(names, {command.manifest}).front().empty()) return "";
    return "--manifest " + command.manifest + " is also an input or a frame file of the batch; name another file";
}

// What the workers share: the jobs, the next one to take, and where each
// job's reports go.
struct Batch {
    const EncodeCommand& command;
    const std::vector<EncodeJob>& jobs;
    std::atomic<std::size_t> next{0};
    std::size_t workerCount = 1;
    unsigned segmentThreads = 1;
    Progress& progress;
    std::atomic<bool> anyFailed{false};
    std::vector<std::vector<FileReport>> reports;
    ReportsInOrder reported;

    Batch(const EncodeCommand& command, const std::vector<EncodeJob>& jobs, Progress& progress)
        : command(command), jobs(jobs), progress(progress), reports(jobs.size()), reported(command, reports, progress) {}
};

// One worker's files in flight. It takes a job whenever it has none, and at
// reference more, up to kLockstepStreams streams, while more jobs wait than
// there are workers (so that the last jobs spread over the cores rather
// than queue behind one).
class Worker {
public:
    explicit Worker(Batch& batch) : batch_(batch) {}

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
        std::size_t index;  // in the batch's jobs
        std::unique_ptr<FileEncoding> encoding;
    };

    std::size_t OpenStreams() const {
        std::size_t count = 0;
        for (const OpenFile& file : open_) count += batch_.jobs[file.index].streams.size();
        return count;
    }

    bool WantsMore() const {
        if (open_.empty()) return true;
        if (batch_.command.encode.quality != PELORIN_QUALITY_REFERENCE || OpenStreams() >= kLockstepStreams) {
            return false;
        }
        const std::size_t taken = batch_.next.load();
        return taken < batch_.jobs.size() && batch_.jobs.size() - taken > batch_.workerCount;
    }

    void TakeJobs() {
        while (WantsMore()) {
            const std::size_t index = batch_.next++;
            if (index >= batch_.jobs.size()) return;
            const EncodeJob& job = batch_.jobs[index];
            const bool opened = Guard(index, [&] {
                if (!job.refusal.empty()) throw FileError(job.input, job.refusal);
                auto encoding = std::make_unique<FileEncoding>(batch_.command, job, batch_.progress,
                                                               batch_.segmentThreads);
                open_.push_back({index, std::move(encoding)});
            });
            if (!opened) Done(index);
        }
    }

    // The file whose encoders hold the fewest samples reads next.
    void ReadNext() {
        const auto behind = std::min_element(open_.begin(), open_.end(), [](const OpenFile& a, const OpenFile& b) {
            return a.encoding->HeldSamples() < b.encoding->HeldSamples();
        });
        bool ended = false;
        const bool ok = Guard(behind->index, [&] {
            if (behind->encoding->ReadChunk()) return;
            behind->encoding->Finish();
            batch_.reports[behind->index] = behind->encoding->Reports();
            ended = true;
        });
        if (!ok || ended) Close(behind);
    }

    void EncodeHeld() {
        std::vector<ChannelEncoder*> encoders;
        for (OpenFile& file : open_) file.encoding->AddEncoders(encoders);
        ChannelEncoder::EncodeTogether(encoders);
        for (auto file = open_.begin(); file != open_.end();) {
            if (Guard(file->index, [&] { file->encoding->ThrowIfFailed(); })) {
                ++file;
            } else {
                file = Close(file);
            }
        }
    }

    std::vector<OpenFile>::iterator Close(std::vector<OpenFile>::iterator file) {
        Done(file->index);
        return open_.erase(file);
    }

    void Done(std::size_t index) {
        batch_.reported.Done(index);
        batch_.progress.FileDone();
    }

    // Runs step for the job's file; false, with the error reported and kept
    // as the job's report, if it failed.
    template <typename Step>
    bool Guard(std::size_t index, Step step) {
        const EncodeJob& job = batch_.jobs[index];
        std::string path = job.input, problem;
        try {
            step();
            return true;
        } catch (const FileError& error) {
            path = error.path();
            problem = error.what();
        } catch (const std::exception& error) {
            problem = error.what();
        } catch (...) {
            problem = "failed for a reason the command cannot name";
        }
        batch_.progress.Error(path, problem);
        FileReport failed;
        failed.input = job.input;
        if (!job.streams.empty()) failed.output = job.streams.front().output;
        failed.error = path == job.input ? problem : path + ": " + problem;
        batch_.reports[index] = {failed};
        batch_.anyFailed = true;
        return false;
    }

    Batch& batch_;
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
    if (!command.manifest.empty()) {
        if (const std::string clash = BatchManifestClash(command, inputs.files, jobs); !clash.empty()) {
            std::fprintf(stderr, "pelorin: %s\n", clash.c_str());
            return 2;
        }
    }
    // Opened first, so that a manifest that cannot be written stops the
    // batch before any frame file is touched.
    std::optional<AtomicOutput> batchManifest;
    if (!command.manifest.empty()) {
        try {
            batchManifest.emplace(command.manifest);
        } catch (const FileError& error) {
            PrintError(error.path(), error.what());
            return 1;
        }
    }
    Progress progress("encoding", jobs.size(), command.quiet);
    Batch batch(command, jobs, progress);
    // The -j threads are shared out once: a worker for each file at once,
    // and each worker's share for the segments of a long file at max (all
    // of them when there is one input).
    batch.workerCount = std::max<std::size_t>(1, std::min<std::size_t>(command.jobs, jobs.size()));
    batch.segmentThreads = static_cast<unsigned>(std::max<std::size_t>(1, command.jobs / batch.workerCount));
    if (ReportTreeProblems(inputs.problems, progress)) batch.anyFailed = true;
    const auto work = [&] { Worker(batch).Run(); };
    std::vector<std::jthread> workers;
    for (std::size_t w = 1; w < batch.workerCount; ++w) workers.emplace_back(work);
    work();
    workers.clear();
    if (batchManifest) {
        try {
            WriteBatchManifest(*batchManifest, batch.reports);
        } catch (const FileError& error) {
            PrintError(error.path(), error.what());
            return 1;
        }
    }
    return batch.anyFailed ? 1 : 0;
}

}  // namespace pelorin::tool

// `pelorin encode`: every input on a pool of worker threads, each file with
// its own encoders, so that one bad file stops only itself. At reference a
// worker keeps up to four streams going at once (several files, or the
// channels of one) and encodes them interleaved, which the serial chain of
// each stream's quantiser leaves room for.
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/batch_file.h"
#include "cli/commands.h"
#include "output/depfile.h"
#include "pipeline/core/channels.h"
#include "pipeline/core/encode_channel.h"
#include "pipeline/core/encode_report.h"
#include "file_encoding.h"
#include "up_to_date.h"
#include "pipeline/core/manifest.h"
#include "output/output_directories.h"
#include "output/output_names.h"
#include "output/progress.h"
#include "pipeline/core/paths.h"
#include "pipeline/core/recorded_name.h"
#include "pipeline/sound/sound_file.h"
#include "sound_tree.h"
#include "pipeline/core/tool_error.h"

namespace pelorin::tool {
namespace {

// The streams one worker encodes interleaved: what one interleaved call takes.
constexpr std::size_t kInterleavedStreams = 4;

// The output named with -o, or the frame file's name for the input.
std::string OutputFor(const EncodeCommand& command, const InputFile& input) {
    if (!command.output.empty()) return command.output;
    if (input.path == pipeline::kStandardStream) return "";
    return FramesNameFor(input.path, input.relative, command.outputDir);
}

// A stream per channel needs the channel count before any output is
// planned: the header is read here, and again when the file is encoded.
// A file that cannot be read gets its error then.
EncodeJob SplitJob(const InputFile& input, const std::string& output) {
    EncodeJob job{input.path, {}, ""};
    struct stat info {};
    if (input.path == pipeline::kStandardStream) {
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
        channels = pipeline::SoundReader(input.path).Channels();
    } catch (const pipeline::FileError&) {
    }
    for (int channel = 1; channel <= channels; ++channel) {
        job.streams.push_back({channel, ChannelFramesName(output, channel)});
    }
    return job;
}

// An input with the frame file it goes to and, from a batch file, its own
// settings (null: the command's).
struct PlannedInput {
    InputFile input;
    std::string output;
    const EncodeCommand* settings = nullptr;
};

std::vector<PlannedInput> CommandLineInputs(const EncodeCommand& command, const std::vector<InputFile>& inputs) {
    std::vector<PlannedInput> planned;
    for (const InputFile& input : inputs) planned.push_back({input, OutputFor(command, input), nullptr});
    return planned;
}

std::vector<PlannedInput> BatchInputs(const EncodeCommand& command, const std::vector<BatchSound>& sounds) {
    std::vector<PlannedInput> planned;
    for (const BatchSound& sound : sounds) {
        const std::string output = sound.output.empty() ? OutputFor(command, sound.input) : sound.output;
        planned.push_back({sound.input, output, sound.settings.get()});
    }
    return planned;
}

// Outputs that would overwrite an input of the batch, or each other, are
// refused up front: while one worker writes, another may still be reading.
// All of a file's outputs go or none, so a clash of one refuses the file.
std::vector<EncodeJob> PlanJobs(const EncodeCommand& command, const std::vector<PlannedInput>& inputs) {
    std::vector<EncodeJob> jobs;
    for (const PlannedInput& planned : inputs) {
        const InputFile& input = planned.input;
        const std::string& output = planned.output;
        if (output.empty()) {
            jobs.push_back({input.path, {}, "standard input (-) has no name to give its frame file; name it with -o"});
        } else if ((planned.settings != nullptr ? *planned.settings : command).splitChannels) {
            jobs.push_back(SplitJob(input, output));
        } else {
            jobs.push_back({input.path, {{0, output}}, ""});
        }
        jobs.back().settings = planned.settings;
    }
    // An input named twice (a tree or a file given twice) is encoded once;
    // its second naming is refused for what it is, not as a clash of
    // outputs. A link has a name of its own, and is an input of its own.
    // A batch file may make one source into several outputs, each with its
    // own settings: there only two sounds with one output clash.
    std::set<std::string> seen;
    for (EncodeJob& job : jobs) {
        if (job.settings != nullptr) continue;
        if (job.refusal.empty() && job.input != pipeline::kStandardStream && !seen.insert(job.input).second) {
            job.refusal = "is named twice among the inputs; it is encoded once";
        }
    }
    // Every file the run writes is checked, the manifests beside the
    // frames too: a manifest named as an input would otherwise replace it.
    struct Written {
        std::size_t job;
        bool isManifest;
    };
    std::vector<std::string> writers, names;
    std::vector<Written> owners;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        for (const StreamTarget& stream : jobs[j].streams) {
            writers.push_back(jobs[j].input);
            names.push_back(stream.output);
            owners.push_back({j, false});
            if (!WritesBesideManifest(command, stream.output)) continue;
            writers.push_back(jobs[j].input);
            names.push_back(pipeline::BesideManifestName(stream.output));
            owners.push_back({j, true});
        }
    }
    const std::vector<std::string> clashes = OutputClashes(writers, names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EncodeJob& job = jobs[owners[i].job];
        if (!job.refusal.empty()) continue;
        // A manifest whose name is too long is left out with a warning.
        const std::string problem = owners[i].isManifest ? "" : OutputNameProblem(names[i]);
        job.refusal = problem.empty() ? clashes[i] : "the output " + names[i] + ": " + problem;
    }
    return jobs;
}

// A failure that is no input's own (a directory of a tree, the batch
// manifest): its line on standard error and, with --json, a record of its
// own, whose source is the path and whose frames are null.
void ReportOtherFailure(const EncodeCommand& command, Progress& progress, const std::string& path,
                        const std::string& problem) {
    progress.Error(path, problem);
    if (!command.json) return;
    const nlohmann::ordered_json record = {{"source", path}, {"frames", nullptr}, {"ok", false}, {"error", problem}};
    progress.Print(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Tells of what a walk passed over; true when any of it fails the command.
bool ReportTreeProblems(const EncodeCommand& command, const std::vector<TreeProblem>& problems, Progress& progress) {
    bool fails = false;
    for (const TreeProblem& problem : problems) {
        if (problem.fails) {
            ReportOtherFailure(command, progress, problem.path, problem.problem);
        } else {
            progress.Error(problem.path, problem.problem);
        }
        fails = fails || problem.fails;
    }
    return fails;
}

void ReportStream(const EncodeCommand& command, const pipeline::FileReport& report, Progress& progress) {
    if (command.json) {
        progress.Print(pipeline::ReportJson(report).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } else if (command.stats && report.error.empty()) {
        progress.Print(pipeline::PrintableText(pipeline::StatsLine(report)));
    }
}

// The lines each file gives once it is done: its warnings on standard
// error, whatever the flags, each once however many of its streams found it,
// and the --stats line or --json record of each of its streams.
void ReportFile(const EncodeCommand& command, const std::vector<pipeline::FileReport>& streams, Progress& progress) {
    std::vector<std::string> told;
    for (const pipeline::FileReport& report : streams) {
        for (const std::string& note : report.notes) {
            if (command.quiet || std::find(told.begin(), told.end(), note) != told.end()) continue;
            told.push_back(note);
            progress.Error(report.input, note);
        }
    }
    for (const pipeline::FileReport& report : streams) {
        for (const std::string& warning : report.warnings) {
            if (std::find(told.begin(), told.end(), warning) != told.end()) continue;
            told.push_back(warning);
            progress.Error(report.input, "warning: " + warning);
        }
    }
    for (const pipeline::FileReport& report : streams) ReportStream(command, report, progress);
}

// Reports go out in the order of the inputs, whatever order the workers
// finish them in, so that a batch's --json and --stats are the same run
// after run. A report waits only for those of earlier inputs.
class ReportsInOrder {
public:
    ReportsInOrder(const EncodeCommand& command, std::vector<std::vector<pipeline::FileReport>>& reports, Progress& progress)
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
    std::vector<std::vector<pipeline::FileReport>>& reports_;
    std::vector<bool> done_;
    std::size_t next_ = 0;
    Progress& progress_;
    std::mutex mutex_;
};

// The batch manifest, of the files this run wrote, put in place whole.
void WriteBatchManifest(pipeline::AtomicOutput& manifest, const std::vector<std::vector<pipeline::FileReport>>& reports) {
    std::vector<pipeline::FileReport> written;
    for (const std::vector<pipeline::FileReport>& file : reports) {
        for (const pipeline::FileReport& report : file) {
            if (report.error.empty() && report.output != pipeline::kStandardStream) written.push_back(report);
        }
    }
    const std::string text = pipeline::BatchManifestText(written);
    manifest.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    manifest.Commit();
}

// A batch manifest that is one of the batch's inputs or frame files, found
// before anything is written.
std::string BatchManifestClash(const EncodeCommand& command, const std::vector<InputFile>& inputs,
                               const std::vector<EncodeJob>& jobs) {
    std::vector<std::string> names = command.inputs;
    if (!command.batch.empty()) names.push_back(command.batch);
    for (const InputFile& input : inputs) names.push_back(input.path);
    for (const EncodeJob& job : jobs) {
        for (const StreamTarget& stream : job.streams) names.push_back(stream.output);
    }
    if (OutputClashes(names, {command.manifest}).front().empty()) return "";
    return "--manifest " + command.manifest + " is also an input or a frame file of the batch; name another file";
}

// The names a depfile would record and cannot, found before anything is
// written: a record that named the wrong file would be worse than none.
std::string DepfileProblem(const std::vector<EncodeJob>& jobs, const EncodeCommand& command) {
    std::vector<std::string> names{command.batch, command.manifest};
    for (const EncodeJob& job : jobs) {
        if (job.input != pipeline::kStandardStream) names.push_back(job.input);
        for (const StreamTarget& stream : job.streams) names.push_back(stream.output);
    }
    for (const std::string& name : names) {
        if (name.empty()) continue;
        if (const std::string problem = DepfileNameProblem(name); !problem.empty()) {
            return "--depfile " + command.depfile + ": cannot record " + name + ": " + problem;
        }
    }
    return "";
}

// A rule for each file that was encoded: its frame files and manifests from
// the sound and the batch file that chose its settings. The batch manifest
// is made from every sound.
std::vector<DepfileRule> DepfileRules(const EncodeCommand& command, const std::vector<EncodeJob>& jobs,
                                      const std::vector<std::vector<pipeline::FileReport>>& reports) {
    std::vector<DepfileRule> rules;
    DepfileRule manifestRule;
    if (!command.manifest.empty()) manifestRule.targets.push_back(command.manifest);
    for (std::size_t n = 0; n < jobs.size(); ++n) {
        const bool encoded = !reports[n].empty() && std::all_of(reports[n].begin(), reports[n].end(),
                                                                [](const pipeline::FileReport& r) { return r.error.empty(); });
        if (!encoded) continue;
        DepfileRule rule;
        for (const StreamTarget& stream : jobs[n].streams) {
            rule.targets.push_back(stream.output);
            if (WritesBesideManifest(command, stream.output)) rule.targets.push_back(pipeline::BesideManifestName(stream.output));
        }
        if (jobs[n].input != pipeline::kStandardStream) rule.prerequisites.push_back(jobs[n].input);
        if (!command.batch.empty()) rule.prerequisites.push_back(command.batch);
        manifestRule.prerequisites.insert(manifestRule.prerequisites.end(), rule.prerequisites.begin(),
                                          rule.prerequisites.end());
        rules.push_back(std::move(rule));
    }
    rules.push_back(std::move(manifestRule));
    return rules;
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
    const PreviousBatch* previous = nullptr;  // with --update --manifest, the records it replaces
    std::vector<std::vector<pipeline::FileReport>> reports;
    ReportsInOrder reported;

    Batch(const EncodeCommand& command, const std::vector<EncodeJob>& jobs, Progress& progress)
        : command(command), jobs(jobs), progress(progress), reports(jobs.size()), reported(command, reports, progress) {}
};

// One worker's files in flight. It takes a job whenever it has none, and at
// reference more, up to kInterleavedStreams streams, while more jobs wait than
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
        if (OpenStreams() >= kInterleavedStreams) return false;
        for (const OpenFile& file : open_) {
            if (SettingsOf(file.index).encode.quality != PELORIN_QUALITY_REFERENCE) return false;
        }
        const std::size_t taken = batch_.next.load();
        return taken < batch_.jobs.size() && batch_.jobs.size() - taken > batch_.workerCount;
    }

    void TakeJobs() {
        while (WantsMore()) {
            const std::size_t index = batch_.next++;
            if (index >= batch_.jobs.size()) return;
            const EncodeJob& job = batch_.jobs[index];
            bool upToDate = false;
            const bool opened = Guard(index, [&] {
                if (!job.refusal.empty()) throw pipeline::FileError(job.input, job.refusal);
                // Checked here rather than up front, so that the -j
                // workers share the reading of a large tree's manifests.
                if (SettingsOf(index).update != UpdateRule::kOff) {
                    if (auto reports = UpToDateReports(SettingsOf(index), job, batch_.previous)) {
                        batch_.reports[index] = std::move(*reports);
                        upToDate = true;
                        return;
                    }
                }
                auto encoding =
                    std::make_unique<FileEncoding>(SettingsOf(index), job, batch_.progress, batch_.segmentThreads);
                open_.push_back({index, std::move(encoding)});
            });
            if (!opened || upToDate) Done(index);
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
        std::vector<pipeline::ChannelEncoder*> encoders;
        for (OpenFile& file : open_) file.encoding->AddEncoders(encoders);
        pipeline::ChannelEncoder::EncodeInterleaved(encoders);
        for (auto file = open_.begin(); file != open_.end();) {
            if (Guard(file->index, [&] { file->encoding->ThrowIfFailed(); })) {
                ++file;
            } else {
                file = Close(file);
            }
        }
    }

    const EncodeCommand& SettingsOf(std::size_t index) const {
        const EncodeJob& job = batch_.jobs[index];
        return job.settings != nullptr ? *job.settings : batch_.command;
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
        } catch (const pipeline::FileError& error) {
            path = error.path();
            problem = error.what();
        } catch (const std::exception& error) {
            problem = pipeline::ProblemOf(error);
        } catch (...) {
            problem = "failed for a reason the command cannot name";
        }
        batch_.progress.Error(path, problem);
        pipeline::FileReport failed;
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

namespace {

// The inputs and what each becomes: from the command line, or every sound
// of the batch file, read and checked whole first. Exit status 2 (or 1 when
// the batch file cannot be read) when there is nothing to run.
struct Plan {
    InputList inputs;
    std::vector<BatchSound> sounds;  // owns the settings the jobs point to
    std::vector<EncodeJob> jobs;
    int refusal = 0;
};

Plan MakePlan(const EncodeCommand& command) {
    Plan plan;
    if (command.batch.empty()) {
        plan.inputs = FindInputs(command.inputs);
        if (!command.output.empty() && plan.inputs.files.size() > 1) {
            PrintError(command.inputs.front(), "-o names one output, but the tree holds " +
                                                   std::to_string(plan.inputs.files.size()) +
                                                   " sound files; use --out-dir DIR");
            plan.refusal = 2;
            return plan;
        }
        plan.jobs = PlanJobs(command, CommandLineInputs(command, plan.inputs.files));
        return plan;
    }
    try {
        plan.sounds = ReadBatchFile(command);
    } catch (const pipeline::FileError& error) {
        Progress silent("encoding", 0, true);
        ReportOtherFailure(command, silent, error.path(), error.what());
        plan.refusal = 1;
        return plan;
    } catch (const pipeline::UsageError& error) {
        std::fprintf(stderr, "pelorin: %s\n", error.what());
        plan.refusal = 2;
        return plan;
    }
    for (const BatchSound& sound : plan.sounds) plan.inputs.files.push_back(sound.input);
    plan.jobs = PlanJobs(command, BatchInputs(command, plan.sounds));
    // A batch file is the build's own list: an output it gives twice, or
    // one that would overwrite the list itself, is a mistake in it, refused
    // before any sound is encoded.
    std::vector<std::string> written;
    for (const EncodeJob& job : plan.jobs) {
        for (const StreamTarget& stream : job.streams) {
            written.push_back(stream.output);
            written.push_back(pipeline::BesideManifestName(stream.output));
        }
    }
    if (!OutputClashes(written, {command.batch}).front().empty()) {
        std::fprintf(stderr, "pelorin: %s: the batch file is also one of its outputs or their manifests\n",
                     command.batch.c_str());
        plan.refusal = 2;
        return plan;
    }
    for (const EncodeJob& job : plan.jobs) {
        if (job.refusal.empty()) continue;
        std::fprintf(stderr, "pelorin: %s: %s: %s\n", command.batch.c_str(), job.input.c_str(), job.refusal.c_str());
        plan.refusal = 2;
    }
    return plan;
}

// A file the run writes besides the frames (the batch manifest, the
// depfile) that is one of the batch's inputs or frame files.
std::string SideOutputClash(const char* option, const std::string& name, const EncodeCommand& command,
                            const Plan& plan) {
    std::vector<std::string> names = command.inputs;
    if (!command.batch.empty()) names.push_back(command.batch);
    for (const InputFile& input : plan.inputs.files) names.push_back(input.path);
    for (const EncodeJob& job : plan.jobs) {
        for (const StreamTarget& stream : job.streams) {
            names.push_back(stream.output);
            names.push_back(pipeline::BesideManifestName(stream.output));
        }
    }
    if (OutputClashes(names, {name}).front().empty()) return "";
    return std::string(option) + " " + name + " is also an input or an output of the batch; name another file";
}

void WriteWhole(pipeline::AtomicOutput& output, const std::string& text) {
    output.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    output.Commit();
}

}  // namespace

int RunEncode(const EncodeCommand& command) {
    const Plan plan = MakePlan(command);
    if (plan.refusal != 0) return plan.refusal;
    const std::vector<EncodeJob>& jobs = plan.jobs;
    if (!command.manifest.empty()) {
        if (const std::string clash = BatchManifestClash(command, plan.inputs.files, jobs); !clash.empty()) {
            std::fprintf(stderr, "pelorin: %s\n", pipeline::PrintableText(clash).c_str());
            return 2;
        }
    }
    if (!command.depfile.empty()) {
        std::string problem = SideOutputClash("--depfile", command.depfile, command, plan);
        if (problem.empty() && command.depfile == command.manifest) {
            problem = "--depfile and --manifest name the same file";
        }
        if (problem.empty()) problem = DepfileProblem(jobs, command);
        if (!problem.empty()) {
            std::fprintf(stderr, "pelorin: %s\n", pipeline::PrintableText(problem).c_str());
            return 2;
        }
    }
    // Opened first, so that a manifest or depfile that cannot be written
    // stops the batch before any frame file is touched.
    std::optional<pipeline::AtomicOutput> batchManifest, depfile;
    try {
        if (!command.manifest.empty()) {
            // --out-dir DIR --manifest DIR/all.json: the directory the
            // frames would make is there for the manifest too.
            if (!command.outputDir.empty()) MakeDirectories(command.outputDir);
            batchManifest.emplace(command.manifest);
        }
        if (!command.depfile.empty()) depfile.emplace(command.depfile);
    } catch (const pipeline::FileError& error) {
        Progress silent("encoding", 0, true);
        ReportOtherFailure(command, silent, error.path(), error.what());
        return 1;
    }
    // Read before the batch manifest is replaced, whole, at the end.
    std::optional<PreviousBatch> previous;
    if (command.update != UpdateRule::kOff && !command.manifest.empty()) previous.emplace(command.manifest);
    Progress progress("encoding", jobs.size(), command.quiet);
    Batch batch(command, jobs, progress);
    if (previous) batch.previous = &*previous;
    // The -j threads are shared out once: a worker for each file at once,
    // and each worker's share for the segments of a long file at max (all
    // of them when there is one input).
    batch.workerCount = std::max<std::size_t>(1, std::min<std::size_t>(command.jobs, jobs.size()));
    batch.segmentThreads = static_cast<unsigned>(std::max<std::size_t>(1, command.jobs / batch.workerCount));
    if (ReportTreeProblems(command, plan.inputs.problems, progress)) batch.anyFailed = true;
    const auto work = [&] { Worker(batch).Run(); };
    std::vector<std::jthread> workers;
    for (std::size_t w = 1; w < batch.workerCount; ++w) workers.emplace_back(work);
    work();
    workers.clear();
    try {
        if (batchManifest) WriteBatchManifest(*batchManifest, batch.reports);
        if (depfile) WriteWhole(*depfile, DepfileText(DepfileRules(command, jobs, batch.reports)));
    } catch (const pipeline::FileError& error) {
        ReportOtherFailure(command, progress, error.path(), error.what());
        return 1;
    }
    return batch.anyFailed ? 1 : 0;
}

}  // namespace pelorin::tool

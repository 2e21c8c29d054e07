#include "encode/encode_plan.h"

#include <sys/stat.h>

#include <cstdio>
#include <set>

#include "output/depfile.h"
#include "output/output_names.h"
#include "output/progress.h"
#include "encode/batch_reports.h"
#include "pipeline/core/frames_output.h"
#include "pipeline/core/manifest.h"
#include "pipeline/core/paths.h"
#include "pipeline/core/recorded_name.h"
#include "cli/tool_error.h"
#include "pipeline/sound/sound_file.h"

namespace pelorin::tool {
namespace {

// The output named with -o, or the frame file's name for the input.
std::string OutputFor(const EncodeCommand& command, const InputFile& input) {
    if (!command.output.empty()) return command.output;
    if (input.path == pipeline::kStandardStream) return "";
    return FramesNameFor(input.path, input.relative, command.outputDir);
}

// A stream per channel needs the channel count before any output is
// planned: the header is read here, and again when the file is encoded.
// A file that cannot be read gets its error then. With severalOnly, a file
// of one channel is one stream under the name it has unsplit.
EncodeJob SplitJob(const InputFile& input, const std::string& output, bool severalOnly) {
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
    if (severalOnly && channels == 1) {
        job.streams.push_back({0, output});
        return job;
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

// Whether output names something that exists and is not a regular file (a
// device or a FIFO, or a link to one): frames go there as to a stream.
bool IsSpecialOutput(const std::string& output) {
    struct stat info {};
    return output != pipeline::kStandardStream && stat(output.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
           !S_ISDIR(info.st_mode);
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
        } else if (const EncodeCommand& settings = planned.settings != nullptr ? *planned.settings : command;
                   settings.splitChannels) {
            jobs.push_back(SplitJob(input, output, settings.splitSeveralOnly));
        } else {
            jobs.push_back({input.path, {{0, output}}, ""});
        }
        jobs.back().settings = planned.settings;
    }
    // What each output is, asked once and carried to the encode and the
    // depfile; what the encode opens has the last word (FramesOutput).
    for (EncodeJob& job : jobs) {
        for (StreamTarget& stream : job.streams) stream.special = IsSpecialOutput(stream.output);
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
            if (!WritesBesideManifest(command, stream)) continue;
            writers.push_back(jobs[j].input);
            names.push_back(pipeline::BesideManifestName(stream.output));
            owners.push_back({j, true});
        }
    }
    const std::vector<std::string> clashes = OutputClashes(writers, names, command.jobs);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EncodeJob& job = jobs[owners[i].job];
        if (!job.refusal.empty()) continue;
        // Refused as every door refuses it, before anything is written.
        if (owners[i].isManifest) {
            const std::string& frames = names[i - 1];  // pushed just before its manifest
            const std::string problem = pipeline::BesideManifestProblem(frames, CommandSpelling());
            job.refusal = problem.empty() ? clashes[i] : "the manifest " + names[i] + ": " + problem;
            continue;
        }
        const std::string problem = OutputNameProblem(names[i]);
        job.refusal = problem.empty() ? clashes[i] : "the output " + names[i] + ": " + problem;
    }
    return jobs;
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
    if (OutputClashes(names, {command.manifest}, command.jobs).front().empty()) return "";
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
    if (OutputClashes(names, {name}, command.jobs).front().empty()) return "";
    return std::string(option) + " " + name + " is also an input or an output of the batch; name another file";
}

}  // namespace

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
    } catch (const UsageError& error) {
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
    if (!OutputClashes(written, {command.batch}, command.jobs).front().empty()) {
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


std::string SideOutputsProblem(const EncodeCommand& command, const Plan& plan) {
    if (!command.manifest.empty()) {
        if (std::string clash = BatchManifestClash(command, plan.inputs.files, plan.jobs); !clash.empty()) return clash;
    }
    if (command.depfile.empty()) return "";
    std::string problem = SideOutputClash("--depfile", command.depfile, command, plan);
    if (problem.empty() && command.depfile == command.manifest) problem = "--depfile and --manifest name the same file";
    if (problem.empty()) problem = DepfileProblem(plan.jobs, command);
    return problem;
}

bool WantsBesideManifest(const EncodeCommand& command, const std::string& output) {
    return !command.noManifest && command.manifest.empty() && output != pipeline::kStandardStream;
}

bool WritesBesideManifest(const EncodeCommand& command, const StreamTarget& stream) {
    return WantsBesideManifest(command, stream.output) && !stream.special;
}

}  // namespace pelorin::tool

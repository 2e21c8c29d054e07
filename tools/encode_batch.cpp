// `pelorin encode`: every input on a pool of worker threads, each file with
// its own encoder, so that one bad file stops only itself.
#include <algorithm>
#include <cstdio>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "atomic_output.h"
#include "channels.h"
#include "commands.h"
#include "encode_channel.h"
#include "encode_measure.h"
#include "encode_report.h"
#include "file_report.h"
#include "gain.h"
#include "manifest.h"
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

bool WritesBesideManifest(const EncodeCommand& command, const Job& job) {
    return !command.noManifest && command.manifest.empty() && job.output != kStandardStream;
}

FileReport StartReport(const EncodeCommand& command, const Job& job, int rate) {
    FileReport report;
    report.input = job.input;
    report.output = job.output;
    report.rate = rate;
    report.channel = command.channel.channel;
    report.quality = QualityName(command.encode.quality);
    report.mode = static_cast<int>(command.encode.mode);
    report.endFrame = command.encode.endFrame;
    report.gainDb = command.gainDb;
    return report;
}

void FinishReport(FileReport& report, const EncodeMeasure& measure, const Gain& gain, std::int64_t blocks) {
    report.blocks = blocks;
    report.paddingSamples = blocks * PELORIN_BLOCK_SAMPLES - report.samples;
    report.snrDb = measure.SnrDb();
    report.peakError = measure.PeakError();
    report.judgedBlocks = measure.JudgedBlocks();
    report.poorBlocks = measure.PoorBlocks();
    report.clippedSamples = gain.ClippedSamples();
    // After any warning another step of the file has added.
    const std::vector<std::string> found = EncodeWarnings(report);
    report.warnings.insert(report.warnings.end(), found.begin(), found.end());
}

// A frame file whose name fills the directory's limit has no room for a
// manifest's: the frames still go, with a warning in notes.
void OpenBesideManifest(const Job& job, std::optional<AtomicOutput>& manifest, std::vector<std::string>& notes) {
    const std::string name = BesideManifestName(job.output);
    if (const std::string problem = OutputNameProblem(name); !problem.empty()) {
        notes.push_back("no manifest written: " + problem);
        return;
    }
    manifest.emplace(name);
}

void WriteText(AtomicOutput& output, const std::string& text) {
    output.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

FileReport EncodeFile(const EncodeCommand& command, const Job& job, BlockCounter& blocks, unsigned segmentThreads) {
    // The outputs exist before the input is read, so a file that cannot be
    // written fails at once, and an interrupted read leaves nothing behind.
    AtomicOutput output(job.output);
    std::optional<AtomicOutput> manifest;
    std::vector<std::string> notes;
    if (WritesBesideManifest(command, job)) OpenBesideManifest(job, manifest, notes);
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
    FileReport report = StartReport(command, job, resampler ? command.rate : reader.Rate());
    Gain gain(command.gainDb);
    EncodeMeasure measure;
    std::int64_t written = 0;
    ChannelEncoder encoder(command.encode, job.input, [&](std::span<const std::uint8_t> frames) {
        output.Write(frames);
        measure.Frames(frames);
        report.frameBytes += frames.size();
        const auto count = static_cast<std::int64_t>(frames.size() / PELORIN_FRAME_BYTES);
        written += count;
        blocks.AddDone(count);
    }, segmentThreads);
    // What the encoder gets is what the measure compares the frames with.
    const auto encode = [&](std::span<const std::int16_t> samples) {
        const std::span<const std::int16_t> level = gain.Apply(samples);
        measure.Encoded(level);
        report.samples += static_cast<std::int64_t>(level.size());
        encoder.Push(level);
    };

    const auto channels = static_cast<std::size_t>(reader.Channels());
    const std::size_t chunkFrames = std::max<std::size_t>(1, kChunkValues / channels);
    std::vector<std::int16_t> interleaved(chunkFrames * channels);
    std::vector<std::int16_t> mono(chunkFrames);
    while (const std::size_t got = reader.Read(interleaved)) {
        picker.Pick(interleaved, got, mono);
        const std::span<const std::int16_t> chosen(mono.data(), got);
        encode(resampler ? resampler->Process(chosen) : chosen);
    }
    if (resampler) encode(resampler->Process({}));
    encoder.Finish();
    // The end frame, written last, is not a block.
    const std::int64_t endFrames = command.encode.endFrame ? 1 : 0;
    blocks.AddDone(-endFrames);
    blocks.AddTotal(written - endFrames - expected);
    FinishReport(report, measure, gain, written - endFrames);
    report.warnings.insert(report.warnings.end(), notes.begin(), notes.end());
    if (manifest) WriteText(*manifest, ManifestText(report));
    output.Commit();
    if (manifest) manifest->Commit();
    return report;
}

// The lines each file gives once it is done: its warnings on standard
// error, whatever the flags, and the --stats line or --json record.
void ReportFile(const EncodeCommand& command, const FileReport& report, Progress& progress) {
    for (const std::string& warning : report.warnings) progress.Error(report.input, "warning: " + warning);
    if (command.json) {
        progress.Print(ReportJson(report).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } else if (command.stats && report.error.empty()) {
        progress.Print(StatsLine(report));
    }
}

// Reports go out in the order of the inputs, whatever order the workers
// finish them in, so that a batch's --json and --stats are the same run
// after run. A report waits only for those of earlier inputs.
class ReportsInOrder {
public:
    ReportsInOrder(const EncodeCommand& command, std::vector<FileReport>& reports, Progress& progress)
        : command_(command), reports_(reports), done_(reports.size(), false), progress_(progress) {}

    void Done(std::size_t index) {
        std::lock_guard lock(mutex_);
        done_[index] = true;
        for (; next_ < done_.size() && done_[next_]; ++next_) ReportFile(command_, reports_[next_], progress_);
    }

private:
    const EncodeCommand& command_;
    std::vector<FileReport>& reports_;
    std::vector<bool> done_;
    std::size_t next_ = 0;
    Progress& progress_;
    std::mutex mutex_;
};

// The batch manifest, of the files this run wrote, put in place whole.
void WriteBatchManifest(AtomicOutput& manifest, const std::vector<FileReport>& reports) {
    std::vector<FileReport> written;
    for (const FileReport& report : reports) {
        if (report.error.empty() && report.output != kStandardStream) written.push_back(report);
    }
    WriteText(manifest, BatchManifestText(written));
    manifest.Commit();
}

// A batch manifest that is one of the batch's inputs or frame files, found
// before anything is written.
std::string BatchManifestClash(const EncodeCommand& command, const std::vector<Job>& jobs) {
    std::vector<std::string> names = command.inputs;
    for (const Job& job : jobs) {
        if (!job.output.empty()) names.push_back(job.output);
    }
    if (OutputClashes(names, {command.manifest}).front().empty()) return "";
    return "--manifest " + command.manifest + " is also an input or a frame file of the batch; name another file";
}

}  // namespace

int RunEncode(const EncodeCommand& command) {
    const std::vector<Job> jobs = PlanJobs(command);
    if (!command.manifest.empty()) {
        if (const std::string clash = BatchManifestClash(command, jobs); !clash.empty()) {
            std::fprintf(stderr, "pelorin: %s\n", clash.c_str());
            return 2;
        }
    }
    // The -j threads are shared out once: a worker for each file at once,
    // and each worker's share for the segments of a long file at max (all
    // of them when there is one input).
    const std::size_t workerCount = std::max<std::size_t>(1, std::min<std::size_t>(command.jobs, jobs.size()));
    const auto segmentThreads = static_cast<unsigned>(std::max<std::size_t>(1, command.jobs / workerCount));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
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
    std::vector<FileReport> reports(jobs.size());
    Progress progress("encoding", jobs.size(), command.quiet);
    ReportsInOrder reported(command, reports, progress);
    const auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            const Job& job = jobs[i];
            const auto fail = [&](const std::string& path, const std::string& problem) {
                progress.Error(path, problem);
                reports[i].input = job.input;
                reports[i].output = job.output;
                reports[i].error = path == job.input ? problem : path + ": " + problem;
                anyFailed = true;
            };
            try {
                if (!job.refusal.empty()) throw FileError(job.input, job.refusal);
                reports[i] = EncodeFile(command, job, progress.Blocks(), segmentThreads);
            } catch (const FileError& error) {
                fail(error.path(), error.what());
            } catch (const std::exception& error) {
                fail(job.input, error.what());
            } catch (...) {
                fail(job.input, "failed for a reason the command cannot name");
            }
            reported.Done(i);
            progress.FileDone();
        }
    };
    std::vector<std::jthread> workers;
    for (std::size_t w = 1; w < workerCount; ++w) workers.emplace_back(work);
    work();
    workers.clear();
    if (batchManifest) {
        try {
            WriteBatchManifest(*batchManifest, reports);
        } catch (const FileError& error) {
            PrintError(error.path(), error.what());
            return 1;
        }
    }
    return anyFailed ? 1 : 0;
}

}  // namespace pelorin::tool

#include "encode/batch_workers.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "encode/batch_reports.h"
#include "encode/file_encoding.h"
#include "pipeline/core/commit_group.h"
#include "pipeline/core/encode_channel.h"
#include "cli/tool_error.h"
#include "pipeline/core/manifest.h"

namespace pelorin::tool {
namespace {

// The streams one worker encodes interleaved: what one interleaved call takes.
constexpr std::size_t kInterleavedStreams = 4;
// The finished outputs a worker commits together (two for each sound and
// manifest): past a few dozen, the syncs saved are few and the reports wait.
constexpr std::size_t kGroupedOutputs = 32;
// ... and all workers together, each output an open descriptor.
constexpr std::size_t kHeldOutputs = 480;

// What the workers share: the jobs, the next one to take, and where each
// job's reports go.
struct Batch {
    const EncodeCommand& command;
    const std::vector<EncodeJob>& jobs;
    std::atomic<std::size_t> next{0};
    std::size_t workerCount = 1;
    std::size_t streamsEach = kInterleavedStreams;  // the streams a worker at reference keeps going
    std::size_t groupedOutputs = 1;  // the finished outputs a worker holds before committing them together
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
// reference more, up to its even share of the batch's streams (at most
// kInterleavedStreams), so that a batch of many files keeps four streams
// interleaved in every thread, rather than the first threads filling up and
// the last ones each encoding one stream at a time.
class Worker {
public:
    explicit Worker(Batch& batch) : batch_(batch) {}

    void Run() {
        for (;;) {
            TakeJobs();
            if (open_.empty()) break;
            ReadNext();
            EncodeHeld();
        }
        group_.Flush();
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
        if (OpenStreams() >= batch_.streamsEach) return false;
        for (const OpenFile& file : open_) {
            if (SettingsOf(file.index).encode.quality != PELORIN_QUALITY_REFERENCE) return false;
        }
        return batch_.next.load() < batch_.jobs.size();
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
            Hold(behind->index, behind->encoding->Release());
            ended = true;
        });
        if (!ok) Close(behind);
        if (ended) open_.erase(behind);
    }

    // A finished file waits with others for the group's commit, and is
    // done (reported) once its outputs are in place.
    void Hold(std::size_t index, FinishedSound sound) {
        group_.Add(std::move(sound.outputs), std::move(sound.withoutManifest),
                   [this, index, reports = std::move(sound.reports)](std::exception_ptr failure) mutable {
                       Guard(index, [&] {
                           if (failure) std::rethrow_exception(failure);
                           batch_.reports[index] = std::move(reports);
                       });
                       Done(index);
                   });
        if (group_.Outputs() >= batch_.groupedOutputs) group_.Flush();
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
        } catch (const pipeline::UnchosenChannel& error) {
            path = error.path();
            problem = UnchosenChannelProblem(error);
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
    pipeline::CommitGroup group_;  // finished files whose outputs go in together
};

}  // namespace

BatchOutcome RunJobs(const EncodeCommand& command, const std::vector<EncodeJob>& jobs, const PreviousBatch* previous,
                     Progress& progress) {
    Batch batch(command, jobs, progress);
    batch.previous = previous;
    // The -j threads are shared out once: a worker for each file at once,
    // and each worker's share for the segments of a long file at max (all
    // of them when there is one input).
    batch.workerCount = std::max<std::size_t>(1, std::min<std::size_t>(command.jobs, jobs.size()));
    batch.segmentThreads = static_cast<unsigned>(std::max<std::size_t>(1, command.jobs / batch.workerCount));
    std::size_t streams = 0;
    for (const EncodeJob& job : jobs) streams += std::max<std::size_t>(1, job.streams.size());
    batch.streamsEach = std::clamp<std::size_t>((streams + batch.workerCount - 1) / batch.workerCount, 1,
                                                kInterleavedStreams);
    // Each held output keeps a descriptor open: the workers together hold
    // a few hundred at most, well inside the usual limit of 1024.
    batch.groupedOutputs = std::clamp<std::size_t>(kHeldOutputs / batch.workerCount, 2, kGroupedOutputs);
    const auto work = [&] { Worker(batch).Run(); };
    std::vector<std::jthread> workers;
    for (std::size_t w = 1; w < batch.workerCount; ++w) workers.emplace_back(work);
    work();
    workers.clear();
    return {std::move(batch.reports), batch.anyFailed.load()};
}

}  // namespace pelorin::tool

// `pelorin decode`: frame files back to sound files, a chunk at a time, each
// at the rate and length its manifest gives. One bad file stops only itself.
#include <cstdio>
#include <optional>
#include <string>

#include "pipeline/core/atomic_output.h"
#include "cli/commands.h"
#include "decode_output.h"
#include "pipeline/core/decode_streams.h"
#include "join_channels.h"
#include "cli/manifest_choice.h"
#include "pipeline/core/manifest.h"
#include "output/output_directories.h"
#include "output/output_names.h"
#include "output/progress.h"
#include "encode/sound_tree.h"
#include "pipeline/core/paths.h"
#include "pipeline/core/recorded_name.h"
#include "pipeline/sound/sound_file.h"
#include "pipeline/sound/sound_writer.h"
#include "cli/tool_error.h"
#include "pipeline/sound/writable_rate.h"

namespace pelorin::tool {
namespace {

void DecodeFile(const DecodeCommand& command, const std::string& input, const std::string& output,
                const pipeline::BatchManifest* batch) {
    const pipeline::CheckedFrames opened = FramesToRead(command.noManifest, input, batch);
    const std::optional<pipeline::ManifestEntry>& manifest = opened.manifest;
    pipeline::FrameReader& frames = *opened.frames;
    const pipeline::RateChoice rate = pipeline::RateFor(command.rate, manifest, CommandSpelling());
    if (!rate.warning.empty()) PrintError(input, "warning: " + rate.warning);
    if (rate.rate == 0 && command.noManifest) {
        throw pipeline::FileError(input, "frame files do not record their rate, and --no-manifest reads none; "
                                         "give --rate HZ");
    }
    if (rate.rate == 0) {
        throw pipeline::FileError(input, "frame files do not record their rate, and there is no manifest " +
                                   pipeline::BesideManifestName(input) + "; give --rate HZ");
    }
    const int format = pipeline::OutputFormatFor(FormatNameFor(command, output), rate.rate);
    pipeline::CheckWritableRate(format, rate.rate);
    CheckNotTheInput(input, output);
    // The manifest read is an input too: an output that reaches it (by a
    // link, say) would replace the record of the frames with their sound.
    CheckNotItsManifest(command, input, output, batch != nullptr);
    if (!command.outputDir.empty()) MakeDirectories(pipeline::DirectoryOf(output));
    const pipeline::FramesWatch watch(manifest, frames);
    std::optional<std::uint64_t> maxSamples;
    if (const auto frameCount = frames.FrameCountIfKnown()) maxSamples = *frameCount * PELORIN_BLOCK_SAMPLES;
    const pipeline::ContainerChoice container = pipeline::ContainerFor(format, maxSamples, output);
    pipeline::AtomicOutput sound(output);
    pipeline::SoundWriter writer(sound, output, rate.rate, container);
    pipeline::TrimmedStream stream(frames, manifest ? std::optional<std::uint64_t>(manifest->samples) : std::nullopt);
    for (std::span<const std::int16_t> samples = stream.Next(); !samples.empty(); samples = stream.Next()) {
        writer.Write(samples);
    }
    watch.Finish();
    CheckDecodedLength(manifest, input, stream.Decoded());
    writer.Close();
    sound.Commit();
}

// Outputs that would land on an input, on each other, or that have no
// name, are refused before anything is decoded.
std::vector<std::string> Refusals(const DecodeCommand& command, const std::vector<InputFile>& inputs,
                                  std::vector<std::string>& outputs) {
    std::vector<std::string> paths;
    for (const InputFile& input : inputs) {
        paths.push_back(input.path);
        outputs.push_back(DecodeOutputFor(command, input));
    }
    std::vector<std::string> refusals = OutputClashes(paths, outputs);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].empty()) {
            refusals[i] = "standard input (-) has no name to give its sound file; name it with -o";
        } else if (const std::string problem = OutputNameProblem(outputs[i]); !problem.empty()) {
            refusals[i] = "the output " + outputs[i] + ": " + problem;
        }
    }
    return refusals;
}

// Runs one piece of work, turning its failure into the error line that
// print gives (PrintError, or the progress line's Error).
template <typename Print, typename Work>
bool ReportedBy(Print print, const std::string& input, Work work) {
    try {
        work();
        return true;
    } catch (const pipeline::FileError& error) {
        print(error.path(), error.what());
    } catch (const pipeline::SettingError& error) {
        // A rate the manifest gave that the format cannot hold.
        print(input, UsageErrorOf(error).what());
    } catch (const std::exception& error) {
        print(input, pipeline::ProblemOf(error));
    } catch (...) {
        print(input, "failed for a reason the command cannot name");
    }
    return false;
}

template <typename Work>
bool Reported(const std::string& input, Work work) {
    return ReportedBy(PrintError, input, work);
}

template <typename Work>
bool Reported(Progress& progress, const std::string& input, Work work) {
    return ReportedBy([&](const std::string& path, const std::string& problem) { progress.Error(path, problem); },
                      input, work);
}

}  // namespace

int RunDecode(const DecodeCommand& command) {
    try {
        CheckFormatNamed(command);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "pelorin: %s\n", pipeline::PrintableText(error.what()).c_str());
        return 2;
    }
    std::optional<pipeline::BatchManifest> batch;
    if (!command.manifest.empty() && !Reported(command.manifest, [&] { batch.emplace(command.manifest); })) return 1;
    const pipeline::BatchManifest* manifest = batch ? &*batch : nullptr;
    if (command.joinChannels) {
        return Reported(command.output, [&] { DecodeJoined(command, manifest); }) ? 0 : 1;
    }
    // Without -r a directory is refused on the command line, so the names
    // are files as they stand.
    const InputList inputs = FindInputs(command.inputs, kFrameFiles);
    // A tree that holds several frame files and one output name would have
    // the first decoded and the others refused: nothing is, as encode does.
    if (!command.output.empty() && inputs.files.size() > 1) {
        PrintError(command.inputs.front(), "-o names one output, but the tree holds " +
                                               std::to_string(inputs.files.size()) +
                                               " frame files; use --out-dir DIR");
        return 2;
    }
    Progress progress("decoding", inputs.files.size(), command.quiet);
    bool anyFailed = false;
    for (const TreeProblem& problem : inputs.problems) {
        progress.Error(problem.path, problem.problem);
        anyFailed = anyFailed || problem.fails;
    }
    std::vector<std::string> outputs;
    const std::vector<std::string> refusals = Refusals(command, inputs.files, outputs);
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
        const std::string& input = inputs.files[i].path;
        const bool done = Reported(progress, input, [&] {
            if (!refusals[i].empty()) throw pipeline::FileError(input, refusals[i]);
            DecodeFile(command, input, outputs[i], manifest);
        });
        progress.FileDone();
        anyFailed = anyFailed || !done;
    }
    return anyFailed ? 1 : 0;
}

}  // namespace pelorin::tool

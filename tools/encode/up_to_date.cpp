#include "encode/up_to_date.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <nlohmann/json.hpp>

#include "cli/setting_uses.h"
#include "encode/file_encoding.h"
#include "pipeline/core/content_hash.h"
#include "pipeline/core/encode_report.h"
#include "pipeline/core/manifest.h"
#include "pipeline/core/paths.h"
#include "pipeline/core/recorded_name.h"
#include "cli/tool_error.h"
#include "pipeline/core/unique_fd.h"

namespace pelorin::tool {
namespace {

using Json = nlohmann::ordered_json;

// The seconds are widened to 64 bits before the multiplication, so the product cannot overflow a
// narrower time_t: 2 s and 5 ns give 2000000005.
std::int64_t ModifiedNs(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The manifest's text, or none when it is missing, too large to be one, or
// unreadable: any of those means the file is encoded again. Opened without
// blocking, so that a FIFO in its place is passed over rather than waited on
// (writing the new manifest then refuses it).
std::optional<std::string> ReadManifest(const std::string& path, std::uint64_t largest) {
    pipeline::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd.Valid() || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > largest) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd.Get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return text;
}

// What the manifest records of a build, when it records one.
struct Recorded {
    pipeline::ManifestEntry entry;
    pipeline::BuildStamp build;  // its settings left empty: settings holds them
    nlohmann::json settings;     // as values, whatever the order of their keys
};

// From the text of a manifest of one frame file (path names it), parsed
// once: the manifest's own checks bound its nesting and types, and the same
// document gives the build record and the text its hash covers.
std::optional<Recorded> RecordedBuild(const std::string& path, const std::string& text) {
    pipeline::WholeManifest whole;
    try {
        whole = pipeline::ParseWholeManifestText(path, text);
    } catch (const pipeline::FileError&) {
        return std::nullopt;
    }
    Recorded recorded;
    recorded.entry = std::move(whole.entry);
    const Json& document = whole.document;
    const auto build = document.find("build");
    if (build == document.end() || !build->is_object()) return std::nullopt;
    const auto field = [&](const char* name) -> const Json* {
        const auto found = build->find(name);
        return found == build->end() ? nullptr : &*found;
    };
    const Json* format = field("frames_format");
    const Json* bytes = field("source_bytes");
    const Json* modified = field("source_modified_ns");
    const Json* hash = field("source_xxh3_64");
    const Json* settings = field("settings");
    const Json* sourcePath = field("source_path");
    const Json* recordHash = field("record_xxh3_64");
    // A record without its own hash (pelorin 1.1's) is encoded again once,
    // as nothing vouches for its fields.
    if (format == nullptr || !format->is_number_integer() || bytes == nullptr || !bytes->is_number_unsigned() ||
        modified == nullptr || !modified->is_number_integer() || hash == nullptr || !hash->is_string() ||
        settings == nullptr || !settings->is_object() || sourcePath == nullptr || !sourcePath->is_string() ||
        recordHash == nullptr || !recordHash->is_string()) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> sourceHash = pipeline::HashFromText(hash->get<std::string>());
    if (!sourceHash || !recorded.entry.framesHash) return std::nullopt;
    const std::optional<std::uint64_t> vouched = pipeline::HashFromText(recordHash->get<std::string>());
    recorded.build = {bytes->get<std::uint64_t>(), modified->get<std::int64_t>(), *sourceHash, format->get<int>(),
                      std::string(), sourcePath->get<std::string>()};
    recorded.settings = nlohmann::json(*settings);
    // Last, as the hash takes the document for its own.
    if (vouched != pipeline::RecordHash(std::move(whole.document))) return std::nullopt;
    return recorded;
}

bool SourceUnchanged(const EncodeCommand& command, const std::string& source, const pipeline::BuildStamp& build) {
    const std::optional<FileStamp> stamp = StampOf(source);
    if (!stamp || stamp->bytes != build.sourceBytes) return false;
    if (command.update != UpdateRule::kHash && stamp->modifiedNs == build.sourceModifiedNs) return true;
    // Touched, copied or checked out again: the same bytes are the same source.
    try {
        return HashOfFile(source) == build.sourceHash;
    } catch (const pipeline::FileError&) {
        return false;
    }
}

bool FramesUnchanged(const std::string& framesPath, const pipeline::ManifestEntry& entry) {
    const std::optional<FileStamp> stamp = StampOf(framesPath);
    if (!stamp || stamp->bytes != entry.frameBytes) return false;
    try {
        return HashOfFile(framesPath) == *entry.framesHash;
    } catch (const pipeline::FileError&) {
        return false;
    }
}

// Every setting that shapes a stream's frames, as SettingsText records them.
template <typename Object>
Object SettingsObject(const EncodeCommand& command, int streamChannel, bool section) {
    Object settings = Object::object();
    for (const settings::Setting& setting : settings::EncodeSettings()) {
        if (!setting.shapesFrames || (setting.sectionOnly && !section)) continue;
        settings[std::string(setting.recordKey)] = UseOf(setting.name).record(command, streamChannel);
    }
    return settings;
}

// The same settings whatever the order of their keys: a record written in
// another order of the table (as every release before the table wrote it)
// describes the same frames. A record written without the section's
// settings was written for a source with no section; the source is
// compared after, so it has none still, and only --repeat could give it one.
bool RecordedSettingsHold(const EncodeCommand& command, int streamChannel, const nlohmann::json& recorded) {
    return recorded == SettingsObject<nlohmann::json>(command, streamChannel, true) ||
           (!command.repeat && recorded == SettingsObject<nlohmann::json>(command, streamChannel, false));
}

// A folder with its links and its "." and ".." resolved, as realpath gives
// it, or made absolute when it cannot be. Resolved once a run for each
// spelling of a folder: a tree's sounds share a few folders, and resolving
// costs a readlink for every part of the name. A link changed while the
// command runs is not seen.
std::filesystem::path ResolvedFolder(const std::string& directory) {
    static std::mutex guard;
    static std::unordered_map<std::string, std::filesystem::path> resolved;
    {
        const std::lock_guard<std::mutex> lock(guard);
        if (const auto found = resolved.find(directory); found != resolved.end()) return found->second;
    }
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(directory.c_str(), nullptr), &std::free);
    // A folder not made yet (the output folder of a first build) is not
    // kept: once made, it resolves.
    if (!real) return std::filesystem::absolute(directory);
    const std::lock_guard<std::mutex> lock(guard);
    return resolved.emplace(directory, std::filesystem::path(real.get())).first->second;
}

}  // namespace

std::string SettingsText(const EncodeCommand& command, int streamChannel, bool section) {
    return SettingsObject<Json>(command, streamChannel, section).dump();
}

bool HasSection(const EncodeCommand& command, const pipeline::SoundReader& reader) {
    return command.repeat || reader.Loop() || !reader.LoopProblem().empty() || reader.LoopUnseen();
}

std::string SourcePathFrom(const std::string& source, const std::string& manifestPath) {
    const std::filesystem::path file = ResolvedFolder(pipeline::DirectoryOf(source)) / pipeline::NameOf(source);
    return pipeline::RecordedName(
        file.lexically_relative(ResolvedFolder(pipeline::DirectoryOf(manifestPath))).generic_string());
}

std::int64_t RecordedModifiedNs(std::int64_t modifiedNs) {
    // Two seconds: FAT keeps times to two, most others to one or finer.
    constexpr std::int64_t kSafelyOlderNs = 2'000'000'000;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
    return modifiedNs < now - kSafelyOlderNs ? modifiedNs : -1;
}

std::optional<FileStamp> StampOf(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file gets the stamp of its target.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(info.st_size), ModifiedNs(info)};
}

std::uint64_t HashOfFile(const std::string& path) {
    pipeline::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) throw pipeline::FileError(path, "cannot read the file to hash it: " + pipeline::SystemProblem(errno));
    pipeline::ContentHash hash;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw pipeline::FileError(path, "cannot read the file to hash it: " + pipeline::SystemProblem(errno));
        if (got == 0) return hash.Digest();
        hash.Update({buffer, static_cast<std::size_t>(got)});
    }
}

PreviousBatch::PreviousBatch(const std::string& path) {
    const std::optional<std::string> text = ReadManifest(path, pipeline::kLargestBatchManifestBytes);
    if (!text) return;
    try {
        pipeline::ParseManifestText(path, *text, true);
    } catch (const pipeline::FileError&) {
        return;  // not a manifest this pelorin reads: everything is encoded again
    }
    const Json document = Json::parse(*text, nullptr, false);
    for (const Json& record : document["outputs"]) {
        // A record read alone is a manifest of one frame file.
        Json alone = {{"pelorin_manifest", document["pelorin_manifest"]}};
        alone.update(record);
        records_[record["frames"].get<std::string>()] = {alone.dump(), record.dump()};
    }
}

// The pointer leads into records_, which does not change after construction, so it holds as long
// as this PreviousBatch does.
const PreviousBatch::Record* PreviousBatch::Find(const std::string& frames) const {
    const auto found = records_.find(frames);
    return found == records_.end() ? nullptr : &found->second;
}

std::optional<std::vector<pipeline::FileReport>> UpToDateReports(const EncodeCommand& command, const EncodeJob& job,
                                                       const PreviousBatch* previous) {
    if (job.input == pipeline::kStandardStream || job.streams.empty()) return std::nullopt;
    std::vector<pipeline::FileReport> reports;
    for (const StreamTarget& stream : job.streams) {
        std::optional<Recorded> recorded;
        std::string kept;
        if (previous != nullptr) {
            if (const PreviousBatch::Record* record = previous->Find(pipeline::RecordedName(stream.output))) {
                recorded = RecordedBuild(command.manifest, record->alone);
                kept = record->record;
            }
        } else if (const std::optional<std::string> text =
                       ReadManifest(pipeline::BesideManifestName(stream.output), pipeline::kLargestManifestBytes)) {
            recorded = RecordedBuild(pipeline::BesideManifestName(stream.output), *text);
        }
        const std::string manifestPath =
            previous != nullptr ? command.manifest : pipeline::BesideManifestName(stream.output);
        if (!recorded || recorded->build.sourcePath != SourcePathFrom(job.input, manifestPath) ||
            recorded->build.framesFormat != kFramesFormat ||
            !RecordedSettingsHold(command, stream.channel, recorded->settings) ||
            !FramesUnchanged(stream.output, recorded->entry) || !SourceUnchanged(command, job.input, recorded->build)) {
            return std::nullopt;
        }
        pipeline::FileReport report;
        report.input = job.input;
        report.output = stream.output;
        report.channel = recorded->entry.channel;
        report.frameBytes = recorded->entry.frameBytes;
        report.framesHash = *recorded->entry.framesHash;
        report.upToDate = true;
        report.keptRecord = kept;
        reports.push_back(std::move(report));
    }
    return reports;
}

}  // namespace pelorin::tool

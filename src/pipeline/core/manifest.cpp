#include "pipeline/core/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <nlohmann/json.hpp>

#include "pipeline/core/atomic_output.h"
#include "pipeline/core/encode_report.h"
#include "pipeline/core/paths.h"
#include "pelorin.h"
#include "pipeline/core/quality_names.h"
#include "pipeline/core/recorded_name.h"
#include "pipeline/core/small_file.h"
#include "pipeline/core/stream_bounds.h"
#include "pipeline/core/pipeline_error.h"
#include "pipeline/core/unique_fd.h"

namespace pelorin::pipeline {
namespace {

using Json = nlohmann::ordered_json;

// The first field of every manifest, and the layout's version: 2 adds the
// frame file's hash; 1, without it, is still read.
constexpr const char* kMarker = "pelorin_manifest";
constexpr int kLayout = 2;
constexpr int kLayoutWithoutHash = 1;
constexpr const char* kHashField = "frames_xxh3_64";

std::string Dump(const Json& document) {
    // Replacement, not an exception, for a file name that is not UTF-8.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json Header() { return {{kMarker, kLayout}, {"pelorin_version", PelorinVersion()}}; }

// The deepest nesting of lists and objects, outside strings.
int NestingOf(const std::string& text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// The fields a record is read for; every other key's value is skipped
// unbuilt as it is parsed.
bool IsReadField(const std::string& key) {
    static const std::set<std::string> kRead = {"frames", "source", "quality", "rate", "channel", "samples",
                                                "frame_bytes", "mode", kHashField, kMarker};
    return kRead.contains(key);
}

// A whole number within bounds, by name, or a FileError saying what is wrong.
long long Whole(const Json& record, const char* name, long long lowest, long long highest, const std::string& path) {
    const auto field = record.find(name);
    if (field == record.end()) throw FileError(path, std::string("the manifest has no \"") + name + "\"");
    if (!field->is_number_integer()) throw FileError(path, std::string("the manifest's \"") + name + "\" is not a whole number");
    // An unsigned value past the signed range is out of bounds anyway.
    if (field->is_number_unsigned() && field->get<unsigned long long>() > static_cast<unsigned long long>(highest)) {
        throw FileError(path, std::string("the manifest's \"") + name + "\" is out of range");
    }
    const long long value = field->get<long long>();
    if (value < lowest || value > highest) {
        throw FileError(path, std::string("the manifest's \"") + name + "\" is out of range (" + std::to_string(value) + ")");
    }
    return value;
}

std::string Text(const Json& record, const char* name, const std::string& path) {
    const auto field = record.find(name);
    if (field == record.end()) return "";
    if (!field->is_string()) throw FileError(path, std::string("the manifest's \"") + name + "\" is not a string");
    return field->get<std::string>();
}

std::optional<std::uint64_t> HashOf(const Json& record, const std::string& path) {
    const auto field = record.find(kHashField);
    if (field == record.end()) throw FileError(path, std::string("the manifest has no \"") + kHashField + "\"");
    const std::optional<std::uint64_t> hash = field->is_string() ? HashFromText(field->get<std::string>()) : std::nullopt;
    if (!hash) {
        throw FileError(path, std::string("the manifest's \"") + kHashField +
                                  "\" is not 16 lower-case hexadecimal digits, as encode writes it");
    }
    return hash;
}

// 1616 as "1,616", as the sizes in a message read best.
std::string Grouped(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

// Reads the whole of a frame file for its size and hash.
void HashWholeFile(FrameReader& frames, std::uint64_t& bytes, std::uint64_t& hash) {
    ContentHash content;
    frames.ObserveBytes([&](std::span<const std::uint8_t> read) { content.Update(read); });
    while (!frames.Next().empty()) {
    }
    bytes = frames.Bytes();
    hash = content.Digest();
}

ManifestEntry EntryOf(const Json& record, const std::string& path) {
    if (!record.is_object()) throw FileError(path, "a record of the manifest is not a JSON object");
    constexpr long long kLargest = std::numeric_limits<long long>::max();
    ManifestEntry entry;
    entry.manifestPath = path;
    entry.frames = Text(record, "frames", path);
    entry.source = Text(record, "source", path);
    entry.quality = Text(record, "quality", path);
    // Exactly as encode writes it: the lower-case name.
    if (!record.contains("quality")) throw FileError(path, "the manifest has no \"quality\"");
    const std::optional<PelorinQuality> quality = QualityFromName(entry.quality);
    if (!quality || QualityName(*quality) != entry.quality) {
        throw FileError(path, std::string("the manifest's \"quality\" is not ") + kQualityNames +
                                  ", in lower case");
    }
    entry.rate = static_cast<int>(Whole(record, "rate", kLowestStoredRate, kHighestStoredRate, path));
    entry.channel = static_cast<int>(Whole(record, "channel", 0, kHighestChannel, path));
    entry.samples = static_cast<std::uint64_t>(Whole(record, "samples", 0, kLargest, path));
    entry.frameBytes = static_cast<std::uint64_t>(Whole(record, "frame_bytes", 0, kLargest, path));
    entry.mode = static_cast<int>(Whole(record, "mode", 1, 4, path));
    if (record.contains(kHashField)) entry.framesHash = HashOf(record, path);
    return entry;
}

}  // namespace

std::string BesideManifestName(const std::string& framesPath) { return framesPath + ".json"; }

std::string ManifestText(const FileReport& report) {
    Json document = Header();
    Json record = ReportJson(report);
    // The manifest sits beside its frame file: the name alone finds it.
    record["frames"] = RecordedName(NameOf(report.output));
    document.update(record);
    return Dump(document);
}

std::string BatchManifestText(const std::vector<FileReport>& reports) {
    Json document = Header();
    Json outputs = Json::array();
    for (const FileReport& report : reports) {
        // An output left as it was keeps the record it was made with.
        outputs.push_back(report.keptRecord.empty() ? ReportJson(report) : Json::parse(report.keptRecord));
    }
    document["outputs"] = std::move(outputs);
    return Dump(document);
}

namespace {

// A manifest parsed as a stream of events, so that the work and memory of
// a hostile file stay bounded by what is read from it: only the fields a
// record is read for are built, each record of a batch becomes its entry
// as soon as it ends and is dropped, and everything else is skipped.
class ManifestParse {
public:
    // whole keeps every field of a manifest of one frame file, for a
    // reader that needs more than the entry (the build record).
    ManifestParse(const std::string& path, bool batch, bool whole = false)
        : path_(path), batch_(batch), whole_(whole && !batch) {}

    // The document's own fields (a batch's records taken out) and the entries.
    Json Parse(const std::string& text) {
        if (NestingOf(text) > kDeepestManifestNesting) {
            throw FileError(path_, "the manifest nests deeper than " + std::to_string(kDeepestManifestNesting) +
                                       " levels; it is not a pelorin manifest");
        }
        Json document = Json::parse(
            text, [this](int depth, Json::parse_event_t event, Json& parsed) { return Keep(depth, event, parsed); },
            false);
        if (document.is_discarded()) throw FileError(path_, "the manifest is not valid JSON");
        return document;
    }
    std::vector<ManifestEntry>& Entries() { return entries_; }

private:
    // Depth 0 is the document; a batch's records are at depth 2, their
    // fields at 3.
    bool InRecord(int depth) const { return batch_ ? depth == 3 && inOutputs_ : depth == 1; }

    bool Keep(int depth, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        switch (event) {
            case Event::object_start:
                if (depth == 0 || (batch_ && depth == 2 && inOutputs_)) {
                    keys_[depth == 0 ? 0 : 1].clear();
                    return true;
                }
                return Unexpected(depth);
            case Event::array_start:
                if (batch_ && depth == 1 && lastTopKey_ == "outputs") {
                    inOutputs_ = true;
                    return true;
                }
                return Unexpected(depth);
            case Event::key: {
                const std::string key = parsed.get<std::string>();
                if (depth == 1) lastTopKey_ = key;
                if (depth == 1 || InRecord(depth)) {
                    // A field given twice would be read as either one.
                    if (!keys_[depth == 1 ? 0 : 1].insert(key).second) {
                        throw FileError(path_, "the manifest gives \"" + key + "\" twice");
                    }
                }
                if (depth == 1 && (key == kMarker || (batch_ && key == "outputs"))) return true;
                return whole_ || (InRecord(depth) && IsReadField(key));
            }
            case Event::object_end:
                if (batch_ && depth == 2 && inOutputs_) {
                    entries_.push_back(EntryOf(parsed, path_));
                    return false;
                }
                return true;
            case Event::array_end:
                if (depth == 1) inOutputs_ = false;
                return true;
            case Event::value:
                if (depth == 0) throw FileError(path_, "the manifest is not a JSON object");
                if (batch_ && depth == 2 && inOutputs_) {
                    throw FileError(path_, "a record of the manifest is not a JSON object");
                }
                return true;
        }
        return false;
    }

    // A list or object where a manifest has none: skipped unbuilt, unless
    // it stands for the document or a record.
    bool Unexpected(int depth) const {
        if (depth == 0) throw FileError(path_, "the manifest is not a JSON object");
        if (batch_ && depth == 2 && inOutputs_) throw FileError(path_, "a record of the manifest is not a JSON object");
        return whole_;
    }

    const std::string& path_;
    bool batch_;
    bool whole_;
    bool inOutputs_ = false;
    std::string lastTopKey_;
    std::set<std::string> keys_[2];  // of the document, and of the record being read
    std::vector<ManifestEntry> entries_;
};

// The layout the document's marker names, or a FileError.
int LayoutOf(const Json& document, const std::string& path) {
    const auto marker = document.find(kMarker);
    const bool known = marker != document.end() && marker->is_number_integer() &&
                       (marker->get<long long>() == kLayout || marker->get<long long>() == kLayoutWithoutHash);
    if (!known) {
        throw FileError(path, std::string("the manifest lacks \"") + kMarker + "\": " + std::to_string(kLayout) +
                                  " (or 1); it is not a pelorin manifest of this version");
    }
    return marker->get<int>();
}

}  // namespace

std::vector<ManifestEntry> ParseManifestText(const std::string& path, const std::string& text, bool batch) {
    ManifestParse parse(path, batch);
    const Json document = parse.Parse(text);
    const int layout = LayoutOf(document, path);
    std::vector<ManifestEntry>& entries = parse.Entries();
    if (!batch) {
        entries.push_back(EntryOf(document, path));
    } else if (const auto outputs = document.find("outputs"); outputs == document.end() || !outputs->is_array()) {
        throw FileError(path, "the manifest has no \"outputs\" list; it describes one frame file, not a batch");
    }
    if (layout != kLayoutWithoutHash) {
        for (const ManifestEntry& entry : entries) {
            if (!entry.framesHash) throw FileError(path, std::string("the manifest has no \"") + kHashField + "\"");
        }
    }
    return std::move(entries);
}

WholeManifest ParseWholeManifestText(const std::string& path, const std::string& text) {
    ManifestParse parse(path, false, true);
    WholeManifest whole{{}, parse.Parse(text)};
    const int layout = LayoutOf(whole.document, path);
    whole.entry = EntryOf(whole.document, path);
    if (layout != kLayoutWithoutHash && !whole.entry.framesHash) {
        throw FileError(path, std::string("the manifest has no \"") + kHashField + "\"");
    }
    return whole;
}

std::optional<ManifestEntry> ReadBesideManifest(const std::string& framesPath) {
    const std::string path = BesideManifestName(framesPath);
    const std::optional<std::string> text = ReadSmallFile(path, "manifest", kLargestManifestBytes, true);
    if (!text) return std::nullopt;
    return ParseManifestText(path, *text, false).front();
}

void RemoveOldBesideManifest(const std::string& framesPath) {
    const std::string path = BesideManifestName(framesPath);
    try {
        const std::optional<std::string> text = ReadSmallFile(path, "manifest", kLargestManifestBytes, true);
        if (!text) return;
        // Its marker is enough: a manifest of ours, whatever else it holds.
        LayoutOf(ManifestParse(path, false).Parse(*text), path);
    } catch (const FileError&) {
        return;  // not a manifest of ours: someone else's file
    }
    unlink(path.c_str());
}

BatchManifest::BatchManifest(const std::string& path)
    : path_(path),
      entries_(ParseManifestText(path, *ReadSmallFile(path, "manifest", kLargestBatchManifestBytes, false), true)) {}

std::optional<ManifestEntry> BatchManifest::Find(const std::string& framesPath) const {
    // Names are recorded as RecordedName writes them.
    const std::string recorded = RecordedName(framesPath);
    for (const ManifestEntry& entry : entries_) {
        if (entry.frames == recorded) return entry;
    }
    std::optional<ManifestEntry> found;
    for (const ManifestEntry& entry : entries_) {
        if (NameOf(entry.frames) != NameOf(recorded)) continue;
        if (found) {
            throw FileError(framesPath, "the manifest " + path_ + " has several records named " + NameOf(framesPath) +
                                            "; name the frame file as the manifest does (" + found->frames + " or " +
                                            entry.frames + ")");
        }
        found = entry;
    }
    return found;
}

std::optional<ManifestEntry> ManifestFor(const std::string& framesPath, const BatchManifest* batch) {
    if (batch != nullptr) {
        std::optional<ManifestEntry> entry = batch->Find(framesPath);
        if (!entry) throw FileError(framesPath, "the manifest " + batch->Path() + " has no record of this frame file");
        return entry;
    }
    if (framesPath == kStandardStream) return std::nullopt;  // standard input has nothing beside it
    return ReadBesideManifest(framesPath);
}

RateChoice RateFor(int givenRate, const std::optional<ManifestEntry>& manifest, const SettingSpelling& spell) {
    if (!manifest) return {givenRate, ""};
    if (givenRate == 0 || givenRate == manifest->rate) return {manifest->rate, ""};
    return {givenRate, spell("rate", std::to_string(givenRate)) + " overrides the rate " +
                           std::to_string(manifest->rate) + " that " + manifest->manifestPath + " gives"};
}

CheckedFrames OpenCheckedFrames(const std::string& framesPath, const BatchManifest* batch,
                                const ManifestWarning& warn) {
    // A frame file that is not there is that, before anything about its manifest.
    struct stat info {};
    if (framesPath != kStandardStream && stat(framesPath.c_str(), &info) != 0) {
        throw FileError(framesPath, SystemProblem(errno));
    }
    CheckedFrames opened;
    {
        // The manifest and the frames are opened while no commit can swap
        // one of them and not yet the other.
        const ReadLock held(framesPath == kStandardStream ? std::vector<std::string>{}
                                                          : std::vector<std::string>{framesPath, BesideManifestName(framesPath)});
        opened.manifest = ManifestFor(framesPath, batch);
        opened.frames = std::make_unique<FrameReader>(framesPath);
    }
    if (!opened.manifest) return opened;
    ManifestEntry& entry = *opened.manifest;
    if (!entry.framesHash) {
        warn(entry.manifestPath, "warning: written by an earlier pelorin, without a hash of " + framesPath +
                                     ", so only its size is checked; encode again to record one");
    }
    // A pipe is read once, by the decode itself, and checked as it is.
    if (framesPath == kStandardStream || !opened.frames->FrameCountIfKnown()) return opened;
    std::uint64_t bytes = 0, hash = 0;
    HashWholeFile(*opened.frames, bytes, hash);
    opened.frames->Rewind();
    CheckFrames(entry, framesPath, bytes, hash);
    entry.checked = true;
    return opened;
}

void CheckFrames(const ManifestEntry& entry, const std::string& framesPath, std::uint64_t bytes, std::uint64_t hash) {
    const std::string another = "describes another frame file: written for ";
    if (bytes != entry.frameBytes) {
        throw FileError(entry.manifestPath, another + Grouped(entry.frameBytes) + " bytes, " + framesPath + " has " +
                                                Grouped(bytes));
    }
    if (entry.framesHash && hash != *entry.framesHash) {
        throw FileError(entry.manifestPath, another + "bytes of XXH3-64 hash " + HashText(*entry.framesHash) + ", " +
                                                framesPath + " hashes to " + HashText(hash));
    }
}

FramesWatch::FramesWatch(const std::optional<ManifestEntry>& manifest, FrameReader& frames) : frames_(frames) {
    if (!manifest || manifest->checked) return;
    manifest_ = &*manifest;
    frames.ObserveBytes([this](std::span<const std::uint8_t> read) { hash_.Update(read); });
}

void FramesWatch::Finish() const {
    if (manifest_ != nullptr) CheckFrames(*manifest_, frames_.Path(), frames_.Bytes(), hash_.Digest());
}

void CheckDecodedSamples(const ManifestEntry& entry, const std::string& framesPath, std::uint64_t decodedSamples) {
    // Only the last block is padded, so fewer than a block's samples are cut.
    if (decodedSamples >= entry.samples && decodedSamples - entry.samples < PELORIN_BLOCK_SAMPLES) return;
    throw FileError(framesPath, "the frames decode to " + std::to_string(decodedSamples) + " samples, but the manifest " +
                                    entry.manifestPath + " gives " + std::to_string(entry.samples) +
                                    "; it belongs to another frame file");
}

}  // namespace pelorin::pipeline

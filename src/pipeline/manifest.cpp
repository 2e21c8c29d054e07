/*
 * Writes the JSON that describes encoded frame files and reads it back as checked ManifestEntry
 * records. Reading runs from ReadText, which bounds the size, through ParseManifest, which checks
 * nesting and the marker, to EntryOf, which checks each field it takes; a failed check is a
 * FileError. ManifestFor chooses the record for a frame file, from a batch manifest when one is
 * given, else from the manifest beside it. RateFor, CheckFrameBytes and CheckDecodedSamples then
 * hold that record against the command line and the file itself.
 */
#include "manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>

#include "encode_report.h"
#include "pelorin.h"
#include "tool_error.h"
#include "unique_handles.h"

namespace pelorin::tool {
namespace {

using Json = nlohmann::ordered_json;

// The first field of every manifest, and the layout's version.
constexpr const char* kMarker = "pelorin_manifest";
// ParseManifest accepts exactly this number, so changing it shuts out every manifest already
// written with the old one.
constexpr int kLayout = 1;

// Same bounds as the command line's.
constexpr long long kHighestRate = 10'000'000;
// Both upper bounds must fit an int, since EntryOf narrows the checked values to one.
constexpr long long kHighestChannel = 65535;

// The part after the last slash: "out/a.bin" gives "a.bin", and a path without a slash is returned
// whole.
std::string NameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Dump(const Json& document) {
    // Replacement, not an exception, for a file name that is not UTF-8.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The ordered JSON type keeps fields as inserted, so what is added to this header later follows
// the marker.
Json Header() { return {{kMarker, kLayout}, {"pelorin_version", PelorinVersion()}}; }

// The whole file, refused past the size limit; std::nullopt when it does
// not exist and may be missing.
std::optional<std::string> ReadText(const std::string& path, bool mayBeMissing, std::uint64_t largest) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        // A frame file whose name fills the limit can have none beside it.
        if (mayBeMissing && (errno == ENOENT || errno == ENAMETOOLONG)) return std::nullopt;
        throw FileError(path, "cannot read the manifest: " + SystemProblem(errno));
    }
    struct stat info {};
    // Asked of the open descriptor, not of the path, so that the file checked is the file read.
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw FileError(path, "the manifest is not a regular file");
    }
    if (static_cast<std::uint64_t>(info.st_size) > largest) {
        throw FileError(path, "the manifest is " + std::to_string(info.st_size) + " bytes, more than the " +
                                  std::to_string(largest) + " it may hold");
    }
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
        // A signal may interrupt the read before it gives any data; that is no failure, and the
        // read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw FileError(path, "cannot read the manifest: " + SystemProblem(errno));
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        // The size from fstat is only that of one moment. Counting again here stops a file that is
        // still growing, at most one buffer past the limit.
        if (text.size() > largest) throw FileError(path, "the manifest grew past its size limit");
    }
    return text;
}

// The deepest nesting of lists and objects, outside strings.
int NestingOf(const std::string& text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash never ends the string: in "a\"[" the inner quote is
            // passed over, so the bracket stays text and is not counted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // [{"a":[1]}] goes 1, 2, 3 and so gives 3; a bare number gives 0.
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Nesting is counted on the raw text, before any tree is built from it. What is returned is an
// object with the right marker, but its other fields are still unchecked.
Json ParseManifest(const std::string& path, const std::string& text) {
    if (NestingOf(text) > kDeepestManifestNesting) {
        throw FileError(path, "the manifest nests deeper than " + std::to_string(kDeepestManifestNesting) +
                                  " levels; it is not a pelorin manifest");
    }
    // The false turns exceptions off: bad JSON comes back as a discarded value, which the next
    // line turns into a FileError with the path.
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded()) throw FileError(path, "the manifest is not valid JSON");
    if (!document.is_object()) throw FileError(path, "the manifest is not a JSON object");
    const auto marker = document.find(kMarker);
    if (marker == document.end() || !marker->is_number_integer() || marker->get<long long>() != kLayout) {
        throw FileError(path, std::string("the manifest lacks \"") + kMarker + "\": " + std::to_string(kLayout) +
                                  "; it is not a pelorin manifest of this version");
    }
    return document;
}

// A whole number within bounds, by name, or a FileError saying what is wrong.
long long Whole(const Json& record, const char* name, long long lowest, long long highest, const std::string& path) {
    const auto field = record.find(name);
    if (field == record.end()) throw FileError(path, std::string("the manifest has no \"") + name + "\"");
    // The test is of how the number is written: 8000.0 is held as floating point and refused, as
    // is an integer too long for 64 bits.
    if (!field->is_number_integer()) throw FileError(path, std::string("the manifest's \"") + name + "\" is not a whole number");
    // An unsigned value past the signed range is out of bounds anyway.
    if (field->is_number_unsigned() && field->get<unsigned long long>() > static_cast<unsigned long long>(highest)) {
        throw FileError(path, std::string("the manifest's \"") + name + "\" is out of range");
    }
    // Had it not been refused above, 18446744073709551615 would turn into -1 here and be reported
    // as such.
    const long long value = field->get<long long>();
    if (value < lowest || value > highest) {
        throw FileError(path, std::string("the manifest's \"") + name + "\" is out of range (" + std::to_string(value) + ")");
    }
    return value;
}

// Unlike the numbers read by Whole, a text field may be absent and is then empty; one of another
// type is still an error.
std::string Text(const Json& record, const char* name, const std::string& path) {
    const auto field = record.find(name);
    if (field == record.end()) return "";
    if (!field->is_string()) throw FileError(path, std::string("the manifest's \"") + name + "\" is not a string");
    return field->get<std::string>();
}

ManifestEntry EntryOf(const Json& record, const std::string& path) {
    if (!record.is_object()) throw FileError(path, "a record of the manifest is not a JSON object");
    constexpr long long kLargest = std::numeric_limits<long long>::max();
    ManifestEntry entry;
    entry.manifestPath = path;
    entry.frames = Text(record, "frames", path);
    entry.source = Text(record, "source", path);
    entry.quality = Text(record, "quality", path);
    entry.rate = static_cast<int>(Whole(record, "rate", 1, kHighestRate, path));
    entry.channel = static_cast<int>(Whole(record, "channel", 0, kHighestChannel, path));
    // The lower bound of 0 matters to the casts here: a negative count would become a huge
    // unsigned one.
    entry.samples = static_cast<std::uint64_t>(Whole(record, "samples", 0, kLargest, path));
    entry.frameBytes = static_cast<std::uint64_t>(Whole(record, "frame_bytes", 0, kLargest, path));
    entry.mode = static_cast<int>(Whole(record, "mode", 1, 4, path));
    return entry;
}

}  // namespace

// The ending is added, not swapped, so "a.bin" and "a.raw" get separate manifests, "a.bin.json"
// and "a.raw.json".
std::string BesideManifestName(const std::string& framesPath) { return framesPath + ".json"; }

std::string ManifestText(const FileReport& report) {
    Json document = Header();
    Json record = ReportJson(report);
    // The manifest sits beside its frame file: the name alone finds it.
    record["frames"] = NameOf(report.output);
    // The record's fields are merged in beside the header's, which is why ParseManifestText can
    // hand the whole document to EntryOf as the one record.
    document.update(record);
    return Dump(document);
}

// Here each record stays an object of its own in "outputs", with its frames field as ReportJson
// gives it, not cut to the bare name.
std::string BatchManifestText(const std::vector<FileReport>& reports) {
    Json document = Header();
    Json outputs = Json::array();
    for (const FileReport& report : reports) outputs.push_back(ReportJson(report));
    document["outputs"] = std::move(outputs);
    return Dump(document);
}

std::vector<ManifestEntry> ParseManifestText(const std::string& path, const std::string& text, bool batch) {
    const Json document = ParseManifest(path, text);
    // A batch manifest read this way fails in EntryOf, as its top level has no "rate".
    if (!batch) return {EntryOf(document, path)};
    const auto outputs = document.find("outputs");
    if (outputs == document.end() || !outputs->is_array()) {
        throw FileError(path, "the manifest has no \"outputs\" list; it describes one frame file, not a batch");
    }
    std::vector<ManifestEntry> entries;
    for (const Json& record : *outputs) entries.push_back(EntryOf(record, path));
    return entries;
}

// Only a manifest that does not exist gives none; one that is unreadable or malformed throws.
// Taking front() relies on the single form returning exactly one entry.
std::optional<ManifestEntry> ReadBesideManifest(const std::string& framesPath) {
    const std::string path = BesideManifestName(framesPath);
    const std::optional<std::string> text = ReadText(path, true, kLargestManifestBytes);
    if (!text) return std::nullopt;
    return ParseManifestText(path, *text, false).front();
}

// The result of ReadText can be dereferenced unchecked because, with mayBeMissing false, it throws
// for a missing file and never returns none.
BatchManifest::BatchManifest(const std::string& path)
    : path_(path), entries_(ParseManifestText(path, *ReadText(path, false, kLargestBatchManifestBytes), true)) {}

std::optional<ManifestEntry> BatchManifest::Find(const std::string& framesPath) const {
    // An exact match wins before names are compared. With records "a/x.bin" and "b/x.bin", asking
    // for "a/x.bin" succeeds here, while "x.bin" fits both below and is refused. If "a/x.bin" were
    // the only record, "x.bin" or "c/x.bin" would find it, so a moved file keeps its record.
    for (const ManifestEntry& entry : entries_) {
        if (entry.frames == framesPath) return entry;
    }
    std::optional<ManifestEntry> found;
    for (const ManifestEntry& entry : entries_) {
        if (NameOf(entry.frames) != NameOf(framesPath)) continue;
        if (found) {
            throw FileError(framesPath, "the manifest " + path_ + " has several records named " + NameOf(framesPath) +
                                            "; name the frame file as the manifest does (" + found->frames + " or " +
                                            entry.frames + ")");
        }
        found = entry;
    }
    return found;
}

// A batch manifest was named on purpose, so a frame file it lacks is an error; without one, a
// missing manifest is simply none.
std::optional<ManifestEntry> ManifestFor(const std::string& framesPath, const BatchManifest* batch) {
    if (batch != nullptr) {
        std::optional<ManifestEntry> entry = batch->Find(framesPath);
        if (!entry) throw FileError(framesPath, "the manifest " + batch->Path() + " has no record of this frame file");
        return entry;
    }
    if (framesPath == "-") return std::nullopt;  // standard input has nothing beside it
    return ReadBesideManifest(framesPath);
}

// A commandRate of 0 leaves the choice to the manifest. With 16000 in the manifest, 0 or 16000
// gives 16000 without a note, and 8000 gives 8000 with one. Without a manifest the command's rate
// passes through as it is, so 0 can come out.
RateChoice RateFor(int commandRate, const std::optional<ManifestEntry>& manifest) {
    if (!manifest) return {commandRate, ""};
    if (commandRate == 0 || commandRate == manifest->rate) return {manifest->rate, ""};
    return {commandRate, "--rate " + std::to_string(commandRate) + " overrides the rate " +
                             std::to_string(manifest->rate) + " that " + manifest->manifestPath + " gives"};
}

void CheckFrameBytes(const ManifestEntry& entry, const std::string& framesPath, std::uint64_t bytes) {
    if (bytes == entry.frameBytes) return;
    throw FileError(framesPath, "the file is " + std::to_string(bytes) + " bytes, but the manifest " +
                                    entry.manifestPath + " describes one of " + std::to_string(entry.frameBytes) +
                                    " bytes; it belongs to another frame file");
}

// Were a block 160 samples, a sound of 1000 would fill 7 blocks and decode to 1120, which passes;
// 960 and 1160 are refused. The order of the tests matters: the unsigned subtraction would wrap if
// fewer samples were decoded than recorded.
void CheckDecodedSamples(const ManifestEntry& entry, const std::string& framesPath, std::uint64_t decodedSamples) {
    // Only the last block is padded, so fewer than a block's samples are cut.
    if (decodedSamples >= entry.samples && decodedSamples - entry.samples < PELORIN_BLOCK_SAMPLES) return;
    throw FileError(framesPath, "the frames decode to " + std::to_string(decodedSamples) + " samples, but the manifest " +
                                    entry.manifestPath + " gives " + std::to_string(entry.samples) +
                                    "; it belongs to another frame file");
}

}  // namespace pelorin::tool

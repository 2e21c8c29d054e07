// Frame files carry no header, so encode writes what a decoder needs to
// know beside them: NAME.frames.json for NAME.frames, or one batch manifest
// (--manifest FILE) with a record per frame file. decode and info read it
// back. A manifest is untrusted input: its size is bounded, every field's
// type and range is checked, and no name in it is ever opened. It records
// the size and XXH3-64 hash of the frame file it describes, and nothing in
// it is used until the frame file is found to be that file, so a stale,
// swapped or half-replaced pair fails rather than plays at a wrong rate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pipeline/core/content_hash.h"
#include "pipeline/core/file_report.h"
#include "pipeline/core/setting_spelling.h"
#include "pipeline/core/frame_file.h"

namespace pelorin::pipeline {

// Manifests larger than these are refused unread: one frame file's takes
// about a kilobyte, a batch's about that per file.
inline constexpr std::uint64_t kLargestManifestBytes = 1ull << 20;
inline constexpr std::uint64_t kLargestBatchManifestBytes = 64ull << 20;
// Deeper nesting than a manifest has is refused before it is parsed, so that
// a hostile file cannot make the parser build a huge tree of empty lists.
inline constexpr int kDeepestManifestNesting = 8;

// NAME.frames.json for NAME.frames.
std::string BesideManifestName(const std::string& framesPath);

// The manifest text for one frame file, and for a batch of them.
std::string ManifestText(const FileReport& report);
std::string BatchManifestText(const std::vector<FileReport>& reports);

// What a manifest says about one frame file.
struct ManifestEntry {
    std::string manifestPath;  // the file it came from, for messages
    std::string frames;        // the frame file's name as encode wrote it
    std::string source;
    int rate = 0;
    int channel = 0;
    std::uint64_t samples = 0;
    std::uint64_t frameBytes = 0;
    // The hash of the frame file's bytes; none in a manifest of layout 1,
    // which the release before this one wrote.
    std::optional<std::uint64_t> framesHash;
    std::string quality;
    int mode = 0;
    // Found to describe the frame file, before any field was used. A frame
    // file that cannot be read twice is checked as it is read (FramesWatch).
    bool checked = false;
};

// The records of a manifest's text: the one record of a manifest beside a
// frame file, or every record of a batch's. A FileError naming path when the
// text is not such a manifest.
std::vector<ManifestEntry> ParseManifestText(const std::string& path, const std::string& text, bool batch);

// A manifest of one frame file read as ParseManifestText reads it, with
// every field of the document kept beside its entry, from one parse.
struct WholeManifest {
    ManifestEntry entry;
    nlohmann::ordered_json document;
};
WholeManifest ParseWholeManifestText(const std::string& path, const std::string& text);

// The manifest beside framesPath, or none when there is no such file. A
// manifest that is unreadable or malformed is a FileError naming it.
std::optional<ManifestEntry> ReadBesideManifest(const std::string& framesPath);

// Removes the manifest beside framesPath, when there is one, once new frames
// were written without one (--no-manifest, or a batch manifest): it
// describes the old frames. A file there that is not a pelorin manifest is
// left alone.
void RemoveOldBesideManifest(const std::string& framesPath);

class BatchManifest {
public:
    // Reads and checks the whole file; a FileError naming it otherwise.
    explicit BatchManifest(const std::string& path);
    // The record of a frame file: the one whose name is framesPath as
    // given, else the only one with the same file name. None otherwise.
    std::optional<ManifestEntry> Find(const std::string& framesPath) const;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::vector<ManifestEntry> entries_;
};

// The manifest that describes framesPath: its record in batch when one is
// given (none there is a FileError), else the one beside it, if any.
std::optional<ManifestEntry> ManifestFor(const std::string& framesPath, const BatchManifest* batch);

// The rate to decode at: the one given (givenRate, 0 for none) wins over
// the manifest's, with a warning when they differ, in which the door spells
// the rate it was given; 0 when neither gives one.
struct RateChoice {
    int rate = 0;
    std::string warning;
};
RateChoice RateFor(int givenRate, const std::optional<ManifestEntry>& manifest, const SettingSpelling& spell);

// A frame file opened with the manifest that describes it (as ManifestFor),
// checked against a regular file's size and hash before it is returned; a
// manifest of layout 1 is checked by size alone, and warn gets a warning for
// its file. Both are opened under a ReadLock, so that a pelorin run replacing
// them meanwhile gives the old pair or the new, never one of each, and the
// frames are read from the file that was checked, whatever is put in its
// place later.
using ManifestWarning = std::function<void(const std::string& path, const std::string& warning)>;
struct CheckedFrames {
    std::optional<ManifestEntry> manifest;
    std::unique_ptr<FrameReader> frames;
};
CheckedFrames OpenCheckedFrames(const std::string& framesPath, const BatchManifest* batch,
                                const ManifestWarning& warn);

// A FileError naming both files when the frame file, of bytes with hash,
// is not the one the manifest describes.
void CheckFrames(const ManifestEntry& entry, const std::string& framesPath, std::uint64_t bytes, std::uint64_t hash);

// The check of a frame file that is read only once (a pipe): it hashes what
// frames reads, and Finish(), called at the end and before anything is
// committed, fails as CheckFrames does. Nothing to do when the manifest was
// checked already, or there is none.
class FramesWatch {
public:
    FramesWatch(const std::optional<ManifestEntry>& manifest, FrameReader& frames);
    void Finish() const;

private:
    const ManifestEntry* manifest_ = nullptr;
    const FrameReader& frames_;
    ContentHash hash_;
};

// A FileError naming both files when the frames hold another length than
// the manifest gives.
void CheckDecodedSamples(const ManifestEntry& entry, const std::string& framesPath, std::uint64_t decodedSamples);

}  // namespace pelorin::pipeline

// `encode --update`: an output is left as it is when its manifest says it
// was made from the same source (size, modification time, and with
// --update=hash or when those differ, the XXH3-64 hash of its bytes), with
// the same settings, by an encoder whose frames are the same, and the frame
// file still has the size and hash the manifest gives. Anything else is
// encoded again. The check reads the manifest and the frames, never the
// source unless its size or time has moved, so a tree of unchanged sounds
// costs little more than listing it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "pipeline/core/file_report.h"
#include "pipeline/sound/sound_file.h"

namespace pelorin::tool {

struct EncodeJob;

// The format of the frames this encoder writes, one number for every
// quality, mode and option: raise it with any change that gives any input
// other frames, so that --update encodes everything anew. 1: reference's
// frames of 1.0.1, high's of 1.1, and max's with the segments' cuts that
// its serial encoder makes since the change of max's frames of sounds over
// 16384 blocks (CHANGELOG.md): manifests written before that change have no
// build record, so none of them is taken for up to date. 2: max with
// noise shaping carries its look-ahead across blocks, and the shaping of
// high and max follows the masking threshold.
inline constexpr int kFramesFormat = 2;

// Every setting that shapes a stream's frames or its manifest, as the JSON
// object text a manifest records: streamChannel is the stream's own channel
// (--split-channels), 0 for the command's choice. Without a section (a file
// with no loop of its own and no --repeat) the settings that shape only a
// section are left out, as they cannot change that file's frames.
std::string SettingsText(const EncodeCommand& command, int streamChannel, bool section = true);

// Whether a sound can have a repeated section: --repeat, or a loop of its
// own that the reader sees or cannot yet see (a pipe).
bool HasSection(const EncodeCommand& command, const pipeline::SoundReader& reader);

// A regular file's size and modification time; none for anything else or a
// file that cannot be read.
struct FileStamp {
    std::uint64_t bytes = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> StampOf(const std::string& path);

// The source as a manifest at manifestPath records it: its path from the
// manifest's folder, both with their folders resolved (through ".", ".." and
// links to folders; a link to a file is its own name), so that every
// spelling of one file, from any working folder, gives the same text;
// escaped as a manifest records names.
std::string SourcePathFrom(const std::string& source, const std::string& manifestPath);

// The modification time a build records of a source: none (-1) for a time
// not safely older than now, which on a file system of one-second times a
// rewrite within the same second would keep, so that the next --update
// compares the hash instead.
std::int64_t RecordedModifiedNs(std::int64_t modifiedNs);

// XXH3-64 of every byte of the file, read a chunk at a time; a FileError
// naming it when it cannot be read.
std::uint64_t HashOfFile(const std::string& path);

// The records of the batch manifest (--manifest) that the run will
// replace, by the name of the frame file as each record gives it (its
// RecordedName). None
// when the file is missing or not a manifest this pelorin reads.
class PreviousBatch {
public:
    struct Record {
        std::string alone;   // as a manifest of its one frame file
        std::string record;  // as the batch manifest holds it
    };
    explicit PreviousBatch(const std::string& path);
    const Record* Find(const std::string& frames) const;

private:
    std::map<std::string, Record> records_;
};

// The reports of the job's outputs when every one of them is up to date,
// by the manifest beside each or, with --manifest, its record in previous;
// none when the file must be encoded.
std::optional<std::vector<pipeline::FileReport>> UpToDateReports(const EncodeCommand& command, const EncodeJob& job,
                                                       const PreviousBatch* previous);

}  // namespace pelorin::tool

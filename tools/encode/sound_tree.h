// The inputs of `encode` and `decode`: files as they are named, and with -r
// the sound files (or frame files) found in directories, each with the name
// its output takes below --out-dir.
#pragma once

#include <string>
#include <vector>

#include "cli/input_file.h"

namespace pelorin::tool {

// Something the walk met that is not an input: a directory it cannot read
// or a tree with no sound file in it (failures: the command exits with 1),
// or a link to a directory, which it does not follow (a note).
struct TreeProblem {
    std::string path;
    std::string problem;
    bool fails = true;
};

struct InputList {
    std::vector<InputFile> files;
    std::vector<TreeProblem> problems;
};

// Names that are not directories are inputs as they stand, whatever their
// extension. A directory (recursive must be set; the command line refuses
// one without -r) is walked depth first, each directory's entries in byte
// order of their names, so that the order never depends on the file system:
// its files whose extension libsndfile reads are inputs, in any case (.WAV
// too), and other files are passed over. A link to a file is read as that
// file, under the link's name; a link to a directory is not followed, so
// that no tree can loop or reach outside itself.
// What a walk takes from a tree, and what it says of a tree with none.
struct TreeFilter {
    bool (*wanted)(const std::string& name);
    const char* none;  // "holds no sound files (...)"
};
extern const TreeFilter kSoundFiles;  // for encode: the formats libsndfile reads
extern const TreeFilter kFrameFiles;  // for decode: NAME.frames
InputList FindInputs(const std::vector<std::string>& names, const TreeFilter& filter = kSoundFiles);

// True for a name whose extension is that of a format libsndfile reads, as
// libsndfile lists its formats, or a common other spelling of one (.aif).
bool IsSoundFileName(const std::string& name);

// True when name is a directory (or a link to one).
bool IsDirectory(const std::string& name);

}  // namespace pelorin::tool

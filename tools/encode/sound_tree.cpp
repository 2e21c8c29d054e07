#include "sound_tree.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

#include "pipeline/core/paths.h"
#include "pipeline/core/text_case.h"
#include "cli/tool_error.h"

namespace pelorin::tool {
namespace {

// One of libsndfile's lists of formats: its count command and its entry command.
void AddExtensions(int countCommand, int entryCommand, std::set<std::string>& extensions) {
    int count = 0;
    sf_command(nullptr, countCommand, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO format{};
        format.format = i;
        if (sf_command(nullptr, entryCommand, &format, sizeof format) == 0 && format.extension != nullptr) {
            extensions.insert(pipeline::Lowercase(format.extension));
        }
    }
}

std::set<std::string> SoundExtensions() {
    std::set<std::string> extensions;
    // The major formats name one extension each (oga for Ogg); the simple
    // formats add the ones of their codecs (ogg, opus, mp3, aifc).
    AddExtensions(SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR, extensions);
    AddExtensions(SFC_GET_SIMPLE_FORMAT_COUNT, SFC_GET_SIMPLE_FORMAT, extensions);
    // Header-less files need a format given to be read, which the command
    // has no option for.
    extensions.erase("raw");
    // The short spelling of AIFF, which libsndfile reads but does not list.
    if (extensions.contains("aiff")) extensions.insert("aif");
    return extensions;
}

// Adds a slash only where one is needed: "dir" and "a.wav" give "dir/a.wav", "/" gives "/a.wav",
// and an empty directory leaves the name alone.
std::string Joined(const std::string& directory, const std::string& name) {
    return directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
}

// "dir///" is "dir", so that the files' names read dir/a.wav; "/" stays.
std::string WithoutTrailingSlashes(std::string name) {
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return name;
}

class TreeWalk {
public:
    TreeWalk(InputList& list, const TreeFilter& filter) : list_(list), filter_(filter) {}

    void Walk(const std::string& directory, const std::string& relative) {
        std::error_code error;
        std::vector<std::filesystem::directory_entry> entries;
        for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
            entries.push_back(*it);
        }
        if (error) {
            list_.problems.push_back({directory, "cannot read this directory: " + pipeline::SystemProblem(error.value())});
            return;
        }
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.path().filename().native() < b.path().filename().native();
        });
        for (const auto& entry : entries) {
            const std::string name = entry.path().filename().native();
            const std::string path = Joined(directory, name);
            const std::string below = relative.empty() ? name : relative + "/" + name;
            struct stat own {};
            if (lstat(path.c_str(), &own) != 0) {
                list_.problems.push_back({path, "cannot read: " + pipeline::SystemProblem(errno)});
                continue;
            }
            if (S_ISDIR(own.st_mode)) {
                Walk(path, below);
            } else if (S_ISLNK(own.st_mode) && IsDirectory(path)) {
                list_.problems.push_back({path, "a link to a directory, not followed", false});
            } else if (filter_.wanted(name)) {
                // A FIFO or a device found by the walk would be opened and
                // waited on for ever (or read without end): only a file, or
                // a link to one, is a sound of the tree. A name that does
                // not resolve is taken, to fail with the reason when read.
                struct stat target {};
                if (stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
                    list_.problems.push_back({path, "not a regular file (a FIFO, a device or a socket); -r reads "
                                                    "only files"});
                } else {
                    list_.files.push_back({path, below});
                }
            }
        }
    }

private:
    InputList& list_;
    const TreeFilter& filter_;
};

bool IsFramesFileName(const std::string& name) { return "." + pipeline::ExtensionOf(name) == pipeline::kFramesExtension; }

}  // namespace

bool IsSoundFileName(const std::string& name) {
    static const std::set<std::string> extensions = SoundExtensions();
    const std::string extension = pipeline::ExtensionOf(name);
    return !extension.empty() && extensions.contains(pipeline::Lowercase(extension));
}

// Also false when stat fails, so FindInputs lists a missing name as a file and leaves the failure
// to whoever opens it.
bool IsDirectory(const std::string& name) {
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

const TreeFilter kSoundFiles{IsSoundFileName,
                             "holds no sound files (by their extensions: .wav, .flac, .aiff, .oga and the other "
                             "formats libsndfile reads)"};
const TreeFilter kFrameFiles{IsFramesFileName, "holds no frame files (NAME.frames)"};

InputList FindInputs(const std::vector<std::string>& names, const TreeFilter& filter) {
    InputList list;
    TreeWalk walk(list, filter);
    for (const std::string& name : names) {
        if (!IsDirectory(name)) {
            list.files.push_back({name, pipeline::NameOf(name)});
            continue;
        }
        const std::size_t before = list.files.size();
        const std::size_t problemsBefore = list.problems.size();
        walk.Walk(WithoutTrailingSlashes(name), "");
        if (list.files.size() == before && list.problems.size() == problemsBefore) {
            list.problems.push_back({name, filter.none});
        }
    }
    return list;
}

}  // namespace pelorin::tool

#include "output_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>

#include "pipeline/core/name_length.h"
#include "pipeline/core/paths.h"

namespace pelorin::tool {
namespace {

// Between the name and the extension: NAME.wav beside NAME.frames is
// usually the sound NAME.frames was encoded from.
constexpr const char* kDecodedMark = ".decoded.";

// The same file reached by two names: the path with its directory resolved
// (an output often does not exist yet, its directory does), and the device
// and inode of a file that exists.
struct FileIdentity {
    std::string path;
    std::optional<std::pair<dev_t, ino_t>> inode;
};

// Each name's identity. The directories are few and resolved once each,
// first; the stat of every name, most of the time a large batch takes
// here, is spread over threads.
std::vector<FileIdentity> Identities(const std::vector<const std::string*>& names, unsigned threads) {
    std::map<std::string, std::string> directories;
    for (const std::string* name : names) {
        const auto [known, isNew] = directories.emplace(pipeline::DirectoryOf(*name), "");
        if (!isNew) continue;
        const std::unique_ptr<char, decltype(&std::free)> real(realpath(known->first.c_str(), nullptr), &std::free);
        known->second = real ? std::string(real.get()) : known->first;
    }
    std::vector<FileIdentity> identities(names.size());
    const auto resolve = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const std::string& name = *names[i];
            identities[i].path = directories.at(pipeline::DirectoryOf(name)) + "/" + pipeline::NameOf(name);
            struct stat info {};
            if (stat(name.c_str(), &info) == 0) identities[i].inode = std::make_pair(info.st_dev, info.st_ino);
        }
    };
    // A thread pays for itself from a few thousand names.
    const std::size_t share = std::max<std::size_t>(2048, (names.size() + threads - 1) / std::max(1u, threads));
    std::vector<std::jthread> workers;
    for (std::size_t from = share; from < names.size(); from += share) {
        workers.emplace_back(resolve, from, std::min(names.size(), from + share));
    }
    resolve(0, std::min(names.size(), share));
    return identities;
}

// One name of the batch, under one of its two keys.
template <typename Key>
struct Entry {
    Key key;
    bool isInput;
    std::size_t index;  // into inputs or outputs
    bool operator<(const Entry& other) const {
        return std::tie(key, isInput, index) < std::tie(other.key, other.isInput, other.index);
    }
};

// Sorted by key, equal keys sit together: within a run, every output meets
// the inputs and the earliest output of the same file.
template <typename Key>
void FindClashes(std::vector<Entry<Key>> entries, const std::vector<std::string>& inputs,
                 const std::vector<std::string>& outputs, std::vector<std::string>& problems) {
    std::sort(entries.begin(), entries.end());
    for (std::size_t start = 0, end = 0; start < entries.size(); start = end) {
        while (end < entries.size() && entries[end].key == entries[start].key) ++end;
        std::optional<std::size_t> input, firstOutput;
        for (std::size_t i = start; i < end; ++i) {
            if (entries[i].isInput && !input) input = entries[i].index;
            if (!entries[i].isInput && !firstOutput) firstOutput = entries[i].index;
        }
        for (std::size_t i = start; i < end; ++i) {
            const std::size_t job = entries[i].index;
            if (entries[i].isInput || !problems[job].empty()) continue;
            if (input) {
                problems[job] = *input == job ? "the output " + outputs[job] + " is this input file"
                                              : "the output " + outputs[job] + " is the input file " + inputs[*input];
            } else if (job != *firstOutput) {
                problems[job] = "the output " + outputs[job] + " is also the output of " + inputs[*firstOutput];
            }
        }
    }
}

// A path that would climb out of the directory it is put below: absolute,
// or with a ".." among its parts.
bool LeavesItsDirectory(const std::string& relative) {
    if (relative.starts_with('/')) return true;
    for (std::size_t start = 0; start <= relative.size();) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        if (relative.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string FramesNameFor(const std::string& input, const std::string& relative, const std::string& outputDir) {
    if (outputDir.empty()) return pipeline::DirectoryPrefixOf(input) + pipeline::StemOf(input) + pipeline::kFramesExtension;
    // A batch's source outside the batch's folder (../src/door.wav) has no
    // place in the mirror: it goes by its name, as a file named on the
    // command line does, and a clash with another is refused as any is.
    const std::string placed = LeavesItsDirectory(relative) ? pipeline::NameOf(relative) : relative;
    return outputDir + "/" + pipeline::DirectoryPrefixOf(placed) + pipeline::StemOf(placed) + pipeline::kFramesExtension;
}

// Built by appending: gcc 12 at -O3 warns of a false overlap (-Wrestrict)
// in the same name made by operator+.
std::string ChannelFramesName(const std::string& output, int channel) {
    const std::string_view extension = pipeline::kFramesExtension;
    // The stem is the last name's: "dir/.frames" has none to number.
    const std::string last = pipeline::NameOf(output);
    const bool hasExtension = last.size() > extension.size() && last.ends_with(extension);
    std::string name(output, 0, hasExtension ? output.size() - extension.size() : output.size());
    name.append(".").append(std::to_string(channel));
    if (hasExtension) name.append(extension);
    return name;
}

std::string DecodedNameFor(const std::string& input, const std::string& type, const std::string& outputDir) {
    const std::string name = pipeline::StemOf(input) + kDecodedMark + type;
    return (outputDir.empty() ? pipeline::DirectoryPrefixOf(input) : outputDir + "/") + name;
}

std::string OutputNameProblem(const std::string& name) {
    if (name.empty()) return "an empty name names no file";
    if (name == pipeline::kStandardStream) return "";
    return pipeline::NameLengthProblem(name);
}

std::vector<std::string> OutputClashes(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                                       unsigned threads) {
    // Inputs first, then outputs; "-" is no file and gets no entry.
    std::vector<const std::string*> names;
    std::vector<std::pair<bool, std::size_t>> owners;  // is an input, index
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i] != pipeline::kStandardStream) names.push_back(&inputs[i]), owners.emplace_back(true, i);
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i] != pipeline::kStandardStream) names.push_back(&outputs[i]), owners.emplace_back(false, i);
    }
    std::vector<FileIdentity> identities = Identities(names, threads);
    std::vector<Entry<std::string>> byPath;
    std::vector<Entry<std::pair<dev_t, ino_t>>> byInode;
    for (std::size_t n = 0; n < names.size(); ++n) {
        const auto [isInput, index] = owners[n];
        if (identities[n].inode) byInode.push_back({*identities[n].inode, isInput, index});
        byPath.push_back({std::move(identities[n].path), isInput, index});
    }
    std::vector<std::string> problems(outputs.size());
    FindClashes(std::move(byPath), inputs, outputs, problems);
    FindClashes(std::move(byInode), inputs, outputs, problems);
    return problems;
}

}  // namespace pelorin::tool

// How the pipeline fails, in values and never in a door's words: a file
// that cannot be read or written (FileError), and a setting's value the
// pipeline cannot use (SettingError), which names the setting as the
// settings table does ("rate", "channel") and leaves each door to spell it
// (the command its option, Python its parameter, the page its field). What
// a failure does to an exit status is the command's (tools/cli/tool_error.h).
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pelorin::pipeline {

class FileError : public std::runtime_error {
public:
    FileError(std::string path, const std::string& problem) : std::runtime_error(problem), path_(std::move(path)) {}
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A value given for a setting that the pipeline cannot use: what() is the
// problem with it in values ("libsndfile cannot write WAV at 200 Hz"), to
// follow the door's spelling of the setting and value ("--rate 200: ").
// An empty setting is a value that is its own name (a file name).
class SettingError : public std::runtime_error {
public:
    SettingError(std::string setting, std::string value, const std::string& problem)
        : std::runtime_error(problem), setting_(std::move(setting)), value_(std::move(value)) {}
    const std::string& setting() const { return setting_; }
    const std::string& value() const { return value_; }

private:
    std::string setting_;
    std::string value_;
};

// A sound of several channels given no choice among them: what() says so in
// values ("has 3 channels; choose one of 1 to 3 or their mix"); each door
// names its own way to choose.
class UnchosenChannel : public FileError {
public:
    UnchosenChannel(std::string path, int channels)
        : FileError(std::move(path), "has " + std::to_string(channels) + " channels; choose one of 1 to " +
                                         std::to_string(channels) + " or their mix"),
          channels_(channels) {}
    int channels() const { return channels_; }

private:
    int channels_;
};

// The system's words for an errno value ("No such file or directory"),
// without strerror's shared buffer, so worker threads may call it.
inline std::string SystemProblem(int error) { return std::generic_category().message(error); }

// The words for a failure that is not a FileError: "out of memory" rather
// than the library's "std::bad_alloc".
inline std::string ProblemOf(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "out of memory";
    return error.what();
}

}  // namespace pelorin::pipeline

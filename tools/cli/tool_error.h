// The two ways a command fails. A FileError (the pipeline's: a file and its
// problem) stops one file, exit status 1, and the rest of a batch goes on;
// a UsageError stops the whole command before any file is touched, exit
// status 2. A pipeline's SettingError is the command's usage error, spelled
// with the command's option.
#pragma once

#include <stdexcept>
#include <string>

#include "pipeline/core/pipeline_error.h"
#include "pipeline/core/setting_spelling.h"

namespace pelorin::tool {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The command's spelling of a setting and its value: "--rate 200", "--downmix".
inline std::string OptionWords(const std::string& setting, const std::string& value) {
    return "--" + setting + (value.empty() ? "" : " " + value);
}

// OptionWords as the pipeline's words take it.
inline pipeline::SettingSpelling CommandSpelling() { return OptionWords; }

// The setting's problem after its option: "--rate 200: libsndfile cannot
// write WAV at 200 Hz"; a value that is a file name stands alone.
inline UsageError UsageErrorOf(const pipeline::SettingError& error) {
    const std::string spelled = error.setting().empty() ? error.value() : OptionWords(error.setting(), error.value());
    return UsageError(spelled + ": " + error.what());
}

// What the command says of a sound given no choice of channel.
inline std::string UnchosenChannelProblem(const pipeline::UnchosenChannel& error) {
    const std::string count = std::to_string(error.channels());
    return "has " + count + " channels; choose one with " + OptionWords("channel", "N") + " (1 to " + count +
           "), mix them with " + OptionWords("downmix", "") + ", or split them with " +
           OptionWords("split-channels", "") + " (--split-channels=several where files of one channel come too)";
}

}  // namespace pelorin::tool

// `encode --batch FILE`: a JSON file that lists the sounds of a build, each
// with its own settings over the command line's, for asset builds where one
// sound loops, another is resampled and a third needs max. The whole file
// is read and checked before anything is encoded, as strictly as the
// command line: an unknown key, a value of the wrong type or out of range,
// a key given twice, each refuses the batch. Its keys are those the table
// of encode settings gives (src/settings/encode_settings.h: batchKey and
// batchForm), each read as the words of the option it stands for.
//
//     {"sounds": [
//         {"source": "door.wav", "quality": "high"},
//         {"source": "music/theme.wav", "output": "theme.frames", "quality": "max",
//          "repeat": "1s:5s", "repeat_kinds": [1, 2], "rate": 22050, "channel": 1}
//     ]}
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/input_file.h"

namespace pelorin::tool {

// Batch files larger than this are refused unread: a sound's entry takes
// about a hundred bytes.
inline constexpr std::uint64_t kLargestBatchFileBytes = 64ull << 20;

struct BatchSound {
    // The source as it is opened (names are taken from the batch file's
    // directory) and, below --out-dir, as the batch names it.
    InputFile input;
    std::string output;  // "output", from --out-dir or the batch file's directory; "" for the command's choice
    std::shared_ptr<const EncodeCommand> settings;  // the command line's, with the entry's over them
};

// Every sound of command.batch, in the file's order. A FileError naming the
// file when it cannot be read, a UsageError naming the file and the entry
// when its content is wrong.
std::vector<BatchSound> ReadBatchFile(const EncodeCommand& command);

}  // namespace pelorin::tool

// What the user asked for, read from the command line with CLI11.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pipeline/core/channels.h"
#include "pipeline/core/encode_channel.h"
#include "repeat_option.h"

namespace pelorin::tool {

// --update: outputs whose manifest shows them up to date are left as they
// are; kHash compares the source's bytes even when its size and time agree.
enum class UpdateRule { kOff, kStamp, kHash };

// An option of the table as it was given, for a batch file's sounds to
// take from the command line what their entries do not give.
struct GivenSetting {
    std::string_view name;           // the table's
    std::vector<std::string> words;  // "--rate=22050", "--split-channels", ...
};

struct EncodeCommand {
    std::vector<std::string> inputs;
    std::vector<GivenSetting> given;  // every option of the table given, in the table's order
    std::string output;     // -o, for a single input
    std::string outputDir;  // --out-dir
    pipeline::ChannelChoice channel;
    int rate = 0;  // 0: keep the input's rate
    pipeline::EncodeOptions encode;
    unsigned jobs = 1;
    bool quiet = false;  // no progress line
    bool recursive = false;      // -r: inputs that are directories are walked for sound files
    bool splitChannels = false;  // a stream, and a frame file, per channel
    bool splitSeveralOnly = false;  // --split-channels=several: a file of one channel is not split
    // The section a player repeats: --repeat, else the file's own loop
    // unless --no-repeat; its kinds from --repeat-kinds.
    std::optional<RepeatRequest> repeat;
    bool fileRepeats = true;
    std::optional<std::pair<BlockKind, BlockKind>> repeatKinds;
    bool alignRepeat = false;
    double gainDb = 0;
    bool stats = false;         // a line per file on standard output
    bool json = false;          // a JSON record per file on standard output
    std::string manifest;       // one manifest for the batch; empty: one beside each frame file
    bool noManifest = false;
    std::string depfile;  // --depfile: the Make/Ninja record of what each output was made from
    std::string batch;    // --batch: a file of sounds, each with its own settings
    UpdateRule update = UpdateRule::kOff;
};

struct DecodeCommand {
    std::vector<std::string> inputs;
    std::string output;     // -o: for one input, or the joined file
    std::string outputDir;  // --out-dir
    int rate = 0;           // 0: the manifest's
    std::string type;  // the output format by name (wav, flac, ...), for -o - or to override the extension
    bool joinChannels = false;  // the inputs as the channels of one file
    std::string manifest;       // a batch manifest; empty: the one beside each input, if any
    bool recursive = false;     // -r: inputs that are directories are walked for frame files
    bool quiet = false;         // no progress line
    bool noManifest = false;    // the frames alone, at rate
};

struct InfoCommand {
    std::vector<std::string> inputs;
    int rate = 0;  // 0: the manifest's, else no duration
    bool json = false;
    std::string manifest;
    bool noManifest = false;  // the frames alone
};

using Command = std::variant<EncodeCommand, DecodeCommand, InfoCommand>;

struct ParsedCommandLine {
    Command command;
    int exitStatus = -1;  // -1: run the command; else exit with this (help printed, or bad usage reported)
};

ParsedCommandLine ParseCommandLine(int argc, char** argv);

// The encode command that `pelorin encode ARGUMENTS...` stands for, read and
// checked as the command line is, for settings that come from elsewhere (a
// batch file). A UsageError, unprinted, for what the command line refuses.
EncodeCommand ReadEncodeArguments(const std::vector<std::string>& arguments);

// What ReadEncodeArguments checks of one sound's input and output (no
// output when empty), beside settings it already read from words that differ
// only in those two (read): its refusal of them, without parsing the words
// again. A batch of a million sounds that share a few settings so reads each
// setting a few times, and each sound's names once.
void CheckSoundArguments(const EncodeCommand& read, const std::string& input, const std::string& output);

// "BLOCK:KIND", with BLOCK a number from 0 or "last" and KIND 0 to 4. A
// UsageError for anything else.
pipeline::KindMark ParseKindMark(const std::string& text);

}  // namespace pelorin::tool

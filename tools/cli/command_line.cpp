#include "command_line.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <regex>
#include <thread>

#include "completion_table.h"
#include "pipeline/core/gain.h"
#include "output/output_names.h"
#include "pipeline/core/recorded_name.h"
#include "pipeline/sound/sound_file.h"
#include "pipeline/core/quality_names.h"
#include "pipeline/core/stream_bounds.h"
#include "cli/tool_error.h"
#include "usage_suggestion.h"

namespace pelorin::tool {
namespace {

constexpr int kUsageStatus = 2;

// Every option is taken as the text the user typed and read here, not by
// CLI11: CLI11 reads 010 as octal and 0x10 as hex, and its messages name its
// own types rather than what the option accepts.
struct EncodeText {
    std::vector<std::string> inputs;
    std::string output;
    std::string outputDir;
    std::string mode = "1";
    std::string quality = "reference";
    bool noiseShaping = false;
    std::vector<std::string> kinds;
    bool noEndFrame = false;
    std::string channel;
    bool downmix = false;
    std::string rate;
    std::string jobs;
    bool quiet = false;
    bool recursive = false;
    bool splitChannels = false;
    std::string repeat;
    std::string repeatKinds;
    bool noRepeat = false;
    bool alignRepeat = false;
    std::string gain;
    bool stats = false;
    bool json = false;
    std::string manifest;
    bool noManifest = false;
    std::string depfile;
    std::string batch;
    std::string update;
};

struct DecodeText {
    std::vector<std::string> inputs;
    std::string output;
    std::string outputDir;
    std::string rate;
    std::string type;
    bool joinChannels = false;
    std::string manifest;
    bool noManifest = false;
};

struct InfoText {
    std::vector<std::string> inputs;
    std::string rate;
    bool json = false;
    std::string manifest;
    bool noManifest = false;
};

// What a number option accepts, for reading it and for the message when it
// does not hold.
struct NumberRule {
    const char* option;
    const char* what;
    unsigned long long min;
    unsigned long long max;
};

constexpr NumberRule kModeRule{"--mode", "a weighting mode", 1, 4};
constexpr NumberRule kChannelRule{"--channel", "a channel number", 1, pipeline::kHighestChannel};
constexpr NumberRule kRateRule{"--rate", "a sample rate in Hz", 1, pipeline::kHighestRate};
constexpr NumberRule kJobsRule{"-j", "a number of files encoded at once", 1, 1024};

const char* const kKindHelp =
    "Block kind of chosen blocks, BLOCK:KIND. BLOCK counts from 0 or is 'last'; KIND 0 to 4 gives the flags "
    "byte 00, 01, 06, 02 or 03. Blocks no --kind names get kind 0. Repeat it or separate marks with commas; two different kinds "
    "for one block (also from --repeat-kinds) are refused.";

// What each setting costs and buys, measured on generated voice (espeak-ng)
// and on game music (bench/weighting_modes.py); the README has the table.
const char* const kModeHelp =
    "Weighting mode, which predictors compete. 1 (default): all five, the best sound. 2: penalises predictors 2 "
    "and 3, 0.5 to 2 dB worse on voice and 0.4 to 6 on music, and it bought nothing we measured. 3: penalises "
    "predictors 2 and 4, 0.2 to 2 dB worse on voice and 0.2 to 10 on music, but the first blocks of voice decoded "
    "after a jump into the sound come out 2 to 7 dB cleaner. 4: penalises predictors 1 to 4, so every block "
    "decodes the same whatever came before it, for players that start or jump anywhere, at 8 to 12 dB on voice and "
    "11 to 30 on music";

const char* const kQualityHelp =
    "The encoder. reference (default): the format's standard encoder, frame for frame, for frames that must match "
    "it. high: every predictor and shift tried against what the decoder rebuilds, about 3 dB better at about "
    "half the speed, for everyday builds. max: also searches the codes and looks ahead across blocks, about 0.8 dB "
    "more again, some 25 times slower than high, for release builds. Names in any case; numbers are not accepted";

const char* const kNoiseShapingHelp =
    "At high or max, put the coding noise where the sound masks it: the search minimises the error through a "
    "filter that follows the sound's spectrum, for 0.4 to 1.1 dB less SNR on music (the report shows the plain "
    "SNR). Off by default, which keeps the frames of the settings without it";

#define PELORIN_NUMBERS_FOOTER "Numbers are whole and decimal: 044100 is 44100, and 0x10, 1e3 or +8 are refused."
const char* const kNumbersFooter = PELORIN_NUMBERS_FOOTER;
const char* const kEncodeNumbersFooter = PELORIN_NUMBERS_FOOTER " --gain alone takes a sign and a fraction: -3, +1.5.";
#undef PELORIN_NUMBERS_FOOTER

template <typename Number>
bool ParseWhole(const std::string& text, Number& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && !text.empty();
}

std::string Shown(const std::string& text) { return text.empty() ? "\"\"" : text; }

// Decimal digits only, whatever their leading zeros, within the rule's range.
unsigned long long ReadNumber(const std::string& text, const NumberRule& rule) {
    const std::string accepted = std::string(rule.what) + " from " + std::to_string(rule.min) + " to " +
                                 std::to_string(rule.max);
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
    });
    if (!digits) {
        throw UsageError(std::string(rule.option) + " " + Shown(text) + " is not a decimal number; give " + accepted);
    }
    unsigned long long value = 0;
    if (!ParseWhole(text, value) || value < rule.min || value > rule.max) {
        throw UsageError(std::string(rule.option) + " " + text + " is out of range; give " + accepted);
    }
    return value;
}

int ReadInt(const std::string& text, const NumberRule& rule) { return static_cast<int>(ReadNumber(text, rule)); }

// Decimal dB with an optional sign and fraction ("-3", "+1.5", ".25"):
// not exponents, hex or infinities, which from_chars alone would take.
double ReadGain(const std::string& text) {
    const std::string accepted = "a level change in dB, a decimal number from " +
                                 std::to_string(static_cast<int>(pipeline::kLowestGainDb)) + " to +" +
                                 std::to_string(static_cast<int>(pipeline::kHighestGainDb)) + " (for example -3 or 1.5)";
    static const std::regex kDecimal(R"([+-]?([0-9]+(\.[0-9]+)?|\.[0-9]+))");
    // from_chars takes a minus sign but no plus sign.
    const std::string number = !text.empty() && text[0] == '+' ? text.substr(1) : text;
    double value = 0;
    if (!std::regex_match(text, kDecimal) || !ParseWhole(number, value)) {
        throw UsageError("--gain " + Shown(text) + " is not a decimal number; give " + accepted);
    }
    if (value < pipeline::kLowestGainDb || value > pipeline::kHighestGainDb) {
        throw UsageError("--gain " + text + " is out of range; give " + accepted);
    }
    return value;
}

// The names only, in any case: the numbers behind them are not part of
// the command's promise.
PelorinQuality ReadQuality(const std::string& text) {
    if (const std::optional<PelorinQuality> quality = pipeline::QualityFromName(text)) return *quality;
    throw UsageError("--quality " + Shown(text) + " is not a quality setting; give " + pipeline::kQualityNames);
}

// A name the user gave for an output, empty or too long for any file.
void CheckOutputOption(const char* option, const std::string& name, const char* what) {
    if (name.empty()) throw UsageError(std::string(option) + " needs " + what + "; an empty name names nothing");
    if (const std::string problem = OutputNameProblem(name); !problem.empty()) {
        throw UsageError(std::string(option) + " " + name + ": " + problem);
    }
}

// A batch manifest is a file that decode and info may read more than once
// and encode writes whole; "-" is no such file.
void CheckManifestName(const std::string& name) {
    CheckOutputOption("--manifest", name, "a manifest file name");
    if (name == "-") {
        throw UsageError("--manifest - names standard input or output, but a batch manifest must be a file; name it");
    }
}

const CLI::App* ParsedSubcommand(const CLI::App& app) {
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->parsed()) return sub;
    }
    return nullptr;
}

// CLI11's words for a missing command, and for an option without its value
// or given twice ("--mode: 1 required 1-4 missing"), as sentences that say
// what is wanted. Its other messages read well as they are.
std::string UsageProblem(const CLI::App& app, const CLI::ParseError& error) {
    const std::string text = error.what();
    const CLI::App* sub = ParsedSubcommand(app);
    if (sub == nullptr && dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        return "give a command: encode, decode or info";
    }
    if (sub == nullptr || dynamic_cast<const CLI::ArgumentMismatch*>(&error) == nullptr) return text;
    const std::string name = text.substr(0, text.find(':'));
    const CLI::Option* option = sub->get_option_no_throw(name);
    if (option == nullptr) return text;
    if (text.find("missing") != std::string::npos) return name + " needs a value: " + option->get_type_name();
    if (text.find("At Most") != std::string::npos) return name + " may be given only once";
    return text;
}

// A file whose name begins with a dash reads as options: a usage error on
// a line that names it gets the two ways to give it. None when no word of
// the command line after the command is such a file.
std::optional<std::string> DashNamedFileProblem(int argc, char** argv, const std::string& problem) {
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") break;  // the words after it are inputs already
        struct stat info {};
        if (word.size() < 2 || word[0] != '-' || stat(word.c_str(), &info) != 0) continue;
        return problem + "; " + word + " reads as options: name the file ./" + word + ", or put -- before it";
    }
    return std::nullopt;
}

// One line, pointing at the help of the subcommand that was being read.
int ReportUsageError(const CLI::App& app, const std::string& problem) {
    const CLI::App* sub = ParsedSubcommand(app);
    const std::string help = sub != nullptr ? "pelorin " + sub->get_name() + " --help" : "pelorin --help";
    std::fprintf(stderr, "pelorin: %s (see %s)\n", pipeline::PrintableText(problem).c_str(), help.c_str());
    return kUsageStatus;
}

// Directories of inputs and a stream per channel.
void DeclareTreesAndChannels(CLI::App& encode, EncodeText& text, CLI::Option* channel, CLI::Option* downmix) {
    encode.add_flag("-r,--recursive", text.recursive,
                    "Inputs that are directories are searched, with their subdirectories, for the files whose "
                    "extension libsndfile reads (sorted by name; links to directories are not followed). With "
                    "--out-dir the frame files mirror the tree: DIR/a/b.wav becomes OUT/a/b.frames, several DIRs "
                    "sharing OUT, a name that two inputs would share refused");
    encode
        .add_flag("--split-channels", text.splitChannels,
                  "One stream per channel, NAME.1.frames, NAME.2.frames, ..., from one reading of the input; "
                  "a file's frame files are all written or none")
        ->excludes(channel)
        ->excludes(downmix);
}

// A directory is an input only with -r: without it, the user most likely
// named a folder by mistake, and a walk should be asked for.
void ReadTreesAndChannels(const EncodeText& text, EncodeCommand& command) {
    command.recursive = text.recursive;
    command.splitChannels = text.splitChannels;
    if (command.splitChannels && command.output == pipeline::kStandardStream) {
        throw UsageError("-o - writes one stream to standard output, and --split-channels writes one per channel");
    }
    if (command.recursive) return;
    for (const std::string& input : text.inputs) {
        struct stat info {};
        if (stat(input.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            throw UsageError(input + " is a directory; give -r to encode the sound files in it and below it");
        }
    }
}

CLI::App* DeclareEncode(CLI::App& app, EncodeText& text) {
    CLI::App* encode = app.add_subcommand("encode", "Encode sound files (anything libsndfile reads) into frame files.");
    encode->footer(kEncodeNumbersFooter);
    // Not required of CLI11: --batch may name the sounds instead.
    encode->add_option("INPUT", text.inputs, "Sound files to encode, and with -r directories of them")
        ->type_name("FILE");
    CLI::Option* output =
        encode->add_option("-o,--output", text.output, "Frame file to write (one INPUT only)")->type_name("FILE");
    encode
        ->add_option("--out-dir", text.outputDir,
                     "Directory for the frame files, named after the inputs with .frames, made if missing "
                     "(default: beside each input)")
        ->type_name("DIR")
        ->excludes(output);
    encode->add_option("--mode", text.mode, kModeHelp)
        ->type_name("1-4");
    encode
        ->add_option("--quality", text.quality, kQualityHelp)
        ->type_name("reference|high|max");
    encode->add_flag("--noise-shaping", text.noiseShaping, kNoiseShapingHelp);
    // One mark per --kind, so that the inputs after it are not taken for marks.
    encode->add_option("--kind", text.kinds, kKindHelp)
        ->type_name("BLOCK:KIND")
        ->delimiter(',')
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    encode->add_flag("--no-end-frame", text.noEndFrame, "Leave out the end frame");
    CLI::Option* channel =
        encode->add_option("--channel", text.channel, "Encode only channel N of a multi-channel file (1 is the first)")
            ->type_name("N");
    CLI::Option* downmix =
        encode->add_flag("--downmix", text.downmix, "Encode the mean of all channels")->excludes(channel);
    DeclareTreesAndChannels(*encode, text, channel, downmix);
    encode->add_option("--rate", text.rate, "Resample to HZ before encoding")->type_name("HZ");
    encode->add_option("-j,--jobs", text.jobs,
                       "Threads: files encoded at once, and at max the segments of a long file (not of one with a "
                       "repeated section, which is encoded serially), 1 to 1024 (default: the number of cores). At "
                       "reference a thread encodes up to four streams side by side (a split file's channels, or "
                       "files while more wait than there are threads)")
        ->type_name("N");
    CLI::Option* repeat =
        encode
            ->add_option("--repeat", text.repeat,
                         "Section a player repeats, START:END in the source file: START is its first sample, END "
                         "the sample after its last, as sample numbers or seconds with an s (0.5s:1.25s); through "
                         "--rate they become samples of the encoded sound. At high and max the section's first "
                         "blocks are chosen to decode well after the jump back too (the sound is read more than "
                         "once and, at max, encoded serially). Without --repeat a file's own loop (WAV smpl, AIFF "
                         "inst) is the section")
            ->type_name("START:END");
    encode->add_option("--repeat-kinds", text.repeatKinds,
                       "Kinds (0 to 4, as --kind) of the repeated section's first and last block, which mark them "
                       "for your player; needed with any repeated section, there is no default")
        ->type_name("FIRST,LAST");
    encode->add_flag("--no-repeat", text.noRepeat, "Ignore the loops a sound file carries")->excludes(repeat);
    encode->add_flag("--align-repeat", text.alignRepeat,
                     "Resample so that the repeated section is whole blocks: its length rounded to the nearest "
                     "multiple of 28 samples, and zeros put before the sound so that it starts on a block boundary");
    encode->add_flag("-q,--quiet", text.quiet, "No progress line (it shows only on a terminal); errors still show");
    encode->add_option("--gain", text.gain,
                       "Change the level by DB decibels before encoding (after --rate), for example -3; samples are "
                       "rounded to nearest and clipped to 16 bits, and clipping is warned")
        ->type_name("DB");
    CLI::Option* stats = encode->add_flag(
        "--stats", text.stats,
        "Print a line per file on standard output: blocks, duration, padding, SNR and peak error of the decoded frames");
    encode->add_flag("--json", text.json,
                     "Print a JSON record per input on standard output (JSON Lines), failed files too")
        ->excludes(stats);
    CLI::Option* manifest =
        encode->add_option("--manifest", text.manifest,
                           "Write one manifest for the whole batch to FILE instead of NAME.frames.json beside each "
                           "frame file")
            ->type_name("FILE");
    encode->add_flag("--no-manifest", text.noManifest, "Write no manifest")->excludes(manifest);
    encode
        ->add_option("--depfile", text.depfile,
                     "Write to FILE, in the format Make and Ninja read (deps = gcc), each frame file and "
                     "manifest written and the files they were made from")
        ->type_name("FILE");
    encode->add_flag("--update", text.update,
                     "Leave each output whose manifest shows it made from the same source (size and time, else "
                     "the hash of its bytes), with the same settings, by an encoder of the same frames, and whose "
                     "frames are as written; --update=hash compares the source's bytes always");
    encode
        ->add_option("--batch", text.batch,
                     "Encode the sounds that FILE lists (JSON), each with its own settings over those of the "
                     "command line; names in it are taken from FILE's directory")
        ->type_name("FILE");
    return encode;
}

CLI::App* DeclareDecode(CLI::App& app, DecodeText& text) {
    CLI::App* decode = app.add_subcommand("decode", "Decode frame files into sound files.");
    decode->footer(kNumbersFooter);
    decode->add_option("FRAMES", text.inputs, "Frame files to decode")->type_name("FILE")->required();
    CLI::Option* output =
        decode->add_option("-o,--output", text.output,
                           "Sound file to write (one FRAMES, or the joined file); its extension picks the format "
                           "(.wav, .flac, .aiff, .ogg, ...). Default: NAME.decoded.wav beside NAME.frames")
            ->type_name("FILE");
    decode
        ->add_option("--out-dir", text.outputDir, "Directory for the sound files, named after the inputs")
        ->type_name("DIR")
        ->excludes(output);
    decode->add_option("--rate", text.rate,
                       "Sample rate of the sound, which frames do not record; default: the manifest's")
        ->type_name("HZ");
    decode->add_flag("--join-channels", text.joinChannels,
                     "Write the FRAMES as the channels of one file, -o: in the manifests' channel order when they "
                     "give one, else as given; shorter ones end in silence");
    CLI::Option* manifest = decode->add_option("--manifest", text.manifest,
                                               "Batch manifest to read instead of NAME.frames.json beside each input")
                                ->type_name("FILE");
    decode->add_flag("--no-manifest", text.noManifest,
                     "Read no manifest: the frames alone, at --rate, every decoded sample kept")
        ->excludes(manifest);
    decode->add_option("--type", text.type, "Format to write, by extension (wav, flac, aiff, ogg, ...); "
                                            "needed for -o - (standard output)")
        ->type_name("TYPE");
    return decode;
}

CLI::App* DeclareInfo(CLI::App& app, InfoText& text) {
    CLI::App* info = app.add_subcommand("info", "Describe frame files: blocks, predictors, shifts, flags, damage.");
    info->footer(kNumbersFooter);
    info->add_option("FRAMES", text.inputs, "Frame files to describe")->type_name("FILE")->required();
    info->add_option("--rate", text.rate, "Sample rate, to give the duration; default: the manifest's")
        ->type_name("HZ");
    info->add_flag("--json", text.json, "Print the report as JSON (a list of reports for several files)");
    CLI::Option* manifest = info->add_option("--manifest", text.manifest,
                                             "Batch manifest to read instead of NAME.frames.json beside each input")
                                ->type_name("FILE");
    info->add_flag("--no-manifest", text.noManifest, "Read no manifest: the frames alone")->excludes(manifest);
    return info;
}

unsigned DefaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

// The depfile and the batch file: both are about the files a build system
// sees, so both refuse the standard streams.
void ReadBuildRecords(const CLI::App& app, const EncodeText& text, EncodeCommand& command) {
    if (app.count("--depfile") > 0) {
        CheckOutputOption("--depfile", text.depfile, "a depfile name");
        if (command.output == pipeline::kStandardStream) {
            throw UsageError("--depfile records frame files, but -o - sends the frames to standard output");
        }
        command.depfile = text.depfile;
    }
    if (app.count("--update") > 0) {
        // CLI11 gives a flag without a value as "true".
        if (text.update != "true" && text.update != "hash") {
            throw UsageError("--update=" + Shown(text.update) +
                             ": give --update, or --update=hash to compare the "
                             "sources' bytes always");
        }
        // The check reads the manifest of each output.
        if (command.noManifest || command.output == pipeline::kStandardStream) {
            throw UsageError(std::string("--update reads the manifest of each frame file; it cannot go with ") +
                             (command.noManifest ? "--no-manifest" : "-o -"));
        }
        command.update = text.update == "hash" ? UpdateRule::kHash : UpdateRule::kStamp;
    }
    if (app.count("--batch") > 0) {
        if (text.batch.empty()) throw UsageError("--batch needs a batch file name; an empty name names nothing");
        if (text.batch == pipeline::kStandardStream) {
            throw UsageError("--batch - : the batch file must be a file, whose directory its names are taken from");
        }
        if (!text.inputs.empty()) {
            throw UsageError("--batch " + text.batch + " lists the sounds to encode; give no INPUT beside it");
        }
        if (!command.output.empty()) {
            throw UsageError("--batch names several outputs; give each its \"output\" in the batch file, or --out-dir");
        }
        command.batch = text.batch;
    } else if (text.inputs.empty()) {
        throw UsageError("give the sound files to encode, or --batch FILE");
    }
}

EncodeCommand ReadEncode(const CLI::App& app, const EncodeText& text) {
    EncodeCommand command;
    command.inputs = text.inputs;
    if (app.count("--output") > 0) {
        CheckOutputOption("-o", text.output, "a frame file name");
        if (text.inputs.size() > 1) {
            throw UsageError("-o names one output, but there are " + std::to_string(text.inputs.size()) +
                             " inputs; use --out-dir DIR");
        }
        command.output = text.output;
    }
    if (app.count("--out-dir") > 0) {
        CheckOutputOption("--out-dir", text.outputDir, "a directory name");
        command.outputDir = text.outputDir;
    }
    command.encode.mode = static_cast<WeightingMode>(ReadInt(text.mode, kModeRule));
    command.encode.quality = ReadQuality(text.quality);
    command.encode.noiseShaping = text.noiseShaping;
    CheckNoiseShaping(command);
    for (const std::string& mark : text.kinds) command.encode.kinds.push_back(ParseKindMark(mark));
    try {
        pipeline::BlockMarks{command.encode.kinds};
    } catch (const pipeline::MarkConflict& conflict) {
        throw UsageError(conflict.what());
    }
    command.encode.endFrame = !text.noEndFrame;
    if (app.count("--channel") > 0) command.channel.channel = ReadInt(text.channel, kChannelRule);
    command.channel.downmix = text.downmix;
    if (app.count("--rate") > 0) command.rate = ReadInt(text.rate, kRateRule);
    command.quiet = text.quiet;
    ReadTreesAndChannels(text, command);
    if (app.count("--repeat") > 0) {
        command.repeat = ParseRepeat(text.repeat);
        if (app.count("--repeat-kinds") == 0) {
            throw UsageError("--repeat needs --repeat-kinds FIRST,LAST, the kinds (0 to 4) that mark the section's "
                             "first and last block for your player; there is no default");
        }
    }
    if (app.count("--repeat-kinds") > 0) command.repeatKinds = ParseRepeatKinds(text.repeatKinds);
    command.fileRepeats = !text.noRepeat;
    command.alignRepeat = text.alignRepeat;
    if (app.count("--gain") > 0) command.gainDb = ReadGain(text.gain);
    command.stats = text.stats;
    command.json = text.json;
    if ((command.stats || command.json) && command.output == pipeline::kStandardStream) {
        throw UsageError(std::string(command.json ? "--json" : "--stats") +
                         " prints on standard output, where -o - sends the frames; write the frames to a file");
    }
    if (app.count("--manifest") > 0) {
        CheckManifestName(text.manifest);
        if (command.output == pipeline::kStandardStream) {
            throw UsageError("--manifest describes frame files, but -o - sends the frames to standard output");
        }
        command.manifest = text.manifest;
    }
    command.noManifest = text.noManifest;
    ReadBuildRecords(app, text, command);
    command.jobs = app.count("--jobs") > 0 ? static_cast<unsigned>(ReadNumber(text.jobs, kJobsRule)) : DefaultJobs();
    return command;
}

DecodeCommand ReadDecode(const CLI::App& app, const DecodeText& text) {
    DecodeCommand command;
    command.inputs = text.inputs;
    if (app.count("--output") > 0) {
        CheckOutputOption("-o", text.output, "a sound file name");
        if (text.inputs.size() > 1 && !text.joinChannels) {
            throw UsageError("-o names one output, but there are " + std::to_string(text.inputs.size()) +
                             " inputs; use --out-dir DIR, or --join-channels to make them the channels of one file");
        }
        command.output = text.output;
    }
    if (text.joinChannels && command.output.empty()) {
        throw UsageError("--join-channels writes one file; name it with -o");
    }
    if (app.count("--out-dir") > 0) {
        CheckOutputOption("--out-dir", text.outputDir, "a directory name");
        command.outputDir = text.outputDir;
    }
    if (app.count("--rate") > 0) command.rate = ReadInt(text.rate, kRateRule);
    command.type = text.type;
    command.joinChannels = text.joinChannels;
    if (app.count("--manifest") > 0) {
        CheckManifestName(text.manifest);
        command.manifest = text.manifest;
    }
    command.noManifest = text.noManifest;
    return command;
}

InfoCommand ReadInfo(const CLI::App& app, const InfoText& text) {
    InfoCommand command{text.inputs, app.count("--rate") > 0 ? ReadInt(text.rate, kRateRule) : 0, text.json, "",
                        text.noManifest};
    if (app.count("--manifest") > 0) {
        CheckManifestName(text.manifest);
        command.manifest = text.manifest;
    }
    return command;
}

}  // namespace

pipeline::KindMark ParseKindMark(const std::string& text) {
    const std::size_t colon = text.find(':');
    const auto bad = [&](const std::string& why) { return UsageError("--kind " + Shown(text) + ": " + why); };
    if (colon == std::string::npos) throw bad("expected BLOCK:KIND, for example 0:1 or last:4");
    const std::string block = text.substr(0, colon);
    const std::string kind = text.substr(colon + 1);
    pipeline::KindMark mark;
    mark.origin = "--kind " + text;
    if (block != "last") {
        std::size_t number = 0;
        if (!ParseWhole(block, number)) throw bad("BLOCK must be a decimal block number from 0, or 'last'");
        mark.block = number;
    }
    int kindNumber = 0;
    if (!ParseWhole(kind, kindNumber) || kindNumber < 0 || kindNumber > 4) throw bad("KIND must be 0 to 4");
    mark.kind = static_cast<BlockKind>(kindNumber);
    return mark;
}

void CheckNoiseShaping(const EncodeCommand& command) {
    if (command.encode.noiseShaping && command.encode.quality == PELORIN_QUALITY_REFERENCE) {
        throw UsageError("--noise-shaping is for --quality high or max; reference is the standard encoder, frame "
                         "for frame");
    }
}

EncodeCommand ReadEncodeArguments(const std::vector<std::string>& arguments) {
    // Declared once per thread: a batch of thousands of sounds would spend
    // most of its reading on declaring the options anew. The options write
    // into text, which is reset in place before each parse.
    struct Parser {
        CLI::App app{"", "pelorin"};
        EncodeText text;
        CLI::App* encode = DeclareEncode(app, text);
    };
    thread_local Parser parser;
    parser.text = EncodeText{};
    parser.app.clear();
    std::vector<std::string> reversed{arguments.rbegin(), arguments.rend()};
    reversed.push_back("encode");
    try {
        parser.app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        throw UsageError(UsageProblem(parser.app, error));
    }
    return ReadEncode(*parser.encode, parser.text);
}

ParsedCommandLine ParseCommandLine(int argc, char** argv) {
    CLI::App app{"pelorin: encode sound files into 4-bit adaptive differential frames, and back.", "pelorin"};
    app.require_subcommand(1);
    app.set_version_flag("--version", PelorinVersion());
    // Declared first, read once CLI11 has filled them.
    EncodeText encodeText;
    DecodeText decodeText;
    InfoText infoText;
    const CLI::App* encode = DeclareEncode(app, encodeText);
    const CLI::App* decode = DeclareDecode(app, decodeText);
    const CLI::App* info = DeclareInfo(app, infoText);

    ParsedCommandLine parsed;
    if (AsksForCompletionTable(argc, argv)) {
        PrintCompletionTable(app, stdout);
        parsed.exitStatus = 0;
        return parsed;
    }
    try {
        app.parse(argc, argv);
        if (encode->parsed()) parsed.command = ReadEncode(*encode, encodeText);
        else if (decode->parsed()) parsed.command = ReadDecode(*decode, decodeText);
        else parsed.command = ReadInfo(*info, infoText);
    } catch (const CLI::CallForHelp& help) {
        parsed.exitStatus = app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        parsed.exitStatus = app.exit(version);
    } catch (const CLI::ParseError& error) {
        const std::string problem = UsageProblem(app, error);
        auto told = DashNamedFileProblem(argc, argv, problem);
        if (!told) told = MistypedWordProblem(app, argc, argv);
        parsed.exitStatus = ReportUsageError(app, told ? *told : problem);
    } catch (const UsageError& error) {
        parsed.exitStatus = ReportUsageError(app, error.what());
    }
    return parsed;
}

}  // namespace pelorin::tool

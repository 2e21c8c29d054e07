#include "command_line.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <string_view>
#include <charconv>
#include <cstdio>
#include <map>
#include <thread>

#include "completion_table.h"
#include "output/output_names.h"
#include "pipeline/core/recorded_name.h"
#include "pipeline/sound/sound_file.h"
#include "pipeline/core/quality_names.h"
#include "cli/tool_error.h"
#include "setting_uses.h"
#include "settings/encode_settings.h"
#include "usage_suggestion.h"

namespace pelorin::tool {
namespace {

// Exit status of a command line that cannot be used, returned by ReportUsageError after the
// message is on standard error.
constexpr int kUsageStatus = 2;

// Every option is taken as the text the user typed and read here, not by
// CLI11: CLI11 reads 010 as octal and 0x10 as hex, and its messages name its
// own types rather than what the option accepts.
struct EncodeText {
    std::vector<std::string> inputs;
    // The words of each option of the table, by its name: a value, the
    // values of one given many times, or whether a flag was given.
    std::map<std::string_view, std::string> values;
    std::map<std::string_view, std::vector<std::string>> lists;
    std::map<std::string_view, bool> flags;
};

struct DecodeText {
    std::vector<std::string> inputs;
    bool recursive = false;
    bool quiet = false;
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

#define PELORIN_NUMBERS_FOOTER "Numbers are whole and decimal: 044100 is 44100, and 0x10, 1e3 or +8 are refused."
const char* const kNumbersFooter = PELORIN_NUMBERS_FOOTER;
const char* const kEncodeNumbersFooter = PELORIN_NUMBERS_FOOTER " --gain alone takes a sign and a fraction: -3, +1.5.";
#undef PELORIN_NUMBERS_FOOTER

// Succeeds only when the whole text is one number: "12a" stops at the a, short of the end, and
// fails, as does a number too large for the type. With an unsigned type a minus sign fails too;
// with int it is read, so the caller must test for negatives. With double, exponents and "inf"
// also pass, which is why ReadGain checks the form itself.
template <typename Number>
bool ParseWhole(const std::string& text, Number& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && !text.empty();
}

// Makes an empty argument visible in a message, which would otherwise show a gap where the value
// should be.
std::string Shown(const std::string& text) { return text.empty() ? "\"\"" : text; }

// The table's rate, read as encode's --rate is, for decode and info.
int ReadRate(const std::string& text) {
    return static_cast<int>(ReadNumber(settings::SettingNamed("rate"), text));
}

// A name the user gave for an output, empty or too long for any file.
void CheckOutputOption(const char* option, const std::string& name, const char* what) {
    // Tested apart from OutputNameProblem so that the message can say what the option wants,
    // through the caller's words in what.
    if (name.empty()) throw UsageError(std::string(option) + " needs " + what + "; an empty name names nothing");
    // OutputNameProblem answers with an empty string when it finds nothing to object to; otherwise
    // its text becomes the end of the message.
    if (const std::string problem = OutputNameProblem(name); !problem.empty()) {
        throw UsageError(std::string(option) + " " + name + ": " + problem);
    }
}

// A batch manifest is a file that decode and info may read more than once
// and encode writes whole; "-" is no such file.
void CheckManifestName(const std::string& name) {
    // The general checks run first, so an empty name is reported as empty before the name is
    // compared with "-".
    CheckOutputOption("--manifest", name, "a manifest file name");
    if (name == "-") {
        throw UsageError("--manifest - names standard input or output, but a batch manifest must be a file; name it");
    }
}

const CLI::App* ParsedSubcommand(const CLI::App& app) {
    // Called with an empty filter, get_subcommands lists the declared subcommands and not just
    // those that were used, so each is asked whether it was parsed. The result is null when
    // parsing failed before any command was reached.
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
    // With no subcommand parsed, a RequiredError comes from the require_subcommand(1) of
    // ParseCommandLine. Once a command has been read, the same error type means a missing FRAMES,
    // and CLI11's own text is kept.
    if (sub == nullptr && dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        return "give a command: encode, decode or info";
    }
    if (sub == nullptr || dynamic_cast<const CLI::ArgumentMismatch*>(&error) == nullptr) return text;
    // CLI11 puts the option's name before the first colon: "--mode: 1 required 1-4 missing" gives
    // "--mode".
    const std::string name = text.substr(0, text.find(':'));
    // The name is cut out of a message, so it may match no option; the no_throw lookup then gives
    // null and the message passes through unchanged.
    const CLI::Option* option = sub->get_option_no_throw(name);
    if (option == nullptr) return text;
    // These tests depend on the wording of CLI11's messages. If a release words them differently,
    // the user sees CLI11's text instead of these sentences and nothing else changes. The type
    // name is the one given at declaration, so --mode ends in "needs a value: 1-4".
    if (text.find("missing") != std::string::npos) return name + " needs a value: " + option->get_type_name();
    if (text.find("At Most") != std::string::npos) return name + " may be given only once";
    return text;
}

// A file whose name begins with a dash reads as options: a usage error on
// a line that names it gets the two ways to give it. None when no word of
// the command line after the command is such a file.
std::optional<std::string> DashNamedFileProblem(int argc, char** argv, const std::string& problem) {
    // Starts at 2 because argv[0] is the program and argv[1] is taken to be the command.
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") break;  // the words after it are inputs already
        // The word struct is required: the function stat hides the type of the same name.
        struct stat info {};
        // A lone "-" is too short to count, since it stands for a standard stream. The file system
        // is asked last, and only for words that begin with a dash, so an ordinary mistyped
        // option, for which no file exists, adds no advice.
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

// An option of the table as CLI11 declares it, its words going into text.
CLI::Option* DeclareSetting(CLI::App& encode, const settings::Setting& setting, EncodeText& text) {
    const std::string names =
        (setting.shortName != 0 ? std::string("-") + setting.shortName + "," : "") + "--" + std::string(setting.name);
    const std::string help = settings::HelpText(setting);
    if (setting.kind == settings::ValueKind::kFlag) return encode.add_flag(names, text.flags[setting.name], help);
    // --update[=hash]: a flag that may take a value.
    if (setting.valueName.starts_with('[')) return encode.add_flag(names, text.values[setting.name], help);
    if (setting.many) {
        // One value per option, so that the inputs after it are not taken for values.
        return encode.add_option(names, text.lists[setting.name], help)
            ->type_name(std::string(setting.valueName))
            ->delimiter(',')
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
    return encode.add_option(names, text.values[setting.name], help)->type_name(std::string(setting.valueName));
}

CLI::App* DeclareEncode(CLI::App& app, EncodeText& text) {
    CLI::App* encode = app.add_subcommand("encode", "Encode sound files (anything libsndfile reads) into frame files.");
    encode->footer(kEncodeNumbersFooter);
    // Not required of CLI11: --batch may name the sounds instead.
    encode->add_option("INPUT", text.inputs, "Sound files to encode, and with -r directories of them")
        ->type_name("FILE");
    for (const settings::Setting& setting : settings::EncodeSettings()) DeclareSetting(*encode, setting, text);
    for (const settings::Setting& setting : settings::EncodeSettings()) {
        CLI::Option* option = encode->get_option("--" + std::string(setting.name));
        for (const std::string& other : CLI::detail::split(std::string(setting.excludes), ',')) {
            if (!other.empty()) option->excludes(encode->get_option("--" + other));
        }
    }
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
    decode->add_flag("-r,--recursive", text.recursive,
                     "Inputs that are directories are searched, with their subdirectories, for frame files "
                     "(NAME.frames, sorted by name; links to directories are not followed). With --out-dir the "
                     "sound files mirror the tree, as encode's frame files do");
    decode->add_flag("-q,--quiet", text.quiet, "No progress line (it shows only on a terminal); errors still show");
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
    // The standard lets hardware_concurrency return 0 when the count is unknown, and a job count
    // of 0 would also break the range that -j keeps to.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

// The option as words that give it again, each value after an '=' so that
// a value that looks like an option ("--stats") is read as the value it is.
std::vector<std::string> WordsOf(const settings::Setting& setting, const std::vector<std::string>& values) {
    const std::string option = "--" + std::string(setting.name);
    if (setting.kind == settings::ValueKind::kFlag) return {option};
    std::vector<std::string> words;
    for (const std::string& value : values) words.push_back(value == "true" && setting.valueName.starts_with('[') ? option : option + "=" + value);
    return words;
}

// Each option of the table that was given, read by its use.
void ReadSettings(const CLI::App& app, const EncodeText& text, EncodeCommand& command) {
    for (const settings::Setting& setting : settings::EncodeSettings()) {
        if (app.count("--" + std::string(setting.name)) == 0) continue;
        SettingWords words{setting, {}};
        if (const auto list = text.lists.find(setting.name); list != text.lists.end()) {
            words.values = list->second;
        } else if (const auto value = text.values.find(setting.name); value != text.values.end()) {
            words.values = {value->second};
        } else {
            words.values = {"true"};
        }
        UseOf(setting.name).read(words, command);
        command.given.push_back({setting.name, WordsOf(setting, words.values)});
    }
}

// A directory is an input only with -r: without it, the user most likely
// named a folder by mistake, and a walk should be asked for.
void CheckTreesAndChannels(const EncodeCommand& command) {
    if (command.splitChannels && command.output == pipeline::kStandardStream) {
        throw UsageError("-o - writes one stream to standard output, and --split-channels writes one per channel");
    }
    if (command.recursive) return;
    for (const std::string& input : command.inputs) {
        struct stat info {};
        if (stat(input.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            throw UsageError(input + " is a directory; give -r to encode the sound files in it and below it");
        }
    }
}

// What one option says of another: the standard streams where files are
// needed, a section without its kinds, noise shaping at reference, records
// without a manifest.
void CheckTogether(const EncodeCommand& command) {
    const bool toStandardOutput = command.output == pipeline::kStandardStream;
    if (command.inputs.size() > 1 && !command.output.empty()) {
        throw UsageError("-o names one output, but there are " + std::to_string(command.inputs.size()) +
                                   " inputs; use --out-dir DIR");
    }
    CheckTreesAndChannels(command);
    // A batch sound's quality meets the command line's --noise-shaping here too.
    if (command.encode.noiseShaping && command.encode.quality == PELORIN_QUALITY_REFERENCE) {
        throw UsageError("--noise-shaping is for --quality high or max; reference is the standard encoder, frame "
                         "for frame");
    }
    if (command.repeat && !command.repeatKinds) {
        throw UsageError("--repeat needs --repeat-kinds FIRST,LAST, the kinds (0 to 4) that mark the section's "
                                   "first and last block for your player; there is no default");
    }
    if ((command.stats || command.json) && toStandardOutput) {
        throw UsageError(std::string(command.json ? "--json" : "--stats") +
                                   " prints on standard output, where -o - sends the frames; write the frames to a file");
    }
    if (!command.manifest.empty() && toStandardOutput) {
        throw UsageError("--manifest describes frame files, but -o - sends the frames to standard output");
    }
    // The depfile and the batch file are about the files a build system
    // sees, so both refuse the standard streams.
    if (!command.depfile.empty() && toStandardOutput) {
        throw UsageError("--depfile records frame files, but -o - sends the frames to standard output");
    }
    // The check reads the manifest of each output.
    if (command.update != UpdateRule::kOff && (command.noManifest || toStandardOutput)) {
        throw UsageError(std::string("--update reads the manifest of each frame file; it cannot go with ") +
                                   (command.noManifest ? "--no-manifest" : "-o -"));
    }
    if (!command.batch.empty()) {
        if (!command.inputs.empty()) {
            throw UsageError("--batch " + command.batch + " lists the sounds to encode; give no INPUT beside it");
        }
        if (!command.output.empty()) {
            throw UsageError("--batch names several outputs; give each its \"output\" in the batch file, or --out-dir");
        }
    } else if (command.inputs.empty()) {
        throw UsageError("give the sound files to encode, or --batch FILE");
    }
}

EncodeCommand ReadEncode(const CLI::App& app, const EncodeText& text) {
    EncodeCommand command;
    command.inputs = text.inputs;
    command.jobs = DefaultJobs();
    ReadSettings(app, text, command);
    CheckTogether(command);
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
    if (app.count("--rate") > 0) command.rate = ReadRate(text.rate);
    command.type = text.type;
    command.joinChannels = text.joinChannels;
    command.recursive = text.recursive;
    command.quiet = text.quiet;
    for (const std::string& input : text.inputs) {
        struct stat info {};
        if (!command.recursive && stat(input.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            throw UsageError(input + " is a directory; give -r to decode the frame files in it and below it");
        }
    }
    if (command.recursive && command.joinChannels) {
        throw UsageError("--join-channels names the files to join one by one; it cannot go with -r");
    }
    if (app.count("--manifest") > 0) {
        CheckManifestName(text.manifest);
        command.manifest = text.manifest;
    }
    command.noManifest = text.noManifest;
    return command;
}

InfoCommand ReadInfo(const CLI::App& app, const InfoText& text) {
    InfoCommand command{text.inputs, app.count("--rate") > 0 ? ReadRate(text.rate) : 0, text.json, "",
                        text.noManifest};
    if (app.count("--manifest") > 0) {
        CheckManifestName(text.manifest);
        command.manifest = text.manifest;
    }
    return command;
}

// CLI11 holds the addresses of the words, so the maps keep their entries.
void ClearInPlace(EncodeText& text) {
    text.inputs.clear();
    for (auto& [name, value] : text.values) value.clear();
    for (auto& [name, list] : text.lists) list.clear();
    for (auto& [name, flag] : text.flags) flag = false;
}

// CLI11 reads "--update=" as the flag alone, which would take an empty
// value for the default rule: so for every flag of the table that may take
// a value (--update[=hash], --split-channels[=several]).
void CheckEmptyFlagValues(int argc, char** argv) {
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        for (const settings::Setting& setting : settings::EncodeSettings()) {
            const std::string option = "--" + std::string(setting.name);
            if (!setting.valueName.starts_with('[') || std::string_view(argv[i]) != option + "=") continue;
            const std::string value(setting.valueName.substr(2, setting.valueName.size() - 3));
            throw UsageError(option + "= names no value: give " + option + ", or " + option + "=" + value);
        }
    }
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
    ClearInPlace(parser.text);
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

void CheckSoundArguments(const EncodeCommand& read, const std::string& input, const std::string& output) {
    // -r walks only the command line's folders: a batch's advice is not to give it.
    struct stat info {};
    if (stat(input.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw UsageError(input + " is a directory; a batch file names its sound files one by one");
    }
    EncodeCommand sound = read;
    sound.inputs = {input};
    sound.output.clear();
    if (!output.empty()) {
        const settings::Setting& named = settings::SettingNamed("output");
        UseOf(named.name).read({named, {output}}, sound);
    }
    CheckTogether(sound);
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
        if (encode->parsed()) CheckEmptyFlagValues(argc, argv);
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

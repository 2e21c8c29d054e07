/*
 * Declares the encode, decode and info subcommands with CLI11 and turns argv into one filled-in
 * command or an exit status. The options write straight into local command structs while app.parse
 * runs; -o with several inputs and the BLOCK:KIND marks are checked afterwards, in the same try
 * block. Bad usage from either stage ends in ReportUsageError, which prints one line and gives
 * status 2, while help and version requests take the status CLI11 gives them.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <map>
#include <cstdio>
#include <thread>

#include "tool_error.h"

namespace pelorin::tool {
namespace {

constexpr int kUsageStatus = 2;

// True only when the whole text is a number that fits Number: 3x stops before the end, an overflow
// sets error, and a leading plus is refused. A minus sign gets through for signed types, so their
// callers must check the lower bound.
template <typename Number>
bool ParseWhole(const std::string& text, Number& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && !text.empty();
}

const char* const kKindHelp =
    "Block kind of chosen blocks, BLOCK:KIND. BLOCK counts from 0 or is 'last'; KIND 0 to 4 gives the flags "
    "byte 00, 01, 06, 02 or 03. Blocks no --kind names get kind 0. Repeat it or separate marks with commas.";

// One line, pointing at the help of the subcommand that was being read.
int ReportUsageError(const CLI::App& app, const char* problem) {
    std::string help = "pelorin --help";
    // parsed() is already true for a subcommand whose own arguments failed, so pelorin encode
    // without inputs points at pelorin encode --help. When no subcommand was reached, the
    // top-level help stands.
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->parsed()) help = "pelorin " + sub->get_name() + " --help";
    }
    std::fprintf(stderr, "pelorin: %s (see %s)\n", problem, help.c_str());
    return kUsageStatus;
}

}  // namespace

KindMark ParseKindMark(const std::string& text) {
    const std::size_t colon = text.find(':');
    const auto bad = [&](const std::string& why) { return UsageError("--kind " + text + ": " + why); };
    if (colon == std::string::npos) throw bad("expected BLOCK:KIND, for example 0:1 or last:4");
    const std::string block = text.substr(0, colon);
    const std::string kind = text.substr(colon + 1);
    KindMark mark;
    // For last, mark.block is left as KindMark sets it up. A number is read as unsigned, so -1 is
    // refused by ParseWhole itself.
    if (block != "last") {
        std::size_t number = 0;
        if (!ParseWhole(block, number)) throw bad("BLOCK must be a block number from 0 or 'last'");
        mark.block = number;
    }
    int kindNumber = 0;
    // A second colon, as in 0:1:2, leaves 1:2 as KIND, which ParseWhole refuses.
    if (!ParseWhole(kind, kindNumber) || kindNumber < 0 || kindNumber > 4) throw bad("KIND must be 0 to 4");
    mark.kind = static_cast<BlockKind>(kindNumber);
    return mark;
}

ParsedCommandLine ParseCommandLine(int argc, char** argv) {
    CLI::App app{"pelorin: encode sound files into 4-bit adaptive differential frames, and back.", "pelorin"};
    // Exactly one subcommand: none at all is a parse error, and the branches after the parse can
    // take anything but encode and decode to be info.
    app.require_subcommand(1);
    app.set_version_flag("--version", PelorinVersion());

    // CLI11 keeps references to the variables bound below, so they must stay in place until
    // app.parse returns.
    EncodeCommand encode;
    std::vector<std::string> kindMarks;
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, and there must be at least one
    // job.
    encode.jobs = cores == 0 ? 1 : cores;
    CLI::App* encodeApp = app.add_subcommand("encode", "Encode sound files (anything libsndfile reads) into frame files.");
    encodeApp->add_option("INPUT", encode.inputs, "Sound files to encode")->type_name("FILE")->required();
    CLI::Option* output = encodeApp->add_option("-o,--output", encode.output, "Frame file to write (one INPUT only)")
                                 ->type_name("FILE");
    encodeApp
        ->add_option("--out-dir", encode.outputDir,
                     "Directory for the frame files, named after the inputs with .frames (default: beside each input)")
        ->type_name("DIR")
        ->excludes(output);
    encodeApp->add_option("--mode", encode.encode.mode, "Weighting mode: 1 all predictors equal, 2 penalises "
                                                        "predictors 2 and 3, 3 predictors 2 and 4, 4 predictors 1 to 4")
        ->check(CLI::Range(1, 4))
        ->default_val(1);
    const std::map<std::string, PelorinQuality> qualities = {
        {"reference", PELORIN_QUALITY_REFERENCE}, {"high", PELORIN_QUALITY_HIGH}, {"max", PELORIN_QUALITY_MAX}};
    // The transformer replaces the typed name with its enumerator. Its description is emptied
    // because CLI11 would append it to the type name in the help.
    encodeApp
        ->add_option("--quality", encode.encode.quality,
                     "reference: the format's standard encoder, frame for frame (default); high: every predictor and "
                     "shift tried against what the decoder rebuilds, about 3 dB better, half as fast; max: also "
                     "searches the codes and looks ahead across blocks, better still, some 25 times slower than high")
        ->transform(CLI::CheckedTransformer(qualities).description(""))
        ->type_name("reference|high|max");
    // One mark per --kind, so that the inputs after it are not taken for marks.
    encodeApp->add_option("--kind", kindMarks, kKindHelp)
        ->type_name("BLOCK:KIND")
        ->delimiter(',')
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The flag is the opposite of endFrame, so it gets its own variable and is inverted after the
    // parse.
    bool noEndFrame = false;
    encodeApp->add_flag("--no-end-frame", noEndFrame, "Leave out the end frame");
    CLI::Option* channel = encodeApp->add_option("--channel", encode.channel.channel,
                                                 "Encode only channel N of a multi-channel file (1 is the first)")
                               ->check(CLI::PositiveNumber)
                               ->type_name("N");
    encodeApp->add_flag("--downmix", encode.channel.downmix, "Encode the mean of all channels")->excludes(channel);
    // The range starts at 1, so a typed rate can never be 0, the value that stands for no --rate.
    encodeApp->add_option("--rate", encode.rate, "Resample to HZ before encoding")
        ->check(CLI::Range(1, 10'000'000))
        ->type_name("HZ");
    encodeApp->add_option("-j,--jobs", encode.jobs, "Files encoded at once (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");

    DecodeCommand decode;
    CLI::App* decodeApp = app.add_subcommand("decode", "Decode a frame file into a sound file.");
    decodeApp->add_option("FRAMES", decode.input, "Frame file to decode")->type_name("FILE")->required();
    decodeApp->add_option("-o,--output", decode.output,
                          "Sound file to write; its extension picks the format (.wav, .flac, .aiff, .ogg, ...)")
        ->type_name("FILE")
        ->required();
    decodeApp->add_option("--rate", decode.rate, "Sample rate of the sound, which frames do not record")
        ->check(CLI::Range(1, 10'000'000))
        ->type_name("HZ")
        ->required();
    decodeApp->add_option("--type", decode.type, "Format to write, by extension (wav, flac, aiff, ogg, ...); "
                                                 "needed for -o - (standard output)")
        ->type_name("TYPE");

    InfoCommand info;
    CLI::App* infoApp = app.add_subcommand("info", "Describe a frame file: blocks, predictors, shifts, flags.");
    infoApp->add_option("FRAMES", info.input, "Frame file to describe")->type_name("FILE")->required();
    infoApp->add_option("--rate", info.rate, "Sample rate, to give the duration")
        ->check(CLI::Range(1, 10'000'000))
        ->type_name("HZ");
    infoApp->add_flag("--json", info.json, "Print the report as JSON");

    ParsedCommandLine parsed;
    try {
        app.parse(argc, argv);
        if (encodeApp->parsed()) {
            // Either option is fine alone, so this waits until both are read: -o x.frames with
            // a.wav and b.wav is refused, naming 2 inputs.
            if (!encode.output.empty() && encode.inputs.size() > 1) {
                throw UsageError("-o names one output, but there are " + std::to_string(encode.inputs.size()) +
                                 " inputs; use --out-dir DIR");
            }
            // The marks were kept as text until now so that a bad one reaches the UsageError
            // handler below with ParseKindMark's own explanation. They are added in the order
            // typed.
            for (const std::string& text : kindMarks) encode.encode.kinds.push_back(ParseKindMark(text));
            encode.encode.endFrame = !noEndFrame;
            parsed.command = encode;
        } else if (decodeApp->parsed()) {
            parsed.command = decode;
        } else {
            parsed.command = info;
        }
    } catch (const CLI::CallForHelp& help) {
        // CallForHelp and CallForVersion derive from CLI::ParseError, so their handlers must come
        // before that one, or asking for help would be reported as bad usage.
        parsed.exitStatus = app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        parsed.exitStatus = app.exit(version);
    } catch (const CLI::ParseError& error) {
        parsed.exitStatus = ReportUsageError(app, error.what());
    } catch (const UsageError& error) {
        parsed.exitStatus = ReportUsageError(app, error.what());
    }
    // After a failure command was never assigned, so the caller must look at exitStatus first.
    return parsed;
}

}  // namespace pelorin::tool

#include "cli/batch_file.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <set>

#include "pipeline/core/paths.h"
#include "pipeline/core/small_file.h"
#include "cli/tool_error.h"

namespace pelorin::tool {
namespace {

using Json = nlohmann::json;

// The batch's own shape is two levels deep and an entry's lists one more;
// anything deeper is not a batch file.
constexpr int kDeepestNesting = 4;

// JSON takes the last of two equal keys without a word; here the second is
// refused, as an option given twice is on the command line. Nesting is
// bounded here too, before a hostile file builds a deep tree.
Json ParseStrictly(const std::string& text) {
    std::vector<std::set<std::string>> keys;  // of each object being read
    std::string problem;
    const auto check = [&](int depth, Json::parse_event_t event, Json& value) {
        switch (event) {
            case Json::parse_event_t::object_start: keys.emplace_back(); [[fallthrough]];
            case Json::parse_event_t::array_start:
                if (depth >= kDeepestNesting && problem.empty()) problem = "nests deeper than a batch file does";
                break;
            case Json::parse_event_t::object_end: keys.pop_back(); break;
            case Json::parse_event_t::key:
                if (!keys.back().insert(value.get<std::string>()).second && problem.empty()) {
                    problem = "has the key \"" + value.get<std::string>() + "\" twice in one object";
                }
                break;
            default: break;
        }
        return true;
    };
    Json document = Json::parse(text, check, false);
    if (document.is_discarded()) throw UsageError("is not valid JSON");
    if (!problem.empty()) throw UsageError(problem);
    return document;
}

// A name in the batch file, read from the file's directory.
std::string FromBatch(const std::string& directory, const std::string& name) {
    return name.front() == '/' ? name : directory + name;
}

std::string Decimal(double value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return error == std::errc() ? std::string(text, end) : "?";
}

// Why the value is not what key takes, or "".
std::string WrongType(const std::string& key, const Json& value) {
    const auto is_whole = [&] { return value.is_number_integer(); };
    if (key == "source" || key == "output" || key == "quality") {
        return value.is_string() && !value.get<std::string>().empty() ? "" : "a non-empty string";
    }
    if (key == "mode" || key == "rate") return is_whole() ? "" : "a whole number";
    if (key == "channel") {
        return is_whole() || (value.is_string() && value.get<std::string>() == "downmix")
                   ? ""
                   : "a channel number from 1, or \"downmix\"";
    }
    if (key == "repeat") {
        return value.is_string() || (value.is_boolean() && !value.get<bool>())
                   ? ""
                   : "\"START:END\", or false to ignore the file's own loop";
    }
    if (key == "repeat_kinds") {
        return value.is_array() && value.size() == 2 && value[0].is_number_integer() && value[1].is_number_integer()
                   ? ""
                   : "a list of two kinds, [FIRST, LAST]";
    }
    if (key == "kinds") {
        if (!value.is_array()) return "a list of marks \"BLOCK:KIND\"";
        for (const Json& mark : value) {
            if (!mark.is_string()) return "a list of marks \"BLOCK:KIND\"";
        }
        return "";
    }
    if (key == "gain") return value.is_number() ? "" : "a number of dB";
    if (key == "align_repeat" || key == "end_frame" || key == "noise_shaping") {
        return value.is_boolean() ? "" : "true or false";
    }
    return "unknown";
}

std::string Text(const Json& value) {
    return value.is_string()           ? value.get<std::string>()
           : value.is_number_integer() ? value.dump()
                                       : Decimal(value.get<double>());
}

// The options an entry stands for, to be read by the command line's own
// code, so that a value is refused or taken exactly as it would be there.
// Each value goes after an '=' and the source after "--", so that a value
// that looks like an option ("--stats") is read as the value it is.
std::vector<std::string> OptionsOf(const Json& entry, const std::string& source, const std::string& output,
                                   const EncodeCommand& base) {
    std::vector<std::string> options;
    const auto add = [&](const std::string& option, const std::string& value) {
        options.push_back(option + "=" + value);
    };
    for (const auto& [key, value] : entry.items()) {
        if (key == "quality" || key == "mode" || key == "rate" || key == "gain") {
            add("--" + key, Text(value));
        } else if (key == "channel") {
            if (value.is_string()) {
                options.push_back("--downmix");
            } else {
                add("--channel", Text(value));
            }
        } else if (key == "repeat") {
            if (value.is_string()) {
                add("--repeat", Text(value));
            } else {
                options.push_back("--no-repeat");
            }
        } else if (key == "repeat_kinds") {
            add("--repeat-kinds", Text(value[0]) + "," + Text(value[1]));
        } else if (key == "kinds") {
            for (const Json& mark : value) add("--kind", Text(mark));
        } else if (key == "align_repeat" && value.get<bool>()) {
            options.push_back("--align-repeat");
        } else if (key == "noise_shaping" && value.get<bool>()) {
            options.push_back("--noise-shaping");
        }
    }
    // A section given here may take its kinds from the command line.
    if (entry.contains("repeat") && entry["repeat"].is_string() && !entry.contains("repeat_kinds") &&
        base.repeatKinds) {
        add("--repeat-kinds", std::to_string(static_cast<int>(base.repeatKinds->first)) + "," +
                                  std::to_string(static_cast<int>(base.repeatKinds->second)));
    }
    if (!output.empty()) add("--output", output);
    options.insert(options.end(), {"--", source});
    return options;
}

// The command line's settings with those the entry gives in their place.
EncodeCommand Merged(const EncodeCommand& base, const Json& entry, const EncodeCommand& given) {
    EncodeCommand merged = base;
    if (entry.contains("quality")) merged.encode.quality = given.encode.quality;
    if (entry.contains("mode")) merged.encode.mode = given.encode.mode;
    if (entry.contains("rate")) merged.rate = given.rate;
    if (entry.contains("gain")) merged.gainDb = given.gainDb;
    if (entry.contains("channel")) merged.channel = given.channel;
    if (entry.contains("kinds")) merged.encode.kinds = given.encode.kinds;
    if (entry.contains("end_frame")) merged.encode.endFrame = entry["end_frame"].get<bool>();
    if (entry.contains("repeat")) {
        merged.repeat = given.repeat;
        merged.fileRepeats = given.fileRepeats;
    }
    if (entry.contains("repeat_kinds") || given.repeat) merged.repeatKinds = given.repeatKinds;
    if (entry.contains("align_repeat")) merged.alignRepeat = entry["align_repeat"].get<bool>();
    if (entry.contains("noise_shaping")) merged.encode.noiseShaping = entry["noise_shaping"].get<bool>();
    // The command line's --noise-shaping and a sound's reference meet only here.
    CheckNoiseShaping(merged);
    return merged;
}

BatchSound ReadEntry(const EncodeCommand& command, const std::string& directory, const Json& entry) {
    if (!entry.is_object()) throw UsageError("not an object with a \"source\"");
    for (const auto& [key, value] : entry.items()) {
        const std::string wanted = WrongType(key, value);
        if (wanted == "unknown") {
            throw UsageError("unknown key \"" + key +
                             "\"; a sound takes source, output, quality, noise_shaping, mode, rate, channel, gain, kinds, "
                             "repeat, repeat_kinds, align_repeat and end_frame");
        }
        if (!wanted.empty()) throw UsageError("\"" + key + "\" is " + value.dump() + "; give " + wanted);
    }
    if (!entry.contains("source")) throw UsageError("no \"source\", the sound file to encode");
    // As --channel and --downmix are on the command line.
    if (command.splitChannels && entry.contains("channel")) {
        throw UsageError("\"channel\" cannot go with --split-channels, which writes every channel");
    }
    // The standard streams have no name for a build to see, nor room for
    // more than one sound.
    for (const char* key : {"source", "output"}) {
        if (entry.contains(key) && entry[key].get<std::string>() == "-") {
            throw UsageError(std::string("\"") + key + "\" is \"-\"; a batch names files, not the standard streams");
        }
    }
    BatchSound sound;
    const std::string source = entry["source"].get<std::string>();
    sound.input = {FromBatch(directory, source), source};
    if (entry.contains("output")) {
        const std::string output = entry["output"].get<std::string>();
        sound.output = !command.outputDir.empty() && output.front() != '/' ? command.outputDir + "/" + output
                                                                           : FromBatch(directory, output);
    }
    const std::vector<std::string> options = OptionsOf(entry, sound.input.path, sound.output, command);
    sound.settings = std::make_shared<const EncodeCommand>(Merged(command, entry, ReadEncodeArguments(options)));
    return sound;
}

}  // namespace

std::vector<BatchSound> ReadBatchFile(const EncodeCommand& command) {
    const std::string& path = command.batch;
    const std::string text = *pipeline::ReadSmallFile(path, "batch file", kLargestBatchFileBytes, false);
    const Json document = [&] {
        try {
            return ParseStrictly(text);
        } catch (const UsageError& error) {
            throw UsageError(path + ": the batch file " + error.what());
        }
    }();
    if (!document.is_object() || !document.contains("sounds") || !document["sounds"].is_array()) {
        throw UsageError(path + ": the batch file is not an object with a \"sounds\" list");
    }
    for (const auto& [key, value] : document.items()) {
        if (key != "sounds")
            throw UsageError(path + ": the batch file has the unknown key \"" + key + "\"; it takes \"sounds\"");
    }
    const std::string directory = pipeline::DirectoryPrefixOf(path);
    std::vector<BatchSound> sounds;
    const Json& entries = document["sounds"];
    for (std::size_t n = 0; n < entries.size(); ++n) {
        const Json& entry = entries[n];
        const std::string named = entry.is_object() && entry.contains("source") && entry["source"].is_string()
                                      ? " (" + entry["source"].get<std::string>() + ")"
                                      : "";
        try {
            sounds.push_back(ReadEntry(command, directory, entry));
        } catch (const UsageError& error) {
            throw UsageError(path + ": sound " + std::to_string(n + 1) + named + ": " + error.what());
        }
    }
    if (sounds.empty()) throw UsageError(path + ": the batch file lists no sounds");
    return sounds;
}

}  // namespace pelorin::tool

#include "cli/batch_file.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <string_view>

#include "pipeline/core/paths.h"
#include "pipeline/core/small_file.h"
#include "cli/tool_error.h"
#include "settings/encode_settings.h"

namespace pelorin::tool {
namespace {

using Json = nlohmann::json;

// The batch's own shape is two levels deep and an entry's lists one more;
// anything deeper is not a batch file.
constexpr int kDeepestNesting = 4;
// Far more than any sound's settings (a list of kinds for every block of a
// long sound included): the bound on what one sound's object may hold.
constexpr std::size_t kMostValuesInASound = 1 << 20;

// JSON takes the last of two equal keys without a word; here the second is
// refused, as an option given twice is on the command line. Nesting is
// bounded here too, before a hostile file builds a deep tree.
// Each value of the document's "sounds" list goes to sound once it is read
// whole (depth 2: the document is 0, the list 1), and is dropped; the first
// other key of the document is unknownKey, its value skipped.
template <typename Sound>
Json ParseStrictly(const std::string& text, const Sound& sound, std::string& unknownKey) {
    std::vector<std::set<std::string>> keys;  // of each object being read
    std::string problem;
    std::string topKey;  // the document's key being read
    std::size_t values = 0;  // of the sound being read
    const auto check = [&](int depth, Json::parse_event_t event, Json& value) {
        // What a batch file cannot hold is refused as soon as it is read, so
        // that no part of a hostile file is ever built whole.
        if (depth == 1 && event == Json::parse_event_t::key) {
            topKey = value.get<std::string>();
            if (topKey != "sounds") {
                if (unknownKey.empty()) unknownKey = topKey;
                return false;  // its value is skipped, never built
            }
        }
        if (depth >= 2 && topKey == "sounds" && ++values > kMostValuesInASound) {
            throw UsageError("has a sound of more than " + std::to_string(kMostValuesInASound) +
                             " values; a sound's settings are a few");
        }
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
        const bool ended = event == Json::parse_event_t::object_end || event == Json::parse_event_t::array_end ||
                           event == Json::parse_event_t::value;
        if (depth != 2 || !ended || topKey != "sounds" || keys.size() != 1) return true;
        // The file's own faults come first, as they would reading it whole.
        if (!problem.empty()) throw UsageError(problem);
        values = 0;
        sound(value);
        return false;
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

std::string Text(const Json& value) {
    return value.is_string()           ? value.get<std::string>()
           : value.is_number_integer() ? value.dump()
                                       : Decimal(value.get<double>());
}

// A key as the table spells it: "split-channels" is "split_channels".
std::string KeyOf(std::string key) {
    std::replace(key.begin(), key.end(), '-', '_');
    return key;
}

// "source, output, quality, ... and gain": every key a sound takes.
std::string KeysText() {
    std::string text = "source, output";
    const std::vector<std::string_view> keys = settings::BatchKeys();
    for (std::size_t n = 0; n < keys.size(); ++n) text += (n + 1 == keys.size() ? " and " : ", ") + std::string(keys[n]);
    return text;
}

// The setting that a key's value stands for: the key's own, or the
// setting whose alternative value it is ("channel": "downmix").
const settings::Setting* SettingOf(const std::string& key, const Json& value) {
    const settings::Setting* own = nullptr;
    for (const settings::Setting& setting : settings::EncodeSettings()) {
        if (setting.batchKey != key) continue;
        if (setting.batchForm != settings::BatchForm::kAlternative) {
            own = &setting;
        } else if (Json::parse(setting.batchValue) == value) {
            return &setting;
        }
    }
    return own;
}

// What a key takes, for the message when its value is of another type.
std::string Wanted(const settings::Setting& setting) {
    std::string wanted;
    switch (setting.batchForm) {
        case settings::BatchForm::kFlag:
        case settings::BatchForm::kNegatedFlag: return "true or false";
        case settings::BatchForm::kOptionalValue:
            return "true, false or \"" + std::string(setting.valueName.substr(2, setting.valueName.size() - 3)) + "\"";
        case settings::BatchForm::kList: return "a list of \"" + std::string(setting.valueName) + "\"";
        case settings::BatchForm::kPair: return "a list of two whole numbers, [" + std::string(setting.valueName) + "]";
        default: break;
    }
    wanted = setting.kind == settings::ValueKind::kWhole     ? "a whole number"
             : setting.kind == settings::ValueKind::kDecimal ? "a number"
             : setting.kind == settings::ValueKind::kName
                 ? "a string, " + std::string(setting.valueName)
                 : "a string, \"" + std::string(setting.valueName) + "\"";
    for (const settings::Setting& other : settings::EncodeSettings()) {
        if (other.batchKey == setting.batchKey && other.batchForm == settings::BatchForm::kAlternative) {
            wanted += ", or " + std::string(other.batchValue) + " for --" + std::string(other.name);
        }
    }
    return wanted;
}

bool HasType(const settings::Setting& setting, const Json& value) {
    switch (setting.batchForm) {
        case settings::BatchForm::kFlag:
        case settings::BatchForm::kNegatedFlag: return value.is_boolean();
        case settings::BatchForm::kOptionalValue:
            return value.is_boolean() || (value.is_string() && !value.get<std::string>().empty());
        case settings::BatchForm::kList:
            return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
        case settings::BatchForm::kPair:
            return value.is_array() && value.size() == 2 && value[0].is_number_integer() && value[1].is_number_integer();
        case settings::BatchForm::kAlternative: return true;
        default: break;
    }
    if (setting.kind == settings::ValueKind::kWhole) return value.is_number_integer();
    if (setting.kind == settings::ValueKind::kDecimal) return value.is_number();
    return value.is_string() && !value.get<std::string>().empty();
}

// The options the entry's value gives, each value after an '=' so that a
// value that looks like an option ("--stats") is read as the value it is.
std::vector<std::string> WordsOf(const settings::Setting& setting, const Json& value) {
    const std::string option = "--" + std::string(setting.name);
    switch (setting.batchForm) {
        case settings::BatchForm::kFlag: return value.get<bool>() ? std::vector<std::string>{option} : std::vector<std::string>{};
        case settings::BatchForm::kOptionalValue:
            if (value.is_string()) return {option + "=" + value.get<std::string>()};
            return value.get<bool>() ? std::vector<std::string>{option} : std::vector<std::string>{};
        case settings::BatchForm::kNegatedFlag: return value.get<bool>() ? std::vector<std::string>{} : std::vector<std::string>{option};
        case settings::BatchForm::kAlternative: return {option};
        case settings::BatchForm::kPair: return {option + "=" + Text(value[0]) + "," + Text(value[1])};
        case settings::BatchForm::kList: {
            std::vector<std::string> words;
            for (const Json& each : value) words.push_back(option + "=" + Text(each));
            return words;
        }
        default: return {option + "=" + Text(value)};
    }
}

// The entry's settings by their keys, checked for type, for keys the table
// does not know and for a key given in both its spellings.
std::map<std::string, const settings::Setting*> EntrySettings(const Json& entry) {
    std::map<std::string, const settings::Setting*> given;
    for (const auto& [written, value] : entry.items()) {
        const std::string key = KeyOf(written);
        if (key == "source" || key == "output") {
            if (written != key) throw UsageError("unknown key \"" + written + "\"; a sound takes " + KeysText());
            if (!value.is_string() || value.get<std::string>().empty()) {
                throw UsageError("\"" + key + "\" is " + value.dump() + "; give a non-empty string");
            }
            continue;
        }
        const settings::Setting* setting = SettingOf(key, value);
        if (setting == nullptr) throw UsageError("unknown key \"" + written + "\"; a sound takes " + KeysText());
        if (!HasType(*setting, value)) {
            throw UsageError("\"" + written + "\" is " + value.dump() + "; give " + Wanted(*setting));
        }
        if (!given.emplace(key, setting).second) {
            throw UsageError("has the key \"" + key + "\" twice, as \"" + written + "\" too");
        }
    }
    return given;
}

// The words of an entry: the command line's settings that the entry does
// not give, then the entry's, so that each sound is read, refused or taken
// exactly as the command line would read those words. What only the
// command line can say (the batch itself, where outputs go) stays out.
std::vector<std::string> EntryWords(const Json& entry, const std::map<std::string, const settings::Setting*>& given,
                                    const EncodeCommand& base) {
    std::vector<std::string> words;
    for (const GivenSetting& setting : base.given) {
        const settings::Setting& defined = settings::SettingNamed(setting.name);
        if (setting.name == "batch" || setting.name == "out-dir" || given.contains(std::string(defined.batchKey))) continue;
        // As --channel and --downmix are on the command line.
        for (const auto& [key, other] : given) {
            for (const std::string& excluded : CLI::detail::split(std::string(other->excludes), ',')) {
                if (excluded == setting.name) {
                    throw UsageError("\"" + key + "\" cannot go with --" + std::string(setting.name) +
                                               ", which the command line gives");
                }
            }
            for (const std::string& excluded : CLI::detail::split(std::string(defined.excludes), ',')) {
                if (excluded == other->name) {
                    throw UsageError("\"" + key + "\" cannot go with --" + std::string(setting.name) +
                                               ", which the command line gives");
                }
            }
        }
        words.insert(words.end(), setting.words.begin(), setting.words.end());
    }
    for (const auto& [written, value] : entry.items()) {
        const auto found = given.find(KeyOf(written));
        if (found == given.end()) continue;
        const std::vector<std::string> more = WordsOf(*found->second, value);
        words.insert(words.end(), more.begin(), more.end());
    }
    return words;
}

// The settings already made, by an entry's text without its names: as
// ReadEncodeArguments read them for the first sound that gave that text
// (read), and as the sounds share them (shared).
struct KnownSetting {
    EncodeCommand read;
    std::shared_ptr<const EncodeCommand> shared;
};
using KnownSettings = std::map<std::string, KnownSetting>;

BatchSound ReadEntry(const EncodeCommand& command, const std::string& directory, const Json& entry,
                     KnownSettings& known) {
    if (!entry.is_object()) throw UsageError("not an object with a \"source\"");
    const std::map<std::string, const settings::Setting*> given = EntrySettings(entry);
    if (!entry.contains("source")) throw UsageError("no \"source\", the sound file to encode");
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
    Json key = entry;
    key.erase("source");
    key.erase("output");
    const std::string text = key.dump();
    // Sounds of the same settings share one reading of them: the same
    // words but for the names give the same settings, so only the names are
    // read anew, and a batch of a million sounds holds a few copies, not a
    // million.
    if (const auto found = known.find(text); found != known.end()) {
        CheckSoundArguments(found->second.read, sound.input.path, sound.output);
        sound.settings = found->second.shared;
        return sound;
    }
    std::vector<std::string> words = EntryWords(entry, given, command);
    if (!sound.output.empty()) words.push_back("--output=" + sound.output);
    words.insert(words.end(), {"--", sound.input.path});
    EncodeCommand read = ReadEncodeArguments(words);
    EncodeCommand settings = read;
    // Where the outputs go is the command line's, as the batch is.
    settings.inputs = command.inputs;
    settings.output = command.output;
    settings.outputDir = command.outputDir;
    settings.batch = command.batch;
    // Only the command line's words are given on to the sounds.
    settings.given = {};
    sound.settings = std::make_shared<const EncodeCommand>(std::move(settings));
    known.emplace(text, KnownSetting{std::move(read), sound.settings});
    return sound;
}

}  // namespace

std::vector<BatchSound> ReadBatchFile(const EncodeCommand& command) {
    const std::string& path = command.batch;
    const std::string text = *pipeline::ReadSmallFile(path, "batch file", kLargestBatchFileBytes, false);
    const std::string directory = pipeline::DirectoryPrefixOf(path);
    std::vector<BatchSound> sounds;
    KnownSettings known;
    // Each sound is read as soon as its object ends and then dropped, so
    // that the whole file is never held as a tree of values: the work and
    // memory grow with the sounds, not with the text that spells them.
    const auto readSound = [&](const Json& entry) {
        const std::size_t n = sounds.size();
        const std::string named = entry.is_object() && entry.contains("source") && entry["source"].is_string()
                                      ? " (" + entry["source"].get<std::string>() + ")"
                                      : "";
        try {
            sounds.push_back(ReadEntry(command, directory, entry, known));
        } catch (const UsageError& error) {
            throw UsageError("sound " + std::to_string(n + 1) + named + ": " + error.what());
        }
    };
    Json document;
    std::string unknownKey;
    try {
        document = ParseStrictly(text, readSound, unknownKey);
    } catch (const UsageError& error) {
        throw UsageError(path + ": " + (std::string_view(error.what()).starts_with("sound ") ? "" : "the batch file ") +
                         error.what());
    } catch (const std::bad_alloc&) {
        throw pipeline::FileError(path, "out of memory reading the batch file (" + std::to_string(sounds.size()) +
                                            " sounds read)");
    }
    if (!document.is_object() || !document.contains("sounds") || !document["sounds"].is_array()) {
        throw UsageError(path + ": the batch file is not an object with a \"sounds\" list");
    }
    if (!unknownKey.empty()) {
        throw UsageError(path + ": the batch file has the unknown key \"" + unknownKey + "\"; it takes \"sounds\"");
    }
    if (sounds.empty()) throw UsageError(path + ": the batch file lists no sounds");
    return sounds;
}

}  // namespace pelorin::tool

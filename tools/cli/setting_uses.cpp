/*
 * Holds a table, kUses, that ties the name of each setting to a function that reads its words into
 * EncodeCommand and, where the setting shapes the frames, to one that gives its value back as JSON
 * for the build record. UseOf finds the entry; the caller then calls read, and calls record only
 * where it is not null. The record functions look at the filled command and not at the words, so
 * reading has to come first. Values that a setting does not take leave the read functions as a
 * UsageError.
 */
#include "cli/setting_uses.h"

#include <stdexcept>
#include <thread>

#include "output/output_names.h"
#include "pipeline/core/block_marks.h"
#include "pipeline/core/paths.h"
#include "pipeline/core/quality_names.h"
#include "pipeline/core/text_case.h"
#include "cli/tool_error.h"

namespace pelorin::tool {
namespace {

using Json = nlohmann::ordered_json;
using Words = SettingWords;

// An empty value is shown as a pair of quotes, so that a message does not seem to lack the value
// it complains of.
std::string Shown(const std::string& text) { return text.empty() ? "\"\"" : text; }

// ReadNumber throws for a value the table refuses, so the cast sees only accepted numbers; it
// would drop a fraction without a word.
int WholeValue(const Words& words) { return static_cast<int>(ReadNumber(words.setting, words.Value())); }

// A name the user gave for an output, empty or too long for any file.
std::string OutputName(const char* option, const std::string& name, const char* what) {
    // Tested before OutputNameProblem because the message below quotes the name, which would show
    // as a gap if it were empty.
    if (name.empty()) throw UsageError(std::string(option) + " needs " + what + "; an empty name names nothing");
    if (const std::string problem = OutputNameProblem(name); !problem.empty()) {
        throw UsageError(std::string(option) + " " + name + ": " + problem);
    }
    return name;
}

// The names only, in any case: the numbers behind them are not part of
// the command's promise.
PelorinQuality ReadQuality(const std::string& text) {
    if (const std::optional<PelorinQuality> quality = pipeline::QualityFromName(text)) return *quality;
    throw UsageError("--quality " + Shown(text) + " is not a quality setting; give " + pipeline::kQualityNames);
}

// Marks are appended in the order given, and KindsRecord later writes them in that same order.
void ReadKinds(const Words& words, EncodeCommand& command) {
    for (const std::string& mark : words.values) command.encode.kinds.push_back(ParseKindMark(mark));
    try {
        // This temporary is built only so that its constructor can find marks that conflict, and
        // is then dropped. Without it a conflict would not be reported here as a usage error.
        pipeline::BlockMarks{command.encode.kinds};
    } catch (const pipeline::MarkConflict& conflict) {
        throw UsageError(conflict.what());
    }
}

void ReadUpdate(const Words& words, EncodeCommand& command) {
    // CLI11 gives a flag without a value as "true". The rule's name is read
    // in any case, as --quality's are.
    const std::string rule = pipeline::Lowercase(words.Value());
    // The first test is on the text as typed and the second on the lowercase copy: --update=HASH
    // is taken, --update=TRUE is refused, and --update=true counts as the bare flag.
    if (words.Value() != "true" && rule != "hash") {
        throw UsageError("--update=" + Shown(words.Value()) +
                         ": give --update, or --update=hash to compare the sources' bytes always");
    }
    command.update = rule == "hash" ? UpdateRule::kHash : UpdateRule::kStamp;
}

// Unlike the rule of --update, the word is compared as typed, so --split-channels=Several is
// refused.
void ReadSplit(const Words& words, EncodeCommand& command) {
    // CLI11 gives a flag without a value as "true".
    if (words.Value() != "true" && words.Value() != "several") {
        throw UsageError("--split-channels=" + Shown(words.Value()) +
                                   ": give --split-channels, or --split-channels=several to split only the files of "
                                   "several channels");
    }
    command.splitChannels = true;
    // Set on both paths, so the bare flag gives false here. The record function of this setting
    // tests this field first and writes "several", else the plain boolean of splitChannels.
    command.splitSeveralOnly = words.Value() == "several";
}

// The key keeps the unit, so 1s and 44100 are different records even for a file at 44100 Hz, where
// they name the same sample. The typed text is left out, so 1s and 1.0s give equal records.
Json Position(const SourcePosition& position) {
    if (position.seconds) return {{"seconds", *position.seconds}};
    return {{"samples", position.samples}};
}

Json KindsRecord(const EncodeCommand& command, int) {
    Json kinds = Json::array();
    for (const pipeline::KindMark& mark : command.encode.kinds) {
        // A mark with kind 2 becomes "3:2" when its block is 3, and "last:2" when it has no block.
        // With no marks the record is an empty array, not null.
        kinds.push_back((mark.block ? std::to_string(*mark.block) : std::string("last")) + ":" +
                        std::to_string(static_cast<int>(mark.kind)));
    }
    return kinds;
}

// A default Json is null, which stands for an option not given. The positions are recorded as
// requested, before any rate turns seconds into samples.
Json RepeatRecord(const EncodeCommand& command, int) {
    if (!command.repeat) return Json();
    return {{"start", Position(command.repeat->start)}, {"end", Position(command.repeat->end)}};
}

// Null when not given, else the two kinds as numbers, first then last: 1,2 is recorded as [1,2].
Json RepeatKindsRecord(const EncodeCommand& command, int) {
    if (!command.repeatKinds) return Json();
    return Json::array({static_cast<int>(command.repeatKinds->first), static_cast<int>(command.repeatKinds->second)});
}

// In the table's order; a use that shapes no frames records nothing.
const SettingUse kUses[] = {
    {"output", [](const Words& w, EncodeCommand& c) { c.output = OutputName("-o", w.Value(), "a frame file name"); },
     nullptr},
    {"out-dir",
     [](const Words& w, EncodeCommand& c) { c.outputDir = OutputName("--out-dir", w.Value(), "a directory name"); },
     nullptr},
    {"recursive", [](const Words&, EncodeCommand& c) { c.recursive = true; }, nullptr},
    {"split-channels", ReadSplit,
     [](const EncodeCommand& c, int) { return c.splitSeveralOnly ? Json("several") : Json(c.splitChannels); }},
    {"mode", [](const Words& w, EncodeCommand& c) { c.encode.mode = static_cast<WeightingMode>(WholeValue(w)); },
     [](const EncodeCommand& c, int) { return Json(static_cast<int>(c.encode.mode)); }},
    {"quality", [](const Words& w, EncodeCommand& c) { c.encode.quality = ReadQuality(w.Value()); },
     [](const EncodeCommand& c, int) { return Json(pipeline::QualityName(c.encode.quality)); }},
    {"noise-shaping", [](const Words&, EncodeCommand& c) { c.encode.noiseShaping = true; },
     [](const EncodeCommand& c, int) { return Json(c.encode.noiseShaping); }},
    {"kind", ReadKinds, KindsRecord},
    {"repeat", [](const Words& w, EncodeCommand& c) { c.repeat = ParseRepeat(w.Value()); }, RepeatRecord},
    {"repeat-kinds", [](const Words& w, EncodeCommand& c) { c.repeatKinds = ParseRepeatKinds(w.Value()); },
     RepeatKindsRecord},
    {"no-repeat", [](const Words&, EncodeCommand& c) { c.fileRepeats = false; },
     [](const EncodeCommand& c, int) { return Json(c.fileRepeats); }},
    {"align-repeat", [](const Words&, EncodeCommand& c) { c.alignRepeat = true; },
     [](const EncodeCommand& c, int) { return Json(c.alignRepeat); }},
    {"no-end-frame", [](const Words&, EncodeCommand& c) { c.encode.endFrame = false; },
     [](const EncodeCommand& c, int) { return Json(c.encode.endFrame); }},
    {"channel", [](const Words& w, EncodeCommand& c) { c.channel.channel = WholeValue(w); },
     [](const EncodeCommand& c, int streamChannel) {
         // A stream split from a file records its own channel in place of the option's value, so
         // the streams of one file get different records: streamChannel 2 gives 2, while 0 falls
         // back to the value of --channel.
         return Json(streamChannel != 0 ? streamChannel : c.channel.channel);
     }},
    {"downmix", [](const Words&, EncodeCommand& c) { c.channel.downmix = true; },
     [](const EncodeCommand& c, int) { return Json(c.channel.downmix); }},
    {"rate", [](const Words& w, EncodeCommand& c) { c.rate = WholeValue(w); },
     [](const EncodeCommand& c, int) { return Json(c.rate); }},
    {"jobs", [](const Words& w, EncodeCommand& c) { c.jobs = static_cast<unsigned>(WholeValue(w)); }, nullptr},
    {"quiet", [](const Words&, EncodeCommand& c) { c.quiet = true; }, nullptr},
    {"gain", [](const Words& w, EncodeCommand& c) { c.gainDb = ReadNumber(w.setting, w.Value()); },
     [](const EncodeCommand& c, int) { return Json(c.gainDb); }},
    {"stats", [](const Words&, EncodeCommand& c) { c.stats = true; }, nullptr},
    {"json", [](const Words&, EncodeCommand& c) { c.json = true; }, nullptr},
    {"manifest",
     [](const Words& w, EncodeCommand& c) {
         c.manifest = OutputName("--manifest", w.Value(), "a manifest file name");
         // A batch manifest is a file that decode and info may read more
         // than once and encode writes whole; "-" is no such file.
         if (c.manifest == pipeline::kStandardStream) {
             throw UsageError(
                 "--manifest - names standard input or output, but a batch manifest must be a file; name it");
         }
     },
     nullptr},
    {"no-manifest", [](const Words&, EncodeCommand& c) { c.noManifest = true; }, nullptr},
    {"update", ReadUpdate, nullptr},
    {"depfile", [](const Words& w, EncodeCommand& c) { c.depfile = OutputName("--depfile", w.Value(), "a depfile name"); },
     nullptr},
    {"batch",
     [](const Words& w, EncodeCommand& c) {
         // The batch file is an input, so its name does not go through OutputName, whose rules are
         // for outputs; only the empty name and the one for the standard stream are refused here.
         if (w.Value().empty()) throw UsageError("--batch needs a batch file name; an empty name names nothing");
         if (w.Value() == pipeline::kStandardStream) {
             throw UsageError("--batch - : the batch file must be a file, whose directory its names are taken from");
         }
         c.batch = w.Value();
     },
     nullptr},
};

}  // namespace

// The reference is to an entry of a static table, so it stays valid after the call. A name without
// an entry is a mismatch between the program's own tables and not a user's mistake, hence
// std::logic_error and not UsageError.
const SettingUse& UseOf(std::string_view name) {
    for (const SettingUse& use : kUses) {
        if (use.name == name) return use;
    }
    throw std::logic_error("the command has no use for the setting " + std::string(name));
}

// The short name wins where the setting has one: a short name o with an empty value gives -o "",
// while a setting without one gives the long form, as in --rate 200.
std::string Spelled(const settings::Setting& setting, const std::string& value) {
    const std::string option = setting.shortName != 0 ? std::string("-") + setting.shortName : "--" + std::string(setting.name);
    return option + " " + Shown(value);
}

// The text is checked before NumberValue converts it, and the problem is worded to follow the
// spelled option. The result stays a double: --gain uses it as it is, while the whole-number
// settings go through WholeValue.
double ReadNumber(const settings::Setting& setting, const std::string& text) {
    if (const std::optional<std::string> problem = settings::ValueProblem(setting, text)) {
        throw UsageError(Spelled(setting, text) + " " + *problem);
    }
    return settings::NumberValue(setting, text);
}

}  // namespace pelorin::tool

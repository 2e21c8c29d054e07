#include "completion_table.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/sound/sound_writer.h"
#include "settings/encode_settings.h"

namespace pelorin::tool {
namespace {

constexpr const char* kTopScope = "pelorin";

// A number range wider than this is a number to type, not a list to pick from.
constexpr unsigned long kLongestChoiceRange = 16;

std::string Joined(const std::vector<std::string>& words) { return CLI::detail::join(words, " "); }

// A type name of two numbers, "1-4", as its values.
std::vector<std::string> RangeValues(const std::string& typeName) {
    const std::size_t dash = typeName.find('-');
    const auto digits = [](const std::string& text) {
        return !text.empty() && text.size() < 4 &&
               std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    };
    if (dash == std::string::npos || !digits(typeName.substr(0, dash)) || !digits(typeName.substr(dash + 1))) {
        return {};
    }
    const unsigned long low = std::stoul(typeName.substr(0, dash));
    const unsigned long high = std::stoul(typeName.substr(dash + 1));
    std::vector<std::string> values;
    if (high < low || high - low >= kLongestChoiceRange) return values;
    for (unsigned long value = low; value <= high; ++value) values.push_back(std::to_string(value));
    return values;
}

// The word an encode flag may take after '=' (--split-channels=several),
// as the table of settings writes it: "[=several]"; "" for any other option.
std::string OptionalValueOf(const CLI::Option& option, const std::string& scopeName) {
    if (scopeName != "encode" || option.get_lnames().empty()) return "";
    for (const settings::Setting& setting : settings::EncodeSettings()) {
        if (setting.name != option.get_lnames().front()) continue;
        const std::string_view name = setting.valueName;
        if (!name.starts_with("[=") || !name.ends_with(']')) return "";
        return std::string(name.substr(2, name.size() - 3));
    }
    return "";
}

// What may follow an option, read from its type name, which the command
// line sets to say what the option takes: FILE, DIR, TYPE (a sound format),
// a|b|c (one of the names) or 1-4 (one of the numbers); for a flag, the
// words it may take after '=' (optional:WORDS).
std::string ValueOf(const CLI::Option& option, const std::string& scopeName) {
    if (option.get_items_expected_max() == 0) {
        const std::string optional = OptionalValueOf(option, scopeName);
        return optional.empty() ? "flag" : "optional:" + Joined(CLI::detail::split(optional, '|'));
    }
    const std::string typeName = option.get_type_name();
    if (typeName == "FILE") return "file";
    if (typeName == "DIR") return "directory";
    if (typeName == "TYPE") return "choice:" + Joined(pipeline::WritableTypeNames());
    if (typeName.find('|') != std::string::npos) return "choice:" + Joined(CLI::detail::split(typeName, '|'));
    if (const auto values = RangeValues(typeName); !values.empty()) return "choice:" + Joined(values);
    return "text";
}

// An option CLI11 takes more than once without complaint.
std::string Repeats(const CLI::Option& option) {
    const bool many = option.get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll ||
                      option.get_items_expected_max() > 1;
    return many ? "MANY" : "ONCE";
}

// The first sentence of a help text, on one line and short enough for the
// zsh menu.
std::string Summary(const std::string& description) {
    constexpr std::size_t kLongest = 72;
    std::string text = description.substr(0, description.find(". "));
    if (!text.empty() && text.back() == '.') text.pop_back();
    for (char& c : text) {
        if (c == '\t' || c == '\n') c = ' ';
    }
    if (text.size() > kLongest) text = text.substr(0, text.rfind(' ', kLongest - 3)) + "...";
    return text.empty() ? "-" : text;
}

std::string Field(const std::string& text) { return text.empty() ? "-" : text; }

void PrintOptions(const CLI::App& scope, const std::string& scopeName, std::FILE* out) {
    for (const CLI::Option* option : scope.get_options()) {
        // Options in no group are the hidden ones.
        if (option->get_group().empty()) continue;
        const std::string typeName = Field(option->get_type_name());
        const std::string summary = Summary(option->get_description());
        const char* kind = option->nonpositional() ? "option" : "operand";
        std::vector<std::string> names;
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        if (names.empty()) names.push_back(option->get_name());
        std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", kind, scopeName.c_str(), Joined(names).c_str(),
                     Repeats(*option).c_str(), ValueOf(*option, scopeName).c_str(), typeName.c_str(), summary.c_str());
    }
}

}  // namespace

bool AsksForCompletionTable(int argc, const char* const* argv) {
    return argc == 2 && std::strcmp(argv[1], "--completion-table") == 0;
}

void PrintCompletionTable(const CLI::App& app, std::FILE* out) {
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_group().empty()) continue;
        std::fprintf(out, "command\t%s\t%s\n", sub->get_name().c_str(), Summary(sub->get_description()).c_str());
    }
    PrintOptions(app, kTopScope, out);
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (!sub->get_group().empty()) PrintOptions(*sub, sub->get_name(), out);
    }
}

}  // namespace pelorin::tool

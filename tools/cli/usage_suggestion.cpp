/*
 * Finds the typed word that most likely made a command line fail, and words the problem with a
 * suggestion. MistypedWordProblem walks the arguments once: the first word without a dash picks
 * the subcommand, and long options are looked up in that subcommand, or in the top-level app
 * before it. Unknown words go to NearestName, which compares them with the declared names by
 * EditDistance. The names come from the CLI::App itself, so its commands and options must be
 * declared before the call.
 */
#include "usage_suggestion.h"

#include <algorithm>
#include <numeric>

namespace pelorin::tool {
namespace {

// Optimal string alignment: insertions, deletions, substitutions and swaps
// of neighbours each cost one, the usual slips of a typing hand.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    const std::size_t columns = b.size() + 1;
    std::vector<std::size_t> twoRowsBack(columns), previous(columns), current(columns);
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            // A swap costs one edit on top of the prefixes before both letters. For encdoe against
            // encode, with i and j at 5, twoRowsBack[3] is 0 and the result is 1, not the 2 of two
            // substitutions.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], twoRowsBack[j - 2] + 1);
            }
        }
        // After both swaps previous holds the row just finished and twoRowsBack the one before it;
        // current gets the oldest row, which the next pass overwrites in full.
        twoRowsBack.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

// Short names sit close together ("rate" and "mode" are two edits apart),
// so they allow one slip only.
std::size_t AllowedEdits(const std::string& name) { return name.size() <= 5 ? 1 : 2; }

bool IsLongOption(const std::string& word) { return word.size() > 2 && word.compare(0, 2, "--") == 0; }

// Cuts off a value, so --rat=8000 is looked up as --rat; without an = the word is kept whole.
std::string OptionName(const std::string& word) { return word.substr(0, word.find('=')); }

// Without their dashes, which every name shares and no one mistypes.
std::vector<std::string> LongNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back(name);
    }
    return names;
}

const CLI::App* CommandNamed(const CLI::App& app, const std::string& name) {
    // The empty filter gives the declared subcommands; get_subcommands() without an argument would
    // give those already parsed.
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == name) return sub;
    }
    return nullptr;
}

std::vector<std::string> CommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    return names;
}

std::string JoinedAsChoices(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Three names come out as "encode, decode or info"; a single name stands alone.
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

// A long option that app does not know, with the nearest it does.
std::optional<std::string> UnknownOptionProblem(const CLI::App& app, const std::string& word,
                                                const std::string& where) {
    const std::string name = OptionName(word);
    if (app.get_option_no_throw(name) != nullptr) return std::nullopt;
    const std::string nearest = NearestName(name.substr(2), LongNames(app));
    // With no name near enough nothing is reported for this word, and the caller goes on to the
    // next.
    if (nearest.empty()) return std::nullopt;
    return name + " is not an option" + where + "; did you mean --" + nearest + "?";
}

}  // namespace

std::string NearestName(const std::string& typed, const std::vector<std::string>& names) {
    std::string nearest;
    std::size_t nearestDistance = 0;
    for (const std::string& name : names) {
        const std::size_t distance = EditDistance(typed, name);
        if (distance > AllowedEdits(name)) continue;
        // Strictly less keeps the earlier name on a tie: ecode is one edit from both encode and
        // decode, and the one listed first wins.
        if (nearest.empty() || distance < nearestDistance) {
            nearest = name;
            nearestDistance = distance;
        }
    }
    return nearest;
}

std::optional<std::string> MistypedWordProblem(const CLI::App& app, int argc, const char* const* argv) {
    const CLI::App* command = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") break;
        // Later words without a dash may be inputs or option values, so they are not checked once
        // a command is found.
        if (command == nullptr && !word.empty() && word[0] != '-') {
            command = CommandNamed(app, word);
            if (command != nullptr) continue;
            const std::string nearest = NearestName(word, CommandNames(app));
            if (!nearest.empty()) return word + " is not a command; did you mean " + nearest + "?";
            return word + " is not a command; give " + JoinedAsChoices(CommandNames(app));
        }
        if (!IsLongOption(word)) continue;
        const auto problem = command != nullptr
                                 ? UnknownOptionProblem(*command, word, " of " + command->get_name())
                                 : UnknownOptionProblem(app, word, "");
        if (problem) return problem;
    }
    return std::nullopt;
}

}  // namespace pelorin::tool

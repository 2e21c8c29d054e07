#include "output/depfile.h"

#include <cctype>
#include <string_view>

#include "cli/tool_error.h"

namespace pelorin::tool {
namespace {

// What Ninja's depfile reader takes as part of a name without an escape;
// every other byte below 0x80 would end the name there (a tab, ';', '"',
// '*', ...) or start a recipe in Make.
bool IsPlain(unsigned char c) {
    constexpr std::string_view kPunctuation = "+,/_:.~(){}%=@[]!-";
    return c >= 0x80 || std::isalnum(c) != 0 || kPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsEscapable(unsigned char c) { return c == ' ' || c == '#' || c == '$' || c == '\\'; }

std::string Shown(unsigned char c) {
    if (c == '\n') return "a line break";
    if (c == '\t') return "a tab";
    if (std::isprint(c) == 0) return "a control character";
    return std::string("'") + static_cast<char>(c) + "'";
}

}  // namespace

std::string DepfileNameProblem(const std::string& name) {
    if (name.empty()) return "an empty name cannot be written in a depfile";
    for (const char byte : name) {
        const auto c = static_cast<unsigned char>(byte);
        if (!IsPlain(c) && !IsEscapable(c)) {
            return "the name has " + Shown(c) + ", which Make and Ninja cannot read in a depfile";
        }
    }
    // Make takes a line with '=' for a variable's, whatever comes before it.
    if (name.find('=') != std::string::npos) {
        return "the name has '=', which Make reads as setting a variable in a depfile";
    }
    // A backslash stands for itself only before what needs no escape: before
    // '#', ':' or '%' Make and Ninja read the pair apart.
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] == '\\' && std::string_view("#:%").find(name[i + 1]) != std::string_view::npos) {
            return std::string("the name has a backslash before '") + name[i + 1] +
                   "', which Make and Ninja read differently in a depfile";
        }
    }
    // A colon or a backslash at the end reads as the end of a target or an
    // escape of the space after it, however it is written.
    if (name.back() == ':' || name.back() == '\\') {
        return std::string("the name ends in '") + name.back() + "', which Make and Ninja cannot read in a depfile";
    }
    return "";
}

std::string DepfileName(const std::string& name, bool target) {
    std::string spelled;
    std::size_t backslashes = 0;  // in a row, just before the byte at hand
    for (const char c : name) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes stand for themselves, except before a space, where
        // each pair reads as one and the last escapes the space.
        spelled.append(c == ' ' ? 2 * backslashes : backslashes, '\\');
        backslashes = 0;
        if (c == ' ' || c == '#' || c == ':') spelled += '\\';
        if (c == '$') spelled += '$';
        // A target with '%' makes a pattern rule of Make's; Ninja reads the
        // targets of a depfile by its build line, not by their spelling.
        if (c == '%' && target) spelled += '\\';
        spelled += c;
    }
    return spelled;
}

std::string DepfileText(const std::vector<DepfileRule>& rules) {
    std::string text;
    const auto add = [&](const std::string& name, bool target) {
        if (const std::string problem = DepfileNameProblem(name); !problem.empty()) throw pipeline::FileError(name, problem);
        text += DepfileName(name, target);
    };
    for (const DepfileRule& rule : rules) {
        if (rule.targets.empty()) continue;
        for (std::size_t n = 0; n < rule.targets.size(); ++n) {
            if (n > 0) text += ' ';
            add(rule.targets[n], true);
        }
        text += ':';
        for (const std::string& prerequisite : rule.prerequisites) {
            text += ' ';
            add(prerequisite, false);
        }
        text += '\n';
    }
    return text;
}

}  // namespace pelorin::tool

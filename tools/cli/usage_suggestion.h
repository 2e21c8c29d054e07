// "did you mean encode?": the nearest name to a word the command did not
// know, for the usage error that reports it.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace pelorin::tool {

// The name closest to typed by edit distance (a swap of two neighbours is
// one edit), if it is close enough to be what was meant: at most one edit
// for names of up to five letters, two for longer ones. Ties go to the name
// listed first. Empty when nothing is that close.
std::string NearestName(const std::string& typed, const std::vector<std::string>& names);

// The problem to report for a command line CLI11 refused, when the cause is
// a mistyped command or long option ("encdoe is not a command; did you mean
// encode?"); nothing when the words the user typed are all known.
std::optional<std::string> MistypedWordProblem(const CLI::App& app, int argc, const char* const* argv);

}  // namespace pelorin::tool

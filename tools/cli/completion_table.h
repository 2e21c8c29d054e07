// The command's subcommands and options as a table, one record a line, from
// which the build makes the bash and zsh completion scripts: so the scripts
// offer exactly the options that the command line declares.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>

namespace pelorin::tool {

// The hidden argument that asks for the table: `pelorin --completion-table`.
bool AsksForCompletionTable(int argc, const char* const* argv);

// Tab-separated records, fields never empty ("-" stands for none):
//   command  NAME  DESCRIPTION
//   option   SCOPE  NAMES  ONCE|MANY  VALUE  TYPE-NAME  DESCRIPTION
//   operand  SCOPE  NAME   ONCE|MANY  VALUE  TYPE-NAME  DESCRIPTION
// SCOPE is a subcommand, or "pelorin" for the options before one; NAMES are
// separated by spaces (-o --output); an operand's NAME is its own (INPUT). VALUE is what follows the option:
// flag (nothing), optional:A B (a flag that may take one of the values after
// '=', in the same word: --split-channels=several), file, directory,
// choice:A B C (the values, separated by spaces) or text (anything, nothing
// to offer).
void PrintCompletionTable(const CLI::App& app, std::FILE* out);

}  // namespace pelorin::tool

// Completion.hpp - bash and zsh completion scripts written from the command tree itself,
// so that a new command or option completes without anyone editing a script.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace qftool {

// The script for shell ("bash" or "zsh") that completes app's commands, their options
// and option values: the words of --format and --delimiter, folders for --images, files
// for file arguments, nothing for free values (--creator, --name, ...).
std::string CompletionScript(const CLI::App& app, const std::string& shell);

}  // namespace qftool

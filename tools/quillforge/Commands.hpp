// Commands.hpp - the five commands of the tool. Each answers the process's exit status
// or throws ToolError, which main() reports.
#pragma once

#include "Input.hpp"

#include <optional>
#include <string>

namespace qftool {

struct BuildOptions {
    std::string output;  // the .pdb file to write
    std::string creator, type, name;
    std::string input;  // a file, or "-" for standard input
    std::optional<InputFormat> format;
    bool source = false;  // also write the developer C file beside the output
};
int RunBuild(const BuildOptions& options);

enum class DumpFormat { Jsonl, Csv };
struct DumpOptions {
    std::string file;
    DumpFormat format = DumpFormat::Jsonl;
    std::string images;  // folder for the PNG files; empty: pictures are not written
    std::string output;  // empty or "-": standard output
};
int RunDump(const DumpOptions& options);

int RunInfo(const std::string& file);

int RunUsers();

int RunInstall(const std::string& file, const std::string& user);

}  // namespace qftool

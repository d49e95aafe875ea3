// Commands.hpp - the five commands of the tool. Each answers the process's exit status
// or throws ToolError, which main() reports.
#pragma once

#include "Images.hpp"
#include "Input.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qftool {

// The largest file the format allows: 65,535 records of 5,121 bytes and their closing
// zero bytes, the record list, the header and the gap.
constexpr std::uintmax_t kMaxDatabaseBytes = 80ull + 8ull * 65535 + 65535ull * 5122;

struct BuildOptions {
    std::string output;  // the .pdb file to write, or "-" for standard output
    std::string creator, type, name;  // empty: from the input's first line or --like
    std::string like;                 // a database whose names stand in for those not given
    std::string input;  // a file, or "-" for standard input
    std::optional<InputFormat> format;
    std::optional<char> delimiter;  // CSV: none to detect it
    std::vector<std::string> nulls;  // CSV: unquoted cells that stand for no value
    std::string types;               // CSV: --types, auto or name:kind,...
    bool skipComments = false;       // lines that begin with # are skipped
    PictureOptions pictures;
    bool source = false;  // also write the developer C file beside the output
    int unmappable = 0;   // QF_UNMAPPABLE_*: what becomes of a character Windows-1252 lacks
    bool check = false;   // `check`: list every problem, write nothing
    bool windows1252 = false;  // CSV: the file is Windows-1252, not UTF-8
};
// `build`, or with options.check `check`: reads the input as build does, lists every
// problem (the first kListedProblems, then their number) on standard output and writes
// nothing; exit status 0 when build would succeed.
constexpr int kListedProblems = 100;
int RunBuild(const BuildOptions& options);

enum class DumpFormat { Jsonl, Csv };
struct DumpOptions {
    std::string file;  // or "-" for standard input
    DumpFormat format = DumpFormat::Jsonl;
    char delimiter = ',';  // CSV
    bool bom = false;      // CSV: begin with a UTF-8 byte order mark
    std::string images;  // folder for the PNG files; empty: pictures are not written
    std::string output;  // empty or "-": standard output
};
int RunDump(const DumpOptions& options);

int RunInfo(const std::string& file, bool json);

// Writes to output, as a PNG file, the 1-bit picture that input becomes in a bitmap field.
int RunPicture(const std::string& input, const std::string& output, const PictureOptions& pictures);

int RunUsers(bool json);

int RunInstall(const std::string& file, const std::string& user);

}  // namespace qftool

// Csv.hpp - comma-separated values as RFC 4180 has them: fields separated by commas,
// rows by LF or CR LF, a field in double quotes may hold commas, quotes (doubled) and
// line ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qftool {

struct CsvCell {
    std::string value;
    bool quoted = false;  // "" is an empty quoted cell, nothing an empty unquoted one
};

struct CsvRow {
    long line = 0;  // the line the row starts on, from 1
    std::vector<CsvCell> cells;
};

// Splits text into rows; rows that are entirely empty are skipped. Throws ToolError
// (with source and line) on a quote that is never closed or text after a closing quote.
std::vector<CsvRow> ParseCsv(std::string_view text, const std::string& source);

// A cell for output: quoted when it holds a comma, a quote, a line end, leading or
// trailing blanks, or when it is empty and must read back as an empty text.
std::string CsvQuote(std::string_view value, bool quoteEmpty);

}  // namespace qftool

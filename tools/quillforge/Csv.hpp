// Csv.hpp - delimiter-separated values as RFC 4180 has them, with the delimiter a
// parameter (comma, semicolon, tab or any other one character): rows end at LF or CR LF,
// a cell in double quotes may hold the delimiter, quotes (doubled) and line ends.
#pragma once

#include <optional>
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

// Rows one at a time; rows that are entirely empty are skipped. Next throws ToolError
// (with source and line) on a quote that is never closed or text after a closing quote.
class CsvParser {
public:
    CsvParser(std::string_view text, std::string source, char delimiter);
    bool Next(CsvRow& row);

private:
    std::string_view text_;
    std::string source_;
    char delimiter_;
    std::size_t pos_ = 0;
    long line_ = 1;
};

// Every row of text.
std::vector<CsvRow> ParseCsv(std::string_view text, const std::string& source, char delimiter = ',');

// A cell for output: quoted when it holds the delimiter, a quote, a line end, leading or
// trailing blanks, or when it is empty and must read back as an empty text.
std::string CsvQuote(std::string_view value, bool quoteEmpty, char delimiter = ',');

// A header cell for output: quoted as CsvQuote does, and also when it holds a comma, a
// semicolon or a tab, so that the delimiter is detected from the header alike.
std::string CsvQuoteHeader(std::string_view value, char delimiter);

// The delimiter an option names: "," ";" "|" ... (any one ASCII character but a quote or a
// line end), or the words "comma", "semicolon", "tab" and the two characters "\t".
std::optional<char> DelimiterFromOption(std::string_view option);

// How a message names a delimiter: "comma", "semicolon", "tab", or the character quoted.
std::string DelimiterName(char delimiter);

// The delimiter as an argument to --delimiter that a shell takes as it stands.
std::string DelimiterArgument(char delimiter);

}  // namespace qftool

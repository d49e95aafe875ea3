// Csv.hpp - delimiter-separated values as RFC 4180 has them, with the delimiter a
// parameter (comma, semicolon, tab or any other one character): rows end at LF or CR LF,
// a cell in double quotes may hold the delimiter, quotes (doubled) and line ends.
//
// The parser reads one byte at a time from a ByteSource and holds one row: a cell stops
// at kMaxCellCharacters and a row at the number of cells its caller allows, so memory
// stays bounded whatever the input holds.
#pragma once

#include "LibraryCalls.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qftool {

// The most characters a cell may hold: the largest text a field can hold is 50,624
// bytes, and every character takes at least one of them.
inline constexpr std::size_t kMaxCellCharacters = 50624;

// Bytes one at a time: Get answers the next byte (0 to 255) or -1 at the end. Buffered
// answers the bytes from the next one on that the source holds already (read in when it
// holds none; empty only at the end), and Skip(n) takes n of them, for a reader that
// takes many bytes at once.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual int Get() = 0;
    virtual int Peek() = 0;
    virtual std::string_view Buffered() = 0;
    virtual void Skip(std::size_t n) = 0;
};

// A text in memory as a ByteSource.
class TextSource final : public ByteSource {
public:
    explicit TextSource(std::string_view text) noexcept : text_(text) {}
    int Get() override { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : -1; }
    int Peek() override { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
    std::string_view Buffered() override { return text_.substr(pos_); }
    void Skip(std::size_t n) override { pos_ += n; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A cell the parser refuses: the line it is on, its index in the row (from 0) and why,
// so that the reader can name the field of its column.
class CsvCellError : public ToolError {
public:
    CsvCellError(long line, std::size_t cell, const std::string& what) : ToolError(what), line_(line), cell_(cell) {}
    long Line() const noexcept { return line_; }
    std::size_t Cell() const noexcept { return cell_; }

private:
    long line_;
    std::size_t cell_;
};

struct CsvCell {
    std::string value;
    bool quoted = false;  // "" is an empty quoted cell, nothing an empty unquoted one
};

struct CsvRow {
    long line = 0;  // the line the row starts on, from 1
    std::vector<CsvCell> cells;
};

// Rows one at a time; rows that are entirely empty are skipped. Next throws ToolError
// (with source and line) on a quote that is never closed, text after a closing quote or a
// CR that no LF follows outside quotes (a file with CR line ends), and CsvCellError for a
// cell that holds a NUL byte or more than kMaxCellCharacters characters, and for a row of
// more than maxCells cells (the cell index is then maxCells, the line the row's first;
// the row has then been read to its end, and the next call reads the row after it).
class CsvParser {
public:
    CsvParser(ByteSource& in, std::string source, char delimiter, long firstLine = 1, bool skipComments = false);
    bool Next(CsvRow& row, std::size_t maxCells);
    long Line() const noexcept { return line_; }  // the line the next row starts on

private:
    void ReadCell(CsvCell& cell, std::size_t index);
    // What follows a cell: true for the delimiter, false at the row's end (LF, CR LF or
    // the end of the input); throws ToolError for anything else.
    bool AfterCell();
    void Append(CsvCell& cell, std::size_t index, int c, std::size_t& characters);

    ByteSource& in_;
    std::string source_;
    char delimiter_;
    long line_;
    bool skipComments_;  // a line that begins with # is no row
};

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

// Csv.cpp - the delimiter-separated reader, the quoting of written cells and the names of
// delimiters.
#include "Csv.hpp"

#include "LibraryCalls.hpp"

namespace qftool {

CsvParser::CsvParser(ByteSource& in, std::string source, char delimiter, long firstLine, bool skipComments)
    : in_(in), source_(std::move(source)), delimiter_(delimiter), line_(firstLine), skipComments_(skipComments) {}

// ReadCell passes in its own running count, which starts at zero for each cell. The check comes
// before the byte is stored: character 50,624 is still taken and the next one throws.
void CsvParser::Append(CsvCell& cell, std::size_t index, int c, std::size_t& characters) {
    if (c == 0) throw CsvCellError(line_, index, "the cell holds a NUL byte, which would cut its text short");
    // Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) add none.
    if ((c & 0xC0) != 0x80 && ++characters > kMaxCellCharacters)
        throw CsvCellError(line_, index,
                           "the cell holds more than 50,624 characters, more than any field can hold (a text field "
                           "holds at most 50,624 bytes)");
    cell.value += static_cast<char>(c);
}

// Leaves whatever ends the cell unread, so AfterCell must be called next to consume it. A quote
// opens a quoted cell only as the very first byte; in a"b it is ordinary text.
void CsvParser::ReadCell(CsvCell& cell, std::size_t index) {
    std::size_t characters = 0;
    if (in_.Peek() != '"') {
        for (int c = in_.Peek(); c != -1 && c != static_cast<unsigned char>(delimiter_) && c != '\n' && c != '\r';
             c = in_.Peek())
            Append(cell, index, in_.Get(), characters);
        return;
    }
    cell.quoted = true;
    // line_ moves on with each line end inside the quotes, so the opening line is kept for the
    // message about a cell that is never closed.
    const long opened = line_;
    in_.Get();
    for (;;) {
        const int c = in_.Get();
        if (c == -1) throw ToolError(source_ + ":" + std::to_string(opened) + ": a quoted cell is never closed");
        if (c == '"') {
            // A quote followed by anything but another quote closes the cell. Of a doubled pair
            // the second is dropped here and the first falls through to Append, so "a""b" yields
            // a"b.
            if (in_.Peek() != '"') return;
            in_.Get();
        }
        // Only LF counts, so a CR LF inside quotes advances the line once; both bytes stay in the
        // value.
        if (c == '\n') ++line_;
        Append(cell, index, c, characters);
    }
}

bool CsvParser::AfterCell() {
    const int c = in_.Get();
    if (c == static_cast<unsigned char>(delimiter_)) return true;
    if (c == '\r') {
        if (in_.Peek() != '\n')
            throw ToolError(source_ + ":" + std::to_string(line_) +
                            ": a CR that no LF follows: lines end in LF or CR LF, and CR alone (the line end of "
                            "classic Mac OS) ends none here; convert the file's line ends to LF or CR LF");
        in_.Get();
    } else if (c != '\n' && c != -1) {
        throw ToolError(source_ + ":" + std::to_string(line_) + ": text after the closing quote of a cell");
    }
    // Reached for LF, CR LF and the end of the input alike, so line_ already names the following
    // line when the row is handed out.
    ++line_;
    return false;
}

bool CsvParser::Next(CsvRow& out, std::size_t maxCells) {
    while (in_.Peek() != -1) {
        // Tested only where a row may begin, so a # after a line end inside a quoted cell remains
        // part of that cell.
        if (skipComments_ && in_.Peek() == '#') {
            // To the end of the line, whatever it holds.
            for (int c = in_.Get(); c != -1 && c != '\n'; c = in_.Get()) {
            }
            ++line_;
            continue;
        }
        CsvRow row;
        row.line = line_;
        for (;;) {
            // Tested before a cell is read, when a delimiter has already announced it. With
            // maxCells 2, the row a,b passes, but a,b,c and a,b, both arrive here after b.
            if (row.cells.size() == maxCells) {
                // The rest of the row is read and let go, so that the next row is read from
                // its start; a fault in it loses the row's structure.
                try {
                    // Each surplus cell replaces the one before it, so a very long row does not
                    // pile up in memory.
                    for (CsvCell rest; ; rest = CsvCell{}) {
                        ReadCell(rest, maxCells);
                        if (!AfterCell()) break;
                    }
                } catch (const CsvCellError& e) {
                    // Rethrown as a plain ToolError because a CsvCellError tells the caller that
                    // reading can go on at the next row, which is not so when the row's end was
                    // not reached. Errors from AfterCell pass by this handler, since they name
                    // source and line already.
                    throw ToolError(source_ + ":" + std::to_string(e.Line()) + ": " + e.what());
                }
                throw CsvCellError(row.line, maxCells, "the row has too many cells");
            }
            CsvCell cell;
            ReadCell(cell, row.cells.size());
            row.cells.push_back(std::move(cell));
            if (!AfterCell()) break;
        }
        // A line holding just "" is a row with one empty text, and a lone delimiter makes two
        // cells; neither is skipped.
        const bool empty = row.cells.size() == 1 && !row.cells[0].quoted && row.cells[0].value.empty();
        if (!empty) {
            // out is assigned only for a complete row, so it keeps its old content when Next
            // throws or answers false.
            out = std::move(row);
            return true;
        }
    }
    return false;
}

namespace {

// Doubles the quotes within the value, the form ReadCell undoes: a"b becomes "a""b".
std::string Quoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

// With quoteEmpty an empty value comes out as "", which ReadCell marks as quoted; without it
// nothing is written and the cell reads back as unquoted.
std::string CsvQuote(std::string_view value, bool quoteEmpty, char delimiter) {
    const bool needs = (value.empty() && quoteEmpty) || value.find_first_of("\"\r\n") != std::string_view::npos ||
                       value.find(delimiter) != std::string_view::npos ||
                       (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    return needs ? Quoted(value) : std::string(value);
}

// All three characters are checked whichever delimiter is in use: a;b is quoted even in a
// comma-separated header.
std::string CsvQuoteHeader(std::string_view value, char delimiter) {
    if (value.find_first_of(",;\t") != std::string_view::npos) return Quoted(value);
    return CsvQuote(value, false, delimiter);
}

// The words and the two-character \t have to be matched before the length test, which refuses
// everything longer than one byte. A real tab character passes through the last line.
std::optional<char> DelimiterFromOption(std::string_view option) {
    if (option == "comma") return ',';
    if (option == "semicolon") return ';';
    if (option == "tab" || option == "\\t") return '\t';
    if (option.size() != 1) return std::nullopt;
    const auto c = static_cast<unsigned char>(option[0]);
    if (c == '"' || c == '\r' || c == '\n' || c >= 0x80 || c == 0) return std::nullopt;
    return option[0];
}

std::string DelimiterName(char delimiter) {
    switch (delimiter) {
        case ',': return "comma";
        case ';': return "semicolon";
        case '\t': return "tab";
        default: return std::string("\"") + delimiter + "\"";
    }
}

// Single quotes cannot enclose a single quote, so that one goes in double quotes. Tab is given as
// the word, which DelimiterFromOption turns back into the character.
std::string DelimiterArgument(char delimiter) {
    switch (delimiter) {
        case ',': return ",";
        case '\t': return "tab";
        case '\'': return "\"'\"";
        default: return std::string("'") + delimiter + "'";
    }
}

}  // namespace qftool

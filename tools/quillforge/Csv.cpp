// Csv.cpp - the delimiter-separated reader, the quoting of written cells and the names of
// delimiters.
#include "Csv.hpp"

#include "LibraryCalls.hpp"

namespace qftool {

CsvParser::CsvParser(std::string_view text, std::string source, char delimiter)
    : text_(text), source_(std::move(source)), delimiter_(delimiter) {}

bool CsvParser::Next(CsvRow& out) {
    const std::string_view text = text_;
    std::size_t& i = pos_;
    while (i < text.size()) {
        CsvRow row;
        row.line = line_;
        bool rowEnded = false;
        while (!rowEnded) {
            CsvCell cell;
            if (i < text.size() && text[i] == '"') {
                cell.quoted = true;
                const long opened = line_;
                ++i;
                for (;;) {
                    if (i >= text.size())
                        throw ToolError(source_ + ":" + std::to_string(opened) + ": a quoted cell is never closed");
                    const char c = text[i++];
                    if (c == '"') {
                        if (i < text.size() && text[i] == '"') {
                            cell.value += '"';
                            ++i;
                            continue;
                        }
                        break;
                    }
                    if (c == '\n') ++line_;
                    cell.value += c;
                }
                const bool atEnd = i == text.size() || text[i] == delimiter_ || text[i] == '\n' ||
                                   (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n'));
                if (!atEnd) throw ToolError(source_ + ":" + std::to_string(line_) + ": text after the closing quote of a cell");
            } else {
                while (i < text.size() && text[i] != delimiter_ && text[i] != '\n') {
                    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n')) break;
                    cell.value += text[i++];
                }
            }
            row.cells.push_back(std::move(cell));
            if (i < text.size() && text[i] == delimiter_) {
                ++i;
                continue;
            }
            if (i < text.size() && text[i] == '\r') ++i;
            if (i < text.size() && text[i] == '\n') ++i;
            ++line_;
            rowEnded = true;
        }
        const bool empty = row.cells.size() == 1 && !row.cells[0].quoted && row.cells[0].value.empty();
        if (!empty) {
            out = std::move(row);
            return true;
        }
    }
    return false;
}

std::vector<CsvRow> ParseCsv(std::string_view text, const std::string& source, char delimiter) {
    std::vector<CsvRow> rows;
    CsvParser parser(text, source, delimiter);
    CsvRow row;
    while (parser.Next(row)) rows.push_back(std::move(row));
    return rows;
}

namespace {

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

std::string CsvQuote(std::string_view value, bool quoteEmpty, char delimiter) {
    const bool needs = (value.empty() && quoteEmpty) || value.find_first_of("\"\r\n") != std::string_view::npos ||
                       value.find(delimiter) != std::string_view::npos ||
                       (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    return needs ? Quoted(value) : std::string(value);
}

std::string CsvQuoteHeader(std::string_view value, char delimiter) {
    if (value.find_first_of(",;\t") != std::string_view::npos) return Quoted(value);
    return CsvQuote(value, false, delimiter);
}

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

std::string DelimiterArgument(char delimiter) {
    switch (delimiter) {
        case ',': return ",";
        case '\t': return "tab";
        case '\'': return "\"'\"";
        default: return std::string("'") + delimiter + "'";
    }
}

}  // namespace qftool

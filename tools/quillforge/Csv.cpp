// Csv.cpp - the CSV reader and the quoting of written cells.
#include "Csv.hpp"

#include "LibraryCalls.hpp"

namespace qftool {

std::vector<CsvRow> ParseCsv(std::string_view text, const std::string& source) {
    std::vector<CsvRow> rows;
    long line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        CsvRow row;
        row.line = line;
        bool rowEnded = false;
        while (!rowEnded) {
            CsvCell cell;
            if (i < text.size() && text[i] == '"') {
                cell.quoted = true;
                const long opened = line;
                ++i;
                for (;;) {
                    if (i >= text.size())
                        throw ToolError(source + ":" + std::to_string(opened) + ": a quoted cell is never closed");
                    const char c = text[i++];
                    if (c == '"') {
                        if (i < text.size() && text[i] == '"') {
                            cell.value += '"';
                            ++i;
                            continue;
                        }
                        break;
                    }
                    if (c == '\n') ++line;
                    cell.value += c;
                }
                if (i < text.size() && text[i] != ',' && text[i] != '\n' && !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') &&
                    !(text[i] == '\r' && i + 1 == text.size()))
                    throw ToolError(source + ":" + std::to_string(line) + ": text after the closing quote of a cell");
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\n') {
                    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n')) break;
                    cell.value += text[i++];
                }
            }
            row.cells.push_back(std::move(cell));
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            if (i < text.size() && text[i] == '\r') ++i;
            if (i < text.size() && text[i] == '\n') ++i;
            ++line;
            rowEnded = true;
        }
        const bool empty = row.cells.size() == 1 && !row.cells[0].quoted && row.cells[0].value.empty();
        if (!empty) rows.push_back(std::move(row));
    }
    return rows;
}

std::string CsvQuote(std::string_view value, bool quoteEmpty) {
    const bool needs = (value.empty() && quoteEmpty) || value.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!needs) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace qftool

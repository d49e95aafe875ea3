// Input.cpp - the JSON Lines and CSV readers of `build`.
#include "Input.hpp"

#include "Cp1252.hpp"
#include "Csv.hpp"
#include "Files.hpp"
#include "LibraryCalls.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

namespace qftool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

void StripBom(std::string& text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
}

class JsonlReader final : public RecordReader {
public:
    JsonlReader(std::string text, std::string source, std::string folder)
        : RecordReader(std::move(text), std::move(source), std::move(folder)) {}

    bool Next(InputRecord& record) override {
        while (pos_ < text_.size()) {
            std::size_t end = text_.find('\n', pos_);
            if (end == std::string::npos) end = text_.size();
            std::string_view lineText(text_.data() + pos_, end - pos_);
            pos_ = end + 1;
            ++line_;
            if (!lineText.empty() && lineText.back() == '\r') lineText.remove_suffix(1);
            if (std::all_of(lineText.begin(), lineText.end(), [](char c) { return c == ' ' || c == '\t'; })) continue;
            record = Parse(lineText);
            return true;
        }
        return false;
    }

private:
    InputRecord Parse(std::string_view lineText) const {
        // Keys of the record object as they come, to refuse a field named twice (nlohmann
        // keeps the last of two equal keys, which would lose a value silently).
        std::vector<std::string> keys;
        std::string repeated;
        Json object;
        try {
            object = Json::parse(lineText, [&](int depth, Json::parse_event_t event, Json& parsed) {
                if (depth == 1 && event == Json::parse_event_t::key && repeated.empty()) {
                    const std::string key = parsed.get<std::string>();
                    for (const std::string& seen : keys)
                        if (SameFieldName(seen, key)) repeated = key;
                    keys.push_back(key);
                }
                return true;
            });
        } catch (const Json::exception& e) {  // parse_error, and out_of_range for a number like 1e999
            std::string what = e.what();
            if (const auto at = what.find("parse error"); at != std::string::npos) what = what.substr(at);
            if (what.rfind("[json.exception.", 0) == 0 && what.find("] ") != std::string::npos) what.erase(0, what.find("] ") + 2);
            if (const auto at = what.find("at line 1, column "); at != std::string::npos)
                what.replace(at, 18, "at column ");
            Fail(line_, "not a JSON object: " + what);
        }
        if (!object.is_object()) Fail(line_, "a record must be a JSON object, one per line");
        if (!repeated.empty()) FailField(line_, repeated, "the field is given twice in this record");

        InputRecord record;
        record.line = line_;
        for (const auto& [key, value] : object.items()) record.fields.push_back(Field(key, value));
        return record;
    }

    InputField Field(const std::string& key, const Json& value) const {
        InputField field;
        field.display = key;
        std::string problem;
        auto name = Utf8ToCp1252(key, &problem);
        if (!name) FailField(line_, key, "the name cannot be stored: " + problem);
        field.name = std::move(*name);
        if (value.is_number_unsigned()) {
            const auto n = value.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(INT_MAX))
                FailField(line_, key, value.dump() + " is larger than 2147483647, the largest number a field holds");
            field.kind = ValueKind::Number;
            field.number = static_cast<std::int64_t>(n);
        } else if (value.is_number_integer()) {
            const auto n = value.get<std::int64_t>();
            if (n < INT_MIN) FailField(line_, key, value.dump() + " is outside the range of a 32-bit number");
            field.kind = ValueKind::Number;
            field.number = n;
        } else if (value.is_number_float()) {
            FailField(line_, key, value.dump() + " is not a whole number");
        } else if (value.is_string()) {
            field.kind = ValueKind::Text;
            field.text = Text(key, value.get<std::string>());
        } else if (value.is_object() && value.contains("bitmap")) {
            const Json& file = value["bitmap"];
            if (file.is_null())
                FailField(line_, key, "the bitmap has no picture file (dump the database with --images DIR to get them)");
            if (!file.is_string() || file.get<std::string>().empty())
                FailField(line_, key, "\"bitmap\" must name a picture file");
            field.kind = ValueKind::Bitmap;
            field.text = ResolvePath(file.get<std::string>());
        } else {
            FailField(line_, key,
                      "a field is a number, a string or {\"bitmap\": \"file.bmp\"}, not " + std::string(value.type_name()));
        }
        return field;
    }

    std::string Text(const std::string& key, const std::string& utf8) const {
        if (utf8.find('\0') != std::string::npos) FailField(line_, key, "the text holds a zero character");
        std::string problem;
        auto bytes = Utf8ToCp1252(utf8, &problem);
        if (!bytes) FailField(line_, key, "the text cannot be stored: " + problem);
        return std::move(*bytes);
    }

    std::size_t pos_ = 0;
    long line_ = 0;
};

// The field type that a header cell's suffix names ("age:number"), and where the name
// ends; nullopt without a known suffix.
std::optional<ValueKind> TypeOfSuffix(std::string_view suffix) {
    std::string type(suffix);
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (type == "number") return ValueKind::Number;
    if (type == "text") return ValueKind::Text;
    if (type == "bitmap") return ValueKind::Bitmap;
    return std::nullopt;
}

constexpr char kCandidates[] = {',', ';', '\t'};

// What in a header column's name shows that the header was split at the wrong
// character: another candidate delimiter, or a type suffix (":number", ":text",
// ":bitmap") inside the name. Answers the suffix or the character found, and in
// *separator the delimiter the header probably uses (0 when it cannot tell).
std::optional<std::string> WrongSplit(std::string_view name, char delimiter, char* separator) {
    *separator = 0;
    for (char c : kCandidates)
        if (c != delimiter && name.find(c) != std::string_view::npos) {
            *separator = c;
            return "a " + DelimiterName(c);
        }
    for (std::size_t colon = name.find(':'); colon != std::string_view::npos; colon = name.find(':', colon + 1)) {
        std::size_t end = colon + 1;
        while (end < name.size() && std::isalpha(static_cast<unsigned char>(name[end]))) ++end;
        if (!TypeOfSuffix(name.substr(colon + 1, end - colon - 1))) continue;
        if (end < name.size()) *separator = name[end];
        return "the type \"" + std::string(name.substr(colon, end - colon)) + "\"";
    }
    return std::nullopt;
}

// How well delimiter splits the header: the number of columns when every one is typed
// and no name shows a wrong split, 0 otherwise.
std::size_t TypedColumns(std::string_view text, char delimiter) {
    CsvRow header;
    try {
        CsvParser parser(text, "", delimiter);
        if (!parser.Next(header)) return 0;
    } catch (const ToolError&) {
        return 0;
    }
    for (const CsvCell& cell : header.cells) {
        const auto colon = cell.value.rfind(':');
        if (colon == std::string::npos || !TypeOfSuffix(std::string_view(cell.value).substr(colon + 1))) return 0;
        // A quoted name is one cell by intent, whatever it holds.
        char separator = 0;
        if (!cell.quoted && WrongSplit(std::string_view(cell.value).substr(0, colon), delimiter, &separator)) return 0;
    }
    return header.cells.size();
}

class CsvReader final : public RecordReader {
public:
    CsvReader(std::string text, std::string source, std::string folder, std::optional<char> delimiter)
        : RecordReader(std::move(text), std::move(source), std::move(folder)),
          delimiter_(delimiter ? *delimiter : DetectDelimiter(text_)),
          detected_(!delimiter),
          parser_(text_, source_, delimiter_) {
        CsvRow header;
        if (!parser_.Next(header)) return;
        for (std::size_t c = 0; c < header.cells.size(); ++c) columns_.push_back(Column(header.line, c, header.cells[c]));
    }

    bool Next(InputRecord& record) override {
        CsvRow row;
        if (columns_.empty() || !parser_.Next(row)) return false;
        if (row.cells.size() > columns_.size())
            Fail(row.line, "the row has " + std::to_string(row.cells.size()) + " cells, the header names " +
                               std::to_string(columns_.size()) + " columns");
        record = InputRecord{};
        record.line = row.line;
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const CsvCell& cell = row.cells[c];
            if (cell.value.empty() && !cell.quoted) continue;  // an empty cell leaves the field out
            const ColumnSpec& column = columns_[c];
            InputField field;
            field.name = column.name;
            field.display = column.display;
            field.kind = column.kind;
            if (column.kind == ValueKind::Number) {
                field.number = Number(row.line, column.display, cell.value);
            } else if (column.kind == ValueKind::Text) {
                std::string problem;
                auto bytes = Utf8ToCp1252(cell.value, &problem);
                if (!bytes) FailField(row.line, column.display, "the text cannot be stored: " + problem);
                field.text = std::move(*bytes);
            } else {
                if (cell.value.empty()) continue;
                field.text = ResolvePath(cell.value);
            }
            record.fields.push_back(std::move(field));
        }
        return true;
    }

private:
    struct ColumnSpec {
        std::string name, display;
        ValueKind kind;
    };

    // The refusal of a header that looks split at the wrong character, with the
    // --delimiter to give.
    [[noreturn]] void FailSplit(long line, const std::string& where, const std::string& spec, const std::string& found,
                                char separator) const {
        std::string hint = separator ? "if the columns are separated by " + DelimiterName(separator) + ", give --delimiter " +
                                           DelimiterArgument(separator)
                                     : "give --delimiter with the character that separates the columns";
        Fail(line, where + " \"" + spec + "\" holds " + found + " in its name, so the header was not split into its columns (it was split at " +
                       DelimiterName(delimiter_) + "): " + hint + "; or give --delimiter " + DelimiterArgument(delimiter_) +
                       " to keep the name as it is");
    }

    ColumnSpec Column(long line, std::size_t index, const CsvCell& cell) const {
        const std::string& spec = cell.value;
        const std::string where = "column " + std::to_string(index + 1);
        const auto colon = spec.rfind(':');
        char separator = 0;
        if (detected_ && !cell.quoted) {
            const std::string_view name = colon == std::string::npos ? std::string_view(spec) : std::string_view(spec).substr(0, colon);
            if (const auto found = WrongSplit(name, delimiter_, &separator)) FailSplit(line, where, spec, *found, separator);
        }
        if (colon == std::string::npos)
            Fail(line, where + " \"" + spec + "\" has no type: write name:number, name:text or name:bitmap");
        const std::string display = spec.substr(0, colon);
        const auto kind = TypeOfSuffix(std::string_view(spec).substr(colon + 1));
        if (!kind)
            FailField(line, display, where + " has the unknown type \"" + spec.substr(colon + 1) +
                                         "\" (number, text or bitmap)");
        ColumnSpec column;
        column.display = display;
        column.kind = *kind;
        std::string problem;
        auto name = Utf8ToCp1252(display, &problem);
        if (!name) FailField(line, display, "the name cannot be stored: " + problem);
        for (const ColumnSpec& earlier : columns_)
            if (SameFieldName(earlier.name, *name)) FailField(line, display, "the header names this field twice");
        column.name = std::move(*name);
        return column;
    }

    std::int64_t Number(long line, const std::string& field, const std::string& cell) const {
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        const std::string digits = first == std::string::npos ? std::string() : cell.substr(first, last - first + 1);
        std::size_t i = (!digits.empty() && digits[0] == '-') ? 1 : 0;
        if (i == digits.size()) FailField(line, field, "\"" + cell + "\" is not a whole number");
        std::int64_t value = 0;
        for (; i < digits.size(); ++i) {
            if (digits[i] < '0' || digits[i] > '9') FailField(line, field, "\"" + cell + "\" is not a whole number");
            value = value * 10 + (digits[i] - '0');
            if (value > static_cast<std::int64_t>(INT_MAX) + 1)
                FailField(line, field, digits + " is outside the range of a 32-bit number");
        }
        if (digits[0] == '-') value = -value;
        if (value > INT_MAX) FailField(line, field, digits + " is larger than 2147483647, the largest number a field holds");
        return value;
    }

    char delimiter_;
    bool detected_;
    CsvParser parser_;
    std::vector<ColumnSpec> columns_;
};

}  // namespace

RecordReader::RecordReader(std::string text, std::string source, std::string folder)
    : text_(std::move(text)), source_(std::move(source)), folder_(std::move(folder)) {
    StripBom(text_);
}

void RecordReader::Fail(long line, const std::string& what) const {
    throw ToolError(source_ + ":" + std::to_string(line) + ": " + what);
}

void RecordReader::FailField(long line, const std::string& field, const std::string& what) const {
    throw ToolError(source_ + ":" + std::to_string(line) + ": field " + Quoted(field) + ": " + what);
}

std::string RecordReader::ResolvePath(const std::string& path) const {
    const fs::path p(path);
    if (p.is_absolute() || folder_.empty()) return path;
    return (fs::path(folder_) / p).string();
}

InputFormat FormatForName(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".csv" || ext == ".tsv" ? InputFormat::Csv : InputFormat::Jsonl;
}

char DetectDelimiter(std::string_view text) {
    char best = ',';
    std::size_t bestColumns = 0;
    for (char candidate : kCandidates) {
        const std::size_t columns = TypedColumns(text, candidate);
        if (columns > bestColumns) {
            best = candidate;
            bestColumns = columns;
        }
    }
    return best;
}

std::unique_ptr<RecordReader> ReaderForText(std::string text, std::string source, std::string folder,
                                            const InputOptions& options) {
    if (options.format == InputFormat::Csv)
        return std::make_unique<CsvReader>(std::move(text), std::move(source), std::move(folder), options.delimiter);
    return std::make_unique<JsonlReader>(std::move(text), std::move(source), std::move(folder));
}

std::unique_ptr<RecordReader> OpenInput(const std::string& path, const InputOptions& options) {
    std::string text, source, folder;
    if (path == "-") {
        source = "<stdin>";
        text = ReadInputText(path, source);
    } else {
        source = path;
        text = ReadInputText(path, source);
        folder = fs::path(path).parent_path().string();
    }
    return ReaderForText(std::move(text), std::move(source), std::move(folder), options);
}

}  // namespace qftool


// Input.cpp - the JSON Lines and CSV readers of `build`.
#include "Input.hpp"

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
#include <cmath>
#include <deque>
#include <exception>
#include <utility>
#include <unordered_set>

namespace qftool {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// A name for messages: a NUL in it shown as \u0000, as JSON writes it.
std::string Printable(const std::string& name) {
    std::string out;
    for (char c : name) out += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    return out;
}

// Thrown from the parser's callback to stop at once: the record names more fields
// than a database holds, or a field's value is an object larger than a bitmap's.
struct StopParse {
    std::string key, what;
};

class JsonlReader final : public RecordReader {
public:
    JsonlReader(std::unique_ptr<ByteSource> in, std::string source, std::string folder, bool skipComments)
        : RecordReader(std::move(in), std::move(source), std::move(folder)), skipComments_(skipComments) {
        // A first line {"#database": {"name": ..., "type": ..., "creator": ...}} (as
        // `dump` writes it) names the database; it is no record (an object value other
        // than {"bitmap": ...} is no field).
        pending_ = NextLine();
        if (!pending_ || !lineText_.starts_with("{\"#database\"")) return;
        Json object;
        try {
            object = Json::parse(lineText_);
        } catch (const Json::exception&) {
            return;  // read again as a record, for its message
        }
        if (!object.is_object() || object.size() != 1 || !object["#database"].is_object()) return;
        for (const auto& [key, value] : object["#database"].items()) {
            if (!value.is_string()) FailField(line_, "#database", "\"" + key + "\" must be a string");
            if (value.get<std::string>().find('\0') != std::string::npos)
                FailField(line_, "#database", "\"" + key + "\" holds the character U+0000 (NUL)");
            if (key == "name") header_.name = value.get<std::string>();
            else if (key == "type") header_.type = value.get<std::string>();
            else if (key == "creator") header_.creator = value.get<std::string>();
            else FailField(line_, "#database", "\"" + key + "\" is none of name, type and creator");
        }
        pending_ = false;
    }

    DatabaseNames Names() const override { return header_; }

    bool Next(InputRecord& record) override {
        if (!pending_ && !NextLine()) return false;
        pending_ = false;
        try {
            if (!ParsePlain(lineText_, record)) record = Parse(lineText_);
        } catch (const std::bad_alloc&) {
            Fail(line_, "memory ran out while reading the record");
        }
        return true;
    }

private:
    // The next line that is not blank into lineText_, without its line end; false at the
    // end of the input.
    bool NextLine() {
        while (ReadLine()) {
            ++line_;
            if (!lineText_.empty() && lineText_.back() == '\r') lineText_.pop_back();
            if (lineText_.find('\r') != std::string::npos)
                Fail(line_, "a CR that no LF follows: lines end in LF or CR LF, and CR alone (the line end of classic "
                            "Mac OS) ends none here; convert the file's line ends to LF or CR LF");
            const std::size_t first = lineText_.find_first_not_of(" \t");
            if (first != std::string::npos && !(skipComments_ && lineText_[first] == '#')) return true;
        }
        return false;
    }

    bool skipComments_;
    bool pending_ = false;  // lineText_ holds the first record's line, read to look for names
    DatabaseNames header_;

    // The next line into lineText_, without its LF; false at the end of the input.
    // A line longer than kMaxJsonLine is refused once the byte after its first
    // kMaxJsonLine is taken; the next line begins after that byte.
    bool ReadLine() {
        lineText_.clear();
        std::string_view run = in_->Buffered();
        if (run.empty()) return false;
        try {
            for (; !run.empty(); run = in_->Buffered()) {
                const std::size_t lf = run.find('\n');
                const std::size_t bytes = lf == std::string_view::npos ? run.size() : lf;
                const std::size_t room = kMaxJsonLine - lineText_.size();
                if (bytes > room) {
                    lineText_.append(run.data(), room);
                    in_->Skip(room + 1);
                    Fail(line_ + 1, "the line is longer than " + std::to_string(kMaxJsonLine >> 20) +
                                        " MiB, far more than any record holds; is this the input file?");
                }
                lineText_.append(run.data(), bytes);
                if (lf != std::string_view::npos) {
                    in_->Skip(bytes + 1);
                    break;
                }
                in_->Skip(bytes);
            }
        } catch (const std::bad_alloc&) {
            lineText_ = std::string();
            Fail(line_ + 1, "memory ran out while reading the line");
        }
        return true;
    }

    // A line of the plain form that `dump` writes, read without the JSON library into
    // record (its fields' strings reused): one object whose keys and texts are printable
    // ASCII without escapes and whose numbers are whole numbers, written without a
    // fraction or an exponent, that fit 32 bits, each key once and at most kMaxFields of
    // them. False for any other line, which Parse reads (and refuses in its words).
    bool ParsePlain(std::string_view line, InputRecord& record) const {
        const char* p = line.data();
        const char* const end = p + line.size();
        const auto blanks = [&] {
            while (p < end && (*p == ' ' || *p == '\t')) ++p;
        };
        // A string's characters up to its closing quote, p then past it.
        const auto plainString = [&](std::string_view& out) {
            if (p == end || *p != '"') return false;
            const char* const start = ++p;
            for (; p < end && *p != '"'; ++p)
                if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) > 0x7E || *p == '\\')
                    return false;
            if (p == end) return false;
            out = std::string_view(start, static_cast<std::size_t>(p - start));
            ++p;
            return true;
        };
        blanks();
        if (p == end || *p != '{') return false;
        ++p;
        blanks();
        std::size_t count = 0;
        if (p < end && *p == '}') {
            ++p;
        } else {
            for (;;) {
                std::string_view key;
                if (count == kMaxFields || !plainString(key)) return false;
                for (std::size_t i = 0; i < count; ++i)
                    if (record.fields[i].name == key) return false;
                blanks();
                if (p == end || *p != ':') return false;
                ++p;
                blanks();
                if (count == record.fields.size()) record.fields.emplace_back();
                InputField& field = record.fields[count];
                if (p < end && *p == '"') {
                    std::string_view text;
                    if (!plainString(text)) return false;
                    field.kind = ValueKind::Text;
                    field.number = 0;
                    field.text.assign(text);
                } else {
                    const bool negative = p < end && *p == '-';
                    if (negative) ++p;
                    const char* const digits = p;
                    while (p < end && *p >= '0' && *p <= '9') ++p;
                    const std::size_t n = static_cast<std::size_t>(p - digits);
                    if (n == 0 || n > 10 || (*digits == '0' && n > 1)) return false;
                    std::int64_t value = 0;
                    for (const char* d = digits; d < p; ++d) value = value * 10 + (*d - '0');
                    if (negative) value = -value;
                    if (value > INT_MAX || value < INT_MIN) return false;
                    field.kind = ValueKind::Number;
                    field.number = value;
                    field.text.clear();
                }
                field.name.assign(key);
                field.display.assign(key);
                ++count;
                blanks();
                if (p < end && *p == ',') {
                    ++p;
                    blanks();
                    continue;
                }
                if (p < end && *p == '}') {
                    ++p;
                    break;
                }
                return false;
            }
        }
        blanks();
        if (p != end) return false;
        record.fields.resize(count);
        record.line = line_;
        return true;
    }

    InputRecord Parse(std::string_view lineText) const {
        // The record's keys as they come: a key given twice is refused (nlohmann keeps the
        // last of two equal keys, which would lose a value silently), and the parse stops
        // at the first key beyond the most fields a database holds. A bitmap's object
        // holds one key that counts ("bitmap"); a few more are allowed for what `dump`
        // writes beside it.
        std::unordered_set<std::string> keys;
        std::size_t innerKeys = 0;
        std::string repeated;
        Json object;
        try {
            object = Json::parse(lineText, [&](int depth, Json::parse_event_t event, Json& parsed) {
                if (event == Json::parse_event_t::object_start && depth == 1) innerKeys = 0;
                if (event != Json::parse_event_t::key) return true;
                if (depth == 1) {
                    std::string key = parsed.get<std::string>();
                    if (keys.size() == kMaxFields)
                        throw StopParse{key, "the record names more than 160 fields, the most a database holds"};
                    if (!keys.insert(key).second && repeated.empty()) repeated = std::move(key);
                } else if (++innerKeys > 8) {
                    throw StopParse{"", "a field is a number, a string or {\"bitmap\": \"file.bmp\"}, not an object of "
                                        "many keys"};
                }
                return true;
            });
        } catch (const StopParse& stop) {
            if (stop.key.empty()) Fail(line_, stop.what);
            FailField(line_, Printable(stop.key), stop.what);
        } catch (const Json::exception& e) {  // parse_error, and out_of_range for a number like 1e999
            std::string what = e.what();
            if (const auto at = what.find("parse error"); at != std::string::npos) what = what.substr(at);
            if (what.rfind("[json.exception.", 0) == 0 && what.find("] ") != std::string::npos) what.erase(0, what.find("] ") + 2);
            if (const auto at = what.find("at line 1, column "); at != std::string::npos)
                what.replace(at, 18, "at column ");
            Fail(line_, "not a JSON object: " + what);
        }
        if (!object.is_object()) Fail(line_, "a record must be a JSON object, one per line");
        if (!repeated.empty()) FailField(line_, Printable(repeated), "the field is given twice in this record");

        InputRecord record;
        record.line = line_;
        for (const auto& [key, value] : object.items()) record.fields.push_back(Field(key, value));
        return record;
    }

    InputField Field(const std::string& key, const Json& value) const {
        InputField field;
        field.display = Printable(key);
        if (key.find('\0') != std::string::npos)
            FailField(line_, field.display, "the name holds the character U+0000 (NUL), which would cut it short");
        field.name = key;
        if (value.is_number_float()) {
            // A whole number written with a fraction or an exponent (2.0, 1e3) is one.
            const double d = value.get<double>();
            if (d != std::floor(d)) FailField(line_, key, value.dump() + " is not a whole number");
            std::ostringstream shown;  // 15 digits: 1e23 shows as 1e+23, not as the double nearest it
            shown.precision(15);
            shown << d;
            if (d > static_cast<double>(INT_MAX))
                FailField(line_, key, shown.str() + " is too large: 2147483647 is the largest number a field holds");
            if (d < static_cast<double>(INT_MIN))
                FailField(line_, key, shown.str() + " is outside the range of a 32-bit number");
            field.kind = ValueKind::Number;
            field.number = static_cast<std::int64_t>(d);
        } else if (value.is_number_unsigned()) {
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
        } else if (value.is_string()) {
            field.kind = ValueKind::Text;
            field.text = Text(key, value.get<std::string>());
        } else if (value.is_object() && value.contains("bitmap")) {
            const Json& file = value["bitmap"];
            if (file.is_null())
                FailField(line_, key, "the bitmap has no picture file (dump the database with --images DIR to get them)");
            if (!file.is_string() || file.get<std::string>().empty())
                FailField(line_, key, "\"bitmap\" must name a picture file");
            if (file.get<std::string>().find('\0') != std::string::npos)
                FailField(line_, key, "the picture's path holds the character U+0000 (NUL), which would cut it short");
            field.kind = ValueKind::Bitmap;
            field.text = ResolvePath(file.get<std::string>());
        } else {
            FailField(line_, key,
                      "a field is a number, a string or {\"bitmap\": \"file.bmp\"}, not " + std::string(value.type_name()));
        }
        return field;
    }

    std::string Text(const std::string& key, const std::string& utf8) const {
        if (utf8.find('\0') != std::string::npos)
            FailField(line_, key, "the text holds the character U+0000 (NUL), which would cut it short");
        return utf8;
    }

    std::string lineText_;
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
        TextSource in(text);
        CsvParser parser(in, "", delimiter);
        if (!parser.Next(header, kMaxFields)) return 0;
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
    CsvReader(std::unique_ptr<ByteSource> in, std::string source, std::string folder, std::optional<char> delimiter,
              std::vector<std::string> nulls, const std::string& path = "", const std::string& types = "",
              bool skipComments = false)
        : RecordReader(std::move(in), std::move(source), std::move(folder)),
          nulls_(nulls.begin(), nulls.end()),
          skipComments_(skipComments),
          headerText_(ReadHeader()),
          delimiter_(delimiter ? *delimiter : DetectDelimiter(headerText_)),
          detected_(!delimiter) {
        CsvRow header;
        TextSource headerSource(headerText_);
        CsvParser headerParser(headerSource, source_, delimiter_, 1 + commentLines_);
        try {
            if (!headerParser.Next(header, kMaxFields)) return;
        } catch (const CsvCellError& e) {
            if (e.Cell() == kMaxFields)
                Fail(e.Line(), "the header names more than 160 columns, and a database holds at most 160 fields");
            Fail(e.Line(), "column " + std::to_string(e.Cell() + 1) + ": " + e.what());
        }
        headerLine_ = header.line;
        parser_.emplace(*in_, source_, delimiter_, headerParser.Line(), skipComments_);
        const std::vector<std::optional<ValueKind>> given = GivenKinds(header, headerParser.Line(), path, types);
        for (std::size_t c = 0; c < header.cells.size(); ++c)
            columns_.push_back(Column(header.line, c, header.cells[c], given[c]));
        headerText_ = std::string();
    }

    std::vector<InputField> Declared() const override {
        std::vector<InputField> declared;
        for (const ColumnSpec& column : columns_) {
            InputField field;
            field.name = column.name;
            field.display = column.display;
            field.kind = column.kind;
            declared.push_back(std::move(field));
        }
        return declared;
    }
    long DeclaredLine() const override { return headerLine_; }
    bool CanContinue() const override { return !broken_; }

    bool Next(InputRecord& record) override {
        CsvRow row;
        try {
            broken_ = true;
            if (columns_.empty()) return false;
            if (!held_.empty()) {
                row = std::move(held_.front());
                held_.pop_front();
            } else if (heldError_) {
                // The rows held to find the kinds stopped at a fault: it is this row's.
                const std::exception_ptr fault = std::exchange(heldError_, nullptr);
                std::rethrow_exception(fault);
            } else if (!parser_->Next(row, columns_.size())) {
                return false;
            }
            broken_ = false;
        } catch (const CsvCellError& e) {
            if (e.Cell() >= columns_.size()) {
                broken_ = false;  // the parser read past the row: the next one follows
                Fail(e.Line(), "the row has at least " + Counted(static_cast<long long>(e.Cell()) + 1, "cell", "cells") +
                                   ", the header names " +
                                   Counted(static_cast<long long>(columns_.size()), "column", "columns"));
            }
            FailField(e.Line(), columns_[e.Cell()].display, e.what());
        } catch (const std::bad_alloc&) {
            Fail(parser_->Line(), "memory ran out while reading the record");
        }
        if (row.cells.size() < columns_.size())
            Fail(row.line, "the row has " + Counted(static_cast<long long>(row.cells.size()), "cell", "cells") +
                               ", the header names " +
                               Counted(static_cast<long long>(columns_.size()), "column", "columns") +
                               " (an empty cell leaves a field out; the delimiters stay)");
        record = InputRecord{};
        record.line = row.line;
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const CsvCell& cell = row.cells[c];
            // An empty cell leaves the field out, and so does one of the --null texts.
            if (!cell.quoted && (cell.value.empty() || nulls_.count(cell.value) != 0)) continue;
            const ColumnSpec& column = columns_[c];
            InputField field;
            field.name = column.name;
            field.display = column.display;
            field.kind = column.kind;
            if (column.kind == ValueKind::Number) {
                field.number = Number(row.line, column, cell.value);
            } else if (column.kind == ValueKind::Text) {
                field.text = cell.value;
            } else {
                if (cell.value.empty()) continue;
                field.text = ResolvePath(cell.value);
            }
            record.fields.push_back(std::move(field));
        }
        return true;
    }

private:
    // Where a column's kind comes from: its header cell, --types name:kind, or --types
    // auto over the rows held from standard input (later rows may contradict it).
    enum class KindFrom { Header, Types, Guessed };
    struct ColumnSpec {
        std::string name, display;
        ValueKind kind;
        KindFrom from = KindFrom::Header;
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

    ColumnSpec Column(long line, std::size_t index, const CsvCell& cell, std::optional<ValueKind> given) const {
        const std::string& spec = cell.value;
        const std::string where = "column " + std::to_string(index + 1);
        if (given) return ColumnSpec{spec, spec, *given, guessedFromHeld_ ? KindFrom::Guessed : KindFrom::Types};
        const auto colon = spec.rfind(':');
        char separator = 0;
        if (detected_ && !cell.quoted) {
            const std::string_view name = colon == std::string::npos ? std::string_view(spec) : std::string_view(spec).substr(0, colon);
            if (const auto found = WrongSplit(name, delimiter_, &separator)) FailSplit(line, where, spec, *found, separator);
        }
        if (colon == std::string::npos)
            Fail(line, where + " \"" + spec + "\" has no type: write name:number, name:text or name:bitmap, or give "
                               "--types " + spec + ":KIND");
        const std::string display = spec.substr(0, colon);
        const auto kind = TypeOfSuffix(std::string_view(spec).substr(colon + 1));
        if (!kind)
            FailField(line, display, where + " has the unknown type \"" + spec.substr(colon + 1) +
                                         "\" (number, text or bitmap)");
        ColumnSpec column;
        column.display = display;
        column.kind = *kind;
        column.name = display;
        return column;
    }

    // The way to make a column text, as its kind was given.
    std::string TextHint(const ColumnSpec& column) const {
        switch (column.from) {
            case KindFrom::Header: return column.display + ":text in the header";
            case KindFrom::Types: return "--types " + column.display + ":text";
            case KindFrom::Guessed: {
                // --types names every column of a header without kinds.
                std::string all;
                for (const ColumnSpec& c : columns_)
                    all += (all.empty() ? "" : ",") + c.display +
                           (&c == &column || c.kind == ValueKind::Text ? ":text" : ":number");
                return "--types " + all + "; --types auto chose number from the first " +
                       Counted(static_cast<long long>(heldRows_), "row", "rows") + " of " + source_;
            }
        }
        return "";
    }

    // A number cell: a whole number from 0 to 2,147,483,647, blanks around it aside. A
    // sign, a decimal point or comma and any other character are refused with the hint
    // to make the column text (and, for a word, to give it as --null).
    std::int64_t Number(long line, const ColumnSpec& column, const std::string& cell) const {
        const std::string& field = column.display;
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        const std::string digits = first == std::string::npos ? std::string() : cell.substr(first, last - first + 1);
        const std::string hint = "; hint: give the column the kind text (" + TextHint(column) + ")";
        const std::string quoted = "\"" + cell + "\"";
        const bool allDigits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
        if (!allDigits) {
            const bool numeric = !digits.empty() && digits.find_first_not_of("0123456789+-.,") == std::string::npos &&
                                 digits.find_first_of("0123456789") != std::string::npos;
            if (numeric && (digits[0] == '-' || digits[0] == '+'))
                FailField(line, field, quoted + " is not a whole number from 0 to 2,147,483,647: a number field holds no sign" + hint);
            if (numeric && digits.find(',') != std::string::npos)
                FailField(line, field, quoted + " is not a whole number: it holds a comma (a decimal comma or a thousands separator)" + hint);
            if (numeric)
                FailField(line, field, quoted + " is not a whole number: it holds a decimal point" + hint);
            // --null takes the cell as it stands, blanks and all.
            const std::string null = cell.find(' ') == std::string::npos ? cell : quoted;
            FailField(line, field, quoted + " is not a whole number; hint: if " + quoted + " stands for no value, give --null " +
                                       null + "; if the column holds text, give it the kind text (" + TextHint(column) + ")");
        }
        std::int64_t value = 0;
        for (char c : digits) {
            value = value * 10 + (c - '0');
            if (value > INT_MAX)
                FailField(line, field, digits + " is larger than 2,147,483,647, the largest number a field holds" + hint);
        }
        return value;
    }

    // The kind of each header column that names none, by --types: a list name:kind,...,
    // or "auto" (the default when no column names a kind), found by a first pass over the
    // file at path, or from the first rows of input that cannot be read twice.
    std::vector<std::optional<ValueKind>> GivenKinds(const CsvRow& header, long firstLine, const std::string& path,
                                                     const std::string& types) {
        std::vector<std::optional<ValueKind>> kinds(header.cells.size());
        const auto named = [](const std::string& spec) {
            const auto colon = spec.rfind(':');
            return colon != std::string::npos && TypeOfSuffix(std::string_view(spec).substr(colon + 1));
        };
        const bool untyped = std::none_of(header.cells.begin(), header.cells.end(),
                                          [&](const CsvCell& cell) { return named(cell.value); });
        if (types.empty() && !untyped) return kinds;
        if (types.empty() || types == "auto") {
            if (!untyped) return kinds;
            std::error_code ec;
            if (path.empty() || path == "-" || !fs::is_regular_file(PathOf(path), ec)) return HoldAndGuessKinds(header);
            return GuessKinds(header, firstLine, path);
        }
        std::unordered_map<std::string, ValueKind> byName;
        for (std::size_t at = 0; at <= types.size();) {
            const std::size_t end = std::min(types.find(',', at), types.size());
            const std::string item = types.substr(at, end - at);
            const auto colon = item.rfind(':');
            const auto kind = colon == std::string::npos ? std::nullopt : TypeOfSuffix(std::string_view(item).substr(colon + 1));
            if (!kind) Fail(header.line, "--types \"" + item + "\" is not name:number, name:text or name:bitmap");
            byName[item.substr(0, colon)] = *kind;
            at = end + 1;
        }
        for (std::size_t c = 0; c < header.cells.size(); ++c)
            if (const auto it = byName.find(header.cells[c].value); it != byName.end() && !named(header.cells[c].value))
                kinds[c] = it->second;
        return kinds;
    }

    // Whether each column's cells (empty ones and --null ones aside) are all whole
    // numbers from 0 to 2,147,483,647.
    struct KindTally {
        explicit KindTally(std::size_t n) : numeric(n, true), seen(n, false) {}
        void Add(const CsvRow& row, const std::unordered_set<std::string>& nulls) {
            for (std::size_t c = 0; c < row.cells.size() && c < numeric.size(); ++c) {
                const CsvCell& cell = row.cells[c];
                if (!cell.quoted && (cell.value.empty() || nulls.count(cell.value) != 0)) continue;
                seen[c] = true;
                if (numeric[c] && !WholeNumber(cell.value)) numeric[c] = false;
            }
        }
        std::vector<bool> numeric, seen;
    };

    // The kinds a tally gives: number for a column of whole numbers, else text. The choice
    // is said on standard error, with what it was made from.
    std::vector<std::optional<ValueKind>> Choose(const CsvRow& header, const KindTally& tally, const std::string& from) const {
        const std::size_t n = header.cells.size();
        std::vector<std::optional<ValueKind>> kinds(n);
        std::string said;
        for (std::size_t c = 0; c < n; ++c) {
            kinds[c] = tally.numeric[c] && tally.seen[c] ? ValueKind::Number : ValueKind::Text;
            said += (c ? "," : "") + header.cells[c].value + (*kinds[c] == ValueKind::Number ? ":number" : ":text");
        }
        std::cerr << "quillforge: " << source_ << ": the header names no kinds; --types auto chose " << said << from << "\n";
        return kinds;
    }

    // A first pass over the file at path.
    std::vector<std::optional<ValueKind>> GuessKinds(const CsvRow& header, long firstLine, const std::string& path) const {
        KindTally tally(header.cells.size());
        InputStream again(path, source_);
        const std::string skipped = ReadHeaderFrom(again);
        CsvParser parser(again, source_, delimiter_, firstLine, skipComments_);
        CsvRow row;
        try {
            while (parser.Next(row, header.cells.size())) tally.Add(row, nulls_);
        } catch (const ToolError&) {
            // The pass that reads the records reports it.
        }
        return Choose(header, tally, "");
    }

    // Input that cannot be read twice (standard input, a pipe): its first rows, up to
    // kHeldRows or kHeldBytes, are held in memory and give the kinds; Next hands them out
    // before it reads on. A fault among them is held too, and thrown where its row comes.
    static constexpr std::size_t kHeldRows = 1000;
    static constexpr std::size_t kHeldBytes = 16u << 20;
    std::vector<std::optional<ValueKind>> HoldAndGuessKinds(const CsvRow& header) {
        KindTally tally(header.cells.size());
        std::size_t bytes = 0;
        try {
            CsvRow row;
            while (held_.size() < kHeldRows && bytes < kHeldBytes && parser_->Next(row, header.cells.size())) {
                for (const CsvCell& cell : row.cells) bytes += sizeof(CsvCell) + cell.value.capacity();
                tally.Add(row, nulls_);
                held_.push_back(std::move(row));
            }
        } catch (const ToolError&) {
            heldError_ = std::current_exception();
        } catch (const std::bad_alloc&) {
            heldError_ = std::current_exception();
        }
        heldRows_ = held_.size();
        // Rows past the held ones (after the bound, or after a row that held a fault) may
        // still hold a cell that is no whole number.
        guessedFromHeld_ = in_->Peek() != -1;
        return Choose(header, tally,
                      guessedFromHeld_ ? " from its first " + Counted(static_cast<long long>(heldRows_), "row", "rows") +
                                             " (give --types if later rows differ)"
                                       : "");
    }

    static bool WholeNumber(const std::string& cell) {
        const auto first = cell.find_first_not_of(' ');
        if (first == std::string::npos) return false;
        const auto last = cell.find_last_not_of(' ');
        if (last - first + 1 > 10) return false;
        std::int64_t value = 0;
        for (std::size_t i = first; i <= last; ++i) {
            if (cell[i] < '0' || cell[i] > '9') return false;
            value = value * 10 + (cell[i] - '0');
        }
        return value <= INT_MAX;
    }

    // The header's bytes up to the LF that ends it outside quotes (kept for the
    // delimiter's detection, then let go).
    std::string ReadHeader() { return ReadHeaderFrom(*in_); }

    std::string ReadHeaderFrom(ByteSource& in) const {
        std::string text;
        bool quoted = false;
        commentLines_ = 0;
        while (skipComments_ && in.Peek() == '#') {
            for (int c = in.Get(); c != -1 && c != '\n'; c = in.Get()) {
            }
            ++commentLines_;
        }
        for (int c = in.Get(); c != -1; c = in.Get()) {
            if (text.size() == kMaxCsvHeader)
                Fail(1, "the header is longer than " + std::to_string(kMaxCsvHeader >> 20) +
                            " MiB, far more than 160 columns need; is this the input file?");
            text += static_cast<char>(c);
            if (c == '"') quoted = !quoted;
            if (c == '\n' && !quoted) break;
        }
        return text;
    }

    std::unordered_set<std::string> nulls_;
    bool skipComments_;
    mutable long commentLines_ = 0;  // lines of comments before the header
    bool broken_ = false;  // the parser stopped inside a row
    std::string headerText_;
    long headerLine_ = 1;
    char delimiter_;
    bool detected_;
    std::optional<CsvParser> parser_;
    std::vector<ColumnSpec> columns_;
    std::deque<CsvRow> held_;          // rows read to find the kinds, not yet handed out
    std::exception_ptr heldError_;     // the fault that stopped the holding, if any
    std::size_t heldRows_ = 0;
    bool guessedFromHeld_ = false;  // number columns chosen from held rows alone
};

}  // namespace

RecordReader::RecordReader(std::unique_ptr<ByteSource> in, std::string source, std::string folder)
    : in_(std::move(in)), source_(std::move(source)), folder_(std::move(folder)) {}

void RecordReader::Fail(long line, const std::string& what) const {
    throw ToolError(source_ + ":" + std::to_string(line) + ": " + what);
}

void RecordReader::FailField(long line, const std::string& field, const std::string& what) const {
    throw ToolError(source_ + ":" + std::to_string(line) + ": field " + Quoted(field) + ": " + what);
}

std::string RecordReader::ResolvePath(const std::string& path) const {
    const fs::path p = PathOf(path);
    if (p.is_absolute() || folder_.empty()) return path;
    return PathText(PathOf(folder_) / p);
}

InputFormat FormatForName(const std::string& path) {
    std::string ext = PathText(PathOf(path).extension());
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
    if (bestColumns > 0) return best;
    // A header that names no kinds: the candidate that splits it into the most cells.
    for (char candidate : kCandidates) {
        CsvRow header;
        try {
            TextSource in(text);
            CsvParser parser(in, "", candidate);
            if (!parser.Next(header, kMaxFields)) continue;
        } catch (const ToolError&) {
            continue;
        }
        if (header.cells.size() > std::max<std::size_t>(bestColumns, 1)) {
            best = candidate;
            bestColumns = header.cells.size();
        }
    }
    return best;
}

namespace {

// A text of its own as a ByteSource.
class OwnedText final : public ByteSource {
public:
    explicit OwnedText(std::string text) : text_(std::move(text)), in_(text_) {}
    int Get() override { return in_.Get(); }
    int Peek() override { return in_.Peek(); }
    std::string_view Buffered() override { return in_.Buffered(); }
    void Skip(std::size_t n) override { in_.Skip(n); }

private:
    std::string text_;
    TextSource in_;
};

std::unique_ptr<RecordReader> MakeReader(std::unique_ptr<ByteSource> in, std::string source, std::string folder,
                                         const InputOptions& options, const std::string& path = "") {
    if (options.format == InputFormat::Csv)
        return std::make_unique<CsvReader>(std::move(in), std::move(source), std::move(folder), options.delimiter,
                                           options.nulls, path, options.types, options.skipComments);
    return std::make_unique<JsonlReader>(std::move(in), std::move(source), std::move(folder), options.skipComments);
}

}  // namespace

std::unique_ptr<RecordReader> ReaderForText(std::string text, std::string source, std::string folder,
                                            const InputOptions& options) {
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return MakeReader(std::make_unique<OwnedText>(std::move(text)), std::move(source), std::move(folder), options);
}

std::unique_ptr<RecordReader> OpenInput(const std::string& path, const InputOptions& options) {
    std::string source = path == "-" ? std::string("<stdin>") : path;
    auto in = std::make_unique<InputStream>(path, source);
    std::string folder = path == "-" ? std::string() : PathText(PathOf(path).parent_path());
    return MakeReader(std::move(in), std::move(source), std::move(folder), options, path);
}

}  // namespace qftool

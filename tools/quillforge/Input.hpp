// Input.hpp - the records that `build` reads: JSON Lines (one object per record) or CSV
// with a typed header (name:number, name:text, name:bitmap).
//
// Both are read as a stream, one record at a time: a JSON Lines line stops at
// kMaxJsonLine bytes, a CSV cell at kMaxCellCharacters characters, a CSV header at
// kMaxFields columns and a record at kMaxFields fields, so memory stays within a few
// times the largest record whatever the input's size; a JSON key given twice is found
// with a hash set (names that differ only in case, `build` finds by the IDs the library
// gives them). JSON Lines: a number is a numeric field, a string a text field,
// {"bitmap": "file"} a bitmap field; blank lines are skipped. CSV: an empty cell leaves
// the field out of the record, a quoted empty cell ("") is an empty text; the delimiter
// is given or detected from the header (comma, semicolon or tab, whichever splits it
// into typed columns). Texts and names are UTF-8, as the library takes them; bitmap
// paths are taken relative to the input's folder.
#pragma once

#include "Files.hpp"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qftool {

// The most fields a database holds (IDs 160 and up are reserved).
inline constexpr std::size_t kMaxFields = 160;

// The longest JSON Lines line: room for the longest text a field can hold written with
// every character escaped as a surrogate pair (12 bytes: 607,488), and for names.
inline constexpr std::size_t kMaxJsonLine = 1u << 20;

// The longest CSV header: 160 typed, quoted names of 224 characters fit many times.
inline constexpr std::size_t kMaxCsvHeader = 4u << 20;

enum class ValueKind { Number, Text, Bitmap };

struct InputField {
    std::string name;     // UTF-8, as the library receives it
    std::string display;  // the name for messages (a NUL in it shown as \u0000)
    ValueKind kind = ValueKind::Text;
    std::int64_t number = 0;  // Number: any value a 32-bit int holds (the library judges it)
    std::string text;         // Text: UTF-8; Bitmap: the picture's path
};

struct InputRecord {
    long line = 0;  // where the record starts, from 1
    std::vector<InputField> fields;
};

enum class InputFormat { Jsonl, Csv };

// What a JSON Lines input's first line may say of the database ("" where it says
// nothing).
struct DatabaseNames {
    std::string name, type, creator;
};

class RecordReader {
public:
    virtual ~RecordReader() = default;
    // The next record, or false at the end. Throws ToolError naming the line (and the
    // field) for input the tool cannot take.
    virtual bool Next(InputRecord& record) = 0;
    // The fields the input declares before its records (a CSV header's columns, in their
    // order; none for JSON Lines), and the line that declares them.
    virtual std::vector<InputField> Declared() const { return {}; }
    virtual long DeclaredLine() const { return 0; }
    // Whether Next may be called again after it threw: false once the input's structure
    // is lost (a CSV quote never closed, a cell cut short mid-row).
    virtual bool CanContinue() const { return true; }
    // The database's names the input carries (a dump's first line).
    virtual DatabaseNames Names() const { return {}; }
    const std::string& Source() const noexcept { return source_; }

protected:
    RecordReader(std::unique_ptr<ByteSource> in, std::string source, std::string folder);
    [[noreturn]] void Fail(long line, const std::string& what) const;
    [[noreturn]] void FailField(long line, const std::string& field, const std::string& what) const;
    std::string ResolvePath(const std::string& path) const;

    std::unique_ptr<ByteSource> in_;
    std::string source_;
    std::string folder_;  // bitmap paths are relative to it ("" for the current folder)
};

struct InputOptions {
    InputOptions(InputFormat format_ = InputFormat::Jsonl, std::optional<char> delimiter_ = std::nullopt,
                 std::vector<std::string> nulls_ = {})
        : format(format_), delimiter(delimiter_), nulls(std::move(nulls_)) {}
    InputFormat format;
    std::optional<char> delimiter;   // CSV: none to detect it from the header
    std::vector<std::string> nulls;  // CSV: unquoted cells that leave the field out, as an empty one does
    // CSV: the kinds of a header's columns that name none: "auto" (the default for a
    // header that names no kind at all: a column of whole numbers from 0 to 2,147,483,647
    // is numeric, any other text; a first pass over a file finds out, and over input read
    // once its first rows, up to 1,000 or 16 MiB, held in memory) or "name:kind,...".
    std::string types;
    bool skipComments = false;  // lines that begin with # are no records (nor a CSV header)
};

// Opens the input (path, or standard input for "-") and makes the reader for its format;
// a CSV header is read and checked here.
std::unique_ptr<RecordReader> OpenInput(const std::string& path, const InputOptions& options);

// The reader over text already in memory (its byte order mark skipped); source names it
// in messages, folder is where the picture paths are relative to. Throws ToolError for a
// CSV header it cannot take.
std::unique_ptr<RecordReader> ReaderForText(std::string text, std::string source, std::string folder,
                                            const InputOptions& options);

// The delimiter of a CSV header: comma, semicolon or tab, whichever splits it into the
// most columns that are all typed (name:number, name:text, name:bitmap) with no other
// candidate inside a name; comma when none does.
char DetectDelimiter(std::string_view text);

// The format by the input's name: ".csv" and ".tsv" are CSV, anything else JSON Lines.
InputFormat FormatForName(const std::string& path);

}  // namespace qftool

// Input.hpp - the records that `build` reads: JSON Lines (one object per record) or CSV
// with a typed header (name:number, name:text, name:bitmap).
//
// JSON Lines: a number is a numeric field, a string a text field, {"bitmap": "file"} a
// bitmap field; blank lines are skipped. CSV: an empty cell leaves the field out of the
// record, a quoted empty cell ("") is an empty text. Texts and names are UTF-8 and become
// Windows-1252 (Cp1252.hpp); bitmap paths are taken relative to the input's folder.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace qftool {

enum class ValueKind { Number, Text, Bitmap };

struct InputField {
    std::string name;     // Windows-1252, as the library receives it
    std::string display;  // the name as the input spells it (UTF-8), for messages
    ValueKind kind = ValueKind::Text;
    std::int64_t number = 0;  // Number: any value a 32-bit int holds (the library judges it)
    std::string text;         // Text: Windows-1252 bytes; Bitmap: the picture's path
};

struct InputRecord {
    long line = 0;  // where the record starts, from 1
    std::vector<InputField> fields;
};

enum class InputFormat { Jsonl, Csv };

class RecordReader {
public:
    virtual ~RecordReader() = default;
    // The next record, or false at the end. Throws ToolError naming the line (and the
    // field) for input the tool cannot take.
    virtual bool Next(InputRecord& record) = 0;
    const std::string& Source() const noexcept { return source_; }

protected:
    RecordReader(std::string text, std::string source, std::string folder);
    [[noreturn]] void Fail(long line, const std::string& what) const;
    [[noreturn]] void FailField(long line, const std::string& field, const std::string& what) const;
    std::string ResolvePath(const std::string& path) const;

    std::string text_;
    std::string source_;
    std::string folder_;  // bitmap paths are relative to it ("" for the current folder)
};

// Reads the whole input (path, or standard input for "-") and makes the reader for its
// format.
std::unique_ptr<RecordReader> OpenInput(const std::string& path, InputFormat format);

// The format by the input's name: ".csv" is CSV, anything else JSON Lines.
InputFormat FormatForName(const std::string& path);

}  // namespace qftool

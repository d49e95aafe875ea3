// FieldDictionary.hpp - field names, their IDs and kinds.
//
// A field's ID is its position in the dictionary. During a build names are lowered (A-Z)
// when defined and looked up without regard to case; a loaded dictionary keeps the names
// exactly as the file's system record stores them, duplicates included.
#pragma once

#include "records/QuillforgeToolsUnit.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillforge {

enum FieldKind : std::uint8_t { fkNumeric = 0, fkString = 1, fkBitmap = 2 };

// Limits that keep every record the library writes readable by its own reader.
inline constexpr int kMaxFieldCount = 160;            // IDs 160 and up are reserved
inline constexpr std::size_t kMaxFieldNameLength = 224;  // one-digit length in the system record
inline constexpr std::size_t kRecordBufferSize = 5121;   // the reader's record buffer
inline constexpr std::size_t kMaxContentLength = 50624;  // largest two-digit length

// A field's kind: one byte, fkNumeric, fkString or fkBitmap (a loaded file may hold
// any byte here).
class TFieldType {
public:
    explicit TFieldType(std::uint8_t kind) noexcept : kind_(kind) {}
    std::uint8_t Kind() const noexcept { return kind_; }

private:
    std::uint8_t kind_;
};

// Case-insensitive equality of single-byte (Windows-1252) texts, the same on every
// platform so that the library answers alike everywhere.
bool SameFieldName(std::string_view a, std::string_view b) noexcept;

class FieldDictionary {
public:
    struct Entry {
        std::string name;
        TFieldType type;
    };

    // The ID of the first entry whose name matches (case ignored), or nullopt. Records
    // name their fields in the same order again and again, so the entry after the one
    // found last is tried before the walk from the first.
    std::optional<int> Lookup(std::string_view name) const {
        const int id = IdOf(name);
        return id < 0 ? std::nullopt : std::optional<int>(id);
    }
    // Lookup's answer as a plain number, -1 for none: no optional in memory on the way.
    int IdOf(std::string_view name) const noexcept;

    // True when Define(name, ...) would succeed: the new ID stays below 160, the trimmed
    // name fits the one-digit length and the system record still fits the reader's
    // record buffer.
    bool CanDefine(std::string_view name) const noexcept;

    // Appends the lowered name with the kind and answers its ID; throws LimitError
    // (and changes nothing) when CanDefine says no.
    int Define(std::string_view name, FieldKind kind);

    // Appends a name and kind byte exactly as given (the loader's form).
    void Append(std::string name, std::uint8_t kind);

    int Count() const noexcept { return static_cast<int>(entries_.size()); }
    const Entry& At(int id) const { return entries_.at(static_cast<std::size_t>(id)); }
    const std::vector<Entry>& Entries() const noexcept { return entries_; }

    // The system record: for each field in ID order its kind digit, the digit of its
    // trimmed name's length, and the trimmed name.
    Bytes SystemRecord() const;

private:
    void Appended();

    std::vector<Entry> entries_;
    // Per entry: no earlier entry has the same name, so a match there is the first one.
    std::vector<unsigned char> firstOfName_;
    mutable std::size_t lastFound_ = 0;
    std::size_t systemRecordSize_ = 0;
};

}  // namespace quillforge

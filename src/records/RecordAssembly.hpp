// RecordAssembly.hpp - TLVRecord and the build in memory: the field dictionary, the
// pending record and the record table.
//
// A field entry is: the entry ID as one digit, the content length as two digits, the
// content. IDs 160 and up, and fields of kind fkNumeric, carry NumberToDigits of a number;
// other fields carry their text byte for byte. Every append is checked against the
// limits first and then done whole, so a refused add changes nothing.
#pragma once

#include "records/FieldDictionary.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillforge {

inline constexpr int kFirstReservedEntryId = 160;
inline constexpr std::size_t kEntryOverhead = 3;  // type digit and two length digits
inline constexpr std::size_t kMaxUserRecords = 65534;  // a file holds 65,535 with its system record

// One record's content: whole field entries, in the order they were added.
class TLVRecord {
public:
    const Bytes& Content() const noexcept { return content_; }
    std::size_t Size() const noexcept { return content_.size(); }
    void Append(std::string_view entries) { content_ += entries; }
    void Reserve(std::size_t size) { content_.reserve(size); }

private:
    Bytes content_;
};

// True when an entry with this ID carries numeric content in this dictionary.
bool TakesNumericContent(const FieldDictionary& dictionary, int entryId);

// One encoded field entry. Throws ArgumentError for a negative number, an ID outside
// 0 to 224 or a form the ID does not take, LimitError for content over 50,624 bytes.
Bytes EncodeNumericEntry(const FieldDictionary& dictionary, int entryId, std::int32_t value);
Bytes EncodeTextEntry(const FieldDictionary& dictionary, int entryId, std::string_view text);

// Whether a field defined with kind accepts an add of kind adding: a number only a
// numeric field, a text a text or bitmap field, a picture only a bitmap field.
bool AcceptsAdd(std::uint8_t kind, FieldKind adding) noexcept;

// The word for a kind in texts: "numeric", "text", "bitmap", or "of kind N".
std::string KindWord(std::uint8_t kind);

class DatabaseBuild {
public:
    // The adds of a build. Their checks, in this order, decide everything, and each
    // refusal but the last changes nothing:
    //   1. the name is a field of a kind that does not accept the add: KindError;
    //   2. the value: a negative number (ArgumentError), content over 50,624 bytes
    //      (LimitError);
    //   3. the entry would push its record past 5,121 bytes: LimitError;
    //   4. a new name is defined with the add's kind; the dictionary's limits (160
    //      fields, a name of 224 characters, the field list within 5,121 bytes) throw
    //      LimitError;
    //   5. the entry is appended: the field with ID 0 begins a new pending record, any
    //      other needs one (StateError, and the definition of step 4 stays).
    void AddNumericField(std::string_view name, std::int32_t value);
    void AddTextField(std::string_view name, std::string_view text);
    // Steps 1 and 4 for a bitmap field; answers its ID. The picture is converted after
    // this, so a new name stays a bitmap field when the conversion fails; its group is
    // then appended with AppendEntries (step 5, with the limits of steps 2 and 3).
    int BitmapFieldForAdd(std::string_view name);

    FieldDictionary& Dictionary() noexcept { return dictionary_; }
    const FieldDictionary& Dictionary() const noexcept { return dictionary_; }

    // Makes a new, empty pending record, discarding one that was not appended.
    void BeginRecord();
    // Appends one entry to the pending record, as AppendEntries does.
    void AddEntry(int entryId, std::int32_t value);
    void AddEntry(int entryId, std::string_view text);

    // Appends already encoded entries as one piece. With beginsRecord they start a new
    // pending record instead (the former one is discarded only if the append succeeds).
    // Throws StateError when there is no pending record to append to and LimitError when
    // the record's content would pass 5,121 bytes; either way nothing changes.
    void AppendEntries(std::string_view entries, bool beginsRecord);

    // True unless entries of this size would push the record that receives them past
    // 5,121 bytes (the new record with beginsRecord, else the pending one if any).
    bool Fits(std::size_t entriesSize, bool beginsRecord) const noexcept;

    bool HasPendingRecord() const noexcept { return pending_.has_value(); }
    const TLVRecord* PendingRecord() const noexcept { return pending_ ? &*pending_ : nullptr; }

    // Moves the pending record to the record table; false when there is none. Throws
    // LimitError (the record stays pending) when the table already holds 65,534
    // records, the most a file holds besides its system record.
    bool AddRecord();

    std::vector<TLVRecord>& Records() noexcept { return records_; }
    const std::vector<TLVRecord>& Records() const noexcept { return records_; }

private:
    std::optional<int> CheckKind(std::string_view name, FieldKind adding) const;
    int FieldForAdd(std::string_view name, std::optional<int> existing, FieldKind kind, std::size_t contentSize);
    std::string FirstFieldName() const;

    FieldDictionary dictionary_;
    std::optional<TLVRecord> pending_;
    std::vector<TLVRecord> records_;
};

}  // namespace quillforge

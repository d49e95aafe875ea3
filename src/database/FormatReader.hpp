// FormatReader.hpp - the one reader of the .pdb format: pure functions over bytes for the
// header, the walk through a record's field entries, and the listing of a record's
// entries as a host sees them. The loader, the bitmap decoder, the tool and the fuzzers
// use these; nothing else decodes the layout.
//
// Every position is checked against the bytes given before it is read. A malformed
// entry throws FormatError whose text names the record (when the caller gives its
// index) and the byte: "record 12's field entry runs past the end of the record at
// byte 82".
#pragma once

#include "database/PdbFormat.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillforge {

// The fixed 78 bytes at the start of the file, every field as stored.
struct DatabaseHeader {
    std::string name;  // up to its first 0x00, at most 32 bytes
    std::uint16_t attributes = 0;
    std::uint16_t version = 0;
    std::uint32_t creationDate = 0;  // seconds since 1904-01-01
    std::uint32_t modificationDate = 0;
    std::uint32_t backupDate = 0;
    std::uint32_t modificationNumber = 0;
    std::uint32_t appInfo = 0;
    std::uint32_t sortInfo = 0;
    std::string type;     // 4 bytes, cut at a 0x00
    std::string creator;  // 4 bytes, cut at a 0x00
    std::uint32_t uniqueIdSeed = 0;
    std::uint32_t nextRecordList = 0;
    std::uint16_t recordCount = 0;
};

// Throws FormatError when header holds fewer than pdb::kHeaderSize bytes.
DatabaseHeader ParseHeader(std::string_view header);

// An unsigned big-endian number of width (1 to 4) bytes at offset; the caller has
// checked that the bytes are there.
std::uint32_t BigEndianAt(std::string_view bytes, std::size_t offset, int width) noexcept;

// Where one record of the loaded file lies. Length is the record's content size without
// the zero byte that ends it; in a malformed file it can be 0 or negative.
class TRecordInfo {
public:
    TRecordInfo(std::int32_t offset, std::int32_t length) noexcept : offset_(offset), length_(length) {}
    std::int32_t Offset() const noexcept { return offset_; }
    std::int32_t Length() const noexcept { return length_; }

private:
    std::int32_t offset_;
    std::int32_t length_;
};

// The bytes of the record list that the reader needs for count records: every entry's
// 4-byte offset, so the list up to the last entry's offset and no further.
inline constexpr std::size_t RecordListBytes(std::size_t count) noexcept {
    return count == 0 ? 0 : pdb::kRecordEntrySize * (count - 1) + 4;
}

// Where each record lies, from the record list (its RecordListBytes(count) bytes, read
// from pdb::kHeaderSize) and the file's size: a record reaches to the next one's start,
// the last one to the end of the file, less the zero byte that ends each. Offsets may
// come in any order. Throws FormatError (at the position in the file) for an offset of
// 2^31 or more or a Length that does not fit 32 bits.
std::vector<TRecordInfo> ParseRecordList(std::string_view list, std::size_t count, std::uint64_t fileSize);

// The fields that a system record lists, in order: for each a kind digit, a name-length
// digit and the name, cut at its first zero byte and otherwise kept as stored. Throws
// FormatError naming the field and the byte when an entry runs past the record or a
// digit is 0x00.
struct SystemRecordField {
    std::string name;
    std::uint8_t kind = 0;  // as stored: 0 numeric, 1 text, 2 bitmap, anything else no kind
};
std::vector<SystemRecordField> ParseSystemRecord(std::string_view content);

// Bitmap sub-field IDs: a bitmap field's entry is preceded by its width, height, row
// bytes and (code, byte value) pairs under these IDs.
inline constexpr int kBitmapWidthId = 161;
inline constexpr int kBitmapHeightId = 162;
inline constexpr int kBitmapRowBytesId = 163;
inline constexpr int kBitmapCodeId = 164;
inline constexpr int kBitmapValueId = 165;
inline constexpr bool IsBitmapSubField(int id) noexcept { return id >= kBitmapWidthId && id <= kBitmapValueId; }

// One field entry: its ID (the type digit), where it starts in the record, its content.
struct FieldEntry {
    int id = 0;
    std::size_t offset = 0;
    std::string_view content;
};

// Text naming a record in error texts: "record 12's " for index 12, "the " for -1.
std::string RecordOwner(int recordIndex);

// Steps through a record's field entries: type (1 digit), length (2 digits), content.
// Only the record's bytes are read.
class FieldEntryCursor {
public:
    // record: a record's content; recordIndex names it in error texts (-1: no index).
    explicit FieldEntryCursor(std::string_view record, int recordIndex = -1) noexcept
        : record_(record), recordIndex_(recordIndex) {}

    bool AtEnd() const noexcept { return position_ >= record_.size(); }
    std::size_t Position() const noexcept { return position_; }

    // The entry at the position; the cursor moves past it. Throws FormatError, leaving
    // the position, when the type and length bytes or the content run past the end of
    // the record or a type or length byte is 0x00.
    FieldEntry Next();

private:
    std::string_view record_;
    int recordIndex_;
    std::size_t position_ = 0;
};

// One entry of a record as the host walks it: every field entry in stored order except
// the bitmap sub-fields, which travel with the entry that follows them.
struct RecordEntry {
    int fieldId = 0;  // the stored ID; -1 when a damaged rest's type byte is not a digit
    std::size_t offset = 0;
    std::string_view content;
    std::string_view subFields;  // the sub-field entries (161 to 165) right before it
    std::size_t subFieldsOffset = 0;
    std::string damage;  // empty, or why the record is damaged from offset on
    std::size_t damageOffset = 0;  // the byte that damage names
};

// The record's entries. A damaged rest (an entry that FieldEntryCursor refuses) ends the
// list as one entry whose damage says why. Sub-field entries with no entry after them
// are not listed.
std::vector<RecordEntry> ListRecordEntries(std::string_view record, int recordIndex);

// The first entry with ID wantedId, with the sub-field entries right before it; nullopt
// when the record holds none. A sub-field ID is matched as an entry of its own. Throws
// FormatError when the walk meets a damaged entry before finding it.
std::optional<RecordEntry> FindRecordEntry(std::string_view record, int wantedId, int recordIndex);

}  // namespace quillforge

// FormatReader.hpp - the one reader of the .pdb format: pure functions over bytes for the
// header, the record list and the system record, with the walk through a record's field
// entries and the listing of a record's entries as a host sees them (records/
// FieldEntries.hpp, beside the record assembly that writes them). The loader, the bitmap
// decoder, the tool and the fuzzers use these; nothing else decodes the layout.
//
// Every position is checked against the bytes given before it is read. A malformed
// entry throws FormatError whose text names the record (when the caller gives its
// index) and the byte: "record 12's field entry runs past the end of the record at
// byte 82".
#pragma once

#include "database/PdbFormat.hpp"
#include "records/FieldEntries.hpp"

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
// checked that the bytes are there. Inline: the record list reads one per record.
inline std::uint32_t BigEndianAt(std::string_view bytes, std::size_t offset, int width) noexcept {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
    // Four bytes, the common width, in one expression that compiles to one load and a swap.
    if (width == 4) return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | b[i];
    return v;
}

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

}  // namespace quillforge

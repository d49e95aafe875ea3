// PdbFile.hpp - what the tool reads of a .pdb file by itself, because no export hands it
// out: the header (for `info`), the field names of the system record (the library answers
// kinds by field ID, but no names), and the order of the field entries in a record with
// the raw bytes of bitmap fields (for `dump`). Field values come from the library's
// queries; this reader never interprets a numeric or text content.
//
// The whole file is read into memory once, before the library loads it (the library
// holds a loaded file unshared). Every offset and length is checked against the bytes
// that are there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qftool {

struct PdbHeader {
    std::string name;  // the bytes before the first zero of the 32-byte name field
    std::uint16_t attributes = 0;
    std::uint16_t version = 0;
    std::uint32_t created = 0, modified = 0, backedUp = 0;  // seconds since 1904-01-01
    std::uint32_t modificationNumber = 0;
    std::uint32_t appInfo = 0, sortInfo = 0;
    std::string type, creator;  // 4 bytes each
    std::uint32_t uniqueIdSeed = 0;
    std::uint16_t recordCount = 0;
};

struct SystemField {
    int id = 0;
    int kind = 0;  // 0 numeric, 1 text, 2 bitmap; a foreign file may hold other values
    std::string name;  // as stored, Windows-1252
};

// One field entry of a record: its entry ID, and where its content lies in the record.
struct FieldEntry {
    int id = 0;
    std::size_t offset = 0, length = 0;
};

class PdbFile {
public:
    // Reads the file; throws ToolError when it cannot be read or is not a Palm database
    // (shorter than its header or record list).
    explicit PdbFile(const std::string& path);

    const PdbHeader& Header() const noexcept { return header_; }
    std::uint64_t Size() const noexcept { return bytes_.size(); }
    int RecordCount() const noexcept { return header_.recordCount; }
    std::uint32_t RecordOffset(int index) const { return offsets_.at(static_cast<std::size_t>(index)); }

    // Whether the name field holds, after the name and its zero byte, the filler text
    // that this library's writer puts there.
    bool HasQuillforgeNameFiller() const;

    // The content of record index (0 the system record), as the library bounds it: from
    // its offset to one byte before the next record's (the file's end for the last).
    // Throws ToolError when it lies outside the file.
    std::string Record(int index) const;

    // The fields of the system record; throws ToolError when it is malformed.
    std::vector<SystemField> Fields() const;

    // The field entries of a record's content in the order they are stored; throws
    // ToolError when an entry runs past the content.
    static std::vector<FieldEntry> Entries(const std::string& content);

private:
    std::string bytes_;
    PdbHeader header_;
    std::vector<std::uint32_t> offsets_;
};

// "2023-11-14T22:13:20" for a Palm OS date (seconds since 1904-01-01, local time);
// "never" for 0.
std::string PalmDateText(std::uint32_t seconds);

}  // namespace qftool

// PdbReader.hpp - a loaded .pdb file: the stream that holds it open and unshared, its
// record list, its field dictionary and the record buffer of the selected record.
//
// Everything read comes from outside and is checked before it is used: each read is
// bounded by the file (a short read is an error), each record by its Length and by the
// 5,121-byte record buffer, each field entry and each system-record entry by the record
// that holds it. A malformed file throws; it never makes the reader touch memory outside
// a buffer.
#pragma once

#include "bitmap/BitmapDecoder.hpp"
#include "common/Errors.hpp"
#include "database/FormatReader.hpp"
#include "platform/Platform.hpp"
#include "records/FieldDictionary.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillforge {

// The file's header gives 0 records: there is not even a system record.
class NoRecordsError : public FormatError {
public:
    NoRecordsError() : FormatError("the header gives 0 records", static_cast<std::int64_t>(pdb::kRecordCountOffset)) {}
};

// A file opened by name, read-only and unshared (FileSystem::OpenExclusiveRead): while it
// is open no other holder gets it, and opening fails when another holder has it. Reads
// go from a position that SetPosition sets and ReadExactly advances.
//
// Records are read through a window: one read of windowSize bytes (64 KiB unless a test
// asks for less), starting at a multiple of windowSize / 16 at or below the wanted bytes,
// serves every record that lies inside it. A read that misses the window refills it when
// it continues a forward scan (it starts in the window or in the windowSize bytes after
// it); any other miss (a jump elsewhere in a large file) reads just its bytes, so a
// random selection costs one small read as before. Holding the file unshared is what
// lets the window stand in for the file between selections.
class TBuffStream {
public:
    static constexpr std::size_t kWindowSize = 64 * 1024;

    // Throws FileError when the file is missing or held by another holder.
    TBuffStream(platform::FileSystem& files, const std::string& path, std::size_t windowSize = kWindowSize);

    void SetPosition(std::uint64_t position) noexcept { position_ = position; }
    std::uint64_t Position() const noexcept { return position_; }

    // Reads exactly size bytes into buffer; throws FormatError when the file ends first,
    // FileError when the read fails.
    void ReadExactly(void* buffer, std::size_t size);

    // ReadExactly through the window. A refill that fails (FileError) or comes short of
    // the size Size() last answered (FormatError: the file ends early or has shrunk)
    // empties the window and throws; buffer then holds nothing of use.
    void ReadThroughWindow(void* buffer, std::size_t size);

    // Size of the file in bytes; throws FileError. The window reads no further than the
    // size this last answered.
    std::uint64_t Size();

private:
    void Refill(std::uint64_t at, std::size_t size);

    std::unique_ptr<platform::InputFile> file_;
    std::uint64_t position_ = 0;
    std::uint64_t knownSize_ = 0;
    bool sizeKnown_ = false;
    std::size_t windowSize_;
    std::unique_ptr<char[]> window_;  // allocated at the first refill
    std::uint64_t windowStart_ = 0;
    std::size_t windowUsed_ = 0;  // 0: the window holds nothing
};

// n (2 or 4) bytes at position, most significant first, as a signed 32-bit number.
// Throws FormatError for a 4-byte value of 2^31 or more or when the file ends first.
std::int32_t ReadBigEndian(TBuffStream& stream, std::uint64_t position, int n);

class LoadedDatabase {
public:
    // Opens path, reads the record count (stored in recordCount as soon as it is read,
    // so a caller learns it even when a later step fails), the record list and the
    // system record, and rebuilds the field dictionary: names and kind bytes exactly as
    // stored, names cut at their first zero byte and never shortened otherwise.
    // Afterwards the system record (index 0) is selected.
    // Throws NoRecordsError for a count of 0, and FileError, FormatError, LimitError or
    // OverflowError when the file cannot be opened or read or is malformed.
    // windowSize: the stream's read window (tests choose small ones).
    LoadedDatabase(platform::FileSystem& files, const std::string& path, std::int32_t& recordCount,
                   std::size_t windowSize = TBuffStream::kWindowSize);

    const FieldDictionary& Dictionary() const noexcept { return dictionary_; }
    // The file's header, every field as stored.
    const DatabaseHeader& Header() const noexcept { return header_; }
    const std::vector<TRecordInfo>& Records() const noexcept { return records_; }
    int RecordCount() const noexcept { return static_cast<int>(records_.size()); }

    // Makes record index the selected record and reads its content into the record
    // buffer. A record with a Length of 0 or less is selected with nothing read. When the
    // selection fails - index outside the table (ArgumentError), Length over 5,121
    // (LimitError), a record that runs past the end of the file (FormatError), a read
    // that fails (FileError) - the earlier selection stays whole: the selected record
    // and the record buffer are as they were.
    void SelectRecord(int index);

    int SelectedIndex() const noexcept { return selected_; }
    // The selected record's content: Length bytes of the record buffer (none when the
    // Length is 0 or less).
    std::string_view SelectedContent() const noexcept;

    // The content of the first field entry with ID wantedId in the selected record, or
    // nullopt when the record has none. Throws FormatError when the walk meets an entry
    // that runs past the end of the record or whose length decodes negative.
    std::optional<std::string_view> FindField(int wantedId) const;

    // The field queries on the selected record, by field ID. nullopt when the record
    // holds no entry of the field. Throws ArgumentError when the ID is not in the field
    // dictionary, KindError when the field is of another kind, FormatError for a
    // malformed record and OverflowError for a number that does not fit 32 bits.
    std::optional<std::int32_t> NumericField(int fieldId) const;
    // The text is cut at its first zero byte.
    std::optional<std::string_view> TextField(int fieldId) const;
    // The picture of the field's first entry. Throws ArgumentError and KindError as
    // above, FormatError when the record is damaged before the entry, BitmapDataError
    // when the entry's sub-fields or data do not describe a picture.
    std::optional<MonochromePicture> BitmapField(int fieldId) const;

    // The selected record's entries as a host walks them (ListRecordEntries), worked
    // out at the first call after a selection.
    const std::vector<RecordEntry>& Entries() const;
    // An entry's value by its index in Entries(). Throws IndexError for an index out of
    // range, KindError when the entry's field is of another kind, FormatError (or
    // BitmapDataError, OverflowError) when it is damaged or its ID is not a field.
    std::int32_t EntryNumber(int entryIndex) const;
    std::string_view EntryText(int entryIndex) const;  // cut at its first zero byte
    MonochromePicture EntryBitmap(int entryIndex) const;

private:
    using RecordBuffer = std::array<char, kRecordBufferSize>;

    void ReadRecordList(std::int32_t count);
    std::uint8_t KindOf(int fieldId) const;
    const RecordEntry& EntryOfKind(int entryIndex, FieldKind kind, const char* kindName) const;
    std::int32_t Number(int fieldId, std::size_t offset, std::string_view content) const;
    std::string FieldName(int fieldId) const;

    TBuffStream stream_;
    DatabaseHeader header_;
    std::vector<TRecordInfo> records_;
    FieldDictionary dictionary_;
    // The record buffer, twice: a selection reads into the spare one and swaps only when
    // the whole record arrived, so a failed read leaves the selected content untouched.
    std::unique_ptr<RecordBuffer[]> buffers_;
    int current_ = 0;  // which of the two holds the selected record's content
    int selected_ = -1;
    mutable std::optional<std::vector<RecordEntry>> entries_;  // of the selected record
};

}  // namespace quillforge

// PdbReader.hpp - a loaded .pdb file: the stream that holds it open and unshared, its
// record list, its field dictionary and the record buffer of the selected record.
//
// Everything read comes from outside and is checked before it is used: each read is
// bounded by the file (a short read is an error), each record by its Length and by the
// 5,121-byte record buffer, each field entry and each system-record entry by the record
// that holds it. A malformed file throws; it never makes the reader touch memory outside
// a buffer.
//
// The file is read while the database is loaded, so it is checked, at each read, to be
// the file that was loaded: every read from the file (a refill of the window, a read past
// it) is followed by one look at the file's stamp (size, modification time, inode or
// file ID), and a file that changed answers FileChangedError, never bytes of two
// versions. What the window and the record buffer already hold is the file as loaded.
//
// The field queries come twice: the Try forms answer a QueryFault and allocate nothing,
// for the exports, whose failing answers must cost no more than a hit; the others throw.
#pragma once

#include "bitmap/BitmapDecoder.hpp"
#include "common/Errors.hpp"
#include "common/ShortBytes.hpp"
#include "database/FormatReader.hpp"
#include "platform/Platform.hpp"
#include "records/FieldDictionary.hpp"
#include "records/NameMemo.hpp"

#include <array>
#include <cstdint>
#include <cstring>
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

// The file under the loaded database is no longer the one loaded (rewritten, cut short,
// replaced under its name).
class FileChangedError : public QuillforgeError {
public:
    FileChangedError() : QuillforgeError("the file changed since it was loaded") {}
};

// Why a field query found no value.
enum class QueryFault : std::uint8_t {
    kNone,
    kNoSuchField,  // the ID is not in the field dictionary
    kWrongKind,    // the field is of another kind
    kAbsent,       // the record holds no entry of the field
    kDamaged,      // the walk met a damaged entry before an entry of the field
    kNotDigit,     // the number holds the byte 0x00
    kOverflow,     // the number does not fit 32 bits
    // The entry queries' own:
    kEntryIndex,    // no entry has that index
    kEntryDamaged,  // the listed entry is a damaged rest of the record
    kNotAField,     // the entry's ID is not a field of the database
};

// A file opened by name, read-only and unshared (FileSystem::OpenExclusiveRead): while it
// is open no other holder gets it, and opening fails when another holder has it. Reads
// go from a position that SetPosition sets and ReadExactly advances.
//
// Records are read through a window: one read of windowSize bytes (64 KiB unless a test
// asks for less), starting at a multiple of windowSize / 16 at or below the wanted bytes,
// serves every record that lies inside it. A read that misses the window refills it when
// it continues a forward scan (it starts in the window or in the windowSize bytes after
// it, or where the last read alone ended); any other miss (a jump elsewhere in a large
// file) reads just its bytes, so a random selection costs one small read. Holding the
// file unshared is what lets the window stand in for the file between selections.
class TBuffStream {
public:
    static constexpr std::size_t kWindowSize = 64 * 1024;

    // Throws FileError when the file is missing or held by another holder.
    TBuffStream(platform::FileSystem& files, const std::string& path, std::size_t windowSize = kWindowSize);

    void SetPosition(std::uint64_t position) noexcept { position_ = position; }
    std::uint64_t Position() const noexcept { return position_; }

    // Reads exactly size bytes into buffer; throws FormatError when the file ends first,
    // FileError when the read fails, FileChangedError when the file is no longer the one
    // opened (the window is then emptied).
    void ReadExactly(void* buffer, std::size_t size);

    // ReadExactly through the window. A refill that fails (FileError), comes short of
    // the file's size at opening (FormatError: the file ends early) or finds the file
    // changed (FileChangedError) empties the window and throws; buffer then holds
    // nothing of use.
    void ReadThroughWindow(void* buffer, std::size_t size);
    // The same bytes as a view: into the window when they lie there (or come there with
    // a refill), else read into scratch (room for size). Valid until the next read.
    std::string_view ViewThroughWindow(std::size_t size, char* scratch);

    // The size bytes at position when the window holds them all, else nullptr: the way
    // of a selection (and of a record that a column's walk leaves to ColumnRecord)
    // through records the window already holds, which moves nothing.
    const char* Peek(std::uint64_t position, std::size_t size) const noexcept {
        if (position < windowStart_ || position - windowStart_ > windowUsed_ ||
            size > windowUsed_ - (position - windowStart_))
            return nullptr;
        return window_.get() + (position - windowStart_);
    }

    // What the window holds: size bytes of the file from byte start (size 0: nothing).
    // Valid until the next read; a column takes these bounds once for each run of records
    // that lie in the window.
    struct Held {
        const char* data;
        std::uint64_t start;
        std::size_t size;
    };
    Held HeldBytes() const noexcept { return Held{window_.get(), windowStart_, windowUsed_}; }

    // Size of the file in bytes as opened (its stamp's). The window reads no further.
    std::uint64_t Size() const noexcept { return stamp_.size; }

private:
    // Where the bytes at the position lie in the window, refilled when that continues a
    // forward scan; nullptr when they are to be read alone.
    const char* InWindow(std::size_t size);
    void Refill(std::uint64_t at, std::size_t size);
    // After each read from the file: throws FileChangedError (emptying the window) when
    // the file's stamp is no longer the one it had when opened.
    void CheckUnchanged();

    std::unique_ptr<platform::InputFile> file_;
    platform::FileStamp stamp_;
    std::uint64_t position_ = 0;
    std::size_t windowSize_;
    std::unique_ptr<char[]> window_;  // allocated, uninitialised, at the first refill
    std::uint64_t windowStart_ = 0;
    std::size_t windowUsed_ = 0;  // 0: the window holds nothing
    std::uint64_t aloneEnd_ = 0;  // where the last read that missed the window ended
};

// n (2 or 4) bytes at position, most significant first, as a signed 32-bit number.
// Throws FormatError for a 4-byte value of 2^31 or more or when the file ends first.
std::int32_t ReadBigEndian(TBuffStream& stream, std::uint64_t position, int n);

// The size of a field entry (its three head bytes and its content) by its two length
// digit bytes high and low, read as one native 16-bit word: 3 + (high - 1) * 225 +
// (low - 1), or 0xFFFF, more than any record holds, when either byte is 0x00. The column
// walk reads an entry's size and the check of its length digits in one look-up.
extern const std::array<std::uint16_t, 65536> kEntrySizes;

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
    // and the record buffer are as they were. A record that lies in the stream's window
    // is selected there, inline (QuickSelect).
    void SelectRecord(int index) {
        if (index < 0 || index >= RecordCount() || !QuickSelect(index)) SelectRecordRead(index);
    }

    int SelectedIndex() const noexcept { return selected_; }
    // The selected record's content: Length bytes of the record buffer (none when the
    // Length is 0 or less).
    std::string_view SelectedContent() const noexcept { return selectedContent_; }

    // The content of the first field entry with ID wantedId in the selected record, or
    // nullopt when the record has none. Throws FormatError when the walk meets an entry
    // that runs past the end of the record or whose length decodes negative.
    std::optional<std::string_view> FindField(int wantedId) const;

    // The ID of the field named name (case ignored, the dictionary's first match), or -1:
    // the dictionary's lookup, with the last few names remembered.
    int FieldIdOf(std::string_view name) const noexcept;
    // The ID of the field named by the NUL-terminated text name when the memo of the last
    // few names holds it byte for byte (asciiOnly: only names of ASCII bytes, for a host
    // that passes UTF-8), else -1 and FieldIdOf decides. No strlen, inline.
    int KnownFieldId(const char* name, bool asciiOnly) const noexcept {
        return name ? names_.FindText(name, asciiOnly) : -1;
    }

    // The queries below without exceptions or allocations: kNone with the value, or the
    // fault, which DescribeFault then puts in words.
    // Inline: each export's query is little more than these.
    QueryFault TryNumericField(int fieldId, std::int32_t& value) const noexcept {
        if (const QueryFault f = CheckField(fieldId, fkNumeric); f != QueryFault::kNone) return f;
        FieldEntry e;
        if (const QueryFault f = SelectedEntryOf(fieldId, e); f != QueryFault::kNone) return f;
        if (ShortNumber(e.content, value)) return QueryFault::kNone;
        return DecodeNumber(e.content, e.offset, value);
    }
    // The common answers of TryNumericField and TryTextField for the exports' quick paths:
    // true with the value when the field is of the kind, the selected record holds an
    // entry of it and (for a number) its number has one to three digits; false for
    // everything else, which the Try forms then answer.
    // They make no call: the selection's entry index must be made already (QuickSelect
    // makes it), else they answer false.
    bool QuickNumber(int fieldId, std::int32_t& value) const noexcept {
        FieldEntry e;
        return CheckField(fieldId, fkNumeric) == QueryFault::kNone && IndexedEntryOf(fieldId, e) &&
               ShortNumber(e.content, value);
    }
    bool QuickText(int fieldId, std::string_view& text) const noexcept {
        FieldEntry e;
        if (CheckField(fieldId, fkString) != QueryFault::kNone || !IndexedEntryOf(fieldId, e)) return false;
        if (WithoutZeroByte(e.content)) {
            text = e.content;
            return true;
        }
        const char* zero = e.content.empty() ? nullptr : static_cast<const char*>(std::memchr(e.content.data(), 0, e.content.size()));
        text = zero ? std::string_view(e.content.data(), static_cast<std::size_t>(zero - e.content.data())) : e.content;
        return true;
    }
    // SelectRecord's way for a record of the table (index checked by the caller) that lies
    // in the stream's window, with the record's entry index made at once for the queries
    // that follow: true with it selected; false, changing nothing, for any other.
    bool QuickSelect(int index) noexcept {
        const TRecordInfo& record = records_[static_cast<std::size_t>(index)];
        const std::int32_t length = record.Length();
        if (length <= 0 || length > static_cast<std::int32_t>(kRecordBufferSize)) return false;
        const char* bytes = stream_.Peek(static_cast<std::uint64_t>(record.Offset()), static_cast<std::size_t>(length));
        if (!bytes) return false;
        selected_ = index;
        selectedContent_ = std::string_view(bytes, static_cast<std::size_t>(length));
        entries_.reset();
        ResetEntryIndex();
        IndexSelection();
        return true;
    }
    // Numbers of one to three digits without a 0x00 byte, which never overflow: true with
    // the value. The rest, and every fault, go through DecodeNumber.
    static bool ShortNumber(std::string_view content, std::int32_t& value) noexcept {
        const auto* b = reinterpret_cast<const unsigned char*>(content.data());
        switch (content.size()) {
            case 1:
                if (b[0] == 0) return false;
                value = b[0] - 1;
                return true;
            case 2:
                if (b[0] == 0 || b[1] == 0) return false;
                value = (b[0] - 1) * kDigitBase + (b[1] - 1);
                return true;
            case 3:
                if (b[0] == 0 || b[1] == 0 || b[2] == 0) return false;
                value = ((b[0] - 1) * kDigitBase + (b[1] - 1)) * kDigitBase + (b[2] - 1);
                return true;
            default: return false;
        }
    }
    QueryFault TryTextField(int fieldId, std::string_view& text) const noexcept {
        if (const QueryFault f = CheckField(fieldId, fkString); f != QueryFault::kNone) return f;
        FieldEntry e;
        if (const QueryFault f = SelectedEntryOf(fieldId, e); f != QueryFault::kNone) return f;
        text = e.content.substr(0, e.content.find('\0'));
        return QueryFault::kNone;
    }
    // Whether the selected record holds an entry of bitmap field fieldId: kNone, or the
    // fault (kNoSuchField, kWrongKind, kAbsent, kDamaged); its picture can still be
    // damaged (CheckBitmapEntry says how).
    QueryFault TryBitmapEntry(int fieldId) const noexcept;
    // The kind check of the field queries alone: kNone, kNoSuchField or kWrongKind.
    QueryFault CheckField(int fieldId, FieldKind kind) const noexcept {
        if (fieldId < 0 || static_cast<std::size_t>(fieldId) >= kinds_.size()) return QueryFault::kNoSuchField;
        return kinds_[static_cast<std::size_t>(fieldId)] == kind ? QueryFault::kNone : QueryFault::kWrongKind;
    }

    // The words of the fault that the last Try call or column answered for field fieldId
    // of kind (the kind asked for) in record recordIndex, as the throwing forms say it,
    // appended to out: "record 7 holds no entry of the field 'qty'".
    void DescribeFault(QueryFault fault, int fieldId, FieldKind kind, int recordIndex, std::string& out) const;

    // Whole columns, the selection left as it is: for count records from first (indexes
    // the caller has checked), each record's first entry of field fieldId. The numbers
    // go to values and present (0 and 0 where a record holds none); each text (cut at
    // its first zero byte), or nullopt, goes to deliver(i, text). kNone, or the fault and
    // in faultRecord the record it names (DescribeFault). Throws FileChangedError,
    // FormatError, LimitError or FileError when a record cannot be read.
    QueryFault NumericColumn(int fieldId, int first, int count, std::int32_t* values, unsigned char* present,
                             int& faultRecord);
    template <typename Deliver>
    QueryFault TextColumn(int fieldId, int first, int count, Deliver deliver, int& faultRecord) {
        if (const QueryFault f = CheckField(fieldId, fkString); f != QueryFault::kNone) return f;
        return WalkColumn(
            fieldId, first, count,
            [&](std::size_t i, std::string_view content) {
                // Two calls, so that the text that is the whole content goes on with its
                // size known.
                if (WithoutZeroByte(content))
                    deliver(i, std::optional<std::string_view>(content));
                else
                    deliver(i, std::optional<std::string_view>(content.substr(0, content.find('\0'))));
                return QueryFault::kNone;
            },
            [&](std::size_t i) { deliver(i, std::optional<std::string_view>()); }, faultRecord);
    }
    // The field queries on the selected record, by field ID. nullopt when the record
    // holds no entry of the field. Throws ArgumentError when the ID is not in the field
    // dictionary, KindError when the field is of another kind, FormatError for a
    // malformed record and OverflowError for a number that does not fit 32 bits.
    std::optional<std::int32_t> NumericField(int fieldId) const;
    // The text is cut at its first zero byte.
    std::optional<std::string_view> TextField(int fieldId) const;

    // The selected record's entries as a host walks them (WalkRecordEntries), listed at
    // the first call after a selection: how many, and entry entryIndex (false outside
    // 0 to EntryCount() - 1). No allocation: the list is kept as positions.
    int EntryCount() const noexcept;
    bool ListedEntry(int entryIndex, RecordEntry& entry) const noexcept;
    // An entry's value by its index in the list. Throws IndexError for an index out of
    // range, KindError when the entry's field is of another kind, FormatError (or
    // BitmapDataError, OverflowError) when it is damaged or its ID is not a field.
    std::int32_t EntryNumber(int entryIndex) const;
    // The same without exceptions or allocations for the faults a host meets walking a
    // record: kNone with the value, or kEntryIndex, kWrongKind, kEntryDamaged, kNotAField
    // (and, for a number, kNotDigit or kOverflow), which DescribeEntryFault puts in words
    // (appending to out, which allocates only when it lacks the room).
    QueryFault TryEntry(int entryIndex, FieldKind kind, RecordEntry& entry) const noexcept;
    QueryFault TryEntryNumber(int entryIndex, std::int32_t& value) const noexcept;
    QueryFault TryEntryText(int entryIndex, std::string_view& text) const noexcept;
    void DescribeEntryFault(QueryFault fault, int entryIndex, FieldKind kind, std::string& out) const;
    std::string_view EntryText(int entryIndex) const;  // cut at its first zero byte
    MonochromePicture EntryBitmap(int entryIndex) const;

private:
    using RecordBuffer = std::array<char, kRecordBufferSize>;

    void ReadRecordList(std::int32_t count);
    // SelectRecord's checks and its read for a record the window does not hold.
    void SelectRecordRead(int index);
    // The first entry of fieldId in record, walked: kNone, kAbsent or kDamaged (the fault's
    // byte then noted for DescribeFault). Inline: every query and every column value walks
    // through it, the entry heads alone.
    QueryFault FirstEntryOf(std::string_view record, int fieldId, FieldEntry& entry) const noexcept {
        const auto* b = reinterpret_cast<const unsigned char*>(record.data());
        const std::size_t n = record.size();
        for (std::size_t p = 0; p < n;) {
            // EntryAt's checks: three digit bytes, none 0x00 (a 0x00 byte minus 1 sets the
            // bits above the lowest eight), and content that fits.
            if (n - p < 3) return NoteDamage(record, p);
            const unsigned type = b[p] - 1u, high = b[p + 1] - 1u, low = b[p + 2] - 1u;
            const std::size_t size = high * kDigitBase + low;
            if (((type | high | low) >> 8) != 0 || size > n - p - 3) return NoteDamage(record, p);
            if (type == static_cast<unsigned>(fieldId)) {
                entry = FieldEntry{fieldId, p, std::string_view(record.data() + p + 3, size)};
                return QueryFault::kNone;
            }
            p += 3 + size;
        }
        return QueryFault::kAbsent;
    }
    // FirstEntryOf for the selected record, through the selection's entry index: the
    // first query after a selection walks the record's entry heads once (IndexSelection),
    // noting each ID's first entry, and every query answers from that. The answers are
    // FirstEntryOf's: an ID met before the walk stopped is found; for any other the walk's
    // end decides, kAbsent at the record's end, kDamaged at a damaged entry.
    QueryFault SelectedEntryOf(int fieldId, FieldEntry& entry) const noexcept {
        if (indexed_ != generation_) IndexSelection();
        const auto id = static_cast<unsigned>(fieldId);
        if (id < kIndexedIds && seen_[id] == generation_) {
            const auto* b = reinterpret_cast<const unsigned char*>(selectedContent_.data());
            const std::size_t p = firstAt_[id];
            const std::size_t size = (b[p + 1] - 1u) * kDigitBase + (b[p + 2] - 1u);
            entry = FieldEntry{fieldId, p, std::string_view(selectedContent_.data() + p + 3, size)};
            return QueryFault::kNone;
        }
        return walked_ < selectedContent_.size() ? NoteDamage(selectedContent_, walked_) : QueryFault::kAbsent;
    }
    // SelectedEntryOf's answer from an entry index already made: true with the entry,
    // false when the index is not made or holds no entry of the field.
    bool IndexedEntryOf(int fieldId, FieldEntry& entry) const noexcept {
        const auto id = static_cast<unsigned>(fieldId);
        if (indexed_ != generation_ || id >= kIndexedIds || seen_[id] != generation_) return false;
        const std::size_t p = firstAt_[id];
        std::uint16_t digits;  // checked by the walk that indexed the entry
        std::memcpy(&digits, selectedContent_.data() + p + 1, sizeof digits);
        entry = FieldEntry{fieldId, p, std::string_view(selectedContent_.data() + p + 3, kEntrySizes[digits] - 3u)};
        return true;
    }
    // The walk of SelectedEntryOf: every entry up to the record's end or a damaged entry.
    // Inline: QuickSelect makes it for every record a host selects in a scan.
    void IndexSelection() const noexcept {
        const auto* b = reinterpret_cast<const unsigned char*>(selectedContent_.data());
        const auto* at = b;
        const auto* end = b + selectedContent_.size();
        const std::uint32_t generation = generation_;
        // FirstEntryOf's checks: the walk stops at a damaged entry (fewer than three
        // bytes left, a 0x00 digit, or content that runs past the record).
        // The entry's size and the check of its length digits are one look-up (kEntrySizes).
        const std::uint16_t* sizes = kEntrySizes.data();
        while (end - at >= 3) {
            const unsigned type = at[0];
            std::uint16_t digits;
            std::memcpy(&digits, at + 1, sizeof digits);
            const std::size_t size = sizes[digits];
            if (type == 0 || size > static_cast<std::size_t>(end - at)) break;
            const auto* next = at + size;
            // type - 1 is below 255 here: the first entry of each ID is kept.
            if (seen_[type - 1] != generation) {
                seen_[type - 1] = generation;
                firstAt_[type - 1] = static_cast<std::uint16_t>(at - b);
            }
            at = next;
        }
        walked_ = static_cast<std::size_t>(at - b);
        indexed_ = generation;
    }
    // A new selection: its entry index starts empty (one increment; the marks are cleared
    // only when the generation wraps).
    void ResetEntryIndex() noexcept {
        if (++generation_ == 0) {
            seen_.fill(0);
            indexed_ = 0;
            generation_ = 1;
        }
    }
    // Moves a selected content that lies in the stream's window into its record buffer,
    // before a read that may refill the window.
    void KeepSelection() noexcept;
    // kDamaged, with the damage of the entry at p noted for DescribeFault.
    QueryFault NoteDamage(std::string_view record, std::size_t p) const noexcept;
    QueryFault DecodeNumber(std::string_view content, std::size_t offset, std::int32_t& value) const noexcept;
    // Record index's content: a view into the window, or read into the spare record
    // buffer (the selection untouched).
    std::string_view ColumnRecord(int index) {
        const TRecordInfo& record = records_[static_cast<std::size_t>(index)];
        if (record.Length() > 0 && record.Length() <= static_cast<std::int32_t>(kRecordBufferSize))
            if (const char* bytes = stream_.Peek(static_cast<std::uint64_t>(record.Offset()),
                                                 static_cast<std::size_t>(record.Length())))
                return std::string_view(bytes, static_cast<std::size_t>(record.Length()));
        return ReadColumnRecord(index);
    }
    std::string_view ReadColumnRecord(int index);
    // The walk of a column, shared by NumericColumn and TextColumn: for each of count
    // records from first, found(i, content) with the content of record first + i's first
    // entry of fieldId, which answers kNone or the fault that stops the column (its byte,
    // faultAt_, counted from the entry's start: the walk adds the entry's offset), or
    // absent(i) when the record holds none. The answers are FirstEntryOf's on
    // ColumnRecord's content; faultRecord names the record of a fault.
    //
    // The records that the stream's window holds, with two bytes to spare after them, are
    // walked in one loop (WalkHeld). Any other record goes through ColumnRecord, which can
    // refill the window; the walk in the window then starts again from there.
    template <typename Found, typename Absent>
    QueryFault WalkColumn(int fieldId, int first, int count, Found found, Absent absent, int& faultRecord) {
        KeepSelection();
        const auto end = static_cast<std::size_t>(count);
        for (std::size_t i = 0; i < end; ++i) {
            const QueryFault held = WalkHeld(fieldId, first, i, end, found, absent, faultRecord);
            if (held != QueryFault::kNone) return held;
            if (i == end) break;
            FieldEntry e;
            QueryFault f = FirstEntryOf(ColumnRecord(first + static_cast<int>(i)), fieldId, e);
            if (f == QueryFault::kAbsent) {
                absent(i);
                continue;
            }
            if (f == QueryFault::kNone && (f = found(i, e.content)) != QueryFault::kNone) faultAt_ += e.offset;
            if (f != QueryFault::kNone) {
                faultRecord = first + static_cast<int>(i);
                return f;
            }
        }
        return QueryFault::kNone;
    }
    // WalkColumn's records from first + i on, as long as the window holds them, each with
    // two bytes after it, and their Length is 1 to 5,121: i moves past them. The window's
    // bounds are taken once. A record reaches to the next one's start less the zero byte
    // that ends it (ParseRecordList), so only the first record's offset is read; each
    // next one starts a byte past the end of the one before, inside the window.
    //
    // FirstEntryOf's checks, in fewer steps: an entry head's three bytes are read before
    // its room is checked (at worst the two bytes after the record, in the window), and
    // one compare, of where the entry ends with the record's end, covers both, and the
    // length digits too (kEntrySizes). The type byte is then the one compare left.
    template <typename Found, typename Absent>
    QueryFault WalkHeld(int fieldId, int first, std::size_t& i, std::size_t end, Found& found, Absent& absent,
                        int& faultRecord) {
        const TBuffStream::Held held = stream_.HeldBytes();
        const TRecordInfo* records = records_.data() + first;
        const auto at = static_cast<std::uint64_t>(records[i].Offset());
        if (held.size < 2 || at < held.start || at - held.start > held.size) return QueryFault::kNone;
        // Addresses as 64-bit numbers: an entry's end can lie past the window (by up to
        // 0xFFFF bytes, past the top of a 32-bit address space) before it is checked.
        const std::uint64_t window = reinterpret_cast<std::uintptr_t>(held.data);
        const std::uint64_t limit = window + (held.size - 2);
        const std::uint16_t* sizes = kEntrySizes.data();
        const unsigned wanted = static_cast<unsigned>(fieldId) + 1u;  // the type byte of its entries
        std::uint64_t r = window + (at - held.start);  // where record first + i starts
        for (; i < end; ++i) {
            const auto length = static_cast<std::uint32_t>(records[i].Length());
            const std::uint64_t e = r + length;
            if (length - 1u >= kRecordBufferSize || e > limit) break;
            // The record is not empty: its first head is read at once.
            for (std::uint64_t q = r;;) {
                const auto* head = reinterpret_cast<const unsigned char*>(static_cast<std::uintptr_t>(q));
                const unsigned type = head[0];
                std::uint16_t digits;  // the two length digit bytes, as kEntrySizes is indexed
                std::memcpy(&digits, head + 1, sizeof digits);
                const std::uint64_t next = q + sizes[digits];
                if (type == wanted) {
                    if (next > e) return FaultIn(i, first, fieldId, QueryFault::kDamaged, faultRecord);
                    const QueryFault f =
                        found(i, std::string_view(reinterpret_cast<const char*>(head) + 3, static_cast<std::size_t>(next - q - 3)));
                    if (f != QueryFault::kNone) return FaultIn(i, first, fieldId, f, faultRecord);
                    break;
                }
                if (type == 0 || next >= e) {
                    if (type != 0 && next == e) {
                        absent(i);
                        break;
                    }
                    return FaultIn(i, first, fieldId, QueryFault::kDamaged, faultRecord);
                }
                q = next;
            }
            r = e + 1;
        }
        return QueryFault::kNone;
    }
    // WalkHeld's faults, apart from its loop, which keeps no more than it needs: record
    // first + i, which the window holds, is damaged (kDamaged), or found answered fault
    // for its first entry of fieldId (its byte, faultAt_, counted from the entry's
    // start). The record is walked again to note the damage or the entry's offset.
    // faultRecord names the record.
    QueryFault FaultIn(std::size_t i, int first, int fieldId, QueryFault fault, int& faultRecord) const noexcept;
    // A number of NumericColumn that is not decoded inline: value and present as the
    // column answers it (0 and 0 with a fault), and kNone or the fault (kNotDigit,
    // kOverflow), its byte counted from the entry's start.
    QueryFault ColumnNumber(std::string_view content, std::int32_t& value, unsigned char& present) const noexcept;
    RecordEntry EntryOfKind(int entryIndex, FieldKind kind) const;
    // Appends "field 'name'", or "field 7" for an ID outside the dictionary.
    void AppendFieldName(std::string& out, int fieldId) const;
    std::int32_t Number(int fieldId, std::size_t offset, std::string_view content) const;

    TBuffStream stream_;
    DatabaseHeader header_;
    std::vector<TRecordInfo> records_;
    FieldDictionary dictionary_;
    // The record buffer, twice: a selection reads into the spare one and swaps only when
    // the whole record arrived, so a failed read leaves the selected content untouched.
    std::unique_ptr<RecordBuffer[]> buffers_;
    int current_ = 0;  // which of the two holds the selected record's content
    int selected_ = -1;
    std::string_view selectedContent_;  // into the stream's window or the record buffer that holds it
    // The selected record's entry index (SelectedEntryOf): by entry ID, the offset of its
    // first entry, valid where seen_ holds the selection's generation; the walk has
    // passed every entry before walked_.
    static constexpr unsigned kIndexedIds = 256;
    std::uint32_t generation_ = 1;
    mutable std::uint32_t indexed_ = 0;  // the generation whose walk is done
    mutable std::size_t walked_ = 0;     // where that walk stopped
    mutable std::array<std::uint32_t, kIndexedIds> seen_{};
    mutable std::array<std::uint16_t, kIndexedIds> firstAt_{};
    // The selected record's listed entries: for each, where it starts and where the
    // sub-field run before it starts (its own start when there is none). A record of the
    // record buffer's size holds at most kMaxListed (a damaged rest included); reset()
    // marks the list as not yet made.
    struct EntryList {
        static constexpr std::size_t kMaxListed = kRecordBufferSize / 3 + 1;
        bool listed = false;
        std::uint16_t count = 0;
        std::array<std::uint16_t, kMaxListed> at;  // left uninitialised: entries below count are set
        std::array<std::uint16_t, kMaxListed> runAt;
        void reset() noexcept { listed = false; }
    };
    mutable EntryList entries_;
    std::vector<std::uint8_t> kinds_;  // each field's kind byte, by ID
    mutable NameMemo names_;
    mutable EntryDamage faultDamage_ = EntryDamage::kNone;  // the last kDamaged fault's
    mutable std::size_t faultAt_ = 0;  // the byte the last fault names
};

}  // namespace quillforge

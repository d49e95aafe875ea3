// RecordAssembly.hpp - TLVRecord and the build in memory: the field dictionary, the
// pending record and the record table.
//
// A field entry is: the entry ID as one digit, the content length as two digits, the
// content. IDs 160 and up, and fields of kind fkNumeric, carry NumberToDigits of a number;
// other fields carry their text byte for byte. Every append is checked against the
// limits first and then done whole, so a refused add changes nothing.
#pragma once

#include "common/ShortBytes.hpp"
#include "records/FieldDictionary.hpp"
#include "records/NameMemo.hpp"
#include "records/QuillforgeToolsUnit.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quillforge {

inline constexpr int kFirstReservedEntryId = 160;
inline constexpr std::size_t kEntryOverhead = 3;  // type digit and two length digits
inline constexpr std::size_t kMaxUserRecords = 65534;  // a file holds 65,535 with its system record

// One record's content: whole field entries, in the order they were added. A view into
// the record table that holds the bytes, valid until the table changes.
class TLVRecord {
public:
    explicit TLVRecord(std::string_view content = {}) noexcept : content_(content) {}
    std::string_view Content() const noexcept { return content_; }
    std::size_t Size() const noexcept { return content_.size(); }

private:
    std::string_view content_;
};

// Bytes in one block from malloc, grown with realloc: a large block then grows in place
// or is moved by the kernel's page tables (mremap on Linux), never copied page by page,
// so growing to hundreds of megabytes does not hold the old and the new block at once.
class GrowingBytes {
public:
    GrowingBytes() noexcept = default;
    GrowingBytes(const GrowingBytes& other);
    GrowingBytes& operator=(const GrowingBytes& other);
    GrowingBytes(GrowingBytes&& other) noexcept;
    GrowingBytes& operator=(GrowingBytes&& other) noexcept;
    ~GrowingBytes();

    // Never a null pointer, even before the first byte: the bytes go to memcpy.
    std::string_view View() const noexcept { return std::string_view(data_ ? data_ : "", size_); }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    // Throws std::bad_alloc, leaving the bytes as they were.
    void reserve(std::size_t capacity) {
        if (capacity > capacity_) Grow(capacity);
    }
    // The rest need the room already reserved (or make it, throwing std::bad_alloc first).
    void append(std::string_view bytes) {
        if (bytes.empty()) return;
        reserve(size_ + bytes.size());
        std::memcpy(data_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    // The bytes themselves, for writes within the capacity that Wrote then counts.
    char* data() noexcept { return data_; }
    void Wrote(std::size_t count) noexcept { size_ += count; }
    void insert(std::size_t at, std::string_view bytes);
    void insertZeros(std::size_t at, std::size_t count);
    void erase(std::size_t at, std::size_t count) noexcept;
    void truncate(std::size_t size) noexcept { if (size < size_) size_ = size; }
    void clear() noexcept { size_ = 0; }

private:
    void Grow(std::size_t capacity);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The record table of a build, with the pending record behind it, in one buffer: each
// appended record's content followed by the zero byte that ends it in the file, so the
// table's bytes are the file's records after the system record, written in one piece.
// No record costs an allocation of its own; the buffer grows by half its size.
class RecordTable {
public:
    // The table's two buffers, emptied, for a later table to write into: a build after
    // another then reuses memory it has touched already instead of faulting in fresh pages.
    struct Storage {
        GrowingBytes bytes;
        std::vector<std::size_t> ends;
        std::size_t Capacity() const noexcept { return bytes.capacity() + ends.capacity() * sizeof(std::size_t); }
    };
    RecordTable() noexcept = default;
    explicit RecordTable(Storage&& storage) noexcept;
    // Leaves this table empty, with no pending record and nothing reserved.
    Storage TakeStorage() noexcept;

    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    TLVRecord operator[](std::size_t index) const noexcept;
    // The size of record index's content, without its zero byte.
    std::size_t SizeOf(std::size_t index) const noexcept {
        return ends_[index] - (index == 0 ? 0 : ends_[index - 1]) - 1;
    }
    // Where each record's zero byte ends in FileBytes, record by record.
    const std::vector<std::size_t>& Ends() const noexcept { return ends_; }
    // Every appended record, each followed by its zero byte.
    std::string_view FileBytes() const noexcept { return bytes_.View().substr(0, CommittedEnd()); }

    // Appends a record of this content.
    void push_back(std::string_view content);
    // Drops records from the end, or appends empty ones. The pending record stays.
    void resize(std::size_t count);
    // Empties the table; the pending record stays.
    void clear();

    bool HasPending() const noexcept { return pending_; }
    std::string_view Pending() const noexcept { return bytes_.View().substr(CommittedEnd()); }
    std::size_t PendingSize() const noexcept { return bytes_.size() - CommittedEnd(); }
    // Room for count more records of bytes more bytes in all (their zero bytes included),
    // so that appending them grows nothing; throws std::bad_alloc.
    void ReserveRecords(std::size_t count, std::size_t bytes);
    // Makes room for size more bytes of the pending record (or of a new one with
    // beginsNew) so that the appends below cannot fail; throws std::bad_alloc.
    void ReserveForPending(std::size_t size, bool beginsNew);
    // Discards the pending record and begins an empty one.
    void BeginPending() noexcept {
        bytes_.truncate(committed_);
        pending_ = true;
    }
    // Discards the pending record, leaving none.
    void DropPending() noexcept {
        bytes_.truncate(committed_);
        pending_ = false;
    }
    // Appends to the pending record the room reserved for: within that capacity nothing
    // is allocated, so nothing throws.
    void AppendPending(std::string_view bytes) noexcept { bytes_.append(bytes); }
    // Where size bytes of the pending record (or of a new one with beginsNew) are written:
    // room made for them (throws std::bad_alloc, changing nothing), nothing else changed.
    // PendingWritten then counts the bytes written there.
    char* PendingRoom(std::size_t size, bool beginsNew) {
        const std::size_t at = beginsNew ? committed_ : bytes_.size();
        if (size > bytes_.capacity() - at) Reserve(at + size);
        return bytes_.data() + at;
    }
    // PendingRoom where the room is already there; nullptr, changing nothing, where not.
    char* PendingRoomMade(std::size_t size, bool beginsNew) noexcept {
        const std::size_t at = beginsNew ? committed_ : bytes_.size();
        return size <= bytes_.capacity() - at ? bytes_.data() + at : nullptr;
    }
    void PendingWritten(std::size_t size, bool beginsNew) noexcept {
        if (beginsNew) BeginPending();
        bytes_.Wrote(size);
    }
    // Moves the pending record to the end of the table (makes room for its zero byte first).
    void CommitPending() {
        if (!CommitPendingInRoom()) {
            RoomForCommit();
            CommitPendingInRoom();
        }
    }
    // CommitPending where the room is already there: false, changing nothing, where not.
    bool CommitPendingInRoom() noexcept {
        if (ends_.size() == ends_.capacity() || bytes_.size() == bytes_.capacity()) return false;
        bytes_.data()[bytes_.size()] = '\0';
        bytes_.Wrote(1);
        committed_ = bytes_.size();
        ends_.push_back(committed_);
        pending_ = false;
        return true;
    }

private:
    std::size_t CommittedEnd() const noexcept { return committed_; }
    void RoomForCommit();
    void Reserve(std::size_t total);
    void RoomForOneMore();

    GrowingBytes bytes_;
    std::vector<std::size_t> ends_;  // where each record's zero byte ends
    std::size_t committed_ = 0;      // ends_.back(), or 0 for none
    bool pending_ = false;
};

// The type digit and the two length digits of an entry (IntToDigits' bytes), into head:
// an entry ID of 0 to 224 and a content length of at most 50,624, as every caller has
// checked.
inline void EntryHead(int entryId, std::size_t contentSize, char* head) noexcept {
    const auto length = static_cast<unsigned>(contentSize);
    head[0] = static_cast<char>(entryId + 1);
    head[1] = static_cast<char>(length / kDigitBase + 1);
    head[2] = static_cast<char>(length % kDigitBase + 1);
}

// An entry put at at: its head, then its content. A numeric entry's digits (the word of
// NumberDigitsWord, count of them) go as one 8-byte store, so at has room for
// kEntryOverhead + 8 bytes; a text entry's at has room for its own size.
inline void PutNumericEntry(int entryId, std::uint64_t digits, std::size_t count, char* at) noexcept {
    EntryHead(entryId, count, at);
    std::memcpy(at + kEntryOverhead, &digits, sizeof digits);
}
inline void PutTextEntry(int entryId, std::string_view text, char* at) noexcept {
    EntryHead(entryId, text.size(), at);
    CopyShortBytes(at + kEntryOverhead, text);
}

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
    DatabaseBuild() = default;
    // A build whose records go into the buffers of an earlier one.
    explicit DatabaseBuild(RecordTable::Storage&& storage) noexcept : records_(std::move(storage)) {}

    // The adds of a build. Their checks, in this order, decide everything, and each
    // refusal but the last changes nothing:
    //   1. the name is a field of a kind that does not accept the add: KindError;
    //   2. the value: a negative number (ArgumentError), content over 50,624 bytes
    //      (LimitError);
    //   3. the entry would push its record past 5,121 bytes: LimitError;
    //   4. a new name is defined with the add's kind; the dictionary's limits (160
    //      fields, a name of 224 characters, the field list within 5,121 bytes) throw
    //      LimitError;
    //   5. the entry is appended: the field with ID 0 begins a new pending record
    //      (BeginRecord), and the entry goes into the pending record (AddEntry), which
    //      any other field needs (StateError, and the definition of step 4 stays).
    void AddNumericField(std::string_view name, std::int32_t value);
    void AddTextField(std::string_view name, std::string_view text);

    // The ID of a field named by the NUL-terminated text name when the last few names
    // asked for hold it, byte for byte (asciiOnly: only names of ASCII bytes, for a host
    // that passes UTF-8); else -1, and the adds above, given the name, decide. Needs no
    // strlen: a host that names the same fields record after record pays a compare.
    int KnownField(const char* name, bool asciiOnly) const noexcept {
        return name ? names_.FindText(name, asciiOnly) : -1;
    }
    // The adds above for a field already defined, by its ID (KnownField's or FieldOf's):
    // steps 1, 2, 3 and 5.
    void AddNumericTo(int id, std::int32_t value) {
        if (!QuickAddNumeric(id, value)) AddNumericChecked(id, value);
    }
    void AddTextTo(int id, std::string_view text) {
        if (!QuickAddText(id, text)) AddTextChecked(id, text);
    }
    // Those adds in their common case, inline and with no call: true with the entry
    // added when every check passes and the pending record has the room already; false,
    // changing nothing, for anything else (the adds above then check in their order).
    bool QuickAddNumeric(int id, std::int32_t value) noexcept {
        if (dictionary_.Entries()[static_cast<std::size_t>(id)].type.Kind() != fkNumeric || value < 0) return false;
        // The digits go to the record as one 8-byte store into room made for 8.
        std::size_t count = 0;
        const std::uint64_t digits = NumberDigitsWord(static_cast<std::uint32_t>(value), count);
        const std::size_t size = kEntryOverhead + count;
        const bool begins = id == 0;
        if (!Fits(size, begins) || (!begins && !records_.HasPending())) return false;
        char* at = records_.PendingRoomMade(kEntryOverhead + sizeof digits, begins);
        if (!at) return false;
        PutNumericEntry(id, digits, count, at);
        records_.PendingWritten(size, begins);
        return true;
    }
    bool QuickAddText(int id, std::string_view text) noexcept {
        if (!AcceptsAdd(dictionary_.Entries()[static_cast<std::size_t>(id)].type.Kind(), fkString) ||
            text.size() > kMaxContentLength)
            return false;
        const std::size_t size = kEntryOverhead + text.size();
        const bool begins = id == 0;
        if (!Fits(size, begins) || (!begins && !records_.HasPending())) return false;
        char* at = records_.PendingRoomMade(size, begins);
        if (!at) return false;
        PutTextEntry(id, text, at);
        records_.PendingWritten(size, begins);
        return true;
    }

    // Steps 1 and 4 for a bitmap field; answers its ID. The picture is converted after
    // this, so a new name stays a bitmap field when the conversion fails; its group is
    // then added whole (step 5, with the limits of steps 2 and 3): MakeRoom, BeginRecord
    // for the field with ID 0, then one AddEntry per entry (AddBitmapField).
    int BitmapFieldForAdd(std::string_view name);

    // Defines a field before its first add, so that IDs and kinds follow the caller's
    // order: answers its ID. A field of this name and kind already defined is answered as
    // it is; of another kind, KindError. A name empty after trimming is ArgumentError; the
    // dictionary's limits throw LimitError. A refusal changes nothing.
    int DefineField(std::string_view name, FieldKind kind);

    FieldDictionary& Dictionary() noexcept { return dictionary_; }
    const FieldDictionary& Dictionary() const noexcept { return dictionary_; }

    // Makes a new, empty pending record with room for room bytes, discarding one that was
    // not appended. Only its allocation can fail, and then the former record stays.
    void BeginRecord(std::size_t room = 0);
    // Appends one entry to the pending record: its checks (ID, form, content length, then
    // MakeRoom's) come first, and a refused entry changes nothing.
    void AddEntry(int entryId, std::int32_t value);
    void AddEntry(int entryId, std::string_view text);

    // Checks that entries of size bytes fit the record that receives them (a new one with
    // beginsRecord, else the pending one) and makes room for them in the pending one, so
    // that the AddEntry calls adding those bytes (after BeginRecord(size) for a new
    // record) allocate nothing and cannot fail: a group of entries then goes in whole.
    // Throws StateError when there is no pending record to append to and LimitError when
    // the record's content would pass 5,121 bytes; either way nothing changes.
    void MakeRoom(std::size_t size, bool beginsRecord);

    // Appends already encoded entries as one piece. With beginsRecord they start a new
    // pending record instead (the former one is discarded only if the append succeeds).
    // Throws as MakeRoom does, changing nothing.
    void AppendEntries(std::string_view entries, bool beginsRecord);
    // The same for one entry given as its three type and length bytes and its content.
    void AppendEntry(std::string_view head, std::string_view content, bool beginsRecord);

    // True unless entries of this size would push the record that receives them past
    // 5,121 bytes (the new record with beginsRecord, else the pending one if any).
    bool Fits(std::size_t entriesSize, bool beginsRecord) const noexcept {
        const std::size_t base = beginsRecord || !records_.HasPending() ? 0 : records_.PendingSize();
        return entriesSize <= kRecordBufferSize - base;
    }

    bool HasPendingRecord() const noexcept { return records_.HasPending(); }
    std::optional<TLVRecord> PendingRecord() const noexcept {
        if (!records_.HasPending()) return std::nullopt;
        return TLVRecord(records_.Pending());
    }

    // Moves the pending record to the record table; false when there is none. Throws
    // LimitError (the record stays pending) when the table already holds 65,534
    // records, the most a file holds besides its system record.
    bool AddRecord() {
        if (!records_.HasPending()) return false;
        if (records_.size() >= kMaxUserRecords) RefuseFullTable();
        records_.CommitPending();
        return true;
    }
    // AddRecord's success where the table has the room already: false, changing nothing,
    // for anything else.
    bool QuickAddRecord() noexcept {
        return records_.HasPending() && records_.size() < kMaxUserRecords && records_.CommitPendingInRoom();
    }

    RecordTable& Records() noexcept { return records_; }
    const RecordTable& Records() const noexcept { return records_; }

private:
    // The dictionary's ID for name (-1 for none), the last few names remembered.
    int FieldOf(std::string_view name) const noexcept {
        const int kept = names_.Find(name);
        return kept >= 0 ? kept : LookUpField(name);
    }
    int LookUpField(std::string_view name) const noexcept;
    // The field's ID, or -1 for a name not defined yet.
    int CheckKind(std::string_view name, FieldKind adding) const;
    int FieldForAdd(std::string_view name, int existing, FieldKind kind, std::size_t contentSize);
    void PutEntry(int id, std::string_view head, std::string_view content);
    // The refusals, out of the adds' way.
    [[noreturn]] void RefuseKind(int existing, FieldKind adding) const;
    [[noreturn]] void RefuseSize(int id, std::size_t contentSize) const;
    [[noreturn]] void RefuseNoPending() const;
    [[noreturn]] void RefuseNegative(std::int32_t value) const;
    [[noreturn]] void RefuseFullTable() const;
    // AddNumericTo and AddTextTo with each check in its order and the room made.
    void AddNumericChecked(int id, std::int32_t value);
    void AddTextChecked(int id, std::string_view text);
    // The adds that define their field (steps 2 to 5 for a new name), out of the way of
    // the adds to defined fields.
    [[gnu::noinline]] void AddNumericToNewField(std::string_view name, std::int32_t value);
    [[gnu::noinline]] void AddTextToNewField(std::string_view name, std::string_view text);
    std::string FirstFieldName() const;

    FieldDictionary dictionary_;
    RecordTable records_;  // with the pending record
    mutable NameMemo names_;
};

}  // namespace quillforge

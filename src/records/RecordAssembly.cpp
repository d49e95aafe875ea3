// RecordAssembly.cpp - field entries and the pending record.
#include "records/RecordAssembly.hpp"

#include "common/Errors.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace quillforge {
namespace {

// Encodes field entries and gathers them into records, with checks made before bytes are written.
// An add finds or defines its field, checks kind and sizes, then appends head and content to the
// pending record; the field with ID 0 starts a new one. RecordTable keeps all records in one
// GrowingBytes buffer: committed contents, each closed by a zero byte, then the pending bytes.
// ends_ holds the position after each closing zero, and committed_ must match its last value. Room
// is reserved before state changes, so a failed allocation leaves the records as they were.
[[noreturn]] void RefuseContentLength(std::size_t size) {
    throw LimitError("the content of " + Thousands(size) + " bytes is longer than the " +
                         Thousands(kMaxContentLength) + " a field can hold");
}

inline void CheckContentLength(std::size_t size) {
    if (size > kMaxContentLength) RefuseContentLength(size);
}

Bytes Entry(int entryId, std::string_view content) {
    CheckContentLength(content.size());
    char head[kEntryOverhead];
    EntryHead(entryId, content.size(), head);
    Bytes out;
    // The exact size is reserved at once, so the two appends need no further allocation.
    out.reserve(kEntryOverhead + content.size());
    out.append(head, kEntryOverhead);
    out += content;
    return out;
}

void CheckEntryId(int entryId) {
    // The ID is stored as one base-225 digit, which holds 0 to 224.
    if (entryId < 0 || entryId >= kDigitBase) throw ArgumentError("entry ID outside 0 to 224");
}

void CheckTextEntry(const FieldDictionary& dictionary, int entryId) {
    CheckEntryId(entryId);
    // TakesNumericContent answers false for an ID below the reserved ones that no field has, so
    // the Count test is what refuses it here.
    if (TakesNumericContent(dictionary, entryId) || entryId >= dictionary.Count())
        throw ArgumentError("entry takes numeric content");
}

}  // namespace

bool TakesNumericContent(const FieldDictionary& dictionary, int entryId) {
    // Reserved IDs need no dictionary entry, so they are answered before the dictionary is asked.
    // The Count test then keeps At to defined fields; an undefined ID gives false.
    if (entryId >= kFirstReservedEntryId) return true;
    return entryId < dictionary.Count() && dictionary.At(entryId).type.Kind() == fkNumeric;
}

Bytes EncodeNumericEntry(const FieldDictionary& dictionary, int entryId, std::int32_t value) {
    CheckEntryId(entryId);
    if (!TakesNumericContent(dictionary, entryId)) throw ArgumentError("entry takes text content");
    // NumberToDigits throws ArgumentError for a negative value. 15 becomes the two digit bytes 01
    // 10.
    return Entry(entryId, NumberToDigits(value));
}

Bytes EncodeTextEntry(const FieldDictionary& dictionary, int entryId, std::string_view text) {
    CheckTextEntry(dictionary, entryId);
    return Entry(entryId, text);
}

// The rule is not symmetric: a bitmap field takes text as well as pictures, but a text field takes
// no picture. kind is a plain byte, and a value outside the three known kinds matches no case.
bool AcceptsAdd(std::uint8_t kind, FieldKind adding) noexcept {
    switch (adding) {
        case fkNumeric: return kind == fkNumeric;
        case fkString: return kind == fkString || kind == fkBitmap;
        case fkBitmap: return kind == fkBitmap;
    }
    return false;
}

std::string KindWord(std::uint8_t kind) {
    switch (kind) {
        case fkNumeric: return "numeric";
        case fkString: return "text";
        case fkBitmap: return "bitmap";
        default: return "of kind " + std::to_string(kind);
    }
}

int DatabaseBuild::LookUpField(std::string_view name) const noexcept {
    const int id = dictionary_.IdOf(name);
    // Keep ignores an ID of -1, so a missing name is looked up again next time and is found once
    // it has been defined.
    names_.Keep(name, id);
    return id;
}

void DatabaseBuild::RefuseKind(int existing, FieldKind adding) const {
    const std::uint8_t kind = dictionary_.At(existing).type.Kind();
    throw KindError("the field '" + dictionary_.At(existing).name + "' is a " + KindWord(kind) +
                    " field, so it takes no " + (adding == fkNumeric ? "number" : adding == fkString ? "text" : "picture"));
}

// Answers the field's ID, or -1 for a name not defined yet, which has no kind to clash with. The
// caller then has to define it.
int DatabaseBuild::CheckKind(std::string_view name, FieldKind adding) const {
    const int existing = FieldOf(name);
    if (existing >= 0 && !AcceptsAdd(dictionary_.At(existing).type.Kind(), adding)) RefuseKind(existing, adding);
    return existing;
}

void DatabaseBuild::RefuseSize(int id, std::size_t contentSize) const {
    // An entry with ID 0 begins a new record, so the pending bytes are left out of the size
    // reported.
    throw LimitError("the record would hold " +
                     Thousands((id == 0 || !records_.HasPending() ? 0 : records_.Pending().size()) + kEntryOverhead +
                               contentSize) +
                     " bytes, more than the " + Thousands(kRecordBufferSize) + " a record can hold");
}

// Both size checks come before Define, so an add refused for its size leaves no new field behind.
int DatabaseBuild::FieldForAdd(std::string_view name, int existing, FieldKind kind,
                               std::size_t contentSize) {
    CheckContentLength(contentSize);
    // A new name is checked under the ID it is about to get, the current count. In an empty
    // dictionary that is 0, so the entry is measured as the start of a new record.
    const int id = existing >= 0 ? existing : dictionary_.Count();
    if (!Fits(kEntryOverhead + contentSize, id == 0)) RefuseSize(id, contentSize);
    if (existing >= 0) return id;
    const int defined = dictionary_.Define(name, kind);
    names_.Keep(name, defined);
    return defined;
}

void DatabaseBuild::PutEntry(int id, std::string_view head, std::string_view content) {
    // Step 5 of an add: the checks have passed, so only the room can fail (or, for a
    // field other than the first, the want of a pending record).
    const std::size_t size = head.size() + content.size();
    // head and content are reserved as one size, so the two appends below need no more room. For
    // ID 0 the room is counted from the end of the committed records, since the former pending
    // bytes give way.
    if (id == 0) {
        records_.ReserveForPending(size, true);
        records_.BeginPending();
    } else {
        if (!records_.HasPending()) RefuseNoPending();
        records_.ReserveForPending(size, false);
    }
    records_.AppendPending(head);
    records_.AppendPending(content);
}

void DatabaseBuild::RefuseNoPending() const {
    throw StateError("no record is pending: a record begins with the field '" + FirstFieldName() +
                     "', the first one defined");
}

// Each add: the checks of steps 1 to 4, each once, then the entry goes in: the field
// with ID 0 begins a new pending record, any other joins the pending one. A field already
// defined (every add but a field's first) is written straight into the pending record's
// room; a new name goes through FieldForAdd, which defines it, and PutEntry.
void DatabaseBuild::AddNumericField(std::string_view name, std::int32_t value) {
    const int existing = FieldOf(name);
    if (existing < 0) return AddNumericToNewField(name, value);
    AddNumericTo(existing, value);
}

void DatabaseBuild::AddNumericChecked(int id, std::int32_t value) {
    // The checks in their order, each refusal thrown; then the room, and the quick add,
    // which nothing stops any more, writes the entry.
    if (dictionary_.Entries()[static_cast<std::size_t>(id)].type.Kind() != fkNumeric) RefuseKind(id, fkNumeric);
    if (value < 0) RefuseNegative(value);
    // WriteNumberDigits copies five bytes whatever the count, so the buffer must hold at least
    // that many.
    char digits[8];
    const std::size_t count = WriteNumberDigits(static_cast<std::uint32_t>(value), digits);
    const bool begins = id == 0;
    if (!Fits(kEntryOverhead + count, begins)) RefuseSize(id, count);
    if (!begins && !records_.HasPending()) RefuseNoPending();
    // Room is asked for all eight bytes of digits, though count is at most 5, while Fits above
    // judges the record by the digits it really gains.
    records_.PendingRoom(kEntryOverhead + sizeof digits, begins);
    QuickAddNumeric(id, value);
}

void DatabaseBuild::AddTextChecked(int id, std::string_view text) {
    // AcceptsAdd is asked instead of comparing with fkString, because a bitmap field takes text
    // too.
    if (!AcceptsAdd(dictionary_.Entries()[static_cast<std::size_t>(id)].type.Kind(), fkString))
        RefuseKind(id, fkString);
    CheckContentLength(text.size());
    const bool begins = id == 0;
    if (!Fits(kEntryOverhead + text.size(), begins)) RefuseSize(id, text.size());
    if (!begins && !records_.HasPending()) RefuseNoPending();
    records_.PendingRoom(kEntryOverhead + text.size(), begins);
    QuickAddText(id, text);
}

void DatabaseBuild::AddNumericToNewField(std::string_view name, std::int32_t value) {
    if (value < 0) RefuseNegative(value);
    // Five bytes for the digits even if fewer count, since WriteNumberDigits writes all five.
    char entry[kEntryOverhead + 5];
    // The digits go in behind the space left for the head: FieldForAdd needs their count for its
    // checks, and the head needs the ID that FieldForAdd answers. For 15 the count is 2.
    const std::size_t digits = WriteNumberDigits(static_cast<std::uint32_t>(value), entry + kEntryOverhead);
    const int id = FieldForAdd(name, -1, fkNumeric, digits);
    EntryHead(id, digits, entry);
    // The finished entry is passed as the head, with no separate content.
    PutEntry(id, std::string_view(entry, kEntryOverhead + digits), std::string_view());
}

void DatabaseBuild::AddTextField(std::string_view name, std::string_view text) {
    const int existing = FieldOf(name);
    if (existing < 0) return AddTextToNewField(name, text);
    AddTextTo(existing, text);
}

void DatabaseBuild::AddTextToNewField(std::string_view name, std::string_view text) {
    const int id = FieldForAdd(name, -1, fkString, text.size());
    char head[kEntryOverhead];
    EntryHead(id, text.size(), head);
    PutEntry(id, std::string_view(head, kEntryOverhead), text);
}

void DatabaseBuild::RefuseNegative(std::int32_t value) const {
    throw ArgumentError("the value " + std::to_string(value) + " is negative: a record holds numbers of 0 or more");
}

int DatabaseBuild::BitmapFieldForAdd(std::string_view name) {
    const auto existing = CheckKind(name, fkBitmap);
    if (existing >= 0) return existing;
    // No content size is known here, so unlike FieldForAdd this defines the field without a size
    // check.
    const int defined = dictionary_.Define(name, fkBitmap);
    names_.Keep(name, defined);
    return defined;
}

int DatabaseBuild::DefineField(std::string_view name, FieldKind kind) {
    // Trim drops characters with codes 0 to 32, so a name of blanks alone counts as empty.
    if (Trim(name).empty()) throw ArgumentError("the field name is empty");
    const int existing = dictionary_.IdOf(name);
    // Defining a field again with the same kind is allowed and answers the ID it already has;
    // another kind throws KindError.
    if (existing < 0) return dictionary_.Define(name, kind);
    const std::uint8_t defined = dictionary_.At(existing).type.Kind();
    if (defined != kind)
        throw KindError("the field '" + dictionary_.At(existing).name + "' is already a " + KindWord(defined) +
                        " field, not a " + KindWord(kind) + " one");
    return existing;
}

std::string DatabaseBuild::FirstFieldName() const { return dictionary_.Count() ? dictionary_.At(0).name : ""; }

void DatabaseBuild::BeginRecord(std::size_t room) {
    // The room is made before the former pending record is dropped, so a failure leaves
    // that one as it was.
    records_.ReserveForPending(room, true);
    records_.BeginPending();
}

void DatabaseBuild::AddEntry(int entryId, std::int32_t value) {
    // The digits go straight into the record, through a few bytes on the stack.
    CheckEntryId(entryId);
    if (!TakesNumericContent(dictionary_, entryId)) throw ArgumentError("entry takes text content");
    char entry[kEntryOverhead + 5];
    // Throws ArgumentError for a negative value, before the pending record is touched.
    const std::size_t digits = NumberToDigits(value, entry + kEntryOverhead);
    EntryHead(entryId, digits, entry);
    // The false makes the entry join the pending record even for ID 0; through this call a record
    // begins with BeginRecord, not with its first field.
    AppendEntry(std::string_view(entry, kEntryOverhead + digits), std::string_view(), false);
}

void DatabaseBuild::AddEntry(int entryId, std::string_view text) {
    // Head and content straight into the record, without an encoded copy of the content.
    CheckTextEntry(dictionary_, entryId);
    CheckContentLength(text.size());
    char head[kEntryOverhead];
    EntryHead(entryId, text.size(), head);
    AppendEntry(std::string_view(head, kEntryOverhead), text, false);
}

// Checks in order that a record is pending, that the result fits, and that memory can be had.
// Nothing is appended or dropped here, so a throw leaves the pending record as it was.
void DatabaseBuild::MakeRoom(std::size_t size, bool beginsRecord) {
    if (!beginsRecord && !records_.HasPending()) RefuseNoPending();
    if (!Fits(size, beginsRecord))
        throw LimitError("the record would hold " + Thousands((beginsRecord ? 0 : records_.PendingSize()) + size) +
                         " bytes, more than the " + Thousands(kRecordBufferSize) + " a record can hold");
    records_.ReserveForPending(size, beginsRecord);
}

// The bytes must already be encoded entries; they are measured against the record limit but not
// parsed.
void DatabaseBuild::AppendEntries(std::string_view entries, bool beginsRecord) {
    AppendEntry(entries, std::string_view(), beginsRecord);
}

void DatabaseBuild::AppendEntry(std::string_view head, std::string_view content, bool beginsRecord) {
    // The only step that can fail comes first; the former pending record is discarded
    // only once the new one is sure to take the entry.
    MakeRoom(head.size() + content.size(), beginsRecord);
    if (beginsRecord) records_.BeginPending();
    records_.AppendPending(head);
    records_.AppendPending(content);
}

void DatabaseBuild::RefuseFullTable() const {
    throw LimitError("the database already holds " + Thousands(kMaxUserRecords) + " records, the most a file can hold");
}

GrowingBytes::GrowingBytes(const GrowingBytes& other) {
    reserve(other.size_);
    append(other.View());
}

GrowingBytes& GrowingBytes::operator=(const GrowingBytes& other) {
    if (this != &other) {
        // The copy is made first, so a failed allocation leaves this buffer's bytes in place; the
        // move then frees the old block.
        GrowingBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The source is left with a null pointer and zero sizes, so its destructor frees nothing and the
// block has one owner.
GrowingBytes::GrowingBytes(GrowingBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

GrowingBytes& GrowingBytes::operator=(GrowingBytes&& other) noexcept {
    // Without this test a self-move would free the very block it is about to keep.
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

GrowingBytes::~GrowingBytes() { std::free(data_); }

void GrowingBytes::Grow(std::size_t capacity) {
    // The result goes to its own pointer because a failed realloc leaves the old block allocated;
    // data_ still owns it when bad_alloc is thrown.
    void* grown = std::realloc(data_, capacity);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

// at must not exceed size_, and bytes must not point into this buffer, which reserve may move.
// Inserting 3 bytes at 4 into 10 shifts six bytes from 4 to 7 and leaves 13.
void GrowingBytes::insert(std::size_t at, std::string_view bytes) {
    if (bytes.empty()) return;
    reserve(size_ + bytes.size());
    std::memmove(data_ + at + bytes.size(), data_ + at, size_ - at);
    std::memcpy(data_ + at, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void GrowingBytes::insertZeros(std::size_t at, std::size_t count) {
    if (count == 0) return;
    reserve(size_ + count);
    std::memmove(data_ + at + count, data_ + at, size_ - at);
    std::memset(data_ + at, 0, count);
    size_ += count;
}

// at + count must not exceed size_, or the unsigned length of the move wraps round. The capacity
// stays.
void GrowingBytes::erase(std::size_t at, std::size_t count) noexcept {
    if (count == 0) return;
    std::memmove(data_ + at, data_ + at + count, size_ - at - count);
    size_ -= count;
}

TLVRecord RecordTable::operator[](std::size_t index) const noexcept {
    // A record starts where the one before it ends, and the - 1 below drops its closing zero. With
    // ends_ 6 and 9, record 1 starts at 6 and holds 2 bytes. index must be below the record count.
    const std::size_t start = index == 0 ? 0 : ends_[index - 1];
    return TLVRecord(bytes_.View().substr(start, ends_[index] - start - 1));
}

void RecordTable::Reserve(std::size_t total) {
    if (total <= bytes_.capacity()) return;
    // Growing by at least half keeps repeated appends from reallocating each time: a capacity of
    // 8000 asked for 8001 becomes 12000.
    bytes_.reserve(std::max({total, bytes_.capacity() + bytes_.capacity() / 2, std::size_t{4096}}));
}

RecordTable::RecordTable(Storage&& storage) noexcept
    : bytes_(std::move(storage.bytes)), ends_(std::move(storage.ends)) {
    // Only the allocations are taken over; the old contents are dropped.
    bytes_.clear();
    ends_.clear();
}

RecordTable::Storage RecordTable::TakeStorage() noexcept {
    Storage storage{std::move(bytes_), std::move(ends_)};
    storage.bytes.clear();
    storage.ends.clear();
    // The members are set afresh, since a moved-from vector's contents are unspecified. committed_
    // and pending_ go back with them, so the table is empty and can be used again.
    bytes_ = GrowingBytes();
    ends_ = std::vector<std::size_t>();
    committed_ = 0;
    pending_ = false;
    return storage;
}

void RecordTable::ReserveRecords(std::size_t count, std::size_t bytes) {
    // Doubling spares small repeated requests a reallocation each: 60 ends in a capacity of 64,
    // asked for 10 more, get 128.
    if (count > ends_.capacity() - ends_.size()) ends_.reserve(std::max(ends_.size() + count, 2 * ends_.capacity()));
    Reserve(bytes_.size() + bytes);
}

void RecordTable::RoomForOneMore() {
    if (ends_.size() == ends_.capacity()) ends_.reserve(std::max<std::size_t>(64, 2 * ends_.capacity()));
}

void RecordTable::push_back(std::string_view content) {
    // Both reservations come first, so nothing after them needs memory and the bytes and ends_
    // cannot fall out of step.
    RoomForOneMore();
    Reserve(bytes_.size() + content.size() + 1);
    const std::size_t end = CommittedEnd();
    // The record goes in before the pending bytes, which shift up and stay pending. With 6 bytes
    // committed, 3 bytes of content take 6 to 8, the zero takes 9, and the new end is 10.
    bytes_.insert(end, content);
    bytes_.insertZeros(end + content.size(), 1);
    ends_.push_back(end + content.size() + 1);
    committed_ = ends_.back();
}

void RecordTable::resize(std::size_t count) {
    if (count <= ends_.size()) {
        const std::size_t end = count == 0 ? 0 : ends_[count - 1];
        // Cuts out the dropped records alone; pending bytes behind them move down.
        bytes_.erase(end, CommittedEnd() - end);
        ends_.resize(count);
        committed_ = end;
        return;
    }
    const std::size_t added = count - ends_.size();
    ends_.reserve(count);
    Reserve(bytes_.size() + added);
    // An added record is empty, so it costs just its closing zero. Growing from 1 record ending at
    // 6 to 3 records adds two zeros and the ends 7 and 8.
    bytes_.insertZeros(CommittedEnd(), added);
    while (ends_.size() < count) {
        ends_.push_back(committed_ + 1);
        committed_ = ends_.back();
    }
}

void RecordTable::clear() {
    // Pending bytes move to the front of the buffer, and pending_ is left alone.
    bytes_.erase(0, CommittedEnd());
    ends_.clear();
    committed_ = 0;
}

void RecordTable::ReserveForPending(std::size_t size, bool beginsNew) {
    // A new pending record takes the place of the former one, whose bytes are not counted: with
    // 100 bytes committed, 40 pending and a size of 20, this asks for 120 instead of 160.
    Reserve((beginsNew ? CommittedEnd() : bytes_.size()) + size);
}

// Makes room for one more end and for the zero byte that closes a record.
void RecordTable::RoomForCommit() {
    RoomForOneMore();
    Reserve(bytes_.size() + 1);
}

}  // namespace quillforge

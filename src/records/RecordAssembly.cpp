// RecordAssembly.cpp - field entries and the pending record.
#include "records/RecordAssembly.hpp"

#include "common/Errors.hpp"

#include <algorithm>

namespace quillforge {
namespace {

void CheckContentLength(std::size_t size) {
    if (size > kMaxContentLength)
        throw LimitError("the content of " + Thousands(size) + " bytes is longer than the " +
                         Thousands(kMaxContentLength) + " a field can hold");
}

// The type digit and the two length digits of an entry (IntToDigits' bytes), into head.
void EntryHead(int entryId, std::size_t contentSize, char* head) noexcept {
    const auto length = static_cast<unsigned>(contentSize);
    head[0] = static_cast<char>(static_cast<unsigned>(entryId) % kDigitBase + 1);
    head[1] = static_cast<char>(length / kDigitBase + 1);
    head[2] = static_cast<char>(length % kDigitBase + 1);
}

Bytes Entry(int entryId, std::string_view content) {
    CheckContentLength(content.size());
    char head[kEntryOverhead];
    EntryHead(entryId, content.size(), head);
    Bytes out;
    out.reserve(kEntryOverhead + content.size());
    out.append(head, kEntryOverhead);
    out += content;
    return out;
}

void CheckEntryId(int entryId) {
    if (entryId < 0 || entryId >= kDigitBase) throw ArgumentError("entry ID outside 0 to 224");
}

}  // namespace

bool TakesNumericContent(const FieldDictionary& dictionary, int entryId) {
    if (entryId >= kFirstReservedEntryId) return true;
    return entryId < dictionary.Count() && dictionary.At(entryId).type.Kind() == fkNumeric;
}

Bytes EncodeNumericEntry(const FieldDictionary& dictionary, int entryId, std::int32_t value) {
    CheckEntryId(entryId);
    if (!TakesNumericContent(dictionary, entryId)) throw ArgumentError("entry takes text content");
    return Entry(entryId, NumberToDigits(value));
}

void CheckTextEntry(const FieldDictionary& dictionary, int entryId) {
    CheckEntryId(entryId);
    if (TakesNumericContent(dictionary, entryId) || entryId >= dictionary.Count())
        throw ArgumentError("entry takes numeric content");
}

Bytes EncodeTextEntry(const FieldDictionary& dictionary, int entryId, std::string_view text) {
    CheckTextEntry(dictionary, entryId);
    return Entry(entryId, text);
}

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

std::optional<int> DatabaseBuild::CheckKind(std::string_view name, FieldKind adding) const {
    const auto existing = dictionary_.Lookup(name);
    if (existing) {
        const std::uint8_t kind = dictionary_.At(*existing).type.Kind();
        if (!AcceptsAdd(kind, adding))
            throw KindError("the field '" + dictionary_.At(*existing).name + "' is a " + KindWord(kind) +
                            " field, so it takes no " + (adding == fkNumeric ? "number" : adding == fkString ? "text" : "picture"));
    }
    return existing;
}

int DatabaseBuild::FieldForAdd(std::string_view name, std::optional<int> existing, FieldKind kind,
                               std::size_t contentSize) {
    CheckContentLength(contentSize);
    const int id = existing ? *existing : dictionary_.Count();
    if (!Fits(kEntryOverhead + contentSize, id == 0))
        throw LimitError("the record would hold " +
                         Thousands((id == 0 || !pending_ ? 0 : pending_->Size()) + kEntryOverhead + contentSize) +
                         " bytes, more than the " + Thousands(kRecordBufferSize) + " a record can hold");
    if (existing) return id;
    return dictionary_.Define(name, kind);
}

// Each add: the checks of steps 1 to 4, then the field with ID 0 begins a new pending
// record (BeginRecord) and the entry goes into the pending record (AddEntry). Room for the
// entry comes with the new record, so once the checks have passed nothing fails.
void DatabaseBuild::AddNumericField(std::string_view name, std::int32_t value) {
    const auto existing = CheckKind(name, fkNumeric);
    if (value < 0)
        throw ArgumentError("the value " + std::to_string(value) + " is negative: a record holds numbers of 0 or more");
    const std::size_t digits = NumberToDigits(value).size();
    const int id = FieldForAdd(name, existing, fkNumeric, digits);
    if (id == 0) BeginRecord(kEntryOverhead + digits);
    AddEntry(id, value);
}

void DatabaseBuild::AddTextField(std::string_view name, std::string_view text) {
    const auto existing = CheckKind(name, fkString);
    const int id = FieldForAdd(name, existing, fkString, text.size());
    if (id == 0) BeginRecord(kEntryOverhead + text.size());
    AddEntry(id, text);
}

int DatabaseBuild::BitmapFieldForAdd(std::string_view name) {
    const auto existing = CheckKind(name, fkBitmap);
    return existing ? *existing : dictionary_.Define(name, fkBitmap);
}

std::string DatabaseBuild::FirstFieldName() const { return dictionary_.Count() ? dictionary_.At(0).name : ""; }

void DatabaseBuild::BeginRecord(std::size_t room) {
    // The new record's one allocation comes before the former pending record is dropped,
    // so a failure leaves that one as it was.
    TLVRecord record;
    record.Reserve(std::max<std::size_t>(room, 64));  // most records are small: one allocation
    pending_ = std::move(record);
}

void DatabaseBuild::AddEntry(int entryId, std::int32_t value) {
    const Bytes entry = EncodeNumericEntry(dictionary_, entryId, value);  // at most 8 bytes
    MakeRoom(entry.size(), false);
    pending_->Append(entry);
}

void DatabaseBuild::AddEntry(int entryId, std::string_view text) {
    // Head and content straight into the record, without an encoded copy of the content.
    CheckTextEntry(dictionary_, entryId);
    CheckContentLength(text.size());
    MakeRoom(kEntryOverhead + text.size(), false);
    char head[kEntryOverhead];
    EntryHead(entryId, text.size(), head);
    pending_->Append(std::string_view(head, kEntryOverhead));
    pending_->Append(text);
}

void DatabaseBuild::MakeRoom(std::size_t size, bool beginsRecord) {
    if (!beginsRecord && !pending_)
        throw StateError("no record is pending: a record begins with the field '" + FirstFieldName() +
                         "', the first one defined");
    if (!Fits(size, beginsRecord))
        throw LimitError("the record would hold " +
                         Thousands((beginsRecord ? 0 : pending_->Size()) + size) + " bytes, more than the " +
                         Thousands(kRecordBufferSize) + " a record can hold");
    if (!beginsRecord) pending_->Reserve(pending_->Size() + size);
}

void DatabaseBuild::AppendEntries(std::string_view entries, bool beginsRecord) {
    MakeRoom(entries.size(), beginsRecord);
    if (beginsRecord) BeginRecord(entries.size());
    pending_->Append(entries);
}

bool DatabaseBuild::Fits(std::size_t entriesSize, bool beginsRecord) const noexcept {
    const std::size_t base = beginsRecord || !pending_ ? 0 : pending_->Size();
    return entriesSize <= kRecordBufferSize - base;
}

bool DatabaseBuild::AddRecord() {
    if (!pending_) return false;
    if (records_.size() >= kMaxUserRecords)
        throw LimitError("the database already holds " + Thousands(kMaxUserRecords) +
                         " records, the most a file can hold");
    records_.push_back(std::move(*pending_));
    pending_.reset();
    return true;
}

}  // namespace quillforge

// RecordAssembly.cpp - field entries and the pending record.
#include "records/RecordAssembly.hpp"

#include "common/Errors.hpp"

namespace quillforge {
namespace {

Bytes Entry(int entryId, std::string_view content) {
    if (content.size() > kMaxContentLength)
        throw LimitError("the content of " + Thousands(content.size()) + " bytes is longer than the " +
                         Thousands(kMaxContentLength) + " a field can hold");
    // The type digit and the two length digits, written directly (IntToDigits' bytes).
    const auto length = static_cast<unsigned>(content.size());
    Bytes out;
    out.reserve(kEntryOverhead + content.size());
    out.push_back(static_cast<char>(static_cast<unsigned>(entryId) % kDigitBase + 1));
    out.push_back(static_cast<char>(length / kDigitBase + 1));
    out.push_back(static_cast<char>(length % kDigitBase + 1));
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

Bytes EncodeTextEntry(const FieldDictionary& dictionary, int entryId, std::string_view text) {
    CheckEntryId(entryId);
    if (TakesNumericContent(dictionary, entryId) || entryId >= dictionary.Count())
        throw ArgumentError("entry takes numeric content");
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
    if (contentSize > kMaxContentLength)
        throw LimitError("the content of " + Thousands(contentSize) + " bytes is longer than the " +
                         Thousands(kMaxContentLength) + " a field can hold");
    const int id = existing ? *existing : dictionary_.Count();
    if (!Fits(kEntryOverhead + contentSize, id == 0))
        throw LimitError("the record would hold " +
                         Thousands((id == 0 || !pending_ ? 0 : pending_->Size()) + kEntryOverhead + contentSize) +
                         " bytes, more than the " + Thousands(kRecordBufferSize) + " a record can hold");
    if (existing) return id;
    return dictionary_.Define(name, kind);
}

void DatabaseBuild::AddNumericField(std::string_view name, std::int32_t value) {
    const auto existing = CheckKind(name, fkNumeric);
    if (value < 0)
        throw ArgumentError("the value " + std::to_string(value) + " is negative: a record holds numbers of 0 or more");
    const int id = FieldForAdd(name, existing, fkNumeric, NumberToDigits(value).size());
    AppendEntries(EncodeNumericEntry(dictionary_, id, value), id == 0);
}

void DatabaseBuild::AddTextField(std::string_view name, std::string_view text) {
    const auto existing = CheckKind(name, fkString);
    const int id = FieldForAdd(name, existing, fkString, text.size());
    AppendEntries(EncodeTextEntry(dictionary_, id, text), id == 0);
}

int DatabaseBuild::BitmapFieldForAdd(std::string_view name) {
    const auto existing = CheckKind(name, fkBitmap);
    return existing ? *existing : dictionary_.Define(name, fkBitmap);
}

std::string DatabaseBuild::FirstFieldName() const { return dictionary_.Count() ? dictionary_.At(0).name : ""; }

void DatabaseBuild::BeginRecord() {
    pending_.emplace();
    pending_->Reserve(64);  // most records are small: one allocation instead of several
}

void DatabaseBuild::AddEntry(int entryId, std::int32_t value) {
    AppendEntries(EncodeNumericEntry(dictionary_, entryId, value), false);
}

void DatabaseBuild::AddEntry(int entryId, std::string_view text) {
    AppendEntries(EncodeTextEntry(dictionary_, entryId, text), false);
}

void DatabaseBuild::AppendEntries(std::string_view entries, bool beginsRecord) {
    if (!beginsRecord && !pending_)
        throw StateError("no record is pending: a record begins with the field '" + FirstFieldName() +
                         "', the first one defined");
    if (!Fits(entries.size(), beginsRecord))
        throw LimitError("the record would hold " +
                         Thousands((beginsRecord ? 0 : pending_->Size()) + entries.size()) + " bytes, more than the " +
                         Thousands(kRecordBufferSize) + " a record can hold");
    if (beginsRecord) BeginRecord();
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

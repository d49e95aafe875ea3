// RecordAssembly.cpp - field entries and the pending record.
#include "records/RecordAssembly.hpp"

#include "common/Errors.hpp"

namespace quillforge {
namespace {

Bytes Entry(int entryId, std::string_view content) {
    if (content.size() > kMaxContentLength)
        throw LimitError("field content of " + std::to_string(content.size()) + " bytes passes 50624");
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
    if (!beginsRecord && !pending_) throw StateError("no pending record");
    if (!Fits(entries.size(), beginsRecord))
        throw LimitError("record would pass " + std::to_string(kRecordBufferSize) + " bytes");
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
        throw LimitError("the database already holds " + std::to_string(kMaxUserRecords) + " records");
    records_.push_back(std::move(*pending_));
    pending_.reset();
    return true;
}

}  // namespace quillforge

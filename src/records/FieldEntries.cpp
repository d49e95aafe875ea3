// FieldEntries.cpp - the field-entry cursor, the record walk and the search for a field's
// first entry.
#include "records/FieldEntries.hpp"

#include "common/Errors.hpp"
#include "records/QuillforgeToolsUnit.hpp"

#include <charconv>

namespace quillforge {
// Puts damage in a record's field entries into words and byte positions, and offers the throwing
// and the listing walk over those entries. EntryAt judges each entry; EntryDamageText and
// EntryDamageAt turn its answer into the text and byte of an error. Next and FindRecordEntry throw
// FormatError on damage, while ListRecordEntries returns it as the last element.
std::string RecordOwner(int recordIndex) {
    std::string out;
    AppendRecordOwner(out, recordIndex);
    return out;
}

void AppendDecimal(std::string& out, std::int64_t n) {
    // The longest 64-bit number, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room and its ptr marks the end of the text.
    char digits[24];
    out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}

void AppendRecordOwner(std::string& out, int recordIndex) {
    if (recordIndex < 0) {
        out += "the ";
        return;
    }
    out += "record ";
    AppendDecimal(out, recordIndex);
    out += "'s ";
}

std::string DamageText(EntryDamage damage, int recordIndex) { return RecordOwner(recordIndex) + std::string(EntryDamageText(damage)); }

std::size_t EntryDamageAt(std::string_view record, std::size_t p, EntryDamage damage) noexcept {
    // The length bytes are p + 1 and p + 2. When the first is not zero, the second must be: 05 03
    // 00 at p = 10 names byte 12.
    if (damage == EntryDamage::kLengthZero && p + 1 < record.size() && record[p + 1] != '\0') return p + 2;
    if (damage == EntryDamage::kLengthZero) return p + 1;
    return p;
}

std::string_view EntryDamageText(EntryDamage damage) noexcept {
    switch (damage) {
        case EntryDamage::kNone: break;
        case EntryDamage::kHeadCut: return "field entry's type and length run past the end of the record";
        case EntryDamage::kTypeZero: return "field entry's type holds the byte 0x00, which is not a digit";
        case EntryDamage::kLengthZero: return "field entry's length holds the byte 0x00, which is not a digit";
        case EntryDamage::kContentCut: return "field entry runs past the end of the record";
    }
    return "field entry is whole";
}

FieldEntry FieldEntryCursor::Next() {
    FieldEntry e;
    const EntryDamage damage = TryNext(e);
    // TryNext moved nothing on damage, so position_ is still the start of the refused entry.
    if (damage != EntryDamage::kNone)
        throw FormatError(RecordOwner(recordIndex_) + std::string(EntryDamageText(damage)),
                          static_cast<std::int64_t>(EntryDamageAt(record_, position_, damage)));
    return e;
}

std::vector<RecordEntry> ListRecordEntries(std::string_view record) {
    std::vector<RecordEntry> out;
    WalkRecordEntries(record, [&](const RecordEntry& e) {
        out.push_back(e);
        return true;
    });
    return out;
}

std::optional<RecordEntry> FindRecordEntry(std::string_view record, int wantedId, int recordIndex) {
    // A sub-field ID is matched as an entry of its own, so this walks the raw entries.
    FieldEntryCursor cursor(record, recordIndex);
    std::size_t runStart = 0;
    bool inRun = false;
    while (!cursor.AtEnd()) {
        const FieldEntry e = cursor.Next();
        const bool sub = IsBitmapSubField(e.id);
        if (sub && !inRun) runStart = e.offset;
        inRun = inRun || sub;
        if (e.id == wantedId) return AsRecordEntry(record, e, inRun, runStart);
        // An entry outside 161 to 165 ends the run, so the next sub-field sets runStart afresh.
        inRun = sub;
    }
    return std::nullopt;
}

}  // namespace quillforge

// FieldEntries.cpp - the field-entry cursor, the record walk and the search for a field's
// first entry.
#include "records/FieldEntries.hpp"

#include "common/Errors.hpp"
#include "records/QuillforgeToolsUnit.hpp"

namespace quillforge {
namespace {

// Walks a record for its listed entries, gathering sub-field runs on the way.
class RecordWalk {
public:
    RecordWalk(std::string_view record, int recordIndex) : record_(record), cursor_(record, recordIndex) {}

    bool AtEnd() const noexcept { return cursor_.AtEnd(); }
    std::size_t Position() const noexcept { return cursor_.Position(); }

    // The next raw entry, noting it when it is a sub-field; throws as the cursor does.
    FieldEntry Next() {
        const FieldEntry e = cursor_.Next();
        if (IsBitmapSubField(e.id)) {
            if (!inRun_) runStart_ = e.offset;
            inRun_ = true;
        }
        return e;
    }

    // Ends the sub-field run without listing anything.
    void EndRun() noexcept { inRun_ = false; }

    // e as a listed entry, with the sub-field run that came right before it.
    RecordEntry Listed(const FieldEntry& e) {
        RecordEntry r;
        r.fieldId = e.id;
        r.offset = e.offset;
        r.content = e.content;
        if (inRun_) {
            r.subFields = record_.substr(runStart_, e.offset - runStart_);
            r.subFieldsOffset = runStart_;
        }
        inRun_ = false;
        return r;
    }

private:
    std::string_view record_;
    FieldEntryCursor cursor_;
    bool inRun_ = false;
    std::size_t runStart_ = 0;
};

}  // namespace

std::string RecordOwner(int recordIndex) {
    return recordIndex < 0 ? std::string("the ") : "record " + std::to_string(recordIndex) + "'s ";
}

std::size_t EntryDamageAt(std::string_view record, std::size_t p, EntryDamage damage) noexcept {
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
    if (damage != EntryDamage::kNone)
        throw FormatError(RecordOwner(recordIndex_) + std::string(EntryDamageText(damage)),
                          static_cast<std::int64_t>(EntryDamageAt(record_, position_, damage)));
    return e;
}

std::vector<RecordEntry> ListRecordEntries(std::string_view record, int recordIndex) {
    std::vector<RecordEntry> out;
    RecordWalk walk(record, recordIndex);
    while (!walk.AtEnd()) {
        const std::size_t at = walk.Position();
        try {
            const FieldEntry e = walk.Next();
            if (!IsBitmapSubField(e.id)) out.push_back(walk.Listed(e));
        } catch (const FormatError& damage) {
            RecordEntry rest;
            try {
                rest.fieldId = DigitsToInt(record, at, 1);
            } catch (const FormatError&) {
                rest.fieldId = -1;
            }
            rest.offset = at;
            rest.content = record.substr(at);
            rest.damage = damage.detail();
            rest.damageOffset = static_cast<std::size_t>(damage.offset());
            out.push_back(std::move(rest));
            break;
        }
    }
    return out;
}

std::optional<RecordEntry> FindRecordEntry(std::string_view record, int wantedId, int recordIndex) {
    RecordWalk walk(record, recordIndex);
    while (!walk.AtEnd()) {
        const FieldEntry e = walk.Next();
        if (e.id == wantedId) return walk.Listed(e);
        if (!IsBitmapSubField(e.id)) walk.EndRun();
    }
    return std::nullopt;
}

}  // namespace quillforge

// FieldEntries.hpp - the field entries of a record's content, read back: the cursor that
// steps through them, the listing of a record's entries as a host walks them, and the
// search for the first entry of a field. The record assembly (RecordAssembly.hpp) writes
// what this reads; the loader, the bitmap decoder and the probe read through it.
//
// Every position is checked against the bytes given before it is read. A malformed
// entry throws FormatError whose text names the record (when the caller gives its
// index) and the byte: "record 12's field entry runs past the end of the record at
// byte 82". TryNext is the same step answering the fault instead of throwing, for the
// queries that must stay cheap when they fail.
#pragma once

#include "records/QuillforgeToolsUnit.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillforge {

// Bitmap sub-field IDs: a bitmap field's entry is preceded by its width, height, row
// bytes and (code, byte value) pairs under these IDs.
inline constexpr int kBitmapWidthId = 161;
inline constexpr int kBitmapHeightId = 162;
inline constexpr int kBitmapRowBytesId = 163;
inline constexpr int kBitmapCodeId = 164;
inline constexpr int kBitmapValueId = 165;
inline constexpr bool IsBitmapSubField(int id) noexcept { return id >= kBitmapWidthId && id <= kBitmapValueId; }

// One field entry: its ID (the type digit), where it starts in the record, its content.
struct FieldEntry {
    int id = 0;
    std::size_t offset = 0;
    std::string_view content;
};

// What is wrong with a field entry that the cursor refuses.
enum class EntryDamage : std::uint8_t {
    kNone,
    kHeadCut,     // the type and length bytes run past the end of the record
    kTypeZero,    // the type byte is 0x00
    kLengthZero,  // a length byte is 0x00
    kContentCut,  // the content runs past the end of the record
};

// The entry that starts at p (below record.size()), or what is wrong with it: three digit
// bytes, none 0x00, then content that fits in the record. Inline: every query walks
// through it.
inline EntryDamage EntryAt(std::string_view record, std::size_t p, FieldEntry& entry) noexcept {
    if (record.size() - p < 3) return EntryDamage::kHeadCut;
    const auto* b = reinterpret_cast<const unsigned char*>(record.data() + p);
    if (b[0] == 0) return EntryDamage::kTypeZero;
    if (b[1] == 0 || b[2] == 0) return EntryDamage::kLengthZero;
    const auto size = static_cast<std::size_t>((b[1] - 1) * kDigitBase + (b[2] - 1));
    if (size > record.size() - p - 3) return EntryDamage::kContentCut;
    entry.id = b[0] - 1;
    entry.offset = p;
    entry.content = std::string_view(record.data() + p + 3, size);
    return EntryDamage::kNone;
}

// The damage found at position p of record (TryNext's answer there): the byte it names.
std::size_t EntryDamageAt(std::string_view record, std::size_t p, EntryDamage damage) noexcept;
// Its words, without the record or the byte: "field entry runs past the end of the record".
std::string_view EntryDamageText(EntryDamage damage) noexcept;

// Text naming a record in error texts: "record 12's " for index 12, "the " for -1.
std::string RecordOwner(int recordIndex);
// The same appended to out, and a number in decimal: no allocation when out has the room.
void AppendRecordOwner(std::string& out, int recordIndex);
void AppendDecimal(std::string& out, std::int64_t n);
// The damage's words naming the record: "record 5's field entry runs past the end of the
// record".
std::string DamageText(EntryDamage damage, int recordIndex);

// Steps through a record's field entries: type (1 digit), length (2 digits), content.
// Only the record's bytes are read.
class FieldEntryCursor {
public:
    // record: a record's content; recordIndex names it in error texts (-1: no index).
    explicit FieldEntryCursor(std::string_view record, int recordIndex = -1) noexcept
        : record_(record), recordIndex_(recordIndex) {}

    bool AtEnd() const noexcept { return position_ >= record_.size(); }
    std::size_t Position() const noexcept { return position_; }

    // The entry at the position; the cursor moves past it. Throws FormatError, leaving
    // the position, when the type and length bytes or the content run past the end of
    // the record or a type or length byte is 0x00.
    FieldEntry Next();
    // Next without the exception: kNone and the entry, or the damage (the position stays;
    // EntryDamageAt says where). Allocates nothing.
    EntryDamage TryNext(FieldEntry& entry) noexcept {
        const EntryDamage damage = EntryAt(record_, position_, entry);
        if (damage == EntryDamage::kNone) position_ += 3 + entry.content.size();
        return damage;
    }

private:
    std::string_view record_;
    int recordIndex_;
    std::size_t position_ = 0;
};

// One entry of a record as the host walks it: every field entry in stored order except
// the bitmap sub-fields, which travel with the entry that follows them.
struct RecordEntry {
    int fieldId = 0;  // the stored ID; -1 when a damaged rest's type byte is not a digit
    std::size_t offset = 0;
    std::string_view content;
    std::string_view subFields;  // the sub-field entries (161 to 165) right before it
    std::size_t subFieldsOffset = 0;
    EntryDamage damage = EntryDamage::kNone;  // kNone, or why the record is damaged from offset on
    std::size_t damageOffset = 0;  // the byte that damage names
    bool Damaged() const noexcept { return damage != EntryDamage::kNone; }
};

// Field entry e of record as a RecordEntry, with the run of sub-field entries that starts
// at runStart and ends right before it when inRun.
inline RecordEntry AsRecordEntry(std::string_view record, const FieldEntry& e, bool inRun, std::size_t runStart) noexcept {
    RecordEntry r;
    r.fieldId = e.id;
    r.offset = e.offset;
    r.content = e.content;
    if (inRun) {
        r.subFields = record.substr(runStart, e.offset - runStart);
        r.subFieldsOffset = runStart;
    }
    return r;
}

// Hands each of the record's entries, in order, to visit(const RecordEntry&), which
// answers whether to go on. A damaged rest (an entry that FieldEntryCursor refuses) comes
// last, as one entry whose damage says why. Sub-field entries with no entry after them
// are not handed on. Allocates nothing and throws nothing of its own.
template <typename Visit>
void WalkRecordEntries(std::string_view record, Visit visit) {
    std::size_t p = 0;
    std::size_t runStart = 0;
    bool inRun = false;
    while (p < record.size()) {
        FieldEntry e;
        const EntryDamage damage = EntryAt(record, p, e);
        if (damage != EntryDamage::kNone) {
            RecordEntry rest;
            const auto type = static_cast<unsigned char>(record[p]);
            rest.fieldId = type == 0 ? -1 : type - 1;
            rest.offset = p;
            rest.content = record.substr(p);
            rest.damage = damage;
            rest.damageOffset = EntryDamageAt(record, p, damage);
            visit(static_cast<const RecordEntry&>(rest));
            return;
        }
        p += 3 + e.content.size();
        if (IsBitmapSubField(e.id)) {
            if (!inRun) runStart = e.offset;
            inRun = true;
            continue;
        }
        const RecordEntry r = AsRecordEntry(record, e, inRun, runStart);
        inRun = false;
        if (!visit(r)) return;
    }
}

// The record's entries (WalkRecordEntries) as a list.
std::vector<RecordEntry> ListRecordEntries(std::string_view record);

// The first entry with ID wantedId, with the sub-field entries right before it; nullopt
// when the record holds none. A sub-field ID is matched as an entry of its own. Throws
// FormatError when the walk meets a damaged entry before finding it.
std::optional<RecordEntry> FindRecordEntry(std::string_view record, int wantedId, int recordIndex);

}  // namespace quillforge

// FormatReader.cpp - the header, the field-entry cursor and the record walk.
#include "database/FormatReader.hpp"

#include "common/Errors.hpp"
#include "records/QuillforgeToolsUnit.hpp"

#include <algorithm>

namespace quillforge {
namespace {

std::string CutAtZero(std::string_view bytes) { return std::string(bytes.substr(0, bytes.find('\0'))); }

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

std::uint32_t BigEndianAt(std::string_view bytes, std::size_t offset, int width) noexcept {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
    return v;
}

DatabaseHeader ParseHeader(std::string_view h) {
    if (h.size() < pdb::kHeaderSize)
        throw FormatError("the file is shorter than the " + std::to_string(pdb::kHeaderSize) + "-byte header",
                          static_cast<std::int64_t>(h.size()));
    DatabaseHeader d;
    d.name = CutAtZero(h.substr(pdb::kNameOffset, pdb::kNameSize));
    d.attributes = static_cast<std::uint16_t>(BigEndianAt(h, pdb::kAttributesOffset, pdb::kAttributesSize));
    d.version = static_cast<std::uint16_t>(BigEndianAt(h, pdb::kVersionOffset, pdb::kVersionSize));
    d.creationDate = BigEndianAt(h, pdb::kCreationDateOffset, pdb::kCreationDateSize);
    d.modificationDate = BigEndianAt(h, pdb::kModificationDateOffset, pdb::kModificationDateSize);
    d.backupDate = BigEndianAt(h, pdb::kBackupDateOffset, pdb::kBackupDateSize);
    d.modificationNumber = BigEndianAt(h, pdb::kModificationNumberOffset, pdb::kModificationNumberSize);
    d.appInfo = BigEndianAt(h, pdb::kAppInfoOffset, pdb::kAppInfoSize);
    d.sortInfo = BigEndianAt(h, pdb::kSortInfoOffset, pdb::kSortInfoSize);
    d.type = CutAtZero(h.substr(pdb::kTypeOffset, pdb::kTypeSize));
    d.creator = CutAtZero(h.substr(pdb::kCreatorOffset, pdb::kCreatorSize));
    d.uniqueIdSeed = BigEndianAt(h, pdb::kUniqueIdSeedOffset, pdb::kUniqueIdSeedSize);
    d.nextRecordList = BigEndianAt(h, pdb::kNextRecordListOffset, pdb::kNextRecordListSize);
    d.recordCount = static_cast<std::uint16_t>(BigEndianAt(h, pdb::kRecordCountOffset, pdb::kRecordCountSize));
    return d;
}

std::vector<TRecordInfo> ParseRecordList(std::string_view list, std::size_t count, std::uint64_t fileSize) {
    if (list.size() < RecordListBytes(count))
        throw FormatError("the record list of " + std::to_string(count) + " records runs past the end of the file",
                          static_cast<std::int64_t>(pdb::kHeaderSize + list.size()));
    const auto offsetAt = [&](std::size_t i) -> std::int64_t {
        const std::uint32_t v = BigEndianAt(list, pdb::kRecordEntrySize * i, 4);
        if (v > 0x7FFFFFFFu)
            throw FormatError("record " + std::to_string(i) + "'s offset " + std::to_string(v) + " does not fit 31 bits",
                              static_cast<std::int64_t>(pdb::kHeaderSize + pdb::kRecordEntrySize * i));
        return v;
    };
    std::vector<TRecordInfo> records;
    records.reserve(count);
    std::int64_t offset = count ? offsetAt(0) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Any size past 2^32 gives a Length that is refused below; the cap only keeps the
        // conversion defined.
        const std::int64_t nextStart =
            i + 1 < count ? offsetAt(i + 1) : static_cast<std::int64_t>(std::min<std::uint64_t>(fileSize, std::uint64_t{1} << 40));
        const std::int64_t length = nextStart - offset - 1;
        if (length > 0x7FFFFFFF || length < -0x7FFFFFFF - 1)
            throw FormatError("record " + std::to_string(i) + "'s length does not fit 32 bits",
                              static_cast<std::int64_t>(pdb::kHeaderSize + pdb::kRecordEntrySize * i));
        records.emplace_back(static_cast<std::int32_t>(offset), static_cast<std::int32_t>(length));
        offset = nextStart;
    }
    return records;
}

std::vector<SystemRecordField> ParseSystemRecord(std::string_view record) {
    // An entry that does not fit in the record is a malformed file, not a name to
    // complete from whatever follows.
    std::vector<SystemRecordField> fields;
    std::size_t p = 0;
    while (p < record.size()) {
        const std::string field = "the system record's field " + std::to_string(fields.size());
        if (record.size() - p < 2) throw FormatError(field + " runs past the end of the record", static_cast<std::int64_t>(p));
        std::int32_t kind = 0;
        std::int32_t nameLength = 0;
        try {
            kind = DigitsToInt(record, p, 1);
        } catch (const FormatError&) {
            throw FormatError(field + " has the kind byte 0x00, which is not a digit", static_cast<std::int64_t>(p));
        }
        try {
            nameLength = DigitsToInt(record, p + 1, 1);
        } catch (const FormatError&) {
            throw FormatError(field + " has the name length byte 0x00, which is not a digit",
                              static_cast<std::int64_t>(p + 1));
        }
        const auto length = static_cast<std::size_t>(nameLength);
        if (length > record.size() - p - 2)
            throw FormatError(field + "'s name runs past the end of the record", static_cast<std::int64_t>(p + 2));
        const std::string_view name = record.substr(p + 2, length);
        // The kind digit is kept as the byte it decodes to; a kind other than 0, 1 or 2
        // is a field of no kind that every query refuses.
        fields.push_back(SystemRecordField{CutAtZero(name), static_cast<std::uint8_t>(kind)});
        p += 2 + length;
    }
    return fields;
}

std::string RecordOwner(int recordIndex) {
    return recordIndex < 0 ? std::string("the ") : "record " + std::to_string(recordIndex) + "'s ";
}

namespace {

// The checks of FieldEntryCursor::Next, out of line so that its common case stays small:
// the entry at p, or a FormatError that says what is wrong with it.
[[gnu::noinline]] FieldEntry CheckedEntry(std::string_view record, int recordIndex, std::size_t p) {
    const auto bad = [&](const std::string& what, std::size_t at) {
        return FormatError(RecordOwner(recordIndex) + what, static_cast<std::int64_t>(at));
    };
    if (record.size() - p < 3) throw bad("field entry's type and length run past the end of the record", p);
    std::int32_t id = 0;
    std::int32_t length = 0;
    try {
        id = ShortDigitsToInt(record, p, 1);
        length = ShortDigitsToInt(record, p + 1, 2);
    } catch (const FormatError& e) {
        throw bad(std::string(e.offset() == static_cast<std::int64_t>(p) ? "field entry's type" : "field entry's length") +
                      " holds the byte 0x00, which is not a digit",
                  static_cast<std::size_t>(e.offset()));
    }
    const auto size = static_cast<std::size_t>(length);
    if (size > record.size() - p - 3) throw bad("field entry runs past the end of the record", p);
    return FieldEntry{id, p, record.substr(p + 3, size)};
}

}  // namespace

FieldEntry FieldEntryCursor::Next() {
    const std::size_t p = position_;
    // The common case first: three digit bytes, none 0x00 (ShortDigitsToInt's rule), and
    // content that fits; anything else goes to the checks that say what is wrong.
    if (record_.size() - p >= 3) {
        const auto* b = reinterpret_cast<const unsigned char*>(record_.data() + p);
        if (b[0] != 0 && b[1] != 0 && b[2] != 0) {
            const auto size = static_cast<std::size_t>((b[1] - 1) * kDigitBase + (b[2] - 1));
            if (size <= record_.size() - p - 3) {
                position_ = p + 3 + size;
                return FieldEntry{b[0] - 1, p, std::string_view(record_.data() + p + 3, size)};
            }
        }
    }
    FieldEntry e = CheckedEntry(record_, recordIndex_, p);
    position_ = p + 3 + e.content.size();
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

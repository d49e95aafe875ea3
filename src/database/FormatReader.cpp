// FormatReader.cpp - the header, the record list and the system record.
#include "database/FormatReader.hpp"

#include "common/Errors.hpp"
#include "records/QuillforgeToolsUnit.hpp"

#include <algorithm>

namespace quillforge {
namespace {

// Turns raw bytes into header fields, record positions and field descriptions, keeping no state
// between calls. The header comes first, since its record count says how many list entries to
// read; the list gives each record's place, and record 0's content can then be parsed as the
// system record. Each parser checks sizes before it reads and throws FormatError with the byte
// position of the fault. Stored texts are cut at their first zero byte and copied, so the results
// do not depend on the input bytes.
std::string CutAtZero(std::string_view bytes) { return std::string(bytes.substr(0, bytes.find('\0'))); }

}  // namespace

DatabaseHeader ParseHeader(std::string_view h) {
    // Checked once for all the reads below, as BigEndianAt does no checking of its own. The
    // position reported is where the bytes ended.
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
    // Makes every read in offsetAt valid, the last entry's included: only its 4 offset bytes have
    // to be there.
    if (list.size() < RecordListBytes(count))
        throw FormatError("the record list of " + std::to_string(count) + " records runs past the end of the file",
                          static_cast<std::int64_t>(pdb::kHeaderSize + list.size()));
    const auto offsetAt = [&](std::size_t i) -> std::int64_t {
        const std::uint32_t v = BigEndianAt(list, pdb::kRecordEntrySize * i, 4);
        // Offsets are kept as signed 32-bit numbers, so 0x80000000 and above are refused here
        // before the narrowing below.
        if (v > 0x7FFFFFFFu)
            throw FormatError("record " + std::to_string(i) + "'s offset " + std::to_string(v) + " does not fit 31 bits",
                              static_cast<std::int64_t>(pdb::kHeaderSize + pdb::kRecordEntrySize * i));
        return v;
    };
    std::vector<TRecordInfo> records;
    records.reserve(count);
    // With no records the list may be empty, so entry 0 is read only when it exists. From here
    // each offset is read once: a record's nextStart becomes the offset of the one after it.
    std::int64_t offset = count ? offsetAt(0) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Any size past 2^32 gives a Length that is refused below; the cap only keeps the
        // conversion defined.
        const std::int64_t nextStart =
            i + 1 < count ? offsetAt(i + 1) : static_cast<std::int64_t>(std::min<std::uint64_t>(fileSize, std::uint64_t{1} << 40));
        // The 1 is the zero byte that ends the record: one at 96 followed by one at 101 has 4
        // bytes of content. Two equal offsets give -1, and descending ones a lower number, which
        // is kept.
        const std::int64_t length = nextStart - offset - 1;
        // Two 31-bit offsets cannot differ by enough to fail this, even at the extreme 0 -
        // 0x7FFFFFFF - 1; only the last record, measured against the file's size, can.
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
        // The kind and name length take a byte each, and both must be there before either is
        // decoded. The loop condition keeps the subtraction from wrapping.
        if (record.size() - p < 2) throw FormatError(field + " runs past the end of the record", static_cast<std::int64_t>(p));
        std::int32_t kind = 0;
        std::int32_t nameLength = 0;
        try {
            // DigitsToInt's own error is caught and thrown anew so that the text names the field
            // and the position of the kind byte.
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
        // Written as a subtraction from the bytes left, which the check above keeps from going
        // below 0. A length equal to what is left is allowed, so a name may end with the record.
        if (length > record.size() - p - 2)
            throw FormatError(field + "'s name runs past the end of the record", static_cast<std::int64_t>(p + 2));
        const std::string_view name = record.substr(p + 2, length);
        // The kind digit is kept as the byte it decodes to; a kind other than 0, 1 or 2
        // is a field of no kind that every query refuses.
        fields.push_back(SystemRecordField{CutAtZero(name), static_cast<std::uint8_t>(kind)});
        // Steps by the stored length, not by that of the cut name; otherwise bytes after a zero
        // inside a name would be read as the next entry.
        p += 2 + length;
    }
    return fields;
}

}  // namespace quillforge

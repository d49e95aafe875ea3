// Probe.cpp - the verdict on a file: header plausibility, record list, system record and
// the field entries of each record, in that order, each step only when the last allows it.
#include "database/Probe.hpp"

#include "common/Errors.hpp"
#include "database/FormatReader.hpp"
#include "database/PdbFormat.hpp"
#include "records/FieldDictionary.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace quillforge {
namespace {

// Attribute bits that Palm OS defines (dmHdrAttr...: resource 0x0001 to bundle 0x0800,
// and open 0x8000); the others are never set in a database.
constexpr std::uint16_t kDefinedAttributes = 0x8FFF;
constexpr std::uint16_t kResourceAttribute = 0x0001;
// The header fields up to the creator: the least a file cut inside its header must hold
// to be told from any other file.
constexpr std::size_t kTellableHeader = pdb::kCreatorOffset + pdb::kCreatorSize;

std::string ByteCount(std::uint64_t n) { return Thousands(n) + (n == 1 ? " byte" : " bytes"); }
std::string Records(std::uint64_t n) { return Thousands(n) + (n == 1 ? " record" : " records"); }

// A type or creator field: printable ASCII, then NULs (none, or all four).
bool PlausibleCode(std::string_view field) {
    std::size_t i = 0;
    while (i < field.size() && field[i] >= 0x20 && field[i] <= 0x7E) ++i;
    for (std::size_t j = i; j < field.size(); ++j)
        if (field[j] != 0) return false;
    return true;
}

std::string Code(std::string_view field) {
    const std::string text(field.substr(0, field.find('\0')));
    return text.empty() ? std::string("none") : "'" + text + "'";
}

std::string Codes(std::string_view head) {
    return "type " + Code(head.substr(pdb::kTypeOffset, pdb::kTypeSize)) + ", creator " +
           Code(head.substr(pdb::kCreatorOffset, pdb::kCreatorSize));
}

// Why the header's first kTellableHeader bytes are no Palm database header; empty when
// they may be one.
std::string ImplausibleHeader(std::string_view head) {
    const std::string_view name = head.substr(pdb::kNameOffset, pdb::kNameSize);
    const std::size_t nul = name.find('\0');
    if (nul == std::string_view::npos) return "its first 32 bytes hold no NUL-terminated name";
    for (std::size_t i = 0; i < nul; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F)
            return "its name field holds the control byte 0x" + std::string(1, "0123456789ABCDEF"[c >> 4]) +
                   std::string(1, "0123456789ABCDEF"[c & 15]) + " at byte " + std::to_string(i);
    }
    const auto attributes = static_cast<std::uint16_t>(BigEndianAt(head, pdb::kAttributesOffset, pdb::kAttributesSize));
    if ((attributes & ~kDefinedAttributes) != 0)
        return "its attributes use bits that Palm OS does not define (at byte " + std::to_string(pdb::kAttributesOffset) + ")";
    if (!PlausibleCode(head.substr(pdb::kTypeOffset, pdb::kTypeSize)))
        return "its type (bytes 60 to 63) is not four letters";
    if (!PlausibleCode(head.substr(pdb::kCreatorOffset, pdb::kCreatorSize)))
        return "its creator (bytes 64 to 67) is not four letters";
    return {};
}

// The marks this library's writer leaves in a header: the filler text after the name, or
// its attributes and modification number. A file laid out by hand with no type and no
// creator counts too: no program's database goes without them.
bool WrittenByThisLibrary(std::string_view head, const DatabaseHeader& header) {
    const std::string_view name = head.substr(pdb::kNameOffset, pdb::kNameSize);
    const std::size_t nul = name.find('\0');
    if (nul != std::string_view::npos && nul + 1 < name.size()) {
        const std::string_view rest = name.substr(nul + 1);
        if (pdb::kNameFiller.substr(0, rest.size()) == rest) return true;
    }
    if (header.attributes == pdb::kAttributes && header.modificationNumber == pdb::kModificationNumber) return true;
    return header.type.empty() && header.creator.empty();
}

ProbeResult Verdict(ProbeKind kind, std::string sentence) { return ProbeResult{kind, std::move(sentence)}; }

std::string ReadBytes(platform::InputFile& file, std::uint64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    bytes.resize(file.ReadAt(offset, bytes.data(), size));
    return bytes;
}

}  // namespace

ProbeResult Probe(platform::InputFile& file) {
    const std::uint64_t size = file.Size();
    if (size == 0) return Verdict(ProbeKind::Empty, "an empty file (0 bytes)");

    const std::string head = ReadBytes(file, 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, pdb::kHeaderSize)));
    if (head.size() < kTellableHeader)
        return Verdict(ProbeKind::NotPalm, "not a Palm database: " + ByteCount(head.size()) + ", shorter than the " +
                                               std::to_string(pdb::kHeaderSize) + "-byte header of one");
    if (const std::string why = ImplausibleHeader(head); !why.empty())
        return Verdict(ProbeKind::NotPalm, "not a Palm database: " + why);
    if (head.size() < pdb::kHeaderSize)
        return Verdict(ProbeKind::Damaged, "a Palm database cut short: the file ends at byte " +
                                               std::to_string(head.size()) + ", inside the " +
                                               std::to_string(pdb::kHeaderSize) + "-byte header");

    const DatabaseHeader header = ParseHeader(head);
    const std::size_t count = header.recordCount;
    if ((header.attributes & kResourceAttribute) != 0)
        return Verdict(ProbeKind::Resource, "a Palm resource database (" + Codes(head) + ", " +
                                                (count == 1 ? "1 resource" : Thousands(count) + " resources") +
                                                "): an application or its resources, as a .prc file holds them, "
                                                "not a record database");
    if (count == 0)
        return Verdict(ProbeKind::NoRecords,
                       "a Palm record database (" + Codes(head) + ") that holds no record, not even a list of fields");

    // The record list: every offset, up to the last one's (RecordListBytes).
    const std::uint64_t listEnd = pdb::kHeaderSize + RecordListBytes(count);
    const std::string list = ReadBytes(file, pdb::kHeaderSize, RecordListBytes(count));
    const std::size_t complete = list.size() < 4 ? 0 : (list.size() - 4) / pdb::kRecordEntrySize + 1;
    if (complete > 0 && BigEndianAt(list, 0, 4) < listEnd)
        return Verdict(ProbeKind::NotPalm, "not a Palm database: its first record would start at byte " +
                                               std::to_string(BigEndianAt(list, 0, 4)) + ", inside the header and the list of " +
                                               Records(count) + " that end at byte " + std::to_string(listEnd));
    if (list.size() < RecordListBytes(count))
        return Verdict(ProbeKind::Damaged, "a Palm database cut short: its list of " + Records(count) + " needs " +
                                               ByteCount(listEnd) + " and the file holds " + ByteCount(size));
    std::vector<TRecordInfo> records;
    try {
        records = ParseRecordList(list, count, size);
    } catch (const FormatError& e) {
        return Verdict(ProbeKind::Damaged, std::string("a damaged Palm database: ") + e.what());
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TRecordInfo& r = records[i];
        const std::string record = "record " + std::to_string(i);
        if (static_cast<std::uint64_t>(r.Offset()) >= size)
            return Verdict(ProbeKind::Damaged, "a Palm database cut short: " + record + " starts at byte " +
                                                   std::to_string(r.Offset()) + ", past the end of the " +
                                                   Thousands(size) + "-byte file");
        if (r.Length() < 0)
            return Verdict(ProbeKind::Damaged, "a damaged Palm database: " + record + ", at byte " +
                                                   std::to_string(r.Offset()) +
                                                   ", ends before it starts (the record after it starts earlier)");
        if (r.Length() > static_cast<std::int32_t>(kRecordBufferSize))
            return Verdict(ProbeKind::Damaged, "a damaged Palm database: " + record + " holds " + ByteCount(r.Length()) +
                                                   ", more than the " + Thousands(kRecordBufferSize) +
                                                   " a record can hold (at byte " + std::to_string(r.Offset()) + ")");
    }

    // Each record's bytes through a window of the file that moves forward: the records
    // follow one another, so a window read holds many of them. A record that the window
    // does not hold whole starts the next read; near the file's end the bytes may be fewer
    // than the record's length, which the callers tell as a file cut short.
    constexpr std::size_t kWindow = std::size_t{1} << 16;
    std::string window;
    std::uint64_t windowStart = 0;
    const auto content = [&](std::size_t i) -> std::string_view {
        const TRecordInfo& r = records[i];
        if (r.Length() <= 0) return {};
        const auto offset = static_cast<std::uint64_t>(r.Offset());
        const auto length = static_cast<std::size_t>(r.Length());
        if (offset < windowStart || offset - windowStart + length > window.size()) {
            window = ReadBytes(file, offset, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                 std::max(kWindow, length), size - offset)));
            windowStart = offset;
        }
        return std::string_view(window).substr(static_cast<std::size_t>(offset - windowStart), length);
    };
    const bool ours = WrittenByThisLibrary(head, header);
    const std::string other = "a Palm record database of another program (" + Codes(head) + ", " + Records(count) +
                              "), not in Quillforge's field format: ";
    std::vector<SystemRecordField> fields;
    try {
        fields = ParseSystemRecord(content(0));
    } catch (const FormatError& e) {
        const std::string where = e.detail() + " at byte " + std::to_string(e.offset()) + " of record 0 (byte " +
                                  std::to_string(records[0].Offset() + e.offset()) + " of the file)";
        if (ours) return Verdict(ProbeKind::Damaged, "a Quillforge database whose list of fields is damaged: " + where);
        return Verdict(ProbeKind::Other, other + "its first record is no list of fields (" + where + ")");
    }
    if (fields.empty() && !ours && count > 1)
        return Verdict(ProbeKind::Other, other + "its first record, where the list of fields stands, is empty");
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].kind <= 2) continue;
        const std::string why = "field " + std::to_string(f) + " of its list of fields has the kind " +
                                std::to_string(fields[f].kind) + ", not 0, 1 or 2";
        if (ours) return Verdict(ProbeKind::Damaged, "a Quillforge database whose list of fields is damaged: " + why);
        return Verdict(ProbeKind::Other, other + why);
    }

    for (std::size_t i = 1; i < records.size(); ++i) {
        const std::string_view bytes = content(i);
        if (bytes.size() != static_cast<std::size_t>(std::max<std::int32_t>(records[i].Length(), 0)))
            return Verdict(ProbeKind::Damaged, "a Palm database cut short: record " + std::to_string(i) +
                                                   " runs past the end of the file");
        // A damaged rest is the walk's last entry.
        RecordEntry bad;
        WalkRecordEntries(bytes, [&](const RecordEntry& e) {
            if (e.Damaged()) bad = e;
            return true;
        });
        if (bad.Damaged()) {
            const std::string where = DamageText(bad.damage, static_cast<int>(i)) + " at byte " + std::to_string(bad.damageOffset) + " (byte " +
                                      std::to_string(records[i].Offset() + bad.damageOffset) + " of the file)";
            if (!ours) return Verdict(ProbeKind::Other, other + where);
            return Verdict(ProbeKind::Damaged, "a damaged Quillforge database: " + where);
        }
    }
    const std::size_t user = count - 1;
    return Verdict(ProbeKind::Quillforge,
                   "a Quillforge database (" + Codes(head) + ") of " +
                       (fields.size() == 1 ? std::string("1 field") : Thousands(fields.size()) + " fields") + " and " +
                       (user == 0 ? std::string("no record besides the list of fields") : Records(user)));
}

ProbeResult ProbeFile(platform::FileSystem& files, const std::string& path) {
    if (path.empty()) throw FileError(path, "open", FileProblem::Missing);
    const std::unique_ptr<platform::InputFile> file = files.OpenSharedReadWrite(path);
    return Probe(*file);
}

}  // namespace quillforge

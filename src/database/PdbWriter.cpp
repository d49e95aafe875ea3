// PdbWriter.cpp - the .pdb writer.
#include "database/PdbWriter.hpp"

#include "platform/AtomicFile.hpp"
#include "common/Errors.hpp"
#include "database/PdbFormat.hpp"
#include "records/QuillforgeToolsUnit.hpp"

#include <algorithm>
#include <cstring>

namespace quillforge {
namespace {

// Folder and drive separators, on every system: Windows takes "/" beside "\".
bool IsSeparator(char c) { return c == '\\' || c == ':' || c == '/'; }

// value as a big-endian number of size bytes at offset (a date past 2^31 keeps its bytes
// through the signed argument: IntToBytes works modulo 256^size).
void PutNumber(Bytes& header, std::size_t offset, std::size_t size, std::uint32_t value) {
    header.replace(offset, size, IntToBytes(static_cast<std::int32_t>(value), static_cast<int>(size)));
}

// text at offset, cut to size bytes or filled up to them with pad.
void PutText(Bytes& header, std::size_t offset, std::size_t size, std::string_view text, char pad) {
    for (std::size_t i = 0; i < size; ++i) header[offset + i] = i < text.size() ? text[i] : pad;
}

// The 78-byte header, each value put at its field's offset.
Bytes Header(const DatabaseIdentity& identity, std::uint32_t date, std::size_t recordCount) {
    using namespace pdb;
    Bytes header(kHeaderSize, '\0');
    PutText(header, kNameOffset, kNameSize, HeaderNameField(identity.dbName), '\0');
    PutNumber(header, kAttributesOffset, kAttributesSize, kAttributes);
    PutNumber(header, kVersionOffset, kVersionSize, 0);
    PutNumber(header, kCreationDateOffset, kCreationDateSize, date);
    PutNumber(header, kModificationDateOffset, kModificationDateSize, date);
    PutNumber(header, kBackupDateOffset, kBackupDateSize, date);
    PutNumber(header, kModificationNumberOffset, kModificationNumberSize, kModificationNumber);
    PutNumber(header, kAppInfoOffset, kAppInfoSize, 0);
    PutNumber(header, kSortInfoOffset, kSortInfoSize, 0);
    PutText(header, kTypeOffset, kTypeSize, identity.type, ' ');
    PutText(header, kCreatorOffset, kCreatorSize, identity.creator, ' ');
    PutNumber(header, kUniqueIdSeedOffset, kUniqueIdSeedSize, 0);
    PutNumber(header, kNextRecordListOffset, kNextRecordListSize, 0);
    PutNumber(header, kRecordCountOffset, kRecordCountSize, static_cast<std::uint32_t>(recordCount));
    return header;
}

}  // namespace

std::string ReplaceExtension(std::string_view fileName, std::string_view extension) {
    for (std::size_t i = fileName.size(); i-- > 0;) {
        const char c = fileName[i];
        if (c == '.') return std::string(fileName.substr(0, i)) + std::string(extension);
        if (IsSeparator(c)) break;
    }
    return std::string(fileName) + std::string(extension);
}

std::string HeaderName(std::string_view dbName) {
    std::string_view name = dbName;
    for (std::size_t i = name.size(); i-- > 0;) {
        if (IsSeparator(name[i])) {
            name = name.substr(i + 1);
            break;
        }
    }
    const std::size_t dot = name.find('.');
    if (dot != std::string_view::npos && dot >= 1) name = name.substr(0, dot);
    return std::string(Trim(name));
}

Bytes HeaderNameField(std::string_view dbName) {
    Bytes out = HeaderName(dbName);
    out.push_back('\0');
    out += pdb::kNameFiller;
    out.resize(pdb::kNameSize);
    return out;
}

static_assert(kMaxUserRecords + 1 == static_cast<std::size_t>(pdb::kMaxRecords));

int WriteDatabase(platform::FileSystem& files, const std::string& path, const DatabaseIdentity& identity,
                  std::uint32_t date, const Bytes& systemRecord, const RecordTable& records) {
    const std::size_t n = records.size() + 1;
    if (n > static_cast<std::size_t>(pdb::kMaxRecords))
        throw LimitError(std::to_string(n) + " records pass the file's limit of 65535");

    // Every offset must fit the signed 32-bit record list entry.
    std::uint64_t end = pdb::kHeaderSize + pdb::kRecordEntrySize * n + pdb::kGapSize + systemRecord.size() + 1;
    end += records.FileBytes().size();
    if (end > 0x7FFFFFFFu) throw LimitError("database file would pass 2 GiB");

    const Bytes header = Header(identity, date, n);

    // The record list goes out in blocks of entries written straight into the writer's
    // buffer (no list of the whole file's size to allocate and fault in), then the table's
    // bytes (every record with its zero byte) as they are: nothing is written per record.
    const std::string_view tableBytes = records.FileBytes();
    WriteFileAtomically(files, path, [&](BufferedWriter& out) {
        out.Write(header);
        // Each entry: the offset (4 bytes), the attributes (1) and unique ID i (3), all
        // big-endian, each half stored as one word. Record i from 2 begins where the
        // table's record i - 2 ends.
        const auto listEnd = static_cast<std::uint32_t>(pdb::kHeaderSize + pdb::kRecordEntrySize * n + pdb::kGapSize);
        const auto firstRecord = static_cast<std::uint32_t>(listEnd + systemRecord.size() + 1);
        const std::size_t* const ends = records.Ends().data();
        const auto put = [](char* at, std::uint32_t word) {
            const unsigned char bytes[4] = {static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
                                            static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
            std::memcpy(at, bytes, sizeof bytes);
        };
        constexpr std::size_t kBlock = 1024;  // entries
        for (std::size_t first = 0; first < n; first += kBlock) {
            const std::size_t count = std::min(kBlock, n - first);
            char* const block = out.Room(pdb::kRecordEntrySize * count);
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t i = first + k;
                const std::uint32_t offset =
                    i < 2 ? (i == 0 ? listEnd : firstRecord) : firstRecord + static_cast<std::uint32_t>(ends[i - 2]);
                put(block + pdb::kRecordEntrySize * k, offset);
                put(block + pdb::kRecordEntrySize * k + 4,
                    static_cast<std::uint32_t>(pdb::kRecordAttributes) << 24 | static_cast<std::uint32_t>(i));
            }
            out.Wrote(pdb::kRecordEntrySize * count);
        }
        out.Write(std::string_view("\0\0", pdb::kGapSize));
        out.Write(systemRecord);
        out.Write(std::string_view("\0", 1));
        out.Write(tableBytes);
    });
    return static_cast<int>(n);
}

}  // namespace quillforge

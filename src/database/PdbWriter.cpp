// PdbWriter.cpp - the .pdb writer.
#include "database/PdbWriter.hpp"

#include "common/AtomicFile.hpp"
#include "common/Errors.hpp"
#include "database/PdbFormat.hpp"

namespace quillforge {
namespace {

// Folder and drive separators, on every system: Windows takes "/" beside "\".
bool IsSeparator(char c) { return c == '\\' || c == ':' || c == '/'; }

Bytes UnsignedToBytes(std::uint32_t value) {
    Bytes out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xFFu);
    return out;
}

Bytes FourCharacters(std::string_view text) {
    Bytes out(text.substr(0, 4));
    out.resize(4, ' ');
    return out;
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

    Bytes header;
    header.reserve(pdb::kHeaderSize);
    header += HeaderNameField(identity.dbName);
    header += IntToBytes(pdb::kAttributes, 2);
    header += IntToBytes(0, 2);
    header += UnsignedToBytes(date);
    header += UnsignedToBytes(date);
    header += UnsignedToBytes(date);
    header += IntToBytes(pdb::kModificationNumber, 4);
    header += IntToBytes(0, 4);
    header += IntToBytes(0, 4);
    header += FourCharacters(identity.type);
    header += FourCharacters(identity.creator);
    header += IntToBytes(0, 4);
    header += IntToBytes(0, 4);
    header += IntToBytes(static_cast<std::int32_t>(n), 2);

    // The record list is made in one buffer, then the table's bytes (every record with its
    // zero byte) go out as they are: a handful of large writes, nothing per record.
    std::string list(pdb::kRecordEntrySize * n + pdb::kGapSize, '\0');
    auto offset = static_cast<std::uint32_t>(pdb::kHeaderSize + list.size());
    const std::string_view tableBytes = records.FileBytes();
    for (std::size_t i = 0; i < n; ++i) {
        // Offset (4 bytes), attributes (1), unique ID i (3), all big-endian.
        char* entry = list.data() + pdb::kRecordEntrySize * i;
        entry[0] = static_cast<char>(offset >> 24);
        entry[1] = static_cast<char>(offset >> 16);
        entry[2] = static_cast<char>(offset >> 8);
        entry[3] = static_cast<char>(offset);
        entry[4] = static_cast<char>(pdb::kRecordAttributes);
        entry[5] = static_cast<char>(i >> 16);
        entry[6] = static_cast<char>(i >> 8);
        entry[7] = static_cast<char>(i);
        const std::size_t size = i == 0 ? systemRecord.size() : records[i - 1].Size();
        offset += static_cast<std::uint32_t>(size + 1);
    }

    WriteFileAtomically(files, path, [&](BufferedWriter& out) {
        out.Write(header);
        out.Write(list);
        out.Write(systemRecord);
        out.Write(std::string_view("\0", 1));
        out.Write(tableBytes);
    });
    return static_cast<int>(n);
}

}  // namespace quillforge

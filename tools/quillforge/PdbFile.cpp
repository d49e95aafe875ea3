// PdbFile.cpp - bounded reading of the header, the record list, the system record and
// the field entries of a record.
#include "PdbFile.hpp"

#include "Files.hpp"
#include "LibraryCalls.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace qftool {
namespace {

// Decodes a Palm database file held whole in memory. The constructor checks the size, reads the
// header and collects the record offsets without judging them; Record tests an offset later, when
// it cuts out the content. Fields parses record 0 obtained that way, whereas Entries is static and
// parses content the caller passes in. PalmDateText stands apart and turns a date in seconds into
// text.
constexpr std::size_t kHeaderSize = 78;
constexpr std::size_t kRecordEntrySize = 8;
// The largest file the format allows: 65,535 records of 5,121 bytes, their list and header.
constexpr std::uint64_t kMaxFileSize = 80ull + 8ull * 65535 + 65535ull * 5122;

// Reads n bytes, most significant first: 01 02 gives 258. The caller must have checked that they
// exist, as the index is not tested here. The cast keeps bytes from 128 up from turning negative.
std::uint32_t Big(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// One digit: the byte minus 1 (a zero byte decodes to -1, which no length may be).
int Digit(unsigned char byte) { return static_cast<int>(byte) - 1; }

}  // namespace

PdbFile::PdbFile(const std::string& path) {
    try {
        bytes_ = ReadRegularFile(path, kMaxFileSize);
    } catch (const ToolError& e) {
        // The size limit is recognised by these words in the message, so the test depends on their
        // wording; other failures pass through unchanged.
        if (std::string(e.what()).find("more than") == std::string::npos) throw;
        throw ToolError(path + ": not a Palm database of this format (more than the " + std::to_string(kMaxFileSize) +
                        " bytes the format can hold)");
    }

    // The fixed offsets read below reach up to byte 77, so this test has to come first.
    if (bytes_.size() < kHeaderSize)
        throw ToolError(path + ": not a Palm database (" + std::to_string(bytes_.size()) +
                        " bytes, shorter than the 78-byte header)");
    const std::string nameField = bytes_.substr(0, 32);
    // Without a zero byte find gives npos, and all 32 bytes become the name.
    header_.name = nameField.substr(0, nameField.find('\0'));
    header_.attributes = static_cast<std::uint16_t>(Big(bytes_, 32, 2));
    header_.version = static_cast<std::uint16_t>(Big(bytes_, 34, 2));
    header_.created = Big(bytes_, 36, 4);
    header_.modified = Big(bytes_, 40, 4);
    header_.backedUp = Big(bytes_, 44, 4);
    header_.modificationNumber = Big(bytes_, 48, 4);
    header_.appInfo = Big(bytes_, 52, 4);
    header_.sortInfo = Big(bytes_, 56, 4);
    header_.type = bytes_.substr(60, 4);
    header_.creator = bytes_.substr(64, 4);
    header_.uniqueIdSeed = Big(bytes_, 68, 4);
    header_.recordCount = static_cast<std::uint16_t>(Big(bytes_, 76, 2));

    const std::size_t listEnd = kHeaderSize + kRecordEntrySize * header_.recordCount;
    if (listEnd > bytes_.size())
        throw ToolError(path + ": not a Palm database (its list of " + std::to_string(header_.recordCount) +
                        " records runs past the end of the file)");
    offsets_.reserve(header_.recordCount);
    // Only the first 4 bytes of each 8-byte list entry are kept.
    for (std::size_t i = 0; i < header_.recordCount; ++i) offsets_.push_back(Big(bytes_, kHeaderSize + 8 * i, 4));
}

std::string PdbFile::Record(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= offsets_.size())
        throw ToolError("record " + std::to_string(index) + " is not in the file");
    const std::uint64_t start = offsets_[static_cast<std::size_t>(index)];
    const std::uint64_t next =
        static_cast<std::size_t>(index) + 1 < offsets_.size() ? offsets_[static_cast<std::size_t>(index) + 1] : bytes_.size();
    // For offsets 100 and 110 the length is 9, as the byte before the next record is left out.
    // Testing first keeps the unsigned subtraction below from wrapping.
    if (next <= start + 1) return {};  // no content (or a list out of order)
    const std::uint64_t length = next - start - 1;
    // Holds only when the next record's offset lies beyond the file; the last record is bounded by
    // the file's size.
    if (start + length > bytes_.size())
        throw ToolError("record " + std::to_string(index) + " runs past the end of the file");
    return bytes_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
}

std::vector<SystemField> PdbFile::Fields() const {
    std::vector<SystemField> fields;
    if (offsets_.empty()) return fields;
    const std::string content = Record(0);
    std::size_t p = 0;
    while (p < content.size()) {
        if (p + 2 > content.size()) throw ToolError("the system record ends inside a field");
        const int kind = Digit(static_cast<unsigned char>(content[p]));
        const int length = Digit(static_cast<unsigned char>(content[p + 1]));
        // The sign is tested first, since a length of -1 would become a huge size_t.
        if (length < 0 || p + 2 + static_cast<std::size_t>(length) > content.size())
            throw ToolError("the system record is malformed at byte " + std::to_string(p + 1));
        std::string name = content.substr(p + 2, static_cast<std::size_t>(length));
        name = name.substr(0, name.find('\0'));
        fields.push_back(SystemField{static_cast<int>(fields.size()), kind, std::move(name)});
        // Moves on by the stored length, not by that of the name cut at its zero byte, and by at
        // least 2, so the loop ends.
        p += 2 + static_cast<std::size_t>(length);
    }
    return fields;
}

std::vector<FieldEntry> PdbFile::Entries(const std::string& content) {
    std::vector<FieldEntry> entries;
    std::size_t p = 0;
    while (p < content.size()) {
        if (p + 3 > content.size()) throw ToolError("a field entry is cut short at byte " + std::to_string(p));
        const int id = Digit(static_cast<unsigned char>(content[p]));
        const int high = Digit(static_cast<unsigned char>(content[p + 1]));
        const int low = Digit(static_cast<unsigned char>(content[p + 2]));
        if (high < 0 || low < 0) throw ToolError("a field entry has a malformed length at byte " + std::to_string(p));
        // The two digits count in base 225: bytes 3 and 11 give digits 2 and 10, so the length is
        // 2 * 225 + 10 = 460.
        const std::size_t length = static_cast<std::size_t>(high) * 225 + static_cast<std::size_t>(low);
        if (p + 3 + length > content.size())
            throw ToolError("a field entry runs past the end of its record at byte " + std::to_string(p));
        // The offset counts from the start of content, not of the file; a zero ID byte is passed
        // on as -1.
        entries.push_back(FieldEntry{id, p + 3, length});
        p += 3 + length;
    }
    return entries;
}

std::string PalmDateText(std::uint32_t seconds) {
    if (seconds == 0) return "never";
    // Days since 1904-01-01 to a civil date (Howard Hinnant's days_from_civil inverse),
    // with no time zone: the file holds local time already.
    const std::int64_t days1904 = seconds / 86400;
    const std::uint32_t rest = seconds % 86400;
    // Shifts to days since 0000-03-01, so that a leap day falls at the end of its year. For
    // 1970-01-01, days1904 is 24,107 and z is 719,468.
    std::int64_t z = days1904 - 24107 + 719468;  // 1904-01-01 is 24,107 days before 1970-01-01
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Continuing that example, era is 4 and doe 135,080, which give yoe 369 and doy 306.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Counts months from March, so the example's 10 is January. January and February belong to the
    // next calendar year, hence the 1 added below: 369 + 1600 + 1 = 1970.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[80];
    // A rest of 80,000 seconds prints as 22:13:20.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02u:%02u:%02u", static_cast<int>(year), static_cast<int>(month),
                  static_cast<int>(day), rest / 3600, rest / 60 % 60, rest % 60);
    return text;
}

}  // namespace qftool

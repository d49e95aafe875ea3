// BitmapDecoder.cpp - walking record entries for bitmap groups and undoing the run-length
// compression.
#include "bitmap/BitmapDecoder.hpp"

#include "bitmap/BitmapField.hpp"
#include "common/Errors.hpp"
#include "records/QuillforgeToolsUnit.hpp"

#include <array>
#include <optional>
#include <string>

namespace quillforge {
namespace {

constexpr std::uint64_t kMostPackedPerDataByte = kMaxRunCount / 2;

FormatError Bad(const std::string& what, std::size_t offset) {
    return FormatError(what, static_cast<std::int64_t>(offset));
}

unsigned ByteAt(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// Reads the sub-field entries of one group: 161 width, 162 height, 163 row bytes, then
// (164 code, 165 value) pairs. Positions in errors are base + the entry's offset.
class SubFieldReader {
public:
    SubFieldReader(int recordIndex, std::size_t base) : owner_(RecordOwner(recordIndex)), base_(base) {}

    // A numeric entry's value, 0 to 2147483647, through the one digit decoder.
    std::uint32_t Number(const FieldEntry& e) const {
        if (e.content.empty() || e.content.size() > 5)
            throw Fail("bitmap sub-field " + std::to_string(e.id) + " holds " + std::to_string(e.content.size()) +
                           " bytes, not a number of 1 to 5 digits",
                       e.offset);
        try {
            return static_cast<std::uint32_t>(DigitsToInt(e.content, 0, e.content.size()));
        } catch (const FormatError&) {
            throw Fail("bitmap sub-field " + std::to_string(e.id) + " holds the byte 0x00, which is not a digit",
                       e.offset);
        } catch (const OverflowError&) {
            throw Fail("bitmap sub-field " + std::to_string(e.id) + " passes 2147483647", e.offset);
        }
    }

    std::uint32_t Side(const FieldEntry& e) const {
        const std::uint32_t v = Number(e);
        if (v == 0 || v > 65535) throw Fail("bitmap side of " + std::to_string(v) + " pixels", e.offset);
        return v;
    }

    // The group of these sub-field entries (data and field ID left to the caller).
    BitmapGroup Group(std::string_view subFields) const {
        enum class Expect { Width, Height, RowBytes, CodeOrEnd, Value };
        BitmapGroup g;
        g.offset = base_;
        Expect expect = Expect::Width;
        std::array<bool, 256> seen{};
        FieldEntryCursor cursor(subFields);
        while (!cursor.AtEnd()) {
            const FieldEntry e = cursor.Next();
            if (e.id == kBitmapWidthId && expect == Expect::Width) {
                g.width = Side(e);
                expect = Expect::Height;
            } else if (e.id == kBitmapHeightId && expect == Expect::Height) {
                g.height = Side(e);
                expect = Expect::RowBytes;
            } else if (e.id == kBitmapRowBytesId && expect == Expect::RowBytes) {
                g.rowBytes = Number(e);
                if (g.rowBytes < (g.width + 7) / 8 || g.rowBytes > 65535)
                    throw Fail(std::to_string(g.rowBytes) + " row bytes for a bitmap width of " + std::to_string(g.width),
                               e.offset);
                expect = Expect::CodeOrEnd;
            } else if (e.id == kBitmapCodeId && expect == Expect::CodeOrEnd) {
                const std::uint32_t code = Number(e);
                if (code == 0 || code > 255) throw Fail("bitmap code " + std::to_string(code), e.offset);
                if (seen[code]) throw Fail("bitmap code " + std::to_string(code) + " given twice", e.offset);
                seen[code] = true;
                g.codes.push_back(BitmapCode{static_cast<std::uint8_t>(code), 0});
                expect = Expect::Value;
            } else if (e.id == kBitmapValueId && expect == Expect::Value) {
                const std::uint32_t value = Number(e);
                if (value > 255) throw Fail("bitmap byte value " + std::to_string(value), e.offset);
                g.codes.back().value = static_cast<std::uint8_t>(value);
                expect = Expect::CodeOrEnd;
            } else {
                throw Fail("bitmap sub-field " + std::to_string(e.id) + " out of place", e.offset);
            }
        }
        if (expect != Expect::CodeOrEnd) throw Fail("bitmap field without its width, height and row bytes", 0);
        return g;
    }

    BitmapDataError Fail(const std::string& what, std::size_t offset) const {
        return BitmapDataError(owner_ + what, static_cast<std::int64_t>(base_ + offset));
    }

private:
    std::string owner_;
    std::size_t base_;
};

}  // namespace

std::vector<BitmapGroup> FindBitmapGroups(std::string_view content) {
    std::vector<BitmapGroup> groups;
    FieldEntryCursor cursor(content);
    std::size_t runStart = 0;
    bool inRun = false;
    while (!cursor.AtEnd()) {
        const FieldEntry e = cursor.Next();
        if (IsBitmapSubField(e.id)) {
            if (!inRun) runStart = e.offset;
            inRun = true;
            continue;
        }
        if (!inRun) continue;
        inRun = false;
        if (e.id >= kFirstReservedEntryId) throw Bad("field entry inside a bitmap group", e.offset);
        BitmapGroup g = SubFieldReader(-1, runStart).Group(content.substr(runStart, e.offset - runStart));
        g.fieldId = e.id;
        g.data = e.content;
        groups.push_back(std::move(g));
    }
    if (inRun) throw Bad("bitmap group without data", runStart);
    return groups;
}

BitmapGroup BitmapGroupOf(const RecordEntry& entry, int recordIndex) {
    const SubFieldReader reader(recordIndex, entry.subFieldsOffset);
    if (entry.subFields.empty())
        throw BitmapDataError(RecordOwner(recordIndex) + "bitmap field has no width, height and row bytes before it",
                              static_cast<std::int64_t>(entry.offset));
    BitmapGroup g;
    try {
        g = reader.Group(entry.subFields);
    } catch (const BitmapDataError&) {
        throw;
    } catch (const FormatError& e) {
        // The cursor refused an entry inside the sub-field run.
        throw BitmapDataError(RecordOwner(recordIndex) + "bitmap sub-field: " + e.detail(),
                              static_cast<std::int64_t>(entry.subFieldsOffset) + e.offset());
    }
    g.fieldId = entry.fieldId;
    g.data = entry.content;
    return g;
}

MonochromePicture DecodeBitmapEntry(const RecordEntry& entry, int recordIndex) {
    const BitmapGroup g = BitmapGroupOf(entry, recordIndex);
    try {
        return DecodeBitmapGroup(g);
    } catch (const FormatError& e) {
        // Positions in the data become positions in the record (after the entry's type
        // and length).
        throw BitmapDataError(RecordOwner(recordIndex) + "bitmap data: " + e.detail(),
                              static_cast<std::int64_t>(entry.offset + 3) + e.offset());
    }
}

std::vector<std::uint8_t> DecodeBitmapData(std::string_view data, std::uint32_t rowBytes, std::uint32_t height,
                                           const std::vector<BitmapCode>& codes) {
    const std::uint64_t total = std::uint64_t{rowBytes} * height;
    if (total == 0) throw Bad("bitmap without packed bytes", 0);
    if (total > kMostPackedPerDataByte * data.size())
        throw Bad("compressed data too short for " + std::to_string(total) + " packed bytes", 0);
    std::array<int, 256> valueOf;
    valueOf.fill(-1);
    for (const BitmapCode& c : codes) {
        if (c.code == 0) throw Bad("0 is never a code", 0);
        valueOf[c.code] = c.value;
    }

    std::vector<std::uint8_t> packed;
    packed.reserve(static_cast<std::size_t>(total));
    std::size_t i = 0;
    while (packed.size() < total) {
        if (i >= data.size()) throw Bad("compressed data ends inside the picture", i);
        const unsigned b = ByteAt(data, i++);
        if (valueOf[b] < 0) {
            packed.push_back(static_cast<std::uint8_t>(b));
            continue;
        }
        if (i >= data.size()) throw Bad("coded run without its count", i);
        const unsigned count = ByteAt(data, i++);
        if (count == 0 || count > kMaxRunCount) throw Bad("run count " + std::to_string(count), i - 1);
        if (count > total - packed.size()) throw Bad("coded run passes the picture's end", i - 2);
        packed.insert(packed.end(), count, static_cast<std::uint8_t>(valueOf[b]));
    }
    if (i >= data.size() || data[i] != '\0') throw Bad("compressed data lacks its final 0x00", i);
    if (i + 1 != data.size()) throw Bad("bytes after the final 0x00", i + 1);
    return packed;
}

MonochromePicture::MonochromePicture(std::uint32_t width, std::uint32_t height, std::uint32_t rowBytes,
                                     std::vector<std::uint8_t> packed)
    : width_(width), height_(height), rowBytes_(rowBytes), packed_(std::move(packed)) {
    if (rowBytes_ < (std::uint64_t{width_} + 7) / 8) throw Bad("row bytes too few for the width", 0);
    if (packed_.size() != std::uint64_t{rowBytes_} * height_) throw Bad("packed image of the wrong size", 0);
}

bool MonochromePicture::Black(std::uint32_t x, std::uint32_t y) const noexcept {
    if (x >= width_ || y >= height_) return false;
    return packed_[std::size_t{y} * rowBytes_ + x / 8] >> (7 - x % 8) & 1;
}

MonochromePicture DecodeBitmapGroup(const BitmapGroup& group) {
    return MonochromePicture(group.width, group.height, group.rowBytes,
                             DecodeBitmapData(group.data, group.rowBytes, group.height, group.codes));
}

}  // namespace quillforge

// BitmapDecoder.cpp - walking record entries for bitmap groups and undoing the run-length
// compression.
#include "bitmap/BitmapDecoder.hpp"

#include "bitmap/BitmapField.hpp"
#include "common/Errors.hpp"

#include <array>
#include <optional>
#include <string>

namespace quillforge {
namespace {

constexpr unsigned kLargestDigitByte = 0xE1;  // digit 224
constexpr std::uint64_t kMostPackedPerDataByte = kMaxRunCount / 2;

FormatError Bad(const std::string& what, std::size_t offset) {
    return FormatError(what, static_cast<std::int64_t>(offset));
}

unsigned ByteAt(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// One digit byte (0x01 to 0xE1) as its digit.
unsigned Digit(std::string_view bytes, std::size_t i) {
    const unsigned b = ByteAt(bytes, i);
    if (b == 0 || b > kLargestDigitByte) throw Bad("byte is not a digit", i);
    return b - 1;
}

struct Entry {
    int id;
    std::string_view content;
    std::size_t offset;
};

// The entry at offset, checked to lie inside the content.
Entry ReadEntry(std::string_view content, std::size_t offset) {
    if (content.size() - offset < 3) throw Bad("field entry cut short", offset);
    const int id = static_cast<int>(Digit(content, offset));
    const std::size_t length = Digit(content, offset + 1) * 225u + Digit(content, offset + 2);
    if (content.size() - offset - 3 < length) throw Bad("field content passes the record's end", offset);
    return Entry{id, content.substr(offset + 3, length), offset};
}

// A numeric entry's value, 0 to 2147483647.
std::uint32_t Number(const Entry& e) {
    if (e.content.empty() || e.content.size() > 5) throw Bad("numeric field of " + std::to_string(e.content.size()) + " bytes", e.offset);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < e.content.size(); ++i) v = v * 225 + Digit(e.content, i);
    if (v > 0x7FFFFFFFu) throw Bad("numeric field passes 2147483647", e.offset);
    return static_cast<std::uint32_t>(v);
}

std::uint32_t Side(const Entry& e) {
    const std::uint32_t v = Number(e);
    if (v == 0 || v > 65535) throw Bad("bitmap side of " + std::to_string(v) + " pixels", e.offset);
    return v;
}

}  // namespace

std::vector<BitmapGroup> FindBitmapGroups(std::string_view content) {
    enum class Expect { Group, Height, RowBytes, CodeOrData, Value };
    std::vector<BitmapGroup> groups;
    BitmapGroup open;
    Expect expect = Expect::Group;
    std::array<bool, 256> seen{};
    for (std::size_t at = 0; at < content.size();) {
        const Entry e = ReadEntry(content, at);
        at += 3 + e.content.size();
        if (e.id == kBitmapWidthId) {
            if (expect != Expect::Group) throw Bad("bitmap group without data", open.offset);
            open = BitmapGroup{};
            open.offset = e.offset;
            open.width = Side(e);
            seen.fill(false);
            expect = Expect::Height;
        } else if (e.id == kBitmapHeightId) {
            if (expect != Expect::Height) throw Bad("bitmap height out of place", e.offset);
            open.height = Side(e);
            expect = Expect::RowBytes;
        } else if (e.id == kBitmapRowBytesId) {
            if (expect != Expect::RowBytes) throw Bad("bitmap row bytes out of place", e.offset);
            open.rowBytes = Number(e);
            if (open.rowBytes < (open.width + 7) / 8 || open.rowBytes > 65535)
                throw Bad(std::to_string(open.rowBytes) + " row bytes for a width of " + std::to_string(open.width), e.offset);
            expect = Expect::CodeOrData;
        } else if (e.id == kBitmapCodeId) {
            if (expect != Expect::CodeOrData) throw Bad("bitmap code out of place", e.offset);
            const std::uint32_t code = Number(e);
            if (code == 0 || code > 255) throw Bad("bitmap code " + std::to_string(code), e.offset);
            if (seen[code]) throw Bad("bitmap code " + std::to_string(code) + " given twice", e.offset);
            seen[code] = true;
            open.codes.push_back(BitmapCode{static_cast<std::uint8_t>(code), 0});
            expect = Expect::Value;
        } else if (e.id == kBitmapValueId) {
            if (expect != Expect::Value) throw Bad("bitmap value out of place", e.offset);
            const std::uint32_t value = Number(e);
            if (value > 255) throw Bad("bitmap value " + std::to_string(value), e.offset);
            open.codes.back().value = static_cast<std::uint8_t>(value);
            expect = Expect::CodeOrData;
        } else if (e.id < kFirstReservedEntryId && expect == Expect::CodeOrData) {
            open.fieldId = e.id;
            open.data = e.content;
            groups.push_back(std::move(open));
            open = BitmapGroup{};
            expect = Expect::Group;
        } else if (expect != Expect::Group) {
            throw Bad("field entry inside a bitmap group", e.offset);
        }
    }
    if (expect != Expect::Group) throw Bad("bitmap group without data", open.offset);
    return groups;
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

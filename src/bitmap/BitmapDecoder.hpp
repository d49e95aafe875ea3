// BitmapDecoder.hpp - bitmap fields read back into pictures: the bitmap groups of a
// record's content, their compressed data back into the packed image, and the packed
// image as black and white pixels. The converter (PdbBitmpapUnit) writes what this reads.
//
// Records come from files, so everything is checked and bounded: entries must lie inside
// the content, numbers must be digit strings of 1 to 5 digits, a group must be complete
// (161, 162, 163, pairs of 164 and 165, then a field below ID 160 with the data), sides
// 1 to 65,535, row bytes enough for the width, codes 1 to 255 and each code once. The
// data must produce exactly row bytes x height bytes with counts of 1 to 220 and then
// end with its one final 0x00; a picture larger than 110 packed bytes per data byte is
// refused before anything is allocated (no data can describe it). Violations throw
// FormatError with the offset into the content or the data.
#pragma once

#include "records/FieldEntries.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillforge {

class MonochromePicture;

struct BitmapCode {
    std::uint8_t code = 0;
    std::uint8_t value = 0;
};

// One complete bitmap group of a record.
struct BitmapGroup {
    int fieldId = 0;             // the data entry's ID (0 to 159)
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rowBytes = 0;
    std::vector<BitmapCode> codes;  // in the record's order
    std::string_view data;          // the compressed data, a view into the content
    std::size_t offset = 0;         // of the group's first entry in the content
};

// Every bitmap group of a record's content, in order. Entries outside groups are passed
// over; a malformed entry or an incomplete group throws FormatError.
std::vector<BitmapGroup> FindBitmapGroups(std::string_view recordContent);

// The group of a listed record entry (ListRecordEntries, FindRecordEntry): its
// sub-fields and its content as the data. Throws FormatError, naming the record
// (recordIndex, -1 for none) and the byte in it, when the sub-fields are not 161, 162,
// 163 and (164, 165) pairs with valid values.
BitmapGroup BitmapGroupOf(const RecordEntry& entry, int recordIndex);

// The picture of a listed record entry: BitmapGroupOf, then its data decoded. Every
// FormatError names the record and the byte in it.
MonochromePicture DecodeBitmapEntry(const RecordEntry& entry, int recordIndex);

// What is wrong with a listed entry's picture, as DecodeBitmapEntry would refuse it,
// found without an exception or an allocation: kind kNone when the sub-fields and data
// describe a picture. AppendBitmapFault puts it in DecodeBitmapEntry's words (record
// recordIndex, the byte at in the record): "record 3's bitmap side of 0 pixels at byte 4".
struct BitmapFault {
    enum class Kind : std::uint8_t {
        kNone,
        kNoSubFields,        // the entry has no sub-fields before it
        kSubFieldEntry,      // a sub-field entry is damaged (damage)
        kSubFieldSize,       // sub-field a holds b bytes
        kSubFieldZero,       // sub-field a holds the byte 0x00
        kSubFieldOverflow,   // sub-field a passes 2147483647
        kSide,               // a side of a pixels
        kRowBytes,           // a row bytes for the width b
        kCode,               // code a
        kCodeTwice,          // code a given twice
        kValue,              // byte value a
        kOutOfPlace,         // sub-field a out of place
        kIncomplete,         // no width, height and row bytes
        kDataNoPacked,       // the data's faults: no packed bytes
        kDataTooShort,       // too short for a packed bytes
        kDataEnds,           // the data ends inside the picture
        kDataRunWithoutCount,
        kDataRunCount,       // run count a
        kDataRunPastEnd,
        kDataNoFinalZero,
        kDataAfterFinalZero,
    };
    Kind kind = Kind::kNone;
    EntryDamage damage = EntryDamage::kNone;
    std::uint64_t a = 0, b = 0;
    std::size_t at = 0;
};
BitmapFault CheckBitmapEntry(const RecordEntry& entry) noexcept;
void AppendBitmapFault(std::string& out, const BitmapFault& fault, int recordIndex);

// The packed image (rowBytes x height bytes) that data describes with these codes.
std::vector<std::uint8_t> DecodeBitmapData(std::string_view data, std::uint32_t rowBytes, std::uint32_t height,
                                           const std::vector<BitmapCode>& codes);

// A one-bit picture over its packed image: rows from the top, rowBytes bytes each, the
// leftmost pixel of a byte in bit 7, 1 for black.
class MonochromePicture {
public:
    // Throws FormatError unless packed holds rowBytes x height bytes and rowBytes is
    // enough for width.
    MonochromePicture(std::uint32_t width, std::uint32_t height, std::uint32_t rowBytes,
                      std::vector<std::uint8_t> packed);

    std::uint32_t Width() const noexcept { return width_; }
    std::uint32_t Height() const noexcept { return height_; }
    std::uint32_t RowBytes() const noexcept { return rowBytes_; }
    const std::vector<std::uint8_t>& Packed() const noexcept { return packed_; }

    // False outside the picture.
    bool Black(std::uint32_t x, std::uint32_t y) const noexcept;

private:
    std::uint32_t width_, height_, rowBytes_;
    std::vector<std::uint8_t> packed_;
};

// The picture of one group: its data decoded with its codes.
MonochromePicture DecodeBitmapGroup(const BitmapGroup& group);

}  // namespace quillforge

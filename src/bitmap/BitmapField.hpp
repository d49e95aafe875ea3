// BitmapField.hpp - the group of field entries that carries one bitmap field in a record:
//
//   161 width, 162 height, 163 row bytes           numeric entries (digit strings)
//   (164 code, 165 byte value) per code dictionary entry, in dictionary order
//   the field's own ID with the compressed data    text entry, final 0x00 included
#pragma once

#include "bitmap/PdbBitmpapUnit.hpp"
#include "records/RecordAssembly.hpp"

#include <cstdint>
#include <string_view>

namespace quillforge {

inline constexpr int kBitmapWidthId = 161;
inline constexpr int kBitmapHeightId = 162;
inline constexpr int kBitmapRowBytesId = 163;
inline constexpr int kBitmapCodeId = 164;
inline constexpr int kBitmapValueId = 165;

// A converted picture, as ConvertBitmap gives it.
struct ConvertedBitmap {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t rowBytes = 0;
    CodeDictionary codes;
    Bytes data;
};

// The encoded group for the bitmap field fieldId of dictionary. Throws LimitError when
// the data passes 50,624 bytes, ArgumentError when fieldId is not a text-form field.
Bytes EncodeBitmapGroup(const FieldDictionary& dictionary, int fieldId, const ConvertedBitmap& bitmap);

}  // namespace quillforge

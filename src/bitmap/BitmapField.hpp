// BitmapField.hpp - the group of field entries that carries one bitmap field in a record:
//
//   161 width, 162 height, 163 row bytes           numeric entries (digit strings)
//   (164 code, 165 byte value) per code dictionary entry, in dictionary order
//   the field's own ID with the compressed data    text entry, final 0x00 included
#pragma once

#include "bitmap/PdbBitmpapUnit.hpp"
#include "records/FieldEntries.hpp"
#include "records/RecordAssembly.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillforge {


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

// The bytes the group of bitmap takes in a record: its entries with their heads.
// Throws FormatError for a dictionary entry whose text is not a byte value.
std::size_t BitmapGroupSize(const ConvertedBitmap& bitmap);

// Appends the group of the bitmap field id to the build whole (the field with ID 0 begins
// a new pending record), or throws LimitError (data over 50,624 bytes, no room in the
// record) or StateError (no pending record) and changes nothing.
void AddConvertedBitmap(DatabaseBuild& build, int id, const ConvertedBitmap& bitmap);

// PDBaddBmpField's work: the field is looked up and, when new, defined as a bitmap field
// (DatabaseBuild::BitmapFieldForAdd); then the picture file is converted; then its group
// is appended whole (the field with ID 0 begins a new pending record). A name defined
// here stays defined when the conversion or the append fails; the pending record is
// then unchanged. Throws KindError for a field of another kind, FileError, FormatError
// or LimitError from the conversion, LimitError or StateError from the append.
void AddBitmapField(DatabaseBuild& build, TBitmapModule& converter, platform::FileSystem& files,
                    platform::MessageBox& messages, std::string_view name, const std::string& bitmapFile);

}  // namespace quillforge

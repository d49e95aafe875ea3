// BitmapField.cpp - a bitmap field group: its entries, encoded alone or added to a record.
#include "bitmap/BitmapField.hpp"

#include "common/Errors.hpp"

#include <utility>
#include <vector>

namespace quillforge {
namespace {

void CheckDataLength(const ConvertedBitmap& bitmap) {
    if (bitmap.data.size() > kMaxContentLength)
        throw LimitError("the picture compresses to " + Thousands(bitmap.data.size()) + " bytes, more than the " +
                         Thousands(kMaxContentLength) + " a field can hold");
}

// The group's numeric sub-field entries in their order, as (ID, value): width, height,
// row bytes, then a (code, byte value) pair per code dictionary entry. Throws FormatError
// for a dictionary entry whose text is not a byte value.
std::vector<std::pair<int, std::int32_t>> SubFields(const ConvertedBitmap& bitmap) {
    std::vector<std::pair<int, std::int32_t>> entries = {
        {kBitmapWidthId, bitmap.width}, {kBitmapHeightId, bitmap.height}, {kBitmapRowBytesId, bitmap.rowBytes}};
    for (const CodeDictionaryEntry& entry : bitmap.codes) {
        entries.emplace_back(kBitmapCodeId, entry.association.Value());
        entries.emplace_back(kBitmapValueId, EntryValue(entry));
    }
    return entries;
}

}  // namespace

Bytes EncodeBitmapGroup(const FieldDictionary& dictionary, int fieldId, const ConvertedBitmap& bitmap) {
    CheckDataLength(bitmap);
    Bytes group;
    for (const auto& [id, value] : SubFields(bitmap)) group += EncodeNumericEntry(dictionary, id, value);
    group += EncodeTextEntry(dictionary, fieldId, bitmap.data);
    return group;
}

void AddBitmapField(DatabaseBuild& build, TBitmapModule& converter, platform::FileSystem& files,
                    platform::MessageBox& messages, std::string_view name, const std::string& bitmapFile) {
    const int id = build.BitmapFieldForAdd(name);
    ConvertedBitmap bitmap;
    converter.ConvertBitmap(files, messages, bitmapFile, bitmap.data, bitmap.codes, bitmap.width, bitmap.height,
                            bitmap.rowBytes);
    AddConvertedBitmap(build, id, bitmap);
}

std::size_t BitmapGroupSize(const ConvertedBitmap& bitmap) {
    std::size_t size = kEntryOverhead + bitmap.data.size();
    for (const auto& entry : SubFields(bitmap)) size += kEntryOverhead + NumberToDigits(entry.second).size();
    return size;
}

void AddConvertedBitmap(DatabaseBuild& build, int id, const ConvertedBitmap& bitmap) {
    // Everything that can refuse the group comes before its first entry: the data's
    // length, the code dictionary's values, the room in the record. The entries, those
    // of EncodeBitmapGroup, then go in whole.
    CheckDataLength(bitmap);
    const auto subFields = SubFields(bitmap);
    const std::size_t size = BitmapGroupSize(bitmap);
    build.MakeRoom(size, id == 0);
    if (id == 0) build.BeginRecord(size);
    for (const auto& [subId, value] : subFields) build.AddEntry(subId, value);
    build.AddEntry(id, std::string_view(bitmap.data));
}

}  // namespace quillforge

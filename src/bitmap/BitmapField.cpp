// BitmapField.cpp - encoding a bitmap field group.
#include "bitmap/BitmapField.hpp"

#include "common/Errors.hpp"

#include <utility>
#include <vector>

namespace quillforge {

Bytes EncodeBitmapGroup(const FieldDictionary& dictionary, int fieldId, const ConvertedBitmap& bitmap) {
    if (bitmap.data.size() > kMaxContentLength)
        throw LimitError("the picture compresses to " + Thousands(bitmap.data.size()) + " bytes, more than the " +
                         Thousands(kMaxContentLength) + " a field can hold");
    Bytes group = EncodeNumericEntry(dictionary, kBitmapWidthId, bitmap.width);
    group += EncodeNumericEntry(dictionary, kBitmapHeightId, bitmap.height);
    group += EncodeNumericEntry(dictionary, kBitmapRowBytesId, bitmap.rowBytes);
    for (const CodeDictionaryEntry& entry : bitmap.codes) {
        group += EncodeNumericEntry(dictionary, kBitmapCodeId, entry.association.Value());
        group += EncodeNumericEntry(dictionary, kBitmapValueId, EntryValue(entry));
    }
    group += EncodeTextEntry(dictionary, fieldId, bitmap.data);
    return group;
}

void AddBitmapField(DatabaseBuild& build, TBitmapModule& converter, platform::FileSystem& files,
                    platform::MessageBox& messages, std::string_view name, const std::string& bitmapFile) {
    const int id = build.BitmapFieldForAdd(name);
    ConvertedBitmap bitmap;
    converter.ConvertBitmap(files, messages, bitmapFile, bitmap.data, bitmap.codes, bitmap.width, bitmap.height,
                            bitmap.rowBytes);
    // Everything that can refuse the group comes before its first entry: the data's
    // length, the code dictionary's values, the room in the record. The entries then go
    // in whole, the same bytes as EncodeBitmapGroup's.
    if (bitmap.data.size() > kMaxContentLength)
        throw LimitError("the picture compresses to " + Thousands(bitmap.data.size()) + " bytes, more than the " +
                         Thousands(kMaxContentLength) + " a field can hold");
    const auto numeric = [](std::int32_t value) { return kEntryOverhead + NumberToDigits(value).size(); };
    std::vector<std::pair<std::uint8_t, std::uint8_t>> codes;  // (code, byte value)
    std::size_t size = numeric(bitmap.width) + numeric(bitmap.height) + numeric(bitmap.rowBytes) +
                       kEntryOverhead + bitmap.data.size();
    for (const CodeDictionaryEntry& entry : bitmap.codes) {
        codes.emplace_back(entry.association.Value(), EntryValue(entry));
        size += numeric(codes.back().first) + numeric(codes.back().second);
    }
    build.MakeRoom(size, id == 0);
    if (id == 0) build.BeginRecord(size);
    build.AddEntry(kBitmapWidthId, bitmap.width);
    build.AddEntry(kBitmapHeightId, bitmap.height);
    build.AddEntry(kBitmapRowBytesId, bitmap.rowBytes);
    for (const auto& [code, value] : codes) {
        build.AddEntry(kBitmapCodeId, code);
        build.AddEntry(kBitmapValueId, value);
    }
    build.AddEntry(id, std::string_view(bitmap.data));
}

}  // namespace quillforge

// BitmapField.cpp - encoding a bitmap field group.
#include "bitmap/BitmapField.hpp"

#include "common/Errors.hpp"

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
    build.AppendEntries(EncodeBitmapGroup(build.Dictionary(), id, bitmap), id == 0);
}

}  // namespace quillforge

// BitmapField.cpp - encoding a bitmap field group.
#include "bitmap/BitmapField.hpp"

#include "common/Errors.hpp"

namespace quillforge {

Bytes EncodeBitmapGroup(const FieldDictionary& dictionary, int fieldId, const ConvertedBitmap& bitmap) {
    if (bitmap.data.size() > kMaxContentLength)
        throw LimitError("compressed bitmap of " + std::to_string(bitmap.data.size()) + " bytes passes 50624");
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

}  // namespace quillforge

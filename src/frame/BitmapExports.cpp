// BitmapExports.cpp - PDBaddBmpField: convert a bitmap file and append its field group.
//
// The group (161 width, 162 height, 163 row bytes, (164 code, 165 value) per code, the
// data under the field's ID) is encoded whole and appended in one step, so a refused
// group leaves the pending record exactly as it was. A name that is new is defined as a
// bitmap field before the conversion and stays defined if the conversion or the append
// fails; a name the dictionary cannot take (ID 160, trimmed name over 224 bytes, system
// record over 5,121 bytes) is not defined.
#include "quillforge.h"

#include "bitmap/BitmapField.hpp"
#include "common/Errors.hpp"
#include "frame/LibraryState.hpp"

using namespace quillforge;
using namespace quillforge::frame;

namespace {

inline std::string_view Text(const char* p) { return p ? std::string_view(p) : std::string_view(); }

}  // namespace

extern "C" {

QF_API int QF_CALL PDBaddBmpField(const char* fieldName, const char* bitmapFileName) {
    LibraryState& s = State();
    if (s.mode != LibraryMode::Building || !s.build) return QF_E_NOT_BUILDING;
    try {
        if (!s.bitmaps) throw StateError("no bitmap converter");
        DatabaseBuild& build = *s.build;
        FieldDictionary& dictionary = build.Dictionary();
        const std::string_view name = Text(fieldName);
        const auto existing = dictionary.Lookup(name);
        if (existing && dictionary.At(*existing).type.Kind() != fkBitmap) return QF_E_NOT_BITMAP;
        const int id = existing ? *existing : dictionary.Define(name, fkBitmap);

        ConvertedBitmap bitmap;
        s.bitmaps->ConvertBitmap(*s.platform.files, *s.platform.messages, std::string(Text(bitmapFileName)),
                                 bitmap.data, bitmap.codes, bitmap.width, bitmap.height, bitmap.rowBytes);
        build.AppendEntries(EncodeBitmapGroup(dictionary, id, bitmap), id == 0);
        return QF_OK;
    } catch (const QuillforgeError&) {
        return QF_E_BITMAP;
    } catch (...) {
        return QF_E_BITMAP;  // memory ran out
    }
}

}  // extern "C"

// LoadedDatabase.cpp - the reading exports with caller buffers.
#include "LoadedDatabase.hpp"

#include "LibraryCalls.hpp"

#include "quillforge.h"

namespace qftool {
namespace {


// Reads the loaded database back through the library's exports, reporting failure in two ways. The
// header and field readers throw LibraryError, while the readers of a record's entries return an
// Answer for the caller to check. Both fetch texts through ReadText. The entry readers work on
// whichever record the library has selected, so PDBgetRecord must come before them.
template <typename Call>
std::string ExpectText(const char* exportName, Call call) {
    std::string text;
    const Answer answer = ReadText(text, call);
    if (!answer.ok()) throw LibraryError("", exportName, answer.code, answer.error);
    return text;
}

}  // namespace

// Fetches the error text at once, because a later library call may replace it; nothing is fetched
// for QF_OK.
Answer Result(int code) { return Answer{code, code == QF_OK ? std::string() : LastErrorText()}; }

const char* KindWord(FieldKind kind) noexcept {
    switch (kind) {
        case FieldKind::Number: return "number";
        case FieldKind::Text: return "text";
        case FieldKind::Bitmap: return "bitmap";
        case FieldKind::Unknown: break;
    }
    // Reached for Unknown and for a value outside the enumeration.
    return "unknown";
}

LoadedHeader ReadLoadedHeader() {
    LoadedHeader h;
    h.name = ExpectText("PDBgetDbName", [](char* b, int n, int* l) { return PDBgetDbName(b, n, l); });
    h.type = ExpectText("PDBgetDbType", [](char* b, int n, int* l) { return PDBgetDbType(b, n, l); });
    h.creator = ExpectText("PDBgetDbCreator", [](char* b, int n, int* l) { return PDBgetDbCreator(b, n, l); });
    Expect(PDBgetDbAttributes(&h.attributes), "PDBgetDbAttributes", "");
    Expect(PDBgetDbVersion(&h.version), "PDBgetDbVersion", "");
    // Shared by the four calls below; Expect throws before a failed call's value could be copied
    // into the header.
    unsigned int value = 0;
    Expect(PDBgetDbCreationDate(&value), "PDBgetDbCreationDate", "");
    h.created = value;
    Expect(PDBgetDbModificationDate(&value), "PDBgetDbModificationDate", "");
    h.modified = value;
    Expect(PDBgetDbBackupDate(&value), "PDBgetDbBackupDate", "");
    h.backedUp = value;
    Expect(PDBgetDbModificationNumber(&value), "PDBgetDbModificationNumber", "");
    h.modificationNumber = value;
    return h;
}

std::vector<LoadedField> ReadLoadedFields() {
    std::vector<LoadedField> fields;
    const int count = PDBgetFieldCount();
    for (int id = 0; id < count; ++id) {
        LoadedField f;
        f.id = id;
        f.name = ExpectText("PDBgetFieldNameWithID",
                            [id](char* b, int n, int* l) { return PDBgetFieldNameWithID(id, b, n, l); });
        // Only an answer of 1 counts, so a field that none of the three exports claims keeps the
        // kind Unknown.
        if (PDBgetIsNumFieldWithID(id) == 1)
            f.kind = FieldKind::Number;
        else if (PDBgetIsStrFieldWithID(id) == 1)
            f.kind = FieldKind::Text;
        else if (PDBgetIsBmpFieldWithID(id) == 1)
            f.kind = FieldKind::Bitmap;
        fields.push_back(std::move(f));
    }
    return fields;
}

Answer ReadEntryIds(std::vector<int>& ids) {
    ids.clear();
    int count = 0;
    if (const int code = PDBgetEntryCount(&count); code != QF_OK) return Result(code);
    for (int i = 0; i < count; ++i) {
        int id = 0;
        // A failure here leaves the IDs read so far in the list, so the caller must look at the
        // Answer first.
        if (const int code = PDBgetEntryFieldID(i, &id); code != QF_OK) return Result(code);
        ids.push_back(id);
    }
    return {};
}

Answer ReadEntryNumber(int entry, int& value) { return Result(PDBgetEntryNumField(entry, &value)); }

Answer ReadEntryText(int entry, std::string& text) {
    return ReadText(text, [entry](char* b, int n, int* l) { return PDBgetEntryStrField(entry, b, n, l); });
}

Answer ReadEntryPicture(int entry, Monochrome& picture) {
    int width = 0, height = 0, rowBytes = 0;
    // One byte is enough for the first call, which is there to learn the dimensions; a picture
    // that fits it needs no second call.
    std::vector<unsigned char> rows(1);
    int code = PDBgetEntryBmpField(entry, &width, &height, &rowBytes, rows.data(), static_cast<int>(rows.size()));
    if (code == QF_E_BUFFER && width > 0 && height > 0 && rowBytes > 0) {
        rows.assign(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height), 0);
        code = PDBgetEntryBmpField(entry, &width, &height, &rowBytes, rows.data(), static_cast<int>(rows.size()));
    }
    if (code != QF_OK) return Result(code);
    picture.width = width;
    picture.height = height;
    picture.black.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), false);
    // Rows are rowBytes apart and the leftmost pixel is the highest bit. With width 10 and
    // rowBytes 2, the pixel at x 9, y 1 comes from byte 3 shifted right by 6 and goes to index 19.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.black[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                (rows[static_cast<std::size_t>(y) * static_cast<std::size_t>(rowBytes) + static_cast<std::size_t>(x / 8)] >>
                 (7 - x % 8)) & 1;
    return {};
}

}  // namespace qftool

// TextExports.cpp - the encoding of texts at the exports (PDBsetTextEncoding,
// PDBgetReplacedCount), fields defined up front and looked up (PDBdefineField,
// PDBgetFieldID), and what the library can say of itself: a result code's meaning
// (PDBgetResultText) and the file of the open database (PDBgetFilePath).
#include "quillforge.h"

#include "common/Errors.hpp"
#include "common/TextEncoding.hpp"
#include "database/PdbWriter.hpp"
#include "frame/ExportSupport.hpp"
#include "frame/LibraryState.hpp"

#include <climits>
#include <cstdio>
#include <string>

using namespace quillforge;
using namespace quillforge::frame;

namespace {

// One row per kind: PDBdefineField picks the row before its try block, so the catch clauses can
// turn a KindError into kindCode and any other failure but a TextError into otherCode.
struct DefinedKind {
    FieldKind kind;
    int kindCode;   // the field exists with another kind
    int otherCode;  // any other failure
};

// QF_KIND_NUMBER, QF_KIND_TEXT, QF_KIND_BITMAP and the codes of the add of that kind.
constexpr DefinedKind kDefinedKinds[] = {
    {fkNumeric, QF_E_NOT_NUMERIC_OR_NOT_TEXT, QF_E_ADD_NUMERIC},
    {fkString, QF_E_NUMERIC_KIND, QF_E_ADD_TEXT},
    {fkBitmap, QF_E_NOT_BITMAP, QF_E_BITMAP},
};

}  // namespace

extern "C" {

// Needs no open database. Both arguments are checked before either is stored, so a refused call
// leaves the encoding and the policy as they were. The text queries read text.utf8 on each call,
// so a change takes effect from the next one.
QF_API int QF_CALL PDBsetTextEncoding(int encoding, int unmappable) {
    if (encoding != QF_TEXT_WINDOWS_1252 && encoding != QF_TEXT_UTF8)
        return Refuse(QF_E_ARGUMENT, "the encoding " + std::to_string(encoding) +
                                         " is neither QF_TEXT_WINDOWS_1252 (0) nor QF_TEXT_UTF8 (1)");
    // This range check is what lets the cast to Unmappable below take the number as it is.
    if (unmappable < QF_UNMAPPABLE_REFUSE || unmappable > QF_UNMAPPABLE_TRANSLITERATE)
        return Refuse(QF_E_ARGUMENT, "the policy " + std::to_string(unmappable) +
                                         " for unmappable characters is not 0, 1 or 2 (QF_UNMAPPABLE_*)");
    TextState& text = State().text;
    text.utf8 = encoding == QF_TEXT_UTF8;
    text.unmappable = static_cast<Unmappable>(unmappable);
    return Succeed();
}

// Answers the count itself, not a result code. The counter is 64 bits wide and is capped for the
// int: 3000000000 comes out as 2147483647. Reading does not reset it.
QF_API int QF_CALL PDBgetReplacedCount(void) {
    const std::int64_t n = State().text.replaced;
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

QF_API int QF_CALL PDBdefineField(const char* fieldName, int kind) {
    if (const int rc = RequireBuilding()) return rc;
    if (kind < QF_KIND_NUMBER || kind > QF_KIND_BITMAP)
        return Refuse(QF_E_ARGUMENT, "the kind " + std::to_string(kind) +
                                         " is not QF_KIND_NUMBER (1), QF_KIND_TEXT (2) or QF_KIND_BITMAP (3)");
    // The kinds start at 1 and the rows at 0: QF_KIND_BITMAP (3) gives row 2, the fkBitmap one.
    // The rows must stay in the order of the QF_KIND_ values, and the range check above keeps the
    // index within 0 to 2.
    const DefinedKind& defined = kDefinedKinds[kind - QF_KIND_NUMBER];
    try {
        State().build->DefineField(InText(fieldName, 0, "the field name"), defined.kind);
        return Succeed();
    } catch (const TextError& e) {
        return RefuseText(e);
    } catch (const KindError& e) {
        return Refuse(defined.kindCode, e);
    } catch (const std::exception& e) {
        return Refuse(defined.otherCode, e);
    } catch (...) {
        return Refuse(defined.otherCode);
    }
}

// The name is looked up before the pointer is tested, so an unknown name answers QF_E_FIELD_NAME
// even when fieldID is null.
QF_API int QF_CALL PDBgetFieldID(const char* fieldName, int* fieldID) {
    try {
        const FieldDictionary* d = ActiveDictionary();
        if (!d) return Refuse(QF_E_NO_DATABASE, "no database is open");
        const std::string_view name = InText(fieldName, 0, "the field name");
        const int id = d->IdOf(name);
        if (id < 0) return Refuse(QF_E_FIELD_NAME, "the database has no field '" + std::string(name) + "'");
        if (!fieldID) return Refuse(QF_E_BUFFER, "the field ID pointer is null");
        *fieldID = id;
        return Succeed();
    } catch (const TextError& e) {
        return RefuseText(e);
    } catch (const std::exception& e) {
        return Refuse(QF_E_NO_DATABASE, e);
    } catch (...) {
        return Refuse(QF_E_NO_DATABASE);
    }
}

QF_API int QF_CALL PDBgetResultText(int code, char* buffer, int bufferSize, int* length) {
    const char* meaning = CodeMeaning(code);
    // Declared outside the if because meaning may still point at it when CopyOut runs. The longest
    // text needs 32 bytes: 20 for the words, 11 for -2147483648 and the final null.
    char unknown[48];
    if (!*meaning) {
        std::snprintf(unknown, sizeof unknown, "unknown result code %d", code);
        meaning = unknown;
    }
    if (const int rc = CopyOut(meaning, buffer, bufferSize, length)) return rc;
    return Succeed();
}

QF_API int QF_CALL PDBgetFilePath(char* buffer, int bufferSize, int* length) {
    LibraryState& s = State();
    try {
        // A path, not a text: it goes out as it came in.
        std::string path;
        // The mode decides, not the name: PDBload stores s.fileName before it knows that the file
        // exists, so a failed load leaves a name behind with no database open.
        if (s.mode == LibraryMode::Building && s.build) path = ReplaceExtension(s.fileName, ".pdb");
        else if (s.mode == LibraryMode::Loaded && s.loaded) path = s.fileName;
        else return Refuse(QF_E_NO_DATABASE, "no database is open: PDBopen starts a build, PDBload loads one");
        if (const int rc = CopyOut(path, buffer, bufferSize, length)) return rc;
        return Succeed();
    } catch (const std::exception& e) {
        return Refuse(QF_E_NO_DATABASE, e);
    } catch (...) {
        return Refuse(QF_E_NO_DATABASE);
    }
}

}  // extern "C"

// QuillforgeUnit.cpp - the frame and build exports: PDBopen, PDBclose, the two counts,
// the field and record adds, PDBbuild, the kind queries, the version and the last error
// text.
//
// Each export: a null text becomes empty, the mode check, then one try around the core
// call with typed catches into this export's codes and catch (...) last. Nothing escapes.
// The rules of an add (order of checks, limits) live in the core's DatabaseBuild.
#include "quillforge.h"

#include "bitmap/BitmapField.hpp"
#include "common/Errors.hpp"
#include "database/PdbWriter.hpp"
#include "frame/ExportSupport.hpp"
#include "frame/LibraryState.hpp"

#include <algorithm>

using namespace quillforge;
using namespace quillforge::frame;

extern "C" {

QF_API int QF_CALL PDBgetVersion(void) { return QF_VERSION_NUMBER; }

QF_API int QF_CALL PDBgetLastError(char* buffer, int bufferSize) {
    if (!buffer || bufferSize <= 0) return QF_E_BUFFER;
    const std::string& text = State().lastError;
    const std::size_t n = FittingPrefix(text, static_cast<std::size_t>(bufferSize) - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = '\0';
    return static_cast<int>(text.size());
}

QF_API int QF_CALL PDBopen(const char* fileName, const char* creator, const char* type, const char* dbName) {
    if (const int rc = RequireClosed()) return rc;
    LibraryState& s = State();
    try {
        std::string file(Text(fileName));
        if (Trim(file).empty()) return Refuse(QF_E_FILE, "the database file name is empty");
        const std::string_view c = Trim(InText(creator, 0, "the creator"));
        if (c.size() != 4)
            return Refuse(QF_E_CREATOR, "the creator '" + std::string(c) + "' is " + std::to_string(c.size()) +
                                            (c.size() == 1 ? " character" : " characters") + " long, not 4");
        const std::string_view t = Trim(InText(type, 1, "the type"));
        if (t.size() != 4)
            return Refuse(QF_E_TYPE, "the type '" + std::string(t) + "' is " + std::to_string(t.size()) +
                                         (t.size() == 1 ? " character" : " characters") + " long, not 4");
        std::string name(InText(dbName, 2, "the database name").substr(0, 30));
        if (Trim(name).empty()) return Refuse(QF_E_DBNAME, "the database name is empty (its first 30 characters are blanks)");

        auto build = std::make_unique<DatabaseBuild>();
        auto bitmaps = std::make_unique<TBitmapModule>();
        s.fileName = std::move(file);
        s.creator = std::string(c);
        s.type = std::string(t);
        s.dbName = std::move(name);
        s.build = std::move(build);
        s.bitmaps = std::move(bitmaps);
        s.recordCount = 0;
        s.mode = LibraryMode::Building;
        s.text.replaced = 0;  // counted afresh from this build's own texts
        return Succeed();
    } catch (const TextError& e) {
        return RefuseText(e);
    } catch (const std::exception& e) {
        // Memory ran out before the build existed; the library stays Closed.
        return Refuse(QF_E_FILE, e);
    } catch (...) {
        return Refuse(QF_E_FILE);
    }
}

QF_API int QF_CALL PDBclose(void) {
    if (const int rc = RequireOpen()) return rc;
    CloseDatabase();
    return Succeed();
}

QF_API int QF_CALL PDBgetRecordCount(void) { return State().recordCount; }

QF_API int QF_CALL PDBgetFieldCount(void) {
    const FieldDictionary* d = ActiveDictionary();
    return d ? d->Count() : 0;
}

QF_API int QF_CALL PDBaddNumField(const char* fieldName, int value) {
    LibraryState& s = State();
    if (const int rc = RequireBuilding(s)) return rc;
    try {
        s.build->AddNumericField(InText(s, fieldName, 0, "the field name"), value);
        return Succeed(s);
    } catch (const TextError& e) {
        return RefuseText(e);
    } catch (const KindError& e) {
        return Refuse(QF_E_NOT_NUMERIC_OR_NOT_TEXT, e);
    } catch (const std::exception& e) {
        return Refuse(QF_E_ADD_NUMERIC, e);
    } catch (...) {
        return Refuse(QF_E_ADD_NUMERIC);
    }
}

QF_API int QF_CALL PDBaddStrField(const char* fieldName, const char* value) {
    LibraryState& s = State();
    if (const int rc = RequireBuilding(s)) return rc;
    try {
        s.build->AddTextField(InText(s, fieldName, 0, "the field name"), InText(s, value, 1, "the value"));
        return Succeed(s);
    } catch (const TextError& e) {
        return RefuseText(e);
    } catch (const KindError& e) {
        return Refuse(QF_E_NUMERIC_KIND, e);
    } catch (const std::exception& e) {
        return Refuse(QF_E_ADD_TEXT, e);
    } catch (...) {
        return Refuse(QF_E_ADD_TEXT);
    }
}

QF_API int QF_CALL PDBaddBmpField(const char* fieldName, const char* bitmapFileName) {
    if (const int rc = RequireBuilding()) return rc;
    LibraryState& s = State();
    try {
        if (!s.bitmaps) throw StateError("the build has no bitmap converter");
        AddMessages messages;
        AddBitmapField(*s.build, *s.bitmaps, *s.platform.files, messages, InText(fieldName, 0, "the field name"),
                       std::string(Text(bitmapFileName)));
        return Succeed(messages);
    } catch (const TextError& e) {
        return RefuseText(e);
    } catch (const KindError& e) {
        return Refuse(QF_E_NOT_BITMAP, e);
    } catch (const std::exception& e) {
        return Refuse(QF_E_BITMAP, e);
    } catch (...) {
        return Refuse(QF_E_BITMAP);
    }
}

QF_API int QF_CALL PDBaddRecord(void) {
    LibraryState& s = State();
    if (const int rc = RequireBuilding(s)) return rc;
    try {
        if (!s.build->AddRecord())
            return Refuse(QF_E_NO_PENDING_RECORD, "no record is pending: a record begins with the field defined first");
        return Succeed(s);
    } catch (const std::exception& e) {
        // The record table is full or could not grow; the pending record stays pending.
        return Refuse(QF_E_NO_PENDING_RECORD, e);
    } catch (...) {
        return Refuse(QF_E_NO_PENDING_RECORD);
    }
}

QF_API int QF_CALL PDBbuild(void) {
    if (const int rc = RequireBuilding()) return rc;
    LibraryState& s = State();
    try {
        DatabaseBuild& build = *s.build;
        std::string path = ReplaceExtension(s.fileName, ".pdb");
        s.fileName = path;
        const std::uint32_t date = s.platform.clock->PalmNow();
        const int written = WriteDatabase(*s.platform.files, path, DatabaseIdentity{s.dbName, s.type, s.creator},
                                          date, build.Dictionary().SystemRecord(), build.Records());
        s.recordCount = written;
        build.Records().clear();
        return Succeed();
    } catch (const std::exception& e) {
        return Refuse(QF_E_BUILD, e);
    } catch (...) {
        return Refuse(QF_E_BUILD);
    }
}

QF_API int QF_CALL PDBgetIsNumFieldWithID(int fieldID) { return KindQuery(fieldID, fkNumeric); }
QF_API int QF_CALL PDBgetIsStrFieldWithID(int fieldID) { return KindQuery(fieldID, fkString); }
QF_API int QF_CALL PDBgetIsBmpFieldWithID(int fieldID) { return KindQuery(fieldID, fkBitmap); }

QF_API int QF_CALL PDBgetFieldNameWithID(int fieldID, char* buffer, int bufferSize, int* length) {
    try {
        const FieldDictionary* d = ActiveDictionary();
        if (!d) return Refuse(QF_E_NO_DATABASE, "no database is open");
        if (fieldID < 0 || fieldID >= d->Count()) return RefuseFieldId(fieldID, d->Count());
        if (const int rc = CopyOut(OutText(d->At(fieldID).name), buffer, bufferSize, length)) return rc;
        return Succeed();
    } catch (const std::exception& e) {
        return Refuse(QF_E_NO_DATABASE, e);
    } catch (...) {
        return Refuse(QF_E_NO_DATABASE);
    }
}

}  // extern "C"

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
#include "records/ColumnAdds.hpp"

#include <algorithm>

using namespace quillforge;
using namespace quillforge::frame;

namespace {

// The whole path of PDBaddNumField, taken when the quick path declines. Being noinline keeps this
// body and its handlers out of the export. The mode check must come first, as s.build is null
// while the library is Closed.
[[gnu::noinline]] int AddNumber(const char* fieldName, int value) {
    LibraryState& s = State();
    if (const int rc = RequireBuilding(s)) return rc;
    try {
        // A name the build holds in its memo needs neither strlen nor the text mode.
        if (const int known = s.build->KnownField(fieldName, s.text.utf8); known >= 0)
            s.build->AddNumericTo(known, value);
        else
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

[[gnu::noinline]] int AddText(const char* fieldName, const char* value) {
    LibraryState& s = State();
    if (const int rc = RequireBuilding(s)) return rc;
    try {
        // Slot 0 takes the name and slot 1 the value because both converted views are alive in the
        // same call; with one shared slot the second conversion could overwrite the first. A known
        // field skips the conversion of its name, but the value still needs its own.
        if (const int known = s.build->KnownField(fieldName, s.text.utf8); known >= 0)
            s.build->AddTextTo(known, InText(s, value, 1, "the value"));
        else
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

}  // namespace

extern "C" {

QF_API int QF_CALL PDBgetVersion(void) { return QF_VERSION_NUMBER; }

QF_API int QF_CALL PDBgetLastError(char* buffer, int bufferSize) {
    if (!buffer || bufferSize <= 0) return QF_E_BUFFER;
    const std::string& text = State().lastError;
    // One byte is held back for the NUL. The answer is the full length of the text, not the number
    // of bytes copied: a 40-byte text and a 16-byte buffer give at most 15 bytes and the answer
    // 40, so the host can call again with 41. Reading leaves the stored text unchanged.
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
        // c may point into conversion slot 0 and is read again after the type and the database
        // name are converted, so each of the three texts has a slot of its own.
        const std::string_view c = Trim(InText(creator, 0, "the creator"));
        if (c.size() != 4)
            return Refuse(QF_E_CREATOR, "the creator '" + std::string(c) + "' is " + std::to_string(c.size()) +
                                            (c.size() == 1 ? " character" : " characters") + " long, not 4");
        const std::string_view t = Trim(InText(type, 1, "the type"));
        if (t.size() != 4)
            return Refuse(QF_E_TYPE, "the type '" + std::string(t) + "' is " + std::to_string(t.size()) +
                                         (t.size() == 1 ? " character" : " characters") + " long, not 4");
        // The cut comes before the blank test: 30 blanks followed by a word leave just blanks and
        // are refused. A name that passes keeps its surrounding blanks.
        std::string name(InText(dbName, 2, "the database name").substr(0, 30));
        if (Trim(name).empty()) return Refuse(QF_E_DBNAME, "the database name is empty (its first 30 characters are blanks)");

        // Both objects are made in locals before the names and the mode change, so running out of
        // memory here leaves those as they were. The build takes over the record buffers that
        // CloseDatabase kept from the one before.
        auto build = std::make_unique<DatabaseBuild>(std::move(s.keptRecords));
        auto bitmaps = std::make_unique<TBitmapModule>();
        s.fileName = std::move(file);
        s.creator = std::string(c);
        s.type = std::string(t);
        s.dbName = std::move(name);
        s.build = std::move(build);
        s.bitmaps = std::move(bitmaps);
        s.recordCount = 0;
        // Set once build and bitmaps are in place, since the adds rely on the mode check before
        // they dereference the build.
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
    // Closing a build drops the records PDBbuild has not written. CloseDatabase is noexcept, so no
    // try is needed.
    CloseDatabase();
    return Succeed();
}

// During a build this stays 0 until PDBbuild succeeds and stores the number written; records added
// since then do not show. CloseDatabase does not reset it, so the count can still be read after
// PDBclose.
QF_API int QF_CALL PDBgetRecordCount(void) { return State().recordCount; }

QF_API int QF_CALL PDBgetFieldCount(void) {
    const FieldDictionary* d = ActiveDictionary();
    return d ? d->Count() : 0;
}

// The adds answer their common case on the quick path: a build with nothing to clear, a
// field the memo names, and an entry that fits the room the pending record already has.
// Anything else takes the whole path, which checks in the documented order.
QF_API int QF_CALL PDBaddNumField(const char* fieldName, int value) {
    if (LibraryState* q = QuickBuilding()) {
        const int known = q->build->KnownField(fieldName, q->text.utf8);
        // A quick add that declines must leave the build as it was, since AddNumber then looks the
        // field up again and adds the same value from the start.
        if (known >= 0 && q->build->QuickAddNumeric(known, value)) return QF_OK;
    }
    return AddNumber(fieldName, value);
}

QF_API int QF_CALL PDBaddStrField(const char* fieldName, const char* value) {
    // In UTF-8 mode the value has to be converted first, so the quick path serves just the calls
    // whose bytes can go in as they are.
    if (LibraryState* q = QuickBuilding(); q && !q->text.utf8) {
        const int known = q->build->KnownField(fieldName, false);
        if (known >= 0 && q->build->QuickAddText(known, Text(value))) return QF_OK;
    }
    return AddText(fieldName, value);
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
    if (LibraryState* q = QuickBuilding(); q && q->build->QuickAddRecord()) return QF_OK;
    LibraryState& s = State();
    if (const int rc = RequireBuilding(s)) return rc;
    try {
        // Nothing pending is told by a false result and a full table by an exception; both answer
        // the same code, with different texts.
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

QF_API int QF_CALL PDBaddColumns(int count, int columnCount, const int* fieldIDs, const int* values, const int* offsets,
                                 const char* texts, int textsSize) {
    LibraryState& s = State();
    if (const int rc = RequireBuilding(s)) return rc;
    // Checked before the cast to size_t below, where -1 would become an enormous size and defeat
    // bounds checks made against it.
    if (textsSize < 0) return Refuse(QF_E_ARGUMENT, "textsSize is below 0");
    using Reason = ColumnRefusal::Reason;
    const ColumnBatch batch{count, columnCount, fieldIDs, values, offsets, texts, static_cast<std::size_t>(textsSize)};
    try {
        // The encoding is tested once for the whole batch; outside UTF-8 mode the texts pass
        // through as views, without conversion.
        if (s.text.utf8)
            AddColumns(*s.build, batch, [](std::string_view text) { return InTextUtf8(text, 0, "the text"); });
        else
            AddColumns(*s.build, batch, [](std::string_view text) { return text; });
        return Succeed(s);
    } catch (const ColumnRefusal& e) {
        switch (e.reason()) {
            case Reason::kFieldId: return Refuse(QF_E_FIELD_ID, e);
            case Reason::kNumber: return Refuse(QF_E_ADD_NUMERIC, e);
            case Reason::kText: return Refuse(QF_E_ADD_TEXT, e);
            case Reason::kTableFull: return Refuse(QF_E_NO_PENDING_RECORD, e);
            case Reason::kArgument:
            case Reason::kKind: break;
        }
        return Refuse(QF_E_ARGUMENT, e);
    } catch (const TextError& e) {
        // The text's own words, after the record and field it belongs to.
        const int code = RefuseText(e);
        // RefuseText has already set the error text, so the position is put in front of it, as in:
        // record 2 of the batch, field 'Name'. A failedRecord below 0 means there is no record to
        // name. The prefix is converted to the host's encoding before the two are joined, so that
        // the text does not mix encodings.
        if (batch.failedRecord >= 0) {
            try {
                std::string where = "record " + std::to_string(batch.failedRecord) + " of the batch, field '" +
                                    s.build->Dictionary().At(batch.failedField).name + "': ";
                if (s.text.utf8) AsHostText(where);
                s.lastError.insert(0, where);
            } catch (...) {
                // The text stays as the refusal made it.
            }
        }
        return code;
    } catch (const std::exception& e) {
        // The record table could not grow, as for PDBaddRecord.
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
        // Kept before the write, so the new extension stays even when the write fails. A later
        // PDBcDevelopper starts from this name and changes its extension in turn.
        s.fileName = path;
        const std::uint32_t date = s.platform.clock->PalmNow();
        const int written = WriteDatabase(*s.platform.files, path, DatabaseIdentity{s.dbName, s.type, s.creator},
                                          date, build.Dictionary().SystemRecord(), build.Records());
        // Reached only when WriteDatabase returned: a failed write throws past this line and the
        // next, so the records stay and PDBbuild can be tried again. After a success the records
        // are emptied while the mode stays Building and the dictionary remains, so more records
        // can be added, and another PDBbuild writes those alone.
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
        // The range is checked before At is called: with 5 fields the valid IDs are 0 to 4.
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

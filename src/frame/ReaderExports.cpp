// ReaderExports.cpp - PDBload, PDBgetRecord, the field queries, the record walk and the
// loaded database's header.
//
// Each export: a null text becomes empty, the mode check, then one try around the core
// call with typed catches into this export's codes and catch (...) last. Nothing escapes.
// Choices made here:
// - a record with no content (Length 0 or less) counts as selected: PDBgetRecord answers
//   0 and the queries then find nothing in it;
// - a failed selection (19) leaves the earlier one whole, the current record index too;
// - the texts handed out by PDBgetStrField and PDBgetStrFieldWithID live in the library
//   state until the library unloads (the Ex forms and the entry queries keep nothing).
#include "quillforge.h"

#include "common/Errors.hpp"
#include "database/PdbReader.hpp"
#include "frame/ExportSupport.hpp"
#include "frame/LibraryState.hpp"

#include <cstring>
#include <optional>

using namespace quillforge;
using namespace quillforge::frame;

namespace {

LoadedDatabase& Db() { return *State().loaded; }

// A query's field: by ID as given, or the first dictionary entry whose name matches
// (case ignored); -1 for a name that matches none.
struct FieldRef {
    const char* name;
    int id;
    bool byName;
};
FieldRef ByName(const char* name) { return FieldRef{name, -1, true}; }
FieldRef ById(int id) { return FieldRef{nullptr, id, false}; }

// Resolved for a name the memo does not hold: the text mode and the dictionary's lookup.
[[gnu::noinline]] bool ResolvedByLookup(const LibraryState& s, const char* name, int notFound, int& fieldId,
                                        int& rc) noexcept {
    try {
        fieldId = s.loaded->FieldIdOf(InText(s, name, 0, "the field name"));
        return true;
    } catch (const TextError& e) {
        rc = RefuseText(e);
    } catch (const std::exception& e) {
        rc = Refuse(notFound, e);
    } catch (...) {
        rc = Refuse(notFound);
    }
    return false;
}

// The field's ID into fieldId (-1 for a name no field has); false with the export's answer
// in rc when the name cannot be taken in (38, 39, or memory ran out). Inline up to the
// memo of the last few names, which answers a host that names the same fields in turn.
inline bool Resolved(const LibraryState& s, FieldRef field, int notFound, int& fieldId, int& rc) noexcept {
    if (!field.byName) {
        fieldId = field.id;
        return true;
    }
    fieldId = s.loaded->KnownFieldId(field.name, s.text.utf8);
    return fieldId >= 0 || ResolvedByLookup(s, field.name, notFound, fieldId, rc);
}

// A query's failure: the field name that matches nothing, or the fault in the core's words.
int RefuseQuery(int code, FieldRef field, int fieldId, QueryFault fault, FieldKind kind) noexcept {
    return RefuseComposed(code, [&](std::string& text) {
        if (fieldId < 0 && field.byName) {
            text += "the database has no field '";
            text += Text(field.name);
            text += '\'';
            return;
        }
        Db().DescribeFault(fault, fieldId, kind, State().currentRecordIndex, text);
    });
}

[[gnu::noinline]] int NumericQuery(FieldRef field, int* value) {
    const LibraryState& s = State();
    if (const int rc = RequireSelectedRecord(s)) return rc;
    int fieldId = -1, rc = 0;
    if (!Resolved(s, field, QF_E_NUMERIC_NOT_FOUND, fieldId, rc)) return rc;
    std::int32_t number = 0;
    const QueryFault fault =
        fieldId < 0 && field.byName ? QueryFault::kNoSuchField : s.loaded->TryNumericField(fieldId, number);
    if (fault == QueryFault::kNone) {
        if (!value) return Refuse(QF_E_NUMERIC_NOT_FOUND, "the value pointer is null");
        *value = number;
        return Succeed(s);
    }
    return RefuseQuery(fault == QueryFault::kWrongKind ? QF_E_NUMERIC_KIND : QF_E_NUMERIC_NOT_FOUND, field, fieldId,
                       fault, fkNumeric);
}

// The text of a field, handed to deliver (which answers the export's code).
template <typename Deliver>
[[gnu::noinline]] int TextQuery(FieldRef field, Deliver deliver) {
    LibraryState& s = State();
    if (const int rc = RequireSelectedRecord(s)) return rc;
    int fieldId = -1, rc = 0;
    if (!Resolved(s, field, QF_E_TEXT_NOT_FOUND, fieldId, rc)) return rc;
    std::string_view text;
    const QueryFault fault = fieldId < 0 && field.byName ? QueryFault::kNoSuchField : s.loaded->TryTextField(fieldId, text);
    if (fault == QueryFault::kNone) {
        try {
            return deliver(s.text.utf8 ? OutTextUtf8(text) : text, s);
        } catch (const std::exception& e) {
            return Refuse(QF_E_TEXT_NOT_FOUND, e);  // memory for the UTF-8 form ran out
        }
    }
    return RefuseQuery(fault == QueryFault::kWrongKind ? QF_E_NOT_NUMERIC_OR_NOT_TEXT : QF_E_TEXT_NOT_FOUND, field,
                       fieldId, fault, fkString);
}

// A new buffer each time; it is stored before its address is handed out, so a failure
// to keep it hands nothing out.
int HandOut(std::string_view text, char** out, LibraryState& s) {
    if (!out) return Refuse(QF_E_TEXT_NOT_FOUND, "the text pointer is null");
    *out = s.handedOutTexts.Keep(text);
    return Succeed(s);
}

int IntoBuffer(std::string_view text, char* buffer, int bufferSize, int* length) {
    if (const int rc = CopyOut(text, buffer, bufferSize, length)) return rc;
    return Succeed();
}

// 36 with the picture's fault in words when the entry's sub-fields or data describe no
// picture, else 0: found before anything is decoded or allocated.
int RefuseDamagedPicture(const RecordEntry& entry) noexcept {
    const BitmapFault fault = CheckBitmapEntry(entry);
    if (fault.kind == BitmapFault::Kind::kNone) return 0;
    return RefuseComposed(QF_E_BITMAP_DATA,
                          [&](std::string& text) { AppendBitmapFault(text, fault, Db().SelectedIndex()); });
}

int BitmapQuery(FieldRef field, int* width, int* height, int* rowBytes, unsigned char* buffer, int bufferSize) {
    if (const int rc = RequireSelectedRecord()) return rc;
    int fieldId = -1, rc = 0;
    if (!Resolved(State(), field, QF_E_BITMAP_NOT_FOUND, fieldId, rc)) return rc;
    if (fieldId < 0 && field.byName) return RefuseQuery(QF_E_BITMAP_NOT_FOUND, field, fieldId, QueryFault::kNoSuchField, fkBitmap);
    if (const QueryFault fault = Db().TryBitmapEntry(fieldId); fault != QueryFault::kNone)
        return RefuseQuery(fault == QueryFault::kWrongKind ? QF_E_NOT_BITMAP : QF_E_BITMAP_NOT_FOUND, field, fieldId, fault,
                           fkBitmap);
    try {
        const LoadedDatabase& db = Db();
        const std::optional<RecordEntry> entry = FindRecordEntry(db.SelectedContent(), fieldId, db.SelectedIndex());
        if (!entry) return RefuseQuery(QF_E_BITMAP_NOT_FOUND, field, fieldId, QueryFault::kAbsent, fkBitmap);
        if (const int rc = RefuseDamagedPicture(*entry)) return rc;
        const MonochromePicture picture = DecodeBitmapEntry(*entry, db.SelectedIndex());
        if (const int rc = CopyOut(picture, width, height, rowBytes, buffer, bufferSize)) return rc;
        return Succeed();
    } catch (const KindError& e) {
        return Refuse(QF_E_NOT_BITMAP, e);
    } catch (const BitmapDataError& e) {
        return Refuse(QF_E_BITMAP_DATA, e);
    } catch (const std::exception& e) {
        return Refuse(QF_E_BITMAP_NOT_FOUND, e);
    } catch (...) {
        return Refuse(QF_E_BITMAP_NOT_FOUND);
    }
}

// An entry query's fault: 35 for the index, kindCode for the kind, damagedCode for the
// rest, with the core's words.
int RefuseEntry(QueryFault fault, int entryIndex, FieldKind kind, int kindCode, int damagedCode) noexcept {
    const int code = fault == QueryFault::kEntryIndex ? QF_E_ENTRY_INDEX : fault == QueryFault::kWrongKind ? kindCode : damagedCode;
    return RefuseComposed(code, [&](std::string& text) { Db().DescribeEntryFault(fault, entryIndex, kind, text); });
}

// An entry query: the mode checks, then work(), with IndexError as 35, KindError as
// kindCode and every other failure as damagedCode.
template <typename Work>
int EntryQuery(int kindCode, int damagedCode, Work work) {
    if (const int rc = RequireSelectedRecord()) return rc;
    try {
        return work();
    } catch (const IndexError& e) {
        return Refuse(QF_E_ENTRY_INDEX, e);
    } catch (const KindError& e) {
        return Refuse(kindCode, e);
    } catch (const std::exception& e) {
        return Refuse(damagedCode, e);
    } catch (...) {
        return Refuse(damagedCode);
    }
}

// A header value of the loaded database into *value.
template <typename T, typename Get>
int HeaderNumber(T* value, Get get) {
    if (const int rc = RequireLoaded()) return rc;
    if (!value) return Refuse(QF_E_BUFFER, "the value pointer is null");
    *value = static_cast<T>(get(Db().Header()));
    return Succeed();
}

int HeaderText(const std::string& text, char* buffer, int bufferSize, int* length) {
    try {
        return IntoBuffer(OutText(text), buffer, bufferSize, length);
    } catch (const std::exception& e) {
        return Refuse(QF_E_BUFFER, e);  // memory for the UTF-8 form ran out
    } catch (...) {
        return Refuse(QF_E_BUFFER);
    }
}

// 19 for a record index outside the user records, out of PDBgetRecord's way, composed in
// the last error text's room.
[[gnu::noinline]] int RefuseRecordIndex(int index) noexcept {
    return RefuseComposed(QF_E_RECORD, [&](std::string& text) {
        text += "record ";
        AppendDecimal(text, index);
        text += " is out of range: the user records are 1 to ";
        AppendDecimal(text, Db().RecordCount() - 1);
    });
}

// PDBgetRecord's whole path.
[[gnu::noinline]] int SelectRecord(int index) {
    LibraryState& s = State();
    if (const int rc = RequireLoaded(s)) return rc;
    try {
        if (index < 1 || index >= s.loaded->RecordCount()) return RefuseRecordIndex(index);
        s.loaded->SelectRecord(index);
        s.currentRecordIndex = index;
        return Succeed(s);
    } catch (const std::exception& e) {
        return Refuse(QF_E_RECORD, e);
    } catch (...) {
        return Refuse(QF_E_RECORD);
    }
}

}  // namespace

extern "C" {

QF_API int QF_CALL PDBload(const char* fileName) {
    if (const int rc = RequireClosed()) return rc;
    LibraryState& s = State();
    try {
        s.fileName.assign(Text(fileName));
        // The trimmed form only tests for a blank name; the file is opened by the name as
        // given.
        if (Trim(s.fileName).empty()) return Refuse(QF_E_FILE, "the file name is empty");
        if (!s.platform.files->Exists(s.fileName))
            return RefuseComposed(QF_E_FILE, [&](std::string& text) {
                text += "the file '";
                text += s.fileName;
                text += "' does not exist or is not a file";
            });
        // The record count is the header's as soon as it is read, even if a later step
        // fails; a failure releases the file and everything read so far.
        auto loaded = std::make_unique<LoadedDatabase>(*s.platform.files, s.fileName, s.recordCount);
        s.loaded = std::move(loaded);
        s.currentRecordIndex = 0;
        s.mode = LibraryMode::Loaded;
        return Succeed();
    } catch (const NoRecordsError&) {
        return RefuseComposed(QF_E_NO_RECORDS, [&](std::string& text) {
            text += "the file '";
            text += s.fileName;
            text += "' holds no record, not even its system record";
        });
    } catch (const std::exception& e) {
        return Refuse(QF_E_FILE, e);
    } catch (...) {
        return Refuse(QF_E_FILE);
    }
}

// PDBgetRecord and the field queries answer their common case on a quick path: nothing
// to clear, the record in the read window, the field named in the memo, its entry in the
// record's entry index, a number of up to three digits, a text with room in the handed-out
// block. Anything else takes the whole path, which answers every case.
QF_API int QF_CALL PDBgetRecord(int index) {
    if (LibraryState* q = QuickLoaded(); q && index >= 1 && index < q->loaded->RecordCount() && q->loaded->QuickSelect(index)) {
        q->currentRecordIndex = index;
        return QF_OK;
    }
    return SelectRecord(index);
}

QF_API int QF_CALL PDBgetNumField(const char* fieldName, int* value) {
    std::int32_t number = 0;
    if (const LibraryState* q = QuickSelected(); q && value) {
        const int id = q->loaded->KnownFieldId(fieldName, q->text.utf8);
        if (id >= 0 && q->loaded->QuickNumber(id, number)) {
            *value = number;
            return QF_OK;
        }
    }
    return NumericQuery(ByName(fieldName), value);
}
QF_API int QF_CALL PDBgetNumFieldWithID(int fieldID, int* value) {
    std::int32_t number = 0;
    if (const LibraryState* q = QuickSelected(); q && value && q->loaded->QuickNumber(fieldID, number)) {
        *value = number;
        return QF_OK;
    }
    return NumericQuery(ById(fieldID), value);
}

QF_API int QF_CALL PDBgetStrField(const char* fieldName, char** text) {
    if (LibraryState* q = QuickSelected(); q && text && !q->text.utf8) {
        std::string_view t;
        const int id = q->loaded->KnownFieldId(fieldName, false);
        if (id >= 0 && q->loaded->QuickText(id, t))
            if (char* kept = q->handedOutTexts.KeepInBlock(t)) {
                *text = kept;
                return QF_OK;
            }
    }
    return TextQuery(ByName(fieldName), [&](std::string_view t, LibraryState& s) { return HandOut(t, text, s); });
}
QF_API int QF_CALL PDBgetStrFieldWithID(int fieldID, char** text) {
    if (LibraryState* q = QuickSelected(); q && text && !q->text.utf8) {
        std::string_view t;
        if (q->loaded->QuickText(fieldID, t))
            if (char* kept = q->handedOutTexts.KeepInBlock(t)) {
                *text = kept;
                return QF_OK;
            }
    }
    return TextQuery(ById(fieldID), [&](std::string_view t, LibraryState& s) { return HandOut(t, text, s); });
}


QF_API int QF_CALL PDBgetStrFieldEx(const char* fieldName, char* buffer, int bufferSize, int* length) {
    if (const LibraryState* q = QuickSelected(); q && !q->text.utf8) {
        std::string_view t;
        const int id = q->loaded->KnownFieldId(fieldName, false);
        if (id >= 0 && q->loaded->QuickText(id, t) && CopyOutWhole(t, buffer, bufferSize, length)) return QF_OK;
    }
    return TextQuery(ByName(fieldName), [&](std::string_view t, LibraryState&) { return IntoBuffer(t, buffer, bufferSize, length); });
}
QF_API int QF_CALL PDBgetStrFieldWithIDEx(int fieldID, char* buffer, int bufferSize, int* length) {
    if (const LibraryState* q = QuickSelected(); q && !q->text.utf8) {
        std::string_view t;
        if (q->loaded->QuickText(fieldID, t) && CopyOutWhole(t, buffer, bufferSize, length)) return QF_OK;
    }
    return TextQuery(ById(fieldID), [&](std::string_view t, LibraryState&) { return IntoBuffer(t, buffer, bufferSize, length); });
}

QF_API int QF_CALL PDBgetBmpField(const char* fieldName, int* width, int* height, int* rowBytes, unsigned char* buffer,
                                  int bufferSize) {
    return BitmapQuery(ByName(fieldName), width, height, rowBytes, buffer, bufferSize);
}
QF_API int QF_CALL PDBgetBmpFieldWithID(int fieldID, int* width, int* height, int* rowBytes, unsigned char* buffer,
                                        int bufferSize) {
    return BitmapQuery(ById(fieldID), width, height, rowBytes, buffer, bufferSize);
}

QF_API int QF_CALL PDBgetEntryCount(int* count) {
    return EntryQuery(QF_E_BUFFER, QF_E_BUFFER, [&] {
        if (!count) return Refuse(QF_E_BUFFER, "the count pointer is null");
        *count = Db().EntryCount();
        return Succeed();
    });
}

QF_API int QF_CALL PDBgetEntryFieldID(int entryIndex, int* fieldID) {
    return EntryQuery(QF_E_BUFFER, QF_E_BUFFER, [&] {
        RecordEntry entry;
        if (!Db().ListedEntry(entryIndex, entry))
            return RefuseComposed(QF_E_ENTRY_INDEX, [&](std::string& text) {
                text += "entry index ";
                AppendDecimal(text, entryIndex);
                text += " is out of range: record ";
                AppendDecimal(text, State().currentRecordIndex);
                text += " holds ";
                AppendDecimal(text, Db().EntryCount());
                text += " entries";
            });
        if (!fieldID) return Refuse(QF_E_BUFFER, "the field ID pointer is null");
        *fieldID = entry.fieldId;
        return Succeed();
    });
}

QF_API int QF_CALL PDBgetEntryNumField(int entryIndex, int* value) {
    return EntryQuery(QF_E_NUMERIC_KIND, QF_E_NUMERIC_NOT_FOUND, [&] {
        std::int32_t number = 0;
        const QueryFault fault = Db().TryEntryNumber(entryIndex, number);
        if (fault != QueryFault::kNone) return RefuseEntry(fault, entryIndex, fkNumeric, QF_E_NUMERIC_KIND, QF_E_NUMERIC_NOT_FOUND);
        if (!value) return Refuse(QF_E_BUFFER, "the value pointer is null");
        *value = number;
        return Succeed();
    });
}

QF_API int QF_CALL PDBgetEntryStrField(int entryIndex, char* buffer, int bufferSize, int* length) {
    return EntryQuery(QF_E_NOT_NUMERIC_OR_NOT_TEXT, QF_E_TEXT_NOT_FOUND, [&] {
        std::string_view text;
        const QueryFault fault = Db().TryEntryText(entryIndex, text);
        if (fault != QueryFault::kNone)
            return RefuseEntry(fault, entryIndex, fkString, QF_E_NOT_NUMERIC_OR_NOT_TEXT, QF_E_TEXT_NOT_FOUND);
        return IntoBuffer(OutText(text), buffer, bufferSize, length);
    });
}

QF_API int QF_CALL PDBgetEntryBmpField(int entryIndex, int* width, int* height, int* rowBytes, unsigned char* buffer,
                                       int bufferSize) {
    return EntryQuery(QF_E_NOT_BITMAP, QF_E_BITMAP_DATA, [&] {
        RecordEntry entry;
        if (const QueryFault fault = Db().TryEntry(entryIndex, fkBitmap, entry); fault != QueryFault::kNone)
            return RefuseEntry(fault, entryIndex, fkBitmap, QF_E_NOT_BITMAP, QF_E_BITMAP_DATA);
        if (const int rc = RefuseDamagedPicture(entry)) return rc;
        const MonochromePicture picture = DecodeBitmapEntry(entry, Db().SelectedIndex());
        if (const int rc = CopyOut(picture, width, height, rowBytes, buffer, bufferSize)) return rc;
        return Succeed();
    });
}

QF_API int QF_CALL PDBgetDbName(char* buffer, int bufferSize, int* length) {
    if (const int rc = RequireLoaded()) return rc;
    return HeaderText(Db().Header().name, buffer, bufferSize, length);
}
QF_API int QF_CALL PDBgetDbType(char* buffer, int bufferSize, int* length) {
    if (const int rc = RequireLoaded()) return rc;
    return HeaderText(Db().Header().type, buffer, bufferSize, length);
}
QF_API int QF_CALL PDBgetDbCreator(char* buffer, int bufferSize, int* length) {
    if (const int rc = RequireLoaded()) return rc;
    return HeaderText(Db().Header().creator, buffer, bufferSize, length);
}

QF_API int QF_CALL PDBgetDbAttributes(int* value) {
    return HeaderNumber(value, [](const DatabaseHeader& h) { return h.attributes; });
}
QF_API int QF_CALL PDBgetDbVersion(int* value) {
    return HeaderNumber(value, [](const DatabaseHeader& h) { return h.version; });
}
QF_API int QF_CALL PDBgetDbCreationDate(unsigned int* value) {
    return HeaderNumber(value, [](const DatabaseHeader& h) { return h.creationDate; });
}
QF_API int QF_CALL PDBgetDbModificationDate(unsigned int* value) {
    return HeaderNumber(value, [](const DatabaseHeader& h) { return h.modificationDate; });
}
QF_API int QF_CALL PDBgetDbBackupDate(unsigned int* value) {
    return HeaderNumber(value, [](const DatabaseHeader& h) { return h.backupDate; });
}
QF_API int QF_CALL PDBgetDbModificationNumber(unsigned int* value) {
    return HeaderNumber(value, [](const DatabaseHeader& h) { return h.modificationNumber; });
}

}  // extern "C"

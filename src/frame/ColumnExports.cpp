// ColumnExports.cpp - PDBgetNumColumn and PDBgetStrColumn: one field's first entries in
// many records of the loaded database, in one call.
//
// The checks, in this order: the mode (22), the field ID (32), the field's kind (9 or
// 7), the host's pointers (34), the record range (19); then the records are read through
// the reader's window, the selected record and the current record index left as they
// were. A damaged entry stops the column with 17 or 18 and a text that names the record;
// a record that cannot be read (the file changed since it was loaded, a record past the
// end of the file) answers 19. Each text of PDBgetStrColumn is copied out in one place,
// ColumnText.
#include "quillforge.h"

#include "common/ShortBytes.hpp"
#include "database/PdbReader.hpp"
#include "frame/ExportSupport.hpp"
#include "frame/LibraryState.hpp"

#include <cstring>

using namespace quillforge;
using namespace quillforge::frame;

static_assert(sizeof(int) == sizeof(std::int32_t), "the column's values are the reader's 32-bit numbers");

namespace {

// The checks every column shares before it reads: 0, or the answer.
int CheckColumn(int fieldId, FieldKind kind, int kindCode, int firstRecord, int count, bool pointersGiven) noexcept {
    if (const int rc = RequireLoaded()) return rc;
    LoadedDatabase& db = *State().loaded;
    try {
        const int fields = db.Dictionary().Count();
        if (fieldId < 0 || fieldId >= fields)
            return Refuse(QF_E_FIELD_ID, "field ID " + std::to_string(fieldId) + " is out of range: the database has " +
                                             std::to_string(fields) + " fields");
        if (db.CheckField(fieldId, kind) != QueryFault::kNone) {
            std::string text;
            db.DescribeFault(QueryFault::kWrongKind, fieldId, kind, State().currentRecordIndex, text);
            return Refuse(kindCode, text);
        }
        if (!pointersGiven) return Refuse(QF_E_BUFFER, "a column's pointer is null or its buffer size is 0 or less");
        // The user records are 1 to RecordCount() - 1; an empty column may start just past
        // them.
        const int records = db.RecordCount();
        const bool inRange = count >= 0 && firstRecord >= 1 &&
                             (count == 0 ? firstRecord <= records : firstRecord < records && count <= records - firstRecord);
        if (!inRange)
            return Refuse(QF_E_RECORD, "the column of " + std::to_string(count) + " records from record " +
                                           std::to_string(firstRecord) + " is out of range: the user records are 1 to " +
                                           std::to_string(records - 1));
        return 0;
    } catch (...) {
        return Refuse(kindCode);
    }
}

// A fault that stopped a column: the core's words, which name the record.
int RefuseFault(int code, QueryFault fault, int fieldId, FieldKind kind, int record) noexcept {
    try {
        std::string& text = State().lastError;
        text.clear();
        State().loaded->DescribeFault(fault, fieldId, kind, record, text);
        return code;
    } catch (...) {
        return Refuse(code);
    }
}

// Where each text of a text column goes: its offset, -1 once the texts no longer fit;
// text and its NUL at used when they fit in room; and used grows by their size either
// way, so that a buffer too small still learns the size it needs. Texts of up to 16 bytes
// are copied inline, in two loads and two stores that overlap where the text is shorter
// than both and write no byte past it (CopyShortBytes).
inline void ColumnText(std::string_view text, char* buffer, std::size_t room, std::size_t& used, int& offset) noexcept {
    const std::size_t n = text.size();
    if (used + n < room) {
        offset = static_cast<int>(used);
        char* to = buffer + used;
        CopyShortBytes(to, text);
        to[n] = '\0';
    } else {
        offset = used <= room ? static_cast<int>(used) : -1;
    }
    used += n + 1;
}

// The text column into the host's buffer: with kConvert each text in UTF-8, else as it is.
template <bool kConvert>
QueryFault TextsInto(LoadedDatabase& db, int fieldId, int first, int count, char* buffer, std::size_t room, int* offsets,
                     std::size_t& used, int& faultRecord) {
    return db.TextColumn(
        fieldId, first, count,
        [&](std::size_t i, std::optional<std::string_view> text) {
            if (!text)
                offsets[i] = -1;
            else if constexpr (kConvert)
                ColumnText(OutTextUtf8(*text), buffer, room, used, offsets[i]);
            else
                ColumnText(*text, buffer, room, used, offsets[i]);
        },
        faultRecord);
}

}  // namespace

extern "C" {

QF_API int QF_CALL PDBgetNumColumn(int fieldID, int firstRecord, int count, int* values, unsigned char* present) {
    if (const int rc = CheckColumn(fieldID, fkNumeric, QF_E_NUMERIC_KIND, firstRecord, count, values && present)) return rc;
    try {
        int faultRecord = 0;
        const QueryFault fault =
            State().loaded->NumericColumn(fieldID, firstRecord, count, reinterpret_cast<std::int32_t*>(values), present,
                                          faultRecord);
        if (fault != QueryFault::kNone) return RefuseFault(QF_E_NUMERIC_NOT_FOUND, fault, fieldID, fkNumeric, faultRecord);
        return Succeed();
    } catch (const std::exception& e) {
        return Refuse(QF_E_RECORD, e);
    } catch (...) {
        return Refuse(QF_E_RECORD);
    }
}

QF_API int QF_CALL PDBgetStrColumn(int fieldID, int firstRecord, int count, char* buffer, int bufferSize, int* offsets,
                                   int* length) {
    if (const int rc = CheckColumn(fieldID, fkString, QF_E_NOT_NUMERIC_OR_NOT_TEXT, firstRecord, count,
                                   buffer && offsets && bufferSize > 0))
        return rc;
    try {
        const auto room = static_cast<std::size_t>(bufferSize);
        std::size_t used = 0;
        int faultRecord = 0;
        // Windows-1252 texts go out as they are; only UTF-8 converts each.
        LoadedDatabase& db = *State().loaded;
        const QueryFault fault =
            State().text.utf8 ? TextsInto<true>(db, fieldID, firstRecord, count, buffer, room, offsets, used, faultRecord)
                              : TextsInto<false>(db, fieldID, firstRecord, count, buffer, room, offsets, used, faultRecord);
        if (fault != QueryFault::kNone) return RefuseFault(QF_E_TEXT_NOT_FOUND, fault, fieldID, fkString, faultRecord);
        if (length) *length = static_cast<int>(used);
        if (used > room)
            return Refuse(QF_E_BUFFER, "the buffer of " + std::to_string(bufferSize) + " bytes is too small for the " +
                                           std::to_string(used) + " bytes of the column's texts and their NULs");
        return Succeed();
    } catch (const std::exception& e) {
        return Refuse(QF_E_RECORD, e);
    } catch (...) {
        return Refuse(QF_E_RECORD);
    }
}

}  // extern "C"

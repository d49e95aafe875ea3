// ReaderExports.cpp - PDBload, PDBgetRecord and the four field queries.
//
// Each export: a null text becomes empty, the mode check, then one try around the core
// call with typed catches into this export's codes and catch (...) last. Nothing escapes.
// Choices made here:
// - a record with no content (Length 0 or less) counts as selected: PDBgetRecord answers
//   0 and the queries then find nothing in it;
// - a failed selection (19) leaves the earlier one whole, the current record index too;
// - the texts handed out by the string queries live in the library state until the
//   library unloads.
#include "quillforge.h"

#include "common/Errors.hpp"
#include "database/PdbReader.hpp"
#include "frame/LibraryState.hpp"

#include <cstring>
#include <optional>

using namespace quillforge;
using namespace quillforge::frame;

namespace {

inline std::string_view Text(const char* p) { return p ? std::string_view(p) : std::string_view(); }

bool Loaded() { return State().mode == LibraryMode::Loaded && State().loaded; }

// Resolves a query's field: by ID as given, or the first dictionary entry whose name
// matches (case ignored); -1, never a field ID, when no entry matches.
struct FieldRef {
    bool byName;
    const char* name;
    int id;
    int Resolve() const {
        if (!byName) return id;
        const auto found = State().loaded->Dictionary().Lookup(Text(name));
        return found ? *found : -1;
    }
};
FieldRef ByName(const char* name) { return FieldRef{true, name, -1}; }
FieldRef ById(int id) { return FieldRef{false, nullptr, id}; }

int NumericQuery(FieldRef field, int* value) {
    LibraryState& s = State();
    try {
        const int fieldId = field.Resolve();
        if (fieldId < 0 || fieldId >= s.loaded->Dictionary().Count()) return QF_E_NUMERIC_NOT_FOUND;
        const std::optional<std::int32_t> found = s.loaded->NumericField(fieldId);
        if (!found || !value) return QF_E_NUMERIC_NOT_FOUND;
        *value = *found;
        return QF_OK;
    } catch (const KindError&) {
        return QF_E_NUMERIC_KIND;
    } catch (...) {
        return QF_E_NUMERIC_NOT_FOUND;
    }
}

int TextQuery(FieldRef field, char** text) {
    LibraryState& s = State();
    try {
        const int fieldId = field.Resolve();
        if (fieldId < 0 || fieldId >= s.loaded->Dictionary().Count()) return QF_E_TEXT_NOT_FOUND;
        const std::optional<std::string_view> found = s.loaded->TextField(fieldId);
        if (!found || !text) return QF_E_TEXT_NOT_FOUND;
        // A new buffer each time; it is stored before its address is handed out, so a
        // failure to keep it hands nothing out.
        auto buffer = std::make_unique<char[]>(found->size() + 1);
        std::memcpy(buffer.get(), found->data(), found->size());
        buffer[found->size()] = '\0';
        s.handedOutTexts.push_back(std::move(buffer));
        *text = s.handedOutTexts.back().get();
        return QF_OK;
    } catch (const KindError&) {
        return QF_E_NOT_NUMERIC_OR_NOT_TEXT;
    } catch (...) {
        return QF_E_TEXT_NOT_FOUND;
    }
}

}  // namespace

extern "C" {

QF_API int QF_CALL PDBload(const char* fileName) {
    LibraryState& s = State();
    if (s.mode != LibraryMode::Closed) return QF_E_NOT_CLOSED;
    try {
        s.fileName = std::string(Text(fileName));
        // The trimmed form only tests for a blank name; the file is opened by the name as
        // given.
        if (Trim(s.fileName).empty() || !s.platform.files->Exists(s.fileName)) return QF_E_FILE;
        // The record count is the header's as soon as it is read, even if a later step
        // fails; a failure releases the file and everything read so far.
        auto loaded = std::make_unique<LoadedDatabase>(*s.platform.files, s.fileName, s.recordCount);
        s.loaded = std::move(loaded);
        s.currentRecordIndex = 0;
        s.mode = LibraryMode::Loaded;
        return QF_OK;
    } catch (const NoRecordsError&) {
        return QF_E_NO_RECORDS;
    } catch (...) {
        return QF_E_FILE;
    }
}

QF_API int QF_CALL PDBgetRecord(int index) {
    if (!Loaded()) return QF_E_NOT_LOADED;
    LibraryState& s = State();
    try {
        if (index < 1 || index >= s.loaded->RecordCount()) return QF_E_RECORD;
        s.loaded->SelectRecord(index);
        s.currentRecordIndex = index;
        return QF_OK;
    } catch (...) {
        return QF_E_RECORD;
    }
}

QF_API int QF_CALL PDBgetNumField(const char* fieldName, int* value) {
    if (!Loaded()) return QF_E_NOT_LOADED;
    if (State().currentRecordIndex < 1) return QF_E_NO_RECORD_SELECTED;
    return NumericQuery(ByName(fieldName), value);
}

QF_API int QF_CALL PDBgetStrField(const char* fieldName, char** text) {
    if (!Loaded()) return QF_E_NOT_LOADED;
    if (State().currentRecordIndex < 1) return QF_E_NO_RECORD_SELECTED;
    return TextQuery(ByName(fieldName), text);
}

QF_API int QF_CALL PDBgetNumFieldWithID(int fieldID, int* value) {
    if (!Loaded()) return QF_E_NOT_LOADED;
    if (State().currentRecordIndex < 1) return QF_E_NO_RECORD_SELECTED;
    return NumericQuery(ById(fieldID), value);
}

QF_API int QF_CALL PDBgetStrFieldWithID(int fieldID, char** text) {
    if (!Loaded()) return QF_E_NOT_LOADED;
    if (State().currentRecordIndex < 1) return QF_E_NO_RECORD_SELECTED;
    return TextQuery(ById(fieldID), text);
}

}  // extern "C"

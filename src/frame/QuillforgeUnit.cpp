// QuillforgeUnit.cpp - the frame and build exports: PDBopen, PDBclose, the two counts,
// the field and record adds, PDBbuild and the two kind queries.
//
// Each export: a null text becomes empty, the mode check, then one try around the core
// call with typed catches into this export's codes and catch (...) last. Nothing escapes.
#include "quillforge.h"

#include "common/Errors.hpp"
#include "database/PdbWriter.hpp"
#include "frame/LibraryState.hpp"

#include <new>

using namespace quillforge;
using namespace quillforge::frame;

namespace {

inline std::string_view Text(const char* p) { return p ? std::string_view(p) : std::string_view(); }

bool Building() { return State().mode == LibraryMode::Building && State().build; }

// The ID of a field for an add of contentSize bytes: the existing field, checked for
// kind (KindError), or a new definition. Every refusal that must leave the build as it
// was (a value the format cannot hold, a record or dictionary limit) is decided before
// the definition, which is the one change that a later failure (no pending record) keeps.
template <typename Accepts>
int FieldForAdd(DatabaseBuild& build, std::string_view name, FieldKind kind, Accepts accepts,
                std::size_t contentSize) {
    FieldDictionary& dictionary = build.Dictionary();
    const auto existing = dictionary.Lookup(name);
    if (existing && !accepts(static_cast<FieldKind>(dictionary.At(*existing).type.Kind())))
        throw KindError("field '" + std::string(name) + "' has another kind");
    if (contentSize > kMaxContentLength) throw LimitError("field content longer than 50624 bytes");
    const int id = existing ? *existing : dictionary.Count();
    if (!build.Fits(kEntryOverhead + contentSize, id == 0)) throw LimitError("record would pass 5121 bytes");
    if (existing) return id;
    return dictionary.Define(name, kind);  // throws LimitError when the dictionary is full
}

}  // namespace

extern "C" {

QF_API int QF_CALL PDBopen(const char* fileName, const char* creator, const char* type, const char* dbName) {
    LibraryState& s = State();
    if (s.mode != LibraryMode::Closed) return QF_E_NOT_CLOSED;
    try {
        std::string file(Text(fileName));
        if (Trim(file).empty()) return QF_E_FILE;
        const std::string_view c = Trim(Text(creator));
        if (c.size() != 4) return QF_E_CREATOR;
        const std::string_view t = Trim(Text(type));
        if (t.size() != 4) return QF_E_TYPE;
        std::string name(Text(dbName).substr(0, 30));
        if (Trim(name).empty()) return QF_E_DBNAME;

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
        return QF_OK;
    } catch (...) {
        // Memory ran out before the build existed; the library stays Closed.
        return QF_E_FILE;
    }
}

QF_API int QF_CALL PDBclose(void) {
    if (State().mode == LibraryMode::Closed) return QF_E_ALREADY_CLOSED;
    CloseDatabase();
    return QF_OK;
}

QF_API int QF_CALL PDBgetRecordCount(void) { return State().recordCount; }

QF_API int QF_CALL PDBgetFieldCount(void) {
    const FieldDictionary* d = ActiveDictionary();
    return d ? d->Count() : 0;
}

QF_API int QF_CALL PDBaddNumField(const char* fieldName, int value) {
    if (!Building()) return QF_E_NOT_BUILDING;
    try {
        DatabaseBuild& build = *State().build;
        const std::string_view name = Text(fieldName);
        if (value < 0) {
            // Checked after the kind so that a string field still answers 7.
            if (auto id = build.Dictionary().Lookup(name); id && build.Dictionary().At(*id).type.Kind() != fkNumeric)
                return QF_E_NOT_NUMERIC_OR_NOT_TEXT;
            return QF_E_ADD_NUMERIC;
        }
        const int id = FieldForAdd(build, name, fkNumeric, [](FieldKind k) { return k == fkNumeric; },
                                   NumberToDigits(value).size());
        build.AppendEntries(EncodeNumericEntry(build.Dictionary(), id, value), id == 0);
        return QF_OK;
    } catch (const KindError&) {
        return QF_E_NOT_NUMERIC_OR_NOT_TEXT;
    } catch (...) {
        return QF_E_ADD_NUMERIC;
    }
}

QF_API int QF_CALL PDBaddStrField(const char* fieldName, const char* value) {
    if (!Building()) return QF_E_NOT_BUILDING;
    try {
        DatabaseBuild& build = *State().build;
        const std::string_view name = Text(fieldName);
        const std::string_view text = Text(value);
        const int id = FieldForAdd(build, name, fkString, [](FieldKind k) { return k != fkNumeric; }, text.size());
        build.AppendEntries(EncodeTextEntry(build.Dictionary(), id, text), id == 0);
        return QF_OK;
    } catch (const KindError&) {
        return QF_E_NUMERIC_KIND;
    } catch (...) {
        return QF_E_ADD_TEXT;
    }
}

QF_API int QF_CALL PDBaddRecord(void) {
    if (!Building()) return QF_E_NOT_BUILDING;
    try {
        return State().build->AddRecord() ? QF_OK : QF_E_NO_PENDING_RECORD;
    } catch (...) {
        // The table is full (65,534 records) or could not grow; the record stays pending.
        return QF_E_NO_PENDING_RECORD;
    }
}

QF_API int QF_CALL PDBbuild(void) {
    if (!Building()) return QF_E_NOT_BUILDING;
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
        return QF_OK;
    } catch (...) {
        return QF_E_BUILD;
    }
}

QF_API int QF_CALL PDBgetIsNumFieldWithID(int fieldID) {
    try {
        const FieldDictionary* d = ActiveDictionary();
        if (!d) return QF_E_FIELD_KIND;
        if (fieldID < 0 || fieldID >= d->Count()) return QF_E_FIELD_ID;
        return d->At(fieldID).type.Kind() == fkNumeric ? 1 : 0;
    } catch (...) {
        return QF_E_FIELD_KIND;
    }
}

QF_API int QF_CALL PDBgetIsStrFieldWithID(int fieldID) {
    try {
        const FieldDictionary* d = ActiveDictionary();
        if (!d) return QF_E_FIELD_KIND;
        if (fieldID < 0 || fieldID >= d->Count()) return QF_E_FIELD_ID;
        return d->At(fieldID).type.Kind() == fkString ? 1 : 0;
    } catch (...) {
        return QF_E_FIELD_KIND;
    }
}

}  // extern "C"

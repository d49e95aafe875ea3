// Identifiers.cpp - names made into C identifiers for the developer source.
#include "generator/Identifiers.hpp"

#include <unordered_set>

namespace quillforge {
namespace {

// The C99 keywords, and true and false, the handheld headers' macros that the routines use.
constexpr std::string_view kKeywords[] = {
    "auto",     "break",  "case",     "char",     "const",    "continue", "default",  "do",
    "double",   "else",   "enum",     "extern",   "float",    "for",      "goto",     "if",
    "inline",   "int",    "long",     "register", "restrict", "return",   "short",    "signed",
    "sizeof",   "static", "struct",   "switch",   "typedef",  "union",    "unsigned", "void",
    "volatile", "while",  "_Bool",    "_Complex", "_Imaginary", "true",   "false"};

// Every identifier that Get and Update use apart from their field parameters and the
// database's identifiers: a field parameter by one of these names would duplicate a
// parameter or local, or hide a type, routine or macro that the body then cannot reach.
constexpr std::string_view kRoutineIdentifiers[] = {
    "recordNum",     "recPtr",          "recHandle",    "RdPtr",         "aType",         "aLen",
    "newRecPtr",     "newRecHandle",    "Boolean",      "DmOpenRef",     "Word",          "CharPtr",
    "VoidHand",      "ERROR",           "ShowMessage",  "GetIntValue",   "GetStrValue",   "AddIntValue",
    "AddStrValue",   "DmNumRecords",    "DmGetRecord",  "DmNewRecord",   "DmResizeRecord", "DmReleaseRecord",
    "DmWrite",       "MemHandleNew",    "MemHandleLock", "MemHandleSize", "MemHandleUnlock", "MemHandleFree",
    "StrLen"};

// The routines every developer source defines before the database's own.
constexpr std::string_view kSharedRoutines[] = {"GetIntValue",   "GetStrValue", "IntToBase15",
                                                "AddDescriptor", "AddIntValue", "AddStrValue"};

constexpr std::string_view kDatabaseRoutinePrefixes[] = {"Get", "Update", "Systemize"};

bool IsIdentifierByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Steps 0 to 2: the ends' control bytes and blanks left out, every other byte kept
// only when C allows it in an identifier, and no leading digit.
std::string BaseIdentifier(std::string_view name) {
    const auto outer = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 1 && byte <= 32;
    };
    std::size_t begin = 0, end = name.size();
    while (begin < end && outer(name[begin])) ++begin;
    while (end > begin && outer(name[end - 1])) --end;
    std::string id;
    id.reserve(end - begin + 1);
    for (std::size_t i = begin; i < end; ++i) id += IsIdentifierByte(name[i]) ? name[i] : '_';
    if (id.empty() || (id[0] >= '0' && id[0] <= '9')) id.insert(id.begin(), '_');
    return id;
}

}  // namespace

std::string DatabaseIdentifier(std::string_view dbName) {
    std::string id = BaseIdentifier(dbName);
    const auto meetsASharedRoutine = [](const std::string& candidate) {
        for (const std::string_view prefix : kDatabaseRoutinePrefixes)
            for (const std::string_view routine : kSharedRoutines)
                if (routine.size() == prefix.size() + candidate.size() && routine.starts_with(prefix) &&
                    routine.substr(prefix.size()) == candidate)
                    return true;
        return false;
    };
    while (meetsASharedRoutine(id)) id += '_';
    return id;
}

std::vector<std::string> FieldIdentifiers(std::string_view dbIdentifier, const FieldDictionary& dictionary) {
    std::unordered_set<std::string> reserved;
    for (const std::string_view word : kKeywords) reserved.emplace(word);
    for (const std::string_view word : kRoutineIdentifiers) reserved.emplace(word);
    reserved.insert(std::string(dbIdentifier) + "DB");
    for (const std::string_view prefix : kDatabaseRoutinePrefixes)
        reserved.insert(std::string(prefix) + std::string(dbIdentifier));

    std::vector<std::string> ids;
    ids.reserve(dictionary.Entries().size());
    std::unordered_set<std::string> taken;
    for (const auto& field : dictionary.Entries()) {
        std::string id = BaseIdentifier(field.name);
        while (reserved.contains(id)) id += '_';
        if (taken.contains(id)) {
            std::string candidate;
            for (unsigned suffix = 2;; ++suffix) {
                candidate = id + "_" + std::to_string(suffix);
                if (!taken.contains(candidate) && !reserved.contains(candidate)) break;
            }
            id = std::move(candidate);
        }
        taken.insert(id);
        ids.push_back(std::move(id));
    }
    return ids;
}

}  // namespace quillforge

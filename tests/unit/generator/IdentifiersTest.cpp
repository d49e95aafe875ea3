// IdentifiersTest.cpp - names made into C identifiers for the developer source: a table of
// awkward names, the clashes between fields, with the routines' own names and with the
// database's, and the generated Get and Update checked against the reserved names.
#include "generator/DeveloperSource.hpp"
#include "generator/Identifiers.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace quillforge;

namespace {

// The dictionary holds the names exactly as given (no lowering), as a loaded one does,
// so that names with capitals reach the rule too.
FieldDictionary Exact(const std::vector<std::string>& names) {
    FieldDictionary d;
    for (const auto& name : names) d.Append(name, fkNumeric);
    return d;
}

const std::string kInjection = "x) { system(\"id\"); } if (x";

TEST(Identifiers, OneFieldNameBecomesOneIdentifier) {
    const struct {
        std::string name, identifier;
    } rows[] = {
        {"age", "age"},
        {"_f9", "_f9"},
        {"my city", "my_city"},
        {"caf\xE9", "caf_"},
        {"it's", "it_s"},
        {"a\\b", "a_b"},
        {"a-b.c", "a_b_c"},
        {"\xC3\x88t\xC3\xA9", "__t__"},  // each byte of a UTF-8 sequence
        {kInjection, "x____system__id______if__x"},
        // Codes 1 to 32 at the ends are left out; inside they become '_'.
        {" \t zip \r\n", "zip"},
        {"\x01x\x20", "x"},
        {"a\tb", "a_b"},
        {"\x7F" "a", "_a"},  // DEL is not at or below 32
        {std::string("\0a", 2), "_a"},  // nor is NUL
        // Empty, or a digit first.
        {"", "_"},
        {"   ", "_"},
        {"7up", "_7up"},
        {" 2 ", "_2"},
        {"-1", "_1"},  // the '_' from the '-' comes first, so no second one
        // C99 keywords, true and false.
        {"int", "int_"},
        {"while", "while_"},
        {"_Bool", "_Bool_"},
        {"_Imaginary", "_Imaginary_"},
        {"true", "true_"},
        {"false", "false_"},
        {" if ", "if_"},
        {"Int", "Int"},  // C is case-sensitive
        {"int_", "int_"},
        {"inline2", "inline2"},
        // The routines' parameters, locals, types, routines and macros.
        {"recordNum", "recordNum_"},
        {"recPtr", "recPtr_"},
        {"RdPtr", "RdPtr_"},
        {"aLen", "aLen_"},
        {"newRecHandle", "newRecHandle_"},
        {"Word", "Word_"},
        {"DmOpenRef", "DmOpenRef_"},
        {"ERROR", "ERROR_"},
        {"StrLen", "StrLen_"},
        {"GetStrValue", "GetStrValue_"},
        {"AddIntValue", "AddIntValue_"},
        {"recordnum", "recordnum"},  // what a build keeps of "recordNum" meets nothing
        {"value", "value"},           // a local of a shared routine, not of Get or Update
        // The database's identifiers (the database is Clients).
        {"ClientsDB", "ClientsDB_"},
        {"GetClients", "GetClients_"},
        {"UpdateClients", "UpdateClients_"},
        {"SystemizeClients", "SystemizeClients_"},
        {"Clients", "Clients"},
        {"clientsDB", "clientsDB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(std::vector<std::string>{row.identifier}, FieldIdentifiers("Clients", Exact({row.name})));
    }
}

TEST(Identifiers, FieldsThatMeetAreNumberedInIdOrder) {
    const struct {
        const char* what;
        std::vector<std::string> names, identifiers;
    } rows[] = {
        {"two names that meet", {"my city", "my_city"}, {"my_city", "my_city_2"}},
        {"three, the first kept", {"a b", "a-b", "a.b"}, {"a_b", "a_b_2", "a_b_3"}},
        {"a name that is a later suffix", {"x y", "x_y_2", "x-y"}, {"x_y", "x_y_2", "x_y_3"}},
        {"a suffix met by a later name", {"a", "a", "a_2"}, {"a", "a_2", "a_2_2"}},
        {"empty names", {"", " ", "_"}, {"_", "__2", "__3"}},
        {"a digit first", {"1", "_1"}, {"_1", "_1_2"}},
        {"a keyword and its suffixed form", {"int", "int_"}, {"int_", "int__2"}},
        {"the suffixed form first", {"int_", "int"}, {"int_", "int__2"}},
        {"a local and its suffixed form", {"recPtr_", "recPtr"}, {"recPtr_", "recPtr__2"}},
        {"suffixes past 9", {"q", "q", "q", "q", "q", "q", "q", "q", "q", "q", "q"},
         {"q", "q_2", "q_3", "q_4", "q_5", "q_6", "q_7", "q_8", "q_9", "q_10", "q_11"}},
        {"names that differ in case", {"Zip", "zip"}, {"Zip", "zip"}},
        {"nothing meets", {"age", "name", "photo"}, {"age", "name", "photo"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.identifiers, FieldIdentifiers("Db", Exact(row.names)));
    }
}

TEST(Identifiers, ASuffixNeverGivesAReservedName) {
    // The database IntValue_ owns GetIntValue_, so a field GetIntValue (a shared routine)
    // becomes GetIntValue__; and a numbered field skips the names the database owns.
    EXPECT_EQ(std::vector<std::string>{"GetIntValue__"}, FieldIdentifiers("IntValue_", Exact({"GetIntValue"})));
    EXPECT_EQ((std::vector<std::string>{"Geta", "Geta_3"}), FieldIdentifiers("a_2", Exact({"Geta", "Geta"})));
}

TEST(Identifiers, TheDatabaseNameBecomesAnIdentifier) {
    const struct {
        std::string name, identifier;
    } rows[] = {
        {"Clients", "Clients"},
        {"my base", "my_base"},
        {" My Base ", "My_Base"},
        {"2nd base", "_2nd_base"},
        {"", "_"},
        {"\t", "_"},
        {"int", "int"},  // it only stands inside longer names: intDB, Getint
        {"N{params}\\t", "N_params__t"},
        {kInjection, "x____system__id______if__x"},
        // Get followed by these would be a second GetIntValue or GetStrValue.
        {"IntValue", "IntValue_"},
        {"StrValue", "StrValue_"},
        {"intValue", "intValue"},
        {"IntValue_", "IntValue_"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.identifier, DatabaseIdentifier(row.name));
    }
}

// The identifiers of C text from `from` to the first line that is the separator: comments,
// string and character literals and numbers left out.
std::vector<std::string> IdentifiersIn(const std::string& text, std::size_t from) {
    std::vector<std::string> ids;
    const std::size_t end = text.find("\r\n/*---", from);
    const auto isStart = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    const auto isPart = [&isStart](char c) { return isStart(c) || (c >= '0' && c <= '9'); };
    for (std::size_t i = from; i < end;) {
        const char c = text[i];
        if (text.compare(i, 2, "//") == 0) {
            i = text.find("\r\n", i);
        } else if (text.compare(i, 2, "/*") == 0) {
            i = text.find("*/", i) + 2;
        } else if (c == '"' || c == '\'') {
            for (++i; text[i] != c; ++i)
                if (text[i] == '\\') ++i;
            ++i;
        } else if (isStart(c)) {
            const std::size_t start = i;
            while (isPart(text[i])) ++i;
            ids.push_back(text.substr(start, i - start));
        } else if (isPart(c)) {
            while (isPart(text[i])) ++i;
        } else {
            ++i;
        }
    }
    return ids;
}

TEST(Identifiers, EveryOtherIdentifierOfGetAndUpdateIsReserved) {
    // A field named like any identifier in Get or Update, other than the fields' own,
    // gets another identifier: so a change of the routines' text that brings in a new
    // local, type or routine fails here until the reserved names include it.
    FieldDictionary d;
    d.Define("n", fkNumeric);
    d.Define("s", fkString);
    d.Define("b", fkBitmap);
    const std::string file = DeveloperSource("Db", d);
    const std::size_t get = file.find("static Boolean GetDb(");
    const std::size_t update = file.find("static Boolean UpdateDb(");
    ASSERT_NE(std::string::npos, get);
    ASSERT_NE(std::string::npos, update);
    std::set<std::string> used;
    for (const std::size_t at : {get, update})
        for (const auto& id : IdentifiersIn(file, at)) used.insert(id);
    for (const char* field : {"n", "s", "b"}) ASSERT_EQ(1u, used.erase(field)) << field;
    // What the scan must see for it to mean anything.
    for (const char* id : {"recordNum", "DbDB", "GetDb", "UpdateDb", "GetStrValue", "AddIntValue", "AddStrValue",
                           "newRecHandle", "ERROR", "DmResizeRecord", "true", "false", "while", "switch"})
        EXPECT_EQ(1u, used.count(id)) << id;
    for (const auto& id : used) {
        SCOPED_TRACE(id);
        const auto ids = FieldIdentifiers("Db", Exact({id}));
        ASSERT_EQ(1u, ids.size());
        EXPECT_NE(id, ids[0]);
    }
}

}  // namespace

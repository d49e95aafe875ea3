// DeveloperSourceTest.cpp - the developer C source byte for byte: whole files against the
// golden files tests/fixtures/*.c, landmarks at fixed offsets, the per-field lines at their
// edges, and the write through a temporary.
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "platform/AtomicFile.hpp"
#include "common/Errors.hpp"
#include "generator/DeveloperSource.hpp"

#include <algorithm>
#include <vector>

using namespace quillforge;
using quillforge::test::SameBytes;

namespace {

// Fields are defined in list order, and that order decides the generated IDs: the first pair
// becomes field 0, the second field 1.
FieldDictionary Dictionary(std::initializer_list<std::pair<const char*, FieldKind>> fields) {
    FieldDictionary d;
    for (const auto& [name, kind] : fields) d.Define(name, kind);
    return d;
}

FieldDictionary Clients() { return Dictionary({{"age", fkNumeric}, {"city", fkString}}); }

// The file's lines without their CR LF.
std::vector<std::string> LinesOf(const std::string& file) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // An empty line stays in the result as an empty string, which SystemArray needs to find the
    // end of the array. Stepping by 2 skips the CR LF pair just found.
    for (std::size_t end; (end = file.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(file.substr(start, end - start));
    // After the last pair, start equals the size only if the file ends in CR LF. EXPECT fits here
    // because the ASSERT macros of GoogleTest return without a value and cannot stand in a
    // function that returns a vector.
    EXPECT_EQ(file.size(), start) << "text after the last CR LF";
    return lines;
}

// The whole line must be equal, so leading tabs and blanks in an expected string count. A match on
// part of a line is not enough.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

// The lines of the system record array: after "unsigned char systemRecord[]={" up to
// the empty line.
std::vector<std::string> SystemArray(const std::string& file) {
    const auto lines = LinesOf(file);
    std::vector<std::string> out;
    bool inside = false;
    for (const auto& l : lines) {
        // The order of the three tests matters: the opening line sets inside only after the push,
        // so it is not collected itself, and empty lines ahead of it end nothing. Without an
        // opening line the result is empty.
        if (inside && l.empty()) break;
        if (inside) out.push_back(l);
        if (l == "unsigned char systemRecord[]={") inside = true;
    }
    return out;
}

// Whole files against the golden files in tests/fixtures/ (`make golden` rewrites them
// after an intended change of the template or the per-field lines).
TEST(DeveloperSource, GoldenFiles) {
    const struct {
        const char* golden;
        const char* db;
        FieldDictionary dictionary;
    } rows[] = {
        // The Clients database of clients.pdb.
        {"clients.c", "Clients", Clients()},
        // No field: empty init, case and build groups, a system record of its zero alone.
        {"no_fields.c", "Db", FieldDictionary()},
        // Every kind, field IDs of two digits, names that need escapes in the system
        // record array and bytes a C identifier cannot hold (quote, backslash, a byte
        // outside ASCII, blanks around a name).
        {"twelve_fields.c", "Wide",
         Dictionary({{"age", fkNumeric}, {"name", fkString}, {"photo", fkBitmap}, {"it's", fkString},
                     {"a\\b", fkString}, {"caf\xE9", fkString}, {" zip ", fkNumeric}, {"f7", fkNumeric},
                     {"f8", fkString}, {"f9", fkNumeric}, {"f10", fkNumeric}, {"f11", fkBitmap}})},
    };
    for (const auto& row : rows) {
        // The trace names the golden file in a failure message, and EXPECT lets the remaining rows
        // run after a mismatch.
        SCOPED_TRACE(row.golden);
        EXPECT_TRUE(test::MatchesGolden(row.golden, DeveloperSource(row.db, row.dictionary)));
    }
}

TEST(DeveloperSource, TheClientsSourceAtFixedOffsets) {
    // Landmarks written here rather than read from the golden file: the file opens with
    // the separator, the one byte outside ASCII sits in AddIntValue's comment, and the
    // file ends with "}" CR LF.
    const std::string file = DeveloperSource("Clients", Clients());
    // The size must hold before the offsets below are read: substr throws when its start lies past
    // the end, and the index into the file is not checked at all.
    ASSERT_EQ(7616u, file.size());
    EXPECT_EQ(std::string("/*---"), file.substr(0, 5));
    EXPECT_EQ(std::string("*/\r\n"), file.substr(145, 4));
    // Both sides are plain char, so the comparison holds whether char is signed or not. Offset
    // 2453 is 2450 plus the three letters of "num".
    EXPECT_EQ('\xC8', file[2453]);
    EXPECT_EQ(std::string("num\xC8rique\r\n"), file.substr(2450, 11));
    // No length is given, so this takes everything to the end: 7616 - 7611 = 5 bytes, the two CR
    // LF pairs and the brace between them.
    EXPECT_EQ(std::string("\r\n}\r\n"), file.substr(7611));
    EXPECT_EQ(std::string("static Boolean GetClients(DmOpenRef ClientsDB , Word recordNum, Word * age, char * city){\r\n"),
              file.substr(2962, 91));
}

TEST(DeveloperSource, AnEmptyDictionaryIs7104Bytes) {
    // The database name is written into the text, so the count holds for a two-letter name such as
    // Db and a longer name gives a larger file.
    ASSERT_EQ(7104u, DeveloperSource("Db", FieldDictionary()).size());
}

TEST(DeveloperSource, EveryLineEndsWithCrLfAndNoOtherLineEndAppears) {
    const std::string file = DeveloperSource("Clients", Clients());
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\n') {
            // Testing i > 0 first keeps i - 1 from wrapping at the first byte. With the CR test
            // below, the two bytes may appear only as a pair: CR CR LF fails there, a lone LF
            // here.
            ASSERT_TRUE(i > 0 && file[i - 1] == '\r') << "bare LF at " << i;
        }
        if (file[i] == '\r') {
            ASSERT_TRUE(i + 1 < file.size() && file[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    std::size_t nonAscii = 0;
    // Without the cast, 0xC8 would be negative where char is signed and would not be counted. The
    // limit 0x7E also counts 0x7F, which is ASCII but not printable.
    for (const char c : file) nonAscii += static_cast<unsigned char>(c) > 0x7E;
    EXPECT_EQ(1u, nonAscii);
}

TEST(DeveloperSource, FieldIdsOfTenAndMoreAreWrittenInFull) {
    FieldDictionary d;
    // Even numbers are numeric and odd ones strings, so the two-digit IDs 10 and 11 cover one
    // field of either kind. IDs count from 0, which makes the number in a name equal to its ID.
    for (int i = 0; i < 12; ++i) d.Define("f" + std::to_string(i), i % 2 ? fkString : fkNumeric);
    const auto lines = LinesOf(DeveloperSource("Wide", d));
    for (const char* line : {"\tcase 10:", "\tcase 11:", "              if (f10) *f10= GetIntValue(recPtr + RdPtr, aLen);",
                             "              if (f11) GetStrValue(f11, recPtr + RdPtr, aLen);",
                             "if (f10) AddIntValue(10, *f10, newRecPtr);", "if (f11) AddStrValue(11, f11, newRecPtr);"})
        EXPECT_TRUE(HasLine(lines, line)) << line;
    EXPECT_EQ("DmOpenRef WideDB , Word recordNum, Word * f0, char * f1, Word * f2, char * f3, Word * f4, char * f5, "
              "Word * f6, char * f7, Word * f8, char * f9, Word * f10, char * f11",
              FieldParameterList("Wide", d));
}

TEST(DeveloperSource, SystemRecordArrayRows) {
    struct Field {
        std::string name;
        FieldKind kind;
    };
    // A row holds the kind (1 numeric, 2 string, 3 bitmap), the length of the trimmed name plus
    // one, then its characters. "age" gives 3 + 1 = 0x04, and a name of blanks only gives 0x01
    // with no characters. Only the last field's row closes with the zero and the brace; earlier
    // ones end in a comma.
    const struct {
        const char* what;
        std::vector<Field> fields;
        std::vector<std::string> lines;
    } rows[] = {
        {"one field", {{"age", fkNumeric}}, {"0x01, 0x04, 'a', 'g', 'e', 0x00};"}},
        {"nine characters give 0x0A", {{"abcdefghi", fkString}},
         {"0x02, 0x0A, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0x00};"}},
        {"fifteen characters give 0x10", {{"abcdefghijklmno", fkBitmap}},
         {"0x03, 0x10, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 0x00};"}},
        {"the trimmed name and its length", {{" \tmy field \n", fkNumeric}},
         {"0x01, 0x09, 'm', 'y', ' ', 'f', 'i', 'e', 'l', 'd', 0x00};"}},
        {"a name of blanks only", {{"   ", fkString}, {"b", fkNumeric}}, {"0x02, 0x01,", "0x01, 0x02, 'b', 0x00};"}},
        {"quote and backslash escaped", {{"it's", fkString}, {"a\\b", fkString}},
         {"0x02, 0x05, 'i', 't', '\\'', 's',", "0x02, 0x04, 'a', '\\\\', 'b', 0x00};"}},
        {"bytes outside printable ASCII as numbers", {{"x\x1Fy\x7F\xE9\xC8~ ", fkString}},
         {"0x02, 0x08, 'x', 0x1F, 'y', 0x7F, 0xE9, 0xC8, '~', 0x00};"}},
        {"a 224-character name", {{std::string(224, 'z'), fkNumeric}}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FieldDictionary d;
        for (const auto& f : row.fields) d.Define(f.name, f.kind);
        const auto lines = SystemArray(DeveloperSource("Db", d));
        // Empty expected lines mark the long name, which is checked by its start and its size
        // instead of being spelled out.
        if (row.lines.empty()) {
            ASSERT_EQ(1u, lines.size());
            // 224 + 1 = 225 = 0xE1. The 12 characters compared include the blank after the second
            // comma.
            EXPECT_EQ("0x01, 0xE1, ", lines[0].substr(0, 12));
            // The sum is 12 + 1120 + 6 = 1138 characters, so the long name stays on one line.
            EXPECT_EQ(12u + 224u * 5u + 6u, lines[0].size());  // "'z', " per byte, then "0x00};"
            continue;
        }
        EXPECT_EQ(row.lines, lines);
    }
}

TEST(DeveloperSource, NamesWithBlanksStandAsIdentifiersAndWholeInTheSystemRecord) {
    // The two names separate the two steps: outer blanks are dropped, so " zip " becomes zip,
    // while an inner blank becomes an underscore in C code but stays a blank in the system record.
    // The length bytes follow the trimmed names: 3 + 1 = 0x04 and 7 + 1 = 0x08.
    FieldDictionary d;
    d.Define(" zip ", fkNumeric);
    d.Define("my town", fkString);
    const std::string file = DeveloperSource("Db", d);
    const auto lines = LinesOf(file);
    EXPECT_EQ("DmOpenRef DbDB , Word recordNum, Word * zip, char * my_town", FieldParameterList("Db", d));
    for (const char* line : {"if (zip) *zip= 0;", "if (my_town) *my_town= 0;",
                             "              if (zip) *zip= GetIntValue(recPtr + RdPtr, aLen);",
                             "              if (my_town) GetStrValue(my_town, recPtr + RdPtr, aLen);",
                             "if (zip) AddIntValue(0, *zip, newRecPtr);",
                             "if (my_town) AddStrValue(1, my_town, newRecPtr);"})
        EXPECT_TRUE(HasLine(lines, line)) << line;
    EXPECT_EQ((std::vector<std::string>{"0x01, 0x04, 'z', 'i', 'p',", "0x02, 0x08, 'm', 'y', ' ', 't', 'o', 'w', 'n', 0x00};"}),
              SystemArray(file));
}

TEST(DeveloperSource, TemplateNotationInANameIsNotExpanded) {
    // What the template text uses as notation (\t, the UTF-8 of È, the hole names) is
    // made an identifier like any other bytes of a name, never expanded.
    FieldDictionary d;
    // The doubled backslash puts a backslash and the letter t into the name, not a tab. Backslash,
    // braces and the two bytes above ASCII each turn into one underscore, hence the three at the
    // end of a_tb_db___: one for the closing brace, two for 0xC3 and 0x88.
    d.Define("a\\tb{db}\xC3\x88", fkString);
    const std::string file = DeveloperSource("N{params}\\t", d);
    const auto lines = LinesOf(file);
    EXPECT_TRUE(HasLine(lines, "static Boolean GetN_params__t(DmOpenRef N_params__tDB , Word recordNum, char * a_tb_db___){"));
    EXPECT_TRUE(HasLine(lines, "if (a_tb_db___) *a_tb_db___= 0;"));
    // Had the name's two UTF-8 bytes been turned into the single byte 0xC8, the count would be
    // higher.
    EXPECT_EQ(1u, std::count(file.begin(), file.end(), '\xC8'));  // the comment's È alone
}

TEST(DeveloperSource, ADatabaseNameStandsAsItsIdentifier) {
    // With no fields the parameter list ends after recordNum, without a trailing comma.
    const auto lines = LinesOf(DeveloperSource(" My Base ", FieldDictionary()));
    EXPECT_TRUE(HasLine(lines, "static Boolean GetMy_Base(DmOpenRef My_BaseDB , Word recordNum){"));
    EXPECT_TRUE(HasLine(lines, "static Boolean SystemizeMy_Base(DmOpenRef My_BaseDB){"));
    EXPECT_TRUE(HasLine(lines, "DmReleaseRecord(My_BaseDB, recordNum, true);"));
}

TEST(DeveloperSource, AnInjectedNameBecomesOneIdentifierAndTheSystemRecordKeepsItsBytes) {
    const std::string name = "x) { system(\"id\"); } if (x";
    FieldDictionary d;
    d.Define(name, fkString);
    // The same text serves as database name and field name, so both ways into the source are
    // covered at once.
    const std::string file = DeveloperSource(name, d);
    const auto lines = LinesOf(file);
    const std::string id = "x____system__id______if__x";
    EXPECT_TRUE(HasLine(lines, "static Boolean Get" + id + "(DmOpenRef " + id + "DB , Word recordNum, char * " + id + "){"));
    EXPECT_TRUE(HasLine(lines, "if (" + id + ") AddStrValue(0, " + id + ", newRecPtr);"));
    // The system record does keep these characters, but as separate quoted ones with commas
    // between them, so the run "system(" cannot come from there.
    EXPECT_EQ(std::string::npos, file.find("system("));
    // The std::string is needed: a char added to a bare literal would be pointer arithmetic.
    EXPECT_EQ(std::string::npos, file.find('"' + std::string("id")));
    // The name has 26 characters, so the length byte is 26 + 1 = 0x1B.
    EXPECT_EQ((std::vector<std::string>{"0x02, 0x1B, 'x', ')', ' ', '{', ' ', 's', 'y', 's', 't', 'e', 'm', '(', '\"', "
                                        "'i', 'd', '\"', ')', ';', ' ', '}', ' ', 'i', 'f', ' ', '(', 'x', 0x00};"}),
              SystemArray(file));
}

TEST(DeveloperSource, WriteGoesThroughATemporaryAndReplacesTheTargetOnlyWhenComplete) {
    fakes::MemoryFileSystem memory;
    const FieldDictionary d = Clients();
    const std::string text = DeveloperSource("Clients", d);
    bool succeeded = false;
    // The failure point moves on by one per round until a write finishes without FileError. The
    // bound of 50 ends the loop if that never happens, and the ASSERT after it then fails.
    for (long failAt = 1; !succeeded && failAt < 50; ++failAt) {
        SCOPED_TRACE(failAt);
        // Resetting the files in each round keeps leftovers of one failed write from affecting the
        // next.
        memory.files = {{"dir/client.c", "old contents"}};
        fakes::FailingFileSystem failing(memory);
        failing.failAt = failAt;
        try {
            WriteDeveloperSource(failing, "dir/client.c", "Clients", d);
            // Reached only when the write did not throw. An exception other than FileError is not
            // caught here and fails the test.
            succeeded = true;
        } catch (const FileError&) {
            EXPECT_EQ("old contents", memory.files["dir/client.c"]);
        }
        // Checked after failure and success alike: the target must be the only file, so a failed
        // write has to remove its temporary too.
        EXPECT_EQ(1u, memory.files.size()) << "a temporary was left behind";
    }
    ASSERT_TRUE(succeeded);
    // The memory file system still holds the result of the last round, the one that succeeded.
    EXPECT_TRUE(SameBytes(text, memory.files["dir/client.c"]));
}

}  // namespace

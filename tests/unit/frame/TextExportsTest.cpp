// TextExportsTest.cpp - ordinals 45 to 47 and 50 to 52 in this process on fake platform
// services, and texts in UTF-8 through every export that takes or answers one: codes in
// every mode, the buffer rule with canaries, round trips under each policy, every byte
// both ways, the refusals and what they leave, the replaced count, the error texts and
// the user names in UTF-8, fields defined up front and looked up, result texts and the
// file path.
#include "FakeLibrary.hpp"
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "quillforge.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace quillforge;
using namespace quillforge::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The canary byte. The texts that CheckTextBuffer expects are plain ASCII, so a stray text byte or
// NUL cannot pass for 0xA5.
constexpr unsigned char kFill = 0xA5;
// Put into an int output before a call. Lengths and field ids are never negative here, so finding
// -77 afterwards means that the call did not write it.
constexpr int kUntouched = -77;

// Reads the text up to its NUL and ignores the answer of PDBgetLastError, so a test checks the
// code of the failing call itself and uses this for the words only.
std::string LastError() {
    char text[1024];
    PDBgetLastError(text, sizeof text);
    return text;
}

// "Zürich Łódź" and its forms in Windows-1252.
const char* const kZurichUtf8 = "Z\xC3\xBCrich \xC5\x81\xC3\xB3\x64\xC5\xBA";

// Fixture for the tests below. The text encoding is state of the library that outlasts PDBopen,
// PDBload and PDBclose, so tests set it before or between those calls and TearDown puts it back.
class TextExports : public FakeLibraryTest {
protected:
    // Back to Windows-1252 before the base class cleans up. Several tests end, or stop at a failed
    // ASSERT, while in UTF-8, and the next test counts on bytes such as 0xE9 being taken as they
    // are.
    void TearDown() override {
        PDBsetTextEncoding(QF_TEXT_WINDOWS_1252, QF_UNMAPPABLE_REFUSE);
        FakeLibraryTest::TearDown();
    }
    // Fields age (0, numeric) and city (1, text); one record: 30, Paris.
    void BuildClients() {
        // The name "clients" becomes the file clients.pdb in the fake file system. The library is
        // Closed again at the end, so a caller must load the file before it reads from it.
        ASSERT_EQ(0, PDBopen("clients", "ABCD", "DATA", "Clients"));
        ASSERT_EQ(0, PDBaddNumField("Age", 30));
        ASSERT_EQ(0, PDBaddStrField("City", "Paris"));
        ASSERT_EQ(0, PDBaddRecord());
        ASSERT_EQ(0, PDBbuild());
        ASSERT_EQ(0, PDBclose());
    }
    // Builds the answer from the reported length, not from the NUL, so a wrong length shows up as
    // a wrong text. It uses EXPECT because ASSERT needs a function returning void; when a call
    // fails without setting the length, the result is an empty string.
    std::string Text(const std::function<int(char*, int, int*)>& get) {
        char text[6000];
        int length = 0;
        EXPECT_EQ(0, get(text, sizeof text, &length));
        return std::string(text, static_cast<std::size_t>(length));
    }
};

// --- codes in every mode ---------------------------------------------------------------

TEST_F(TextExports, EachExportAnswersItsCodeInEveryMode) {
    char text[64];
    int n = 0;
    // The values index codes[] in the rows, so their order must match the order of the three
    // codes.
    enum Mode { Closed, Building, Loaded };
    // The order of the rows matters: the first switches to UTF-8 and the second back, before names
    // are looked up. PDBdefineField of a bad kind shows which check comes first: 21 for the mode
    // when Closed or Loaded, and 40 for the kind only while Building.
    const struct {
        const char* name;
        std::function<int()> call;
        int codes[3];
    } rows[] = {
        {"PDBsetTextEncoding", [] { return PDBsetTextEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_REPLACE); }, {0, 0, 0}},
        {"PDBsetTextEncoding back", [] { return PDBsetTextEncoding(QF_TEXT_WINDOWS_1252, 0); }, {0, 0, 0}},
        {"PDBgetReplacedCount", [] { return PDBgetReplacedCount(); }, {0, 0, 0}},
        {"PDBdefineField", [] { return PDBdefineField("extra", QF_KIND_TEXT); }, {21, 0, 21}},
        {"PDBdefineField of a bad kind", [] { return PDBdefineField("extra", 0); }, {21, 40, 21}},
        {"PDBgetFieldID", [&] { return PDBgetFieldID("CITY", &n); }, {33, 0, 0}},
        {"PDBgetFieldID of no field", [&] { return PDBgetFieldID("town", &n); }, {33, 42, 42}},
        {"PDBgetResultText", [&] { return PDBgetResultText(22, text, sizeof text, &n); }, {0, 0, 0}},
        {"PDBgetFilePath", [&] { return PDBgetFilePath(text, sizeof text, &n); }, {33, 0, 0}},
    };
    // Done first because the Loaded round needs clients.pdb, and building it goes through the
    // modes itself.
    BuildClients();
    for (const Mode mode : {Closed, Building, Loaded}) {
        // The answer is ignored on purpose: in the first round the library is Closed already and
        // PDBclose refuses. In later rounds it ends the mode of the round before, dropping the
        // unbuilt database "other".
        PDBclose();
        if (mode == Building) {
            // The adds leave a record pending, so the rows also show that a field can be defined
            // and looked up in the middle of a record.
            ASSERT_EQ(0, PDBopen("other", "ABCD", "DATA", "Other"));
            ASSERT_EQ(0, PDBaddNumField("age", 1));
            ASSERT_EQ(0, PDBaddStrField("city", "x"));
        }
        if (mode == Loaded) {
            // No record is selected after this, so looking up a field and asking for the path need
            // only a loaded database.
            ASSERT_EQ(0, PDBload("clients.pdb"));
        }
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " in mode " + std::to_string(mode));
            EXPECT_EQ(row.codes[mode], row.call());
        }
    }
}

TEST_F(TextExports, ArgumentsNotListedAnswer40AndChangeNothing) {
    // The first two pairs have a bad encoding with a good policy, the other three a good encoding
    // with a bad policy.
    for (const auto& [encoding, policy] : std::vector<std::pair<int, int>>{{2, 0}, {-1, 0}, {0, 3}, {1, -1}, {1, 3}}) {
        SCOPED_TRACE(std::to_string(encoding) + ", " + std::to_string(policy));
        EXPECT_EQ(40, PDBsetTextEncoding(encoding, policy));
        // The error must name the argument at fault: for {2, 0} the text has to hold "2", for {1,
        // 3} it has to hold "3".
        EXPECT_THAT(LastError(), HasSubstr(std::to_string(encoding == 0 || encoding == 1 ? policy : encoding)));
    }
    // Still Windows-1252: a byte that is no UTF-8 goes in.
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    // Had {1, -1} or {1, 3} switched to UTF-8 before refusing the policy, this lone 0xE9 would be
    // refused as malformed and not answer 0.
    EXPECT_EQ(0, PDBaddStrField("caf\xE9", "x"));
    for (const int kind : {0, 4, -1, 100}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(40, PDBdefineField("other", kind));
        EXPECT_THAT(LastError(), HasSubstr("kind " + std::to_string(kind)));
    }
    // Only the field added above counts; the four refused definitions left nothing behind.
    EXPECT_EQ(1, PDBgetFieldCount());
}

// --- the buffer rule -------------------------------------------------------------------

// Calls get with buffers of text + NUL, one byte less, 1, 0, -1 and null, inside a
// canary-filled area, and checks what it may write.
void CheckTextBuffer(const std::function<int(char*, int, int*)>& get, const std::string& text) {
    // Length without the NUL, so full + 1 is the smallest buffer that takes the whole text.
    const int full = static_cast<int>(text.size());
    const struct {
        int size;
        bool nullBuffer;
    } rows[] = {{full + 1, false}, {full, false}, {1, false}, {0, false}, {-1, false}, {full + 1, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE("size " + std::to_string(row.size) + (row.nullBuffer ? " null buffer" : ""));
        const bool none = row.nullBuffer || row.size <= 0;
        // Text bytes expected before the NUL, or -1 when nothing at all may be written. For
        // "clients.pdb", 11 characters: size 12 gives 11, size 11 gives 10, size 1 gives 0 (the
        // NUL alone), and size 0, size -1 or a null buffer gives -1.
        const int written = none ? -1 : std::min(full, row.size - 1);
        // Eight guard bytes lie before the buffer and at least 23 after the largest one, so writes
        // just outside either end hit a canary and not foreign memory.
        std::vector<unsigned char> area(static_cast<std::size_t>(full) + 32, kFill);
        char* buffer = row.nullBuffer ? nullptr : reinterpret_cast<char*>(area.data() + 8);
        int length = kUntouched;
        // The condition covers both parts of the ||: 34 when there is no usable buffer or the text
        // plus NUL does not fit, otherwise 0.
        EXPECT_EQ(none || row.size <= full ? 34 : 0, get(buffer, row.size, &length));
        // A cut text still reports its full length, which lets a host size a second call. Without
        // a usable buffer the length is not written either.
        EXPECT_EQ(none ? kUntouched : full, length);
        for (std::size_t i = 0; i < area.size(); ++i) {
            // Signed, so that the guard bytes before the buffer get negative positions and fall
            // through to the canary check.
            const long at = static_cast<long>(i) - 8;
            if (written >= 0 && at >= 0 && at < written) {
                ASSERT_EQ(static_cast<unsigned char>(text[static_cast<std::size_t>(at)]), area[i]) << "byte " << at;
            } else if (written >= 0 && at == written) {
                ASSERT_EQ(0, area[i]) << "the NUL at " << at;
            } else {
                // This also covers the part of the buffer behind the NUL: a call may not pad or
                // clear what it does not need.
                ASSERT_EQ(kFill, area[i]) << "canary at " << at;
            }
        }
    }
}

TEST_F(TextExports, ResultTextAndFilePathFollowTheBufferRule) {
    CheckTextBuffer([](char* b, int s, int* l) { return PDBgetResultText(22, b, s, l); }, "no database is loaded");
    CheckTextBuffer([](char* b, int s, int* l) { return PDBgetResultText(99, b, s, l); }, "unknown result code 99");
    // The result texts above are asked for while Closed, but the path needs an open database; the
    // name alone decides it, with no field or record added.
    ASSERT_EQ(0, PDBopen("clients", "ABCD", "DATA", "Clients"));
    CheckTextBuffer([](char* b, int s, int* l) { return PDBgetFilePath(b, s, l); }, "clients.pdb");
}

// --- result texts ----------------------------------------------------------------------

TEST_F(TextExports, EveryCodeHasTheHeadersMeaningAndOthersSayTheyAreUnknown) {
// The header's list is expanded to pairs of number and meaning, so the table follows the header
// and only the count below is kept by hand.
#define QF_ROW_(name, number, meaning) {number, meaning},
    const struct {
        int code;
        const char* meaning;
    } rows[] = {QF_RESULT_CODES(QF_ROW_)};
#undef QF_ROW_
    // A code added to or taken from the header's list fails here until this number is changed as
    // well.
    ASSERT_EQ(39u, std::size(rows));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(row.meaning, Text([&](char* b, int s, int* l) { return PDBgetResultText(row.code, b, s, l); }));
        EXPECT_EQ("", LastError());
    }
    EXPECT_EQ("no database is open", Text([](char* b, int s, int* l) { return PDBgetResultText(33, b, s, l); }));
    // The smallest int is written as a subtraction because 2147483648 does not fit a 32-bit int:
    // its negation would have a wider type, and a list of mixed types cannot be deduced.
    for (const int code : {5, 12, 14, 27, 44, 99, -1, -2147483647 - 1, 2147483647}) {
        SCOPED_TRACE(code);
        EXPECT_EQ("unknown result code " + std::to_string(code),
                  Text([&](char* b, int s, int* l) { return PDBgetResultText(code, b, s, l); }));
    }
}

// --- the file path ---------------------------------------------------------------------

TEST_F(TextExports, TheFilePathIsWhatPDBbuildWritesOrWhatWasLoaded) {
    const struct {
        const char* given;
        const char* path;
    } rows[] = {
        {"clients", "clients.pdb"},
        {"clients.txt", "clients.pdb"},
        {"a.b/c", "a.b/c.pdb"},
        {"a.b\\c.d", "a.b\\c.pdb"},
        {"caf\xE9", "caf\xE9.pdb"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        ASSERT_EQ(0, PDBopen(row.given, "ABCD", "DATA", "Db"));
        EXPECT_EQ(row.path, Text(PDBgetFilePath));
        ASSERT_EQ(0, PDBcDevelopper());  // the name is then ".c", the build still writes ".pdb"
        EXPECT_EQ(row.path, Text(PDBgetFilePath));
        ASSERT_EQ(0, PDBclose());
    }
    BuildClients();
    // The same database is stored under a name whose e acute is two bytes, so the load below
    // succeeds only if the path reaches the file system byte for byte.
    fake.files.files["caf\xC3\xA9.pdb"] = fake.files.files["clients.pdb"];
    ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_REFUSE));
    ASSERT_EQ(0, PDBload("caf\xC3\xA9.pdb"));
    EXPECT_EQ("caf\xC3\xA9.pdb", Text(PDBgetFilePath)) << "a path is never converted";
    ASSERT_EQ(0, PDBclose());
    // UTF-8 is still on, where 0xE9 at the end of a database name is refused as malformed. As a
    // path it is taken and answered unchanged.
    ASSERT_EQ(0, PDBopen("caf\xE9", "ABCD", "DATA", "Db"));
    EXPECT_EQ("caf\xE9.pdb", Text(PDBgetFilePath)) << "a path is never converted";
}

// --- fields defined up front -----------------------------------------------------------

TEST_F(TextExports, DefinedFieldsTakeTheirIdsInTheCallersOrder) {
    // The ids 0, 1 and 2 follow the order of the definitions, and the adds further down come in
    // another order to show that they do not renumber anything.
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBdefineField("Name", QF_KIND_TEXT));
    ASSERT_EQ(0, PDBdefineField("Photo", QF_KIND_BITMAP));
    ASSERT_EQ(0, PDBdefineField("Age", QF_KIND_NUMBER));
    EXPECT_EQ(3, PDBgetFieldCount());
    EXPECT_EQ(1, PDBgetIsStrFieldWithID(0));
    EXPECT_EQ(1, PDBgetIsBmpFieldWithID(1));
    EXPECT_EQ(1, PDBgetIsNumFieldWithID(2));
    EXPECT_EQ("name", Text([](char* b, int s, int* l) { return PDBgetFieldNameWithID(0, b, s, l); }));
    // An add in another order: the record begins with field 0, the adds keep their kinds.
    EXPECT_EQ(6, PDBaddRecord());
    // Age is field 2, and a record can begin only with field 0, so this is refused although name
    // and kind are right. The same add succeeds once the name has been added.
    EXPECT_EQ(8, PDBaddNumField("age", 5)) << "no record is pending yet";
    ASSERT_EQ(0, PDBaddStrField("NAME", "Kim"));
    ASSERT_EQ(0, PDBaddNumField("age", 5));
    // Field 0 was defined as text, so a numeric add to it answers 7. The refusal leaves the
    // pending record whole: PDBaddRecord then takes it, even with no value for the bitmap field.
    EXPECT_EQ(7, PDBaddNumField("name", 1));
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(0, PDBbuild());
    ASSERT_EQ(0, PDBclose());
    ASSERT_EQ(0, PDBload("db.pdb"));
    ASSERT_EQ(0, PDBgetRecord(1));
    int age = 0;
    ASSERT_EQ(0, PDBgetNumFieldWithID(2, &age));
    EXPECT_EQ(5, age);
}

TEST_F(TextExports, DefiningAgainAnswersTheKindCodeOrNothing) {
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBdefineField("n", QF_KIND_NUMBER));
    ASSERT_EQ(0, PDBdefineField("t", QF_KIND_TEXT));
    ASSERT_EQ(0, PDBdefineField("b", QF_KIND_BITMAP));
    // The kind asked for picks the code, not the kind the field has: 7 or 8 for a number, 9 or 10
    // for a text, 25 or 26 for a bitmap. The first of each pair means that the name is taken by
    // another kind, the second that it is empty. A name of blanks counts as empty, and "N" finds
    // "n".
    const struct {
        const char* name;
        int kind;
        int code;
    } rows[] = {
        {"N", QF_KIND_NUMBER, 0}, {"T", QF_KIND_TEXT, 0},  {"B", QF_KIND_BITMAP, 0},
        {"t", QF_KIND_NUMBER, 7}, {"b", QF_KIND_NUMBER, 7}, {"n", QF_KIND_TEXT, 9},
        {"b", QF_KIND_TEXT, 9},   {"n", QF_KIND_BITMAP, 25}, {"t", QF_KIND_BITMAP, 25},
        {"", QF_KIND_NUMBER, 8},  {" \t", QF_KIND_TEXT, 10}, {"", QF_KIND_BITMAP, 26},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " as kind " + std::to_string(row.kind));
        EXPECT_EQ(row.code, PDBdefineField(row.name, row.kind));
        EXPECT_EQ(3, PDBgetFieldCount());
        if (row.code == 0) {
            EXPECT_EQ("", LastError());
        } else {
            EXPECT_THAT(LastError(), HasSubstr(row.code == 8 || row.code == 10 || row.code == 26 ? "empty" : "already"));
        }
    }
}

TEST_F(TextExports, DefiningKeepsTheDictionarysLimits) {
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    // f0 to f159 fill the dictionary exactly; the next new name is refused with the code of its
    // kind, the same one an empty name gets.
    for (int i = 0; i < 160; ++i) ASSERT_EQ(0, PDBdefineField(("f" + std::to_string(i)).c_str(), QF_KIND_NUMBER)) << i;
    EXPECT_EQ(8, PDBdefineField("one-more", QF_KIND_NUMBER));
    EXPECT_EQ(10, PDBdefineField("one-more", QF_KIND_TEXT));
    EXPECT_THAT(LastError(), HasSubstr("160 fields"));
    // The existing name is looked up, letter case aside, before the limit is applied.
    EXPECT_EQ(0, PDBdefineField("F159", QF_KIND_NUMBER)) << "an existing field still answers";
    EXPECT_EQ(160, PDBgetFieldCount());
    ASSERT_EQ(0, PDBclose());
    // Opening again gives an empty dictionary, so the refusal of the 225-byte name below comes
    // from its length and not from the field count.
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    EXPECT_EQ(26, PDBdefineField(std::string(225, 'x').c_str(), QF_KIND_BITMAP));
    EXPECT_THAT(LastError(), HasSubstr("224"));
    EXPECT_EQ(0, PDBdefineField(std::string(224, 'x').c_str(), QF_KIND_BITMAP));
}

// --- looking a field up ----------------------------------------------------------------

TEST_F(TextExports, FieldIdsAreFoundAsTheQueriesFindThem) {
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBaddNumField("Age", 1));
    // The literal is split because a hex escape takes in all hex digits that follow: "\xDFe" would
    // be read as one escape. The same split appears wherever a letter from A to F follows an
    // escape.
    ASSERT_EQ(0, PDBaddStrField("Gr\xD6\xDF" "e", "x"));
    // The field is found by either form of the o umlaut, so look-ups fold letters beyond ASCII
    // too. The name must otherwise match in full: a shorter name and one with a trailing blank
    // both answer 42 and leave the id alone.
    const struct {
        const char* name;
        int code;
        int id;
    } rows[] = {
        {"age", 0, 0}, {"AGE", 0, 0}, {"gr\xF6\xDF" "e", 0, 1}, {"GR\xD6\xDF" "E", 0, 1},
        {"ag", 42, kUntouched}, {"age ", 42, kUntouched}, {"", 42, kUntouched},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int id = kUntouched;
        EXPECT_EQ(row.code, PDBgetFieldID(row.name, &id));
        EXPECT_EQ(row.id, id);
    }
    EXPECT_EQ(42, PDBgetFieldID("town", nullptr)) << "the name is looked up before the pointer";
    EXPECT_THAT(LastError(), HasSubstr("'town'"));
    // With a name that exists, the null pointer is what gets refused, unlike "town" above.
    EXPECT_EQ(34, PDBgetFieldID("age", nullptr));
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(0, PDBbuild());
    ASSERT_EQ(0, PDBclose());
    ASSERT_EQ(0, PDBload("db.pdb"));
    int id = kUntouched;
    // The same folding must hold for names read back from the file, not just for those still in
    // memory from the adds.
    ASSERT_EQ(0, PDBgetFieldID("GR\xD6\xDF" "E", &id));
    EXPECT_EQ(1, id);
    ASSERT_EQ(0, PDBclose());
    EXPECT_EQ(33, PDBgetFieldID("age", &id));
}

// --- UTF-8 -----------------------------------------------------------------------------

// A host in UTF-8 names a field by other bytes than the Windows-1252 ones the library
// keeps, except in ASCII: "\xC3\xA9" is the name "\xC3\xA9" (two letters) to a host in
// Windows-1252 but "e acute" to one in UTF-8, and the names asked for a moment before
// must not decide which field that is.
TEST_F(TextExports, Utf8NamesFindTheirOwnFieldsAfterOtherNames) {
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBaddNumField("id", 1));
    ASSERT_EQ(0, PDBaddNumField("\xC3\xA9", 10));  // Windows-1252: two letters
    ASSERT_EQ(0, PDBaddNumField("\xE9", 20));      // Windows-1252: e acute
    ASSERT_EQ(0, PDBaddRecord());
    // Round 0 adds a second record with 2, 11 and 21 while Building; round 1 builds, loads and
    // reads the first record with 1, 10 and 20. Both ask for the same bytes in both encodings.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "loaded" : "building");
        if (round) {
            ASSERT_EQ(0, PDBbuild());
            ASSERT_EQ(0, PDBclose());
            ASSERT_EQ(0, PDBload("db.pdb"));
            ASSERT_EQ(0, PDBgetRecord(1));
            int value = 0;
            // The names in Windows-1252, then the same bytes from a host in UTF-8.
            ASSERT_EQ(0, PDBgetNumField("\xC3\xA9", &value));
            EXPECT_EQ(10, value);
            ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_REFUSE));
            // The same two bytes that gave 10 a moment ago must now give 20. A look-up that
            // remembered its last answer by the host's bytes alone would return the wrong field.
            ASSERT_EQ(0, PDBgetNumField("\xC3\xA9", &value));
            EXPECT_EQ(20, value);
            // The two-letter name as a UTF-8 host spells it: C3 becomes C3 83 and A9 becomes C2
            // A9.
            ASSERT_EQ(0, PDBgetNumField("\xC3\x83\xC2\xA9", &value));
            EXPECT_EQ(10, value);
            ASSERT_EQ(0, PDBgetNumField("id", &value));
            EXPECT_EQ(1, value);
        } else {
            ASSERT_EQ(0, PDBaddNumField("id", 2));
            ASSERT_EQ(0, PDBaddNumField("\xC3\xA9", 11));
            ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_REFUSE));
            // Had this reached the two-letter field again, record 2 would not hold 11 and 21 in
            // separate fields, as the end of the test reads them.
            ASSERT_EQ(0, PDBaddNumField("\xC3\xA9", 21));  // e acute
            ASSERT_EQ(0, PDBaddRecord());
            // Round 1 starts by asking in Windows-1252, so the encoding has to be back before it
            // begins.
            ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_WINDOWS_1252, QF_UNMAPPABLE_REFUSE));
        }
    }
    ASSERT_EQ(3, PDBgetRecordCount());
    ASSERT_EQ(0, PDBgetRecord(2));
    int value = 0;
    ASSERT_EQ(0, PDBgetNumField("\xC3\xA9", &value));  // UTF-8: e acute
    EXPECT_EQ(21, value);
    ASSERT_EQ(0, PDBgetNumField("\xC3\x83\xC2\xA9", &value));
    EXPECT_EQ(11, value);
    ASSERT_EQ(0, PDBclose());
}

TEST_F(TextExports, Utf8RoundTripsUnderEachPolicy) {
    // U+0141 and U+017A have no place in Windows-1252, while the u umlaut and the o acute do. Both
    // policies that accept the value therefore count two replacements and differ only in what they
    // put there: "?" or the bare letter.
    const struct {
        int policy;
        int addCode;
        const char* readBack;  // UTF-8
        int replaced;
    } rows[] = {
        {QF_UNMAPPABLE_REFUSE, 38, nullptr, 0},
        {QF_UNMAPPABLE_REPLACE, 0, "Z\xC3\xBCrich ?\xC3\xB3\x64?", 2},
        {QF_UNMAPPABLE_TRANSLITERATE, 0, "Z\xC3\xBCrich L\xC3\xB3\x64z", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.policy);
        ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_UTF8, row.policy));
        // The creator is five bytes in UTF-8 but four once converted, and it is accepted. All
        // names here fit Windows-1252, so they add nothing to the replaced count checked below.
        ASSERT_EQ(0, PDBopen("utf", "\xC3\x87" "ABC", "DATA", "Gr\xC3\xB6\xC3\x9F" "e St\xC3\xA4" "dte"));
        ASSERT_EQ(0, PDBaddNumField("Gr\xC3\x96\xC3\x9F" "e", 7));
        EXPECT_EQ(row.addCode, PDBaddStrField("Stadt", kZurichUtf8));
        EXPECT_EQ(row.replaced, PDBgetReplacedCount());
        if (row.addCode != 0) {
            // Characters are counted from 1: six letters and a blank come before the L with
            // stroke, which makes it the 8th. The refused value ends this row, as there is nothing
            // to build.
            EXPECT_THAT(LastError(), HasSubstr("the value holds U+0141 '\xC5\x81' at character 8"));
            ASSERT_EQ(0, PDBclose());
            continue;
        }
        ASSERT_EQ(0, PDBaddRecord());
        ASSERT_EQ(0, PDBbuild());
        ASSERT_EQ(0, PDBclose());

        // The file holds Windows-1252.
        const std::string& file = fake.files.files["utf.pdb"];
        // Database name and creator keep their case in the file; only the field name is lowered,
        // and there only A to Z, so the capital O umlaut stays 0xD6.
        EXPECT_NE(std::string::npos, file.find("Gr\xF6\xDF" "e St\xE4" "dte"));
        EXPECT_NE(std::string::npos, file.find("\xC7" "ABC"));
        EXPECT_NE(std::string::npos, file.find("gr\xD6\xDF" "e")) << "A to Z lowered, as defined";

        ASSERT_EQ(0, PDBload("utf.pdb"));
        ASSERT_EQ(0, PDBgetRecord(1));
        EXPECT_EQ(row.readBack, Text([](char* b, int s, int* l) { return PDBgetStrFieldEx("STADT", b, s, l); }));
        EXPECT_EQ(row.readBack, Text([](char* b, int s, int* l) { return PDBgetStrFieldWithIDEx(1, b, s, l); }));
        EXPECT_EQ(row.readBack, Text([](char* b, int s, int* l) { return PDBgetEntryStrField(1, b, s, l); }));
        // The two exports that hand out a pointer take no size and report no length, but must
        // convert to UTF-8 just like those that fill a buffer.
        char* handedOut = nullptr;
        ASSERT_EQ(0, PDBgetStrField("stadt", &handedOut));
        EXPECT_STREQ(row.readBack, handedOut);
        ASSERT_EQ(0, PDBgetStrFieldWithID(1, &handedOut));
        EXPECT_STREQ(row.readBack, handedOut);
        int n = 0;
        ASSERT_EQ(0, PDBgetNumField("GR\xC3\x96\xC3\x9F" "E", &n)) << "a UTF-8 name is found folded";
        EXPECT_EQ(7, n);
        EXPECT_EQ("gr\xC3\x96\xC3\x9F" "e",
                  Text([](char* b, int s, int* l) { return PDBgetFieldNameWithID(0, b, s, l); }));
        EXPECT_EQ("Gr\xC3\xB6\xC3\x9F" "e St\xC3\xA4" "dte", Text(PDBgetDbName));
        EXPECT_EQ("\xC3\x87" "ABC", Text(PDBgetDbCreator));
        EXPECT_EQ("DATA", Text(PDBgetDbType));
        ASSERT_EQ(0, PDBclose());
    }
}

TEST_F(TextExports, EveryByteCrossesBothWays) {
    // Bytes 1 to 255 (a C text holds no 0) stored, read as UTF-8, written back as UTF-8,
    // and read as they were.
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    ASSERT_EQ(0, PDBopen("bytes", "ABCD", "DATA", "Bytes"));
    ASSERT_EQ(0, PDBaddStrField("all", all.c_str()));
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(0, PDBbuild());
    ASSERT_EQ(0, PDBclose());

    ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_REFUSE));
    ASSERT_EQ(0, PDBload("bytes.pdb"));
    ASSERT_EQ(0, PDBgetRecord(1));
    const std::string utf8 = Text([](char* b, int s, int* l) { return PDBgetStrFieldEx("all", b, s, l); });
    ASSERT_EQ(0, PDBclose());
    // ASCII 1 byte each; of 0x80-0x9F the five C1 controls and the ten Latin letters
    // (f with hook, circumflex, S, OE, Z, tilde, s, oe, z, Y) 2, the other 17 3; 0xA0-0xFF 2.
    EXPECT_EQ(127u + 5 * 2 + 10 * 2 + 17 * 3 + 96 * 2, utf8.size());
    // Offset 127 is the first byte after ASCII. 0x80 becomes the euro sign (3 bytes), 0x81, which
    // Windows-1252 leaves unassigned, becomes the control U+0081 (2), and 0x82 becomes the low
    // quotation mark (3): 8 in all.
    EXPECT_EQ(Hex("E2 82 AC C2 81 E2 80 9A"), utf8.substr(127, 8));
    EXPECT_EQ(Hex("C3 BF"), utf8.substr(utf8.size() - 2));

    // Still UTF-8 with the refusing policy, so one character without a way back would make the add
    // below answer 38 instead of quietly storing something else.
    ASSERT_EQ(0, PDBopen("again", "ABCD", "DATA", "Again"));
    ASSERT_EQ(0, PDBaddStrField("all", utf8.c_str()));
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(0, PDBbuild());
    ASSERT_EQ(0, PDBclose());
    EXPECT_EQ(0, PDBgetReplacedCount());
    // Read back as single bytes, so that the comparison sees what is stored and not a second
    // conversion that might undo an error in the first.
    ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_WINDOWS_1252, QF_UNMAPPABLE_REFUSE));
    ASSERT_EQ(0, PDBload("again.pdb"));
    ASSERT_EQ(0, PDBgetRecord(1));
    EXPECT_TRUE(SameBytes(all, Text([](char* b, int s, int* l) { return PDBgetStrFieldEx("all", b, s, l); })));
}

TEST_F(TextExports, RefusedTextsChangeNothing) {
    ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_REFUSE));
    // Two refusals are told apart here: 39 for bytes that are no UTF-8, and 38 for good UTF-8 that
    // Windows-1252 cannot hold. Bytes are counted from 0, so the 0xE9 after "caf" is byte 3.
    EXPECT_EQ(39, PDBopen("db", "ABCD", "DATA", "caf\xE9"));
    EXPECT_THAT(LastError(), HasSubstr("the database name is not well-formed UTF-8: the byte 0xE9 at byte 3"));
    EXPECT_EQ(38, PDBopen("db", "\xC5\x81" "ABC", "DATA", "Db"));
    EXPECT_THAT(LastError(), HasSubstr("the creator holds U+0141"));
    EXPECT_EQ(23, PDBclose()) << "still Closed";

    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    // One good entry stays pending while the rows below are refused, to show that they disturb
    // neither the dictionary nor the record.
    ASSERT_EQ(0, PDBaddNumField("id", 1));
    const struct {
        const char* what;
        std::function<int()> call;
        int code;
        const char* words;
    } rows[] = {
        {"a new field name", [] { return PDBaddNumField("\xC5\x81", 1); }, 38, "the field name holds U+0141"},
        {"a value", [] { return PDBaddStrField("city", "\xC3"); }, 39, "the value is not well-formed UTF-8"},
        {"a bitmap field's name", [] { return PDBaddBmpField("\xED\xA0\x80", "any.bmp"); }, 39, "surrogate"},
        {"a definition", [] { return PDBdefineField("x\xE2\x86\x92", QF_KIND_TEXT); }, 38, "U+2192"},
        {"a look-up", [] { int id; return PDBgetFieldID("\xF5", &id); }, 39, "0xF5 at byte 0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.code, row.call());
        EXPECT_THAT(LastError(), HasSubstr(row.words));
        EXPECT_EQ(1, PDBgetFieldCount());
    }
    // The pending record is still complete and can be built after five refusals.
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(0, PDBbuild());
    ASSERT_EQ(0, PDBclose());
    ASSERT_EQ(0, PDBload("db.pdb"));
    ASSERT_EQ(0, PDBgetRecord(1));
    int v = kUntouched;
    // Reading calls check the name's text before they look for a field: 39 and 38 come back, not
    // the code for an unknown field, and the output keeps its value.
    EXPECT_EQ(39, PDBgetNumField("\xFF", &v));
    char text[16];
    EXPECT_EQ(38, PDBgetStrFieldEx("\xCE\xB1", text, sizeof text, nullptr));
    EXPECT_EQ(kUntouched, v);
    int count = 0;
    ASSERT_EQ(0, PDBgetEntryCount(&count));
    EXPECT_EQ(1, count) << "the record holds the one entry that went in";
}

TEST_F(TextExports, TheReplacedCountCountsTextsTakenSinceTheLastOpen) {
    EXPECT_EQ(0, PDBgetReplacedCount());
    ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_TRANSLITERATE));
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "\xC5\x81\xC3\xB3\x64\xC5\xBA"));  // Łódź: 2
    EXPECT_EQ(2, PDBgetReplacedCount());
    ASSERT_EQ(0, PDBaddNumField("n\xC5\x91", 1));  // ő: 1
    EXPECT_EQ(3, PDBgetReplacedCount());
    // The field is numeric, so the text is refused with 9. Both the name and the value hold
    // characters that would be replaced, and neither may raise the count.
    EXPECT_EQ(9, PDBaddStrField("n\xC5\x91", "\xEF\xAC\x81")) << "a refused add takes nothing";
    EXPECT_EQ(3, PDBgetReplacedCount());
    // The ligature counts once although it becomes two letters, and the alpha counts once as "?".
    // The e with a combining accent becomes a single e acute, which loses nothing and counts zero.
    ASSERT_EQ(0, PDBaddStrField("t", "\xEF\xAC\x81 \xCE\xB1 e\xCC\x81"));  // fi, ?, é composed: 2
    EXPECT_EQ(5, PDBgetReplacedCount());
    // A change of policy does not restart the count: 5 plus one "?" makes 6.
    ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_REPLACE));
    ASSERT_EQ(0, PDBaddStrField("t", "\xC5\x81"));
    EXPECT_EQ(6, PDBgetReplacedCount());
    ASSERT_EQ(0, PDBclose());
    EXPECT_EQ(6, PDBgetReplacedCount()) << "PDBclose keeps it";
    // The empty file name makes this fail. Its database name holds a character that would be
    // replaced, so the 6 below shows that a refused PDBopen neither resets nor adds.
    EXPECT_EQ(1, PDBopen("", "ABCD", "DATA", "\xC5\x81"));
    EXPECT_EQ(6, PDBgetReplacedCount()) << "a refused PDBopen keeps it";
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    EXPECT_EQ(0, PDBgetReplacedCount());
}

TEST_F(TextExports, Utf8TextsAreCutBeforeACharacter) {
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBaddStrField("t", "a\xE9\x80"));  // 61 C3 A9 E2 82 AC in UTF-8
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(0, PDBbuild());
    ASSERT_EQ(0, PDBclose());
    ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_REFUSE));
    ASSERT_EQ(0, PDBload("db.pdb"));
    ASSERT_EQ(0, PDBgetRecord(1));
    // One byte of the size goes to the NUL. Size 6 leaves 5: "a" and the e acute take 3, and the
    // euro sign needs 3 more, so it is dropped whole. Size 3 leaves 2, too few for "a" and a
    // two-byte letter, so only "a" remains.
    const struct {
        int size;
        const char* text;
    } rows[] = {{7, "a\xC3\xA9\xE2\x82\xAC"}, {6, "a\xC3\xA9"}, {5, "a\xC3\xA9"}, {4, "a\xC3\xA9"}, {3, "a"}, {2, "a"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        char buffer[8];
        std::memset(buffer, '#', sizeof buffer);
        int length = 0;
        EXPECT_EQ(row.size == 7 ? 0 : 34, PDBgetStrFieldEx("t", buffer, row.size, &length));
        EXPECT_STREQ(row.text, buffer);
        // The full length in UTF-8 bytes, however much was cut.
        EXPECT_EQ(6, length);
        // The largest size is 7 and the buffer has 8 bytes, so there is a byte to check just past
        // the end in all rows.
        EXPECT_EQ('#', buffer[row.size]);
    }
}

TEST_F(TextExports, ErrorTextsQuoteNamesInUtf8AndFileNamesAsGiven) {
    ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_REFUSE));
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBaddNumField("Gr\xC3\xB6\xC3\x9F" "e", 1));
    EXPECT_EQ(9, PDBaddStrField("GR\xC3\x96\xC3\x9F" "E", "x"));
    // The name was asked for in capitals, and the error quotes it in lower case, turned back into
    // the host's UTF-8.
    EXPECT_THAT(LastError(), HasSubstr("'gr\xC3\xB6\xC3\x9F" "e'"));
    ASSERT_EQ(0, PDBclose());
    EXPECT_EQ(1, PDBload("caf\xC3\xA9.pdb"));
    EXPECT_THAT(LastError(), HasSubstr("'caf\xC3\xA9.pdb'"));
    // If the path were taken for Windows-1252 and converted, its byte 0xC3 would become C3 83.
    EXPECT_THAT(LastError(), Not(HasSubstr("\xC3\x83")));
    // In Windows-1252 the names stay single bytes.
    ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_WINDOWS_1252, QF_UNMAPPABLE_REFUSE));
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBaddNumField("gr\xF6\xDF" "e", 1));
    EXPECT_EQ(9, PDBaddStrField("gr\xF6\xDF" "e", "x"));
    EXPECT_THAT(LastError(), HasSubstr("'gr\xF6\xDF" "e'"));
}

// users.dat of one user whose name is given (Windows-1252), in folder "U".
std::string OneUser(const std::string& name) {
    // The length of the name goes into a single byte, so 255 characters is the most this helper
    // can write; the last test uses exactly that.
    return Hex("01 02 00 00") + std::string(1, static_cast<char>(name.size())) + name + Hex("01") + "U";
}

#if defined(_WIN32)
// The folder given to the registry and the full path under which users.dat is stored must agree,
// with the separator of the platform.
const char* const kFolder = "C:\\Palm";
const char* const kUsersDat = "C:\\Palm\\users.dat";
#else
const char* const kFolder = "/palm";
const char* const kUsersDat = "/palm/users.dat";
#endif

TEST_F(TextExports, UserNamesGoOutInUtf8AndFitTheirBuffers) {
    fake.registry.SetText("Software\\Palm Computing\\Pilot Desktop\\Core", "Path", kFolder);
    fake.files.files[kUsersDat] = OneUser("J\xFCrgen");
    // The registry value and users.dat have to be in place before this call, and the call is
    // repeated below after users.dat changes.
    frame::UsePlatform(fake.Services());
    ASSERT_EQ(1, PDBgetUserCount());
    ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_REFUSE));
    CanaryBuffer name, install, backup;
    // Size 8 is an exact fit: the name has six characters, the u umlaut takes two bytes, and the
    // NUL makes 8.
    ASSERT_EQ(0, PDBgetUserInfoEx(0, name.bytes, 8, install.bytes, 600, backup.bytes, 600));
    EXPECT_TRUE(name.Holds("J\xC3\xBCrgen"));
    CanaryBuffer small;
    // One byte less is refused, and the name buffer stays untouched: this export does not hand out
    // a cut name, unlike PDBgetUserInfo below.
    EXPECT_EQ(34, PDBgetUserInfoEx(0, small.bytes, 7, install.bytes, 600, backup.bytes, 600));
    EXPECT_TRUE(small.Untouched());

    // The longest name, 255 characters of two bytes each in UTF-8: PDBgetUserInfo's host
    // has 256 bytes, so the name is cut to 254 bytes, before a character.
    fake.files.files[kUsersDat] = OneUser(std::string(255, '\xE9'));
    frame::UsePlatform(fake.Services());
    CanaryBuffer longName, install2, backup2;
    // PDBgetUserInfo takes pointers to the buffers and no sizes, so the name must fit what its
    // host is known to have.
    char *n = longName.bytes, *i = install2.bytes, *b = backup2.bytes;
    ASSERT_EQ(0, PDBgetUserInfo(0, &n, &i, &b));
    std::string expected;
    // 255 bytes are left beside the NUL. 127 letters take 254, and a 128th would need 256, so one
    // byte stays unused rather than holding half a letter.
    for (int k = 0; k < 127; ++k) expected += "\xC3\xA9";
    EXPECT_TRUE(longName.Holds(expected));
    ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_WINDOWS_1252, QF_UNMAPPABLE_REFUSE));
    CanaryBuffer single;
    n = single.bytes;
    ASSERT_EQ(0, PDBgetUserInfo(0, &n, &i, &b));
    // In Windows-1252 the same name is 255 single bytes, which with the NUL fill the 256 exactly,
    // so nothing is cut.
    EXPECT_TRUE(single.Holds(std::string(255, '\xE9')));
}

}  // namespace

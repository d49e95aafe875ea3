// ReaderExportsTest.cpp - PDBload, PDBgetRecord and the field queries in this process, on
// fake platform services: every result code, the order of the checks, what stays
// untouched on a refusal, and what a failed load or selection leaves behind.
#include "FakeLibrary.hpp"
#include "Fakes.hpp"
#include "ReaderFixtures.hpp"
#include "TestSupport.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <cstring>

using namespace quillforge;
using namespace quillforge::test;

namespace {

// Plays a host that loads a database, selects a record and queries its fields, with the files held
// in memory. A load moves the library from closed to loaded, a selection makes one user record
// current, and the queries answer from that record until another selection succeeds or the
// database is closed. The tests look at the return codes and also into frame::State() and the fake
// file system, to see what a refused call left behind. Texts handed out belong to the library's
// state and outlive the database, so the tests count them relative to a starting number.
constexpr int kCanary = 0x5A5A5A5A;
// A writable array because the queries take a char**. Tests compare the pointer itself, so a
// refused query that stored any other address is noticed.
char kTextCanary[] = "canary";

class ReaderExports : public test::FakeLibraryTest {
protected:
    // Returns the load's code without checking it, so a test can assert on it, and leaves the file
    // in place for a later PDBload of the same name.
    int Load(const std::string& file, const char* name = "db.pdb") {
        fake.files.files[name] = file;
        return PDBload(name);
    }
};

TEST_F(ReaderExports, LoadAnswers20WhenNotClosedAndChangesNothing) {
    ASSERT_EQ(0, PDBopen("b", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBaddNumField("x", 1));
    fake.files.files["db.pdb"] = AgeCityFile();
    EXPECT_EQ(20, PDBload("db.pdb"));
    EXPECT_EQ("b", frame::State().fileName);
    EXPECT_EQ(1, PDBgetFieldCount());
    // The library is open for writing here, so selections and queries answer 22, before any
    // question of whether record 1 or field 0 exists.
    EXPECT_EQ(22, PDBgetRecord(1));
    int v = kCanary;
    EXPECT_EQ(22, PDBgetNumFieldWithID(0, &v));
    EXPECT_EQ(kCanary, v);
    ASSERT_EQ(0, PDBclose());

    ASSERT_EQ(0, PDBload("db.pdb"));
    ASSERT_EQ(0, PDBgetRecord(1));
    // Both ways of opening are refused while a database is loaded, and the query after them shows
    // that the loaded file and its selected record survived.
    EXPECT_EQ(20, PDBload("db.pdb"));
    EXPECT_EQ(20, PDBopen("b", "ABCD", "DATA", "Db"));
    EXPECT_EQ(0, PDBgetNumField("age", &v));
    EXPECT_EQ(30, v);
}

TEST_F(ReaderExports, RefusedLoadsLeaveTheLibraryClosedAndTheFileFree) {
    // A file with this blank name exists, so code 1 for it comes from the name being refused and
    // not from a missing file.
    fake.files.files["   "] = AgeCityFile();
    fake.files.files["short.pdb"] = std::string(77, '\0');
    fake.files.files["zero.pdb"] = HeaderWithCount(0) + Hex("00 00");
    // The header promises three records but the list holds one entry, so the load fails after the
    // count has been taken over. In bad-name.pdb the damage comes later still, in a dictionary
    // name whose length byte is 0x00.
    fake.files.files["list.pdb"] = HeaderWithCount(3) + ListEntry(104);
    fake.files.files["bad-name.pdb"] = LayOut({Hex("01 00 61")});
    const struct {
        const char* name;
        int code;
        int recordCount;  // -3: as before the call
    } rows[] = {
        {nullptr, 1, -3},         {"", 1, -3},           {"   ", 1, -3},      {" \t\n", 1, -3},
        {"missing.pdb", 1, -3},   {"short.pdb", 1, -3},  {"zero.pdb", 16, 0}, {"list.pdb", 1, 3},
        {"bad-name.pdb", 1, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name ? row.name : "(null)");
        // Set again for each row, because loads that get as far as the header replace it. A row
        // that expects -3 thereby shows that the load was refused before the record count was
        // stored.
        frame::State().recordCount = -3;
        EXPECT_EQ(row.code, PDBload(row.name));
        EXPECT_EQ(row.recordCount, PDBgetRecordCount());
        // The name is recorded even when the load fails, with a null name stored as the empty one.
        EXPECT_EQ(row.name ? row.name : "", frame::State().fileName);
        EXPECT_EQ(23, PDBclose()) << "still Closed";
        EXPECT_EQ(0, PDBgetFieldCount());
        // A load that fails after opening the file must release it, or the host could not open or
        // replace the file.
        EXPECT_TRUE(fake.files.exclusivelyHeld.empty());
    }
}

TEST_F(ReaderExports, TheNameIsOpenedAsGivenBlanksIncluded) {
    fake.files.files[" db.pdb "] = AgeCityFile();
    // The file exists only under the name with blanks, so 1 here shows that a name without them is
    // not matched to it.
    EXPECT_EQ(1, PDBload("db.pdb"));
    EXPECT_EQ(0, PDBload(" db.pdb "));
    EXPECT_EQ(" db.pdb ", frame::State().fileName);
    EXPECT_EQ(1u, fake.files.exclusivelyHeld.count(" db.pdb "));
}

TEST_F(ReaderExports, EveryFailingFileOperationAnswers1AndReleasesTheFile) {
    fakes::FailingFileSystem failing(fake.files);
    fake.files.files["db.pdb"] = AgeCityFile();
    for (const bool shortReads : {false, true}) {
        int loadedAt = 0;
        // Fails the first file operation, then the second, and so on, until n is beyond the
        // operations a load makes and the load succeeds. The limit of 50 keeps the loop finite if
        // that never happens.
        for (long n = 1; n < 50 && !loadedAt; ++n) {
            SCOPED_TRACE(n);
            failing.failAt = n;
            // The count starts again for each attempt, so that failAt means the n-th operation of
            // this load and not of all loads so far.
            failing.operations = 0;
            failing.shortReads = shortReads;
            frame::UsePlatform(platform::Platform{&failing, &fake.registry, &fake.messages, &fake.clock});
            const int rc = PDBload("db.pdb");
            if (rc == 0) {
                loadedAt = static_cast<int>(n);
                break;
            }
            EXPECT_EQ(1, rc);
            // 23 means there was nothing to close, so the failed load left the library closed and
            // the next attempt starts from the same state.
            EXPECT_EQ(23, PDBclose());
            EXPECT_TRUE(fake.files.exclusivelyHeld.empty());
        }
        ASSERT_NE(0, loadedAt) << "the load never got through";
        EXPECT_GT(loadedAt, 3) << "open, count, record list and system record each take an operation";
        // The database from the last attempt is still loaded here. It must be complete, and it is
        // closed before the second pass, whose loads would otherwise answer 20.
        EXPECT_EQ(2, PDBgetFieldCount());
        EXPECT_EQ(0, PDBclose());
    }
    // The failing file system is local to this test, but the fixture's TearDown still calls
    // PDBclose afterwards, so the library must be back on the fixture's own services by then.
    frame::UsePlatform(fake.Services());
}

TEST_F(ReaderExports, CountsKindsAndRecordRange) {
    ASSERT_EQ(0, Load(AgeCityFile()));
    EXPECT_EQ(3, PDBgetRecordCount());
    EXPECT_EQ(2, PDBgetFieldCount());
    EXPECT_EQ(1, PDBgetIsNumFieldWithID(0));
    EXPECT_EQ(0, PDBgetIsStrFieldWithID(0));
    EXPECT_EQ(0, PDBgetIsNumFieldWithID(1));
    EXPECT_EQ(1, PDBgetIsStrFieldWithID(1));
    EXPECT_EQ(32, PDBgetIsNumFieldWithID(2));
    EXPECT_EQ(32, PDBgetIsStrFieldWithID(-1));
    // The count of 3 includes the system record at index 0, which cannot be selected. User records
    // are therefore 1 and 2, and 3 is already one too far.
    for (int index : {0, 3, -1, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(19, PDBgetRecord(index));
    }
    EXPECT_EQ(0, PDBgetRecord(2));
    EXPECT_EQ(0, PDBgetRecord(1));
    EXPECT_EQ(1, frame::State().currentRecordIndex);
    ASSERT_EQ(0, PDBclose());
    EXPECT_EQ(3, PDBgetRecordCount()) << "PDBclose keeps the record count";
    EXPECT_EQ(0, PDBgetFieldCount());
    // With no database the answer is 33, apart from the 32 given for an ID outside a loaded
    // dictionary.
    EXPECT_EQ(33, PDBgetIsNumFieldWithID(0));
    EXPECT_TRUE(fake.files.exclusivelyHeld.empty());
    EXPECT_EQ(23, PDBclose());
}

TEST_F(ReaderExports, QueryCodesInTheirOrder) {
    // Fields: age (numeric, 0), city (text, 1), pic (bitmap, 2). Record 1: age 30, city
    // Paris, pic. Record 2: age 3375.
    ASSERT_EQ(0, Load(LayOut({Hex("01 04 61 67 65 02 05 63 69 74 79 03 04 70 69 63"),
                              Hex("01 01 03 01 1F 02 01 06 50 61 72 69 73 03 01 02 FF"),
                              Hex("01 01 04 01 10 01")})));
    // A bitmap field is neither numeric nor text, so a host cannot infer one kind from a 0 for the
    // other.
    EXPECT_EQ(0, PDBgetIsNumFieldWithID(2));
    EXPECT_EQ(0, PDBgetIsStrFieldWithID(2));

    const std::size_t handedOut = frame::State().handedOutTexts.size();  // earlier tests' texts live on
    int v = kCanary;
    char* t = kTextCanary;
    // Right after the load no user record is selected, whatever the field.
    EXPECT_EQ(24, PDBgetNumField("age", &v));
    EXPECT_EQ(24, PDBgetStrField("nothing", &t));
    EXPECT_EQ(24, PDBgetNumFieldWithID(-1, &v));
    // The missing selection is noticed before the null pointer, which would otherwise turn the
    // answer into 18.
    EXPECT_EQ(24, PDBgetStrFieldWithID(1, nullptr));
    // Record 2 holds age alone, so the rows can ask for fields that the dictionary knows but the
    // record lacks.
    ASSERT_EQ(0, PDBgetRecord(2));

    // The kind is checked before the record is searched: "CITY" is missing from record 2, yet a
    // numeric query for it answers 9 and not 17. Names match whatever their case, but a blank
    // counts as part of the name.
    const struct {
        const char* what;
        bool numeric, byName;
        const char* name;
        int id;
        int code;
    } rows[] = {
        {"numeric field absent from the dictionary", true, true, "weight", 0, 17},
        {"null name is the empty name", true, true, nullptr, 0, 17},
        {"name with a blank is another name", true, true, " age", 0, 17},
        {"text field absent from the dictionary", false, true, "weight", 0, 18},
        {"numeric ID -1", true, false, nullptr, -1, 17},
        {"numeric ID past the dictionary", true, false, nullptr, 3, 17},
        {"text ID past the dictionary", false, false, nullptr, 3, 18},
        {"numeric query on the text field", true, true, "CITY", 0, 9},
        {"numeric query on the bitmap field", true, false, nullptr, 2, 9},
        {"text query on the numeric field", false, true, "Age", 0, 7},
        {"text query on the bitmap field", false, true, "pic", 0, 7},
        {"text field not in this record", false, true, "city", 0, 18},
        {"text field by ID not in this record", false, false, nullptr, 1, 18},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        int code;
        if (row.numeric)
            code = row.byName ? PDBgetNumField(row.name, &v) : PDBgetNumFieldWithID(row.id, &v);
        else
            code = row.byName ? PDBgetStrField(row.name, &t) : PDBgetStrFieldWithID(row.id, &t);
        EXPECT_EQ(row.code, code);
        EXPECT_EQ(kCanary, v);
        EXPECT_EQ(kTextCanary, t);
    }
    // A refused query adds no text to the library's store, so repeated failures do not make it
    // grow.
    EXPECT_EQ(handedOut, frame::State().handedOutTexts.size());

    // A null Value or Text turns a success into 17 or 18, handing nothing out; a kind
    // mismatch still answers its own code.
    EXPECT_EQ(17, PDBgetNumField("age", nullptr));
    EXPECT_EQ(9, PDBgetNumField("city", nullptr));
    // Record 1 does have a city, so the 18 that follows comes from the null pointer and not from
    // an absent field.
    ASSERT_EQ(0, PDBgetRecord(1));
    EXPECT_EQ(18, PDBgetStrField("city", nullptr));
    EXPECT_EQ(18, PDBgetStrFieldWithID(1, nullptr));
    EXPECT_EQ(7, PDBgetStrFieldWithID(0, nullptr));
    EXPECT_EQ(handedOut, frame::State().handedOutTexts.size());

    for (const char* name : {"age", "AGE", "Age", "aGe"}) {
        v = kCanary;
        EXPECT_EQ(0, PDBgetNumField(name, &v)) << name;
        EXPECT_EQ(30, v) << name;
    }
    EXPECT_EQ(0, PDBgetNumFieldWithID(0, &v));
    EXPECT_EQ(30, v);
    ASSERT_EQ(0, PDBgetStrField("City", &t));
    EXPECT_STREQ("Paris", t);
    ASSERT_EQ(0, PDBgetRecord(2));
    EXPECT_EQ(0, PDBgetNumField("age", &v));
    EXPECT_EQ(3375, v);
}

// Texts of every size around the 4 KiB blocks and the 1 KiB limit of a shared block, and
// of every short size the copy takes in words, stay whole and apart, however many come
// after them.
TEST(HandedOutTexts, EveryTextStaysWholeAndApart) {
    frame::HandedOutTexts texts;
    // 1023, 1024 and 1025 lie around the limit for shared blocks, and 4095 and 4096 around the
    // block size. The run of 2000s cannot share, and the small sizes after large ones show that a
    // shared block is taken up again undamaged.
    const std::size_t sizes[] = {0,  1,  2,  3,  4,  5,  6,    7,    8,    9,    10,   11,   12,  13, 14, 15,  16,
                                 17, 18, 44, 1023, 1024, 1025, 3000, 4095, 4096, 5000, 44, 1,  0,  1024, 2000, 2000, 2000};
    std::vector<std::pair<const char*, std::string>> kept;
    for (int round = 0; round < 3; ++round)
        for (const std::size_t size : sizes) {
            std::string text(size, ' ');
            // Each text starts one letter further on than the text before it, so bytes overwritten
            // by a neighbour are likely to differ from the expected ones.
            for (std::size_t k = 0; k < size; ++k) text[k] = static_cast<char>('a' + (kept.size() + k) % 26);
            kept.emplace_back(texts.Keep(text), text);
        }
    EXPECT_EQ(kept.size(), texts.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE("text " + std::to_string(i));
        // Read as a C string, so a lost zero byte shows as a text that is too long. This runs
        // after all texts have been kept, when later ones have had their chance to overwrite
        // earlier ones.
        EXPECT_EQ(kept[i].second, std::string(kept[i].first));  // up to its own zero byte
        for (std::size_t j = 0; j < i; ++j) {
            // The start plus the size is the address of the zero byte, and it must lie strictly
            // below the other text's start. Even an empty text thus needs one byte of its own.
            const bool apart = kept[i].first + kept[i].second.size() < kept[j].first ||
                               kept[j].first + kept[j].second.size() < kept[i].first;
            EXPECT_TRUE(apart) << "overlaps text " << j;
        }
    }
}

TEST_F(ReaderExports, EachStringQueryHandsOutANewBufferThatOutlivesTheDatabase) {
    ASSERT_EQ(0, Load(AgeCityFile()));
    ASSERT_EQ(0, PDBgetRecord(1));
    const std::size_t handedOut = frame::State().handedOutTexts.size();  // earlier tests' texts live on
    char* first = nullptr;
    char* second = nullptr;
    ASSERT_EQ(0, PDBgetStrField("city", &first));
    ASSERT_EQ(0, PDBgetStrFieldWithID(1, &second));
    // The same text of the same record is copied anew for each query, so a host that changes one
    // buffer leaves the other as it was.
    EXPECT_NE(first, second);
    EXPECT_STREQ("Paris", first);
    EXPECT_STREQ("Paris", second);
    EXPECT_EQ(handedOut + 2, frame::State().handedOutTexts.size());
    ASSERT_EQ(0, PDBclose());
    ASSERT_EQ(0, PDBload("db.pdb"));
    ASSERT_EQ(0, PDBgetRecord(1));
    char* third = nullptr;
    ASSERT_EQ(0, PDBgetStrField("city", &third));
    ASSERT_EQ(0, PDBclose());
    // Still readable after PDBclose and a later load: they go only when the library does.
    EXPECT_STREQ("Paris", first);
    EXPECT_STREQ("Paris", second);
    EXPECT_STREQ("Paris", third);
}

TEST_F(ReaderExports, SystemRecordAloneLoadsWithNoUserRecord) {
    ASSERT_EQ(0, Load(LayOut({Hex("01 02 6E")})));
    EXPECT_EQ(1, PDBgetRecordCount());
    EXPECT_EQ(1, PDBgetFieldCount());
    // The one record is the system record, so the range of user records is empty and even the
    // first is refused.
    EXPECT_EQ(19, PDBgetRecord(1));
    int v = kCanary;
    EXPECT_EQ(24, PDBgetNumField("n", &v));
    EXPECT_EQ(24, PDBgetNumFieldWithID(0, &v));
    EXPECT_EQ(kCanary, v);
}

TEST_F(ReaderExports, AnEmptyRecordIsSelectedAndAFailedSelectionKeepsTheEarlierOne) {
    // Records: 1 n = 5 and t "ab"; 2 empty (Length 0); 3 of 5122 bytes; 4 runs past the
    // end of the file (record 5 starts 100 bytes after it, the file ends 5 bytes after
    // it); 5 has a negative Length.
    const std::string list = HeaderWithCount(6) + ListEntry(128) + ListEntry(135) + ListEntry(145) +
                             ListEntry(146) + ListEntry(5269) + ListEntry(5369) + Hex("00 00");
    // A record's Length is the distance to the next record's start less 1, for the closing 00.
    // Record 1 has 145 - 135 - 1 = 9 bytes, record 2 has 146 - 145 - 1 = 0, and record 3 has 5269
    // - 146 - 1 = 5122, one more than is accepted. Record 4 would have 5369 - 5269 - 1 = 99, but
    // only 5 bytes of the file are left there.
    const std::string file = list + Hex("01 02 6E 02 02 74 00") + Hex("01 01 02 06 02 01 03 61 62 00") +
                             Hex("00") + TextEntry1(5119, 'y') + Hex("00") + Hex("01 01 02 07 00");
    // The offsets in the list are written by hand, so these two checks catch a slip in them before
    // the load does: 78 for the header, 6 * 8 for the entries and 2 more bytes make 128.
    ASSERT_EQ(128u, list.size());
    ASSERT_EQ(5274u, file.size());
    ASSERT_EQ(0, Load(file));

    // Right after the load a failed selection leaves the queries at 24.
    EXPECT_EQ(19, PDBgetRecord(3));
    int v = kCanary;
    EXPECT_EQ(24, PDBgetNumField("n", &v));

    ASSERT_EQ(0, PDBgetRecord(1));
    for (int bad : {3, 4}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(19, PDBgetRecord(bad));
        // The index and the content must both still be record 1's. If either had moved before the
        // refused record was checked, the queries would answer for the wrong record.
        EXPECT_EQ(1, frame::State().currentRecordIndex);
        ASSERT_EQ(0, PDBgetNumField("n", &v));
        EXPECT_EQ(5, v);
        char* t = nullptr;
        ASSERT_EQ(0, PDBgetStrField("t", &t));
        EXPECT_STREQ("ab", t);
    }

    // An empty record is a valid selection. The 17 and 18 that follow show that record 1's content
    // has gone and has not been left in place because there was nothing to read.
    EXPECT_EQ(0, PDBgetRecord(2));
    EXPECT_EQ(2, frame::State().currentRecordIndex);
    v = kCanary;
    char* t = kTextCanary;
    EXPECT_EQ(17, PDBgetNumField("n", &v));
    EXPECT_EQ(18, PDBgetStrField("t", &t));
    EXPECT_EQ(kCanary, v);
    EXPECT_EQ(kTextCanary, t);
}

TEST_F(ReaderExports, ARecordOf5121BytesIsReadToItsLastByte) {
    // With the 3 bytes of the entry's head this makes 5,121, the largest record accepted. The
    // length bytes 17 A9 are 22 * 225 + 168 = 5118. The last letter differs from the others, so a
    // record read one byte short would show.
    std::string text(5118, 'x');
    text.back() = 'Z';
    ASSERT_EQ(0, Load(LayOut({Hex("01 02 6E 02 02 74"), Hex("02 17 A9") + text})));
    ASSERT_EQ(0, PDBgetRecord(1));
    char* t = nullptr;
    ASSERT_EQ(0, PDBgetStrFieldWithID(1, &t));
    ASSERT_EQ(5118u, std::strlen(t));
    EXPECT_EQ('Z', t[5117]);
    EXPECT_EQ(0, std::memcmp(t, text.data(), text.size()));
}

TEST_F(ReaderExports, MalformedEntriesAnswerNotFound) {
    // n numeric, t text; record 1 holds a numeric value of five digits 224, then a text
    // entry whose length runs past the record; record 2 a negative entry length.
    ASSERT_EQ(0, Load(LayOut({Hex("01 02 6E 02 02 74"), Hex("01 01 06 E1 E1 E1 E1 E1 02 01 09 61"),
                              Hex("02 00 05 61 01 01 02 06")})));
    ASSERT_EQ(0, PDBgetRecord(1));
    int v = kCanary;
    char* t = kTextCanary;
    // Five digits of 224 make 225 to the fifth less 1, far beyond 32 bits, so the value is refused
    // and not handed out wrapped round.
    EXPECT_EQ(17, PDBgetNumField("n", &v));
    EXPECT_EQ(18, PDBgetStrField("t", &t));
    ASSERT_EQ(0, PDBgetRecord(2));
    // A sound entry with n = 5 stands behind the damaged one. It must not be found, because
    // without a valid length nothing tells where the next entry begins.
    EXPECT_EQ(17, PDBgetNumField("n", &v));
    EXPECT_EQ(18, PDBgetStrFieldWithID(1, &t));
    EXPECT_EQ(kCanary, v);
    EXPECT_EQ(kTextCanary, t);
}

TEST_F(ReaderExports, ADigitByte0x00InANumericValueAnswers17ByNameAndByID) {
    // n numeric: record 1 holds 00 (which would read as -1), record 2 01 00 (-1 again),
    // record 3 00 01 (-225); record 4 the good value 30 after them.
    ASSERT_EQ(0, Load(LayOut({Hex("01 02 6E"), Hex("01 01 02 00"), Hex("01 01 03 01 00"), Hex("01 01 03 00 01"),
                              Hex("01 01 03 01 1F")})));
    for (int record = 1; record <= 3; ++record) {
        SCOPED_TRACE(record);
        // The selection succeeds although the value is bad: a record's entries are judged when a
        // field is asked for, not when the record is selected.
        ASSERT_EQ(0, PDBgetRecord(record));
        int v = kCanary;
        EXPECT_EQ(17, PDBgetNumField("n", &v));
        EXPECT_EQ(17, PDBgetNumFieldWithID(0, &v));
        EXPECT_EQ(kCanary, v);
    }
    // Its first byte 0x01 is the digit 0, so a leading zero is accepted: 0 * 225 + 30 = 30. Coming
    // last, it also shows that the refusals before it have no lasting effect.
    ASSERT_EQ(0, PDBgetRecord(4));
    int v = kCanary;
    EXPECT_EQ(0, PDBgetNumFieldWithID(0, &v));
    EXPECT_EQ(30, v);
}

}  // namespace

// BuildExportsTest.cpp - the frame and build exports in this process, on fake platform
// services: modes, the checks of PDBopen, the codes of the adds, and what a refusal or a
// failed build leaves behind.
#include "FakeLibrary.hpp"

#include <gmock/gmock.h>
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <cstring>

using namespace quillforge;
using quillforge::test::Hex;
using quillforge::test::SameBytes;

namespace {

class BuildExports : public test::FakeLibraryTest {
protected:
    void SetUp() override {
        FakeLibraryTest::SetUp();
        fake.clock.now = 0xE7505400u;
    }
    Bytes Pending() { return Bytes(frame::State().build->PendingRecord()->Content()); }
};

TEST_F(BuildExports, WrongModeCodesRightAfterStartup) {
    EXPECT_EQ(23, PDBclose());
    EXPECT_EQ(21, PDBaddNumField("a", 1));
    EXPECT_EQ(21, PDBaddStrField("a", "x"));
    EXPECT_EQ(21, PDBaddBmpField("a", "x.bmp"));
    EXPECT_EQ(21, PDBaddRecord());
    EXPECT_EQ(21, PDBbuild());
    EXPECT_EQ(21, PDBcDevelopper());
    int v = 0;
    char* t = nullptr;
    EXPECT_EQ(22, PDBgetRecord(1));
    EXPECT_EQ(22, PDBgetNumField("a", &v));
    EXPECT_EQ(22, PDBgetStrField("a", &t));
    EXPECT_EQ(22, PDBgetNumFieldWithID(0, &v));
    EXPECT_EQ(22, PDBgetStrFieldWithID(0, &t));
    EXPECT_EQ(33, PDBgetIsNumFieldWithID(0));
    EXPECT_EQ(33, PDBgetIsStrFieldWithID(0));
    EXPECT_EQ(0, PDBgetFieldCount());
    EXPECT_EQ(0, PDBgetRecordCount());
    EXPECT_TRUE(fake.files.files.empty());
}

TEST_F(BuildExports, OpenChecksItsTextsInOrder) {
    const struct {
        const char *file, *creator, *type, *name;
        int code;
    } rows[] = {
        {"   ", "ABCD", "DATA", "Db", 1},
        {nullptr, "ABCD", "DATA", "Db", 1},
        {"f", "ABC ", "DATA", "Db", 2},
        {"f", "ABCDE", "DATA", "Db", 2},
        {"f", nullptr, "DATA", "Db", 2},
        {"f", "ABCD", " DAT", "Db", 3},
        {"f", "ABCD", "DATA", "  \t ", 4},
        {"f", "ABCD", "DATA", nullptr, 4},
        {"f", "ABCD", "DATA", "                              x", 4},  // 30 blanks, then x
        {"", "", "", "", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(row.code, PDBopen(row.file, row.creator, row.type, row.name));
        EXPECT_EQ(23, PDBclose());  // still Closed
    }
    // The refusal counts the characters it found.
    EXPECT_EQ(2, PDBopen("f", "A", "DATA", "Db"));
    EXPECT_EQ("the creator 'A' is 1 character long, not 4", frame::State().lastError);
    EXPECT_EQ(3, PDBopen("f", "ABCD", "DAT", "Db"));
    EXPECT_EQ("the type 'DAT' is 3 characters long, not 4", frame::State().lastError);
    EXPECT_EQ(0, PDBopen("f", " ABCD ", "\tDATA\n", "Db"));
    EXPECT_EQ("ABCD", frame::State().creator);
    EXPECT_EQ("DATA", frame::State().type);
}

TEST_F(BuildExports, OpenKeepsThirtyCharactersOfTheNameAndRefusesASecondOpen) {
    ASSERT_EQ(0, PDBopen(" f ", "ABCD", "DATA", " 123456789012345678901234567890123456789"));
    EXPECT_EQ(" 12345678901234567890123456789", frame::State().dbName);
    EXPECT_EQ(" f ", frame::State().fileName);
    ASSERT_EQ(0, PDBaddNumField("id", 1));
    EXPECT_EQ(20, PDBopen("g", "WXYZ", "TYPE", "Other"));
    EXPECT_EQ(20, PDBload("g.pdb"));
    EXPECT_EQ("ABCD", frame::State().creator);
    EXPECT_EQ(1, PDBgetFieldCount());  // the first build goes on
    EXPECT_EQ(0, PDBclose());
    EXPECT_EQ(23, PDBclose());
}

TEST_F(BuildExports, AddCodesForKindsAndMissingRecords) {
    ASSERT_EQ(0, PDBopen("f", "ABCD", "DATA", "Db"));
    EXPECT_EQ(6, PDBaddRecord());
    EXPECT_EQ(0, PDBaddNumField("Price", 5));  // ID 0 begins the record
    EXPECT_EQ(9, PDBaddStrField("PRICE", "x"));
    EXPECT_EQ(0, PDBaddStrField("name", "n"));
    EXPECT_EQ(7, PDBaddNumField("Name", 1));
    EXPECT_EQ(0, PDBaddRecord());
    EXPECT_EQ(6, PDBaddRecord());
    // No pending record: other fields fail, and a new one stays defined.
    EXPECT_EQ(8, PDBaddNumField("qty", 1));
    EXPECT_EQ(10, PDBaddStrField("city", "x"));
    EXPECT_EQ(4, PDBgetFieldCount());
    EXPECT_EQ(1, PDBgetIsNumFieldWithID(2));
    EXPECT_EQ(1, PDBgetIsStrFieldWithID(3));
    EXPECT_EQ(0, PDBgetIsNumFieldWithID(1));
    EXPECT_EQ(32, PDBgetIsStrFieldWithID(4));
    EXPECT_EQ(32, PDBgetIsStrFieldWithID(-1));
    EXPECT_EQ(1u, frame::State().build->Records().size());
}

TEST_F(BuildExports, RefusedAddsChangeNothing) {
    ASSERT_EQ(0, PDBopen("f", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBaddNumField("id", 7));
    ASSERT_EQ(0, PDBaddStrField("note", std::string(5000, 'n').c_str()));
    const Bytes before = Pending();
    const struct {
        const char* what;
        int code;
        int (*add)();
    } rows[] = {
        {"negative number", 8, [] { return PDBaddNumField("qty", -5); }},
        {"negative number, existing ID 0", 8, [] { return PDBaddNumField("id", -1); }},
        {"negative number on a text field", 7, [] { return PDBaddNumField("note", -1); }},
        {"text past 50624 bytes", 10, [] { return PDBaddStrField("big", std::string(50625, 'b').c_str()); }},
        {"record past 5121 bytes", 10, [] { return PDBaddStrField("more", std::string(200, 'm').c_str()); }},
        {"name past 224 bytes", 10, [] { return PDBaddStrField(std::string(225, 'k').c_str(), ""); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const int code = row.add();
        EXPECT_EQ(row.code, code);
        EXPECT_TRUE(SameBytes(before, Pending()));
        EXPECT_EQ(2, PDBgetFieldCount());
    }
}

TEST_F(BuildExports, ARefusedIdZeroFieldDoesNotBeginARecord) {
    ASSERT_EQ(0, PDBopen("f", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBaddStrField("t", "first"));
    const Bytes before = Pending();
    EXPECT_EQ(10, PDBaddStrField("t", std::string(5119, 'x').c_str()));  // 5122 bytes
    EXPECT_TRUE(SameBytes(before, Pending()));
    ASSERT_EQ(0, PDBaddStrField("t", std::string(5118, 'x').c_str()));  // exactly 5121
    EXPECT_EQ(5121u, Pending().size());
}

TEST_F(BuildExports, IdZeroTwiceDiscardsTheFirstRecordAndDuplicatesStay) {
    ASSERT_EQ(0, PDBopen("f", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBaddNumField("age", 1));
    ASSERT_EQ(0, PDBaddStrField("city", "x"));
    ASSERT_EQ(0, PDBaddNumField("AGE", 300));  // begins a new record
    ASSERT_EQ(0, PDBaddStrField("city", "abc"));
    ASSERT_EQ(0, PDBaddStrField("City", "d"));
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(1u, frame::State().build->Records().size());
    EXPECT_TRUE(SameBytes(Hex("01 01 03 02 4C 02 01 04 61 62 63 02 01 02 64"),
                          frame::State().build->Records()[0].Content()));
}

TEST_F(BuildExports, DictionaryFullAt160Fields) {
    ASSERT_EQ(0, PDBopen("f", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBaddNumField("f0", 0));
    for (int i = 1; i < 160; ++i) ASSERT_EQ(0, PDBaddNumField(("f" + std::to_string(i)).c_str(), 0));
    EXPECT_EQ(8, PDBaddNumField("f160", 0));
    EXPECT_EQ(10, PDBaddStrField("s160", ""));
    EXPECT_EQ(160, PDBgetFieldCount());
}

TEST_F(BuildExports, BuildWritesTheExampleAndKeepsBuilding) {
    ASSERT_EQ(0, PDBopen("clients", "ABCD", "DATA", "Clients"));
    ASSERT_EQ(0, PDBaddNumField("Age", 30));
    ASSERT_EQ(0, PDBaddStrField("City", "Paris"));
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(0, PDBaddNumField("Age", 31));  // pending across the build
    ASSERT_EQ(0, PDBbuild());
    EXPECT_EQ(2, PDBgetRecordCount());
    EXPECT_EQ("clients.pdb", frame::State().fileName);
    ASSERT_EQ(1u, fake.files.files.count("clients.pdb"));
    EXPECT_EQ(122u, fake.files.files["clients.pdb"].size());
    EXPECT_TRUE(frame::State().build->Records().empty());
    EXPECT_TRUE(frame::State().build->HasPendingRecord());

    // A second build writes the system record and the records appended since.
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(0, PDBbuild());
    EXPECT_EQ(2, PDBgetRecordCount());
    const Bytes file = fake.files.files["clients.pdb"];
    EXPECT_TRUE(SameBytes(Hex("01 01 03 01 20 00"), file.substr(file.size() - 6)));
    ASSERT_EQ(0, PDBclose());
    EXPECT_EQ(2, PDBgetRecordCount());  // kept through the close
    EXPECT_EQ(0, PDBgetFieldCount());
}

// "/" separates folders in both names on every system, Windows included: the file goes
// into the folder named, and the header name is what follows the last separator.
TEST_F(BuildExports, SlashSeparatesFoldersInTheFileAndHeaderNames) {
    const struct {
        const char *fileName, *dbName, *written, *headerName;
    } rows[] = {
        {"C:/data.d/clients", "Clients", "C:/data.d/clients.pdb", "Clients"},
        {"data.d/clients.old", "dir.d/Stock.db", "data.d/clients.pdb", "Stock"},
        {"C:\\data.d/clients", "C:\\data/Stock", "C:\\data.d/clients.pdb", "Stock"},
        {"x.d\\y", "a/b\\c:Stock", "x.d\\y.pdb", "Stock"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fileName);
        fake.files.files.clear();
        ASSERT_EQ(0, PDBopen(row.fileName, "ABCD", "DATA", row.dbName));
        ASSERT_EQ(0, PDBbuild());
        EXPECT_EQ(row.written, frame::State().fileName);
        ASSERT_EQ(1u, fake.files.files.count(row.written));
        const std::string header = fake.files.files[row.written].substr(0, 32);
        EXPECT_EQ(std::string(row.headerName) + '\0', header.substr(0, std::strlen(row.headerName) + 1));
        ASSERT_EQ(0, PDBclose());
    }
}

TEST_F(BuildExports, FailedBuildsLoseNothingAndARetryWritesTheSameFile) {
    ASSERT_EQ(0, PDBopen("db.pdb", "ABCD", "DATA", "Db"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, PDBaddNumField("id", i));
        ASSERT_EQ(0, PDBaddStrField("name", ("name-" + std::to_string(i)).c_str()));
        ASSERT_EQ(0, PDBaddRecord());
    }
    fake.files.files["db.pdb"] = "earlier good file";
    fakes::FailingFileSystem failing(fake.files);
    frame::State().platform.files = &failing;

    // Every operation of the build fails once in turn: the replacement begun, its writes,
    // its commit.
    long k = 1;
    for (;; ++k) {
        failing.failAt = k;
        failing.operations = 0;
        const int code = PDBbuild();
        if (code == 0) break;
        SCOPED_TRACE(k);
        ASSERT_EQ(11, code);
        EXPECT_EQ("earlier good file", fake.files.files["db.pdb"]);
        EXPECT_EQ(1u, fake.files.files.size());
        EXPECT_EQ(0, fake.files.openReplacements);  // no temporary left behind
        ASSERT_EQ(3u, frame::State().build->Records().size());
    }
    EXPECT_GE(k, 3);  // the replacement, one write and the commit at least
    const Bytes written = fake.files.files["db.pdb"];
    EXPECT_EQ(4, static_cast<int>(test::BigEndianAt(written, 76, 2)));
    EXPECT_TRUE(SameBytes(Hex("01 01 02 01 02 01 07 6E 61 6D 65 2D 30 00"), written.substr(written.size() - 42, 14)));
}

TEST_F(BuildExports, APersistentFaultFailsEveryBuildUntilItEndsAndLosesNothing) {
    // A disk that fills up (or goes away) from some operation on and stays so.
    ASSERT_EQ(0, PDBopen("db.pdb", "ABCD", "DATA", "Db"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, PDBaddNumField("id", i));
        ASSERT_EQ(0, PDBaddRecord());
    }
    fake.files.files["db.pdb"] = "earlier good file";
    fakes::FailingFileSystem failing(fake.files);
    failing.persistent = true;
    frame::State().platform.files = &failing;
    for (long from : {1, 2, 3}) {
        SCOPED_TRACE(from);
        failing.operations = 0;
        failing.failAt = from;
        for (int attempt = 0; attempt < 3; ++attempt) {
            EXPECT_EQ(11, PDBbuild());
            EXPECT_EQ("earlier good file", fake.files.files["db.pdb"]);
            EXPECT_EQ(0, fake.files.openReplacements);
            ASSERT_EQ(3u, frame::State().build->Records().size());
        }
    }
    failing.failAt = 0;  // the disk has room again
    EXPECT_EQ(0, PDBbuild());
    EXPECT_EQ(4, static_cast<int>(test::BigEndianAt(fake.files.files["db.pdb"], 76, 2)));
    EXPECT_EQ(1u, fake.files.files.size());
}

// The file's count holds 65,535 records, the system record among them: the add that
// would pass it answers 6 and keeps its record pending, and the build writes the rest.
TEST_F(BuildExports, The65535thRecordIsRefusedAtTheAddAndTheBuildWritesTheOthers) {
    ASSERT_EQ(0, PDBopen("big", "ABCD", "DATA", "Db"));
    for (int i = 0; i < 65533; ++i) {
        ASSERT_EQ(0, PDBaddNumField("id", i));
        ASSERT_EQ(0, PDBaddRecord());
    }
    ASSERT_EQ(0, PDBaddNumField("id", 65533));
    EXPECT_EQ(0, PDBaddRecord());  // the 65,534th
    ASSERT_EQ(0, PDBaddNumField("id", 65534));
    EXPECT_EQ(6, PDBaddRecord());  // the 65,535th
    EXPECT_EQ(6, PDBaddRecord());
    char text[200];
    ASSERT_GT(PDBgetLastError(text, sizeof text), 0);
    EXPECT_THAT(text, ::testing::HasSubstr("already holds 65,534 records"));
    ASSERT_TRUE(frame::State().build->HasPendingRecord());
    EXPECT_TRUE(SameBytes(Hex("01 01 04 02 43 3C"), Pending()));  // 65534 = (1 x 225 + 66) x 225 + 59
    EXPECT_EQ(65534u, frame::State().build->Records().size());

    // The build's own check still guards the count, before any file is made.
    frame::State().build->Records().resize(65535);
    EXPECT_EQ(11, PDBbuild());
    EXPECT_TRUE(fake.files.files.empty());
    frame::State().build->Records().resize(65534);

    ASSERT_EQ(0, PDBbuild());
    EXPECT_EQ(65535, PDBgetRecordCount());
    const Bytes& file = fake.files.files["big.pdb"];
    EXPECT_TRUE(SameBytes(Hex("FF FF"), file.substr(76, 2)));
    // The last record, 65533, with its zero byte; the refused one is not in the file.
    EXPECT_TRUE(SameBytes(Hex("01 01 04 02 43 3B 00"), file.substr(file.size() - 7)));
    // The system record "id" takes 5 bytes; records of ids 0 to 14 take 5 bytes, 15 to 3374
    // 6 bytes, the rest 7.
    EXPECT_EQ(80u + 8u * 65535u + 5u + 15u * 5u + 3360u * 6u + 62159u * 7u, file.size());

    // The table is empty again: the pending record now goes in.
    EXPECT_EQ(0, PDBaddRecord());
    EXPECT_EQ(1u, frame::State().build->Records().size());
}

// A build writes into the record buffers a closed build left, so nothing of the earlier
// build may reach the later one: not its records, not its pending record, not its
// fields. Buffers past the kept room are given back at the close.
TEST_F(BuildExports, ABuildAfterALargerOneWritesOnlyItsOwnRecords) {
    const auto smallBuild = [&] {
        EXPECT_EQ(0, PDBopen("small", "ABCD", "DATA", "Small"));
        EXPECT_EQ(0, PDBaddStrField("name", "x"));
        EXPECT_EQ(0, PDBaddRecord());
        EXPECT_EQ(0, PDBbuild());
        EXPECT_EQ(0, PDBclose());
        return fake.files.files["small.pdb"];
    };
    const Bytes fresh = smallBuild();
    ASSERT_EQ(0, PDBopen("large", "ABCD", "DATA", "Large"));
    const std::string text(4000, 'a');
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(0, PDBaddNumField("id", i));
        ASSERT_EQ(0, PDBaddStrField("name", text.c_str()));
        ASSERT_EQ(0, PDBaddRecord());
    }
    ASSERT_EQ(0, PDBaddNumField("id", 300));  // left pending at the close
    ASSERT_EQ(0, PDBclose());
    EXPECT_GE(frame::State().keptRecords.Capacity(), 300u * 4000u);
    EXPECT_TRUE(SameBytes(fresh, smallBuild()));
    EXPECT_EQ(2, PDBgetRecordCount());

    // Past the kept room the buffers go at the close.
    ASSERT_EQ(0, PDBopen("huge", "ABCD", "DATA", "Huge"));
    const std::string longest(5000, 'b');
    for (std::size_t bytes = 0; bytes <= frame::LibraryState::kKeptRecordRoom; bytes += longest.size()) {
        ASSERT_EQ(0, PDBaddStrField("name", longest.c_str()));
        ASSERT_EQ(0, PDBaddRecord());
    }
    ASSERT_EQ(0, PDBclose());
    EXPECT_EQ(0u, frame::State().keptRecords.Capacity());
    EXPECT_TRUE(SameBytes(fresh, smallBuild()));
}

}  // namespace

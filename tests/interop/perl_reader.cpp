// perl_reader.cpp - files written by the independent Perl Palm::PDB module, with records
// in this library's field format (perl_reader_write.pl), loaded and read through the
// shared library: the dictionary as stored, every kind of field, records behind an
// application info and a sort block, and a file of 3,000 records.
#include "Library.hpp"
#include "TestSupport.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

using quillforge::test::Library;
using quillforge::test::TempDir;

namespace {

// Runs the Perl writer into dir; true when it ran without a warning or an error.
bool WriteWithPerl(const TempDir& dir) {
    // QF_SOURCE_DIR is a string literal joined at compile time; the single quotes keep a folder
    // name with spaces as one argument.
    const std::string command =
        "perl " QF_SOURCE_DIR "/tests/interop/perl_reader_write.pl '" + dir.path().string() + "'";
    return std::system(command.c_str()) == 0;
}

// Copies the text into a std::string, and reads the pointer only when the call answered 0. A
// failure and a stored empty text both come back as "", so callers must look at code to tell them
// apart.
std::string Text(Library& q, const char* name, int& code) {
    char* t = nullptr;
    code = q.PDBgetStrField(name, &t);
    return code == 0 ? std::string(t) : std::string();
}

// Returns void because ASSERT_* leaves the function with a plain return; the calling test then
// still goes on to its next file.
void CheckClients(Library& q, const std::string& path) {
    ASSERT_EQ(0, q.PDBload(path.c_str()));
    // The count includes the dictionary at index 0, so 7 means data records 1 to 6, and asking for
    // record 7 below must fail.
    ASSERT_EQ(7, q.PDBgetRecordCount());
    ASSERT_EQ(5, q.PDBgetFieldCount());
    // Indexed by field ID: 0 and 4 are numbers, 1 and 2 texts, and 3 is neither, just as "pic"
    // refuses both getters below.
    const int isNum[] = {1, 0, 0, 0, 1}, isStr[] = {0, 1, 1, 0, 0};
    for (int id = 0; id < 5; ++id) {
        EXPECT_EQ(isNum[id], q.PDBgetIsNumFieldWithID(id)) << id;
        EXPECT_EQ(isStr[id], q.PDBgetIsStrFieldWithID(id)) << id;
    }
    // The two spellings differ only in case and must find the same field, while the first 100
    // characters alone must not match.
    const std::string longName(150, 'L');
    const std::string longLower(150, 'l');
    int v = 0, code = 0;
    char* t = nullptr;

    ASSERT_EQ(0, q.PDBgetRecord(1));
    EXPECT_EQ(0, q.PDBgetNumField("AGE", &v));
    EXPECT_EQ(30, v);
    EXPECT_EQ("Paris", Text(q, "city", code));  // stored as City
    EXPECT_EQ(0, code);
    EXPECT_EQ("", Text(q, "note", code));
    EXPECT_EQ(0, code);
    EXPECT_EQ(9, q.PDBgetNumField("pic", &v));
    EXPECT_EQ(7, q.PDBgetStrField("pic", &t));
    EXPECT_EQ(0, q.PDBgetNumField(longLower.c_str(), &v));
    EXPECT_EQ(2147483647, v);
    EXPECT_EQ(17, q.PDBgetNumField(longName.substr(0, 100).c_str(), &v)) << "the name is kept whole";

    ASSERT_EQ(0, q.PDBgetRecord(2));
    EXPECT_EQ(0, q.PDBgetNumFieldWithID(0, &v));
    EXPECT_EQ(3375, v);
    // Fields 1 and 4 exist but this record has no value for them: 18 for a text, 17 for a number,
    // the same 17 as for an unknown name.
    EXPECT_EQ(18, q.PDBgetStrFieldWithID(1, &t));
    EXPECT_EQ(17, q.PDBgetNumFieldWithID(4, &v));

    ASSERT_EQ(0, q.PDBgetRecord(3));
    EXPECT_EQ(0, q.PDBgetNumField("age", &v));
    EXPECT_EQ(15, v);
    EXPECT_EQ("Lyon", Text(q, "CITY", code));
    EXPECT_EQ("cut", Text(q, "Note", code));
    EXPECT_EQ(0, q.PDBgetNumFieldWithID(4, &v));
    EXPECT_EQ(170859375, v);

    ASSERT_EQ(0, q.PDBgetRecord(4));
    const std::string big = Text(q, "note", code);
    ASSERT_EQ(0, code);
    // The size is asserted first, so a cut text stops here; the final "y" shows that the very end
    // was read.
    ASSERT_EQ(5000u, big.size());
    EXPECT_EQ(std::string(4999, 'x') + "y", big);
    EXPECT_EQ(0, q.PDBgetNumField("age", &v));
    EXPECT_EQ(0, v);

    ASSERT_EQ(0, q.PDBgetRecord(5));  // no content: selected, holds nothing
    // A marker value: the failed read that follows must leave v untouched, which the last check of
    // this record confirms.
    v = -5;
    EXPECT_EQ(17, q.PDBgetNumField("age", &v));
    EXPECT_EQ(18, q.PDBgetStrField("city", &t));
    EXPECT_EQ(-5, v);

    ASSERT_EQ(0, q.PDBgetRecord(6));
    EXPECT_EQ(0, q.PDBgetNumField("age", &v));
    EXPECT_EQ(50625, v);
    EXPECT_EQ("Caen", Text(q, "city", code));
    EXPECT_EQ(0, q.PDBgetNumFieldWithID(4, &v));
    EXPECT_EQ(224, v);
    EXPECT_EQ(19, q.PDBgetRecord(7));
    EXPECT_EQ(0, q.PDBclose());
}

TEST(PerlReader, LoadsFilesThatPalmPdbWrote) {
    TempDir dir;
    ASSERT_TRUE(WriteWithPerl(dir));
    Library q;
    {
        SCOPED_TRACE("clients.pdb");
        CheckClients(q, dir / "clients.pdb");
    }
    {
        SCOPED_TRACE("blocks.pdb: records behind an application info block and a sort block");
        // The same expectations as for clients.pdb, so the extra blocks must not change any
        // record.
        CheckClients(q, dir / "blocks.pdb");
    }
}

TEST(PerlReader, ReadsEveryRecordOfAFileOf3000) {
    TempDir dir;
    ASSERT_TRUE(WriteWithPerl(dir));
    Library q;
    const std::string path = dir / "many.pdb";
    ASSERT_EQ(0, q.PDBload(path.c_str()));
    ASSERT_EQ(3001, q.PDBgetRecordCount());
    ASSERT_EQ(3, q.PDBgetFieldCount());
    for (int i = 0; i < 3000; ++i) {
        // Data record i sits at i + 1, after the dictionary; ASSERT stops at the first wrong
        // record instead of reporting thousands.
        ASSERT_EQ(0, q.PDBgetRecord(i + 1)) << i;
        int id = -1, qty = -1;
        char* name = nullptr;
        ASSERT_EQ(0, q.PDBgetNumField("id", &id));
        ASSERT_EQ(0, q.PDBgetStrFieldWithID(1, &name));
        ASSERT_EQ(0, q.PDBgetNumFieldWithID(2, &qty));
        ASSERT_EQ(i, id);
        ASSERT_STREQ(("name-" + std::to_string(i)).c_str(), name);
        // The largest value is 7 * 2999 = 20993, so the modulus never wraps for these 3000
        // records.
        ASSERT_EQ((7 * i) % 50000, qty);
    }
    EXPECT_EQ(0, q.PDBclose());
}

}  // namespace

// build.cpp - building through the shared library as a host does: the exported names,
// the wrong-mode codes right after load, and files written to disk.
#include "Library.hpp"
#include "TestSupport.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

using quillforge::test::Hex;
using quillforge::test::Library;
using quillforge::test::ReadFile;
using quillforge::test::SameBytes;
using quillforge::test::TempDir;

namespace {

// The exports and their ordinals, as hosts bind them.
const std::pair<int, const char*> kOrdinals[] = {
    {1, "PDBgetRecordCount"},   {2, "PDBgetNumFieldWithID"},   {3, "PDBgetFieldCount"},
    {4, "PDBgetIsNumFieldWithID"}, {5, "PDBgetIsStrFieldWithID"}, {6, "PDBgetStrFieldWithID"},
    {7, "PDBsetInstallFlag"},   {8, "PDBgetUserInfo"},         {9, "PDBgetUserCount"},
    {10, "PDBgetStrField"},     {11, "PDBgetNumField"},        {12, "PDBgetRecord"},
    {13, "PDBload"},            {14, "PDBcDevelopper"},        {15, "PDBclose"},
    {16, "PDBbuild"},           {17, "PDBaddRecord"},          {18, "PDBaddBmpField"},
    {19, "PDBaddStrField"},     {20, "PDBaddNumField"},        {21, "PDBopen"},
    {22, "PDBgetUserInfoEx"},
};

// Keeps just the lines whose second word is an @ followed by at least one more character, so a
// line "PDBopen @21" gives {21, "PDBopen"} and header or blank lines drop out. An @ followed by a
// non-digit makes std::stoi throw. A file that cannot be opened gives an empty set, which fails
// the lookups below.
std::set<std::pair<int, std::string>> DefFileExports() {
    std::ifstream def(QF_SOURCE_DIR "/src/frame/Quillforge.def");
    std::set<std::pair<int, std::string>> out;
    std::string line;
    while (std::getline(def, line)) {
        std::istringstream words(line);
        std::string name, ordinal;
        if (words >> name >> ordinal && ordinal.size() > 1 && ordinal[0] == '@')
            out.insert({std::stoi(ordinal.substr(1)), name});
    }
    return out;
}

// Looks up number and name as a pair, so an export that keeps its name but moves to another
// ordinal fails. The check runs one way: an entry in the .def file that kOrdinals lacks goes
// unnoticed here.
TEST(Exports, DefFileHoldsEveryExportWithItsOrdinal) {
    const auto def = DefFileExports();
    for (const auto& [ordinal, name] : kOrdinals) EXPECT_EQ(1u, def.count({ordinal, name})) << name;
}

#if !defined(_WIN32)
// On Windows, tests/windows reads the DLL's export table instead.
TEST(Exports, SharedLibraryExportsExactlyTheDefFileNames) {
    // Names without their symbol version (tests/posix checks the versions); the version
    // node itself is an absolute symbol (kind A), not an export.
    const std::string command = "nm -D --defined-only --without-symbol-versions '" QF_LIBRARY_PATH "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::set<std::string> exported;
    std::array<char, 512> line {};
    // Each read takes at most 511 characters; a longer nm line would arrive in pieces and be
    // parsed as separate lines.
    while (fgets(line.data(), line.size(), pipe)) {
        std::istringstream words(line.data());
        std::string address, kind, name;
        if (words >> address >> kind >> name && kind != "A") exported.insert(name);
    }
    // A non-zero status means nm could not run or failed, which keeps a tool problem from showing
    // up as missing exports.
    ASSERT_EQ(0, pclose(pipe));
    std::set<std::string> expected;
    for (const auto& entry : DefFileExports()) expected.insert(entry.second);
    // Set equality works both ways: a stray symbol that became visible fails just as a missing
    // export does.
    EXPECT_EQ(expected, exported);
}
#endif

TEST(Build, WrongModeCodesRightAfterLoad) {
    Library q;
    int value = 0;
    char* text = nullptr;
    EXPECT_EQ(23, q.PDBclose());
    EXPECT_EQ(21, q.PDBaddNumField("a", 1));
    EXPECT_EQ(21, q.PDBaddStrField("a", "b"));
    EXPECT_EQ(21, q.PDBaddBmpField("a", "b"));
    EXPECT_EQ(21, q.PDBaddRecord());
    EXPECT_EQ(21, q.PDBbuild());
    EXPECT_EQ(21, q.PDBcDevelopper());
    EXPECT_EQ(22, q.PDBgetRecord(1));
    EXPECT_EQ(22, q.PDBgetNumField("a", &value));
    EXPECT_EQ(22, q.PDBgetStrField("a", &text));
    EXPECT_EQ(22, q.PDBgetNumFieldWithID(0, &value));
    EXPECT_EQ(22, q.PDBgetStrFieldWithID(0, &text));
    // Needs a code of its own because 0 is already an answer here, the one for a field of another
    // kind.
    EXPECT_EQ(33, q.PDBgetIsNumFieldWithID(0));
    // The two counts have no wrong-mode code and answer plain 0.
    EXPECT_EQ(0, q.PDBgetRecordCount());
    EXPECT_EQ(0, q.PDBgetFieldCount());
    // Refused getters leave the caller's variables as they were.
    EXPECT_EQ(0, value);
    EXPECT_EQ(nullptr, text);
}

TEST(Build, TheClientsExampleOnDisk) {
    TempDir dir;
    Library q;
    const std::string base = dir / "clients";
    ASSERT_EQ(0, q.PDBopen(base.c_str(), "ABCD", "DATA", "Clients"));
    ASSERT_EQ(0, q.PDBaddNumField("Age", 30));
    ASSERT_EQ(0, q.PDBaddStrField("City", "Paris"));
    ASSERT_EQ(0, q.PDBaddRecord());
    ASSERT_EQ(0, q.PDBbuild());
    ASSERT_EQ(0, q.PDBclose());
    // One added record plus the system record makes two, and the count outlives PDBclose.
    EXPECT_EQ(2, q.PDBgetRecordCount());
    // The dates: SOURCE_DATE_EPOCH=1700000000 (set for every test) + 2082844800 = 0xE179A180.
    const std::string expected =
        Hex("43 6C 69 65 6E 74 73 00 54 6F 6C 76 65 6D 61 72 71 75 69 62 65 6E 74 73 20 54 6F 6C 76 65 6D 61"
            "80 00 00 00 E1 79 A1 80 E1 79 A1 80 E1 79 A1 80 00 00 00 07 00 00 00 00 00 00 00 00"
            "44 41 54 41 41 42 43 44 00 00 00 00 00 00 00 00 00 02"
            "00 00 00 60 40 00 00 00 00 00 00 6C 40 00 00 01 00 00"
            "01 04 61 67 65 02 05 63 69 74 79 00 01 01 03 01 1F 02 01 06 50 61 72 69 73 00");
    // Offsets add up as 78 header bytes + 2 entries of 8 + 2 zero bytes = 96 (0x60) for the system
    // record, whose 12 bytes put the data record at 108 (0x6C). Lengths and number bytes are
    // stored plus one, so 30 becomes 01 1F and "Paris" has length byte 06. Field names are stored
    // in lower case.
    EXPECT_TRUE(SameBytes(expected, ReadFile(base + ".pdb")));
}

// With no fields the system record is its closing zero alone: 78 + 8 + 2 = 88 (0x58), plus that
// byte gives 89. The name's .db ending is replaced by .pdb, not extended.
TEST(Build, OpenThenBuildWritesTheEmptyDatabase) {
    TempDir dir;
    Library q;
    const std::string name = dir / "empty.db";
    ASSERT_EQ(0, q.PDBopen(name.c_str(), "ABCD", "DATA", "Empty"));
    ASSERT_EQ(0, q.PDBbuild());
    EXPECT_EQ(1, q.PDBgetRecordCount());
    const std::string file = ReadFile(dir / "empty.pdb");
    ASSERT_EQ(89u, file.size());
    EXPECT_TRUE(SameBytes(Hex("00 01 00 00 00 58 40 00 00 00 00 00 00"), file.substr(76)));
}

// PDBopen accepts a path in a folder that does not exist; the problem surfaces only when PDBbuild
// writes. The field count and the 0 from PDBclose, which answers 23 when nothing is open, show
// that the build is still open after the failure.
TEST(Build, AFailedBuildAnswers11AndTheBuildGoesOn) {
    TempDir dir;
    Library q;
    const std::string name = dir / "missing-folder/db";
    ASSERT_EQ(0, q.PDBopen(name.c_str(), "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, q.PDBaddNumField("id", 1));
    ASSERT_EQ(0, q.PDBaddRecord());
    EXPECT_EQ(11, q.PDBbuild());
    EXPECT_EQ(1, q.PDBgetFieldCount());
    EXPECT_EQ(0, q.PDBclose());
}

}  // namespace

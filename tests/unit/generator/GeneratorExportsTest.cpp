// GeneratorExportsTest.cpp - PDBcDevelopper in this process, on fake platform services:
// the mode check, the ".c" name rule and its order with PDBbuild, what each call writes,
// and what a failed write leaves.
#include "FakeLibrary.hpp"
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "frame/LibraryState.hpp"
#include "generator/DeveloperSource.hpp"
#include "quillforge.h"

using namespace quillforge;
using quillforge::test::SameBytes;

namespace {

// The tests call PDBcDevelopper over an in-memory file store and compare its answer, the file name
// held in frame::State() and the stored bytes. The usual path is PDBopen to start a build, PDBadd
// calls to fill its dictionary, then PDBcDevelopper, which renames the state's file to the ".c"
// form and writes the source. The library state belongs to the process, so a test that opens more
// than once closes in between. The last two tests swap the platform, to make writes fail or to
// reach the real disk.
class GeneratorExport : public test::FakeLibraryTest {
protected:
    static bool Contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

TEST_F(GeneratorExport, OutsideBuildingNothingIsWrittenOrRenamed) {
    EXPECT_EQ(21, PDBcDevelopper());  // Closed
    EXPECT_TRUE(fake.files.files.empty());

    // A real build leaves x.pdb in the store, so the later comparisons have a file that a wrongly
    // accepted call could change or add to.
    ASSERT_EQ(0, PDBopen("x.pdb", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBaddNumField("a", 1));
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(0, PDBbuild());
    ASSERT_EQ(0, PDBclose());
    const auto before = fake.files.files;
    EXPECT_EQ(21, PDBcDevelopper());  // Closed again, after a build
    EXPECT_EQ(before, fake.files.files);

    ASSERT_EQ(0, PDBload("x.pdb"));
    EXPECT_EQ(21, PDBcDevelopper());  // Loaded
    // The mode check comes before the rename: a refused call must leave x.pdb here, not x.c.
    EXPECT_EQ("x.pdb", frame::State().fileName);
    EXPECT_EQ(before, fake.files.files);
}

TEST_F(GeneratorExport, TheExtensionRule) {
    // Only the last dot of the last path part starts an extension: two.dots.pdb loses ".pdb"
    // alone, and the dot in dir.d/base belongs to the folder, so ".c" is appended. A name that
    // ends in a dot gets "c" without a second dot.
    const struct {
        const char *given, *written;
    } rows[] = {
        {"base.pdb", "base.c"},
        {"base", "base.c"},
        {"two.dots.pdb", "two.dots.c"},
        {"base.c", "base.c"},
        // "/" separates folders on Windows too.
        {"dir.d/base", "dir.d/base.c"},
        {"C:/data.d/clients", "C:/data.d/clients.c"},
        {"C:\\data.d/clients.pdb", "C:\\data.d/clients.c"},
        {"dir.d\\base", "dir.d\\base.c"},
        {"c:base", "c:base.c"},
        {"dir/base.", "dir/base.c"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        // An empty store lets the count of one prove that this row wrote its own file and nothing
        // under the given name.
        fake.files.files.clear();
        ASSERT_EQ(0, PDBopen(row.given, "ABCD", "DATA", "Db"));
        EXPECT_EQ(0, PDBcDevelopper());
        EXPECT_EQ(row.written, frame::State().fileName);
        ASSERT_EQ(1u, fake.files.files.size());
        EXPECT_EQ(row.written, fake.files.files.begin()->first);
        ASSERT_EQ(0, PDBclose());
    }
}

TEST_F(GeneratorExport, EitherOrderWithPdbBuildWritesBothFiles) {
    ASSERT_EQ(0, PDBopen("clients.pdb", "ABCD", "DATA", "Clients"));
    ASSERT_EQ(0, PDBaddNumField("age", 30));
    ASSERT_EQ(0, PDBaddRecord());
    EXPECT_EQ(0, PDBcDevelopper());
    // PDBcDevelopper leaves the build open but named clients.c, so PDBbuild has to put the ".pdb"
    // name back, or it would write over the source.
    EXPECT_EQ(0, PDBbuild());
    EXPECT_EQ("clients.pdb", frame::State().fileName);
    EXPECT_EQ(0, PDBcDevelopper());
    EXPECT_EQ("clients.c", frame::State().fileName);
    // Three writes give two files, because the second PDBcDevelopper replaces clients.c.
    EXPECT_EQ(2u, fake.files.files.size());
    EXPECT_EQ(1u, fake.files.files.count("clients.pdb"));
    EXPECT_EQ(1u, fake.files.files.count("clients.c"));
}

TEST_F(GeneratorExport, EachCallWritesTheFileAnewFromTheCurrentDictionary) {
    // The old file is longer than the new text, so a write that did not cut it would leave a tail
    // of x.
    fake.files.files["db.c"] = std::string(20000, 'x');  // an older, longer file
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Client"));
    ASSERT_EQ(0, PDBaddNumField("AGE", 30));
    ASSERT_EQ(0, PDBaddStrField("Name", "Ann"));
    EXPECT_EQ(0, PDBcDevelopper());
    // A copy, since the next call replaces the text in the store.
    const std::string first = fake.files.files["db.c"];
    // The build lowers field names, so AGE and Name appear as age and name. No record has been
    // added: the dictionary alone is enough.
    EXPECT_TRUE(Contains(first, "(DmOpenRef ClientDB , Word recordNum, Word * age, char * name){\r\n"));
    EXPECT_FALSE(Contains(first, "xxx"));

    ASSERT_EQ(0, PDBaddNumField("Zip", 75000));
    EXPECT_EQ(0, PDBcDevelopper());
    const std::string second = fake.files.files["db.c"];
    EXPECT_TRUE(Contains(second, "Word * age, char * name, Word * zip){\r\n"));
    EXPECT_TRUE(Contains(second, "\r\n0x01, 0x04, 'z', 'i', 'p', 0x00};\r\n"));
    // Exactly the generator's text for the open build: nothing left of the earlier file.
    EXPECT_TRUE(SameBytes(DeveloperSource("Client", frame::State().build->Dictionary()), second));
}

TEST_F(GeneratorExport, TheDatabaseNameIsItsFirstThirtyCharactersWithBlanks) {
    // The cut at thirty comes before the leading blank is dropped. The blank, "My Base " and 21
    // digits make thirty characters, and 29 remain in the identifier. Trimming first would let one
    // more digit in.
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", " My Base 78901234567890123456789012345"));
    EXPECT_EQ(0, PDBcDevelopper());
    const std::string& file = fake.files.files["db.c"];
    EXPECT_TRUE(Contains(file, "\r\nstatic Boolean SystemizeMy_Base_789012345678901234567(DmOpenRef "
                               "My_Base_789012345678901234567DB){\r\n"));
}

TEST_F(GeneratorExport, AnEmptyFieldNameIsKeptByTheDatabaseAndStandsAsAnUnderscore) {
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    // A null name is accepted and kept as an empty one.
    ASSERT_EQ(0, PDBaddNumField(nullptr, 1));
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(0, PDBcDevelopper());
    const std::string& file = fake.files.files["db.c"];
    EXPECT_TRUE(Contains(file, "(DmOpenRef DbDB , Word recordNum, Word * _){\r\n"));
    EXPECT_TRUE(Contains(file, "\r\nif (_) *_= 0;\r\n"));
    EXPECT_TRUE(Contains(file, "\r\n0x01, 0x01, 0x00};\r\n"));  // the system record keeps the empty name
}

TEST_F(GeneratorExport, AFailedWriteAnswers13AndLeavesTheFormerFile) {
    // The wrapper passes calls on to the same store and fails the chosen one, so the results can
    // still be read from fake.files.
    fakes::FailingFileSystem failing(fake.files);
    frame::UsePlatform(platform::Platform{&failing, &fake.registry, &fake.messages, &fake.clock});
    fake.files.files["db.c"] = "former";
    ASSERT_EQ(0, PDBopen("db.pdb", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBaddStrField("name", "x"));
    int code = -1;
    // Each pass fails one operation later than the last, until failAt lies past the final
    // operation and the call succeeds. The limit of 50 ends the loop if that never happens, and
    // the check after it then fails.
    for (long failAt = 1; code != 0 && failAt < 50; ++failAt) {
        SCOPED_TRACE(failAt);
        // The pass before left db.c here. Without the reset, the rename check below would hold
        // even if no rename took place.
        frame::State().fileName = "db.pdb";
        failing.operations = 0;
        failing.failAt = failAt;
        code = PDBcDevelopper();
        EXPECT_EQ("db.c", frame::State().fileName);  // renamed before the write, kept after a failure
        if (code != 0) {
            EXPECT_EQ(13, code);
            EXPECT_EQ("former", fake.files.files["db.c"]);
            EXPECT_EQ(1u, fake.files.files.size());
            EXPECT_EQ(0, fake.files.openReplacements) << "a temporary was left behind";
        }
    }
    ASSERT_EQ(0, code);
    EXPECT_TRUE(Contains(fake.files.files["db.c"], "char * name){\r\n"));
    EXPECT_EQ(1u, fake.files.files.size());
}

TEST_F(GeneratorExport, AMissingFolderAnswers13) {
    // The real file system is used here so that the folder is truly absent on disk.
    frame::UsePlatform(platform::SystemPlatform());
    test::TempDir dir;
    ASSERT_EQ(0, PDBopen((dir / "missing/db").c_str(), "ABCD", "DATA", "Db"));
    EXPECT_EQ(13, PDBcDevelopper());
    EXPECT_EQ(dir / "missing/db.c", frame::State().fileName);
    // The failed call neither created the missing folder nor left a temporary in its parent.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace

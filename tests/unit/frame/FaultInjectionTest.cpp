// FaultInjectionTest.cpp - a failing disk during selections, through the exports: every
// failing or short read of PDBgetRecord answers 19, keeps the earlier selection, and the
// library stays usable (the retry succeeds once the fault is gone, PDBclose works).
#include "FakeLibrary.hpp"
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <cstring>

using namespace quillforge;

namespace {

class FaultInjection : public test::FakeLibraryTest {
protected:
    void SetUp() override {
        FakeLibraryTest::SetUp();
        // A database built by the library itself: three records of id and name.
        ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
        for (int i = 1; i <= 3; ++i) {
            ASSERT_EQ(0, PDBaddNumField("id", i * 100));
            ASSERT_EQ(0, PDBaddStrField("name", ("name-" + std::to_string(i)).c_str()));
            ASSERT_EQ(0, PDBaddRecord());
        }
        ASSERT_EQ(0, PDBbuild());
        ASSERT_EQ(0, PDBclose());
    }
};

TEST_F(FaultInjection, AFailingRecordReadKeepsTheEarlierSelectionAndARetrySucceeds) {
    for (const bool shortReads : {false, true}) {
        SCOPED_TRACE(shortReads ? "short read" : "failed read");
        fakes::FailingFileSystem failing(fake.files);
        failing.shortReads = shortReads;
        frame::State().platform.files = &failing;
        ASSERT_EQ(0, PDBload("db.pdb"));
        ASSERT_EQ(0, PDBgetRecord(1));

        failing.failAt = failing.operations + 1;
        EXPECT_EQ(19, PDBgetRecord(3));
        int id = 0;
        char* name = nullptr;
        EXPECT_EQ(0, PDBgetNumField("id", &id));
        EXPECT_EQ(100, id);
        ASSERT_EQ(0, PDBgetStrField("name", &name));
        EXPECT_STREQ("name-1", name);

        EXPECT_EQ(0, PDBgetRecord(3));  // the fault has passed
        EXPECT_EQ(0, PDBgetNumFieldWithID(0, &id));
        EXPECT_EQ(300, id);
        EXPECT_EQ(0, PDBclose());
        EXPECT_TRUE(fake.files.exclusivelyHeld.empty());
        frame::State().platform.files = &fake.files;
    }
}

}  // namespace

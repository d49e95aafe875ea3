// FaultInjectionTest.cpp - a failing disk during selections, through the exports: every
// failing or short read of PDBgetRecord answers 19, keeps the earlier selection, and the
// library stays usable (the retry succeeds once the fault is gone, PDBclose works). The
// database is larger than the reader's window, so selections read the file both when a
// scan moves on to the next window and when they jump.
#include "FakeLibrary.hpp"
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <cstring>

using namespace quillforge;

namespace {

std::string Name(int i) { return "name-" + std::to_string(i) + std::string(4000, 'x'); }

class FaultInjection : public test::FakeLibraryTest {
protected:
    void SetUp() override {
        FakeLibraryTest::SetUp();
        // A database built by the library itself: 40 records of id and a 4,000-byte name,
        // about 160 KB.
        ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
        for (int i = 1; i <= 40; ++i) {
            ASSERT_EQ(0, PDBaddNumField("id", i * 100));
            ASSERT_EQ(0, PDBaddStrField("name", Name(i).c_str()));
            ASSERT_EQ(0, PDBaddRecord());
        }
        ASSERT_EQ(0, PDBbuild());
        ASSERT_EQ(0, PDBclose());
    }
};

TEST_F(FaultInjection, AFailingRecordReadKeepsTheEarlierSelectionAndARetrySucceeds) {
    const struct {
        const char* what;
        bool shortReads;
        bool scan;  // select 2, 3, ... until one reads; else jump from 1 to 40
    } rows[] = {
        {"failed read, jump", false, false},
        {"short read, jump", true, false},
        {"failed read, scan", false, true},
        {"short read, scan", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fakes::FailingFileSystem failing(fake.files);
        failing.shortReads = row.shortReads;
        frame::State().platform.files = &failing;
        ASSERT_EQ(0, PDBload("db.pdb"));
        ASSERT_EQ(0, PDBgetRecord(1));

        int kept = 1, target = 40;
        if (row.scan) {
            // Records served by the window read nothing; the first that reads meets the fault.
            for (target = 2; target <= 40; ++target) {
                const long before = failing.operations;
                failing.failAt = before + 1;
                const int rc = PDBgetRecord(target);
                if (failing.operations != before) {
                    EXPECT_EQ(19, rc);
                    break;
                }
                ASSERT_EQ(0, rc);
                kept = target;
            }
            EXPECT_LT(2, target) << "the window served no record";
            ASSERT_GT(40, target) << "no selection read the file";
        } else {
            failing.failAt = failing.operations + 1;
            EXPECT_EQ(19, PDBgetRecord(target));
        }
        failing.failAt = 0;
        int id = 0;
        char* name = nullptr;
        EXPECT_EQ(0, PDBgetNumField("id", &id));
        EXPECT_EQ(kept * 100, id);
        ASSERT_EQ(0, PDBgetStrField("name", &name));
        EXPECT_EQ(Name(kept), name);

        EXPECT_EQ(0, PDBgetRecord(target));  // the fault has passed
        EXPECT_EQ(0, PDBgetNumFieldWithID(0, &id));
        EXPECT_EQ(target * 100, id);
        ASSERT_EQ(0, PDBgetStrField("name", &name));
        EXPECT_EQ(Name(target), name);
        EXPECT_EQ(0, PDBclose());
        EXPECT_TRUE(fake.files.exclusivelyHeld.empty());
        frame::State().platform.files = &fake.files;
    }
}

}  // namespace

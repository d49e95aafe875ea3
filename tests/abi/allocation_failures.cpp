// allocation_failures.cpp - memory that runs out inside an export never escapes it: each
// call below runs with its Nth allocation failing, for N = 1, 2, ... until it gets
// through, and must answer its success or one of its own failure codes every time, say
// why in the last error text, and leave the library usable. Every allocation of this
// process goes through the replaced global operator new.
#include "BmpWriter.hpp"
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

namespace {

long g_allocations = 0;
long g_failAt = 0;  // 0: never

void* Allocate(std::size_t size) {
    if (g_failAt && ++g_allocations == g_failAt) throw std::bad_alloc();
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace quillforge;

class AllocationFailures : public ::testing::Test {
protected:
    void SetUp() override {
        frame::UsePlatform(fake.Services());
        frame::LibraryStartup();
        test::Picture p(21, 5);
        for (std::uint32_t x = 0; x < 21; x += 2) p.At(x, 2) = test::kBlack;
        fake.files.files["p.bmp"] = test::Bmp24(p);
        ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
        ASSERT_EQ(0, PDBaddNumField("id", 7));
        ASSERT_EQ(0, PDBaddStrField("name", "a name long enough to need its own allocation"));
        ASSERT_EQ(0, PDBaddBmpField("photo", "p.bmp"));
        ASSERT_EQ(0, PDBaddRecord());
        ASSERT_EQ(0, PDBbuild());
        ASSERT_EQ(0, PDBclose());
    }
    void TearDown() override {
        g_failAt = 0;
        PDBclose();
        frame::UsePlatform(platform::SystemPlatform());
    }

    // Runs call with allocation N failing, N = 1, 2, ..., until it answers success;
    // every other answer must be one of failures and come with an error text.
    void EveryFailure(const char* name, const std::function<int()>& call, int success, const std::vector<int>& failures,
                      const std::function<void()>& before = [] {}) {
        SCOPED_TRACE(name);
        for (long n = 1; n < 400; ++n) {
            before();
            g_allocations = 0;
            g_failAt = n;
            const int rc = call();
            g_failAt = 0;
            if (rc == success) return;
            bool known = false;
            for (int f : failures) known = known || rc == f;
            ASSERT_TRUE(known) << "allocation " << n << " failing gave " << rc;
            char text[256];
            EXPECT_GT(PDBgetLastError(text, sizeof text), 0) << "allocation " << n << " answer " << rc;
        }
        ADD_FAILURE() << "never got through";
    }

    fakes::FakePlatform fake;
};

TEST_F(AllocationFailures, ReadingExportsAnswerTheirCodes) {
    EveryFailure("PDBload", [] { return PDBload("db.pdb"); }, 0, {1}, [] { PDBclose(); });
    const auto select = [] { ASSERT_EQ(0, PDBgetRecord(1)); };  // a new selection: the walk is worked out again
    char text[128];
    int n = 0, w = 0, h = 0, rb = 0;
    unsigned int u = 0;
    unsigned char rows[128];
    EveryFailure("PDBgetRecord", [] { return PDBgetRecord(1); }, 0, {19});
    EveryFailure("PDBgetStrFieldEx", [&] { return PDBgetStrFieldEx("NAME", text, sizeof text, &n); }, 0, {18}, select);
    EveryFailure("PDBgetStrFieldEx too small", [&] { return PDBgetStrFieldEx("name", text, 4, &n); }, 34, {18}, select);
    EveryFailure("PDBgetBmpField", [&] { return PDBgetBmpField("photo", &w, &h, &rb, rows, sizeof rows); }, 0, {37, 36},
                 select);
    EveryFailure("PDBgetEntryCount", [&] { return PDBgetEntryCount(&n); }, 0, {34}, select);
    EveryFailure("PDBgetEntryFieldID", [&] { return PDBgetEntryFieldID(2, &n); }, 0, {34, 35}, select);
    EveryFailure("PDBgetEntryNumField", [&] { return PDBgetEntryNumField(0, &n); }, 0, {17, 35}, select);
    EveryFailure("PDBgetEntryStrField", [&] { return PDBgetEntryStrField(1, text, sizeof text, &n); }, 0, {18, 35}, select);
    EveryFailure("PDBgetEntryBmpField", [&] { return PDBgetEntryBmpField(2, &w, &h, &rb, rows, sizeof rows); }, 0,
                 {36, 35}, select);
    EveryFailure("PDBgetEntryBmpField refused", [&] { return PDBgetEntryBmpField(1, &w, &h, &rb, rows, sizeof rows); },
                 25, {35, 36}, select);
    EveryFailure("PDBgetFieldNameWithID", [&] { return PDBgetFieldNameWithID(9, text, sizeof text, &n); }, 32, {33});
    EveryFailure("PDBgetDbCreationDate", [&] { return PDBgetDbCreationDate(&u); }, 0, {});
    EveryFailure("PDBgetNumField missing", [&] { return PDBgetNumField("absent", &n); }, 17, {});
    ASSERT_EQ(0, PDBgetRecord(1));
    ASSERT_EQ(0, PDBgetStrFieldEx("name", text, sizeof text, &n));
    EXPECT_STREQ("a name long enough to need its own allocation", text);
}

TEST_F(AllocationFailures, BuildingExportsAnswerTheirCodes) {
    const auto open = [] {
        PDBclose();
        ASSERT_EQ(0, PDBopen("db2", "ABCD", "DATA", "Db"));
        ASSERT_EQ(0, PDBaddNumField("id", 1));
    };
    EveryFailure("PDBopen", [] { return PDBopen("db2", "ABCD", "DATA", "Db"); }, 0, {1}, [] { PDBclose(); });
    EveryFailure("PDBaddStrField", [] { return PDBaddStrField("a longer field name than fits inline", "x"); }, 0, {10},
                 open);
    EveryFailure("PDBaddBmpField", [] { return PDBaddBmpField("photo", "p.bmp"); }, 0, {26}, open);
    EveryFailure("PDBaddStrField refused", [] { return PDBaddStrField("ID", "x"); }, 9, {10}, open);
    EveryFailure("PDBaddRecord", [] { return PDBaddRecord(); }, 0, {6}, open);
    EveryFailure("PDBbuild", [] { return PDBbuild(); }, 0, {11}, [&] {
        open();
        ASSERT_EQ(0, PDBaddRecord());
    });
}

// Whatever allocation fails inside an add, the pending record is what it was before the
// call: a field that begins a record must not drop the former one before the new one is
// sure, and a group of bitmap entries goes in whole or not at all.
TEST_F(AllocationFailures, AFailedAddLeavesThePendingRecordAsItWas) {
    const std::string longText(300, 't');
    const struct {
        const char* what;
        std::function<void()> setUp;
        std::function<int()> add;
    } rows[] = {
        {"a number that begins a record", [] { ASSERT_EQ(0, PDBaddNumField("id", 1)); },
         [] { return PDBaddNumField("id", 2); }},
        {"a text that begins a record", [] { ASSERT_EQ(0, PDBaddStrField("title", "first")); },
         [&] { return PDBaddStrField("title", longText.c_str()); }},
        {"a text into the record", [] { ASSERT_EQ(0, PDBaddNumField("id", 1)); },
         [&] { return PDBaddStrField("name", longText.c_str()); }},
        {"a picture into the record", [] { ASSERT_EQ(0, PDBaddNumField("id", 1)); },
         [] { return PDBaddBmpField("photo", "p.bmp"); }},
        {"a picture that begins a record", [] { ASSERT_EQ(0, PDBaddBmpField("photo", "p.bmp")); },
         [] { return PDBaddBmpField("photo", "p.bmp"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bool succeeded = false;
        for (long n = 1; n < 400 && !succeeded; ++n) {
            PDBclose();
            ASSERT_EQ(0, PDBopen("db3", "ABCD", "DATA", "Db"));
            row.setUp();
            auto pending = frame::State().build->PendingRecord();
            ASSERT_TRUE(pending.has_value());
            const std::string before(pending->Content());
            g_allocations = 0;
            g_failAt = n;
            const int rc = row.add();
            g_failAt = 0;
            succeeded = rc == 0;
            if (succeeded) continue;
            pending = frame::State().build->PendingRecord();
            ASSERT_TRUE(pending.has_value()) << "allocation " << n;
            EXPECT_TRUE(test::SameBytes(before, pending->Content())) << "allocation " << n << " failing, answer " << rc;
        }
        EXPECT_TRUE(succeeded) << "never got through";
    }
}

}  // namespace

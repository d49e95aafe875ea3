// memory_growth.cpp - no export's memory grows with use: many open/add/build/close cycles
// leave exactly as many bytes allocated as one cycle does. Every allocation of this
// process is counted by replacing the global operator new and delete.
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> g_liveBytes {0};

void* Allocate(std::size_t size) {
    // The size is kept in front of the block so that delete can subtract it.
    auto* block = static_cast<std::max_align_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    g_liveBytes += static_cast<long long>(size);
    return block + 1;
}

void Release(void* p) noexcept {
    if (!p) return;
    auto* block = static_cast<std::max_align_t*>(p) - 1;
    g_liveBytes -= static_cast<long long>(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace {

using namespace quillforge;

class MemoryGrowth : public ::testing::Test {
protected:
    void SetUp() override {
        frame::UsePlatform(fake.Services());
        frame::LibraryStartup();
    }
    void TearDown() override { frame::UsePlatform(platform::SystemPlatform()); }
    fakes::FakePlatform fake;
};

// One build cycle: every build export, a refused add of each kind, and a failed bitmap.
void BuildCycle() {
    ASSERT_EQ(0, PDBopen("cycle", "ABCD", "DATA", "Cycle"));
    ASSERT_EQ(0, PDBaddNumField("id", 12345));
    ASSERT_EQ(0, PDBaddStrField("name", "some name that is longer than a short string"));
    ASSERT_EQ(9, PDBaddStrField("id", "x"));
    ASSERT_EQ(7, PDBaddNumField("name", 1));
    ASSERT_EQ(26, PDBaddBmpField("photo", "missing.bmp"));
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(0, PDBbuild());
    ASSERT_EQ(0, PDBclose());
}

TEST_F(MemoryGrowth, BuildCyclesDoNotGrow) {
    BuildCycle();
    const long long afterOne = g_liveBytes.load();
    for (int i = 1; i < 100000; ++i) {
        BuildCycle();
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(afterOne, g_liveBytes.load());
}

// One read cycle over the file that BuildCycle wrote: load, every selection, the
// numeric and kind queries, the texts into the caller's buffers, the record walk, the
// header, the field names, failures that set the error text, a failed load. The string
// queries that hand out texts are left out: their buffers are meant to live until the
// library unloads.
void ReadCycle() {
    int value = 0;
    char text[64];
    int length = 0;
    unsigned int u = 0;
    ASSERT_EQ(1, PDBload("no-such.pdb"));
    ASSERT_EQ(0, PDBload("cycle.pdb"));
    ASSERT_EQ(0, PDBgetRecord(1));
    ASSERT_EQ(0, PDBgetNumField("ID", &value));
    ASSERT_EQ(0, PDBgetNumFieldWithID(0, &value));
    ASSERT_EQ(9, PDBgetNumField("name", &value));
    ASSERT_EQ(17, PDBgetNumField("absent", &value));
    ASSERT_EQ(1, PDBgetIsStrFieldWithID(1));
    ASSERT_EQ(0, PDBgetStrFieldEx("Name", text, sizeof text, &length));
    ASSERT_EQ(0, PDBgetStrFieldWithIDEx(1, text, sizeof text, &length));
    ASSERT_EQ(34, PDBgetStrFieldEx("Name", text, 4, &length));
    ASSERT_EQ(0, PDBgetEntryCount(&value));
    ASSERT_EQ(0, PDBgetEntryFieldID(1, &value));
    ASSERT_EQ(0, PDBgetEntryNumField(0, &value));
    ASSERT_EQ(0, PDBgetEntryStrField(1, text, sizeof text, &length));
    ASSERT_EQ(35, PDBgetEntryStrField(2, text, sizeof text, &length));
    ASSERT_EQ(0, PDBgetFieldNameWithID(1, text, sizeof text, &length));
    ASSERT_EQ(0, PDBgetDbName(text, sizeof text, &length));
    ASSERT_EQ(0, PDBgetDbModificationDate(&u));
    ASSERT_GT(PDBgetLastError(text, sizeof text), -1);
    ASSERT_EQ(19, PDBgetRecord(2));
    ASSERT_EQ(0, PDBclose());
}

TEST_F(MemoryGrowth, ReadCyclesDoNotGrow) {
    BuildCycle();
    ReadCycle();
    const long long afterOne = g_liveBytes.load();
    for (int i = 1; i < 100000; ++i) {
        ReadCycle();
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(afterOne, g_liveBytes.load());
}

TEST_F(MemoryGrowth, StringQueriesGrowByTheirTextsAlone) {
    BuildCycle();
    ASSERT_EQ(0, PDBload("cycle.pdb"));
    ASSERT_EQ(0, PDBgetRecord(1));
    char* text = nullptr;
    ASSERT_EQ(0, PDBgetStrField("name", &text));
    const long long afterOne = g_liveBytes.load();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(0, PDBgetStrField("name", &text));
    // Each text is its 44 characters and a zero byte. The texts are kept in 4 KiB blocks,
    // so the memory grows by them to within one block, and the list of blocks may have
    // grown by at most its own doubling.
    const long long grown = g_liveBytes.load() - afterOne;
    EXPECT_GE(grown, 1000 * 45 - 4096);
    EXPECT_LE(grown, 1000 * 45 + 4096 + 64 * static_cast<long long>(sizeof(void*)));
    ASSERT_EQ(0, PDBclose());
}

}  // namespace

// memory_growth.cpp - no export's memory grows with use: many open/add/build/close cycles
// leave exactly as many bytes allocated as one cycle does; and a query that fails costs no
// allocation and no exception. Every allocation of this process is counted by replacing
// the global operator new and delete, and (with glibc) every C++ exception by standing in
// front of the runtime's __cxa_throw.
#include "BmpWriter.hpp"
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#if defined(__GLIBC__)
#include <dlfcn.h>
#define QF_COUNTS_THROWS 1
#endif

namespace {

std::atomic<long long> g_liveBytes {0};
std::atomic<long long> g_allocations {0};
std::atomic<long long> g_throws {0};

void* Allocate(std::size_t size) {
    ++g_allocations;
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

#if QF_COUNTS_THROWS
// Every throw expression of the process calls this; it counts and hands on to the next
// definition (the sanitizer's or the C++ runtime's).
extern "C" void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
    ++g_throws;
    using Throw = void (*)(void*, void*, void (*)(void*));
    static const Throw next = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
    next(object, type, destroy);
    std::abort();
}
#endif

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

// Failing queries, one of each kind a host meets probing records, each called twice: the
// first may grow the last error text's room, the second must cost no allocation and no
// exception, and still say why in the last error text. (A picture into a short buffer is
// decoded first, as a hit is, to answer its sides: it costs what a hit costs.)
TEST_F(MemoryGrowth, FailingQueriesAllocateAndThrowNothing) {
    test::Picture p(21, 5);
    for (std::uint32_t x = 0; x < 21; x += 2) p.At(x, 2) = test::kBlack;
    fake.files.files["p.bmp"] = test::Bmp24(p);
    ASSERT_EQ(0, PDBopen("probe", "ABCD", "DATA", "Probe"));
    // 1: every field; 2: the number alone; 3: a text entry to be cut short; 4: a text
    // entry whose ID is to become one no field has.
    ASSERT_EQ(0, PDBaddNumField("id", 1));
    ASSERT_EQ(0, PDBaddStrField("name", "a name long enough to need its own allocation"));
    ASSERT_EQ(0, PDBaddBmpField("photo", "p.bmp"));
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(0, PDBaddNumField("id", 2));
    ASSERT_EQ(0, PDBaddRecord());
    for (int id : {3, 4}) {
        ASSERT_EQ(0, PDBaddNumField("id", id));
        ASSERT_EQ(0, PDBaddStrField("name", "abc"));
        ASSERT_EQ(0, PDBaddRecord());
    }
    // 5: a picture whose data is to lose its final 0x00.
    ASSERT_EQ(0, PDBaddNumField("id", 5));
    ASSERT_EQ(0, PDBaddBmpField("photo", "p.bmp"));
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(0, PDBbuild());
    ASSERT_EQ(0, PDBclose());
    std::string& file = fake.files.files["probe.pdb"];
    const auto recordStart = [&](int i) {
        std::size_t at = 0;
        for (int k = 0; k < 4; ++k) at = at << 8 | static_cast<unsigned char>(file[78 + 8 * static_cast<std::size_t>(i) + static_cast<std::size_t>(k)]);
        return at;
    };
    // Records 3 and 4 are 01 01 02 (id) 04 02 01 04 (name) 61 62 63.
    file[recordStart(3) + 6] = '\x09';  // the name's length runs past the record
    file[recordStart(4) + 4] = '\x10';  // the name's entry has ID 15
    ASSERT_EQ('\0', file[file.size() - 2]);
    file[file.size() - 2] = '\x01';  // the last record's picture data, before the record's own 0x00
    ASSERT_EQ(0, PDBload("probe.pdb"));

    char text[64];
    int n = 0;
    char* out = nullptr;
    unsigned char rows[64];
    const struct {
        const char* what;
        int record;
        int code;
        std::function<int()> call;
    } cases[] = {
        {"record index out of range", 1, 19, [&] { return PDBgetRecord(9999); }},
        {"numeric query by a name no field has", 1, 17, [&] { return PDBgetNumField("nosuch", &n); }},
        {"numeric query of a text field", 1, 9, [&] { return PDBgetNumField("name", &n); }},
        {"numeric query by an ID out of range", 1, 17, [&] { return PDBgetNumFieldWithID(99, &n); }},
        {"text query of a numeric field", 1, 7, [&] { return PDBgetStrField("id", &out); }},
        {"text query by an ID out of range", 1, 18, [&] { return PDBgetStrFieldWithIDEx(99, text, sizeof text, &n); }},
        {"text query into a short buffer", 1, 34, [&] { return PDBgetStrFieldEx("name", text, 4, &n); }},
        {"bitmap query of a text field", 1, 25, [&] { return PDBgetBmpField("name", &n, &n, &n, rows, sizeof rows); }},
        {"bitmap query by an ID out of range", 1, 37, [&] { return PDBgetBmpFieldWithID(99, &n, &n, &n, rows, sizeof rows); }},
        {"kind query by an ID out of range", 1, 32, [&] { return PDBgetIsNumFieldWithID(99); }},
        {"bitmap kind query by an ID out of range", 1, 32, [&] { return PDBgetIsBmpFieldWithID(-1); }},
        {"field name by an ID out of range", 1, 32, [&] { return PDBgetFieldNameWithID(99, text, sizeof text, &n); }},
        {"field name into a short buffer", 1, 34, [&] { return PDBgetFieldNameWithID(1, text, 2, &n); }},
        {"entry index out of range", 1, 35, [&] { return PDBgetEntryNumField(99, &n); }},
        {"entry ID of an index out of range", 1, 35, [&] { return PDBgetEntryFieldID(99, &n); }},
        {"entry of another kind, as a number", 1, 9, [&] { return PDBgetEntryNumField(1, &n); }},
        {"entry of another kind, as a text", 1, 7, [&] { return PDBgetEntryStrField(0, text, sizeof text, &n); }},
        {"entry of another kind, as a picture", 1, 25, [&] { return PDBgetEntryBmpField(0, &n, &n, &n, rows, sizeof rows); }},
        {"header text into a short buffer", 1, 34, [&] { return PDBgetDbName(text, 2, &n); }},
        {"header number without its pointer", 1, 34, [&] { return PDBgetDbAttributes(nullptr); }},
        {"text absent from the record", 2, 18, [&] { return PDBgetStrFieldEx("name", text, sizeof text, &n); }},
        {"picture absent from the record", 2, 37, [&] { return PDBgetBmpField("photo", &n, &n, &n, rows, sizeof rows); }},
        {"text query meeting a damaged entry", 3, 18, [&] { return PDBgetStrFieldWithID(1, &out); }},
        {"entry query of a damaged rest", 3, 18, [&] { return PDBgetEntryStrField(1, text, sizeof text, &n); }},
        {"entry whose ID is no field", 4, 18, [&] { return PDBgetEntryStrField(1, text, sizeof text, &n); }},
        {"picture whose data is damaged", 5, 36, [&] { return PDBgetBmpField("photo", &n, &n, &n, rows, sizeof rows); }},
        {"entry picture whose data is damaged", 5, 36, [&] { return PDBgetEntryBmpField(1, &n, &n, &n, rows, sizeof rows); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(0, PDBgetRecord(row.record));
        ASSERT_EQ(row.code, row.call());
        const long long allocations = g_allocations.load(), throws = g_throws.load();
        ASSERT_EQ(row.code, row.call());
        EXPECT_EQ(allocations, g_allocations.load()) << "allocations";
        EXPECT_EQ(throws, g_throws.load()) << "exceptions";
        EXPECT_GT(PDBgetLastError(text, sizeof text), 0);
    }
    ASSERT_EQ(0, PDBclose());
    {
        SCOPED_TRACE("load of a file that is not there");
        ASSERT_EQ(1, PDBload("no-such.pdb"));
        const long long allocations = g_allocations.load(), throws = g_throws.load();
        ASSERT_EQ(1, PDBload("no-such.pdb"));
        EXPECT_EQ(allocations, g_allocations.load()) << "allocations";
        EXPECT_EQ(throws, g_throws.load()) << "exceptions";
        EXPECT_GT(PDBgetLastError(text, sizeof text), 0);
    }
#if QF_COUNTS_THROWS
    // The count sees a throw: the check above can fail.
    const long long before = g_throws.load();
    try {
        throw std::runtime_error("counted");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(before + 1, g_throws.load());
#endif
}

}  // namespace

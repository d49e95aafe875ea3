// DllTest.cpp - Quillforge.dll as a Windows host uses it: LoadLibraryA, GetProcAddress
// by name and by ordinal, the __stdcall convention of the 32-bit exports, start-up and
// shut-down at process attach and detach, and the version resource. Nothing here links
// the library: every call goes through the loaded DLL. Each case runs in its own process.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef MessageBox

#include "BmpWriter.hpp"
#include "TestSupport.hpp"
#include "quillforge.h"  // QF_CALL only: the exports are bound at run time

#include <cstring>
#include <filesystem>
#include <map>

#include <cstdint>
#include <string>
#include <vector>

using quillforge::test::Fixture;
using quillforge::test::Hex;
using quillforge::test::ReadFile;
using quillforge::test::SameBytes;
using quillforge::test::TempDir;

namespace {

// The exports as hosts bind them: ordinal, name, and the bytes of arguments a 32-bit
// caller pushes (four per argument), with the result each gives right after the
// library is loaded, all arguments 0 (null texts and pointers).
struct Export {
    int ordinal;
    const char* name;
    int argumentBytes;
    int resultWhenClosed;
};

// The loops below go through the rows by their own ordinal field, so the order of the rows does
// not matter. PDBopen and PDBload refuse null texts with 1, which leaves the library Closed; that
// is why the whole table can be called several times on one loaded DLL with the same results.
const Export kExports[] = {
    {1, "PDBgetRecordCount", 0, 0},     {2, "PDBgetNumFieldWithID", 8, 22},
    {3, "PDBgetFieldCount", 0, 0},      {4, "PDBgetIsNumFieldWithID", 4, 33},
    {5, "PDBgetIsStrFieldWithID", 4, 33}, {6, "PDBgetStrFieldWithID", 8, 22},
    {7, "PDBsetInstallFlag", 4, 28},    {8, "PDBgetUserInfo", 16, 28},
    {9, "PDBgetUserCount", 0, 0},       {10, "PDBgetStrField", 8, 22},
    {11, "PDBgetNumField", 8, 22},      {12, "PDBgetRecord", 4, 22},
    {13, "PDBload", 4, 1},              {14, "PDBcDevelopper", 0, 21},
    {15, "PDBclose", 0, 23},            {16, "PDBbuild", 0, 21},
    {17, "PDBaddRecord", 0, 21},        {18, "PDBaddBmpField", 8, 21},
    {19, "PDBaddStrField", 8, 21},      {20, "PDBaddNumField", 8, 21},
    {21, "PDBopen", 16, 1},             {22, "PDBgetUserInfoEx", 28, 28},
    {23, "PDBgetVersion", 0, QF_VERSION_NUMBER}, {24, "PDBgetLastError", 8, 34},
    {25, "PDBgetFieldNameWithID", 16, 33}, {26, "PDBgetIsBmpFieldWithID", 4, 33},
    {27, "PDBgetEntryCount", 4, 22},    {28, "PDBgetEntryFieldID", 8, 22},
    {29, "PDBgetStrFieldEx", 16, 22},   {30, "PDBgetStrFieldWithIDEx", 16, 22},
    {31, "PDBgetBmpField", 24, 22},     {32, "PDBgetBmpFieldWithID", 24, 22},
    {33, "PDBgetEntryNumField", 8, 22}, {34, "PDBgetEntryStrField", 16, 22},
    {35, "PDBgetEntryBmpField", 24, 22}, {36, "PDBgetDbName", 12, 22},
    {37, "PDBgetDbType", 12, 22},       {38, "PDBgetDbCreator", 12, 22},
    {39, "PDBgetDbAttributes", 4, 22},  {40, "PDBgetDbVersion", 4, 22},
    {41, "PDBgetDbCreationDate", 4, 22}, {42, "PDBgetDbModificationDate", 4, 22},
    {43, "PDBgetDbBackupDate", 4, 22},  {44, "PDBgetDbModificationNumber", 4, 22},
    {45, "PDBsetTextEncoding", 8, 0},   {46, "PDBgetReplacedCount", 0, 0},
    {47, "PDBdefineField", 8, 21},      {48, "PDBaddPictureField", 24, 21},
    {49, "PDBaddPixelField", 40, 21},   {50, "PDBgetFieldID", 8, 33},
    {51, "PDBgetResultText", 16, 34},   {52, "PDBgetFilePath", 12, 33},
    {55, "PDBsetMessages", 4, 0},
    {53, "PDBinstallFile", 20, 28},     {54, "PDBprobeFile", 20, 1},
    {56, "PDBgetNumColumn", 20, 22},    {57, "PDBgetStrColumn", 28, 22},
    {58, "PDBaddColumns", 28, 21},
};
// The ordinal after this one must be unbound. A new export needs a row in the table and a new
// value here.
constexpr int kLastOrdinal = 58;

// Owns one reference to the loaded library. A failed load leaves module_ null, so tests assert
// get() before they bind anything. Copying is deleted because two owners would release the same
// reference twice. Tests declare it after their TempDir, so the library is unloaded before the
// folder object is destroyed.
class Dll {
public:
    Dll() : module_(LoadLibraryA(QF_LIBRARY_PATH)) {}
    ~Dll() {
        // Releasing the last reference unloads the DLL and runs its process detach; function
        // pointers bound from it are dead afterwards.
        if (module_) FreeLibrary(module_);
    }
    Dll(const Dll&) = delete;
    Dll& operator=(const Dll&) = delete;
    HMODULE get() const { return module_; }
    FARPROC ByName(const char* name) const { return GetProcAddress(module_, name); }
    FARPROC ByOrdinal(int ordinal) const {
        // MAKEINTRESOURCEA puts the number in the low word of a pointer whose high part is zero,
        // which GetProcAddress reads as an ordinal, not as a name.
        return GetProcAddress(module_, MAKEINTRESOURCEA(static_cast<WORD>(ordinal)));
    }
    // An export bound by ordinal, as the function type the header declares.
    template <typename F>
    F Ordinal(int ordinal) const {
        return reinterpret_cast<F>(reinterpret_cast<void*>(ByOrdinal(ordinal)));
    }

private:
    HMODULE module_;
};

TEST(DllExports, EachNameAndItsOrdinalAreTheSameEntry) {
    Dll dll;
    ASSERT_NE(nullptr, dll.get()) << "LoadLibraryA(" QF_LIBRARY_PATH ") failed: " << GetLastError();
    for (const Export& e : kExports) {
        SCOPED_TRACE(e.name);
        const FARPROC byName = dll.ByName(e.name);
        // Needed beside the next check: if both lookups failed, the two null pointers would
        // compare equal.
        EXPECT_NE(nullptr, byName);
        EXPECT_EQ(byName, dll.ByOrdinal(e.ordinal));
    }
    // Nothing past the table, no decorated or lower-case spelling, no entry point.
    EXPECT_EQ(nullptr, dll.ByOrdinal(kLastOrdinal + 1));
    EXPECT_EQ(nullptr, dll.ByOrdinal(0));
    // In 32-bit __stdcall decoration the number after @ is the bytes of arguments: 16 for the four
    // of PDBopen, 12 for the three of DllMain.
    for (const char* name : {"PDBopen@16", "_PDBopen@16", "_PDBopen", "pdbopen", "DllMain", "DllMain@12"})
        EXPECT_EQ(nullptr, dll.ByName(name)) << name;
}

TEST(DllExports, AHostBindingOrdinalsOnlyBuildsAFile) {
    TempDir dir;
    Dll dll;
    ASSERT_NE(nullptr, dll.get());
    auto open = dll.Ordinal<int(QF_CALL*)(const char*, const char*, const char*, const char*)>(21);
    auto addNum = dll.Ordinal<int(QF_CALL*)(const char*, int)>(20);
    auto addStr = dll.Ordinal<int(QF_CALL*)(const char*, const char*)>(19);
    auto addRecord = dll.Ordinal<int(QF_CALL*)()>(17);
    auto build = dll.Ordinal<int(QF_CALL*)()>(16);
    auto close = dll.Ordinal<int(QF_CALL*)()>(15);
    auto recordCount = dll.Ordinal<int(QF_CALL*)()>(1);
    auto fieldCount = dll.Ordinal<int(QF_CALL*)()>(3);
    const std::string base = dir / "clients";
    ASSERT_EQ(0, open(base.c_str(), "ABCD", "DATA", "Clients"));
    ASSERT_EQ(0, addNum("Age", 30));
    ASSERT_EQ(0, addStr("City", "Paris"));
    ASSERT_EQ(0, addRecord());
    // Asked while the database is still open for building: Age and City.
    EXPECT_EQ(2, fieldCount());
    ASSERT_EQ(0, build());
    ASSERT_EQ(0, close());
    // PDBclose does not reset the count, and it is 2 although one record was added.
    EXPECT_EQ(2, recordCount());
    // The comparison covers the whole file, so nothing that changes from run to run may reach a
    // built database.
    EXPECT_TRUE(SameBytes(Fixture("clients.pdb"), ReadFile(base + ".pdb")));
}

using Open = int(QF_CALL*)(const char*, const char*, const char*, const char*);
using NoArguments = int(QF_CALL*)();
using Load = int(QF_CALL*)(const char*);
using GetRecord = int(QF_CALL*)(int);
using GetNumField = int(QF_CALL*)(const char*, int*);

// Builds the clients example at base + ".pdb" through dll; answers that path.
std::string BuildClients(const Dll& dll, const std::string& base) {
    EXPECT_EQ(0, dll.Ordinal<Open>(21)(base.c_str(), "ABCD", "DATA", "Clients"));
    EXPECT_EQ(0, dll.Ordinal<int(QF_CALL*)(const char*, int)>(20)("Age", 30));
    EXPECT_EQ(0, dll.Ordinal<int(QF_CALL*)(const char*, const char*)>(19)("City", "Paris"));
    EXPECT_EQ(0, dll.Ordinal<NoArguments>(17)());
    EXPECT_EQ(0, dll.Ordinal<NoArguments>(16)());
    EXPECT_EQ(0, dll.Ordinal<NoArguments>(15)());
    return base + ".pdb";
}

TEST(DllExports, ColumnsByOrdinalReadTheClientsExample) {
    TempDir dir;
    Dll dll;
    ASSERT_NE(nullptr, dll.get());
    const std::string path = BuildClients(dll, dir / "clients");
    ASSERT_EQ(0, dll.Ordinal<Load>(13)(path.c_str()));
    auto numColumn = dll.Ordinal<int(QF_CALL*)(int, int, int, int*, unsigned char*)>(56);
    auto strColumn = dll.Ordinal<int(QF_CALL*)(int, int, int, char*, int, int*, int*)>(57);
    // The start values are ones the library would not write here, so that an entry left alone can
    // be told from one filled in.
    int values[2] = {-1, -1};
    unsigned char present[2] = {9, 9};
    // Field 0, from record 1, one record. Age is field 0 and City field 1, in the order they were
    // added.
    EXPECT_EQ(0, numColumn(0, 1, 1, values, present));
    EXPECT_EQ(30, values[0]);
    EXPECT_EQ(1, present[0]);
    // The count was 1, so the second entry must stay as it was.
    EXPECT_EQ(-1, values[1]);
    char text[8];
    int offsets[1] = {-7};
    int length = 0;
    // Paris and its NUL need 6 bytes and 5 are offered. The answer is 34, but length still tells
    // the size to come back with, and the next call succeeds.
    EXPECT_EQ(34, strColumn(1, 1, 1, text, 5, offsets, &length));
    EXPECT_EQ(6, length);
    EXPECT_EQ(0, strColumn(1, 1, 1, text, sizeof text, offsets, &length));
    EXPECT_EQ(0, offsets[0]);
    EXPECT_STREQ("Paris", text);
    // The count starts at the first record, 1; starting at 2 lies past the last one and is refused
    // with 19.
    EXPECT_EQ(19, numColumn(0, 2, 1, values, present));
    EXPECT_EQ(0, dll.Ordinal<NoArguments>(15)());
}

// The clients example as one batch of columns by ordinal: the same file as the field adds.
TEST(DllExports, ColumnsByOrdinalBuildTheClientsExample) {
    TempDir dir;
    Dll dll;
    ASSERT_NE(nullptr, dll.get());
    const std::string base = dir / "clients";
    ASSERT_EQ(0, dll.Ordinal<Open>(21)(base.c_str(), "ABCD", "DATA", "Clients"));
    auto define = dll.Ordinal<int(QF_CALL*)(const char*, int)>(47);
    // Defining the fields first gives them the ids 0 and 1 that the batch refers to.
    ASSERT_EQ(0, define("Age", QF_KIND_NUMBER));
    ASSERT_EQ(0, define("City", QF_KIND_TEXT));
    auto addColumns = dll.Ordinal<int(QF_CALL*)(int, int, const int*, const int*, const int*, const char*, int)>(58);
    // One entry per column: the number column takes its entry from values, the text column from
    // offsets, where 0 is the start of Paris. The entry a column does not use is 0.
    const int ids[] = {0, 1}, values[] = {30, 0}, offsets[] = {0, 0};
    // The refused batch must add nothing. A record left from it would make the built file differ
    // from the fixture.
    EXPECT_EQ(40, addColumns(1, 2, ids, values, offsets, "Paris", 5)) << "the NUL is outside the texts";
    ASSERT_EQ(0, addColumns(1, 2, ids, values, offsets, "Paris", 6));
    // No PDBaddRecord comes before the build: the batch completes its own records.
    ASSERT_EQ(0, dll.Ordinal<NoArguments>(16)());
    ASSERT_EQ(0, dll.Ordinal<NoArguments>(15)());
    EXPECT_TRUE(SameBytes(Fixture("clients.pdb"), ReadFile(base + ".pdb")));
}

// Opens path as another program would: access and share mode as given. The outcome is
// in the handle and GetLastError().
HANDLE OpenAsOther(const std::string& path, DWORD access, DWORD share) {
    return CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Asking for read and write with a share mode of 0 fails while another handle has the file open
// for reading or writing, so success shows that the library has let go of it.
bool OthersCanHaveItAlone(const std::string& path) {
    const HANDLE h = OpenAsOther(path, GENERIC_READ | GENERIC_WRITE, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// An open with this mode forbids nothing to others, so a sharing violation must come from the
// share mode of the handle already there.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST(DllFiles, ALoadedDatabaseIsUnsharedUntilPDBclose) {
    TempDir dir;
    Dll dll;
    ASSERT_NE(nullptr, dll.get());
    const std::string path = BuildClients(dll, dir / "clients");
    quillforge::test::WriteFile(dir / "other.pdb", "other");
    ASSERT_EQ(0, dll.Ordinal<Load>(13)(path.c_str()));
    // Not even a reader that lets everyone in gets in, and nobody replaces or deletes it.
    for (const DWORD access : {static_cast<DWORD>(GENERIC_READ), static_cast<DWORD>(GENERIC_WRITE)}) {
        const HANDLE h = OpenAsOther(path, access, kShareAll);
        EXPECT_EQ(INVALID_HANDLE_VALUE, h) << "access " << access;
        // Read before CloseHandle, since another Windows call may replace the last error.
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    // Replacing or deleting a file needs delete access, which the library's handle does not share.
    EXPECT_FALSE(MoveFileExA((dir / "other.pdb").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    // The loaded database still answers.
    int age = 0;
    // PDBgetRecord picks the record that the field calls after it read from. The field was added
    // as Age and is found as age: names match without regard to case.
    EXPECT_EQ(0, dll.Ordinal<GetRecord>(12)(1));
    EXPECT_EQ(0, dll.Ordinal<GetNumField>(11)("age", &age));
    EXPECT_EQ(30, age);
    EXPECT_EQ(0, dll.Ordinal<NoArguments>(15)());
    EXPECT_TRUE(OthersCanHaveItAlone(path));
}

TEST(DllFiles, AFileHeldByAnotherProgramIsSaidToBeSo) {
    TempDir dir;
    Dll dll;
    ASSERT_NE(nullptr, dll.get());
    const std::string path = BuildClients(dll, dir / "clients");
    auto lastError = dll.Ordinal<int(QF_CALL*)(char*, int)>(24);
    // Opened with a share mode of 0, so the library cannot open the file even for reading.
    const HANDLE other = OpenAsOther(path, GENERIC_READ, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    char text[512];
    // A held file and a missing one both answer 1; the text of PDBgetLastError is what tells them
    // apart.
    EXPECT_EQ(1, dll.Ordinal<Load>(13)(path.c_str()));
    ASSERT_GT(lastError(text, sizeof text), 0);
    EXPECT_NE(nullptr, std::strstr(text, "is held open by another program")) << text;
    EXPECT_NE(nullptr, std::strstr(text, "clients.pdb")) << text;
    CloseHandle(other);
    EXPECT_EQ(0, dll.Ordinal<Load>(13)(path.c_str()));
    // The successful load has cleared the earlier error, so there is no text to give.
    EXPECT_EQ(0, lastError(text, sizeof text));
    EXPECT_EQ(0, dll.Ordinal<NoArguments>(15)());
    EXPECT_EQ(1, dll.Ordinal<Load>(13)((dir / "missing.pdb").c_str()));
    ASSERT_GT(lastError(text, sizeof text), 0);
    EXPECT_NE(nullptr, std::strstr(text, "does not exist")) << text;
}

TEST(DllFiles, ARefusedLoadLeavesTheFileFree) {
    TempDir dir;
    Dll dll;
    ASSERT_NE(nullptr, dll.get());
    // The 78 bytes are the database header without any record list; its last two bytes, 76 and 77,
    // hold the record count. Zeroed, they make a well-formed database with no records, which gets
    // its own code 16, whereas damaged or foreign content gets 1.
    std::string noRecords = Fixture("clients.pdb").substr(0, 78);
    noRecords[76] = noRecords[77] = '\0';
    std::string cut = Fixture("clients.pdb");
    cut.resize(100);  // the record list promises more than the file holds
    const struct {
        const char* name;
        std::string bytes;
        int code;
    } rows[] = {
        {"no-records.pdb", noRecords, 16},
        {"cut.pdb", cut, 1},
        {"text.pdb", "not a database at all", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir / row.name;
        quillforge::test::WriteFile(path, row.bytes);
        EXPECT_EQ(row.code, dll.Ordinal<Load>(13)(path.c_str()));
        // A refused load must close its handle before it returns, not at the next load or at
        // unload.
        EXPECT_TRUE(OthersCanHaveItAlone(path));
        EXPECT_EQ(23, dll.Ordinal<NoArguments>(15)());  // still Closed
    }
}

TEST(DllFiles, ABuildDoesNotReplaceAFileAnotherProgramHasOpen) {
    TempDir dir;
    Dll dll;
    ASSERT_NE(nullptr, dll.get());
    const std::string base = dir / "clients";
    quillforge::test::WriteFile(base + ".pdb", "in use");
    {
        // A viewer reading the old file, sharing it for reading only: Windows then
        // refuses to rename over it.
        const HANDLE viewer = OpenAsOther(base + ".pdb", GENERIC_READ, FILE_SHARE_READ);
        ASSERT_NE(INVALID_HANDLE_VALUE, viewer);
        ASSERT_EQ(0, dll.Ordinal<Open>(21)(base.c_str(), "ABCD", "DATA", "Clients"));
        ASSERT_EQ(0, dll.Ordinal<int(QF_CALL*)(const char*, int)>(20)("Age", 30));
        ASSERT_EQ(0, dll.Ordinal<int(QF_CALL*)(const char*, const char*)>(19)("City", "Paris"));
        ASSERT_EQ(0, dll.Ordinal<NoArguments>(17)());
        // The build fails at the step that puts the new file in place, after the records are
        // complete; the library stays open with them.
        EXPECT_EQ(11, dll.Ordinal<NoArguments>(16)());
        // The viewer has to be closed before the second build below, or that one would be refused
        // too.
        CloseHandle(viewer);
    }
    EXPECT_EQ("in use", ReadFile(base + ".pdb"));
    // The failed build must also have removed the temporary file it wrote beside the target.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(std::string::npos, e.path().filename().string().find(".qftmp")) << e.path();
    // The records stayed in memory: the next try writes them.
    EXPECT_EQ(0, dll.Ordinal<NoArguments>(16)());
    EXPECT_EQ(0, dll.Ordinal<NoArguments>(15)());
    EXPECT_TRUE(SameBytes(Fixture("clients.pdb"), ReadFile(base + ".pdb")));
}

// Every name and its bytes under folder, folders included.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> state;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = e.path().lexically_relative(folder).string();
        state[name] = e.is_directory() ? "folder" : "file " + ReadFile(e.path().string());
    }
    return state;
}

TEST(DllFiles, HostileTargetsAnswerTheirCodesAndTouchNothingElse) {
    // What may stand under the name a call is given, as far as Windows has it: a folder,
    // a device name, leftovers under temporary-looking names.
    using AddNum = int(QF_CALL*)(const char*, int);
    using AddBmp = int(QF_CALL*)(const char*, const char*);
    const struct {
        const char* what;
        const char* call;     // build, source, bitmap, load
        const char* name;     // in the test's folder; "NUL" and "CON" as they stand
        const char* plant;    // "folder", "leftovers" or ""
        int answer;
    } rows[] = {
        {"build into a folder", "build", "db.pdb", "folder", 11},
        {"source into a folder", "source", "db.c", "folder", 13},
        {"picture that is a folder", "bitmap", "pic.bmp", "folder", 26},
        {"picture that is a device", "bitmap", "NUL", "", 26},
        {"picture that is the console", "bitmap", "CON", "", 26},
        {"load of a folder", "load", "db.pdb", "folder", 1},
        {"load of a device", "load", "NUL", "", 1},
        {"build beside leftovers", "build", "db.pdb", "leftovers", 0},
        {"source beside leftovers", "source", "db.c", "leftovers", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh folder and a fresh load for each row: the previous row's library has been
        // unloaded, so no state carries over.
        TempDir dir;
        Dll dll;
        ASSERT_NE(nullptr, dll.get());
        quillforge::test::WriteFile(dir / "victim", "precious");
        // NUL and CON go to the library as bare names, because a path in front could turn them
        // into ordinary file names.
        const std::string name = std::string(row.name) == "NUL" || std::string(row.name) == "CON" ? row.name : dir / row.name;
        if (std::string(row.plant) == "folder") CreateDirectoryA(name.c_str(), nullptr);
        // The planted names resemble what a build might use for its temporary file: the target
        // plus .qftmp as a folder, and the base name with .qftmp as a file. The build must get
        // past both without changing them.
        if (std::string(row.plant) == "leftovers") {
            CreateDirectoryA((name + ".qftmp").c_str(), nullptr);
            quillforge::test::WriteFile(dir / "db.qftmp", "leftover");
        }
        // Taken after the planting, so the folder and the leftovers are part of what must not
        // change.
        const auto before = Snapshot(dir.path());
        int answer = -1;
        const std::string call = row.call;
        if (call == "load") {
            answer = dll.Ordinal<Load>(13)(name.c_str());
        } else {
            ASSERT_EQ(0, dll.Ordinal<Open>(21)((dir / "db").c_str(), "ABCD", "DATA", "Db"));
            ASSERT_EQ(0, dll.Ordinal<AddNum>(20)("n", 7));
            if (call == "bitmap") answer = dll.Ordinal<AddBmp>(18)("pic", name.c_str());
            // The comma drops the answer of PDBaddRecord and keeps that of PDBbuild, the one the
            // row is about.
            if (call == "build") answer = (dll.Ordinal<NoArguments>(17)(), dll.Ordinal<NoArguments>(16)());
            if (call == "source") answer = dll.Ordinal<NoArguments>(14)();
            dll.Ordinal<NoArguments>(15)();
        }
        EXPECT_EQ(row.answer, answer);
        auto after = Snapshot(dir.path());
        // A successful call may add exactly one entry, its target, and it must be a file. With
        // that taken out, and for refused calls without any exception, the folder must be as
        // before, temporary files included.
        if (row.answer == 0) {
            ASSERT_TRUE(after.count(row.name));
            EXPECT_EQ(0u, after[row.name].rfind("file ", 0));
            after.erase(row.name);
        }
        EXPECT_EQ(before, after);
    }
}

TEST(DllTexts, Utf8FieldsDefinedUpFrontAndTheDescribeExports) {
    TempDir dir;
    Dll dll;
    ASSERT_NE(nullptr, dll.get());
    auto setEncoding = dll.Ordinal<int(QF_CALL*)(int, int)>(45);
    auto replaced = dll.Ordinal<int(QF_CALL*)()>(46);
    auto define = dll.Ordinal<int(QF_CALL*)(const char*, int)>(47);
    auto fieldId = dll.Ordinal<int(QF_CALL*)(const char*, int*)>(50);
    auto resultText = dll.Ordinal<int(QF_CALL*)(int, char*, int, int*)>(51);
    auto filePath = dll.Ordinal<int(QF_CALL*)(char*, int, int*)>(52);
    auto addStr = dll.Ordinal<int(QF_CALL*)(const char*, const char*)>(19);
    auto strEx = dll.Ordinal<int(QF_CALL*)(const char*, char*, int, int*)>(29);
    char text[128];
    int length = -1, id = -1;
    // 3 is not a known way to treat characters that cannot be mapped; the call is refused before a
    // valid setting is made.
    EXPECT_EQ(40, setEncoding(1, 3));
    ASSERT_EQ(0, setEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_TRANSLITERATE));
    const std::string base = dir / "texts";
    ASSERT_EQ(0, dll.Ordinal<Open>(21)(base.c_str(), "ABCD", "DATA", "Texts"));
    ASSERT_EQ(0, define("Stadt", QF_KIND_TEXT));
    // The literal is split because a hex escape takes in every hex digit that follows: \x9Fe would
    // be read as one escape. Further down, the letter d is written as \x64 for the same reason.
    ASSERT_EQ(0, define("Gr\xC3\xB6\xC3\x9F" "e", QF_KIND_NUMBER));
    // The same name in another case and with the same kind is accepted and adds no field, as the
    // id 1 of the second field shows below. With a different kind the definition is refused with
    // 7.
    EXPECT_EQ(0, define("STADT", QF_KIND_TEXT));
    EXPECT_EQ(7, define("stadt", QF_KIND_NUMBER));
    EXPECT_EQ(40, define("x", 4));
    ASSERT_EQ(0, fieldId("GR\xC3\xB6\xC3\x9F" "E", &id));
    EXPECT_EQ(1, id);
    // The path is known from PDBopen on, before any file has been written.
    ASSERT_EQ(0, filePath(text, sizeof text, &length));
    EXPECT_EQ(base + ".pdb", text);
    ASSERT_EQ(0, addStr("stadt", "Z\xC3\xBCrich \xC5\x81\xC3\xB3\x64\xC5\xBA"));
    // The two letters without a place in the stored encoding, \xC5\x81 and \xC5\xBA, are counted;
    // they come back below as plain L and z, while \xC3\xBC and \xC3\xB3 survive the round trip.
    EXPECT_EQ(2, replaced());
    ASSERT_EQ(0, dll.Ordinal<NoArguments>(17)());
    ASSERT_EQ(0, dll.Ordinal<NoArguments>(16)());
    ASSERT_EQ(0, dll.Ordinal<NoArguments>(15)());
    ASSERT_EQ(0, dll.Ordinal<Load>(13)((base + ".pdb").c_str()));
    ASSERT_EQ(0, dll.Ordinal<GetRecord>(12)(1));
    ASSERT_EQ(0, strEx("STADT", text, sizeof text, &length));
    EXPECT_STREQ("Z\xC3\xBCrich L\xC3\xB3\x64z", text);
    ASSERT_EQ(0, dll.Ordinal<NoArguments>(15)());
    // Five bytes hold four characters and the NUL. The text is cut to fit and 34 reports it, with
    // the buffer still terminated.
    EXPECT_EQ(34, resultText(22, text, 5, &length));
    EXPECT_STREQ("no d", text);
    ASSERT_EQ(0, resultText(99, text, sizeof text, &length));
    EXPECT_STREQ("unknown result code 99", text);
    // A path belongs to an open database; once closed there is none to give.
    EXPECT_EQ(33, filePath(text, sizeof text, &length));
}

TEST(DllLifecycle, AttachStartsAndDetachEndsTheLibraryState) {
    TempDir dir;
    const std::string base = dir / "db";
    {
        // The build is left open on purpose: the end of this block unloads the library with a
        // field still pending, without PDBclose.
        Dll first;
        ASSERT_NE(nullptr, first.get());
        auto open = first.Ordinal<int(QF_CALL*)(const char*, const char*, const char*, const char*)>(21);
        auto addNum = first.Ordinal<int(QF_CALL*)(const char*, int)>(20);
        ASSERT_EQ(0, open(base.c_str(), "ABCD", "DATA", "Db"));
        ASSERT_EQ(0, addNum("id", 1));
        {
            // A second load of a loaded DLL only counts a reference: no new start-up,
            // the build goes on.
            Dll again;
            EXPECT_EQ(first.get(), again.get());
            EXPECT_EQ(1, again.Ordinal<int(QF_CALL*)()>(3)());  // PDBgetFieldCount
        }
        // The inner object has released its reference, but one remains, so detach has not run and
        // the pending field is still there.
        EXPECT_EQ(1, first.Ordinal<int(QF_CALL*)()>(3)());
    }
    // Unloaded (process detach ran) and loaded again: Closed, nothing of the old build.
    Dll fresh;
    ASSERT_NE(nullptr, fresh.get());
    // These are the answers of a library that was just loaded: 23 and 21 for calls that need an
    // open database, 0 for the counts.
    EXPECT_EQ(23, fresh.Ordinal<int(QF_CALL*)()>(15)());  // PDBclose
    EXPECT_EQ(0, fresh.Ordinal<int(QF_CALL*)()>(3)());
    EXPECT_EQ(0, fresh.Ordinal<int(QF_CALL*)()>(1)());
    EXPECT_EQ(21, fresh.Ordinal<int(QF_CALL*)()>(16)());  // PDBbuild
}

TEST(DllVersion, TheVersionResourceNamesThisRelease) {
    char path[MAX_PATH] = {};
    {
        Dll dll;
        ASSERT_NE(nullptr, dll.get());
        // The path is taken while the DLL is loaded; the version calls below read the resource
        // from the file and need no loaded module.
        ASSERT_NE(0u, GetModuleFileNameA(dll.get(), path, sizeof path));
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_NE(0u, size) << path;
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));
    // VerQueryValueA hands out pointers into info, so the buffer has to outlive fixed and text.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    ASSERT_GE(fixedSize, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
    // The fixed version packs two 16-bit parts into each DWORD: major and minor here, then patch
    // and a fourth part that must be 0.
    EXPECT_EQ(static_cast<DWORD>((QF_VERSION_MAJOR << 16) | QF_VERSION_MINOR), fixed->dwFileVersionMS);
    EXPECT_EQ(static_cast<DWORD>(QF_VERSION_PATCH << 16), fixed->dwFileVersionLS);
    EXPECT_EQ(static_cast<DWORD>(VFT_DLL), fixed->dwFileType);
    char* text = nullptr;
    UINT textSize = 0;
    // The block's key is the language 0409, US English, followed by the code page 04E4, which is
    // 1252. The resource has to use the same key or the query finds nothing.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904E4\\OriginalFilename",
                               reinterpret_cast<void**>(&text), &textSize));
    EXPECT_STREQ("Quillforge.dll", text);
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904E4\\FileVersion",
                               reinterpret_cast<void**>(&text), &textSize));
    EXPECT_STREQ(QF_VERSION, text);
}

// Points the module's import of dll!function at hook, as the loader would have bound
// it; answers the address it replaced, or nullptr when the module has no such import.
void* PatchImport(HMODULE module, const char* dll, const char* function, void* hook) {
    // A module handle is the address its image is mapped at. The image's tables hold offsets from
    // that address, hence the base + in each step.
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    // The descriptor list ends with an entry whose Name is 0.
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
        // Two parallel tables: the loader has overwritten the one at FirstThunk with the bound
        // addresses, while OriginalFirstThunk still leads to the names. Some linkers leave the
        // latter 0, and then the first is used for both.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk
                                                                                        : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal has no name record; following its value as an offset would read
            // a wrong address.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            DWORD protection = 0;
            // The import table may be mapped read-only, so the slot is made writable for the
            // exchange and gets its former protection back afterwards.
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection))
                return nullptr;
            void* previous = reinterpret_cast<void*>(slots->u1.Function);
            // Only calls this module makes through its import table are redirected. The hook must
            // have the signature and calling convention of the function it replaces, because the
            // caller's code stays the same.
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            return previous;
        }
    }
    return nullptr;
}

struct ShownBox {
    HWND owner;
    // Copies, since the caller's texts need not outlive the call.
    std::string text, caption;
    UINT type;
};
// A global, because the hook is a plain function and gets no context from its caller.
std::vector<ShownBox> g_boxes;

// Answers as if OK had been pressed, without showing anything: a real modal box would hold up the
// test run until someone closed it.
int WINAPI RecordingMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    g_boxes.push_back({owner, text ? text : "(null)", caption ? caption : "(null)", type});
    return IDOK;
}

TEST(DllMessageBox, APictureWithoutAFreeCodeShowsOneModalBox) {
    TempDir dir;
    std::string every;
    // 1 to 255 here and 0 after the loop: with each of the 256 byte values present in the picture
    // data, none is left over to serve as a code for the compression.
    for (int v = 1; v <= 255; ++v) every.push_back(static_cast<char>(v));
    every.push_back('\0');
    quillforge::test::WriteFile(dir / "all.bmp", quillforge::test::BmpOfPacked(every));
    Dll dll;
    ASSERT_NE(nullptr, dll.get());
    // The import has to be patched before the add that is expected to show the box.
    ASSERT_NE(nullptr, PatchImport(dll.get(), "USER32.dll", "MessageBoxA", reinterpret_cast<void*>(&RecordingMessageBoxA)))
        << "the DLL does not import USER32!MessageBoxA";
    auto open = dll.Ordinal<int(QF_CALL*)(const char*, const char*, const char*, const char*)>(21);
    auto addBmp = dll.Ordinal<int(QF_CALL*)(const char*, const char*)>(18);
    ASSERT_EQ(0, open((dir / "pics").c_str(), "ABCD", "DATA", "Pictures"));
    // The box is a notice and not a failure: the add still answers 0.
    EXPECT_EQ(0, addBmp("picture", (dir / "all.bmp").c_str()));
    ASSERT_EQ(1u, g_boxes.size());
    EXPECT_EQ("Unable to compress bitmap !!!", g_boxes[0].text);
    EXPECT_EQ("Quillforge", g_boxes[0].caption);
    EXPECT_EQ(nullptr, g_boxes[0].owner);
    // The masks pick out the button and modality bits, so an icon flag would not make the test
    // fail. With no owner window, MB_TASKMODAL is what disables the other top-level windows of the
    // calling thread.
    EXPECT_EQ(static_cast<UINT>(MB_OK), g_boxes[0].type & MB_TYPEMASK);
    EXPECT_EQ(static_cast<UINT>(MB_TASKMODAL), g_boxes[0].type & MB_MODEMASK);
    EXPECT_EQ(0, dll.Ordinal<int(QF_CALL*)()>(15)());
}

TEST(DllMessageBox, SilencedMessagesShowNoBoxAndTheAddKeepsTheText) {
    TempDir dir;
    std::string every;
    for (int v = 1; v <= 255; ++v) every.push_back(static_cast<char>(v));
    every.push_back('\0');
    quillforge::test::WriteFile(dir / "all.bmp", quillforge::test::BmpOfPacked(every));
    Dll dll;
    ASSERT_NE(nullptr, dll.get());
    ASSERT_NE(nullptr, PatchImport(dll.get(), "USER32.dll", "MessageBoxA", reinterpret_cast<void*>(&RecordingMessageBoxA)));
    g_boxes.clear();
    auto open = dll.Ordinal<int(QF_CALL*)(const char*, const char*, const char*, const char*)>(21);
    auto addBmp = dll.Ordinal<int(QF_CALL*)(const char*, const char*)>(18);
    auto addPicture = dll.Ordinal<int(QF_CALL*)(const char*, const char*, int, int, int, int)>(48);
    auto setMessages = dll.Ordinal<int(QF_CALL*)(int)>(55);
    auto lastError = dll.Ordinal<int(QF_CALL*)(char*, int)>(24);
    char text[128] = {};
    ASSERT_EQ(0, open((dir / "pics").c_str(), "ABCD", "DATA", "Pictures"));
    ASSERT_EQ(0, setMessages(0));
    EXPECT_EQ(0, addBmp("picture", (dir / "all.bmp").c_str()));
    EXPECT_EQ(0, addPicture("picture", (dir / "all.bmp").c_str(), 0, 0, 0, QF_FIT_BOX));
    EXPECT_TRUE(g_boxes.empty());
    // Silencing takes away the box but not the message: it is kept for PDBgetLastError although
    // both adds answered 0.
    lastError(text, sizeof text);
    EXPECT_STREQ("Unable to compress bitmap !!!", text);
    ASSERT_EQ(0, setMessages(1));
    EXPECT_EQ(0, addPicture("picture", (dir / "all.bmp").c_str(), 0, 0, 0, QF_FIT_BOX));
    // One box, from the single add made after messages were switched on again; the two silent ones
    // are not made up for.
    EXPECT_EQ(1u, g_boxes.size());
    // The setting takes 0 or 1 and refuses other values such as 2.
    EXPECT_EQ(QF_E_ARGUMENT, setMessages(2));
    EXPECT_EQ(0, dll.Ordinal<int(QF_CALL*)()>(15)());
}

TEST(DllPictures, PicturesOfEachFormatAndPixelsBecomeFieldsByOrdinal) {
    TempDir dir;
    Dll dll;
    ASSERT_NE(nullptr, dll.get());
    auto open = dll.Ordinal<int(QF_CALL*)(const char*, const char*, const char*, const char*)>(21);
    auto addPicture = dll.Ordinal<int(QF_CALL*)(const char*, const char*, int, int, int, int)>(48);
    auto addPixels =
        dll.Ordinal<int(QF_CALL*)(const char*, int, int, int, int, const unsigned char*, int, int, int, int)>(49);
    auto addRecord = dll.Ordinal<int(QF_CALL*)()>(17);
    auto lastError = dll.Ordinal<int(QF_CALL*)(char*, int)>(24);
    ASSERT_EQ(0, open((dir / "pics").c_str(), "ABCD", "DATA", "Pictures"));
    // Each picture goes into a record of its own, all under one field name.
    for (const char* name : {"colours.png", "colours.gif", "colours.ppm", "square.jpg", "square_progressive.jpg",
                             "photo.jpg"}) {
        SCOPED_TRACE(name);
        quillforge::test::WriteFile(dir / name, Fixture(std::string("pictures/") + name));
        EXPECT_EQ(0, addPicture("picture", (dir / name).c_str(), 0, 0, QF_PICTURE_DITHER, QF_FIT_RECORD));
        EXPECT_EQ(0, addRecord());
    }
    const unsigned char grey[4] = {0, 255, 255, 0};
    EXPECT_EQ(0, addPixels("picture", 2, 2, 1, 2, grey, 0, 0, 128, QF_FIT_BOX));
    // The same photograph was accepted above with QF_FIT_RECORD; the stricter fit is what refuses
    // it.
    EXPECT_EQ(QF_E_PICTURE_FIT, addPicture("picture", (dir / "photo.jpg").c_str(), 0, 0, QF_PICTURE_DITHER, QF_FIT_BOX));
    // The first 50 bytes keep the PNG signature, so the file is recognised by format and then
    // found to be cut short, and the message can name the format.
    quillforge::test::WriteFile(dir / "cut.png", Fixture("pictures/colours.png").substr(0, 50));
    EXPECT_EQ(QF_E_BITMAP, addPicture("picture", (dir / "cut.png").c_str(), 0, 0, 0, QF_FIT_BOX));
    char text[256] = {};
    lastError(text, sizeof text);
    EXPECT_NE(nullptr, std::strstr(text, "PNG picture")) << text;
    EXPECT_EQ(0, dll.Ordinal<int(QF_CALL*)()>(15)());
}

#if !defined(_WIN64)
// Calls fn as a __stdcall caller does: the count 32-bit arguments pushed right to left,
// after skew extra words so that the stack is 4-byte but not 16-byte aligned in turn,
// as hosts compiled by other tools leave it. *left receives the bytes of arguments the
// callee left on the stack: 0 for __stdcall, 4 x count for a __cdecl function. Answers
// the callee's result.
extern "C" int QfCallCounted(void* fn, int count, const std::uint32_t* args, int* left, int skew);
// After the prologue the parameters lie at 8(%ebp) fn, 12 count, 16 args, 20 left and 24 skew. The
// skew words are taken off the stack first and %esp is saved in %edi, which a callee must
// preserve. The loop pushes args from the last to the first. After the call %edi - %esp is what
// the callee left behind: two arguments left by a __cdecl function give 8. %eax is not touched
// after the call and so carries the result out. Restoring %esp from %ebp repairs the stack
// whatever was left.
asm(R"(
    .text
    .globl _QfCallCounted
    .def _QfCallCounted; .scl 2; .type 32; .endef
_QfCallCounted:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %ecx
    movl 16(%ebp), %esi
    movl 24(%ebp), %eax
    shll $2, %eax
    subl %eax, %esp
    movl %esp, %edi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  call *8(%ebp)
    movl %edi, %ecx
    subl %esp, %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

// The cast loses nothing because this section is compiled for 32-bit targets only. The number does
// not keep the text alive: what p points to must outlast the call.
std::uint32_t Arg(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// One call through QfCallCounted; fails the test when the callee leaves arguments behind.
int Call(const Dll& dll, const char* name, std::vector<std::uint32_t> args, int skew) {
    int left = -1;
    // With no arguments data() may be null, which is fine: the push loop ends before it reads
    // anything when the count is 0.
    const int result = QfCallCounted(reinterpret_cast<void*>(dll.ByName(name)), static_cast<int>(args.size()),
                                     args.data(), &left, skew);
    EXPECT_EQ(0, left) << name << " left " << left << " bytes of arguments on the stack";
    return result;
}

int __cdecl CdeclSum(int a, int b) { return a + b; }
int __stdcall StdcallSum(int a, int b) { return a + b; }

// Checks the counter itself before it is relied on: the __cdecl function must show its 2 x 4 = 8
// bytes. A counter that reported 0 for any function would otherwise let the export tests pass.
TEST(DllStdcall, TheCounterTellsTheConventionsApart) {
    const std::uint32_t args[] = {2, 3};
    int left = -1;
    EXPECT_EQ(5, QfCallCounted(reinterpret_cast<void*>(&CdeclSum), 2, args, &left, 1));
    EXPECT_EQ(8, left);
    EXPECT_EQ(5, QfCallCounted(reinterpret_cast<void*>(&StdcallSum), 2, args, &left, 1));
    EXPECT_EQ(0, left);
}

TEST(DllStdcall, EveryExportRemovesItsOwnArguments) {
    Dll dll;
    ASSERT_NE(nullptr, dll.get());
    // Skews of 0 to 3 words put the stack at each of the four 4-byte positions within 16 bytes.
    for (int skew = 0; skew < 4; ++skew) {
        for (const Export& e : kExports) {
            SCOPED_TRACE(std::string(e.name) + " skew " + std::to_string(skew));
            const FARPROC fn = dll.ByName(e.name);
            ASSERT_NE(nullptr, fn);
            // PDBopen with 16 bytes gets four zeros. A wrong size in the table shows up in left: 4
            // when the table has one argument too many, -4 when it has one too few.
            const std::vector<std::uint32_t> zeros(static_cast<std::size_t>(e.argumentBytes / 4), 0u);
            int left = -1;
            const int result = QfCallCounted(reinterpret_cast<void*>(fn), static_cast<int>(zeros.size()),
                                             zeros.data(), &left, skew);
            EXPECT_EQ(0, left);
            EXPECT_EQ(e.resultWhenClosed, result);
        }
    }
}

TEST(DllStdcall, ABuildAndItsFailuresOnAStackOnlyFourByteAligned) {
    TempDir dir;
    Dll dll;
    ASSERT_NE(nullptr, dll.get());
    const std::string base = dir / "clients";
    // PDBopen accepts a path in a folder that does not exist; the build is the first call to fail
    // on it, with 11.
    const std::string missing = dir / "missing-folder\\db";
    for (int skew = 0; skew < 4; ++skew) {
        SCOPED_TRACE("skew " + std::to_string(skew));
        // Failures travel as exceptions inside the library: they must unwind cleanly
        // whatever the caller's alignment.
        ASSERT_EQ(0, Call(dll, "PDBopen", {Arg(missing.c_str()), Arg("ABCD"), Arg("DATA"), Arg("Db")}, skew));
        // A record without any field is refused with 6, a negative number with 8. Neither ends the
        // session, so the valid add after them still works.
        EXPECT_EQ(6, Call(dll, "PDBaddRecord", {}, skew));
        EXPECT_EQ(8, Call(dll, "PDBaddNumField", {Arg("id"), static_cast<std::uint32_t>(-1)}, skew));
        EXPECT_EQ(0, Call(dll, "PDBaddNumField", {Arg("id"), 1}, skew));
        // ID names the same field as id, which already holds a number in this record, so a text
        // for it is refused.
        EXPECT_EQ(9, Call(dll, "PDBaddStrField", {Arg("ID"), Arg("x")}, skew));
        EXPECT_EQ(0, Call(dll, "PDBaddRecord", {}, skew));
        EXPECT_EQ(11, Call(dll, "PDBbuild", {}, skew));
        // Closing works after the failed build, and the next PDBopen starts without the record
        // that could not be written.
        EXPECT_EQ(0, Call(dll, "PDBclose", {}, skew));

        ASSERT_EQ(0, Call(dll, "PDBopen", {Arg(base.c_str()), Arg("ABCD"), Arg("DATA"), Arg("Clients")}, skew));
        ASSERT_EQ(0, Call(dll, "PDBaddNumField", {Arg("Age"), 30}, skew));
        ASSERT_EQ(0, Call(dll, "PDBaddStrField", {Arg("City"), Arg("Paris")}, skew));
        ASSERT_EQ(0, Call(dll, "PDBaddRecord", {}, skew));
        // From the second skew on, the file of the previous pass is already there and is replaced
        // by the build.
        ASSERT_EQ(0, Call(dll, "PDBbuild", {}, skew));
        ASSERT_EQ(0, Call(dll, "PDBclose", {}, skew));
        EXPECT_EQ(2, Call(dll, "PDBgetRecordCount", {}, skew));
        EXPECT_TRUE(SameBytes(Fixture("clients.pdb"), ReadFile(base + ".pdb")));
    }
}
#endif

}  // namespace

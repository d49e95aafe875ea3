// PlatformTest.cpp - the Windows platform layer on the real API (under Wine in the cross
// builds): the share modes of each kind of open, checked against CreateFileA calls of
// another holder; positioned reads; the replace; the registry access; the clock.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef MessageBox

#include "TestSupport.hpp"

#include "common/Errors.hpp"
#include "platform/windows/WindowsPlatform.hpp"
#include "platform/windows/WindowsSyscalls.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/TemporaryName.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using quillforge::FileError;
using quillforge::test::ReadFile;
using quillforge::test::TempDir;
using quillforge::test::WriteFile;
using namespace quillforge::platform;

namespace {

// A handle another program would hold; closed at scope end.
class Handle {
public:
    // Takes over the handle. The result of a failed open may be passed in as well; ok() then
    // tells, and nothing is closed.
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    // A copy would close the same handle a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// An opener that shares everything objects to nothing itself, so a refusal can come only from the
// share mode of the handle already open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens path as another program would; the outcome is in ok() and GetLastError().
HANDLE OpenAsOther(const std::string& path, DWORD access, DWORD share) {
    // OPEN_EXISTING keeps a wrong path from creating a file and passing for a successful open.
    return CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The temporaries of replacements in the folder.
std::vector<std::string> Temporaries(const TempDir& dir) {
    // Gives full paths, ready to be opened, in whatever order the folder lists them. The mark may
    // stand anywhere in the name, and folders count too.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().find(".qftmp") != std::string::npos) names.push_back(e.path().string());
    return names;
}

// The message of the FileError that f throws, or "none".
template <class F>
std::string FileErrorOf(F f) {
    // Only FileError is turned into text; any other exception goes on to the test and fails it.
    try {
        f();
    } catch (const FileError& e) {
        return e.what();
    }
    return "none";
}

std::string ReadAll(InputFile& file) {
    // Sized from Size() and then cut to what ReadAt delivered, so a short read shows up as a
    // shorter text, not as trailing zero bytes.
    std::string bytes(static_cast<std::size_t>(file.Size()), '\0');
    bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
    return bytes;
}

// While the library holds a file one way, another program tries to open it another way.
struct ShareCase {
    const char* library;  // "write" CreateReplacement (its temporary), "exclusive" OpenExclusiveRead, "shared" OpenSharedReadWrite
    // Windows checks sharing both ways: the open handle must share what the newcomer asks for, and
    // the newcomer must share the access the open handle already has. Either side can therefore
    // cause the refusal.
    DWORD otherAccess;
    DWORD otherShare;
    // When false, the open must fail with a sharing violation and not for some other reason, such
    // as a missing file.
    bool otherGetsIn;
};

const ShareCase kShareCases[] = {
    // A file being written: readers may look, nobody else may write.
    {"write", GENERIC_READ, kShareAll, true},
    {"write", GENERIC_WRITE, kShareAll, false},
    {"write", GENERIC_READ, FILE_SHARE_READ, false},  // a reader that refuses our writing
    // A loaded database: nobody else opens it at all.
    {"exclusive", GENERIC_READ, kShareAll, false},
    {"exclusive", GENERIC_WRITE, kShareAll, false},
    // users.dat, read while Palm Desktop may read and write it.
    {"shared", GENERIC_READ, kShareAll, true},
    {"shared", GENERIC_WRITE, kShareAll, true},
    {"shared", GENERIC_READ, 0, false},  // one that wants the file to itself: we are in already
};

TEST(WindowsFiles, EachOpenSharesAsDocumented) {
    for (const auto& c : kShareCases) {
        SCOPED_TRACE(std::string(c.library) + " access " + std::to_string(c.otherAccess) + " share " +
                     std::to_string(c.otherShare));
        // A new folder for each row, so that no handle or temporary of one row can affect the
        // next.
        TempDir dir;
        const std::string path = dir / "file.bin";
        WriteFile(path, "0123456789");
        WindowsFileSystem files;
        // Declared outside the branches, because the library's handle must still be open when the
        // other program tries.
        std::unique_ptr<OutputFile> out;
        std::unique_ptr<InputFile> in;
        std::string opened = path;
        if (std::string(c.library) == "write") {
            out = files.CreateReplacement(path);
            // A replacement is written under a temporary name. The file to contend for is that
            // one; the target itself is not held open. Exactly one temporary must exist, or the
            // wrong file could be tested.
            const auto temporaries = Temporaries(dir);
            ASSERT_EQ(1u, temporaries.size());
            opened = temporaries.front();
        }
        if (std::string(c.library) == "exclusive") in = files.OpenExclusiveRead(path);
        if (std::string(c.library) == "shared") in = files.OpenSharedReadWrite(path);

        Handle other(OpenAsOther(opened, c.otherAccess, c.otherShare));
        EXPECT_EQ(c.otherGetsIn, other.ok());
        if (!c.otherGetsIn) {
            // Reads the error left by the open in OpenAsOther, so no other Windows call belongs
            // between the two.
            EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
        }
    }
}

TEST(WindowsFiles, TheExclusiveHoldEndsWithTheFile) {
    TempDir dir;
    const std::string path = dir / "db.pdb";
    WriteFile(path, "abc");
    WindowsFileSystem files;
    {
        auto held = files.OpenExclusiveRead(path);
        // Sharing is judged for each handle, not for each process, so a second open from this same
        // process is refused as well.
        EXPECT_THROW(files.OpenExclusiveRead(path), FileError);
        EXPECT_THROW(files.OpenSharedReadWrite(path), FileError);
        // Starting a replacement and writing to it works while the target is held, since both
        // touch only the temporary. The hold is felt at Commit, which needs the target's name.
        auto replacement = files.CreateReplacement(path);
        replacement->Write("new", 3);
        EXPECT_THROW(replacement->Commit(), FileError);
        // The failed Commit must leave the held file readable with its old bytes.
        EXPECT_EQ("abc", ReadAll(*held));
    }
    // The end of the scope destroyed the uncommitted replacement, and its temporary with it.
    EXPECT_EQ(std::vector<std::string>{}, Temporaries(dir));
    // A share mode of 0 tolerates no other open handle, so this succeeds only if the hold is
    // really gone.
    Handle other(OpenAsOther(path, GENERIC_READ | GENERIC_WRITE, 0));
    EXPECT_TRUE(other.ok());
}

TEST(WindowsFiles, ALoaderCannotTakeAFileSomeoneHasOpen) {
    TempDir dir;
    const std::string path = dir / "db.pdb";
    WriteFile(path, "abc");
    WindowsFileSystem files;
    // The writer shares everything, so the refusal below is due to the exclusive open, which will
    // not have a writer beside it.
    Handle writer(OpenAsOther(path, GENERIC_WRITE, kShareAll));
    ASSERT_TRUE(writer.ok());
    EXPECT_THROW(files.OpenExclusiveRead(path), FileError);
    // The shared open gets in beside the same writer: it is the way to read a file that another
    // program keeps open.
    EXPECT_NO_THROW(files.OpenSharedReadWrite(path));
}

TEST(WindowsFiles, AReplacementWritesEveryByteAndTakesTheNameOnlyAtCommit) {
    TempDir dir;
    const std::string path = dir / "out.pdb";
    WriteFile(path, std::string(100, 'x'));
    WindowsFileSystem files;
    auto out = files.CreateReplacement(path);
    // 196615 bytes, which is three blocks of 64 KiB and 7 more, so the data does not end on a
    // round block boundary.
    std::string big(3 * 65536 + 7, '\0');
    // The bytes run 1, 8, 15 and so on, which makes a shifted or swapped piece visible where a
    // constant fill would hide it.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 1);
    out->Write("AB", 2);
    out->Write(big.data(), big.size());
    out->Write("", 0);
    // Everything has been written by now, yet the name must still show the old 100 bytes until
    // Commit.
    EXPECT_EQ(std::string(100, 'x'), ReadFile(path));
    out->Commit();
    EXPECT_EQ(std::vector<std::string>{}, Temporaries(dir));
    const std::string back = ReadFile(path);
    ASSERT_EQ(2 + big.size(), back.size());
    EXPECT_EQ("AB", back.substr(0, 2));
    // Compared inside EXPECT_TRUE, so that a mismatch does not print nearly 200 KB of bytes.
    EXPECT_TRUE(back.substr(2) == big);
    // Written bytes are bytes: no text-mode line-end translation.
    auto crlf = files.CreateReplacement(dir / "crlf.txt");
    // Holds a lone LF and a CR LF pair. A translation would lengthen the first or shorten the
    // second.
    crlf->Write("a\nb\r\n", 5);
    crlf->Commit();
    EXPECT_EQ(std::string("a\nb\r\n"), ReadFile(dir / "crlf.txt"));
}

TEST(WindowsFiles, ReadAtIsPositionedAndStopsAtTheEnd) {
    TempDir dir;
    const std::string path = dir / "ten.bin";
    WriteFile(path, "0123456789");
    WindowsFileSystem files;
    auto in = files.OpenExclusiveRead(path);
    EXPECT_EQ(10u, in->Size());
    char buffer[8] = {};
    // 6 + 4 is 10, so this read ends exactly at the end of the file.
    EXPECT_EQ(4u, in->ReadAt(6, buffer, 4));
    EXPECT_EQ("6789", std::string(buffer, 4));
    EXPECT_EQ(3u, in->ReadAt(1, buffer, 3));  // an earlier offset after a later one
    EXPECT_EQ("123", std::string(buffer, 3));
    // Eight bytes are asked for at offset 8 and two remain: the count tells how much of the buffer
    // is valid.
    EXPECT_EQ(2u, in->ReadAt(8, buffer, 8));
    EXPECT_EQ("89", std::string(buffer, 2));
    // An offset at the end or beyond is no error; it just reads nothing.
    EXPECT_EQ(0u, in->ReadAt(10, buffer, 8));
    // Cut to 32 bits this offset would be 0 and the read would return the start of the file, so
    // the high half must be passed on too.
    EXPECT_EQ(0u, in->ReadAt(1ull << 40, buffer, 8));
    // The offset is 3 below 2 to the 64th; adding the 8 bytes wraps round to 5. An end check that
    // forms this sum would take the read for one inside the file.
    EXPECT_EQ(0u, in->ReadAt(~0ull - 2, buffer, 8));
}

TEST(WindowsFiles, OnlyRegularFilesExistAndOpen) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    CreateDirectoryA((dir / "folder").c_str(), nullptr);
    WindowsFileSystem files;
    EXPECT_TRUE(files.Exists(dir / "file"));
    EXPECT_FALSE(files.Exists(dir / "folder"));
    EXPECT_FALSE(files.Exists(dir / "missing"));
    EXPECT_FALSE(files.Exists(""));
    // NUL is a device that CreateFileA itself opens without complaint, so a successful open alone
    // does not prove a regular file.
    for (const std::string& path : {dir / "folder", dir / "missing", std::string("NUL"), std::string("")}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(files.OpenExclusiveRead(path), FileError);
        EXPECT_THROW(files.OpenSharedReadWrite(path), FileError);
    }
}

TEST(WindowsFiles, ReplacementsRefuseWhatIsNoFileAndIgnoreLeftovers) {
    TempDir dir;
    CreateDirectoryA((dir / "folder").c_str(), nullptr);
    WriteFile(dir / "victim", "precious");
    WindowsFileSystem files;
    const struct {
        std::string path;
        const char* reason;  // "" when the replacement succeeds
    } rows[] = {
        {dir / "folder", "is a folder"},
        {"NUL", "is a device"},
        {"CON", "'CON'"},  // Wine refuses even the look at it
        {dir / "missing-folder\\x.pdb", "its folder does not exist"},
        {"", "the name is empty"},
        {dir / "new.pdb", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // Covers creation, writing and Commit together: a row asks for a refusal with the right
        // reason, not for a particular step to give it.
        const std::string error = FileErrorOf([&] {
            auto out = files.CreateReplacement(row.path);
            out->Write("new", 3);
            out->Commit();
        });
        if (*row.reason == '\0') {
            EXPECT_EQ("none", error);
            EXPECT_EQ("new", ReadFile(row.path));
        } else {
            EXPECT_NE(std::string::npos, error.find(row.reason)) << error;
        }
        // Holds for the refused rows as well as for the one that succeeds.
        EXPECT_EQ(std::vector<std::string>{}, Temporaries(dir));
    }
    // Leftovers under temporary-looking names: a folder, a file, never written through.
    CreateDirectoryA((dir / "db.pdb.qftmp").c_str(), nullptr);
    WriteFile(dir / "db.qftmp", "leftover");
    // The first round creates db.pdb and the later ones replace it, each time beside the
    // leftovers.
    for (int i = 0; i < 3; ++i) {
        auto out = files.CreateReplacement(dir / "db.pdb");
        out->Write("v", 1);
        out->Commit();
    }
    EXPECT_EQ("v", ReadFile(dir / "db.pdb"));
    EXPECT_EQ("leftover", ReadFile(dir / "db.qftmp"));
    EXPECT_EQ("precious", ReadFile(dir / "victim"));
    // Temporaries matches by name alone, so the folder and the file both count.
    EXPECT_EQ(2u, Temporaries(dir).size());  // the two leftovers, nothing of ours
}

TEST(WindowsFiles, AReplacementKeepsTheAttributesAndAFailedOrDroppedOneLeavesTheTarget) {
    TempDir dir;
    WindowsFileSystem files;
    const std::string hidden = dir / "hidden.pdb";
    WriteFile(hidden, "old");
    // The new bytes arrive in another file that takes over the name, so the attribute survives
    // only if it is carried across.
    ASSERT_TRUE(SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
    auto out = files.CreateReplacement(hidden);
    out->Write("new", 3);
    out->Commit();
    EXPECT_EQ("new", ReadFile(hidden));
    EXPECT_NE(0u, GetFileAttributesA(hidden.c_str()) & FILE_ATTRIBUTE_HIDDEN);

    // A target another program reads without letting it be deleted cannot be replaced:
    // the move fails, nothing is left behind.
    const std::string viewed = dir / "viewed.pdb";
    WriteFile(viewed, "old");
    {
        // The viewer does not share deletion, and a move onto the name would have to delete the
        // file it has open.
        Handle viewer(OpenAsOther(viewed, GENERIC_READ, FILE_SHARE_READ));
        ASSERT_TRUE(viewer.ok());
        const std::string error = FileErrorOf([&] {
            auto r = files.CreateReplacement(viewed);
            r->Write("new", 3);
            r->Commit();
        });
        // Either message will do, since the refusal may come from the move itself or from a
        // finding that the target is held open.
        EXPECT_TRUE(error.find("(rename)") != std::string::npos || error.find("held open") != std::string::npos) << error;
    }
    EXPECT_EQ("old", ReadFile(viewed));
    EXPECT_EQ(std::vector<std::string>{}, Temporaries(dir));

    // Dropped without Commit: the target keeps its bytes and the temporary goes.
    {
        auto dropped = files.CreateReplacement(hidden);
        dropped->Write("never", 5);
    }
    // These are the bytes of the replacement committed at the start of this test.
    EXPECT_EQ("new", ReadFile(hidden));
    EXPECT_EQ(std::vector<std::string>{}, Temporaries(dir));
}

// Wrapped file API calls. Each counts its calls; failAt (from 1) makes that call fail
// with failError, shortBy makes writes and reads take at most that many bytes.
struct Shim {
    // The shims are installed as plain function pointers and cannot carry an object, so their
    // settings are static and shared by all tests. ShimGuard puts them back.
    static inline int calls = 0, failAt = 0, shortBy = 0;
    static inline DWORD failError = ERROR_DISK_FULL;
    // Counts first and compares afterwards: with failAt 1 the first call fails, and with 0 none
    // does, because the count is at least 1 by then.
    static bool Fails() { return ++calls == failAt; }
    // With shortBy 7 a request for 3000 bytes becomes 7, and one for 5 stays 5. A shortBy of 0
    // changes nothing.
    static DWORD Shorter(DWORD n) { return shortBy > 0 && n > static_cast<DWORD>(shortBy) ? static_cast<DWORD>(shortBy) : n; }

    static BOOL WINAPI Write(HANDLE h, LPCVOID data, DWORD n, LPDWORD written, LPOVERLAPPED at) {
        // The error code is set before the failure is returned, because the caller will ask
        // GetLastError for the cause.
        if (Fails()) return SetLastError(failError), FALSE;
        // Forwards through System(), the real functions. Going through Active() would lead
        // straight back into this shim.
        return WindowsSyscalls::System().writeFile(h, data, Shorter(n), written, at);
    }
    // Ignores the counter and failAt, so each write stalls. A loop that repeats until all bytes
    // are written would never end unless it treats zero progress as an error.
    static BOOL WINAPI StalledWrite(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
        *written = 0;  // succeeds and writes nothing, as a full pipe or a broken driver may
        return TRUE;
    }
    // Shortens but does not count, so Shim::calls is not raised by reading.
    static BOOL WINAPI Read(HANDLE h, LPVOID data, DWORD n, LPDWORD got, LPOVERLAPPED at) {
        return WindowsSyscalls::System().readFile(h, data, Shorter(n), got, at);
    }
    static BOOL WINAPI Flush(HANDLE h) {
        if (Fails()) return SetLastError(failError), FALSE;
        return WindowsSyscalls::System().flushFileBuffers(h);
    }
    static BOOL WINAPI Move(LPCSTR from, LPCSTR to, DWORD flags) {
        if (Fails()) return SetLastError(failError), FALSE;
        return WindowsSyscalls::System().moveFileEx(from, to, flags);
    }
    static HANDLE WINAPI Create(LPCSTR p, DWORD a, DWORD sh, LPSECURITY_ATTRIBUTES sa, DWORD c, DWORD f, HANDLE t) {
        // Only a creation under a new name can fail or is counted; opens of existing files pass
        // through untouched.
        if (c == CREATE_NEW && Fails()) return SetLastError(failError), INVALID_HANDLE_VALUE;
        return WindowsSyscalls::System().createFile(p, a, sh, sa, c, f, t);
    }
};

struct ShimGuard {
    // Resets on entry as well as on exit, so a test starts with the real calls whatever ran before
    // it, and a failed assertion cannot leave a shim installed.
    ShimGuard() { Reset(); }
    ~ShimGuard() { Reset(); }
    static void Reset() {
        WindowsSyscalls::Restore();
        Shim::calls = Shim::failAt = Shim::shortBy = 0;
        Shim::failError = ERROR_DISK_FULL;
    }
};

void ReplaceWith(const std::string& path, const std::string& bytes) {
    WindowsFileSystem files;
    auto out = files.CreateReplacement(path);
    out->Write(bytes.data(), bytes.size());
    out->Commit();
}

TEST(WindowsFiles, ShortWritesAndReadsStillGiveTheWholeFile) {
    ShimGuard guard;
    WindowsSyscalls::Active().writeFile = &Shim::Write;
    WindowsSyscalls::Active().readFile = &Shim::Read;
    // Every write and read now moves at most 7 bytes, so the library has to repeat its calls from
    // where the last one stopped.
    Shim::shortBy = 7;
    TempDir dir;
    std::string bytes;
    // The i / 256 term shifts the pattern after each 256 bytes: byte 0 is 0 and byte 256 is 1.
    // Without it all blocks of 256 would look the same and a swapped one would go unnoticed.
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7 + i / 256);
    ReplaceWith(dir / "db.pdb", bytes);
    // 3000 / 7 is 428, and 428 writes carry only 2996 bytes, so at least 429 are needed. This also
    // proves that the shim was in use.
    EXPECT_GT(Shim::calls, 3000 / 7);
    WindowsFileSystem files;
    auto in = files.OpenSharedReadWrite(dir / "db.pdb");
    // Five bytes more than the file has: ReadAt must go on after each short read and still stop at
    // the real end.
    std::string back(bytes.size() + 5, '\0');
    EXPECT_EQ(bytes.size(), in->ReadAt(0, back.data(), back.size()));
    back.resize(bytes.size());
    EXPECT_TRUE(quillforge::test::SameBytes(bytes, back));
}

TEST(WindowsFiles, AFailingCallLeavesTheTargetAndNoTemporary) {
    ShimGuard guard;
    const struct {
        const char* what;
        // Puts one shim in place. A lambda without captures converts to this plain function
        // pointer.
        void (*install)();
        // A part of the message that names the failing step or its system error; 112 is
        // ERROR_DISK_FULL.
        const char* part;
    } rows[] = {
        {"WriteFile: disk full", [] { WindowsSyscalls::Active().writeFile = &Shim::Write; }, "(system error 112)"},
        {"WriteFile: writes nothing", [] { WindowsSyscalls::Active().writeFile = &Shim::StalledWrite; }, "nothing was written"},
        {"FlushFileBuffers: disk full", [] { WindowsSyscalls::Active().flushFileBuffers = &Shim::Flush; }, "flush to disk failed"},
        {"MoveFileExA: disk full", [] { WindowsSyscalls::Active().moveFileEx = &Shim::Move; }, "rename failed"},
        {"CreateFileA of the temporary: disk full", [] { WindowsSyscalls::Active().createFile = &Shim::Create; },
         "create a temporary failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const std::string target = dir / "db.pdb";
        WriteFile(target, "old");
        // Takes out the previous row's shim first. failAt must be set after this, as Reset clears
        // it.
        ShimGuard::Reset();
        Shim::failAt = 1;
        row.install();
        const std::string error = FileErrorOf([&] { ReplaceWith(target, std::string(100000, 'n')); });
        // Back to the real calls before the checks, so that they look at the folder undisturbed.
        ShimGuard::Reset();
        EXPECT_NE(std::string::npos, error.find(row.part)) << error;
        EXPECT_EQ("old", ReadFile(target));
        EXPECT_EQ(std::vector<std::string>{}, Temporaries(dir));
    }
}

// A key of its own under HKEY_CURRENT_USER for each test, removed afterwards.
class WindowsRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID and the test's name keep apart the keys of test processes that run at the
        // same time.
        path_ = "Software\\Quillforge Tests\\" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key_, nullptr));
    }
    void TearDown() override {
        // The handle is closed before the key is deleted. The common parent key stays, as another
        // process may have its own keys there.
        RegCloseKey(key_);
        RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
    }
    // Stores exactly the bytes and size given, with no NUL added, so that tests can store texts no
    // careful program would write.
    void Set(const char* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size));
    }
    std::string path_;
    HKEY key_ = nullptr;
};

TEST_F(WindowsRegistryTest, AMissingKeyIsNotCreated) {
    WindowsRegistry registry;
    const std::string missing = path_ + "\\Pilot Desktop\\Core";
    // Two levels are missing here. Opening must create neither of them.
    EXPECT_EQ(nullptr, registry.OpenCurrentUserKey(missing));
    HKEY probe = nullptr;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, missing.c_str(), 0, KEY_READ, &probe));
    EXPECT_EQ(nullptr, registry.OpenCurrentUserKey(""));
    EXPECT_NE(nullptr, registry.OpenCurrentUserKey(path_));
}

TEST_F(WindowsRegistryTest, TextValuesAreReadAsStoredAndUnexpanded) {
    // The sizes count the terminating NUL: 8 characters make 9 bytes here, and 13 make 14 in the
    // next line.
    Set("Path", REG_SZ, "C:\\Palm\\", 9);
    Set("Expand", REG_EXPAND_SZ, "%WINDIR%\\Palm", 14);
    Set("NoNul", REG_SZ, "abc", 3);            // stored without its terminating NUL
    Set("Inner", REG_SZ, "ab\0cd", 6);         // a NUL inside: the text ends there
    Set("Empty", REG_SZ, "", 0);
    const DWORD one = 1;
    Set("Number", REG_DWORD, &one, sizeof one);
    Set("Bytes", REG_BINARY, "abc", 3);
    // The registry object is a temporary and gone after this line, so the key it returned must
    // work without it.
    auto key = WindowsRegistry().OpenCurrentUserKey(path_);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(std::optional<std::string>("C:\\Palm\\"), key->ReadString("Path"));
    EXPECT_EQ(std::optional<std::string>("C:\\Palm\\"), key->ReadString("path"));  // names ignore case
    EXPECT_EQ(std::optional<std::string>("%WINDIR%\\Palm"), key->ReadString("Expand"));
    EXPECT_EQ(std::optional<std::string>("abc"), key->ReadString("NoNul"));
    EXPECT_EQ(std::optional<std::string>("ab"), key->ReadString("Inner"));
    EXPECT_EQ(std::optional<std::string>(""), key->ReadString("Empty"));
    // A value of another type counts as missing; it is not converted to text.
    EXPECT_EQ(std::nullopt, key->ReadString("Number"));
    EXPECT_EQ(std::nullopt, key->ReadString("Bytes"));
    EXPECT_EQ(std::nullopt, key->ReadString("Missing"));
}

TEST_F(WindowsRegistryTest, AnOversizedTextCountsAsMissing) {
    const std::string huge(70000, 'p');
    // 70001 bytes with the NUL. Such a text must be refused whole: a shortened path would name
    // some other folder.
    Set("Path", REG_SZ, huge.c_str(), static_cast<DWORD>(huge.size() + 1));
    auto key = WindowsRegistry().OpenCurrentUserKey(path_);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(std::nullopt, key->ReadString("Path"));
}

TEST_F(WindowsRegistryTest, DwordValuesReadAndWrite) {
    const DWORD seven = 7;
    const unsigned long long wide = 7;
    Set("Seven", REG_DWORD, &seven, sizeof seven);
    Set("Wide", REG_QWORD, &wide, sizeof wide);
    // The same four bytes as Seven under another type, which shows that the type decides and not
    // the size.
    Set("Bytes", REG_BINARY, &seven, sizeof seven);
    Set("Text", REG_SZ, "7", 2);
    auto key = WindowsRegistry().OpenCurrentUserKey(path_);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(std::optional<std::uint32_t>(7), key->ReadDword("Seven"));
    EXPECT_EQ(std::nullopt, key->ReadDword("Wide"));
    EXPECT_EQ(std::nullopt, key->ReadDword("Bytes"));
    EXPECT_EQ(std::nullopt, key->ReadDword("Text"));
    EXPECT_EQ(std::nullopt, key->ReadDword("Missing"));

    // This value does not exist yet, so writing creates it; the next line overwrites one that
    // does.
    key->WriteDword("Install12345", 1);
    key->WriteDword("Seven", 0xFFFFFFFFu);
    // Read back with the registry API and not with ReadDword, so that a mistake made alike in
    // reading and writing cannot cancel itself out. 0xFFFFFFFF shows that all 32 bits arrive.
    for (const auto& [name, expected] : {std::pair<const char*, DWORD>{"Install12345", 1}, {"Seven", 0xFFFFFFFFu}}) {
        DWORD type = 0, value = 0, size = sizeof value;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
        EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type) << name;
        EXPECT_EQ(expected, value) << name;
    }
}

TEST(WindowsClock, CalendarToPalmSeconds) {
    // Seconds since 1 January 1904, cut to 32 bits. 1 March 1904 is 31 + 29 days of 86400 seconds,
    // 5184000. 1 March 2100 is 71648 days, or 6190387200 seconds, which less 4294967296 leaves
    // 1895419904.
    const struct {
        int y, mo, d, h, mi, s;
        std::uint32_t palm;
    } rows[] = {
        {1904, 1, 1, 0, 0, 0, 0u},
        {1904, 3, 1, 0, 0, 0, 5184000u},  // 1904 is a leap year
        {1970, 1, 1, 0, 0, 0, 2082844800u},
        {2000, 2, 29, 23, 59, 59, 3034713599u},
        {2023, 11, 14, 22, 13, 20, 0xE179A180u},
        {2040, 2, 6, 6, 28, 15, 0xFFFFFFFFu},  // the last second of the 32-bit clock
        {2040, 2, 6, 6, 28, 16, 0u},           // then it wraps, as on the handheld
        {2100, 3, 1, 0, 0, 0, 1895419904u},    // 2100 is no leap year
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.palm, PalmSecondsFromCivil(r.y, r.mo, r.d, r.h, r.mi, r.s))
            << r.y << "-" << r.mo << "-" << r.d << " " << r.h << ":" << r.mi << ":" << r.s;
}

// The local time as Windows counts it (100 ns since 1601), in Palm OS seconds.
std::int64_t LocalPalmSecondsNow() {
    FILETIME utc {}, local {};
    GetSystemTimeAsFileTime(&utc);
    FileTimeToLocalFileTime(&utc, &local);
    // FILETIME comes as two 32-bit halves. The high one must be widened before the shift, or its
    // bits would be lost.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    // Ten million ticks make a second, and the offset is 110667 days of 86400 seconds. The result
    // is signed and not wrapped to 32 bits.
    return static_cast<std::int64_t>(ticks / 10000000u) - 9561628800ll;  // 1601-01-01 to 1904-01-01
}

// Restores SOURCE_DATE_EPOCH as ctest set it.
class EpochOverride {
public:
    explicit EpochOverride(const char* value) {
        char old[64];
        const DWORD n = GetEnvironmentVariableA("SOURCE_DATE_EPOCH", old, sizeof old);
        // n is the copied length without the NUL; 0 means that there was nothing to copy.
        had_ = n > 0 && n < sizeof old;
        if (had_) old_ = old;
        // A null value removes the variable, which is how the unset case is made; the destructor
        // does the same when there was none before.
        SetEnvironmentVariableA("SOURCE_DATE_EPOCH", value);
    }
    ~EpochOverride() { SetEnvironmentVariableA("SOURCE_DATE_EPOCH", had_ ? old_.c_str() : nullptr); }

private:
    bool had_ = false;
    std::string old_;
};

TEST(WindowsClock, SourceDateEpochReplacesTheLocalTime) {
    WindowsClock clock;
    {
        EpochOverride fixed("1700000000");
        // 1700000000 + 2082844800, the seconds from 1904 to 1970, is 3782844800 or 0xE179A180. No
        // time zone is added.
        EXPECT_EQ(0xE179A180u, clock.PalmNow());
    }
    // Values that are not a plain number in range: one with a letter, a negative one and one
    // beyond 32 bits. For these, as for an unset variable, the clock must fall back to the local
    // time.
    for (const char* value : {static_cast<const char*>(nullptr), "", "17e8", "-5", "99999999999"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        EpochOverride other(value);
        // The clock is read between two readings of our own, so the test holds however long it
        // takes; a second of slack on each side allows for rounding.
        const std::int64_t before = LocalPalmSecondsNow();
        const std::int64_t now = clock.PalmNow();
        const std::int64_t after = LocalPalmSecondsNow();
        EXPECT_GE(now, before - 1);
        EXPECT_LE(now, after + 1);
    }
}

// The process ID of a process that has ended: cmd.exe, run to its end.
DWORD EndedProcessId() {
    std::string line = "cmd.exe /c exit 0";
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process))
        return 0;
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // With both handles closed nothing here keeps the ended process alive in the system; its ID
    // remains as a number in the structure.
    return process.dwProcessId;
}

TEST(WindowsReplace, RemovesTheTemporariesOfEndedWritersAndNothingElse) {
    const DWORD ended = EndedProcessId();
    ASSERT_NE(0u, ended);
    TempDir dir;
    const std::string target = dir / "db.pdb";
    WriteFile(target, "old");
    // All four names derive from the same target. This one carries the ID of a writer that has
    // ended, and it alone may be removed.
    const std::string dead = TemporaryName("db.pdb", ended, 0xABC);
    // This process is still running, so its temporary could be in use and must stay.
    const std::string live = TemporaryName("db.pdb", GetCurrentProcessId(), 0xDEF);
    const std::string lookalike = dead + ".bak";
    // Names are compared without regard to case here, so the other lookalike differs in
    // more than its case: no leading dot.
    const std::string undotted = dead.substr(1);
    for (const std::string& name : {dead, live, lookalike, undotted}) WriteFile(dir / name, "leftover");
    WindowsFileSystem files;
    quillforge::WriteFileAtomically(files, target, [](quillforge::BufferedWriter& out) { out.Write("new"); });
    EXPECT_EQ("new", ReadFile(target));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    // The order of a folder listing is not defined, so both lists are sorted before they are
    // compared.
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {"db.pdb", live, lookalike, undotted};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, left);
}

TEST(WindowsReplace, MakeFolderMakesOnlyTheLastFolder) {
    TempDir dir;
    WindowsFileSystem files;
    // The result tells whether this call made the folder, so a caller knows whether it is its own
    // to remove again.
    EXPECT_TRUE(files.MakeFolder(dir / "Install"));
    EXPECT_FALSE(files.MakeFolder(dir / "Install"));  // there already
    EXPECT_NE("none", FileErrorOf([&] { files.MakeFolder(dir / "missing\\Install"); }));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((dir / "missing").c_str()));
    WriteFile(dir / "file", "x");
    // A file of that name is an error, unlike a folder that is there already, because nothing
    // could be put inside it.
    EXPECT_NE(std::string::npos, FileErrorOf([&] { files.MakeFolder(dir / "file"); }).find("in the way"));
    files.RemoveEmptyFolder(dir / "Install");
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((dir / "Install").c_str()));
}

}  // namespace

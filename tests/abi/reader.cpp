// reader.cpp - reading through the shared library as a host does: the mode codes around
// PDBload, a database built and read back on disk, folders and missing files, and the
// unshared open: while one process holds a loaded file, another process's PDBload
// answers 1; after PDBclose, or after the library unloads, it gets the file.
#include "Children.hpp"
#include "Library.hpp"
#include "TestSupport.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using quillforge::test::Hex;
using quillforge::test::Library;
using quillforge::test::TempDir;
using quillforge::test::WriteFile;

namespace {

// True when another holder can take the file for itself right now: an exclusive flock
// through a descriptor of its own, or on Windows an open that shares nothing.
bool OthersCanLock(const std::string& path) {
#if defined(_WIN32)
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
#else
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
#endif
}

// The clients database (age 30 / city Paris, then age 3375) in dir.
std::string BuildClients(Library& q, const TempDir& dir) { return quillforge::test::BuildClients(q, dir / "clients"); }

TEST(Reader, ModeCodesAroundALoad) {
    TempDir dir;
    Library q;
    const std::string path = BuildClients(q, dir);
    int v = 7;
    char* t = nullptr;

    ASSERT_EQ(0, q.PDBopen((dir / "other").c_str(), "ABCD", "DATA", "Other"));
    EXPECT_EQ(20, q.PDBload(path.c_str()));
    EXPECT_EQ(22, q.PDBgetRecord(1));
    EXPECT_EQ(22, q.PDBgetNumField("age", &v));
    EXPECT_EQ(22, q.PDBgetStrFieldWithID(1, &t));
    ASSERT_EQ(0, q.PDBclose());
    EXPECT_TRUE(OthersCanLock(path)) << "PDBload refused with 20 must not open the file";

    ASSERT_EQ(0, q.PDBload(path.c_str()));
    EXPECT_EQ(20, q.PDBload(path.c_str()));
    EXPECT_EQ(20, q.PDBopen("x", "ABCD", "DATA", "X"));
    EXPECT_EQ(21, q.PDBaddNumField("age", 1));
    EXPECT_EQ(21, q.PDBaddStrField("city", "x"));
    EXPECT_EQ(21, q.PDBaddRecord());
    EXPECT_EQ(21, q.PDBbuild());
    EXPECT_EQ(21, q.PDBcDevelopper());
    EXPECT_EQ(24, q.PDBgetNumField("age", &v));
    EXPECT_EQ(7, v);
    EXPECT_EQ(nullptr, t);
    ASSERT_EQ(0, q.PDBclose());
    EXPECT_EQ(23, q.PDBclose());
}

TEST(Reader, ABuiltDatabaseReadsBackOnDisk) {
    TempDir dir;
    Library q;
    const std::string path = BuildClients(q, dir);
    ASSERT_EQ(0, q.PDBload(path.c_str()));
    EXPECT_EQ(3, q.PDBgetRecordCount());
    EXPECT_EQ(2, q.PDBgetFieldCount());
    EXPECT_EQ(1, q.PDBgetIsNumFieldWithID(0));
    EXPECT_EQ(1, q.PDBgetIsStrFieldWithID(1));
    int v = 0;
    char* t = nullptr;
    ASSERT_EQ(0, q.PDBgetRecord(1));
    EXPECT_EQ(0, q.PDBgetNumField("AGE", &v));
    EXPECT_EQ(30, v);
    ASSERT_EQ(0, q.PDBgetStrField("city", &t));
    EXPECT_STREQ("Paris", t);
    ASSERT_EQ(0, q.PDBgetRecord(2));
    EXPECT_EQ(0, q.PDBgetNumFieldWithID(0, &v));
    EXPECT_EQ(3375, v);
    EXPECT_EQ(18, q.PDBgetStrFieldWithID(1, &t));
    EXPECT_STREQ("Paris", t) << "the earlier text stays valid and untouched";
    EXPECT_EQ(19, q.PDBgetRecord(3));
    ASSERT_EQ(0, q.PDBclose());
    EXPECT_EQ(3, q.PDBgetRecordCount());
}

TEST(Reader, FoldersMissingFilesAndMalformedFilesAnswer1AndLeaveTheFileFree) {
    TempDir dir;
    Library q;
    std::filesystem::create_directory(dir / "folder.pdb");
    const std::string shortFile = dir / "short.pdb";
    WriteFile(shortFile, std::string(77, '\0'));
    const std::string runsPast = dir / "runs-past.pdb";
    // Two records; the system record's Length (from the second offset, 200) runs past
    // the end of the 100-byte file.
    WriteFile(runsPast, std::string(76, '\0') + Hex("00 02 00 00 00 60 40 00 00 00 00 00 00 C8 40 00 00 01 00 00 "
                                                    "01 02 6E 00"));
    const std::string empty = dir / "zero.pdb";
    WriteFile(empty, std::string(76, '\0') + Hex("00 00 00 00"));
    for (const std::string& name : {dir / "folder.pdb", dir / "missing.pdb", shortFile, runsPast}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(1, q.PDBload(name.c_str()));
        EXPECT_EQ(23, q.PDBclose());
    }
    EXPECT_EQ(16, q.PDBload(empty.c_str()));
    EXPECT_EQ(0, q.PDBgetRecordCount());
    EXPECT_EQ(23, q.PDBclose());
    for (const std::string& name : {shortFile, runsPast, empty}) EXPECT_TRUE(OthersCanLock(name)) << name;
}

TEST(Reader, ASecondCopyOfTheLibraryCannotLoadTheFileUntilPDBclose) {
    // A copy of the library under another file name loads as a module of its own, with
    // its own state: a second program in all but the process.
    TempDir dir;
    const std::string copy = dir / (std::string("copy") + std::filesystem::path(QF_LIBRARY_PATH).extension().string());
    std::filesystem::copy_file(QF_LIBRARY_PATH, copy);
    Library q;
    Library other(copy);
    const std::string path = BuildClients(q, dir);
    ASSERT_EQ(0, q.PDBload(path.c_str()));
    EXPECT_EQ(1, other.PDBload(path.c_str()));
    EXPECT_EQ(23, other.PDBclose()) << "the copy has a state of its own";
    ASSERT_EQ(0, q.PDBclose());
    ASSERT_EQ(0, other.PDBload(path.c_str()));
    EXPECT_EQ(1, q.PDBload(path.c_str()));
    EXPECT_EQ(0, other.PDBclose());
    EXPECT_EQ(0, q.PDBload(path.c_str()));
    EXPECT_EQ(0, q.PDBclose());
}

#if !defined(_WIN32)
// Writes one int to fd, or reads one; the two processes talk through pipes.
void Send(int fd, int value) { EXPECT_EQ(static_cast<ssize_t>(sizeof value), ::write(fd, &value, sizeof value)); }
int Receive(int fd) {
    int value = -1000;
    if (::read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return -1000;
    return value;
}

TEST(Reader, ASecondProcessCannotLoadTheFileUntilPDBclose) {
    TempDir dir;
    Library q;
    const std::string path = BuildClients(q, dir);
    int toChild[2], toParent[2];
    ASSERT_EQ(0, ::pipe(toChild));
    ASSERT_EQ(0, ::pipe(toParent));
    // Forked before anything is loaded, so the child's copy of the library is Closed and
    // opens the file through descriptors of its own.
    const pid_t child = quillforge::test::Spawn([&] {
        int value = 0;
        Receive(toChild[0]);
        const int first = q.PDBload(path.c_str());
        if (first == 0) q.PDBclose();
        if (::write(toParent[1], &first, sizeof first) != static_cast<ssize_t>(sizeof first)) ::_exit(2);
        Receive(toChild[0]);
        const int second = q.PDBload(path.c_str());
        if (second == 0 && (q.PDBgetRecord(1) != 0 || q.PDBgetNumField("age", &value) != 0)) value = -1;
        const int replies[2] = {second, value};
        if (::write(toParent[1], replies, sizeof replies) != static_cast<ssize_t>(sizeof replies)) ::_exit(2);
        Receive(toChild[0]);  // holds the file until the parent has looked
        q.PDBclose();
        return 0;
    });
    ASSERT_GE(child, 0);
    ASSERT_EQ(0, q.PDBload(path.c_str()));
    Send(toChild[1], 1);
    EXPECT_EQ(1, Receive(toParent[0])) << "the other process loaded a file this one holds";
    ASSERT_EQ(0, q.PDBclose());
    Send(toChild[1], 2);
    EXPECT_EQ(0, Receive(toParent[0])) << "the other process could not load the file after PDBclose";
    EXPECT_EQ(30, Receive(toParent[0]));
    EXPECT_EQ(1, q.PDBload(path.c_str())) << "this process loaded a file the other one holds";
    Send(toChild[1], 3);
    ASSERT_EQ(0, quillforge::test::Wait(child, std::chrono::seconds(60)));
    EXPECT_EQ(0, q.PDBload(path.c_str()));
    EXPECT_EQ(0, q.PDBclose());
}
#endif

TEST(Reader, UnloadingTheLibraryReleasesALoadedFile) {
    TempDir dir;
    std::string path;
    {
        Library q;
        path = BuildClients(q, dir);
        ASSERT_EQ(0, q.PDBload(path.c_str()));
        EXPECT_FALSE(OthersCanLock(path));
    }
    EXPECT_TRUE(OthersCanLock(path));
    Library again;
    EXPECT_EQ(0, again.PDBload(path.c_str()));
    EXPECT_EQ(0, again.PDBclose());
}

#if !defined(_WIN32)
// A database of n records (id i, name "name-i") at base.pdb, built through the exports.
std::string BuildNames(Library& q, const std::string& base, int n) {
    EXPECT_EQ(0, q.PDBopen(base.c_str(), "ABCD", "DATA", "Names"));
    for (int i = 0; i < n; ++i) {
        const std::string name = "name-" + std::to_string(i);
        EXPECT_EQ(0, q.PDBaddNumField("id", i));
        EXPECT_EQ(0, q.PDBaddStrField("name", name.c_str()));
        EXPECT_EQ(0, q.PDBaddRecord());
    }
    EXPECT_EQ(0, q.PDBbuild());
    EXPECT_EQ(0, q.PDBclose());
    return base + ".pdb";
}

std::string LastErrorOf(Library& q) {
    char text[256];
    q.PDBgetLastError(text, sizeof text);
    return text;
}

// A loaded file that changes under the library: what the window holds is served as
// loaded, every read from the file after the change answers 19 "the file changed since it
// was loaded", and then nothing more of the window is served either.
TEST(Reader, AFileThatChangesAfterTheLoadAnswers19AtTheNextRead) {
    TempDir dir;
    Library q;
    constexpr int kRecords = 12000;  // about 190 KB, several windows
    const std::string path = BuildNames(q, dir / "names", kRecords);
    const std::string other = BuildNames(q, dir / "other", kRecords + 7);
    const std::string bytes = quillforge::test::ReadFile(path);
    const struct {
        const char* what;
        std::function<void()> change;
    } rows[] = {
        {"rewritten in place, same size, the time moved by 1 ns",
         [&] {
             struct stat st {};
             ASSERT_EQ(0, ::stat(path.c_str(), &st));
             std::string changed = bytes;
             changed[changed.size() - 2] = 'X';
             const int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_LE(0, fd);
             ASSERT_EQ(static_cast<ssize_t>(changed.size()), ::pwrite(fd, changed.data(), changed.size(), 0));
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
             ASSERT_EQ(0, ::futimens(fd, times));
             ::close(fd);
         }},
        {"truncated to 0 bytes", [&] { ASSERT_EQ(0, ::truncate(path.c_str(), 0)); }},
        {"replaced by another database", [&] { std::filesystem::copy_file(other, path + ".new"), std::filesystem::rename(path + ".new", path); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        WriteFile(path, bytes);
        ASSERT_EQ(0, q.PDBload(path.c_str()));
        ASSERT_EQ(0, q.PDBgetRecord(1));
        row.change();
        // Record 2 lies in the window: the file as loaded.
        int id = -1;
        ASSERT_EQ(0, q.PDBgetRecord(2));
        EXPECT_EQ(0, q.PDBgetNumField("id", &id));
        EXPECT_EQ(1, id);
        // The last record needs a read.
        EXPECT_EQ(19, q.PDBgetRecord(kRecords));
        EXPECT_EQ("the file changed since it was loaded", LastErrorOf(q));
        EXPECT_EQ(19, q.PDBgetRecord(3)) << "the window is dropped";
        std::vector<int> values(kRecords);
        std::vector<unsigned char> present(kRecords);
        EXPECT_EQ(19, q.PDBgetNumColumn(0, 1, kRecords, values.data(), present.data()));
        EXPECT_EQ("the file changed since it was loaded", LastErrorOf(q));
        // The selection stays whole.
        EXPECT_EQ(0, q.PDBgetNumField("id", &id));
        EXPECT_EQ(1, id);
        ASSERT_EQ(0, q.PDBclose());
    }
}
#endif

}  // namespace

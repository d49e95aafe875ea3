// PosixFilesTest.cpp - the POSIX file layer on a real disk: replacement keeps the file's
// permissions and links, refuses what is no regular file, leaves no temporary behind on
// any failure and ignores leftovers under temporary-looking names; opens for reading never
// wait; interrupted and short system calls (through the syscall table) still give the
// whole file.
#if !defined(_WIN32)
#include "Children.hpp"
#include "TestSupport.hpp"

#include "platform/AtomicFile.hpp"
#include "common/Errors.hpp"
#include "platform/posix/PosixPlatform.hpp"
#include "platform/posix/PosixSyscalls.hpp"
#include "platform/TemporaryName.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quillforge;
using platform::PosixFileSystem;
using platform::PosixSyscalls;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
namespace fs = std::filesystem;

namespace {

// Puts the system's calls back whatever a test did to the table.
struct SyscallGuard {
    SyscallGuard() { PosixSyscalls::Restore(); }
    ~SyscallGuard() { PosixSyscalls::Restore(); }
};

void Replace(const std::string& target, const std::string& bytes) {
    PosixFileSystem files;
    WriteFileAtomically(files, target, [&](BufferedWriter& out) { out.Write(bytes); });
}

// Every name in the folder, links included (not followed).
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

// The message of the FileError that f throws, or "none".
template <class F>
std::string FileErrorOf(F f) {
    try {
        f();
    } catch (const FileError& e) {
        return e.what();
    }
    return "none";
}

void MakeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ::close(fd);
}

TEST(PosixReplacement, KeepsThePermissionsOfTheFileItReplaces) {
    for (const mode_t mode : {0600, 0640, 0644, 0755, 0444, 02750}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const std::string target = dir / "db.pdb";
        WriteFile(target, "old");
        ASSERT_EQ(0, ::chmod(target.c_str(), mode));
        Replace(target, "new content");
        EXPECT_EQ("new content", ReadFile(target));
        EXPECT_EQ(mode, ModeOf(target));
        EXPECT_EQ((std::set<std::string>{"db.pdb"}), Names(dir.path()));
    }
}

TEST(PosixReplacement, ANewFileGetsWhatAPlainCreateGivesUnderTheUmask) {
    for (const mode_t mask : {022, 077, 002}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        const mode_t old = ::umask(mask);
        Replace(dir / "new.pdb", "x");
        ::umask(old);
        EXPECT_EQ(0666 & ~mask, ModeOf(dir / "new.pdb"));
    }
}

TEST(PosixReplacement, ALinkedTargetHasTheFileItNamesReplacedAndStaysALink) {
    const struct {
        const char* what;
        const char* link;  // link text, relative to the link's folder or absolute ("@" = the other folder)
    } rows[] = {
        {"link in the same folder", "real.pdb"},
        {"link into another folder", "@/real.pdb"},
        {"link to a link", "chain.pdb"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir, other;
        std::string text = row.link;
        const bool elsewhere = text.rfind("@", 0) == 0;
        const std::string real = elsewhere ? other / "real.pdb" : dir / "real.pdb";
        WriteFile(real, "old");
        ASSERT_EQ(0, ::chmod(real.c_str(), 0640));
        if (elsewhere) text = real;
        if (text == "chain.pdb") fs::create_symlink("real.pdb", dir.path() / "chain.pdb");
        fs::create_symlink(text, dir.path() / "db.pdb");

        Replace(dir / "db.pdb", "new");
        EXPECT_TRUE(fs::is_symlink(dir.path() / "db.pdb"));
        EXPECT_EQ(text, fs::read_symlink(dir.path() / "db.pdb").string());
        EXPECT_EQ("new", ReadFile(real));
        EXPECT_EQ(0640u, ModeOf(real));
        // The temporary was made beside the file replaced, and nothing is left of it.
        for (const auto& folder : {dir.path(), other.path()})
            for (const auto& name : Names(folder)) EXPECT_EQ(std::string::npos, name.find(".qftmp")) << name;
    }
}

TEST(PosixReplacement, RefusesWhatIsNoRegularFileAndTouchesNothing) {
    const struct {
        const char* what;
        void (*make)(const TempDir& dir);
        const char* reason;
    } rows[] = {
        {"folder", [](const TempDir& d) { fs::create_directory(d / "db.pdb"); }, "is a folder"},
        {"FIFO", [](const TempDir& d) { ASSERT_EQ(0, ::mkfifo((d / "db.pdb").c_str(), 0644)); }, "is a FIFO"},
        {"socket", [](const TempDir& d) { MakeSocket(d / "db.pdb"); }, "is a socket"},
        {"link to a device", [](const TempDir& d) { fs::create_symlink("/dev/null", d.path() / "db.pdb"); }, "is a device"},
        {"link to a folder", [](const TempDir& d) { fs::create_symlink(d.path(), d.path() / "db.pdb"); }, "is a folder"},
        {"dangling link", [](const TempDir& d) { fs::create_symlink(d / "missing.pdb", d.path() / "db.pdb"); },
         "the link names no file"},
        {"loop of links", [](const TempDir& d) { fs::create_symlink("db.pdb", d.path() / "db.pdb"); }, "errno 40)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        row.make(dir);
        const std::set<std::string> before = Names(dir.path());
        const std::string error = FileErrorOf([&] { Replace(dir / "db.pdb", "new"); });
        EXPECT_NE(std::string::npos, error.find(row.reason)) << error;
        EXPECT_NE(std::string::npos, error.find(dir / "db.pdb")) << error;
        EXPECT_EQ(before, Names(dir.path()));
        EXPECT_FALSE(fs::exists(dir / "missing.pdb"));
    }
}

TEST(PosixReplacement, LeftoversUnderTemporaryLookingNamesAreNeverWrittenThrough) {
    // Whatever stands under the names an earlier writer would have used, the replacement
    // uses a name of its own: the victim a link names keeps its bytes.
    TempDir dir;
    const std::string victim = dir / "victim";
    WriteFile(victim, "precious");
    fs::create_symlink(victim, dir.path() / "db.pdb.qftmp");
    fs::create_directory(dir / "db.qftmp");
    ASSERT_EQ(0, ::mkfifo((dir / "db.pdb.tmp").c_str(), 0644));
    const std::set<std::string> before = Names(dir.path());
    for (int i = 0; i < 3; ++i) Replace(dir / "db.pdb", "new " + std::to_string(i));
    EXPECT_EQ("new 2", ReadFile(dir / "db.pdb"));
    EXPECT_EQ("precious", ReadFile(victim));
    std::set<std::string> after = Names(dir.path());
    after.erase("db.pdb");
    EXPECT_EQ(before, after);
}

// A system call that fails once it has been called failAt times.
struct Faults {
    static inline int failAt = 0, calls = 0;
    static bool Now() { return ++calls == failAt; }
};

TEST(PosixReplacement, AFailingCallLeavesTheTargetAndNoTemporary) {
    SyscallGuard guard;
    const struct {
        const char* what;
        void (*install)();
        int error;
    } rows[] = {
        {"write: disk full", [] {
             PosixSyscalls::Active().write = [](int fd, const void* d, std::size_t n) -> ssize_t {
                 if (Faults::Now()) return errno = ENOSPC, -1;
                 return PosixSyscalls::System().write(fd, d, n);
             };
         }, ENOSPC},
        {"fsync: I/O error", [] {
             PosixSyscalls::Active().fsync = [](int fd) {
                 if (Faults::Now()) return errno = EIO, -1;
                 return PosixSyscalls::System().fsync(fd);
             };
         }, EIO},
        {"close: I/O error", [] {
             PosixSyscalls::Active().close = [](int fd) {
                 const int rc = PosixSyscalls::System().close(fd);
                 if (Faults::Now()) return errno = EIO, -1;
                 return rc;
             };
         }, EIO},
        {"rename: read-only file system", [] {
             PosixSyscalls::Active().rename = [](const char* a, const char* b) {
                 if (Faults::Now()) return errno = EROFS, -1;
                 return PosixSyscalls::System().rename(a, b);
             };
         }, EROFS},
        {"fchmod: I/O error", [] {
             PosixSyscalls::Active().fchmod = [](int fd, mode_t mode) {
                 if (Faults::Now()) return errno = EIO, -1;
                 return PosixSyscalls::System().fchmod(fd, mode);
             };
         }, EIO},
        {"open: too many files", [] {
             PosixSyscalls::Active().open = [](const char* p, int f, mode_t m) {
                 if (Faults::Now()) return errno = EMFILE, -1;
                 return PosixSyscalls::System().open(p, f, m);
             };
         }, EMFILE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const std::string target = dir / "db.pdb";
        WriteFile(target, "old");
        ASSERT_EQ(0, ::chmod(target.c_str(), 0600));
        PosixSyscalls::Restore();
        Faults::calls = 0;
        Faults::failAt = 1;
        row.install();
        const std::string error = FileErrorOf([&] { Replace(target, std::string(100000, 'n')); });
        PosixSyscalls::Restore();
        EXPECT_NE(std::string::npos, error.find("errno " + std::to_string(row.error) + ")")) << error;
        EXPECT_NE(std::string::npos, error.find(std::strerror(row.error))) << error;
        EXPECT_EQ("old", ReadFile(target));
        EXPECT_EQ(0600u, ModeOf(target));
        EXPECT_EQ((std::set<std::string>{"db.pdb"}), Names(dir.path()));
    }
}

TEST(PosixReplacement, InterruptedAndShortWritesStillGiveTheWholeFile) {
    SyscallGuard guard;
    // Every other call is interrupted before it does anything; the others write at most
    // seven bytes, and the fsync is interrupted once.
    static int writes = 0, syncs = 0;
    writes = syncs = 0;
    PosixSyscalls::Active().write = [](int fd, const void* d, std::size_t n) -> ssize_t {
        if (++writes % 2 == 1) return errno = EINTR, -1;
        return PosixSyscalls::System().write(fd, d, n < 7 ? n : 7);
    };
    PosixSyscalls::Active().fsync = [](int fd) {
        if (++syncs == 1) return errno = EINTR, -1;
        return PosixSyscalls::System().fsync(fd);
    };
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7 + i / 256);
    Replace(dir / "db.pdb", bytes);
    PosixSyscalls::Restore();
    EXPECT_TRUE(test::SameBytes(bytes, ReadFile(dir / "db.pdb")));
    EXPECT_GT(writes, 2 * 3000 / 7);
    EXPECT_GE(syncs, 2);
}

TEST(PosixReplacement, ATakenTemporaryNameIsNeverOpenedAndAnotherIsTried) {
    SyscallGuard guard;
    // The exclusive create answers EEXIST, as it does when another writer (or a planted
    // link) has the name: the replacement tries another name, never opening the taken one.
    static int taken = 0, refusals = 0;
    PosixSyscalls::Active().open = [](const char* p, int f, mode_t m) {
        if ((f & O_CREAT) && taken-- > 0) return ++refusals, errno = EEXIST, -1;
        if ((f & O_CREAT) && !(f & O_EXCL)) return errno = EPERM, -1;  // a create that may reuse a name
        return PosixSyscalls::System().open(p, f, m);
    };
    TempDir dir;
    taken = 3;
    refusals = 0;
    Replace(dir / "db.pdb", "new");
    EXPECT_EQ(3, refusals);
    EXPECT_EQ("new", ReadFile(dir / "db.pdb"));
    EXPECT_EQ((std::set<std::string>{"db.pdb"}), Names(dir.path()));
    // Every name taken: a failure that says so, and nothing written.
    taken = 1000;
    const std::string error = FileErrorOf([&] { Replace(dir / "db.pdb", "newer"); });
    EXPECT_NE(std::string::npos, error.find("every name tried was taken")) << error;
    EXPECT_EQ("new", ReadFile(dir / "db.pdb"));
}

// A writer in a child process that has begun replacing target and written part of it,
// then waits to be killed. Answers its process ID once its temporary is on disk.
pid_t WriterInTheMiddle(const std::string& target) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = test::Spawn([&] {
        PosixFileSystem files;
        auto out = files.CreateReplacement(target);
        out->Write("half", 4);
        const char c = 'r';
        if (::write(ready[1], &c, 1) != 1) return 1;
        for (;;) ::pause();
    });
    char c = 0;
    const bool started = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    ::close(ready[1]);
    return started ? child : -1;
}

// The names in folder that are temporaries of process pid.
std::set<std::string> TemporariesOf(const fs::path& folder, pid_t pid) {
    std::set<std::string> names;
    for (const auto& name : Names(folder))
        if (platform::TemporaryOwner(name) == static_cast<std::uint32_t>(pid)) names.insert(name);
    return names;
}

TEST(PosixReplacement, RemovesTheTemporariesOfDeadWritersAndNothingElse) {
    TempDir dir, other;
    const std::string target = dir / "db.pdb";
    WriteFile(target, "old");
    const pid_t dead = WriterInTheMiddle(target);
    const pid_t live = WriterInTheMiddle(target);
    ASSERT_GT(dead, 0);
    ASSERT_GT(live, 0);
    test::Kill(dead);
    const std::set<std::string> deadOnes = TemporariesOf(dir.path(), dead);
    const std::set<std::string> liveOnes = TemporariesOf(dir.path(), live);
    ASSERT_EQ(1u, deadOnes.size());
    ASSERT_EQ(1u, liveOnes.size());
    // Names close to the pattern, a folder of the pattern, and a dead writer's temporary
    // in another folder: none of them is the build's to remove.
    const std::string pid = std::to_string(dead);
    for (const std::string& name : {".db.pdb." + pid + ".0123456789ab.qftmp.bak", ".db.pdb." + pid + ".0123456789AB.qftmp",
                                    "db.pdb." + pid + ".0123456789ab.qftmp", ".db.pdb.0" + pid + ".0123456789ab.qftmp",
                                    ".db.pdb." + pid + ".0123456789a.qftmp", "." + pid + ".0123456789ab.qftmp"})
        WriteFile(dir / name, "not ours");
    fs::create_directory(dir / (".db.pdb." + pid + ".00000000000f.qftmp"));
    WriteFile(other / *deadOnes.begin(), "elsewhere");
    std::set<std::string> expected = Names(dir.path());
    expected.erase(*deadOnes.begin());

    Replace(target, "new");
    EXPECT_EQ("new", ReadFile(target));
    EXPECT_EQ(expected, Names(dir.path()));
    EXPECT_EQ("half", ReadFile(dir / *liveOnes.begin())) << "a live writer's temporary was touched";
    EXPECT_EQ((std::set<std::string>{*deadOnes.begin()}), Names(other.path()));
    test::Kill(live);
}

TEST(PosixReads, InterruptedAndShortReadsStillGiveTheWholeFile) {
    SyscallGuard guard;
    static int reads = 0;
    reads = 0;
    PosixSyscalls::Active().pread = [](int fd, void* b, std::size_t n, off_t at) -> ssize_t {
        if (++reads % 3 == 1) return errno = EINTR, -1;
        return PosixSyscalls::System().pread(fd, b, n < 5 ? n : 5, at);
    };
    TempDir dir;
    const std::string bytes = "0123456789abcdefghijklmnopqrstuvwxyz";
    WriteFile(dir / "f", bytes);
    PosixFileSystem files;
    auto in = files.OpenSharedReadWrite(dir / "f");
    std::string got(bytes.size() + 10, '\0');
    EXPECT_EQ(bytes.size() - 3, in->ReadAt(3, got.data(), got.size()));
    EXPECT_EQ(bytes.substr(3), got.substr(0, bytes.size() - 3));
}

TEST(PosixReads, OpensNeverWaitAndRefuseWhatIsNoRegularFile) {
    // A FIFO without a writer would keep a blocking open waiting for ever; a terminal or a
    // device would be read without end.
    TempDir dir;
    ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0644));
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "fifo", dir.path() / "link-to-fifo");
    const struct {
        const char* path;
        const char* reason;
    } rows[] = {
        {"fifo", "is a FIFO"},
        {"link-to-fifo", "is a FIFO"},
        {"folder", "is a folder"},
        {"/dev/zero", "is a device"},
        {"missing", "does not exist"},
    };
    PosixFileSystem files;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string path = row.path[0] == '/' ? std::string(row.path) : dir / row.path;
        for (int exclusive = 0; exclusive < 2; ++exclusive) {
            const std::string error = FileErrorOf([&] {
                if (exclusive)
                    files.OpenExclusiveRead(path);
                else
                    files.OpenSharedReadWrite(path);
            });
            EXPECT_NE(std::string::npos, error.find(row.reason)) << error;
        }
        EXPECT_FALSE(files.Exists(path));
    }
    // And a regular file opens in blocking mode, so that reads wait for the disk as usual.
    WriteFile(dir / "file", "abc");
    const int fd = platform::OpenRegularForReading(dir / "file");
    EXPECT_EQ(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK);
    ::close(fd);
}

}  // namespace
#endif

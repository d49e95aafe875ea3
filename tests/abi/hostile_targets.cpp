// hostile_targets.cpp - the exports that touch files, through the built library, against
// what may stand under the names they are given: a link, a folder, a FIFO, a device, a
// link that names nothing, leftovers under temporary-looking names. Every call runs in a
// child process bounded in time (a FIFO that blocked a call would hang it), answers its code,
// and leaves every file it was not asked to write byte-identical; a link target has the
// file it names written and stays a link. The library start-up meets a FIFO as its
// registry file or as users.dat in a test of its own, since it runs once per process.
#if !defined(_WIN32)
#include "Children.hpp"
#include "Library.hpp"
#include "TestSupport.hpp"

#include "BmpWriter.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using quillforge::test::Hex;
using quillforge::test::InChild;
using quillforge::test::Library;
using quillforge::test::ReadFile;
using quillforge::test::TempDir;
using quillforge::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// Far beyond what a call takes; only a hang reaches it.
constexpr auto kDeadline = std::chrono::seconds(20);

// Every name under root, not following links: kind, and bytes or link text.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> state;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path p = it->path();
        const auto status = fs::symlink_status(p);
        std::string value;
        if (fs::is_symlink(status))
            value = "link " + fs::read_symlink(p).string();
        else if (fs::is_regular_file(status))
            value = "file " + ReadFile(p.string());
        else if (fs::is_directory(status))
            value = "folder";
        else
            value = "special " + std::to_string(static_cast<int>(status.type()));
        state[p.lexically_relative(root).string()] = value;  // relative() would follow links
    }
    return state;
}

// What stands under a name before the call.
enum class Plant { None, LinkToFile, Folder, Fifo, Device, LinkToDevice, Dangling, LinkedLeftover, LeftoverFolder, LeftoverFifo };

const char* Named(Plant p) {
    switch (p) {
        case Plant::None: return "nothing";
        case Plant::LinkToFile: return "link to a file";
        case Plant::Folder: return "folder";
        case Plant::Fifo: return "FIFO";
        case Plant::Device: return "device node";
        case Plant::LinkToDevice: return "link to a device";
        case Plant::Dangling: return "dangling link";
        case Plant::LinkedLeftover: return "leftover temporary name linked to a victim";
        case Plant::LeftoverFolder: return "leftover temporary name as a folder";
        case Plant::LeftoverFifo: return "leftover temporary name as a FIFO";
    }
    return "?";
}

// Puts p under name in dir; the file a link names is dir/elsewhere/real, the victim of a
// leftover dir/victim. False when the machine cannot make it (a device node needs root).
bool Make(const TempDir& dir, Plant p, const std::string& name, const std::string& realBytes) {
    const fs::path path = dir.path() / name;
    switch (p) {
        case Plant::None: return true;
        case Plant::LinkToFile:
            WriteFile(dir / "elsewhere/real", realBytes);
            ::chmod((dir / "elsewhere/real").c_str(), 0640);
            fs::create_symlink("elsewhere/real", path);
            return true;
        case Plant::Folder: fs::create_directory(path); return true;
        case Plant::Fifo: return ::mkfifo(path.c_str(), 0644) == 0;
        case Plant::Device: return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // /dev/null's numbers
        case Plant::LinkToDevice: fs::create_symlink("/dev/zero", path); return true;
        case Plant::Dangling: fs::create_symlink("elsewhere/missing", path); return true;
        case Plant::LinkedLeftover: fs::create_symlink(dir / "victim", dir.path() / (name + ".qftmp")); return true;
        case Plant::LeftoverFolder: fs::create_directory(dir.path() / (name + ".qftmp")); return true;
        case Plant::LeftoverFifo: return ::mkfifo((dir / (name + ".qftmp")).c_str(), 0644) == 0;
    }
    return false;
}

struct Case {
    const char* call;
    const char* name;  // the file the call reads or writes, in the test's folder
    int (*run)(Library& q, const std::string& dir);
};

int Build(Library& q, const std::string& dir) {
    q.PDBopen((dir + "/db").c_str(), "ABCD", "DATA", "Db");
    q.PDBaddNumField("n", 7);
    q.PDBaddRecord();
    return q.PDBbuild();
}
int Generate(Library& q, const std::string& dir) {
    q.PDBopen((dir + "/db").c_str(), "ABCD", "DATA", "Db");
    q.PDBaddNumField("n", 7);
    return q.PDBcDevelopper();
}
int AddBitmap(Library& q, const std::string& dir) {
    q.PDBopen((dir + "/db").c_str(), "ABCD", "DATA", "Db");
    q.PDBaddNumField("n", 7);
    return q.PDBaddBmpField("pic", (dir + "/pic.bmp").c_str());
}
int Load(Library& q, const std::string& dir) { return q.PDBload((dir + "/db.pdb").c_str()); }

TEST(HostileTargets, EveryCallAnswersAtOnceAndWritesOnlyWhereAsked) {
    Library q;
    TempDir source;
    // A valid database and picture for the calls that read.
    q.PDBopen((source / "db").c_str(), "ABCD", "DATA", "Db");
    q.PDBaddNumField("n", 7);
    q.PDBaddRecord();
    ASSERT_EQ(0, q.PDBbuild());
    q.PDBclose();
    const std::string database = ReadFile(source / "db.pdb");
    const std::string picture = quillforge::test::BmpOfPacked(Hex("FF 00"));

    const Case calls[] = {
        {"PDBbuild", "db.pdb", &Build},
        {"PDBcDevelopper", "db.c", &Generate},
        {"PDBaddBmpField", "pic.bmp", &AddBitmap},
        {"PDBload", "db.pdb", &Load},
    };
    // The answer of each call for each plant, in the order of calls. A call that answers 0
    // and writes leaves its name as a new file, or the file a link names rewritten.
    const struct {
        Plant plant;
        int answers[4];
    } rows[] = {
        {Plant::LinkToFile, {0, 0, 0, 0}},
        {Plant::Folder, {11, 13, 26, 1}},
        {Plant::Fifo, {11, 13, 26, 1}},
        {Plant::Device, {11, 13, 26, 1}},
        {Plant::LinkToDevice, {11, 13, 26, 1}},
        {Plant::Dangling, {11, 13, 26, 1}},
        {Plant::LinkedLeftover, {0, 0, -9, -9}},  // -9: a name only writers use
        {Plant::LeftoverFolder, {0, 0, -9, -9}},
        {Plant::LeftoverFifo, {0, 0, -9, -9}},
    };
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < std::size(calls); ++c) {
            const Case& call = calls[c];
            const int expected = row.answers[c];
            if (expected == -9) continue;
            SCOPED_TRACE(std::string(call.call) + " on a " + Named(row.plant));
            TempDir dir;
            fs::create_directory(dir / "elsewhere");
            WriteFile(dir / "victim", "precious");
            const bool reads = std::string(call.call) == "PDBload" || std::string(call.call) == "PDBaddBmpField";
            const std::string readBytes = std::string(call.call) == "PDBload" ? database : picture;
            if (!Make(dir, row.plant, call.name, reads ? readBytes : "old bytes")) {
                std::cout << "skipped: " << Named(row.plant) << " cannot be made here\n";
                continue;
            }
            const auto before = Snapshot(dir.path());
            const int answer = InChild([&] { return call.run(q, dir.path().string()); }, kDeadline);
            EXPECT_EQ(expected, answer) << (answer == -1 ? "the call hung" : "");
            auto after = Snapshot(dir.path());
            if (!reads && expected == 0) {
                // The name written: as a file, or through the link to the file it names.
                const std::string written = row.plant == Plant::LinkToFile ? "elsewhere/real" : call.name;
                ASSERT_TRUE(after.count(written));
                EXPECT_EQ(0u, after[written].rfind("file ", 0));
                EXPECT_NE("file old bytes", after[written]);
                after.erase(written);
                if (row.plant != Plant::LinkToFile) {
                    EXPECT_FALSE(before.count(written));
                }
                auto expectedAfter = before;
                expectedAfter.erase(written);
                EXPECT_EQ(expectedAfter, after);
                struct stat st {};
                if (row.plant == Plant::LinkToFile) {
                    EXPECT_EQ("link elsewhere/real", after[call.name]);
                    ASSERT_EQ(0, ::stat((dir / "elsewhere/real").c_str(), &st));
                    EXPECT_EQ(0640u, st.st_mode & 07777);
                }
            } else {
                EXPECT_EQ(before, after);
            }
        }
    }
}

TEST(HostileTargets, AFifoAsRegistryFileOrUsersFileLetsTheLibraryLoadWithNoUsers) {
    const struct {
        const char* what;
        bool registryIsFifo;
        int status;
    } rows[] = {
        {"registry file", true, 28},
        {"users.dat", false, 30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        fs::create_directory(dir / "Palm");
        const std::string registry = dir / "hkcu.reg";
        if (row.registryIsFifo) {
            ASSERT_EQ(0, ::mkfifo(registry.c_str(), 0644));
        } else {
            WriteFile(registry, "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\Core]\r\n\"Path\"=\"" +
                                    (dir / "Palm") + "\"\r\n");
            ASSERT_EQ(0, ::mkfifo((dir / "Palm/users.dat").c_str(), 0644));
        }
        const auto before = Snapshot(dir.path());
        const int answer = InChild([&] {
            ::setenv("QUILLFORGE_REGISTRY", registry.c_str(), 1);
            Library q;  // the start-up reads the registry and users.dat now
            if (q.PDBgetUserCount() != 0) return 100;
            return q.PDBsetInstallFlag(0);
        }, kDeadline);
        EXPECT_EQ(row.status, answer) << (answer == -1 ? "the start-up hung" : "");
        EXPECT_EQ(before, Snapshot(dir.path()));
    }
}

}  // namespace
#endif

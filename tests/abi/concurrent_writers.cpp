// concurrent_writers.cpp - two processes writing the same file through the built library
// at once. Two builders of one target: every state of the target that a reader meets,
// during the race and after it, is one complete database of one of them, and no
// temporary is left. Two processes raising install flags in one registry file: no flag is
// lost. Each process is a fork of the test, bounded in time (a hang fails the test
// instead of stalling the suite).
#if !defined(_WIN32)
#include "Children.hpp"
#include "Library.hpp"
#include "TestSupport.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using quillforge::test::Join;
using quillforge::test::Library;
using quillforge::test::Spawn;
using quillforge::test::ReadFile;
using quillforge::test::TempDir;
using quillforge::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// Far beyond what the work takes; only a hang reaches it.
constexpr auto kDeadline = std::chrono::seconds(120);

// A database of records records, each value its number plus offset; answers PDBbuild's code.
int Build(Library& q, const std::string& base, int records, int offset) {
    if (q.PDBopen(base.c_str(), "ABCD", "DATA", "Race") != 0) return -1;
    for (int i = 0; i < records; ++i) {
        q.PDBaddNumField("n", i + offset);
        q.PDBaddStrField("t", "some text to make the records longer");
        q.PDBaddRecord();
    }
    const int code = q.PDBbuild();
    q.PDBclose();
    return code;
}

std::vector<std::string> Temporaries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".qftmp") != std::string::npos) names.push_back(e.path().string());
    return names;
}

TEST(ConcurrentWriters, TwoBuildersOfOneTargetNeverMixTheirDatabases) {
    TempDir dir;
    Library q;
    // The two databases, built alone first (SOURCE_DATE_EPOCH fixes their dates).
    ASSERT_EQ(0, Build(q, dir / "a", 3000, 0));
    ASSERT_EQ(0, Build(q, dir / "b", 2000, 100000));
    const std::string a = ReadFile(dir / "a.pdb"), b = ReadFile(dir / "b.pdb");
    ASSERT_NE(a, b);

    const std::string base = dir / "db";
    const int rounds = 40;
    std::vector<pid_t> builders;
    for (int k = 0; k < 2; ++k)
        builders.push_back(Spawn([&, k] {
            for (int round = 0; round < rounds; ++round)
                if (Build(q, base, k == 0 ? 3000 : 2000, k == 0 ? 0 : 100000) != 0) return 1;
            return 0;
        }));
    // A reader during the race: whatever it finds under the target's name is whole.
    int seen = 0, torn = 0;
    const auto look = [&] {
        std::error_code ec;
        if (!fs::exists(dir / "db.pdb", ec)) return;
        const std::string now = ReadFile(dir / "db.pdb");
        ++seen;
        if (now != a && now != b) ++torn;
    };
    EXPECT_TRUE(Join(builders, kDeadline, look)) << "a build answered something else than 0";
    look();
    EXPECT_GT(seen, 0);
    EXPECT_EQ(0, torn) << "of " << seen << " looks at the target";
    const std::string last = ReadFile(dir / "db.pdb");
    EXPECT_TRUE(last == a || last == b);
    EXPECT_EQ(std::vector<std::string>{}, Temporaries(dir.path()));

    // And the target loads as one database of one builder.
    ASSERT_EQ(0, q.PDBload((dir / "db.pdb").c_str()));
    EXPECT_TRUE(q.PDBgetRecordCount() == 3001 || q.PDBgetRecordCount() == 2001);
    int value = -1;
    ASSERT_EQ(0, q.PDBgetRecord(q.PDBgetRecordCount() - 1));
    EXPECT_EQ(0, q.PDBgetNumField("n", &value));
    EXPECT_TRUE(value == 2999 || value == 101999) << value;
    EXPECT_EQ(0, q.PDBclose());
}

// users.dat of count users with the IDs 0x0101 + i (no zero byte in an ID), named User<i>.
std::string ManyUsers(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        const int id = 0x0101 + i;
        const std::string name = "User" + std::to_string(i), folder = "Dir" + std::to_string(i);
        bytes += static_cast<char>(id & 0xFF);
        bytes += static_cast<char>(id >> 8);
        bytes += std::string(2, '\0');
        bytes += static_cast<char>(name.size()) + name + static_cast<char>(folder.size()) + folder;
    }
    return bytes;
}

TEST(ConcurrentWriters, TwoFlagRaisersInOneRegistryFileLoseNoFlag) {
    constexpr int kUsers = 40;
    TempDir dir;
    const std::string palm = dir / "Palm";
    fs::create_directory(palm);
    WriteFile(palm + "/users.dat", ManyUsers(kUsers));
    const std::string registry = dir / "hkcu.reg";
    const std::string text =
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\Core]\r\n\"Path\"=\"" + palm +
        "\"\r\n\r\n[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\HotSync Manager]\r\n";
    WriteFile(registry, text);
    ::setenv("QUILLFORGE_REGISTRY", registry.c_str(), 1);
    Library q;  // reads the users now
    ASSERT_EQ(kUsers, q.PDBgetUserCount());

    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        WriteFile(registry, text);
        ASSERT_EQ(0, ::chmod(registry.c_str(), 0600));
        std::vector<pid_t> raisers;
        for (int k = 0; k < 2; ++k)
            raisers.push_back(Spawn([&, k] {
                for (int i = k; i < kUsers; i += 2)
                    if (q.PDBsetInstallFlag(i) != 0) return 1;
                return 0;
            }));
        EXPECT_TRUE(Join(raisers, kDeadline)) << "a raise answered something else than 0";
        const std::string after = ReadFile(registry);
        int lost = 0;
        for (int i = 0; i < kUsers; ++i)
            if (after.find("\"Install" + std::to_string(0x0101 + i) + "\"=dword:00000001\r\n") == std::string::npos) ++lost;
        EXPECT_EQ(0, lost) << after;
        struct stat st {};
        ASSERT_EQ(0, ::stat(registry.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ(std::vector<std::string>{}, Temporaries(dir.path()));
    }
}

}  // namespace
#endif

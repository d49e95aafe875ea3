// hotsync_users.cpp - the HotSync exports through the built library, which reads its user
// table when it is loaded: each case writes a registry file and a users.dat into a fresh
// folder, names the registry file in QUILLFORGE_REGISTRY, then loads the library (every
// case runs in a process of its own under ctest). The install flag is checked in the
// rewritten registry file, byte for byte.
#if !defined(_WIN32)
#include "Library.hpp"
#include "TestSupport.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

using quillforge::test::Hex;
using quillforge::test::Library;
using quillforge::test::ReadFile;
using quillforge::test::SameBytes;
using quillforge::test::TempDir;
using quillforge::test::WriteFile;

using quillforge::test::TwoUsersDat;

namespace {

using Buffer = quillforge::test::CanaryBuffer;

// Each case calls Load, or Prepare and then makes the Library itself when something has to change
// between the two steps. Members are destroyed in reverse order, so lib goes before dir.
class HotSyncAbi : public ::testing::Test {
protected:
    // Writes the registry file (every "@PALM@" replaced by the Palm Desktop folder) and,
    // when given, users.dat, and names the registry file in the environment.
    void Prepare(std::string registry, const std::optional<std::string>& usersDat = TwoUsersDat()) {
        std::filesystem::create_directory(palm);
        // The search restarts at the front after each replacement and 6 is the length of "@PALM@",
        // so the loop ends only because the folder's own path does not contain that mark.
        for (std::size_t at; (at = registry.find("@PALM@")) != std::string::npos;)
            registry.replace(at, 6, palm);
        WriteFile(registryFile, registry);
        if (usersDat) WriteFile(palm + "/users.dat", *usersDat);
        ::setenv("QUILLFORGE_REGISTRY", registryFile.c_str(), 1);
    }
    void Load(const std::string& registry, const std::optional<std::string>& usersDat = TwoUsersDat()) {
        Prepare(registry, usersDat);
        // This comes last because the files and the environment variable must already be in place
        // when the library loads.
        lib = std::make_unique<Library>();
    }
    // Passes the addresses of local pointers to the three buffers. Cases then look in the buffers
    // themselves, so the export has to write its texts there; moving the pointers to texts of its
    // own would fail them.
    int Info(int index) {
        char *n = name.bytes, *i = install.bytes, *b = backup.bytes;
        return lib->PDBgetUserInfo(index, &n, &i, &b);
    }
    // Every user export answers code for every index, and nothing is written anywhere.
    void ExpectStatusEverywhere(int code) {
        const std::string before = ReadFile(registryFile);
        EXPECT_EQ(0, lib->PDBgetUserCount());
        // 0 and 1 would be valid with two users and -1 never is. All three must give the load's
        // own code, so a failed load takes precedence over the index check and its 29.
        for (int index : {-1, 0, 1}) {
            EXPECT_EQ(code, Info(index));
            EXPECT_EQ(code, lib->PDBgetUserInfoEx(index, name.bytes, 512, install.bytes, 512, backup.bytes, 512));
            EXPECT_EQ(code, lib->PDBsetInstallFlag(index));
        }
        // Covers all the calls above at once, so a case must not have filled these buffers
        // earlier.
        EXPECT_TRUE(name.Untouched() && install.Untouched() && backup.Untouched());
        EXPECT_TRUE(SameBytes(before, ReadFile(registryFile)));
    }
    TempDir dir;
    // Built from dir, which therefore has to be declared first. This is only a path until Prepare
    // creates the folder.
    const std::string palm = dir / "Palm";
    const std::string registryFile = dir / "hkcu.reg";
    std::unique_ptr<Library> lib;
    Buffer name, install, backup;
};

// Holds what a rewrite could easily damage: escaped quotes and backslashes, a hex value continued
// on a second line, and an Install513 under an unrelated key.
const char* const kFullRegistry =
    "REGEDIT4\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\Core]\r\n"
    "\"Path\"=\"@PALM@\"\r\n"
    "\"Version\"=\"4.1 \\\"Deluxe\\\" \\\\ en\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\HotSync Manager]\r\n"
    "\"Install12345\"=dword:00000004\r\n"
    "\"Blob\"=hex:de,ad,\\\r\n"
    "  be,ef\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Unrelated]\r\n"
    "\"Install513\"=dword:00000000\r\n";

TEST_F(HotSyncAbi, UsersFoldersAndInstallFlagsThroughTheExports) {
    Load(kFullRegistry);
    ASSERT_EQ(2, lib->PDBgetUserCount());

    ASSERT_EQ(0, Info(0));
    EXPECT_TRUE(name.Holds("ABCDE"));
    EXPECT_TRUE(install.Holds(palm + "/DIR/Install"));
    EXPECT_TRUE(backup.Holds(palm + "/DIR/Sauvegarde"));

    Buffer n, i, b;
    const int installSize = static_cast<int>(palm.size()) + 13;  // "/Kim/Install" + zero
    const int backupSize = static_cast<int>(palm.size()) + 16;   // "/Kim/Sauvegarde" + zero
    // The name's 8 bytes fit "Kim Lee" and its zero exactly, and only the backup size is one
    // short. One short buffer must keep all three from being written.
    EXPECT_EQ(34, lib->PDBgetUserInfoEx(1, n.bytes, 8, i.bytes, installSize, b.bytes, backupSize - 1));
    EXPECT_TRUE(n.Untouched() && i.Untouched() && b.Untouched());
    ASSERT_EQ(0, lib->PDBgetUserInfoEx(1, n.bytes, 8, i.bytes, installSize, b.bytes, backupSize));
    EXPECT_TRUE(n.Holds("Kim Lee"));
    EXPECT_TRUE(i.Holds(palm + "/Kim/Install"));
    EXPECT_TRUE(b.Holds(palm + "/Kim/Sauvegarde"));

    // With two users, 2 is the first index out of range. Null pointers get the same 29 even with
    // the valid index 0.
    EXPECT_EQ(29, Info(2));
    EXPECT_EQ(29, lib->PDBsetInstallFlag(2));
    EXPECT_EQ(29, lib->PDBgetUserInfo(0, nullptr, nullptr, nullptr));

    EXPECT_EQ(0, lib->PDBsetInstallFlag(0));  // 4 becomes 5
    EXPECT_EQ(0, lib->PDBsetInstallFlag(1));  // a new value, in HotSync Manager's key only
    // Install12345 is edited where it stands. Install513 is added after the continued hex line, at
    // the end of its key's values and before the blank line; everything else keeps its bytes.
    EXPECT_TRUE(SameBytes(
        "REGEDIT4\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\Core]\r\n"
        "\"Path\"=\"" + palm + "\"\r\n"
        "\"Version\"=\"4.1 \\\"Deluxe\\\" \\\\ en\"\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\HotSync Manager]\r\n"
        "\"Install12345\"=dword:00000005\r\n"
        "\"Blob\"=hex:de,ad,\\\r\n"
        "  be,ef\r\n"
        "\"Install513\"=dword:00000001\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Unrelated]\r\n"
        "\"Install513\"=dword:00000000\r\n",
        ReadFile(registryFile)));
    std::size_t entries = 0;
    // The iterator does not descend, so users.dat inside the Palm folder is not counted.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
    EXPECT_EQ(2u, entries);  // the registry file and the Palm folder: no temporary left
}

// The two keys are chosen separately: Core comes from Palm Computing although the Robotics one
// stands first in the file, while HotSync Manager exists only under Robotics.
TEST_F(HotSyncAbi, RoboticsKeysAreTheFallbackOfEachPair) {
    Load(
        "REGEDIT4\n"
        "[HKEY_CURRENT_USER\\Software\\U.S. Robotics\\Pilot Desktop\\Core]\n"
        "\"Path\"=\"/nowhere\"\n"
        "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\Core]\n"
        "\"Path\"=\"@PALM@\"\n"
        "[HKEY_CURRENT_USER\\Software\\U.S. Robotics\\Pilot Desktop\\HotSync Manager]\n");
    // Two users show that "/nowhere" was not used as the Palm folder.
    ASSERT_EQ(2, lib->PDBgetUserCount());
    ASSERT_EQ(0, lib->PDBsetInstallFlag(1));
    // The added line ends in a bare \n like the rest of this file, where the CRLF file above gets
    // \r\n.
    EXPECT_TRUE(SameBytes(
        "REGEDIT4\n"
        "[HKEY_CURRENT_USER\\Software\\U.S. Robotics\\Pilot Desktop\\Core]\n"
        "\"Path\"=\"/nowhere\"\n"
        "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\Core]\n"
        "\"Path\"=\"" + palm + "\"\n"
        "[HKEY_CURRENT_USER\\Software\\U.S. Robotics\\Pilot Desktop\\HotSync Manager]\n"
        "\"Install513\"=dword:00000001\n",
        ReadFile(registryFile)));
}

TEST_F(HotSyncAbi, NoHotSyncManagerKeyAnswers28AndChangesNothing) {
    const std::string text =
        "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\Core]\r\n\"Path\"=\"@PALM@\"\r\n";
    Load(text);
    ASSERT_EQ(2, lib->PDBgetUserCount());
    // Read back from disk because text still holds the "@PALM@" mark.
    const std::string before = ReadFile(registryFile);
    EXPECT_EQ(28, lib->PDBsetInstallFlag(0));
    EXPECT_TRUE(SameBytes(before, ReadFile(registryFile)));
    EXPECT_EQ(0, Info(0));  // the users are still served
}

TEST_F(HotSyncAbi, NoRegistryFileNamedIsStatus28) {
    Prepare(kFullRegistry);
    ::unsetenv("QUILLFORGE_REGISTRY");
    // Load would set the variable again, so the library is made here, after the variable is
    // removed. The registry file itself is intact.
    lib = std::make_unique<Library>();
    ExpectStatusEverywhere(28);
}

TEST_F(HotSyncAbi, MalformedRegistryFileIsStatus28) {
    // The value has nothing after its equals sign. It falls under the unrelated key, yet the whole
    // file is refused.
    Load(std::string(kFullRegistry) + "\"Stray\"=\r\n");
    ExpectStatusEverywhere(28);
}

TEST_F(HotSyncAbi, PathNotTextIsStatus30) {
    // HotSync Manager's key is present, so a missing key cannot be what makes the install flag
    // call fail.
    Load("REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\Core]\r\n\"Path\"=dword:00000001\r\n"
         "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\HotSync Manager]\r\n");
    ExpectStatusEverywhere(30);
}

TEST_F(HotSyncAbi, MissingUsersFileIsStatus30) {
    // An explicit nullopt is needed, as the default argument would write the two users. The Palm
    // folder still exists.
    Load(kFullRegistry, std::nullopt);
    ExpectStatusEverywhere(30);
}

TEST_F(HotSyncAbi, UsersFileWithoutUsersIsStatus31) {
    // The file is there and not empty, which separates 31 from the 30 of a missing file.
    Load(kFullRegistry, Hex("39 30 00 00 50 41 42"));
    ExpectStatusEverywhere(31);
}

}  // namespace
#endif

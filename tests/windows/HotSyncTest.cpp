// HotSyncTest.cpp - the HotSync exports of Quillforge.dll against the real registry of
// the current user: each case writes Palm Desktop's keys and a users.dat, loads the DLL
// (start-up reads them), and reads back with the registry API what PDBsetInstallFlag
// wrote. The keys are Palm Desktop's own, so these cases run alone (RUN_SERIAL) in the
// test run's Wine prefix, and refuse to touch a registry where the keys already exist.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef MessageBox

#include "TestSupport.hpp"
#include "quillforge.h"  // QF_CALL only: the exports are bound at run time

#include <cstring>
#include <optional>
#include <string>

using quillforge::test::Hex;
using quillforge::test::TempDir;
using quillforge::test::WriteFile;

using quillforge::test::TwoUsersDat;

namespace {

// Two trees can hold Palm Desktop's keys under HKEY_CURRENT_USER, each with a Core and a HotSync
// Manager key. kTrees names their roots, which SetUp must find absent and TearDown deletes whole,
// so a test key outside them would be left behind.
const char* const kCore = "Software\\Palm Computing\\Pilot Desktop\\Core";
const char* const kManager = "Software\\Palm Computing\\Pilot Desktop\\HotSync Manager";
const char* const kRoboticsCore = "Software\\U.S. Robotics\\Pilot Desktop\\Core";
const char* const kRoboticsManager = "Software\\U.S. Robotics\\Pilot Desktop\\HotSync Manager";
const char* const kTrees[] = {"Software\\Palm Computing", "Software\\U.S. Robotics"};

// Opens without creating, so asking leaves the registry as it was. Every failure to open counts as
// absent.
bool KeyExists(const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A DWORD value as the registry API reads it: nullopt when missing or of another type.
std::optional<DWORD> DwordValue(const char* keyPath, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, value = 0, size = sizeof value;
    const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // A value longer than four bytes already fails the query, since the buffer is too small; the
    // size check catches shorter ones.
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return std::nullopt;
    return value;
}

using SetInstallFlag = int(QF_CALL*)(int);
using GetUserCount = int(QF_CALL*)();
using GetUserInfo = int(QF_CALL*)(int, char**, char**, char**);
using InstallFile = int(QF_CALL*)(int, const char*, char*, int, int*);

// Each case first writes its keys and users.dat and then calls Load, because the DLL reads them at
// start-up. The export pointers stay null until Load has run.
class HotSyncRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp with owned_ still false. GoogleTest runs TearDown even then,
        // and owned_ is what stops it from deleting a real user's keys.
        for (const char* tree : kTrees)
            if (KeyExists(tree)) GTEST_SKIP() << "HKCU\\" << tree << " exists already: not touching Palm Desktop's keys";
        // Set only once both trees were found absent: from here on, whatever lies under them came
        // from the test.
        owned_ = true;
        CreateDirectoryA(palm.c_str(), nullptr);
    }
    void TearDown() override {
        // The DLL is unloaded before the keys it was started with are deleted. A case that works
        // through child processes never loads it, so module_ may be null.
        if (module_) FreeLibrary(module_);
        if (owned_)
            for (const char* tree : kTrees) RegDeleteTreeA(HKEY_CURRENT_USER, tree);
    }
    // Makes a key without values, for cases where its mere presence matters. Missing parent keys
    // are made on the way, and a key that exists is simply opened.
    void MakeKey(const char* path) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                 &key, nullptr));
        RegCloseKey(key);
    }
    // The type is the caller's choice, so the same text can be stored as REG_SZ or REG_EXPAND_SZ.
    void SetText(const char* path, const char* name, DWORD type, const std::string& text) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                 &key, nullptr));
        // The size counts the terminating NUL, as the registry expects for text: a text of 3
        // characters is stored as 4 bytes.
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                                                static_cast<DWORD>(text.size() + 1)));
        RegCloseKey(key);
    }
    // Presets a flag value, so that a case can see which of its bits survive a later raise.
    void SetDword(const char* path, const char* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                 &key, nullptr));
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                                sizeof value));
        RegCloseKey(key);
    }
    // Loads the DLL now that the registry and users.dat are in place.
    void Load() {
        module_ = LoadLibraryA(QF_LIBRARY_PATH);
        ASSERT_NE(nullptr, module_);
        // GetProcAddress knows nothing of the real signature. The aliases above, QF_CALL included,
        // must match the exports by hand, as no compiler check covers them.
        setInstallFlag = reinterpret_cast<SetInstallFlag>(reinterpret_cast<void*>(GetProcAddress(module_, "PDBsetInstallFlag")));
        userCount = reinterpret_cast<GetUserCount>(reinterpret_cast<void*>(GetProcAddress(module_, "PDBgetUserCount")));
        userInfo = reinterpret_cast<GetUserInfo>(reinterpret_cast<void*>(GetProcAddress(module_, "PDBgetUserInfo")));
        installFile = reinterpret_cast<InstallFile>(reinterpret_cast<void*>(GetProcAddress(module_, "PDBinstallFile")));
        ASSERT_TRUE(setInstallFlag && userCount && userInfo && installFile);
    }
    // The export takes the address of a pointer to each buffer, hence the extra pointer variables.
    // On failure the text returned equals no expected path, so the comparison in the test reports
    // it.
    std::string InstallFolderOf(int index) {
        char name[512], install[512], backup[512];
        char *n = name, *i = install, *b = backup;
        if (userInfo(index, &n, &i, &b) != 0) return "(failed)";
        return install;
    }

    // Must stay above palm, which is built from it: members are initialised in the order of their
    // declaration.
    TempDir dir;
    const std::string palm = dir / "Palm";
    SetInstallFlag setInstallFlag = nullptr;
    GetUserCount userCount = nullptr;
    GetUserInfo userInfo = nullptr;
    InstallFile installFile = nullptr;

private:
    HMODULE module_ = nullptr;
    bool owned_ = false;
};

// A process of windows_race_child; nullptr when it cannot be started.
HANDLE StartChild(const std::string& arguments) {
    // CreateProcessA may write into the command line, so it is a modifiable string. The quotes
    // keep a program path with spaces in one piece.
    std::string line = "\"" QF_BINARY_DIR "/windows_race_child.exe\" " + arguments;
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return nullptr;
    // Only the process handle goes back, and the caller has to close it; the thread handle is of
    // no use here.
    CloseHandle(process.hThread);
    return process.hProcess;
}

// The DLL is not loaded in this process. The test prepares the keys and the folder, lets two
// children work at the same time, and then looks for all 40 values, Install257 to Install296.
TEST_F(HotSyncRegistry, TwoProcessesRaisingFlagsAtOnceLoseNone) {
    // 40 users with the IDs 0x0101 + i; one process raises the even ones, one the odd.
    constexpr int kUsers = 40;
    std::string users;
    for (int i = 0; i < kUsers; ++i) {
        const int id = 0x0101 + i;
        const std::string name = "User" + std::to_string(i), folder = "Dir" + std::to_string(i);
        // One record is the ID with its low byte first, two zero bytes, then name and folder, each
        // behind a length byte. User 0 gives 01 01 00 00, 05 "User0", 04 "Dir0"; user 39 has the
        // ID 0x0128 and starts with 28 01.
        users += static_cast<char>(id & 0xFF);
        users += static_cast<char>(id >> 8);
        users += std::string(2, '\0');
        users += static_cast<char>(name.size()) + name + static_cast<char>(folder.size()) + folder;
    }
    SetText(kCore, "Path", REG_SZ, palm);
    MakeKey(kManager);
    WriteFile(palm + "\\users.dat", users);
    // Both children are started before either is waited for; one after the other, they would never
    // compete for the registry.
    HANDLE raisers[2] = {StartChild("flags 0 " + std::to_string(kUsers)), StartChild("flags 1 " + std::to_string(kUsers))};
    ASSERT_NE(nullptr, raisers[0]);
    ASSERT_NE(nullptr, raisers[1]);
    // TRUE waits for both processes together, for at most three minutes.
    if (WaitForMultipleObjects(2, raisers, TRUE, 180000) == WAIT_TIMEOUT) {  // only a hang comes near it
        TerminateProcess(raisers[0], 99);
        TerminateProcess(raisers[1], 99);
        ADD_FAILURE() << "the raisers were still running at the deadline";
    }
    for (HANDLE h : raisers) {
        // Starts as a failure, so that a GetExitCodeProcess that fails is not taken for a clean
        // exit.
        DWORD code = 1;
        GetExitCodeProcess(h, &code);
        EXPECT_EQ(0u, code);
        CloseHandle(h);
    }
    // The value name carries the ID in decimal: user 0 with 0x0101 is Install257.
    for (int i = 0; i < kUsers; ++i)
        EXPECT_EQ(std::optional<DWORD>(1), DwordValue(kManager, ("Install" + std::to_string(0x0101 + i)).c_str())) << i;
}

TEST_F(HotSyncRegistry, TheInstallFlagLandsInHotSyncManagersKey) {
    SetText(kCore, "Path", REG_SZ, palm);
    SetDword(kManager, "Install12345", 4);  // another pending kind, which must stay
    WriteFile(palm + "\\users.dat", TwoUsersDat());
    Load();
    ASSERT_EQ(2, userCount());
    // The two users come in the order of the file: index 0 has the ID 12345 and the folder DIR,
    // index 1 the ID 513 and the folder Kim.
    EXPECT_EQ(palm + "\\DIR\\Install", InstallFolderOf(0));
    EXPECT_EQ(palm + "\\Kim\\Install", InstallFolderOf(1));

    EXPECT_EQ(0, setInstallFlag(0));
    EXPECT_EQ(0, setInstallFlag(1));
    // With two users, index 2 is the first one past the end.
    EXPECT_EQ(29, setInstallFlag(2));
    // Raising adds the bit 1 and keeps the others: 4 becomes 5. The second user had no value yet,
    // so it starts at 1.
    EXPECT_EQ(std::optional<DWORD>(5), DwordValue(kManager, "Install12345"));
    EXPECT_EQ(std::optional<DWORD>(1), DwordValue(kManager, "Install513"));
    EXPECT_EQ(std::nullopt, DwordValue(kCore, "Install513"));
    EXPECT_FALSE(KeyExists("Software\\U.S. Robotics"));
}

TEST_F(HotSyncRegistry, RoboticsKeysServeWhenPalmComputingsAreMissing) {
    // Only the second tree is filled. Users and flag must both come from it.
    SetText(kRoboticsCore, "Path", REG_SZ, palm);
    MakeKey(kRoboticsManager);
    WriteFile(palm + "\\users.dat", TwoUsersDat());
    Load();
    ASSERT_EQ(2, userCount());
    EXPECT_EQ(0, setInstallFlag(1));
    EXPECT_EQ(std::optional<DWORD>(1), DwordValue(kRoboticsManager, "Install513"));
    EXPECT_FALSE(KeyExists("Software\\Palm Computing"));  // opened, never created
}

TEST_F(HotSyncRegistry, WithoutHotSyncManagersKeyTheFlagIs28AndNoKeyIsMade) {
    SetText(kCore, "Path", REG_SZ, palm);
    WriteFile(palm + "\\users.dat", TwoUsersDat());
    Load();
    // The Core key is enough to find the users; only the flag needs HotSync Manager's key.
    ASSERT_EQ(2, userCount());
    EXPECT_EQ(28, setInstallFlag(0));
    EXPECT_FALSE(KeyExists(kManager));
    EXPECT_FALSE(KeyExists(kRoboticsManager));
}

TEST_F(HotSyncRegistry, AnExpandableFolderIsTakenAsStored) {
    // The folder's name really holds "%QF_PALM%"; the variable names another folder,
    // without a users.dat. Expanding it would find no users.
    const std::string literal = dir / "%QF_PALM%";
    CreateDirectoryA(literal.c_str(), nullptr);
    WriteFile(literal + "\\users.dat", TwoUsersDat());
    // Has to precede Load, so that the variable is there for any expansion while the DLL starts.
    SetEnvironmentVariableA("QF_PALM", palm.c_str());
    SetText(kCore, "Path", REG_EXPAND_SZ, literal);
    MakeKey(kManager);
    Load();
    EXPECT_EQ(2, userCount());
    EXPECT_EQ(literal + "\\DIR\\Install", InstallFolderOf(0));
}

TEST_F(HotSyncRegistry, InstallFileCopiesIntoTheFolderItMakesAndRaisesTheFlag) {
    SetText(kCore, "Path", REG_SZ, palm);
    SetDword(kManager, "Install12345", 4);
    WriteFile(palm + "\\users.dat", TwoUsersDat());
    // User 0's own folder has to be there: the export makes Install inside it, but not the folder
    // above.
    CreateDirectoryA((palm + "\\DIR").c_str(), nullptr);
    const std::string source = dir / "clients.pdb";
    WriteFile(source, "new database bytes");
    Load();
    ASSERT_EQ(2, userCount());
    char path[600];
    // A length no path can have, so the check below shows that the export wrote it.
    int length = -1;
    ASSERT_EQ(0, installFile(0, source.c_str(), path, sizeof path, &length));
    const std::string installed = palm + "\\DIR\\Install\\clients.pdb";
    EXPECT_EQ(installed, std::string(path));
    // The length leaves out the terminating NUL.
    EXPECT_EQ(static_cast<int>(installed.size()), length);
    EXPECT_EQ("new database bytes", quillforge::test::ReadFile(installed));
    EXPECT_EQ(std::optional<DWORD>(5), DwordValue(kManager, "Install12345"));
    // The install folder's parent is never made.
    EXPECT_EQ(43, installFile(1, source.c_str(), nullptr, 0, nullptr));
    // No folder was made for the second user, and the refused install must not have made one
    // either.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((palm + "\\Kim").c_str()));
}

TEST_F(HotSyncRegistry, InstallFileWithoutHotSyncManagersKeyKeepsTheEarlierWaitingFile) {
    SetText(kCore, "Path", REG_SZ, palm);
    WriteFile(palm + "\\users.dat", TwoUsersDat());
    // The two users cover two starting points: DIR already has an Install folder with a file
    // waiting in it, Kim has no Install folder yet.
    CreateDirectoryA((palm + "\\DIR").c_str(), nullptr);
    CreateDirectoryA((palm + "\\DIR\\Install").c_str(), nullptr);
    CreateDirectoryA((palm + "\\Kim").c_str(), nullptr);
    const std::string waiting = palm + "\\DIR\\Install\\clients.pdb";
    WriteFile(waiting, "earlier waiting file");
    const std::string source = dir / "clients.pdb";
    WriteFile(source, "new database bytes");
    Load();
    ASSERT_EQ(2, userCount());
    // The same code as setInstallFlag gives without the key. A file whose flag cannot be raised
    // must not stay installed, so the earlier bytes have to be there afterwards.
    EXPECT_EQ(28, installFile(0, source.c_str(), nullptr, 0, nullptr));
    EXPECT_EQ("earlier waiting file", quillforge::test::ReadFile(waiting));
    EXPECT_EQ(28, installFile(1, source.c_str(), nullptr, 0, nullptr));
    // Whatever the call did on its way to failing, no new Install folder may remain.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((palm + "\\Kim\\Install").c_str()));
    WIN32_FIND_DATAA found {};
    // Finding nothing gives INVALID_HANDLE_VALUE, which is the wanted result: no temporary is left
    // beside the waiting file.
    const HANDLE listing = FindFirstFileA((palm + "\\DIR\\Install\\*.qftmp").c_str(), &found);
    EXPECT_EQ(INVALID_HANDLE_VALUE, listing) << found.cFileName;
    if (listing != INVALID_HANDLE_VALUE) FindClose(listing);
    EXPECT_FALSE(KeyExists(kManager));
}

}  // namespace

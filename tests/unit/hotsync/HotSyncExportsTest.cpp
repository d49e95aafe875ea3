// HotSyncExportsTest.cpp - the user exports in this process on the fake registry: the
// status answered for every index, index and pointer checks with nothing written, the
// sized form's buffer checks, and the install flag's bit mask and key order.
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <cstring>
#include <string>

using namespace quillforge;
using quillforge::test::Hex;

namespace {

const char* const kPalmCore = "Software\\Palm Computing\\Pilot Desktop\\Core";
const char* const kPalmHotSync = "Software\\Palm Computing\\Pilot Desktop\\HotSync Manager";
// Tried for the install flag only when the key above does not open.
const char* const kRoboticsHotSync = "Software\\U.S. Robotics\\Pilot Desktop\\HotSync Manager";

#if defined(_WIN32)
// kUsersDat has to be this folder, the platform's separator and the leaf, since the tests store
// the file under that exact text.
const char* const kFolder = "C:\\Palm";
const char* const kUsersDat = "C:\\Palm\\users.dat";
#else
const char* const kFolder = "/palm";
const char* const kUsersDat = "/palm/users.dat";
#endif

// Two users: 12345 ABCDE in DIR, 513 Kim Lee in Kim.
const std::string kTwoUsers = Hex("39 30 00 00 05 41 42 43 44 45 03 44 49 52  01 02 00 00 07") + "Kim Lee" +
                              Hex("03") + "Kim";

// A host buffer filled with a pattern: what an export may not touch stays '#'.
struct Buffer {
    // Larger than any text the tests expect, so pattern bytes remain after each one to show a
    // write past its end.
    char bytes[600];
    Buffer() { std::memset(bytes, '#', sizeof bytes); }
    bool Untouched() const {
        for (char c : bytes)
            if (c != '#') return false;
        return true;
    }
    // text, its zero byte, and the pattern after it.
    bool Holds(const std::string& text) const {
        // The length test comes first: it keeps memcmp inside the array and makes sure that at
        // least one pattern byte follows the zero.
        if (text.size() + 1 >= sizeof bytes || std::memcmp(bytes, text.data(), text.size()) != 0 ||
            bytes[text.size()] != '\0')
            return false;
        for (std::size_t i = text.size() + 1; i < sizeof bytes; ++i)
            if (bytes[i] != '#') return false;
        return true;
    }
};

class HotSyncExports : public ::testing::Test {
protected:
    // The platform in use points into fake, which dies with the fixture, so the library is moved
    // off it first.
    void TearDown() override { frame::UsePlatform(platform::SystemPlatform()); }
    void Start() { frame::UsePlatform(fake.Services()); }
    void StartWithTwoUsers() {
        // The folder and the file come before Start, because the table is read during start-up.
        fake.registry.SetText(kPalmCore, "Path", kFolder);
        fake.files.files[kUsersDat] = kTwoUsers;
        Start();
        // A failed ASSERT leaves this helper only; the test that called it goes on.
        ASSERT_EQ(2, PDBgetUserCount());
    }
    int Info(int index) {
        // The export takes the address of a pointer to each buffer. An array has no such pointer,
        // hence the three locals.
        char *n = name.bytes, *i = install.bytes, *b = backup.bytes;
        return PDBgetUserInfo(index, &n, &i, &b);
    }
    bool NothingWritten() const { return name.Untouched() && install.Untouched() && backup.Untouched(); }
    fakes::FakePlatform fake;
    Buffer name, install, backup;
};

// The path expected for the second user, whose folder is Kim.
std::string Joined(const char* leaf) {
    const std::string sep(1, platform::kFolderSeparator);
    return std::string(kFolder) + sep + "Kim" + sep + leaf;
}

TEST_F(HotSyncExports, StatusAnswersForEveryIndexAndCountIsZero) {
    const struct {
        // Each row gets one step further through start-up: without the Core key the status is 28,
        // with a folder but no file 30, and with a file that yields no user 31.
        const char* what;
        void (*set)(fakes::FakePlatform&);
        int status;
    } rows[] = {
        {"no Palm Desktop key", [](fakes::FakePlatform&) {}, 28},
        {"no users.dat", [](fakes::FakePlatform& f) { f.registry.SetText(kPalmCore, "Path", kFolder); }, 30},
        {"no user in users.dat",
         [](fakes::FakePlatform& f) {
             f.registry.SetText(kPalmCore, "Path", kFolder);
             f.files.files[kUsersDat] = Hex("01 02 03");
         },
         31},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fakes::FakePlatform f;
        row.set(f);
        // The value exists beforehand, so the check below can tell a refused call, which leaves 0,
        // from one that raised the flag.
        f.registry.SetDword(kPalmHotSync, "Install12345", 0);
        const auto keysBefore = f.registry.keys.size();
        frame::UsePlatform(f.Services());
        EXPECT_EQ(0, PDBgetUserCount());
        // The start-up status is answered before the index is looked at, so even -1 gives the
        // row's status and not 29.
        for (int index : {-1, 0, 1, 1000}) {
            EXPECT_EQ(row.status, Info(index));
            EXPECT_EQ(row.status, PDBgetUserInfoEx(index, name.bytes, 600, install.bytes, 600, backup.bytes, 600));
            EXPECT_EQ(row.status, PDBsetInstallFlag(index));
        }
        // The status also comes before the check for null pointers.
        EXPECT_EQ(row.status, PDBgetUserInfo(0, nullptr, nullptr, nullptr));
        EXPECT_TRUE(NothingWritten());
        EXPECT_EQ(keysBefore, f.registry.keys.size());
        EXPECT_EQ(0u, f.registry.keys[kPalmHotSync]["Install12345"].dword);
        // f ends with this pass of the loop, so the library must stop using it here; TearDown
        // would come too late.
        frame::UsePlatform(platform::SystemPlatform());
    }
}

TEST_F(HotSyncExports, UserInfoCopiesTheThreeTextsAndNothingMore) {
    StartWithTwoUsers();
    ASSERT_EQ(0, Info(1));
    EXPECT_TRUE(name.Holds("Kim Lee"));
    EXPECT_TRUE(install.Holds(Joined("Install")));
    EXPECT_TRUE(backup.Holds(Joined("Sauvegarde")));
#if defined(_WIN32)
    // Written out in full, so that the result does not rest on Joined alone.
    EXPECT_EQ(std::string("C:\\Palm\\Kim\\Install"), install.bytes);
    EXPECT_EQ(std::string("C:\\Palm\\Kim\\Sauvegarde"), backup.bytes);
#else
    EXPECT_EQ(std::string("/palm/Kim/Install"), install.bytes);
    EXPECT_EQ(std::string("/palm/Kim/Sauvegarde"), backup.bytes);
#endif
}

TEST_F(HotSyncExports, UserInfoRefusesBadIndexesAndNullPointersWritingNothing) {
    StartWithTwoUsers();
    EXPECT_EQ(29, Info(-1));
    // With two users the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(29, Info(2));
    EXPECT_EQ(29, Info(INT32_MIN));
    // Null can occur at two levels: the address of the pointer, or the buffer pointer found there,
    // which none stands for. Both answer 29.
    char *n = name.bytes, *i = install.bytes, *b = backup.bytes, *none = nullptr;
    EXPECT_EQ(29, PDBgetUserInfo(0, nullptr, &i, &b));
    EXPECT_EQ(29, PDBgetUserInfo(0, &n, nullptr, &b));
    EXPECT_EQ(29, PDBgetUserInfo(0, &n, &i, nullptr));
    EXPECT_EQ(29, PDBgetUserInfo(0, &none, &i, &b));
    EXPECT_EQ(29, PDBgetUserInfo(0, &n, &none, &b));
    EXPECT_EQ(29, PDBgetUserInfo(0, &n, &i, &none));
    // The pointers are all checked before the first copy. Otherwise a null backup would leave the
    // name and install buffers already filled.
    EXPECT_TRUE(NothingWritten());
}

TEST_F(HotSyncExports, UserInfoExNeedsRoomForEachTextAndItsZero) {
    StartWithTwoUsers();
    const int nameNeeds = 8;  // "Kim Lee" + 0
    // Computed because the folder differs by platform: "/palm/Kim/Install" has 17 characters and
    // needs 18 bytes, while the Windows path has 19 and needs 20.
    const int installNeeds = static_cast<int>(Joined("Install").size()) + 1;
    const int backupNeeds = static_cast<int>(Joined("Sauvegarde").size()) + 1;
    // A text that does not fit is refused with 34 and never cut short. A negative size counts as
    // too small; compared as an unsigned number it would look huge and pass.
    const struct {
        const char* what;
        bool nameNull;
        int nameSize, installSize, backupSize;
        int code;
    } rows[] = {
        {"name one short", false, nameNeeds - 1, installNeeds, backupNeeds, 34},
        {"install one short", false, nameNeeds, installNeeds - 1, backupNeeds, 34},
        {"backup one short", false, nameNeeds, installNeeds, backupNeeds - 1, 34},
        {"zero size", false, 0, installNeeds, backupNeeds, 34},
        {"negative size", false, nameNeeds, -1, backupNeeds, 34},
        {"null buffer", true, 600, 600, 600, 34},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.code, PDBgetUserInfoEx(1, row.nameNull ? nullptr : name.bytes, row.nameSize, install.bytes,
                                             row.installSize, backup.bytes, row.backupSize));
        // Checked for each row: when only the backup is one byte short, the name and install
        // buffers must still hold the pattern.
        EXPECT_TRUE(NothingWritten());
    }
    EXPECT_EQ(34, PDBgetUserInfoEx(1, name.bytes, 600, nullptr, 600, backup.bytes, 600));
    EXPECT_EQ(34, PDBgetUserInfoEx(1, name.bytes, 600, install.bytes, 600, nullptr, 600));
    EXPECT_EQ(29, PDBgetUserInfoEx(2, nullptr, 0, nullptr, 0, nullptr, 0));  // the index comes first
    EXPECT_EQ(29, PDBgetUserInfoEx(-1, name.bytes, 600, install.bytes, 600, backup.bytes, 600));
    EXPECT_TRUE(NothingWritten());

    // Exactly the needed sizes are enough, which with the rows above fixes the limit to the byte.
    ASSERT_EQ(0, PDBgetUserInfoEx(1, name.bytes, nameNeeds, install.bytes, installNeeds, backup.bytes, backupNeeds));
    EXPECT_TRUE(name.Holds("Kim Lee"));
    EXPECT_TRUE(install.Holds(Joined("Install")));
    EXPECT_TRUE(backup.Holds(Joined("Sauvegarde")));
}

TEST_F(HotSyncExports, InstallFlagSetsBitZeroAndKeepsTheOtherBits) {
    fake.registry.SetText(kPalmHotSync, "Install513", "");  // replaced by the DWORD
    // Bits 2 and 3 are set and bit 0 is clear: 0x0C with bit 0 raised gives 0x0D.
    fake.registry.SetDword(kPalmHotSync, "Install12345", 0x0C);
    // A value that belongs to no user, to show that the rest of the key is left alone.
    fake.registry.SetDword(kPalmHotSync, "Other", 7);
    StartWithTwoUsers();
    EXPECT_EQ(0, PDBsetInstallFlag(0));
    EXPECT_EQ(0, PDBsetInstallFlag(1));
    auto& key = fake.registry.keys[kPalmHotSync];
    EXPECT_FALSE(key["Install12345"].isText);
    EXPECT_EQ(0x0Du, key["Install12345"].dword);
    EXPECT_FALSE(key["Install513"].isText);
    EXPECT_EQ(1u, key["Install513"].dword);
    EXPECT_EQ(7u, key["Other"].dword);
    // The two install values and Other: both flags were written over existing values and no new
    // name was added.
    EXPECT_EQ(3u, key.size());
    EXPECT_EQ(0, PDBsetInstallFlag(0));  // raised already: stays as it is
    EXPECT_EQ(0x0Du, key["Install12345"].dword);
    EXPECT_EQ(29, PDBsetInstallFlag(2));
    EXPECT_EQ(29, PDBsetInstallFlag(-1));
}

TEST_F(HotSyncExports, InstallFlagGoesToTheFirstHotSyncManagerKeyThatOpens) {
    // Naming a key in the map creates it empty, which is enough for it to open; a missing install
    // value then counts as 0 and becomes 1.
    fake.registry.keys[kPalmHotSync];
    fake.registry.keys[kRoboticsHotSync];
    StartWithTwoUsers();
    // Start-up opens keys of its own, so the list is emptied to hold only those the flag asks for.
    fake.registry.opened.clear();
    ASSERT_EQ(0, PDBsetInstallFlag(0));
    // Once the first key opens, the second is not even tried.
    EXPECT_EQ((std::vector<std::string>{kPalmHotSync}), fake.registry.opened);
    EXPECT_EQ(1u, fake.registry.keys[kPalmHotSync]["Install12345"].dword);
    EXPECT_TRUE(fake.registry.keys[kRoboticsHotSync].empty());

    fake.registry.keys.erase(kPalmHotSync);
    fake.registry.opened.clear();
    ASSERT_EQ(0, PDBsetInstallFlag(1));
    // The list records attempts, so the erased key is in it as well, ahead of the one that opened.
    EXPECT_EQ((std::vector<std::string>{kPalmHotSync, kRoboticsHotSync}), fake.registry.opened);
    EXPECT_EQ(1u, fake.registry.keys[kRoboticsHotSync]["Install513"].dword);
}

TEST_F(HotSyncExports, InstallFlagAnswers28WhenNoKeyOpensOrTheWriteFails) {
    StartWithTwoUsers();
    const auto before = fake.registry.keys;
    EXPECT_EQ(28, PDBsetInstallFlag(0));  // no HotSync Manager key: none is created
    EXPECT_EQ(before.size(), fake.registry.keys.size());

    // This key opens, so the 28 below comes from the failed write and not from the search for a
    // key.
    fake.registry.SetDword(kRoboticsHotSync, "Install12345", 2);
    fake.registry.failWrites = true;
    EXPECT_EQ(28, PDBsetInstallFlag(0));
    // Still 2, not 3: a failed write leaves the old value in place.
    EXPECT_EQ(2u, fake.registry.keys[kRoboticsHotSync]["Install12345"].dword);
}

TEST_F(HotSyncExports, TableIsReadOnceAtStartUp) {
    StartWithTwoUsers();
    // With both sources gone, the count and the texts can come only from the table kept since
    // start-up.
    fake.files.files.erase(kUsersDat);
    fake.registry.keys.clear();
    EXPECT_EQ(2, PDBgetUserCount());
    EXPECT_EQ(0, Info(0));
    EXPECT_TRUE(name.Holds("ABCDE"));
    // Opening a build changes the library's mode, but the user exports depend on the table alone.
    EXPECT_EQ(0, PDBopen("f", "ABCD", "DATA", "Db"));  // any mode
    EXPECT_EQ(2, PDBgetUserCount());
    EXPECT_EQ(0, Info(1));
    EXPECT_EQ(0, PDBclose());
}

}  // namespace

// UserTableTest.cpp - LoadUsers over users.dat fixtures on the fake registry: the entries
// the scan accepts and refuses, where user IDs come from, entries cut short by the end of
// the file, the status codes, and which registry keys are asked for in which order.
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "hotsync/UserTable.hpp"

#include <string>
#include <vector>

using namespace quillforge;
using quillforge::test::Hex;

namespace {

// The two keys that can hold the Path value, in the order in which LoadUsers asks for them.
const char* const kPalmCore = "Software\\Palm Computing\\Pilot Desktop\\Core";
const char* const kRoboticsCore = "Software\\U.S. Robotics\\Pilot Desktop\\Core";

#if defined(_WIN32)
const char* const kFolder = "C:\\Palm";
const char* const kUsersDat = "C:\\Palm\\users.dat";
const char* const kInstall = "C:\\Palm\\DIR\\Install";
const char* const kBackup = "C:\\Palm\\DIR\\Sauvegarde";
#else
const char* const kFolder = "/palm";
const char* const kUsersDat = "/palm/users.dat";
const char* const kInstall = "/palm/DIR/Install";
const char* const kBackup = "/palm/DIR/Sauvegarde";
#endif

// The worked example: ID 12345 (39 30), name ABCDE, folder DIR.
const std::string kExample = "39 30 00 00 05 41 42 43 44 45 03 44 49 52";

// All three fields are text: user IDs are compared as decimal digits, not as numbers.
struct Expected {
    std::string id, name, folder;
};

class LoadUsersTest : public ::testing::Test {
protected:
    void SetUp() override { registry.SetText(kPalmCore, "Path", kFolder); }
    // Stores the bytes as users.dat and then scans them. A test that needs the file to be absent
    // calls LoadUsers directly.
    UserTable Load(const std::string& usersDat) {
        files.files[kUsersDat] = usersDat;
        return LoadUsers(registry, files);
    }
    fakes::FakeRegistry registry;
    fakes::MemoryFileSystem files;
};

// An empty list expects NoUsersInFile, the status for a file that has bytes but no complete entry.
// A missing or empty file has another status and cannot be checked with this helper.
void ExpectUsers(const UserTable& table, const std::vector<Expected>& expected) {
    EXPECT_EQ(expected.empty() ? UserTableStatus::NoUsersInFile : UserTableStatus::Found, table.status);
    // Fatal because the loop indexes the table by the expected count.
    ASSERT_EQ(expected.size(), table.users.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].id, table.users[i].UserID);
        EXPECT_EQ(expected[i].name, table.users[i].UserName);
        EXPECT_EQ(expected[i].folder, table.users[i].Folder);
    }
}

TEST_F(LoadUsersTest, WorkedExampleGivesOneUserAndItsFolders) {
    // The bytes 39 30 are the ID, low byte first: 0x3039 is 12345. The zero pair follows, then
    // length 05 with ABCDE, and length 03 with DIR.
    const UserTable table = Load(Hex(kExample));
    ExpectUsers(table, {{"12345", "ABCDE", "DIR"}});
    EXPECT_EQ(kFolder, table.palmDesktopFolder);
    EXPECT_EQ(kInstall, InstallFolder(table, table.users[0]));
    EXPECT_EQ(kBackup, BackupFolder(table, table.users[0]));
}

TEST_F(LoadUsersTest, ScanAcceptsAndRefusesEntries) {
    // In the first row, length 0x50 asks for 80 bytes when 9 are left. A zero inside a name cuts
    // the text but not the bytes consumed: 41 42 00 43 44 gives AB, and the folder is still read
    // from the right place. IDs have the low byte first, so 00 01 is 256, D2 04 is 1234 and 35 82
    // is 33333. In the last row the older bytes 05 03 form 0x0305, which is 773.
    const struct {
        const char* what;
        std::string bytes;
        std::vector<Expected> users;
    } rows[] = {
        {"length 80 refused", "39 30 00 00 50 41 42 43 44 45 03 44 49 52", {}},
        {"length 0 refused", "39 30 00 00 00 41 42 43 44 45 03 44 49 52", {}},
        {"no zero pair", "39 30 00 05 41 42 43 44 45 03 44 49 52", {}},
        // The third zero is the length: skipped, and the scan resumes after it.
        {"three zeros", "39 30 00 00 00 05 41 42 43 44 45 03 44 49 52 D2 04 00 00 02 58 59 01 5A",
         {{"1234", "XY", "Z"}}},
        {"zero inside the name", "39 30 00 00 05 41 42 00 43 44 03 44 49 52", {{"12345", "AB", "DIR"}}},
        {"zero inside the folder", "39 30 00 00 01 41 03 44 00 52", {{"12345", "A", "D"}}},
        {"empty folder ends the file", "39 30 00 00 05 41 42 43 44 45 00", {{"12345", "ABCDE", ""}}},
        {"ID 256 and ID 65535", "00 01 00 00 01 41 01 42 FF FF 00 00 01 43 01 44",
         {{"256", "A", "B"}, {"65535", "C", "D"}}},
        // An ID below 256 puts a third zero before the length: read as three zeros.
        {"ID 5 is not found", "05 00 00 00 01 41 01 42", {}},
        {"bytes before and after", "13 37 42 " + kExample + " 99 88", {{"12345", "ABCDE", "DIR"}}},
        // Back to back: the next ID comes from the two bytes SkipTo read before the pair.
        {"two entries", kExample + " 35 82 00 00 01 58 01 59", {{"12345", "ABCDE", "DIR"}, {"33333", "X", "Y"}}},
        // A pair right after a folder name: the window still holds older bytes (the name
        // length 05 and folder length 03), and those form the ID.
        {"pair right after the folder", kExample + " 00 00 01 58 01 59", {{"12345", "ABCDE", "DIR"}, {"773", "X", "Y"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ExpectUsers(Load(Hex(row.bytes)), row.users);
    }
}

TEST_F(LoadUsersTest, LongestNameAndFolderAreKeptWhole) {
    // A length is one byte, so 255 is the largest possible. Neither the name nor the folder may be
    // cut at a smaller size.
    const std::string name(255, 'N'), folder(255, 'F');
    const UserTable table = Load(Hex("01 01 00 00 FF") + name + Hex("FF") + folder);
    ExpectUsers(table, {{"257", name, folder}});
    // The sum is the Palm folder, a separator, the 255 bytes of the user's folder, another
    // separator and the 10 letters of the backup folder's name.
    EXPECT_EQ(std::string(kFolder).size() + 1 + 255 + 1 + 10, BackupFolder(table, table.users[0]).size());
}

TEST_F(LoadUsersTest, EntryCutShortByTheEndIsDropped) {
    // A missing folder length differs from a folder length of zero: an entry that ends after its
    // name is dropped, while one with a final 00 is kept with an empty folder.
    const struct {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"ends at the zero pair", "39 30 00 00"},
        {"ends inside the name", "39 30 00 00 05 41 42"},
        {"ends at the folder length", "39 30 00 00 05 41 42 43 44 45"},
        {"ends inside the folder", "39 30 00 00 05 41 42 43 44 45 03 44 49"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The file has bytes but yields no entry, so the status is NoUsersInFile and not
        // NoUsersFile.
        ExpectUsers(Load(Hex(row.bytes)), {});
        // After a complete entry, the cut one is still dropped and the first one kept.
        ExpectUsers(Load(Hex("0A 01 00 00 01 41 01 42 ") + Hex(row.bytes)), {{"266", "A", "B"}});
    }
}

TEST_F(LoadUsersTest, MissingOrEmptyUsersFileIsStatus30) {
    // The folder is still reported when the file is missing, since it comes from the registry and
    // not from users.dat.
    UserTable table = LoadUsers(registry, files);  // no users.dat
    EXPECT_EQ(UserTableStatus::NoUsersFile, table.status);
    EXPECT_TRUE(table.users.empty());
    EXPECT_EQ(kFolder, table.palmDesktopFolder);

    // An empty file counts as no file, not as a file without users.
    table = Load("");
    EXPECT_EQ(UserTableStatus::NoUsersFile, table.status);
    EXPECT_TRUE(table.users.empty());
}

TEST_F(LoadUsersTest, PathMissingEmptyOrNotTextOpensNoFile) {
    // Joining an empty folder with the separator and the file name gives this path. It holds a
    // valid entry, so a load that went on with an empty folder would find a user.
    files.files[std::string(1, kFolderSeparator) + "users.dat"] = Hex(kExample);  // someone else's
    // The first row clears the values but leaves the key in place, so it tests a missing value and
    // not a missing key. The rows run on one registry, each setting Path anew.
    const struct {
        const char* what;
        void (*set)(fakes::FakeRegistry&);
    } rows[] = {
        {"missing", [](fakes::FakeRegistry& r) { r.keys[kPalmCore].clear(); }},
        {"empty", [](fakes::FakeRegistry& r) { r.SetText(kPalmCore, "Path", ""); }},
        {"a DWORD", [](fakes::FakeRegistry& r) { r.SetDword(kPalmCore, "Path", 5); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.set(registry);
        // No failure is set; the wrapper is here to count operations, and zero proves that no file
        // was tried at all.
        fakes::FailingFileSystem counting(files);
        const UserTable table = LoadUsers(registry, counting);
        EXPECT_EQ(UserTableStatus::NoUsersFile, table.status);
        EXPECT_EQ("", table.palmDesktopFolder);
        EXPECT_EQ(0, counting.operations);
    }
}

TEST_F(LoadUsersTest, NoCoreKeyIsStatus28AndNothingIsRead) {
    registry.keys.clear();
    // Another Palm key holds a usable Path, which must not be taken in place of the Core key.
    registry.SetText("Software\\Palm Computing\\Pilot Desktop\\HotSync Manager", "Path", kFolder);
    fakes::FailingFileSystem counting(files);
    const UserTable table = LoadUsers(registry, counting);
    EXPECT_EQ(UserTableStatus::NoPalmDesktopKey, table.status);
    EXPECT_EQ("", table.palmDesktopFolder);
    EXPECT_EQ(0, counting.operations);
    // Both keys are tried, in this order, before the load gives up.
    EXPECT_EQ((std::vector<std::string>{kPalmCore, kRoboticsCore}), registry.opened);
}

TEST_F(LoadUsersTest, PalmComputingCoreComesFirstAndRoboticsIsTheFallback) {
#if defined(_WIN32)
    const std::string other = "D:\\Old";
    const std::string otherUsers = "D:\\Old\\users.dat";
#else
    const std::string other = "/old";
    const std::string otherUsers = "/old/users.dat";
#endif
    // Both keys and both users files exist at first, with different users, so the result shows
    // which key was used.
    registry.SetText(kRoboticsCore, "Path", other);
    files.files[otherUsers] = Hex("01 02 00 00 01 4F 01 4F");
    UserTable table = Load(Hex(kExample));
    EXPECT_EQ(kFolder, table.palmDesktopFolder);
    ExpectUsers(table, {{"12345", "ABCDE", "DIR"}});
    // The second key is not even opened when the first exists.
    EXPECT_EQ((std::vector<std::string>{kPalmCore}), registry.opened);

    registry.keys.erase(kPalmCore);
    // The list of opened keys grows across loads, so it is emptied before the second one is
    // checked.
    registry.opened.clear();
    table = LoadUsers(registry, files);
    EXPECT_EQ(other, table.palmDesktopFolder);
    // The ID bytes 01 02 give 0x0201, which is 513.
    ExpectUsers(table, {{"513", "O", "O"}});
    EXPECT_EQ((std::vector<std::string>{kPalmCore, kRoboticsCore}), registry.opened);
}

TEST_F(LoadUsersTest, UnreadableUsersFileIsStatus30) {
    // The content is valid, so the status can come from the failed open alone. The failure is
    // returned as a status and does not leave LoadUsers as an exception.
    files.files[kUsersDat] = Hex(kExample);
    fakes::FailingFileSystem failing(files);
    failing.failAt = 1;  // the open
    EXPECT_EQ(UserTableStatus::NoUsersFile, LoadUsers(registry, failing).status);
}

}  // namespace

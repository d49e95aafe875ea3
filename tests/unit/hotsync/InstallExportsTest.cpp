// InstallExportsTest.cpp - PDBinstallFile in this process, on the disk with the fake
// registry: a flag whose write fails leaves an earlier waiting file of the same name as it
// was, and a failure at any file operation (the fault loop of the failing file system)
// leaves the waiting file, the flag's value and the install folder as they were.
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <filesystem>
#include <set>
#include <string>

using namespace quillforge;
using quillforge::test::ReadFile;
using quillforge::test::TempDir;
using quillforge::test::TwoUsersDat;
using quillforge::test::WriteFile;
namespace fs = std::filesystem;

namespace {

const char* const kPalmCore = "Software\\Palm Computing\\Pilot Desktop\\Core";
const char* const kPalmHotSync = "Software\\Palm Computing\\Pilot Desktop\\HotSync Manager";

// A set is used because directory_iterator gives no fixed order. A leftover temporary file shows
// up as an extra name, and a missing folder throws.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

class InstallExports : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fs::path(palm) / "DIR" / "Install");
        WriteFile(palm + sep + "users.dat", TwoUsersDat());
        WriteFile(waiting, "earlier waiting file");
        WriteFile(source, "new bytes");
        registry.SetText(kPalmCore, "Path", palm);
        registry.SetDword(kPalmHotSync, "Install12345", 4);
        // The platform holds raw pointers to members of this fixture, so TearDown has to put the
        // system platform back before they are destroyed.
        frame::UsePlatform(platform::Platform{&files, &registry, &messages, &clock});
        // A fatal failure here skips the test body, so no test runs against a user table that did
        // not load. The tests install for user index 0.
        ASSERT_EQ(2, PDBgetUserCount());
    }
    void TearDown() override { frame::UsePlatform(platform::SystemPlatform()); }
    std::uint32_t Flag() { return registry.keys[kPalmHotSync]["Install12345"].dword; }

    TempDir dir;
    const std::string sep = std::string(1, platform::kFolderSeparator);
    const std::string palm = dir / "Palm";
    const std::string install = palm + sep + "DIR" + sep + "Install";
    const std::string waiting = install + sep + "clients.pdb";
    const std::string source = dir / "clients.pdb";
    fakes::FailingFileSystem files{*platform::SystemPlatform().files};
    fakes::FakeRegistry registry;
    fakes::CountingMessageBox messages;
    fakes::FakeClock clock;
};

TEST_F(InstallExports, AFlagWriteThatFailsKeepsTheEarlierWaitingFile) {
    // The write of the flag fails here, not a file operation, so the new copy has to be undone
    // after the file work.
    registry.failWrites = true;
    EXPECT_EQ(28, PDBinstallFile(0, source.c_str(), nullptr, 0, nullptr));
    EXPECT_EQ("earlier waiting file", ReadFile(waiting));
    EXPECT_EQ((std::set<std::string>{"clients.pdb"}), Names(install));
    EXPECT_EQ(4u, Flag());
    registry.failWrites = false;
    // The same call succeeds once writes work again, which shows that the failed attempt left
    // nothing in its way. The flag goes from 4 to 5.
    ASSERT_EQ(0, PDBinstallFile(0, source.c_str(), nullptr, 0, nullptr));
    EXPECT_EQ("new bytes", ReadFile(waiting));
    EXPECT_EQ(5u, Flag());
}

TEST_F(InstallExports, AFailureAtAnyFileOperationLeavesEverythingAsItWas) {
    // Source large enough to take several reads and writes.
    std::string bytes;
    // The i / 977 term shifts the pattern by one every 977 bytes, so a block that is lost,
    // repeated or moved does not match by chance.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 31 + i / 977);
    WriteFile(source, bytes);
    for (const bool folderThere : {true, false}) {
        SCOPED_TRACE(folderThere ? "an earlier file waits" : "no install folder yet");
        if (!folderThere) fs::remove_all(install);
        // The successful install that ends the first pass leaves the flag at 5, so each pass
        // starts again from 4. Failing rounds need no reset, as they must change nothing.
        registry.SetDword(kPalmHotSync, "Install12345", 4);
        int code = -1;
        // Round n makes the nth file operation fail. Once n exceeds the number of operations, the
        // install succeeds and the loop ends; the bound of 100 stops a call that never succeeds,
        // and the assertion on code then reports it.
        for (long n = 1; n < 100; ++n) {
            SCOPED_TRACE(n);
            files.failAt = n;
            files.operations = 0;
            code = PDBinstallFile(0, source.c_str(), nullptr, 0, nullptr);
            if (code == 0) break;
            EXPECT_TRUE(code == 1 || code == 43) << code;
            if (folderThere) {
                EXPECT_EQ("earlier waiting file", ReadFile(waiting));
                EXPECT_EQ((std::set<std::string>{"clients.pdb"}), Names(install));
            } else {
                EXPECT_FALSE(fs::exists(install)) << "the install folder made for the copy was left";
            }
            EXPECT_EQ(4u, Flag()) << "the flag was left raised for a file that is not there";
        }
        ASSERT_EQ(0, code);
        EXPECT_TRUE(test::SameBytes(bytes, ReadFile(waiting)));
        EXPECT_EQ(5u, Flag());
    }
}

}  // namespace

// install_file.cpp - PDBinstallFile through the built library on POSIX, whose registry is
// the file QUILLFORGE_REGISTRY names: the copy lands in the user's install folder (made
// when only it is missing) with the flag raised; a flag that cannot be raised leaves an
// earlier waiting file of the same name as it was; a buffer too small answers 34 before
// anything is copied; files that cannot be installed answer 1. Every case loads the
// library in a process of its own under ctest.
#if !defined(_WIN32)
#include "Library.hpp"
#include "TestSupport.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

using quillforge::test::Library;
using quillforge::test::ReadFile;
using quillforge::test::SameBytes;
using quillforge::test::TempDir;
using quillforge::test::TwoUsersDat;
using quillforge::test::WriteFile;
namespace fs = std::filesystem;

namespace {

using Buffer = quillforge::test::CanaryBuffer;

const char* const kCore =
    "REGEDIT4\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\Core]\r\n"
    "\"Path\"=\"@PALM@\"\r\n";
const char* const kManager =
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\HotSync Manager]\r\n"
    "\"Install12345\"=dword:00000004\r\n";

// Every name under root, files with their bytes.
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().lexically_relative(root).string();
        names.insert(e.is_regular_file() ? name + " = " + ReadFile(e.path().string()) : name + "/");
    }
    return names;
}

class InstallAbi : public ::testing::Test {
protected:
    // The registry file (with HotSync Manager's key when manager), users.dat and the
    // user folders DIR (of ABCDE, ID 12345) and Kim; then the library is loaded.
    void Load(bool manager) {
        fs::create_directories(palm + "/DIR");
        fs::create_directories(palm + "/Kim");
        std::string registry = std::string(kCore) + (manager ? kManager : "");
        registry.replace(registry.find("@PALM@"), 6, palm);
        WriteFile(registryFile, registry);
        WriteFile(palm + "/users.dat", TwoUsersDat());
        WriteFile(source, "new database bytes");
        ::setenv("QUILLFORGE_REGISTRY", registryFile.c_str(), 1);
        lib = std::make_unique<Library>();
        ASSERT_EQ(2, lib->PDBgetUserCount());
    }
    TempDir dir;
    const std::string palm = dir / "Palm";
    const std::string registryFile = dir / "hkcu.reg";
    const std::string source = dir / "clients.pdb";
    const std::string installed = palm + "/DIR/Install/clients.pdb";
    std::unique_ptr<Library> lib;
};

TEST_F(InstallAbi, CopiesIntoTheInstallFolderItMakesAndRaisesTheFlag) {
    Load(true);
    Buffer path;
    int length = -1;
    ASSERT_EQ(0, lib->PDBinstallFile(0, source.c_str(), path.bytes, Buffer::kSize, &length));
    EXPECT_TRUE(path.Holds(installed));
    EXPECT_EQ(static_cast<int>(installed.size()), length);
    EXPECT_EQ("new database bytes", ReadFile(installed));
    EXPECT_NE(std::string::npos, ReadFile(registryFile).find("\"Install12345\"=dword:00000005\r\n"));
    // Again over the waiting copy, without a path buffer: replaced, nothing else left.
    WriteFile(source, "newer");
    ASSERT_EQ(0, lib->PDBinstallFile(0, source.c_str(), nullptr, 0, nullptr));
    EXPECT_EQ((std::set<std::string>{"DIR/", "DIR/Install/", "DIR/Install/clients.pdb = newer", "Kim/",
                                     "users.dat = " + TwoUsersDat()}),
              Tree(palm));
}

TEST_F(InstallAbi, AFlagThatCannotBeRaisedLeavesAnEarlierWaitingFileAsItWas) {
    Load(false);  // no HotSync Manager key: the flag cannot be raised
    fs::create_directory(palm + "/DIR/Install");
    WriteFile(installed, "earlier waiting file");
    const auto before = Tree(palm);
    const std::string registry = ReadFile(registryFile);
    Buffer path;
    EXPECT_EQ(28, lib->PDBinstallFile(0, source.c_str(), path.bytes, Buffer::kSize, nullptr));
    EXPECT_EQ(before, Tree(palm));
    EXPECT_TRUE(SameBytes(registry, ReadFile(registryFile)));
    EXPECT_TRUE(path.Untouched());
    // And with no earlier file and no install folder, neither a copy nor the folder is left.
    fs::remove(installed);
    EXPECT_EQ(28, lib->PDBinstallFile(1, source.c_str(), nullptr, 0, nullptr));
    EXPECT_FALSE(fs::exists(palm + "/Kim/Install")) << "the install folder made for the copy was left";
    for (const auto& e : fs::recursive_directory_iterator(palm))
        EXPECT_EQ(std::string::npos, e.path().string().find(".qftmp")) << e.path();
}

TEST_F(InstallAbi, ABufferTooSmallAnswers34BeforeAnythingIsCopied) {
    Load(true);
    const auto before = Tree(palm);
    const std::string registry = ReadFile(registryFile);
    Buffer path;
    int length = -1;
    EXPECT_EQ(34, lib->PDBinstallFile(0, source.c_str(), path.bytes, static_cast<int>(installed.size()), &length));
    EXPECT_TRUE(path.Holds(installed.substr(0, installed.size() - 1)));
    EXPECT_EQ(static_cast<int>(installed.size()), length);
    EXPECT_EQ(before, Tree(palm));
    EXPECT_EQ(registry, ReadFile(registryFile));
    ASSERT_EQ(0, lib->PDBinstallFile(0, source.c_str(), path.bytes, static_cast<int>(installed.size()) + 1, &length));
}

TEST_F(InstallAbi, WhatCannotBeInstalledAnswersItsCodeAndChangesNothing) {
    Load(true);
    fs::create_directory(dir / "folder");
    fs::remove_all(palm + "/Kim");  // the install folder's parent is missing: it is not made
    const auto before = Tree(palm);
    const std::string registry = ReadFile(registryFile);
    const struct {
        const char* what;
        int user;
        std::string file;
        int code;
    } rows[] = {
        {"empty name", 0, "", 1},
        {"missing file", 0, dir / "missing.pdb", 1},
        {"a folder", 0, dir / "folder", 1},
        {"a name ending in a separator", 0, dir.path().string() + "/", 1},
        {"user index out of range", 2, source, 29},
        {"negative user index", -1, source, 29},
        {"the user's folder is missing", 1, source, 43},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Buffer path;
        EXPECT_EQ(row.code, lib->PDBinstallFile(row.user, row.file.c_str(), path.bytes, Buffer::kSize, nullptr));
        EXPECT_TRUE(path.Untouched());
        EXPECT_EQ(before, Tree(palm));
        EXPECT_EQ(registry, ReadFile(registryFile));
    }
}

}  // namespace
#endif

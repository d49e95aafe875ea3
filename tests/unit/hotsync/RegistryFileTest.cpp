// RegistryFileTest.cpp - the registry file of POSIX hosts: what it reads (kinds, escapes,
// case, later lines winning, keys that exist through keys below them), the files it
// refuses as a whole, the one-line rewrite that keeps every other byte, and the file
// replaced on disk through a temporary with its permissions and links kept.
#if !defined(_WIN32)
#include "TestSupport.hpp"

#include "common/Errors.hpp"
#include "platform/posix/PosixRegistry.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quillforge;
using platform::PosixRegistry;
using platform::RegeditFile;
using quillforge::test::ReadFile;
using quillforge::test::SameBytes;
using quillforge::test::TempDir;
using quillforge::test::WriteFile;

namespace {

// Key names are given without a root; lookups are made below HKEY_CURRENT_USER.
const char* const kCore = "Software\\Palm Computing\\Pilot Desktop\\Core";
const char* const kHotSync = "Software\\Palm Computing\\Pilot Desktop\\HotSync Manager";

// Throws on refused text, so a bad fixture fails with its text in the message instead of
// dereferencing an empty optional. Tests of refusal call Parse directly.
RegeditFile Parsed(const std::string& text) {
    auto file = RegeditFile::Parse(text);
    if (!file) throw std::runtime_error("refused: " + text);
    return *file;
}

TEST(RegistryFile, ReadsTextDwordAndTheOtherKinds) {
    const RegeditFile file = Parsed(
        "REGEDIT4\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\Core]\r\n"
        "\"Path\"=\"C:\\\\Program Files\\\\Palm \\\"Desktop\\\"\"\r\n"
        "\"Count\"=dword:0000000a\r\n"
        "\"Short\"=dword:FF\r\n"
        "\"Expand\"=hex(2):25,55,53,45,52,25,00,41\r\n"
        "\"Bin\"=hex:01,02\r\n"
        "\"Four\"=hex(4):78,56,34,12\r\n"
        "@=\"default\"\r\n"
        "\"Gone\"=-\r\n"
        "  \"Spaced\" = \"x\"  \r\n"
        "; a comment\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Palm Computing\\Pilot Desktop\\Core]\r\n"
        "\"Machine\"=\"m\"\r\n");
    // Two levels of escapes apply: four backslashes in the source are two in the file and one in
    // the value read.
    EXPECT_EQ("C:\\Program Files\\Palm \"Desktop\"", file.ReadString(kCore, "Path"));
    EXPECT_EQ("C:\\Program Files\\Palm \"Desktop\"", file.ReadString("SOFTWARE\\palm computing\\PILOT desktop\\core", "PATH"));
    EXPECT_EQ(10u, file.ReadDword(kCore, "Count"));
    // Fewer than eight digits are accepted, so FF reads as 255, and value names match without
    // regard to case.
    EXPECT_EQ(255u, file.ReadDword(kCore, "short"));
    EXPECT_EQ("%USER%", file.ReadString(kCore, "Expand"));  // not expanded, cut at its zero
    // Kind 4 is a DWORD given as bytes, lowest first: 78,56,34,12 reads as 0x12345678.
    EXPECT_EQ(0x12345678u, file.ReadDword(kCore, "Four"));
    // The empty name asks for the default value, which the file writes as @.
    EXPECT_EQ("default", file.ReadString(kCore, ""));
    EXPECT_EQ("x", file.ReadString(kCore, "Spaced"));
    // Another kind, removed, missing: neither text nor DWORD.
    for (const char* name : {"Bin", "Gone", "Missing"}) {
        EXPECT_EQ(std::nullopt, file.ReadString(kCore, name)) << name;
        EXPECT_EQ(std::nullopt, file.ReadDword(kCore, name)) << name;
    }
    // Values are not converted between kinds: a DWORD does not read as text, nor text as a DWORD.
    EXPECT_EQ(std::nullopt, file.ReadString(kCore, "Count"));
    EXPECT_EQ(std::nullopt, file.ReadDword(kCore, "Path"));
    EXPECT_EQ(std::nullopt, file.ReadString(kCore, "Machine"));  // another root's value
}

TEST(RegistryFile, KeysExistThroughTheirOwnSectionOrOneBelow) {
    const RegeditFile file = Parsed(
        "REGEDIT4\r\n"
        "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\Core]\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
        "[-HKEY_CURRENT_USER\\Software\\Removed]\r\n");
    EXPECT_TRUE(file.HasKey(kCore));
    EXPECT_TRUE(file.HasKey("software\\palm computing"));
    // No section names this key itself; it exists because the Core section lies below it.
    EXPECT_TRUE(file.HasKey("Software"));
    EXPECT_FALSE(file.HasKey("Software\\Palm"));  // a prefix, not a key
    EXPECT_FALSE(file.HasKey("Software\\Palm Computing\\Pilot Desktop\\Core\\Below"));
    EXPECT_FALSE(file.HasKey(kHotSync));
    // This key has a section, but under HKEY_LOCAL_MACHINE, which does not count for the current
    // user.
    EXPECT_FALSE(file.HasKey("Software\\Other"));
    // A section with a minus after the bracket removes a key, so its name must not make the key
    // exist.
    EXPECT_FALSE(file.HasKey("Software\\Removed"));
}

TEST(RegistryFile, VersionFiveTextsAndContinuedLinesAndLaterLinesWin) {
    const RegeditFile file = Parsed(
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
        "[HKEY_CURRENT_USER\\K]\n"
        "\"Wide\"=hex(2):41,00,e9,00,ac,20,00,00,42,00\n"
        "\"Long\"=hex(2):2f,00,68,00,\\\n"
        "  6f,00,6d,00,\\\n"
        "  65,00,00,00\n"
        "\"Twice\"=\"first\"\n"
        "[hkey_current_user\\k]\n"
        "\"twice\"=\"second\"\n");
    // Under the version 5 header, text given as bytes is UTF-16, low byte first: 41,00 is A, e9,00
    // is the single byte E9, and ac,20 is U+20AC, which does not fit in one byte. The pair 00,00
    // ends the text before the B.
    EXPECT_EQ("A\xE9?", file.ReadString("K", "Wide"));  // beyond one byte: "?"
    // A backslash at the end of a line continues the data, and the spaces that start the next line
    // are skipped.
    EXPECT_EQ("/home", file.ReadString("K", "Long"));
    // The two sections differ in case alone and are one key, so the later line replaces the first
    // value although its name is spelled differently.
    EXPECT_EQ("second", file.ReadString("K", "Twice"));

    // Under REGEDIT4 the same kind of data holds one byte per character, so 41,42,00,43 is AB, cut
    // at the zero.
    EXPECT_EQ("AB", Parsed("REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"T\"=hex(1):41,42,00,43\n").ReadString("K", "T"));
}

TEST(RegistryFile, MalformedFilesHoldNoKeys) {
    const std::string section = "REGEDIT4\r\n[HKEY_CURRENT_USER\\K]\r\n";
    // One bad line refuses the whole file, even when the key before it is well formed. The rows
    // with zero bytes pass explicit lengths, 8 and 10, because a std::string built from a plain
    // literal would stop at the first zero.
    const struct {
        const char* what;
        std::string text;
    } rows[] = {
        {"empty", ""},
        {"no header", "[HKEY_CURRENT_USER\\K]\r\n"},
        {"another header", "REGEDIT5\r\n[HKEY_CURRENT_USER\\K]\r\n"},
        {"UTF-16", std::string("\xFF\xFER\0E\0G\0", 8)},
        {"zero byte", section + std::string("\"A\"=\"x\0\"\r\n", 10)},
        {"value before a key", "REGEDIT4\r\n\"A\"=\"x\"\r\n"},
        {"unterminated text", section + "\"A\"=\"x\r\n"},
        {"unterminated name", section + "\"A=\"x\"\r\n"},
        {"unknown escape", section + "\"A\"=\"x\\n\"\r\n"},
        {"bytes after the text", section + "\"A\"=\"x\" y\r\n"},
        {"no equals sign", section + "\"A\" \"x\"\r\n"},
        {"no data", section + "\"A\"=\r\n"},
        {"nine digits", section + "\"A\"=dword:000000001\r\n"},
        {"no digits", section + "\"A\"=dword:\r\n"},
        {"not hexadecimal", section + "\"A\"=dword:0000000g\r\n"},
        {"unknown kind", section + "\"A\"=word:1\r\n"},
        {"bad byte", section + "\"A\"=hex:1,02\r\n"},
        {"bad kind number", section + "\"A\"=hex(z):01\r\n"},
        {"continued past the end", section + "\"A\"=hex:01,\\\r\n"},
        {"stray line", section + "hello\r\n"},
        {"open bracket", section + "[HKEY_CURRENT_USER\\L\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(RegeditFile::Parse(row.text).has_value());
    }
    std::string large = section + "\"A\"=\"";
    // The quote, CR and LF added below make up the 3 bytes left free, so the first text is exactly
    // at the limit and one more x puts the second a byte over it.
    large.resize(platform::kMaxRegistryFileSize - 3, 'x');
    EXPECT_TRUE(RegeditFile::Parse(large + "\"\r\n").has_value());  // exactly the limit
    EXPECT_FALSE(RegeditFile::Parse(large + "x\"\r\n").has_value());
}

// The base text holds an escaped name value, a blank line between sections and a value continued
// over two lines, so a rewrite that re-formats what it should only copy changes bytes the tests
// compare.
const std::string kBase =
    "REGEDIT4\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\HotSync Manager]\r\n"
    "\"Install12345\"=dword:00000004\r\n"
    "\"Name\"=\"a \\\\ b \\\"c\\\"\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
    "\"X\"=hex:01,02,\\\r\n"
    "  03\r\n";

TEST(RegistryFile, RewriteChangesOneLineAndKeepsEveryOtherByte) {
    const RegeditFile file = Parsed(kBase);
    // Numbers are written as eight lower-case digits. A new value goes straight after the last
    // value of its key, before the blank line that precedes the next section. Replacing the
    // continued value X must remove both of its lines, or the leftover "  03" would be a stray
    // line that makes the file unreadable.
    const struct {
        const char* what;
        const char* key;
        std::string name;
        std::uint32_t value;
        std::string expected;
    } rows[] = {
        {"existing value, name as the file spells it", kHotSync, "INSTALL12345", 5,
         "REGEDIT4\r\n"
         "\r\n"
         "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\HotSync Manager]\r\n"
         "\"Install12345\"=dword:00000005\r\n"
         "\"Name\"=\"a \\\\ b \\\"c\\\"\"\r\n"
         "\r\n"
         "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
         "\"X\"=hex:01,02,\\\r\n"
         "  03\r\n"},
        {"new value after the key's last value", kHotSync, "Install513", 1,
         "REGEDIT4\r\n"
         "\r\n"
         "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\HotSync Manager]\r\n"
         "\"Install12345\"=dword:00000004\r\n"
         "\"Name\"=\"a \\\\ b \\\"c\\\"\"\r\n"
         "\"Install513\"=dword:00000001\r\n"
         "\r\n"
         "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
         "\"X\"=hex:01,02,\\\r\n"
         "  03\r\n"},
        {"a value over two lines", "software\\other", "x", 0xDEADBEEF,
         "REGEDIT4\r\n"
         "\r\n"
         "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\HotSync Manager]\r\n"
         "\"Install12345\"=dword:00000004\r\n"
         "\"Name\"=\"a \\\\ b \\\"c\\\"\"\r\n"
         "\r\n"
         "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
         "\"X\"=dword:deadbeef\r\n"},
        {"a name to escape", "Software\\Other", "q\"b\\", 3,
         kBase + "\"q\\\"b\\\\\"=dword:00000003\r\n"},
        {"the default value", "Software\\Other", "", 3, kBase + "@=dword:00000003\r\n"},
        {"a key without a section", "Software", "V", 2,
         kBase + "\r\n[HKEY_CURRENT_USER\\Software]\r\n\"V\"=dword:00000002\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // WithDword returns new text and leaves the parsed file as it was, so each row starts from
        // the same base.
        const std::string text = file.WithDword(row.key, row.name, row.value);
        EXPECT_TRUE(SameBytes(row.expected, text));
        EXPECT_EQ(row.value, Parsed(text).ReadDword(row.key, row.name));
    }
}

TEST(RegistryFile, RewriteFollowsTheFilesLineEndsAndSections) {
    // Where the file does not end with a line end, an inserted value gets one before it and none
    // after it, while a new section at the end gets a blank line before it and a line end after
    // it. When a key has two sections, the value goes into the last, straight after its header
    // when that section has no values. A line that removes the value is replaced in place.
    const struct {
        const char* what;
        std::string text, expected;
    } rows[] = {
        {"LF, no final line end", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"x\"",
         "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"x\"\n\"B\"=dword:00000001"},
        {"header only at the end", "REGEDIT4\n[HKEY_CURRENT_USER\\K]",
         "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"B\"=dword:00000001"},
        {"empty section, then another", "REGEDIT4\r\n[HKEY_CURRENT_USER\\K]\r\n\r\n[HKEY_CURRENT_USER\\L]\r\n",
         "REGEDIT4\r\n[HKEY_CURRENT_USER\\K]\r\n\"B\"=dword:00000001\r\n\r\n[HKEY_CURRENT_USER\\L]\r\n"},
        {"into the key's last section", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"x\"\n[HKEY_CURRENT_USER\\L]\n[HKEY_CURRENT_USER\\k]\n; end\n",
         "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"x\"\n[HKEY_CURRENT_USER\\L]\n[HKEY_CURRENT_USER\\k]\n\"B\"=dword:00000001\n; end\n"},
        {"a removed value comes back", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"B\"=-\n",
         "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"B\"=dword:00000001\n"},
        {"a missing section at the end, no line end", "REGEDIT4\n[HKEY_CURRENT_USER\\K\\Below]",
         "REGEDIT4\n[HKEY_CURRENT_USER\\K\\Below]\n\n[HKEY_CURRENT_USER\\K]\n\"B\"=dword:00000001\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string text = Parsed(row.text).WithDword("K", "B", 1);
        EXPECT_TRUE(SameBytes(row.expected, text));
        EXPECT_EQ(1u, Parsed(text).ReadDword("K", "B"));
    }
}

// Each test gets its own temporary folder holding a fresh copy of the base text. The folder is
// declared before the path because the path is built from it.
class RegistryOnDisk : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(path, kBase); }
    TempDir dir;
    const std::string path = dir / "registry.reg";
};

// Whatever the reason for not opening, the answer is a null key and not an exception, so callers
// have one case to handle.
TEST_F(RegistryOnDisk, OpensOnlyKeysOfAReadableWellFormedFile) {
    EXPECT_NE(nullptr, PosixRegistry(path).OpenCurrentUserKey(kHotSync));
    // The file is well formed but has no section for this key or for one below it.
    EXPECT_EQ(nullptr, PosixRegistry(path).OpenCurrentUserKey(kCore));
    EXPECT_EQ(nullptr, PosixRegistry(dir / "missing.reg").OpenCurrentUserKey(kHotSync));
    EXPECT_EQ(nullptr, PosixRegistry(dir.path().string()).OpenCurrentUserKey(kHotSync));  // a folder
    EXPECT_EQ(nullptr, PosixRegistry("").OpenCurrentUserKey(kHotSync));
    ASSERT_EQ(0, ::mkfifo((dir / "fifo.reg").c_str(), 0644));
    EXPECT_EQ(nullptr, PosixRegistry(dir / "fifo.reg").OpenCurrentUserKey(kHotSync));  // at once, no writer needed
    // The key is still in the file, but the bad last line refuses all of it.
    WriteFile(path, kBase + "garbage\r\n");
    EXPECT_EQ(nullptr, PosixRegistry(path).OpenCurrentUserKey(kHotSync));
}

TEST_F(RegistryOnDisk, NamedByTheEnvironmentAtEachOpen) {
    const char* saved = std::getenv("QUILLFORGE_REGISTRY");
    // The value is copied because setenv and unsetenv can invalidate the pointer that getenv
    // returned.
    const std::string previous = saved ? saved : "";
    // The registry is created before the variable changes and is used throughout, so the different
    // answers below show that the path is looked up at each open and not kept from construction.
    PosixRegistry registry;
    ::unsetenv("QUILLFORGE_REGISTRY");
    EXPECT_EQ(nullptr, registry.OpenCurrentUserKey(kHotSync));
    ::setenv("QUILLFORGE_REGISTRY", path.c_str(), 1);
    auto key = registry.OpenCurrentUserKey(kHotSync);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(4u, key->ReadDword("Install12345"));
    ::setenv("QUILLFORGE_REGISTRY", "", 1);
    // An empty variable gives no file, just as an unset one does.
    EXPECT_EQ(nullptr, registry.OpenCurrentUserKey(kHotSync));
    if (saved)
        ::setenv("QUILLFORGE_REGISTRY", previous.c_str(), 1);
    else
        ::unsetenv("QUILLFORGE_REGISTRY");
}

TEST_F(RegistryOnDisk, WriteReplacesTheFileKeepingItsModeAndLeavesNoTemporary) {
    // Mode 0640 differs from what a newly created file would commonly get, so a replacement that
    // did not copy the mode would show.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
    // The PosixRegistry here is a temporary that is gone after this statement; the key must work
    // without it.
    auto key = PosixRegistry(path).OpenCurrentUserKey(kHotSync);
    ASSERT_NE(nullptr, key);
    key->WriteDword("Install12345", 5);
    // The open key returns the new value after its own write, without being opened again.
    EXPECT_EQ(5u, key->ReadDword("Install12345"));
    EXPECT_TRUE(SameBytes(
        "REGEDIT4\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\HotSync Manager]\r\n"
        "\"Install12345\"=dword:00000005\r\n"
        "\"Name\"=\"a \\\\ b \\\"c\\\"\"\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
        "\"X\"=hex:01,02,\\\r\n"
        "  03\r\n",
        ReadFile(path)));
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    // The mask drops the file type bits of st_mode and keeps the permission bits.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    std::size_t entries = 0;
    // Adds one for each entry that exists. A total of 1 means the registry file stands alone, with
    // no temporary beside it.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
    EXPECT_EQ(1u, entries);
}

TEST_F(RegistryOnDisk, WriteKeepsChangesMadeSinceTheOpenAndKeepsLinks) {
    const std::string link = dir / "link.reg";
    std::filesystem::create_symlink(path, link);
    auto key = PosixRegistry(link).OpenCurrentUserKey(kHotSync);
    ASSERT_NE(nullptr, key);
    const std::string changed = kBase + "[HKEY_CURRENT_USER\\Added]\r\n";
    // The file changes after the key was opened, so a write based on the text read at the open
    // would lose the added section.
    WriteFile(path, changed);
    key->WriteDword("Install513", 1);
    // Renaming the temporary onto the name of the link would replace the link with a plain file;
    // the file it points to has to be replaced instead.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(SameBytes(
        "REGEDIT4\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\HotSync Manager]\r\n"
        "\"Install12345\"=dword:00000004\r\n"
        "\"Name\"=\"a \\\\ b \\\"c\\\"\"\r\n"
        "\"Install513\"=dword:00000001\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
        "\"X\"=hex:01,02,\\\r\n"
        "  03\r\n"
        "[HKEY_CURRENT_USER\\Added]\r\n",
        ReadFile(path)));
}

TEST_F(RegistryOnDisk, WriteRefusesAFileThatWentBadOrLostTheKey) {
    // The first text is malformed; the second is well formed but lacks the key. WithDword would
    // add a missing section, whereas a write through an open key must refuse when its key has
    // gone.
    for (const std::string& now : {kBase + "garbage\r\n", std::string("REGEDIT4\r\n[HKEY_CURRENT_USER\\Elsewhere]\r\n")}) {
        SCOPED_TRACE(now);
        // Each round restores the base text, because the one before leaves the file in its refused
        // state and the open would fail.
        WriteFile(path, kBase);
        auto key = PosixRegistry(path).OpenCurrentUserKey(kHotSync);
        ASSERT_NE(nullptr, key);
        WriteFile(path, now);
        EXPECT_THROW(key->WriteDword("Install12345", 5), FileError);
        EXPECT_TRUE(SameBytes(now, ReadFile(path)));
    }
    WriteFile(path, kBase);
    auto key = PosixRegistry(path).OpenCurrentUserKey(kHotSync);
    std::filesystem::remove(path);
    // A file deleted since the open is an error too, and the write must not create it again.
    EXPECT_THROW(key->WriteDword("Install12345", 5), FileError);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RegistryOnDisk, WriteWaitsForAnotherWritersLockAndReadsTheFileItLeft) {
    // Another writer holds the lock of the file, then renames a new file into place (with
    // a section of its own) and lets go: the waiting write must take up the new file, not
    // rewrite the old one it had opened, or the other writer's change is lost.
    auto key = PosixRegistry(path).OpenCurrentUserKey(kHotSync);
    ASSERT_NE(nullptr, key);
    const int held = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // flock locks belong to the open file description, so this lock also blocks a second open of
    // the file in the same process. That lets one test play both writers.
    ASSERT_EQ(0, ::flock(held, LOCK_EX));
    std::string thrown = "none";
    std::thread writer([&] {
        // An exception leaving the thread function would end the process, so its message is kept
        // and compared after the join.
        try {
            key->WriteDword("Install513", 1);
        } catch (const std::exception& e) {
            thrown = e.what();
        }
    });
    // Gives the other thread time to reach the lock. If it starts late, the file is still
    // unchanged, so the check below cannot fail for that reason.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(SameBytes(kBase, ReadFile(path))) << "written while another writer held the lock";
    const std::string other = kBase + "[HKEY_CURRENT_USER\\Other\\Writer]\r\n";
    WriteFile(dir / "next.reg", other);
    // The rename puts a different file under the path while the lock stays on the old one. It has
    // to come before the close, so that the waiting writer wakes to find its locked file replaced.
    ASSERT_EQ(0, ::rename((dir / "next.reg").c_str(), path.c_str()));
    ::close(held);  // lets go of the lock of the old file
    // The join comes before thrown and the file are read, since the writer may still be changing
    // both until then.
    writer.join();
    EXPECT_EQ("none", thrown);
    const std::string now = ReadFile(path);
    // Both the other writer's section and the new value must be present; rewriting the old text
    // would keep the value alone.
    EXPECT_NE(std::string::npos, now.find("[HKEY_CURRENT_USER\\Other\\Writer]")) << now;
    EXPECT_NE(std::string::npos, now.find("\"Install513\"=dword:00000001")) << now;
}

}  // namespace
#endif

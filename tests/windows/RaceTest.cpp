// RaceTest.cpp - two processes building one target through Quillforge.dll at once (the
// builders are windows_race_child): whatever a reader finds under the target's name is
// one complete database of one of them, and no temporary is left. Bounded in time.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef MessageBox

#include "Library.hpp"
#include "TestSupport.hpp"

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using quillforge::test::Library;
using quillforge::test::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr DWORD kDeadlineMs = 180000;  // only a hang comes near it

// Adds the same fields in the same order as the child does, so equal counts and offsets should
// give equal bytes, which the test's comparisons rely on. The answer is PDBbuild's code alone;
// those of the open and the adds are dropped.
int Build(Library& q, const std::string& base, int records, int offset) {
    q.PDBopen(base.c_str(), "ABCD", "DATA", "Race");
    for (int i = 0; i < records; ++i) {
        q.PDBaddNumField("n", i + offset);
        q.PDBaddStrField("t", "some text to make the records longer");
        q.PDBaddRecord();
    }
    const int code = q.PDBbuild();
    q.PDBclose();
    return code;
}

// The file's bytes, read sharing it with everyone (as a viewer would), or "" when it
// cannot be opened right now.
std::string Peek(const std::string& path) {
    // FILE_SHARE_DELETE lets a builder rename or replace the target while this handle is open;
    // without it the reader itself would block the moves.
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "";
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(h);
    return bytes;
}

// Answers the process handle, which the caller must close, or nullptr when the process cannot be
// started.
HANDLE Start(const std::string& commandLine) {
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    // CreateProcessA takes a writable command line, hence the copy.
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

TEST(WindowsRace, TwoBuildersOfOneTargetNeverMixTheirDatabases) {
    TempDir dir;
    Library q;
    // The two reference contents: n runs from 0 to 2,999 in a and from 100,000 to 101,999 in b.
    // The counts and offsets must match those given to the children below.
    ASSERT_EQ(0, Build(q, dir / "a", 3000, 0));
    ASSERT_EQ(0, Build(q, dir / "b", 2000, 100000));
    const std::string a = quillforge::test::ReadFile(dir / "a.pdb"), b = quillforge::test::ReadFile(dir / "b.pdb");
    ASSERT_NE(a, b);

    const std::string child = QF_BINARY_DIR "/windows_race_child.exe";
    const std::string base = dir / "db";
    HANDLE builders[2] = {Start("\"" + child + "\" \"" + base + "\" 3000 0 25"),
                          Start("\"" + child + "\" \"" + base + "\" 2000 100000 25")};
    ASSERT_NE(nullptr, builders[0]);
    ASSERT_NE(nullptr, builders[1]);
    int seen = 0, torn = 0;
    const DWORD start = GetTickCount();
    // Waits for both builders at once; each 1 ms timeout gives one look at the target.
    while (WaitForMultipleObjects(2, builders, TRUE, 1) == WAIT_TIMEOUT) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        if (GetTickCount() - start > kDeadlineMs) {
            TerminateProcess(builders[0], 99);
            TerminateProcess(builders[1], 99);
            ADD_FAILURE() << "the builders were still running at the deadline";
            break;
        }
        const std::string now = Peek(dir / "db.pdb");
        // Not there yet or not open to reading just now: neither a look nor a torn file.
        if (now.empty()) continue;
        ++seen;
        if (now != a && now != b) ++torn;
    }
    for (HANDLE h : builders) {
        // Starts as a failure, so a query that fails does not pass for exit code 0.
        DWORD code = 1;
        GetExitCodeProcess(h, &code);
        EXPECT_EQ(0u, code);
        CloseHandle(h);
    }
    // With no look taken, a torn count of 0 would prove nothing.
    EXPECT_GT(seen, 0);
    EXPECT_EQ(0, torn) << "of " << seen << " looks at the target";
    std::cout << seen << " looks at the target during the race\n";
    const std::string last = Peek(dir / "db.pdb");
    EXPECT_TRUE(last == a || last == b);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(std::string::npos, e.path().filename().string().find(".qftmp")) << e.path();
}

}  // namespace

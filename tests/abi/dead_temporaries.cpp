// dead_temporaries.cpp - through the built library on POSIX: a host killed in the middle
// of a build leaves its temporary behind; the next PDBbuild or PDBcDevelopper into that
// folder removes it, and keeps the temporaries of writers still running and every name
// that is not exactly a temporary's.
#if !defined(_WIN32)
#include "Children.hpp"
#include "Library.hpp"
#include "TestSupport.hpp"

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

using quillforge::test::Library;
using quillforge::test::ReadFile;
using quillforge::test::TempDir;
using quillforge::test::WriteFile;
namespace fs = std::filesystem;

namespace {

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// A temporary as a writer with process ID pid leaves it for target name name.
std::string TemporaryOf(const std::string& name, pid_t pid, const char* random) {
    return "." + name + "." + std::to_string(pid) + "." + random + ".qftmp";
}

// The process ID of a child that has ended.
pid_t EndedProcess() {
    const pid_t child = quillforge::test::Spawn([] { return 0; });
    EXPECT_EQ(0, quillforge::test::Wait(child, std::chrono::seconds(30)));
    return child;
}

TEST(DeadTemporaries, TheNextBuildAndSourceRemoveThoseOfEndedWritersOnly) {
    TempDir dir;
    const pid_t ended = EndedProcess();
    const pid_t live = quillforge::test::Spawn([]() -> int {
        for (;;) ::pause();
    });
    ASSERT_GT(live, 0);
    const std::set<std::string> dead = {TemporaryOf("clients.pdb", ended, "0123456789ab"),
                                        TemporaryOf("clients.c", ended, "00000000cafe"),
                                        TemporaryOf("other.pdb", ended, "ffffffffffff")};
    const std::set<std::string> kept = {TemporaryOf("clients.pdb", live, "0123456789ab"),
                                        TemporaryOf("clients.pdb", ::getpid(), "0123456789ab"),
                                        TemporaryOf("clients.pdb", ended, "0123456789ab") + ".bak",
                                        "clients.pdb." + std::to_string(ended) + ".0123456789ab.qftmp",
                                        "notes.txt"};
    for (const auto& set : {dead, kept})
        for (const std::string& name : set) WriteFile(dir / name, "left by someone");

    Library q;
    ASSERT_EQ(0, q.PDBopen((dir / "clients").c_str(), "ABCD", "DATA", "Clients"));
    ASSERT_EQ(0, q.PDBaddNumField("Age", 30));
    ASSERT_EQ(0, q.PDBaddRecord());
    ASSERT_EQ(0, q.PDBbuild());
    std::set<std::string> expected = kept;
    expected.insert("clients.pdb");
    EXPECT_EQ(expected, Names(dir.path())) << "every temporary of the ended writer goes, nothing else";

    WriteFile(dir / TemporaryOf("clients.c", ended, "00000000beef"), "left again");
    ASSERT_EQ(0, q.PDBcDevelopper());
    expected.insert("clients.c");
    EXPECT_EQ(expected, Names(dir.path()));
    EXPECT_EQ(0, q.PDBclose());
    for (const std::string& name : kept) EXPECT_EQ("left by someone", ReadFile(dir / name)) << name;
    quillforge::test::Kill(live);
}

}  // namespace
#endif

// palm_pdb_reads_built_files.cpp - files built through the shared library, read back by
// the independent Perl Palm::PDB module: header fields, dates, record attributes, unique
// IDs and record bytes must be what a Palm OS tool expects, with no warning.
#include "Library.hpp"
#include "TestSupport.hpp"

#include <array>
#include <cstdio>

using quillforge::test::Library;
using quillforge::test::TempDir;

namespace {

// Runs the dump script on path; answers its standard output and fails on a non-zero exit
// (a warning is fatal in the script).
std::string PalmPdbDump(const std::string& path) {
    const std::string command =
        "perl " QF_SOURCE_DIR "/tests/interop/palm_pdb_dump.pl '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string out;
    std::array<char, 4096> buffer {};
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (status != 0) out += "\nexit status " + std::to_string(status);
    return out;
}

TEST(PalmPdb, ReadsTheClientsDatabase) {
    TempDir dir;
    Library q;
    const std::string file = quillforge::test::BuildClients(q, dir / "clients");
    // Dates: SOURCE_DATE_EPOCH 1700000000 (set for every test) + 2082844800. Palm::PDB
    // gives each record's bytes up to the next record, so the closing 00 is included.
    EXPECT_EQ("name Clients\n"
              "type DATA\n"
              "creator ABCD\n"
              "open 1 resource 0 backup 0 readonly 0\n"
              "version 0 modnum 7 seed 0\n"
              "dates 3782844800 3782844800 3782844800\n"
              "records 3\n"
              "record id 0 dirty 1 deleted 0 private 0 category 0 data 010461676502056369747900\n"
              "record id 1 dirty 1 deleted 0 private 0 category 0 data 010103011F020106506172697300\n"
              "record id 2 dirty 1 deleted 0 private 0 category 0 data 01010401100100\n",
              PalmPdbDump(file));
}

TEST(PalmPdb, ReadsAHeaderNameOfThirtyCharactersAndManyRecords) {
    TempDir dir;
    Library q;
    const std::string base = dir / "many";
    ASSERT_EQ(0, q.PDBopen(base.c_str(), "qfTS", "Test", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh"));
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(0, q.PDBaddNumField("n", i));
        ASSERT_EQ(0, q.PDBaddRecord());
    }
    ASSERT_EQ(0, q.PDBbuild());
    ASSERT_EQ(0, q.PDBclose());
    const std::string dump = PalmPdbDump(base + ".pdb");
    EXPECT_NE(std::string::npos, dump.find("name ABCDEFGHIJKLMNOPQRSTUVWXYZabcd\n")) << dump;
    EXPECT_NE(std::string::npos, dump.find("type Test\ncreator qfTS\n")) << dump;
    EXPECT_NE(std::string::npos, dump.find("records 1001\n")) << dump;
    EXPECT_NE(std::string::npos, dump.find("record id 1000 dirty 1 deleted 0 private 0 category 0 data 010103056400\n"))
        << dump;
}

}  // namespace

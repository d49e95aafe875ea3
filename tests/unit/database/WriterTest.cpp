// WriterTest.cpp - the bytes of written .pdb files and the file-name rules.
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "common/Errors.hpp"
#include "database/PdbWriter.hpp"

using namespace quillforge;
using quillforge::test::Hex;
using quillforge::test::SameBytes;

namespace {

// Checks the .pdb writer by building databases in memory and comparing the resulting bytes with
// literal hex or a stored fixture, so no disk is touched. Most layout tests fill a dictionary or a
// record table, pass it to WriteDatabase with an identity and a fixed date, then read the file
// back out of the fake file system's map by name. The other tests call the naming functions
// directly with tables of names. Each test makes its own file system, so the order of the tests
// does not matter.
const DatabaseIdentity kClients{"Clients", "DATA", "ABCD"};

// The dates of tests/fixtures/clients.pdb: SOURCE_DATE_EPOCH=1700000000 as seconds since 1904.
constexpr std::uint32_t kClientsDate = 0xE179A180u;

TEST(Writer, TheClientsExampleByteForByte) {
    fakes::MemoryFileSystem fs;
    DatabaseBuild b;
    b.Dictionary().Define("age", fkNumeric);
    b.Dictionary().Define("city", fkString);
    b.BeginRecord();
    b.AddEntry(0, 30);
    b.AddEntry(1, "Paris");
    b.AddRecord();
    // The result counts the system record too: one record added gives 2.
    EXPECT_EQ(2, WriteDatabase(fs, "clients.pdb", kClients, kClientsDate, b.Dictionary().SystemRecord(), b.Records()));
    const std::string& file = fs.files["clients.pdb"];
    EXPECT_TRUE(SameBytes(test::Fixture("clients.pdb"), file));
    // The record count, the two offsets and the two records, at their literal offsets.
    ASSERT_EQ(122u, file.size());
    // The list starts at 78 and takes 8 bytes per record, then 2 zero bytes: 78 + 16 + 2 = 96 =
    // 0x60 for the system record. That one takes 11 bytes and a closing zero, so the next starts
    // at 108 = 0x6C.
    EXPECT_TRUE(SameBytes(Hex("00 02  00 00 00 60 40 00 00 00  00 00 00 6C 40 00 00 01  00 00"), file.substr(76, 20)));
    // Lengths are stored plus one: 04 precedes the three letters of "age", 05 the four of "city".
    EXPECT_TRUE(SameBytes(Hex("01 04 61 67 65 02 05 63 69 74 79 00"), file.substr(96, 12)));
    // Numbers are stored in base 225, each digit plus one, so no content byte is zero: 30 becomes
    // digits 0 and 30, written 01 1F. The 03 before them is their length plus one, as 06 is for
    // "Paris".
    EXPECT_TRUE(SameBytes(Hex("01 01 03 01 1F 02 01 06 50 61 72 69 73 00"), file.substr(108)));
}

// 78 header bytes, one 8-byte list entry and 2 zero bytes make 88 = 0x58, where the empty system
// record starts. Its closing zero is the 89th byte.
TEST(Writer, AnEmptyBuildIs89Bytes) {
    fakes::MemoryFileSystem fs;
    WriteDatabase(fs, "e.pdb", kClients, kClientsDate, "", {});
    const std::string& file = fs.files["e.pdb"];
    ASSERT_EQ(89u, file.size());
    // The header of the Clients database but for its record count.
    EXPECT_TRUE(SameBytes(test::Fixture("clients.pdb").substr(0, 76) + Hex("00 01  00 00 00 58 40 00 00 00  00 00 00"), file));
}

TEST(Writer, EachHeaderFieldAtItsOffset) {
    // A date whose four bytes differ, a type short of four characters (filled with
    // blanks) and a creator longer than four (cut).
    fakes::MemoryFileSystem fs;
    WriteDatabase(fs, "h.pdb", DatabaseIdentity{"Db", "AB", "WXYZ12"}, 0x01020304u, "", {});
    const std::string& file = fs.files["h.pdb"];
    ASSERT_EQ(89u, file.size());
    EXPECT_TRUE(SameBytes(Hex("44 62 00 54 6F 6C 76 65"), file.substr(0, 8)));  // "Db", 0x00, the filler
    EXPECT_TRUE(SameBytes(Hex("80 00  00 00"), file.substr(32, 4)));          // attributes, version
    EXPECT_TRUE(SameBytes(Hex("01 02 03 04  01 02 03 04  01 02 03 04"), file.substr(36, 12)));
    EXPECT_TRUE(SameBytes(Hex("00 00 00 07  00 00 00 00  00 00 00 00"), file.substr(48, 12)));
    EXPECT_TRUE(SameBytes("AB  WXYZ", file.substr(60, 8)));
    EXPECT_TRUE(SameBytes(Hex("00 00 00 00  00 00 00 00  00 01"), file.substr(68, 10)));
}

// Sizes cycle from 0 to 6, so empty records are covered, and 301 entries push the unique IDs past
// what one byte holds.
TEST(Writer, RecordListOffsetsUniqueIdsAndAttributes) {
    fakes::MemoryFileSystem fs;
    FieldDictionary d;
    d.Define("age", fkNumeric);
    d.Define("city", fkString);
    RecordTable records;
    for (std::size_t i = 0; i < 300; ++i) records.push_back(std::string(i % 7, 'r'));
    WriteDatabase(fs, "r.pdb", kClients, 1, d.SystemRecord(), records);
    const std::string& f = fs.files["r.pdb"];
    EXPECT_EQ(301u, test::BigEndianAt(f, 76, 2));
    // Kept as a running sum from the record sizes alone, independent of the offsets in the file:
    // 78 + 2408 + 2 = 2488 for the first.
    std::uint32_t expectedOffset = 78 + 8 * 301 + 2;
    for (std::uint32_t i = 0; i < 301; ++i) {
        const std::size_t entry = 78 + 8 * i;
        ASSERT_EQ(expectedOffset, test::BigEndianAt(f, entry, 4)) << i;
        ASSERT_EQ(0x40u, test::BigEndianAt(f, entry + 4, 1)) << i;
        ASSERT_EQ(i, test::BigEndianAt(f, entry + 5, 3)) << i;
        // Entry 0 is the system record, (2 + 3) + (2 + 4) = 11 bytes; entry i is records[i - 1].
        // The 1 is the closing zero.
        expectedOffset += (i == 0 ? 11 : (i - 1) % 7) + 1;
        ASSERT_EQ(0, f[expectedOffset - 1]) << "zero byte after record " << i;
    }
    // After the loop the sum is the end of the last record, so nothing may follow it.
    EXPECT_EQ(expectedOffset, f.size());
}

TEST(Writer, HeaderNameField) {
    // Thirty characters leave room for the zero and only the first letter of the filler, which
    // starts afresh after the zero whatever the name's length.
    EXPECT_TRUE(SameBytes(std::string(30, 'N') + Hex("00 54"), HeaderNameField(std::string(30, 'N'))));
    EXPECT_TRUE(SameBytes(Hex("00") + "Tolvemarquibents Tolvemarquiben", HeaderNameField("   ")));
}

// "/" separates folders on Windows too: the same rows hold on every system.
TEST(Writer, HeaderNameRule) {
    // The name is what follows the last separator, cut at its first dot unless that dot comes
    // first, and trimmed of blanks.
    const struct {
        const char* dbName;
        const char* headerName;
    } rows[] = {
        {"Clients", "Clients"},
        {"My.Base", "My"},
        {".Base", ".Base"},
        {"a.b.c", "a"},
        {"C:\\data\\Stock.db", "Stock"},
        {"dev:Stock", "Stock"},
        {"dir/Stock.db", "Stock"},
        {"C:/data.d/Stock", "Stock"},
        {"a\\b/c:d/Stock.x", "Stock"},
        {"  Padded  ", "Padded"},
        {"x\\", ""},
        {"x/", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dbName);
        EXPECT_EQ(row.headerName, HeaderName(row.dbName));
    }
}

TEST(Writer, ExtensionRule) {
    // Unlike the header name, this cuts at the last dot, and only when it follows the last
    // separator: the dot in "my.dir/base" belongs to the folder. Blanks stay.
    const struct {
        const char* name;
        const char* pdb;
    } rows[] = {
        {"base", "base.pdb"},
        {"base.pdb", "base.pdb"},
        {"base.c", "base.pdb"},
        {"base.tar.gz", "base.tar.pdb"},
        {"C:\\my.dir\\base", "C:\\my.dir\\base.pdb"},
        {"my.dir/base", "my.dir/base.pdb"},
        {"/tmp/x.y/base", "/tmp/x.y/base.pdb"},
        {"C:/data.d/clients", "C:/data.d/clients.pdb"},
        {"C:\\data.d/clients", "C:\\data.d/clients.pdb"},
        {"dir.d/base.", "dir.d/base.pdb"},
        {"dev:base", "dev:base.pdb"},
        {"base.", "base.pdb"},
        {" base ", " base .pdb"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.pdb, ReplaceExtension(row.name, ".pdb"));
    }
}

TEST(Writer, RefusesMoreRecordsThanTheCountHoldsBeforeCreatingAFile) {
    fakes::MemoryFileSystem fs;
    RecordTable records;
    // With the system record this makes 65,536, one more than the two-byte count can hold; 65,534
    // is the largest table that fits.
    records.resize(65535);
    EXPECT_THROW(WriteDatabase(fs, "x.pdb", kClients, 0, "", records), LimitError);
    EXPECT_TRUE(fs.files.empty());
    records.resize(65534);
    EXPECT_EQ(65535, WriteDatabase(fs, "x.pdb", kClients, 0, "", records));
}

TEST(Writer, WritesInLargePieces) {
    // 65,534 small records must not cost one write each.
    struct CountingFs : fakes::MemoryFileSystem {
        // Counts each write and passes it on. It only refers to the real file and the counter, so
        // both must outlive it.
        struct File : platform::OutputFile {
            platform::OutputFile& inner;
            long& writes;
            File(platform::OutputFile& i, long& w) : inner(i), writes(w) {}
            void Write(const void* d, std::size_t n) override { ++writes, inner.Write(d, n); }
            void Commit() override { inner.Commit(); }
        };
        // Owns the real files, since the writer receives only the counting wrappers.
        std::vector<std::unique_ptr<platform::OutputFile>> inners;
        long writes = 0;
        std::unique_ptr<platform::OutputFile> CreateReplacement(const std::string& p) override {
            inners.push_back(MemoryFileSystem::CreateReplacement(p));
            return std::make_unique<File>(*inners.back(), writes);
        }
    } fs;
    RecordTable records;
    for (int i = 0; i < 65534; ++i) records.push_back("0123456789");
    WriteDatabase(fs, "x.pdb", kClients, 0, "", records);
    // 80 bytes of header and padding, the list, one zero for the empty system record, then 10
    // bytes and a zero per record: 1,245,235 in all. Fewer than 64 writes means pieces of over
    // 19,000 bytes on average.
    EXPECT_EQ(80u + 8 * 65535 + 1 + 65534 * 11, fs.files["x.pdb"].size());
    EXPECT_LT(fs.writes, 64);
}

}  // namespace

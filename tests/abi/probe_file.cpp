// probe_file.cpp - PDBprobeFile through the built library: every database fixture and a
// set of made-up files (a CSV, a program, a picture, a resource database, another
// program's database, databases cut short in each part) told apart by kind and sentence;
// files that cannot be read answer 1; the caller-buffer rule with canaries; and a probe
// leaves the loaded database as it is.
#include "Library.hpp"
#include "TestSupport.hpp"

#include <filesystem>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using quillforge::test::Fixture;
using quillforge::test::FixturePath;
using quillforge::test::Hex;
using quillforge::test::Library;
using quillforge::test::TempDir;
using quillforge::test::WriteFile;

namespace {

using Buffer = quillforge::test::CanaryBuffer;

// A 78-byte header: name, attributes, type, creator and record count; the rest zero.
std::string Header(const std::string& name, unsigned attributes, const std::string& type, const std::string& creator,
                   unsigned records) {
    // The string starts as 78 zero bytes and each replace overwrites as many bytes as it inserts,
    // so the length stays 78 and later offsets hold. A name must fit in bytes 0 to 31, or it runs
    // into the attributes at byte 32.
    std::string h(78, '\0');
    h.replace(0, name.size(), name);
    h[32] = static_cast<char>(attributes >> 8);
    h[33] = static_cast<char>(attributes & 0xFF);
    h.replace(60, type.size(), type);
    h.replace(64, creator.size(), creator);
    // Numbers in the header are big-endian, so the high byte goes first: attributes 0x4000 become
    // 40 00, and a count of 2 becomes 00 02.
    h[76] = static_cast<char>(records >> 8);
    h[77] = static_cast<char>(records & 0xFF);
    return h;
}

// One record-list entry pointing at offset.
std::string Entry(unsigned offset) {
    std::string e(8, '\0');
    // The shifts run 24, 16, 8, 0, which puts the highest byte first: Entry(108) starts with 00 00
    // 00 6C.
    for (int i = 0; i < 4; ++i) e[static_cast<std::size_t>(i)] = static_cast<char>(offset >> (24 - 8 * i));
    e[4] = 0x40;
    return e;
}

// GoogleTest makes a new object for each test, so each starts with its own library handle and
// temporary folder. The fields kind, length and sentence hold the results of the latest Run.
class Probe : public ::testing::Test {
protected:
    // PDBprobeFile's code, with kind and sentence read back.
    int Run(const std::string& path) {
        // Reset first, so a probe that fails cannot pass on the kind of the probe before it. The
        // length is not reset and keeps its old value when nothing is written.
        kind = -1;
        Buffer text;
        const int rc = q.PDBprobeFile(path.c_str(), &kind, text.bytes, Buffer::kSize, &length);
        sentence = rc == 0 ? std::string(text.bytes) : std::string();
        if (rc == 0) {
            // EXPECT rather than ASSERT, because the fatal macros return without a value and this
            // function returns an int.
            EXPECT_TRUE(text.Holds(sentence));
        }
        return rc;
    }
    Library q;
    TempDir dir;
    int kind = -1, length = -1;
    std::string sentence;
};

// One made-up file and its expected answer. The bytes are a std::string because the contents may
// include zeros, and the fragment needs to match only part of the sentence.
struct Row {
    const char* what;
    std::string bytes;
    int kind;
    const char* fragment;
};

TEST_F(Probe, EveryDatabaseFixture) {
    const struct {
        const char* file;
        int kind;
        const char* fragment;
    } rows[] = {
        {"clients.pdb", QF_PROBE_QUILLFORGE, "a Quillforge database (type 'DATA', creator 'ABCD') of 2 fields and 1 record"},
        {"pdb/demo_clients.pdb", QF_PROBE_QUILLFORGE, "of 5 fields and 12 records"},
        {"pdb/age_city.pdb", QF_PROBE_QUILLFORGE, "(type none, creator none) of 2 fields and 2 records"},
        {"pdb/bitmap_group.pdb", QF_PROBE_QUILLFORGE, "of 3 fields and 1 record"},
        {"pdb/empty_record.pdb", QF_PROBE_QUILLFORGE, "of 1 field and 3 records"},
        {"pdb/system_record_only.pdb", QF_PROBE_QUILLFORGE, "no record besides the list of fields"},
        {"pdb/no_records.pdb", QF_PROBE_NO_RECORDS, "holds no record"},
        {"pdb/header_of_77_bytes.pdb", QF_PROBE_DAMAGED, "cut short: the file ends at byte 77, inside the 78-byte header"},
        {"pdb/record_past_the_end.pdb", QF_PROBE_DAMAGED, "record 3 starts at byte 300, past the end of the 126-byte file"},
        {"pdb/offsets_out_of_order.pdb", QF_PROBE_DAMAGED, "record 1, at byte 108, ends before it starts"},
        {"pdb/record_of_5121_bytes.pdb", QF_PROBE_DAMAGED, "record 2 holds 5,122 bytes, more than the 5,121"},
        {"pdb/length_digit_zero.pdb", QF_PROBE_DAMAGED,
         "record 1's field entry's length holds the byte 0x00, which is not a digit at byte 1 (byte 104 of the file)"},
        {"pdb/name_length_digit_zero.pdb", QF_PROBE_DAMAGED,
         "list of fields is damaged: the system record's field 0 has the name length byte 0x00, which is not a digit at "
         "byte 1 of record 0 (byte 89 of the file)"},
    };
    // A damaged file still answers 0, since the probe could read it; only the kind tells that it
    // is damaged. Byte numbers in the sentences count from 0: in length_digit_zero.pdb record 1
    // starts at 103, so its byte 1 is byte 104 of the file.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        ASSERT_EQ(0, Run(FixturePath(row.file)));
        EXPECT_EQ(row.kind, kind) << sentence;
        EXPECT_NE(std::string::npos, sentence.find(row.fragment)) << sentence;
        // The reported length counts the characters without the terminating zero.
        EXPECT_EQ(static_cast<int>(sentence.size()), length);
    }
}

TEST_F(Probe, MadeUpFiles) {
    const std::string clients = Fixture("clients.pdb");  // records at 96 and 108, 122 bytes
    // 208 bytes in all, longer than a header, so the file is judged by its contents and not by its
    // size.
    std::string elf = Hex("7F 45 4C 46 02 01 01 00") + std::string(200, '\0');
    elf[16] = 2;
    // Attribute 0x0001 marks a resource database, whose list entries take 10 bytes: a four-letter
    // type, a two-byte id and a four-byte offset. The offset 0x58 is 88, which is 78 + 10, so the
    // data "xx" follows the list directly.
    std::string prc = Header("Game", 0x0001, "appl", "QFgm", 1) + Hex("63 6F 64 65 00 01 00 00 00 58") + "xx";
    std::string memo = Header("MemoDB", 0, "DATA", "memo", 2) + Entry(96) + Entry(108) + "\0\0" + "Hello world" +
                       std::string(1, '\0') + "second memo" + std::string(1, '\0');
    memo.resize(96 + 12 + 12);
    // Each row is built to reach one particular check. The JPEG has 20 bytes and then 44 of 0x08,
    // so bytes 60 to 63 cannot be a type. The cuts of clients.pdb move through its parts: 70 ends
    // in the header, 85 in the list, 100 before record 1 at 108, and 115 inside that record, which
    // needs 122.
    const std::vector<Row> rows = {
        {"empty file", "", QF_PROBE_EMPTY, "an empty file (0 bytes)"},
        {"CSV", Fixture("tool/clients.csv"), QF_PROBE_NOT_PALM, "not a Palm database: its first 32 bytes hold no"},
        {"ELF program", elf, QF_PROBE_NOT_PALM, "not a Palm database: its name field holds the control byte 0x7F"},
        {"JPEG", Hex("FF D8 FF E0 00 10 4A 46 49 46 00 01 01 00 00 01 00 01 00 00") + std::string(44, '\x08') +
                     std::string(100, '\x11'),
         QF_PROBE_NOT_PALM, "its type (bytes 60 to 63) is not four letters"},
        {"short text", "a,b\n1,2\n", QF_PROBE_NOT_PALM, "8 bytes, shorter than the 78-byte header"},
        {"undefined attribute bits", Header("x", 0x4000, "DATA", "ABCD", 0), QF_PROBE_NOT_PALM,
         "attributes use bits that Palm OS does not define"},
        {"a record list pointing into the header", Header("x", 0, "DATA", "ABCD", 1) + Entry(40) + "zz",
         QF_PROBE_NOT_PALM, "its first record would start at byte 40, inside the header"},
        {"resource database (.prc)", prc, QF_PROBE_RESOURCE, "a Palm resource database (type 'appl', creator 'QFgm', 1 resource)"},
        {"another program's database", memo, QF_PROBE_OTHER,
         "a Palm record database of another program (type 'DATA', creator 'memo', 2 records)"},
        {"cut inside the header", clients.substr(0, 70), QF_PROBE_DAMAGED, "the file ends at byte 70, inside the 78-byte header"},
        {"cut inside the record list", clients.substr(0, 85), QF_PROBE_DAMAGED,
         "cut short: its list of 2 records needs 90 bytes and the file holds 85 bytes"},
        {"cut inside the records", clients.substr(0, 100), QF_PROBE_DAMAGED,
         "record 1 starts at byte 108, past the end of the 100-byte file"},
        {"cut inside the last record", clients.substr(0, 115), QF_PROBE_DAMAGED,
         "a damaged Quillforge database: record 1's field entry's type and length run past the end of the record"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The rows share one path without an extension, so the kind can come only from the
        // contents.
        const std::string path = dir / "probed";
        WriteFile(path, row.bytes);
        ASSERT_EQ(0, Run(path));
        EXPECT_EQ(row.kind, kind) << sentence;
        EXPECT_NE(std::string::npos, sentence.find(row.fragment)) << sentence;
    }
}

// A file of many records: each one is read, also past the first part of the file and
// across the places where one read of the file ends and the next begins, so a damaged
// record far into the file is found and named.
TEST_F(Probe, EveryRecordOfALargeFileIsRead) {
    const std::string base = dir / "large";
    ASSERT_EQ(0, q.PDBopen(base.c_str(), "ABCD", "DATA", "Large"));
    // Sixty records of over 3,000 bytes make a file of more than 180,000 bytes.
    const std::string text(3000, 'x');
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(0, q.PDBaddStrField("text", text.c_str()));
        ASSERT_EQ(0, q.PDBaddRecord());
    }
    ASSERT_EQ(0, q.PDBbuild());
    ASSERT_EQ(0, q.PDBclose());
    const std::string path = base + ".pdb";
    // The intact file is probed first, to show that the damage made below is the sole cause of the
    // later answers. The 60 leaves out record 0, the list of fields, so the data records are
    // numbered 1 to 60.
    ASSERT_EQ(0, Run(path));
    EXPECT_EQ(QF_PROBE_QUILLFORGE, kind) << sentence;
    EXPECT_NE(std::string::npos, sentence.find("of 1 field and 60 records")) << sentence;

    std::string bytes = quillforge::test::ReadFile(path);
    for (const int record : {59, 22, 50}) {
        SCOPED_TRACE(record);
        std::size_t at = 0;  // the record's offset, from its list entry
        // List entries are 8 bytes each from byte 78, with the offset in the first four, high byte
        // first. For record 22 the entry starts at 78 + 176 = 254.
        for (int i = 0; i < 4; ++i)
            at = at << 8 | static_cast<unsigned char>(bytes[78 + 8 * static_cast<std::size_t>(record) + static_cast<std::size_t>(i)]);
        // Each round damages a new copy of the intact bytes. Without that, the damage to record 59
        // would still be there when record 22 is tested.
        std::string damaged = bytes;
        damaged[at + 1] = '\0';  // the entry's first length digit
        WriteFile(path, damaged);
        ASSERT_EQ(0, Run(path));
        EXPECT_EQ(QF_PROBE_DAMAGED, kind) << sentence;
        EXPECT_NE(std::string::npos, sentence.find("record " + std::to_string(record) +
                                                   "'s field entry's length holds the byte 0x00, which is not a digit "
                                                   "at byte 1 (byte " + std::to_string(at + 1) + " of the file)"))
            << sentence;
    }
}

TEST_F(Probe, WhatCannotBeReadAnswers1AndWritesNothing) {
    std::filesystem::create_directory(dir / "folder");
    std::vector<std::string> paths = {"", dir / "missing.pdb", dir / "folder"};
#if !defined(_WIN32)
    ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0644));  // no writer: a blocking open would wait for ever
    paths.push_back(dir / "fifo");
#endif
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Buffer text;
        // The value -7 is one the probe has no reason to write, so finding it afterwards shows
        // that neither number was touched.
        int k = -7, n = -7;
        EXPECT_EQ(1, q.PDBprobeFile(path.c_str(), &k, text.bytes, Buffer::kSize, &n));
        EXPECT_TRUE(text.Untouched());
        EXPECT_EQ(-7, k);
        EXPECT_EQ(-7, n);
    }
    // A null path answers 1 although the null buffer of size 0 would by itself answer 34, so the
    // path is judged before the buffer.
    EXPECT_EQ(1, q.PDBprobeFile(nullptr, &kind, nullptr, 0, nullptr));
}

TEST_F(Probe, CallerBufferRule) {
    const std::string path = FixturePath("clients.pdb");
    ASSERT_EQ(0, Run(path));
    const std::string full = sentence;
    // The smallest size that holds the whole sentence: its characters and the terminating zero.
    const int fits = static_cast<int>(full.size()) + 1;
    {
        Buffer text;
        int k = -1, n = -1;
        // One byte short. For a sentence of 80 characters the size passed is 80, the buffer gets
        // 79 characters and a zero, and n is still 80, so a caller can try again with n + 1.
        EXPECT_EQ(34, q.PDBprobeFile(path.c_str(), &k, text.bytes, fits - 1, &n));
        EXPECT_TRUE(text.Holds(full.substr(0, full.size() - 1)));
        EXPECT_EQ(QF_PROBE_QUILLFORGE, k);  // the kind is written for a buffer too small
        EXPECT_EQ(static_cast<int>(full.size()), n);
    }
    {
        Buffer text;
        // The length pointer is optional: null is accepted and the sentence is still written in
        // full.
        EXPECT_EQ(0, q.PDBprobeFile(path.c_str(), &kind, text.bytes, fits, nullptr));
        EXPECT_TRUE(text.Holds(full));
    }
    // With no room even for the terminating zero nothing is written, not even the kind, unlike the
    // buffer that is merely too small.
    for (const int size : {0, -1}) {
        Buffer text;
        int k = -1, n = -1;
        EXPECT_EQ(34, q.PDBprobeFile(path.c_str(), &k, text.bytes, size, &n));
        EXPECT_TRUE(text.Untouched());
        EXPECT_EQ(-1, k);
        EXPECT_EQ(-1, n);
    }
    int k = -1, n = -1;
    // A null buffer is refused in the same way, whatever size is claimed for it.
    EXPECT_EQ(34, q.PDBprobeFile(path.c_str(), &k, nullptr, 100, &n));
    EXPECT_EQ(-1, k);
    EXPECT_EQ(-1, n);
    Buffer text;
    // The kind pointer is required, unlike the length pointer: null answers 34 and leaves the
    // buffer alone.
    EXPECT_EQ(34, q.PDBprobeFile(path.c_str(), nullptr, text.bytes, Buffer::kSize, &n));
    EXPECT_TRUE(text.Untouched());
}

TEST_F(Probe, LeavesTheLoadedDatabaseAsItIs) {
    const std::string loaded = dir / "loaded.pdb";
    // A copy is loaded, so the load holds a file in the temporary folder and not the shared
    // fixture.
    WriteFile(loaded, Fixture("pdb/age_city.pdb"));
    ASSERT_EQ(0, q.PDBload(loaded.c_str()));
    // This selection must outlast the probes below; the field read at the end depends on it.
    ASSERT_EQ(0, q.PDBgetRecord(1));
    ASSERT_EQ(0, Run(FixturePath("clients.pdb")));
    EXPECT_EQ(QF_PROBE_QUILLFORGE, kind);
    ASSERT_EQ(0, Run(FixturePath("pdb/no_records.pdb")));
    EXPECT_EQ(QF_PROBE_NO_RECORDS, kind);
#if !defined(_WIN32)
    // POSIX: the probe takes no lock, so the loaded file itself can be probed.
    ASSERT_EQ(0, Run(loaded));
    EXPECT_EQ(QF_PROBE_QUILLFORGE, kind);
#endif
    // PDBgetRecordCount includes record 0, the list of fields, so it gives 3 where the probe's
    // sentence for the same file says 2 records.
    EXPECT_EQ(3, q.PDBgetRecordCount());
    int age = 0;
    // No record is selected again before this read, so 30 can come only from record 1 as chosen
    // before the probes.
    EXPECT_EQ(0, q.PDBgetNumField("age", &age));
    EXPECT_EQ(30, age);
    EXPECT_EQ(0, q.PDBclose());
}

}  // namespace

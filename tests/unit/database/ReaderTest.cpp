// ReaderTest.cpp - the loader, record selection and the field walk of the core reader,
// over files laid out byte by byte in the tests and the database fixtures of
// tests/fixtures/: well-formed and malformed headers,
// record lists and system records, records at and past the record buffer, and field
// entries that run past their record.
#include "Fakes.hpp"
#include "ReaderFixtures.hpp"
#include "TestSupport.hpp"

#include "database/PdbReader.hpp"

#include <functional>
#include <numeric>

using namespace quillforge;
using namespace quillforge::test;

namespace {

// What a call threw, by class, or "none".
std::string Thrown(const std::function<void()>& call) {
    try {
        call();
        return "none";
    } catch (const NoRecordsError&) {
        return "NoRecords";
    } catch (const FileChangedError&) {
        return "Changed";
    } catch (const FormatError&) {
        return "Format";
    } catch (const LimitError&) {
        return "Limit";
    } catch (const OverflowError&) {
        return "Overflow";
    } catch (const KindError&) {
        return "Kind";
    } catch (const ArgumentError&) {
        return "Argument";
    } catch (const FileError&) {
        return "File";
    } catch (...) {
        return "other";
    }
}

// A system record of exactly size bytes (size 2 or more): entries with names of 224
// letters, then one whose name takes what is left.
std::string SystemRecordOfSize(std::size_t size) {
    std::string out;
    char letter = 'a';
    while (size - out.size() > 226 + 1) {
        out += Hex("02 E1") + std::string(224, letter++);
    }
    const std::size_t rest = size - out.size() - 2;
    out += Hex("01");
    out.push_back(static_cast<char>(rest + 1));
    out += std::string(rest, 'z');
    return out;
}

struct Loaded {
    fakes::MemoryFileSystem fs;
    std::int32_t count = -7;
    std::unique_ptr<LoadedDatabase> db;

    explicit Loaded(const std::string& file) {
        fs.files["db.pdb"] = file;
        db = std::make_unique<LoadedDatabase>(fs, "db.pdb", count);
    }
};

TEST(ReaderLoad, MalformedFilesAreRefusedAndTheCountIsKeptOnceRead) {
    const struct {
        const char* what;
        std::string file;
        const char* error;
        std::int32_t count;  // -7: never read
    } rows[] = {
        {"77 bytes, shorter than the header", std::string(77, '\0'), "Format", -7},
        {"no byte at all", "", "Format", -7},
        {"header giving 0 records", HeaderWithCount(0) + Hex("00 00"), "NoRecords", 0},
        {"record list one byte short of the last offset",
         HeaderWithCount(3) + ListEntry(104) + ListEntry(116) + Hex("00 00 00"), "Format", 3},
        {"offset of 2^31", HeaderWithCount(1) + Hex("80 00 00 00 40 00 00 00 00 00 00"), "Format", 1},
        {"offset of the second record 2^31 + 5",
         HeaderWithCount(2) + ListEntry(96) + Hex("80 00 00 05 40 00 00 01 00 00 01 02 6E 00"), "Format", 2},
        {"system record runs past the end of the file",
         HeaderWithCount(2) + ListEntry(96) + ListEntry(200) + Hex("00 00 01 02 6E 00"), "Format", 2},
        {"name-length digit 0x00", LayOut({Hex("01 00 61")}), "Format", 1},
        {"kind digit 0x00", LayOut({Hex("01 02 61 00 02 78")}), "Format", 1},
        {"name runs past the system record", LayOut({Hex("01 02 61 01 05 61 62")}), "Format", 1},
        {"kind digit alone at the end", LayOut({Hex("01 02 61 02")}), "Format", 1},
        {"system record of 5122 bytes", LayOut({SystemRecordOfSize(5122)}), "Limit", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fakes::MemoryFileSystem fs;
        fs.files["db.pdb"] = row.file;
        std::int32_t count = -7;
        EXPECT_EQ(row.error, Thrown([&] { LoadedDatabase db(fs, "db.pdb", count); }));
        EXPECT_EQ(row.count, count);
        EXPECT_TRUE(fs.exclusivelyHeld.empty()) << "the file stays held after a failed load";
    }
}

TEST(ReaderLoad, DictionaryAndRecordListAsStored) {
    const std::string longNames = SystemRecordOfSize(5121);
    const struct {
        const char* what;
        std::string file;
        std::vector<std::string> names;
        std::vector<int> kinds;
        std::vector<std::int32_t> lengths;
    } rows[] = {
        {"age and city", AgeCityFile(), {"age", "city"}, {0, 1}, {11, 13, 6}},
        {"empty system record", LayOut({""}), {}, {}, {0}},
        {"file ends right after the last offset", HeaderWithCount(1) + Hex("00 00 00 52"), {}, {}, {-1}},
        {"system record offset beyond the end", HeaderWithCount(1) + ListEntry(1000) + Hex("00 00 00"), {}, {},
         {-912}},
        {"names and kinds kept as stored, duplicates and all",
         LayOut({Hex("02 08 20 50 72 69 63 65 20  01 04 61 00 62  01 02 61  FF 02 78  03 02 62  01 01  E2 01")}),
         {" Price ", "a", "a", "x", "b", "", ""},
         {1, 0, 0, 0xFE, 2, 0, 0xE1},
         {27}},
        {"offsets out of order", HeaderWithCount(3) + ListEntry(104) + ListEntry(108) + ListEntry(104) +
                                     Hex("00 00  01 02 6E 00  01 01 02 06 00"),
         {"n"}, {0}, {3, -5, 8}},
        {"records of 5121 and 5122 bytes", LayOut({Hex("01 02 6E 02 02 74"), TextEntry1(5118, 'x'), TextEntry1(5119, 'y')}),
         {"n", "t"}, {0, 1}, {6, 5121, 5122}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Loaded l(row.file);
        EXPECT_EQ(static_cast<std::int32_t>(row.lengths.size()), l.count);
        const FieldDictionary& d = l.db->Dictionary();
        ASSERT_EQ(static_cast<int>(row.names.size()), d.Count());
        for (int i = 0; i < d.Count(); ++i) {
            EXPECT_EQ(row.names[static_cast<std::size_t>(i)], d.At(i).name) << "field " << i;
            EXPECT_EQ(row.kinds[static_cast<std::size_t>(i)], d.At(i).type.Kind()) << "field " << i;
        }
        ASSERT_EQ(row.lengths.size(), l.db->Records().size());
        for (std::size_t i = 0; i < row.lengths.size(); ++i)
            EXPECT_EQ(row.lengths[i], l.db->Records()[i].Length()) << "record " << i;
        EXPECT_EQ(0, l.db->SelectedIndex());
        EXPECT_EQ(1u, l.fs.exclusivelyHeld.count("db.pdb"));
    }
}

// The database fixtures (tests/fixtures/, also the load fuzzer's seeds): what each loads
// to, or what refuses it.
TEST(ReaderLoad, TheFixtureDatabases) {
    const struct {
        const char* fixture;
        const char* error;
        std::int32_t count;  // -7: never read
        std::vector<std::string> names;
        std::vector<std::int32_t> lengths;
    } rows[] = {
        {"clients.pdb", "none", 2, {"age", "city"}, {11, 13}},
        {"pdb/age_city.pdb", "none", 3, {"age", "city"}, {11, 13, 6}},
        {"pdb/bitmap_group.pdb", "none", 2, {"n", "t", "b"}, {9, 35}},
        {"pdb/empty_record.pdb", "none", 4, {"n"}, {3, 4, 0, 8}},
        {"pdb/length_digit_zero.pdb", "none", 2, {"n", "t"}, {6, 8}},
        {"pdb/offsets_out_of_order.pdb", "none", 3, {"n"}, {3, -5, 8}},
        {"pdb/record_of_5121_bytes.pdb", "none", 3, {"n", "t"}, {6, 5121, 5122}},
        {"pdb/record_past_the_end.pdb", "none", 4, {"n"}, {3, 4, 178, -175}},
        {"pdb/system_record_only.pdb", "none", 1, {"n", "t"}, {6}},
        {"pdb/header_of_77_bytes.pdb", "Format", -7, {}, {}},
        {"pdb/no_records.pdb", "NoRecords", 0, {}, {}},
        {"pdb/name_length_digit_zero.pdb", "Format", 1, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fixture);
        fakes::MemoryFileSystem fs;
        fs.files["db.pdb"] = Fixture(row.fixture);
        std::int32_t count = -7;
        std::unique_ptr<LoadedDatabase> db;
        EXPECT_EQ(row.error, Thrown([&] { db = std::make_unique<LoadedDatabase>(fs, "db.pdb", count); }));
        EXPECT_EQ(row.count, count);
        if (!db) continue;
        const FieldDictionary& d = db->Dictionary();
        ASSERT_EQ(row.names.size(), static_cast<std::size_t>(d.Count()));
        for (int i = 0; i < d.Count(); ++i) EXPECT_EQ(row.names[static_cast<std::size_t>(i)], d.At(i).name);
        ASSERT_EQ(row.lengths.size(), db->Records().size());
        for (std::size_t i = 0; i < row.lengths.size(); ++i)
            EXPECT_EQ(row.lengths[i], db->Records()[i].Length()) << "record " << i;
    }
}

TEST(ReaderLoad, NamesLongerThan100CharactersAreKeptWhole) {
    Loaded l(LayOut({SystemRecordOfSize(5121)}));
    const FieldDictionary& d = l.db->Dictionary();
    ASSERT_EQ(23, d.Count());  // 22 names of 224 letters and one of 5121 - 22 * 226 - 2 = 147
    EXPECT_EQ(std::string(224, 'a'), d.At(0).name);
    EXPECT_EQ(std::string(224, 'v'), d.At(21).name);
    EXPECT_EQ(std::string(147, 'z'), d.At(22).name);
    EXPECT_EQ(0, d.At(22).type.Kind());
    EXPECT_EQ(1, d.At(0).type.Kind());
}

TEST(ReaderLoad, TheFileIsHeldUntilTheDatabaseIsReleased) {
    fakes::MemoryFileSystem fs;
    fs.files["db.pdb"] = AgeCityFile();
    std::int32_t count = 0;
    auto first = std::make_unique<LoadedDatabase>(fs, "db.pdb", count);
    EXPECT_EQ("File", Thrown([&] { LoadedDatabase second(fs, "db.pdb", count); }));
    EXPECT_EQ("File", Thrown([&] { LoadedDatabase missing(fs, "other.pdb", count); }));
    first.reset();
    EXPECT_EQ("none", Thrown([&] { LoadedDatabase again(fs, "db.pdb", count); }));
}

TEST(ReaderStream, ReadBigEndian) {
    const struct {
        const char* bytes;
        int n;
        std::int32_t value;
        const char* error;
    } rows[] = {
        {"00 01", 2, 1, "none"},
        {"FF FF", 2, 65535, "none"},
        {"12 34 56 78", 4, 0x12345678, "none"},
        {"7F FF FF FF", 4, 2147483647, "none"},
        {"80 00 00 00", 4, 0, "Format"},
        {"FF FF FF FF", 4, 0, "Format"},
        {"01 02 03", 4, 0, "Format"},
        {"01", 2, 0, "Format"},
        {"01 02 03", 3, 0, "Argument"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        fakes::MemoryFileSystem fs;
        fs.files["f"] = Hex("AA BB") + Hex(row.bytes);  // read from position 2
        TBuffStream stream(fs, "f");
        std::int32_t value = 0;
        EXPECT_EQ(row.error, Thrown([&] { value = ReadBigEndian(stream, 2, row.n); }));
        if (std::string(row.error) == "none") {
            EXPECT_EQ(row.value, value);
            EXPECT_EQ(2u + static_cast<unsigned>(row.n), stream.Position());
        }
    }
}

// count 4: system record n (numeric); record 1 n = 5; record 2 n = 7 but its Length
// (from the fourth offset, 300) runs past the end of the 126-byte file; record 3 starts
// beyond the end, so its Length is negative.
std::string PastTheEndFile() {
    return HeaderWithCount(4) + ListEntry(112) + ListEntry(116) + ListEntry(121) + ListEntry(300) +
           Hex("00 00  01 02 6E 00  01 01 02 06 00  01 01 02 08 00");
}

TEST(ReaderSelect, ARecordOf5121BytesReadsToItsLastByteAndOneOf5122IsRefused) {
    Loaded l(LayOut({Hex("01 02 6E 02 02 74"), TextEntry1(5118, 'x'), TextEntry1(5119, 'y')}));
    l.db->SelectRecord(1);
    const auto text = l.db->TextField(1);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(5118, 'x'), std::string(*text));
    EXPECT_EQ(5121u, l.db->SelectedContent().size());
    EXPECT_EQ("Limit", Thrown([&] { l.db->SelectRecord(2); }));
    EXPECT_EQ(1, l.db->SelectedIndex());
    EXPECT_EQ(std::string(5118, 'x'), std::string(*l.db->TextField(1)));
}

TEST(ReaderSelect, AFailedSelectionLeavesTheEarlierOneWhole) {
    const std::string file = LayOut({Hex("01 02 6E"), Hex("01 01 02 06"), Hex("01 01 02 08")});
    const struct {
        const char* what;
        bool shortRead;
        const char* error;
    } rows[] = {
        {"the read fails", false, "File"},
        {"the read comes short", true, "Format"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fakes::MemoryFileSystem memory;
        memory.files["db.pdb"] = file;
        fakes::FailingFileSystem fs(memory);
        fs.shortReads = row.shortRead;
        std::int32_t count = 0;
        // A window of 4 bytes holds record 1 alone, so record 2 must be read.
        LoadedDatabase db(fs, "db.pdb", count, 4);
        db.SelectRecord(1);
        fs.failAt = fs.operations + 1;
        EXPECT_EQ(row.error, Thrown([&] { db.SelectRecord(2); }));
        EXPECT_EQ(1, db.SelectedIndex());
        EXPECT_TRUE(SameBytes(Hex("01 01 02 06"), db.SelectedContent()));
        EXPECT_EQ(5, db.NumericField(0));
        db.SelectRecord(2);  // the fault has passed
        EXPECT_EQ(7, db.NumericField(0));
    }

    Loaded l(PastTheEndFile());
    l.db->SelectRecord(1);
    EXPECT_EQ("Format", Thrown([&] { l.db->SelectRecord(2); }));
    EXPECT_EQ("Argument", Thrown([&] { l.db->SelectRecord(4); }));
    EXPECT_EQ("Argument", Thrown([&] { l.db->SelectRecord(-1); }));
    EXPECT_EQ(1, l.db->SelectedIndex());
    EXPECT_EQ(5, l.db->NumericField(0));
}

// Records for the window tests: dictionary n (numeric) and t (text); record k (1 to 30)
// holds n = k and a text of (3k mod 17) letters, so records of 4 to 23 bytes lie across
// every window boundary. The last record ends the file.
std::vector<std::string> ScanRecords() {
    std::vector<std::string> records{Hex("01 02 6E 02 02 74")};
    for (int k = 1; k <= 30; ++k) {
        std::string r = Hex("01 01 02");
        r.push_back(static_cast<char>(k + 1));
        const std::size_t letters = static_cast<std::size_t>(3 * k % 17);
        if (letters > 0) r += TextEntry1(letters, static_cast<char>('a' + k % 26));
        records.push_back(r);
    }
    return records;
}

std::vector<int> Order(const char* which) {
    std::vector<int> order(30);
    std::iota(order.begin(), order.end(), 1);
    const std::string w = which;
    if (w == "backward") std::reverse(order.begin(), order.end());
    if (w == "random") order = {17, 3, 29, 30, 1, 12, 8, 22, 5, 26, 14, 2, 19, 10, 27,
                                 6, 24, 11, 30, 15, 4, 21, 9, 28, 13, 7, 18, 25, 16, 20, 23, 1};
    if (w == "again") order = {5, 5, 6, 5, 30, 30, 29, 1, 2, 1};
    return order;
}

TEST(ReaderWindow, EverySelectionReadsItsRecordWhateverTheWindowAndTheOrder) {
    const std::vector<std::string> records = ScanRecords();
    const std::string file = LayOut(records);
    const struct {
        std::size_t window;
        const char* order;
    } rows[] = {
        {1, "forward"},     // every record is larger than the window: read alone
        {16, "forward"},    // records larger and smaller than the window
        {24, "forward"},    {24, "backward"}, {24, "random"}, {24, "again"},
        {64, "forward"},    {64, "backward"}, {64, "random"}, {64, "again"},
        {100, "forward"},   {100, "random"},
        {4096, "forward"},  {4096, "random"},  // the whole file in one window
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.window) + "-byte window, " + row.order);
        fakes::MemoryFileSystem fs;
        fs.files["db.pdb"] = file;
        std::int32_t count = 0;
        LoadedDatabase db(fs, "db.pdb", count, row.window);
        for (const int k : Order(row.order)) {
            SCOPED_TRACE("record " + std::to_string(k));
            db.SelectRecord(k);
            ASSERT_TRUE(SameBytes(records[static_cast<std::size_t>(k)], db.SelectedContent()));
            EXPECT_EQ(k, db.NumericField(0));
        }
    }
}

TEST(ReaderWindow, AForwardScanReadsOncePerWindow) {
    const std::string file = LayOut(ScanRecords());
    // 328 bytes of header and list, the system record (7 bytes with its zero) and 476
    // bytes of user records.
    ASSERT_EQ(811u, file.size());
    // Each refill starts at most window / 16 bytes before the record it is for, and the
    // record that ends a window (at most 24 bytes) goes to the next: a refill moves on by
    // at least window - window / 16 - 24 bytes, so 476 bytes take at most 5 refills of
    // 128 bytes and 14 of 64. One read per record would be 30.
    const struct {
        std::size_t window;
        const char* order;
        long mostReads;  // while selecting every record in the order
    } rows[] = {
        {4096, "forward", 0},  // the load's one read brought the whole file
        {4096, "random", 0},
        {128, "forward", 5},
        {64, "forward", 14},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.window) + "-byte window, " + row.order);
        fakes::MemoryFileSystem memory;
        memory.files["db.pdb"] = file;
        fakes::FailingFileSystem counting(memory);  // never fails: counts the reads
        std::int32_t count = 0;
        LoadedDatabase db(counting, "db.pdb", count, row.window);
        const long before = counting.operations;
        for (const int k : Order(row.order)) db.SelectRecord(k);
        EXPECT_GE(row.mostReads, counting.operations - before);
        EXPECT_EQ(Order(row.order).back(), db.NumericField(0));
    }
}

TEST(ReaderWindow, AFileThatChangesOrAReadThatFailsMidScanKeepsTheSelection) {
    const std::vector<std::string> records = ScanRecords();
    const struct {
        const char* what;
        // "shrink": cut the file at record 20; "empty": cut to 0 bytes; "rewrite": the same
        // size with other bytes; "replace": another database under the name; "fail",
        // "short": the next read
        const char* fault;
        const char* error;
    } rows[] = {
        {"the file shrinks", "shrink", "Changed"},
        {"the file is cut to 0 bytes", "empty", "Changed"},
        {"the file is rewritten in place", "rewrite", "Changed"},
        {"another database replaces the file", "replace", "Changed"},
        {"a read fails", "fail", "File"},
        {"a read comes short", "short", "Format"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fakes::MemoryFileSystem memory;
        memory.files["db.pdb"] = LayOut(records);
        fakes::FailingFileSystem fs(memory);
        fs.shortReads = std::string(row.fault) == "short";
        std::int32_t count = 0;
        LoadedDatabase db(fs, "db.pdb", count, 64);
        for (int k = 1; k <= 10; ++k) db.SelectRecord(k);
        const std::size_t cut = 78 + 8 * 31 + 2 + std::accumulate(records.begin(), records.begin() + 20, std::size_t{0},
                                                                    [](std::size_t n, const std::string& r) { return n + r.size() + 1; });
        const std::string fault = row.fault;
        std::string& file = memory.files["db.pdb"];
        const bool changes = fault != "fail" && fault != "short";
        if (fault == "shrink")
            file.resize(cut);
        else if (fault == "empty")
            file.clear();
        else if (fault == "rewrite")
            for (std::size_t i = cut; i < file.size(); ++i) file[i] = static_cast<char>(file[i] ^ 0x5A);
        else if (fault == "replace")
            file = LayOut(std::vector<std::string>(records.rbegin(), records.rend()));
        else
            fs.failAt = fs.operations + 1;
        // The scan goes on from what the window holds until a selection has to read (for
        // a shrunk file: a read that reaches the cut).
        int failed = 0;
        for (int k = 11; k <= 30 && failed == 0; ++k) {
            const long before = fs.operations;
            const std::string error = Thrown([&] { db.SelectRecord(k); });
            if (error == "none") {
                if (!changes) {
                    EXPECT_EQ(before, fs.operations) << "record " << k << " was read and the fault did not strike";
                }
                ASSERT_TRUE(SameBytes(records[static_cast<std::size_t>(k)], db.SelectedContent()));
                continue;
            }
            EXPECT_EQ(row.error, error);
            failed = k;
        }
        ASSERT_LT(10, failed) << "no selection read the file";
        ASSERT_GT(21, failed) << "records that were cut off were selected";
        EXPECT_EQ(failed - 1, db.SelectedIndex());
        EXPECT_TRUE(SameBytes(records[static_cast<std::size_t>(failed - 1)], db.SelectedContent()));
        EXPECT_EQ(failed - 1, db.NumericField(0));
        if (changes) {
            // Every later read finds the file changed too; nothing of it is served.
            EXPECT_EQ("Changed", Thrown([&] { db.SelectRecord(30); }));
            EXPECT_EQ(failed - 1, db.SelectedIndex());
        } else {
            db.SelectRecord(30);  // the fault has passed
            EXPECT_TRUE(SameBytes(records[30], db.SelectedContent()));
            db.SelectRecord(failed);
            EXPECT_EQ(failed, db.NumericField(0));
        }
    }
}

// A selection that the window holds is served from the window; a column that refills
// the window, whole or failing part way (a read that fails, one that comes short and
// leaves other bytes in the window), must leave the selection's bytes, its fields and its
// entry listing as they were.
TEST(ReaderWindow, ASelectionOutlivesColumnsThatRefillTheWindow) {
    const std::vector<std::string> records = ScanRecords();
    const struct {
        const char* what;
        std::size_t window;
        const char* fault;  // "", "fail" or "short": the column's first read
    } rows[] = {
        {"24-byte window", 24, ""},
        {"64-byte window", 64, ""},
        {"a read of the column fails", 64, "fail"},
        {"a read of the column comes short", 64, "short"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fakes::MemoryFileSystem memory;
        memory.files["db.pdb"] = LayOut(records);
        fakes::FailingFileSystem fs(memory);
        std::int32_t count = 0;
        LoadedDatabase db(fs, "db.pdb", count, row.window);
        for (const int k : {1, 2}) {
            db.SelectRecord(k);
            const int entries = db.EntryCount();
            const std::string fault = row.fault;
            fs.shortReads = fault == "short";
            if (!fault.empty()) fs.failAt = fs.operations + 1;
            std::vector<std::int32_t> values(30);
            std::vector<unsigned char> present(30);
            int faultRecord = 0;
            const std::string error = Thrown([&] { db.NumericColumn(0, 1, 30, values.data(), present.data(), faultRecord); });
            if (fault.empty()) {
                ASSERT_EQ("none", error);
                for (int i = 0; i < 30; ++i) EXPECT_EQ(i + 1, values[static_cast<std::size_t>(i)]) << "record " << i + 1;
                std::string texts;
                EXPECT_EQ(QueryFault::kNone, db.TextColumn(1, 1, 30, [&](int, std::optional<std::string_view> t) {
                    if (t) texts += *t;
                }, faultRecord));
                EXPECT_FALSE(texts.empty());
            } else {
                EXPECT_NE("none", error);
                fs.failAt = 0;
            }
            EXPECT_EQ(k, db.SelectedIndex());
            ASSERT_TRUE(SameBytes(records[static_cast<std::size_t>(k)], db.SelectedContent()));
            EXPECT_EQ(k, db.NumericField(0));
            ASSERT_EQ(entries, db.EntryCount());
            EXPECT_EQ(k, db.EntryNumber(0));
            EXPECT_EQ(records[static_cast<std::size_t>(k)].substr(7), std::string(db.EntryText(1)));
        }
    }
}

TEST(ReaderSelect, AnEmptyRecordIsSelectedAndHoldsNothing) {
    Loaded l(PastTheEndFile());
    ASSERT_GT(0, l.db->Records()[3].Length());
    l.db->SelectRecord(1);
    l.db->SelectRecord(3);
    EXPECT_EQ(3, l.db->SelectedIndex());
    EXPECT_TRUE(l.db->SelectedContent().empty());
    EXPECT_FALSE(l.db->NumericField(0).has_value()) << "an empty record must not show the earlier one's fields";
}

// Dictionary n (numeric, 0), t (text, 1), b (bitmap, 2), m (numeric, 3); record 1 is the
// content given.
std::unique_ptr<Loaded> WithRecord(const std::string& content) {
    auto l = std::make_unique<Loaded>(LayOut({Hex("01 02 6E 02 02 74 03 02 62 01 02 6D"), content}));
    l->db->SelectRecord(1);
    return l;
}

TEST(ReaderFields, FindFieldWalksEntriesWithinTheRecord) {
    const struct {
        const char* what;
        const char* content;
        int id;
        const char* found;  // hex of the content found, "-" none, or an error class
    } rows[] = {
        {"second entry", "01 01 02 06 02 01 03 61 62", 1, "61 62"},
        {"first of two entries wins", "02 01 02 61 02 01 02 62", 1, "61"},
        {"bitmap sub-fields stepped over", "A2 01 02 02 A3 01 02 03 03 01 03 FF 00 01 01 02 08", 0, "08"},
        {"entry ID digit 0x00 is damage", "00 01 02 61 01 01 02 06", 0, "Format"},
        {"found before an entry ID digit 0x00", "01 01 02 06 00 01 02 61", 0, "06"},
        {"content of length 0", "02 01 01 01 01 02 06", 1, ""},
        {"not in the record", "01 01 02 06", 1, "-"},
        {"empty record content", "", 0, "-"},
        {"ID 224 entry", "E1 01 02 05", 224, "05"},
        {"found before a truncated entry", "01 01 02 06 02 01", 0, "06"},
        {"entry header runs past the record", "01 01 02 06 02 01", 1, "Format"},
        {"entry content runs past the record", "01 01 02 06 02 01 05 61 62", 1, "Format"},
        {"first length digit 0x00", "02 00 01 61 01 01 02 06", 0, "Format"},
        {"second length digit 0x00", "02 01 00 01 01 02 06", 0, "Format"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto l = WithRecord(Hex(row.content));
        std::optional<std::string_view> found;
        const std::string error = Thrown([&] { found = l->db->FindField(row.id); });
        const std::string expected = row.found;
        if (error != "none") {
            EXPECT_EQ(expected, error);
        } else if (!found) {
            EXPECT_EQ(expected, "-");
        } else {
            EXPECT_TRUE(SameBytes(Hex(expected), *found));
        }
    }
}

TEST(ReaderFields, NumericAndTextValuesKindsAndRanges) {
    const struct {
        const char* what;
        const char* content;
        bool numeric;  // NumericField, else TextField
        int id;
        const char* answer;  // the value (number or text), "-" none, or an error class
    } rows[] = {
        {"numeric 30", "01 01 03 01 1F", true, 0, "30"},
        {"numeric of length 0 reads 0", "01 01 01", true, 0, "0"},
        {"largest 32-bit number", "01 01 06 01 BD 78 61 AD", true, 0, "2147483647"},
        {"five digits 224 do not fit", "01 01 06 E1 E1 E1 E1 E1", true, 0, "Overflow"},
        {"a digit byte 0x00 is damage", "01 01 02 00", true, 0, "Format"},
        {"a digit byte 0x00 after others is damage", "01 01 04 02 00 05", true, 0, "Format"},
        // No writer puts 0x00 in a digit string: a value holding one is a damaged record,
        // not the negative number the digit -1 would spell.
        {"a last digit byte 0x00", "01 01 03 01 00", true, 0, "Format"},
        {"a first digit byte 0x00", "01 01 03 00 01", true, 0, "Format"},
        {"a digit 0x00 among five", "01 01 06 02 02 00 02 02", true, 0, "Format"},
        {"second numeric field", "01 01 02 06 04 01 03 02 4C", true, 3, "300"},
        {"numeric field not in the record", "01 01 02 06", true, 3, "-"},
        {"text cut at its first zero byte", "01 01 02 06 02 01 04 61 00 62", false, 1, "a"},
        {"text of length 0", "01 01 02 06 02 01 01", false, 1, ""},
        {"numeric query on a text field", "02 01 02 61", true, 1, "Kind"},
        {"numeric query on a bitmap field", "03 01 02 61", true, 2, "Kind"},
        {"text query on a numeric field", "01 01 02 06", false, 0, "Kind"},
        {"text query on a bitmap field", "03 01 02 61", false, 2, "Kind"},
        {"ID past the dictionary", "05 01 02 06", true, 4, "Argument"},
        {"negative ID", "01 01 02 06", false, -1, "Argument"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto l = WithRecord(Hex(row.content));
        std::string answer;
        const std::string error = Thrown([&] {
            if (row.numeric) {
                const auto v = l->db->NumericField(row.id);
                answer = v ? std::to_string(*v) : "-";
            } else {
                const auto t = l->db->TextField(row.id);
                answer = t ? std::string(*t) : "-";
            }
        });
        EXPECT_EQ(row.answer, error == "none" ? answer : error);
    }
}

// The queries of a record share one walk of its entries: whatever the order, and after
// other records were selected, each answers what a walk of its own from the record's
// start answers, faults and their words included (a damaged entry stops every walk
// that has not met its field before it).
TEST(ReaderFields, QueriesInAnyOrderAnswerAsTheirOwnWalk) {
    const char* contents[] = {
        "01 01 02 06 02 01 03 61 62 04 01 02 08",                      // n 5, t "ab", m 7
        "04 01 02 08 01 01 02 06 04 01 02 09 02 01 02 61 02 01 02 62",  // the first of each wins
        "01 01 02 06 00 01 02 61 04 01 02 08",                          // damaged after n
        "01 01 02 06 02 01 03 61 62 04 01",                             // cut after t
        "00 01 02 61 01 01 02 06",                                      // damaged first entry
        "02 01 02 7A",                                                  // t alone
        "04 01 02 00 01 01 06 E1 E1 E1 E1 E1",                          // m a 0x00 digit, n too large
        "",
    };
    const std::vector<std::vector<int>> orders = {{0, 1, 3}, {3, 1, 0}, {1, 3, 0, 1, 3, 0}, {3, 3, 0, 0}, {2, 1, 0, 3}};
    // One query: what it answers, the value or the fault's words, as text.
    const auto ask = [](const LoadedDatabase& db, int id) {
        std::string out;
        QueryFault f;
        if (id == 1) {
            std::string_view text;
            f = db.TryTextField(id, text);
            if (f == QueryFault::kNone) return "text " + std::string(text);
        } else {
            std::int32_t value = 0;
            f = db.TryNumericField(id, value);
            if (f == QueryFault::kNone) return "number " + std::to_string(value);
        }
        db.DescribeFault(f, id, id == 1 ? fkString : fkNumeric, db.SelectedIndex(), out);
        return out;
    };
    std::vector<std::string> all;
    for (const char* c : contents) all.push_back(Hex(c));
    std::vector<std::string> layout{Hex("01 02 6E 02 02 74 03 02 62 01 02 6D")};
    layout.insert(layout.end(), all.begin(), all.end());
    Loaded shared(LayOut(layout));
    for (const auto& order : orders) {
        for (std::size_t r = 0; r < all.size(); ++r) {
            const int record = static_cast<int>(r) + 1;
            SCOPED_TRACE("record " + std::to_string(record) + ": " + contents[r]);
            shared.db->SelectRecord(record);
            for (const int id : order) {
                Loaded fresh(LayOut(layout));
                fresh.db->SelectRecord(record);
                EXPECT_EQ(ask(*fresh.db, id), ask(*shared.db, id)) << "field " << id;
            }
        }
    }
}

}  // namespace

// ColumnExportsTest.cpp - PDBgetNumColumn and PDBgetStrColumn in this process, on fake
// platform services: the values and their presence, the texts and their offsets, the
// buffer rule with canaries, every code in its order, the damaged record named, and the
// selection left as it was.
#include "FakeLibrary.hpp"
#include "Fakes.hpp"
#include "ReaderFixtures.hpp"
#include "TestSupport.hpp"

#include "database/PdbReader.hpp"
#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace quillforge;
using namespace quillforge::test;

namespace {

// Runs columns along two paths. The ColumnExports tests load a small file whose bytes are spelled
// out, call the exports and check codes, values, offsets and error texts against numbers worked
// out by hand. ColumnWalk goes below the exports to LoadedDatabase: it first asks each record of a
// mixed file on its own, then reads columns from each starting record under several window sizes
// and requires the same answers. Output arrays are filled with marker values beforehand, so a
// write beyond the answer shows. The exports act on one process-wide state, so a file must be
// loaded before a column is asked for.
constexpr int kCanary = 0x5A5A5A5A;
// Neither 0 nor 1, the two answers a presence byte can hold, so a presence byte nobody wrote
// cannot pass for an answer.
constexpr unsigned char kFill = 0xA5;

// Fields n (numeric) and t (text). Record 1: n 30, t "ab"; record 2: t "c" alone;
// record 3: empty; record 4: t "xyz" before n 3375; record 5: n 30, then a text entry
// that runs past the record; record 6: n holding the byte 0x00.
std::string ColumnsFile() {
    // Numbers and lengths are written in digits of base 225, each stored as digit + 1, and an
    // entry's type byte is the field ID + 1. So 01 01 02 1F is field 0, length 1, value 0x1F - 1 =
    // 30, and 10 01 is 15 * 225 + 0 = 3375. The first record is the dictionary, where a field's
    // place gives its ID: n is 0 and t is 1.
    return LayOut({Hex("01 02 6E 02 02 74"), Hex("01 01 02 1F 02 01 03 61 62"), Hex("02 01 02 63"), "",
                   Hex("02 01 04 78 79 7A 01 01 03 10 01"), Hex("01 01 02 1F 02 01 09 61"), Hex("01 01 02 00")});
}

// Must be read straight after the call under test, because a later call that succeeds leaves this
// text empty.
std::string LastError() {
    char text[512];
    PDBgetLastError(text, sizeof text);
    return text;
}

class ColumnExports : public FakeLibraryTest {
protected:
    void SetUp() override {
        // The base goes first: it puts the fake services in place, and PDBload then finds db.pdb
        // among the files in memory. The base's TearDown closes the database again, so the tests
        // need not.
        FakeLibraryTest::SetUp();
        fake.files.files["db.pdb"] = ColumnsFile();
        ASSERT_EQ(0, PDBload("db.pdb"));
    }
};

TEST_F(ColumnExports, NumbersWithTheirPresenceAndTheSelectionUntouched) {
    ASSERT_EQ(0, PDBgetRecord(2));
    // One element more than the five asked for. The sixth must keep its marker, which shows that
    // the export stops at the count.
    std::vector<int> values(6, kCanary);
    std::vector<unsigned char> present(6, kFill);
    ASSERT_EQ(0, PDBgetNumColumn(0, 1, 5, values.data(), present.data())) << LastError();
    EXPECT_EQ((std::vector<int>{30, 0, 0, 3375, 30, kCanary}), values);
    EXPECT_EQ((std::vector<unsigned char>{1, 0, 0, 1, 1, kFill}), present);
    EXPECT_EQ("", LastError());
    // Record 2 is still the selected one, its content as it was.
    EXPECT_EQ(2, frame::State().currentRecordIndex);
    // Record 2 has no n, so 17 here proves that the column's walk over records 1 to 5 left neither
    // record 1's 30 nor a later value behind as the selected content.
    int v = kCanary;
    EXPECT_EQ(17, PDBgetNumField("n", &v));
    char text[8];
    EXPECT_EQ(0, PDBgetStrFieldEx("t", text, sizeof text, nullptr));
    EXPECT_STREQ("c", text);
}

TEST_F(ColumnExports, TextsOneAfterAnotherWithTheirOffsets) {
    ASSERT_EQ(0, PDBgetRecord(1));
    // The length is given because the text holds zero bytes, at which a plain literal would be
    // cut. "ab", "c" and "xyz" with a zero byte each take 3 + 2 + 4 = 9 bytes.
    const std::string expected("ab\0c\0xyz\0", 9);
    // Sizes around the 9 bytes needed: an exact fit, ample room, one byte short, and far too
    // small.
    const struct {
        int size;
        int code;
    } rows[] = {{9, 0}, {64, 0}, {8, 34}, {1, 34}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        // Eight guard bytes stand on either side of the buffer handed to the export, so a write
        // before its start or past the stated size is seen in both the accepted and the refused
        // cases.
        std::vector<unsigned char> area(static_cast<std::size_t>(row.size) + 16, kFill);
        std::vector<int> offsets(5, kCanary);
        int length = -1;
        char* buffer = reinterpret_cast<char*>(area.data() + 8);
        ASSERT_EQ(row.code, PDBgetStrColumn(1, 1, 4, buffer, row.size, offsets.data(), &length));
        // The needed length is answered on a refusal too, so a caller can try a small buffer, read
        // 9 from here and come back with enough room.
        EXPECT_EQ(9, length);
        EXPECT_EQ(kCanary, offsets[4]);
        for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(kFill, area[i]);
        for (std::size_t i = 8 + static_cast<std::size_t>(row.size); i < area.size(); ++i) EXPECT_EQ(kFill, area[i]);
        if (row.code != 0) {
            EXPECT_NE("", LastError());
            continue;
        }
        EXPECT_EQ(expected, std::string(buffer, 9));
        // Record 3 has no t, so its offset is -1 and it takes no byte of the buffer: "c" starts at
        // 3 and ends with its zero byte at 4, and "xyz" follows at 5.
        EXPECT_EQ((std::vector<int>{0, 3, -1, 5, kCanary}), offsets);
    }
    EXPECT_EQ(1, frame::State().currentRecordIndex);
}

TEST_F(ColumnExports, CodesInTheirOrder) {
    int values[8];
    unsigned char present[8];
    char buffer[64];
    int offsets[8];
    int length = 0;
    // Both helpers pass valid pointers and enough room, so a refusal through them comes from the
    // field, the range or the records. Rows about null pointers and sizes call the exports
    // directly.
    const auto num = [&](int field, int first, int count) { return PDBgetNumColumn(field, first, count, values, present); };
    const auto str = [&](int field, int first, int count) {
        return PDBgetStrColumn(field, first, count, buffer, sizeof buffer, offsets, &length);
    };
    // Some rows break two rules at once to pin the order of the checks: a text field with null
    // values answers 9, so the kind comes before the pointers, and null values with first record 0
    // answer 34, so the pointers come before the range. First record 7 passes with count 0, one
    // past the last record, but not with count 1. Record 5's damage at byte 4 stops the text
    // column, while a numeric column finds n at byte 0 and does not reach it.
    const struct {
        const char* what;
        int code;
        std::function<int()> call;
        const char* text;  // a part of the last error text
    } rows[] = {
        {"numbers of a text field", 9, [&] { return num(1, 1, 2); }, "field 't' is not numeric"},
        {"texts of a numeric field", 7, [&] { return str(0, 1, 2); }, "field 'n' is not a text field"},
        {"field ID below 0", 32, [&] { return num(-1, 1, 1); }, "field ID -1"},
        {"field ID past the fields", 32, [&] { return str(2, 1, 1); }, "field ID 2"},
        {"the kind before the pointers", 9, [&] { return PDBgetNumColumn(1, 1, 1, nullptr, present); }, "not numeric"},
        {"values null", 34, [&] { return PDBgetNumColumn(0, 1, 1, nullptr, present); }, "null"},
        {"present null", 34, [&] { return PDBgetNumColumn(0, 1, 1, values, nullptr); }, "null"},
        {"buffer null", 34, [&] { return PDBgetStrColumn(1, 1, 1, nullptr, 8, offsets, &length); }, "null"},
        {"buffer size 0", 34, [&] { return PDBgetStrColumn(1, 1, 1, buffer, 0, offsets, &length); }, "null"},
        {"offsets null", 34, [&] { return PDBgetStrColumn(1, 1, 1, buffer, 8, nullptr, &length); }, "null"},
        {"pointers before the range", 34, [&] { return PDBgetNumColumn(0, 0, 1, nullptr, present); }, "null"},
        {"first record 0", 19, [&] { return num(0, 0, 1); }, "user records are 1 to 6"},
        {"first record past the records", 19, [&] { return num(0, 7, 1); }, "from record 7"},
        {"count past the records", 19, [&] { return str(1, 6, 2); }, "of 2 records from record 6"},
        {"count below 0", 19, [&] { return num(0, 1, -1); }, "of -1 records"},
        {"an empty column at the end", 0, [&] { return num(0, 7, 0); }, ""},
        {"numbers up to the damage are whole", 0, [&] { return num(0, 1, 5) + (values[4] == 30 ? 0 : 100); }, ""},
        {"a text after a damaged entry", 18, [&] { return str(1, 1, 5); }, "record 5's field entry runs past the end of the record at byte 4"},
        {"a number with the byte 0x00", 17, [&] { return num(0, 5, 2); },
         "record 6's field 'n' holds the byte 0x00, which is not a digit at byte 3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.code, row.call());
        // Fetched after the call has returned. The rows with code 0 follow refused ones, so their
        // empty text shows that a success clears the earlier error.
        const std::string text = LastError();
        if (row.code == 0)
            EXPECT_EQ("", text);
        else
            EXPECT_NE(std::string::npos, text.find(row.text)) << text;
    }
    EXPECT_EQ(0, frame::State().currentRecordIndex) << "no column selects a record";
}

TEST_F(ColumnExports, Utf8TextsAreConvertedOneAfterAnother) {
    fake.files.files["w.pdb"] = LayOut({Hex("02 02 74"), Hex("01 01 05 63 61 66 E9"), Hex("01 01 03 61 62")});
    // A load is refused while another database is open, so the fixture's file has to be closed
    // before w.pdb can be loaded.
    ASSERT_EQ(0, PDBclose());
    ASSERT_EQ(0, PDBload("w.pdb"));
    ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_REPLACE));
    char buffer[16];
    int offsets[2] = {kCanary, kCanary};
    int length = 0;
    ASSERT_EQ(0, PDBgetStrColumn(0, 1, 2, buffer, sizeof buffer, offsets, &length)) << LastError();
    // The stored byte 0xE9 becomes the two bytes C3 A9, so "café" takes 5 bytes and its zero byte,
    // and "ab" takes 3: 9 in all, although the stored texts with their zero bytes would need 8.
    EXPECT_EQ(9, length);
    EXPECT_EQ(std::string("caf\xC3\xA9\0ab\0", 9), std::string(buffer, 9));
    EXPECT_EQ(0, offsets[0]);
    EXPECT_EQ(6, offsets[1]);
    // Eight bytes would hold the stored texts but not the converted ones, so the room must be
    // measured after the conversion.
    EXPECT_EQ(34, PDBgetStrColumn(0, 1, 2, buffer, 8, offsets, &length));
    EXPECT_EQ(9, length);
}

// --- the columns against each record's own queries ---------------------------------------

// An entry of field id with content.
std::string Entry(int id, const std::string& content) {
    // Type byte, then the length as two base-225 digits, each one higher than its digit: 5 bytes
    // of content give 01 06, and 300 bytes give 02 4C (1 * 225 + 75). The id may be at most 254,
    // or the type byte would wrap round.
    std::string e(1, static_cast<char>(id + 1));
    e.push_back(static_cast<char>(content.size() / 225 + 1));
    e.push_back(static_cast<char>(content.size() % 225 + 1));
    return e + content;
}

// Fields n (numeric, 0), t (text, 1), m (numeric, 2). The records mix what a column
// meets: numbers of 0 to 5 digits, one that overflows, digits of 0x00; texts of 0 to 20
// bytes, cut by a zero byte, with bytes over 0x80; fields absent, repeated, after other
// IDs; empty records; and damage: a type byte 0x00, a length digit 0x00, an entry past
// the record, a head cut short. The last record holds more than 5,121 bytes.
std::vector<std::string> MixedRecords() {
    std::vector<std::string> r{Hex("01 02 6E 02 02 74 01 02 6D")};
    // Read as digits, 02 01 is 1 * 225 + 0 = 225, 10 E1 is 15 * 225 + 224 = 3599, and E1 E1 E1 is
    // 225 to the third less 1. Five digits with a first digit of 1 or more already exceed 32 bits,
    // since 225 to the fourth is 2,562,890,625.
    const std::string numbers[] = {"",
                                   Hex("01"),
                                   Hex("0F"),
                                   Hex("02 01"),
                                   Hex("10 E1"),
                                   Hex("02 02 02"),
                                   Hex("E1 E1 E1"),
                                   Hex("FF 02"),
                                   Hex("02 02 02 02"),
                                   Hex("09 E1 E1 E1 E1"),
                                   Hex("FF FF FF FF FF"),
                                   Hex("02 00 02"),
                                   Hex("00 05"),
                                   Hex("03 04 05 00 02")};
    const std::string letters = "abcdefghijklmnopqrstu";
    // The 14 numbers, 21 text lengths and 6 record shapes all come round evenly in 42 steps, so
    // each number and each length is generated equally often. Step k becomes user record k + 1,
    // because the dictionary already stands at index 0.
    for (int k = 0; k < 42; ++k) {
        const std::string& n = numbers[static_cast<std::size_t>(k) % std::size(numbers)];
        std::string text = letters.substr(0, static_cast<std::size_t>(k % 21));
        // The zero byte goes into the middle of the text, so there are bytes behind it which an
        // answer cut at the zero byte must not show.
        if (k % 7 == 3 && !text.empty()) text[text.size() / 2] = '\0';
        if (k % 5 == 4 && !text.empty()) text[0] = static_cast<char>(0xE9);
        std::string record;
        switch (k % 6) {
            case 0: record = Entry(0, n) + Entry(1, text) + Entry(2, n); break;
            case 1: record = Entry(1, text) + Entry(2, n); break;
            // Field 0 stands here twice, with n first and 4 after it, and an entry of an ID
            // outside the dictionary leads the record. A column has to step over the stranger and
            // treat the repetition as the single query does.
            case 2: record = Entry(7, "zz") + Entry(2, n) + Entry(0, n) + Entry(0, Hex("05")) + Entry(1, text); break;
            case 3: record = Entry(0, n) + Entry(1, text) + Entry(1, "later"); break;
            case 4: record = k % 4 == 0 ? std::string() : Entry(5, text); break;
            default: record = Entry(0, n) + Entry(1, text) + Entry(2, Hex("02 03")); break;
        }
        // Damage now and then, after the first entry or at the start.
        if (k == 8) record = Hex("00 01 02 41") + record;
        if (k == 17) record = Entry(0, n) + Hex("02 00 02 41 41");
        // This damage follows the entries of all three fields, so a query that stops at its
        // field's first entry does not meet it. The damage in steps 17, 29 and 35 lies before at
        // least one field that is then searched for in vain.
        if (k == 23) record += Hex("03 01 09 41");
        if (k == 29) record = Entry(1, text) + Hex("03 01");
        if (k == 35) record = Entry(0, n) + Hex("02");
        r.push_back(record);
    }
    // The entry takes 4 bytes, so the record has 5,124. The column must refuse it as a selection
    // does, even though field 0 could be read from its first bytes.
    r.push_back(Entry(0, Hex("03")) + std::string(5120, 'x'));
    return r;
}

// One record's own answer to a query of a field, as the column must give it.
struct Answer {
    std::string thrown = "none";  // SelectRecord's
    QueryFault fault = QueryFault::kNone;
    std::int32_t value = 0;
    std::string text;
    std::string words;  // DescribeFault's, for a fault
};

// Turns an exception into text so that a selection and a column can be compared with EXPECT_EQ.
// LimitError is caught first and reduced to one word, so for it the kind is compared and not the
// message.
std::string ThrownBy(const std::function<void()>& call) {
    try {
        call();
        return "none";
    } catch (const LimitError&) {
        return "Limit";
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(ColumnWalk, EveryColumnAnswersAsEachRecordsOwnQueryWhateverTheWindow) {
    const std::vector<std::string> records = MixedRecords();
    const std::string file = LayOut(records);
    // Counts the dictionary too, so user records run from 1 to n - 1 and element 0 of the answers
    // stays unused.
    const int n = static_cast<int>(records.size());
    const struct {
        int field;
        FieldKind kind;
    } fields[] = {{0, fkNumeric}, {1, fkString}, {2, fkNumeric}};
    // With the small windows an entry or its head can lie across a window's edge, while the large
    // ones hold several records at once. The answers must not depend on which of these happens.
    for (const std::size_t window : {std::size_t{16}, std::size_t{24}, std::size_t{37}, std::size_t{64},
                                     std::size_t{100}, std::size_t{1000}, TBuffStream::kWindowSize}) {
        SCOPED_TRACE(std::to_string(window) + "-byte window");
        fakes::MemoryFileSystem fs;
        fs.files["db.pdb"] = file;
        std::int32_t count = 0;
        LoadedDatabase db(fs, "db.pdb", count, window);
        for (const auto& field : fields) {
            SCOPED_TRACE("field " + std::to_string(field.field));
            std::vector<Answer> own(static_cast<std::size_t>(n));
            for (int k = 1; k < n; ++k) {
                Answer& a = own[static_cast<std::size_t>(k)];
                // A record that cannot be selected keeps its exception's text and is not queried,
                // since the selection would still be an earlier record's.
                a.thrown = ThrownBy([&] { db.SelectRecord(k); });
                if (a.thrown != "none") continue;
                std::string_view text;
                a.fault = field.kind == fkNumeric ? db.TryNumericField(field.field, a.value)
                                                  : db.TryTextField(field.field, text);
                // Copied, because the text has to last through the selections that follow and the
                // comparison made much later.
                a.text = std::string(text);
                if (a.fault != QueryFault::kNone && a.fault != QueryFault::kAbsent)
                    db.DescribeFault(a.fault, field.field, field.kind, k, a.words);
            }
            // Any selection would do as a witness. It is made after the single queries, which move
            // the selection, and its content is copied to be compared after each column.
            db.SelectRecord(3);
            const std::string selected(db.SelectedContent());
            for (int first = 1; first < n; ++first) {
                SCOPED_TRACE("from record " + std::to_string(first));
                // The column always runs to the last record, so moving the start by one places
                // each record once at the head of a column and otherwise behind others.
                const int span = n - first;
                std::vector<std::int32_t> values(static_cast<std::size_t>(span), kCanary);
                std::vector<unsigned char> present(static_cast<std::size_t>(span), kFill);
                std::vector<std::optional<std::string>> texts(static_cast<std::size_t>(span));
                int faultRecord = -1;
                QueryFault fault = QueryFault::kNone;
                const std::string thrown = ThrownBy([&] {
                    if (field.kind == fkNumeric)
                        fault = db.NumericColumn(field.field, first, span, values.data(), present.data(), faultRecord);
                    else
                        fault = db.TextColumn(
                            field.field, first, span,
                            [&](std::size_t i, std::optional<std::string_view> t) {
                                // Copied inside the callback, since the comparison happens after
                                // the walk is over. An absent text stays nullopt, apart from a
                                // text that is present but empty.
                                texts[i] = t ? std::optional<std::string>(std::string(*t)) : std::nullopt;
                            },
                            faultRecord);
                });
                std::string words;
                // The words are made from faultRecord, so they agree with the record's own words
                // only if the column names the right record.
                if (thrown == "none" && fault != QueryFault::kNone)
                    db.DescribeFault(fault, field.field, field.kind, faultRecord, words);
                // The first record that stops the column decides its answer; every record
                // before it answers as its own query.
                int k = first;
                for (; k < n; ++k) {
                    const Answer& a = own[static_cast<std::size_t>(k)];
                    const auto i = static_cast<std::size_t>(k - first);
                    if (a.thrown != "none") {
                        EXPECT_EQ(a.thrown, thrown);
                        break;
                    }
                    if (a.fault != QueryFault::kNone && a.fault != QueryFault::kAbsent) {
                        EXPECT_EQ("none", thrown);
                        EXPECT_EQ(a.fault, fault) << "record " << k;
                        EXPECT_EQ(k, faultRecord);
                        EXPECT_EQ(a.words, words);
                        if (field.kind == fkNumeric) {
                            // The record at fault gets 0 and "not present" instead of keeping what
                            // the caller's arrays held, and the element after it is not touched.
                            EXPECT_EQ(0, values[i]);
                            EXPECT_EQ(0, present[i]);
                            if (i + 1 < values.size()) {
                                EXPECT_EQ(kCanary, values[i + 1]) << "nothing after the fault";
                            }
                        }
                        break;
                    }
                    const bool has = a.fault == QueryFault::kNone;
                    if (field.kind == fkNumeric) {
                        EXPECT_EQ(has ? a.value : 0, values[i]) << "record " << k;
                        EXPECT_EQ(has ? 1 : 0, present[i]) << "record " << k;
                    } else {
                        EXPECT_EQ(has, texts[i].has_value()) << "record " << k;
                        if (has && texts[i]) {
                            EXPECT_EQ(a.text, *texts[i]) << "record " << k;
                        }
                    }
                }
                if (k == n) {
                    EXPECT_EQ("none", thrown);
                    EXPECT_EQ(QueryFault::kNone, fault);
                }
                // Asserted rather than expected: once the selection has moved, later columns would
                // repeat the same failure many times over.
                ASSERT_EQ(3, db.SelectedIndex());
                ASSERT_EQ(selected, std::string(db.SelectedContent())) << "the selection is left as it was";
            }
        }
    }
}

TEST(ColumnExportsModes, NotLoadedAnswers22) {
    fakes::FakePlatform fake;
    // These steps replace the fixture, which would load a database: the columns are to be asked
    // while the library is closed.
    frame::UsePlatform(fake.Services());
    frame::LibraryStartup();
    int values[1];
    unsigned char present[1];
    char buffer[8];
    int offsets[1];
    EXPECT_EQ(22, PDBgetNumColumn(0, 1, 1, values, present));
    EXPECT_EQ(22, PDBgetStrColumn(0, 1, 1, buffer, 8, offsets, nullptr));
    ASSERT_EQ(0, PDBopen("b", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBaddNumField("n", 1));
    // The database is now open for writing and has a numeric field 0, yet the answer is still 22.
    // For the text column that also puts the mode check before the kind check, which would have
    // answered 7.
    EXPECT_EQ(22, PDBgetNumColumn(0, 1, 1, values, present));
    EXPECT_EQ(22, PDBgetStrColumn(0, 1, 1, buffer, 8, offsets, nullptr));
    PDBclose();
    // The fake services are local to this test, so the library must be turned away from them
    // before they go out of scope.
    frame::UsePlatform(platform::SystemPlatform());
}

}  // namespace

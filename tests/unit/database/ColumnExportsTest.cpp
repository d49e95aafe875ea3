// ColumnExportsTest.cpp - PDBgetNumColumn and PDBgetStrColumn in this process, on fake
// platform services: the values and their presence, the texts and their offsets, the
// buffer rule with canaries, every code in its order, the damaged record named, and the
// selection left as it was.
#include "FakeLibrary.hpp"
#include "Fakes.hpp"
#include "ReaderFixtures.hpp"
#include "TestSupport.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace quillforge;
using namespace quillforge::test;

namespace {

constexpr int kCanary = 0x5A5A5A5A;
constexpr unsigned char kFill = 0xA5;

// Fields n (numeric) and t (text). Record 1: n 30, t "ab"; record 2: t "c" alone;
// record 3: empty; record 4: t "xyz" before n 3375; record 5: n 30, then a text entry
// that runs past the record; record 6: n holding the byte 0x00.
std::string ColumnsFile() {
    return LayOut({Hex("01 02 6E 02 02 74"), Hex("01 01 02 1F 02 01 03 61 62"), Hex("02 01 02 63"), "",
                   Hex("02 01 04 78 79 7A 01 01 03 10 01"), Hex("01 01 02 1F 02 01 09 61"), Hex("01 01 02 00")});
}

std::string LastError() {
    char text[512];
    PDBgetLastError(text, sizeof text);
    return text;
}

class ColumnExports : public FakeLibraryTest {
protected:
    void SetUp() override {
        FakeLibraryTest::SetUp();
        fake.files.files["db.pdb"] = ColumnsFile();
        ASSERT_EQ(0, PDBload("db.pdb"));
    }
};

TEST_F(ColumnExports, NumbersWithTheirPresenceAndTheSelectionUntouched) {
    ASSERT_EQ(0, PDBgetRecord(2));
    std::vector<int> values(6, kCanary);
    std::vector<unsigned char> present(6, kFill);
    ASSERT_EQ(0, PDBgetNumColumn(0, 1, 5, values.data(), present.data())) << LastError();
    EXPECT_EQ((std::vector<int>{30, 0, 0, 3375, 30, kCanary}), values);
    EXPECT_EQ((std::vector<unsigned char>{1, 0, 0, 1, 1, kFill}), present);
    EXPECT_EQ("", LastError());
    // Record 2 is still the selected one, its content as it was.
    EXPECT_EQ(2, frame::State().currentRecordIndex);
    int v = kCanary;
    EXPECT_EQ(17, PDBgetNumField("n", &v));
    char text[8];
    EXPECT_EQ(0, PDBgetStrFieldEx("t", text, sizeof text, nullptr));
    EXPECT_STREQ("c", text);
}

TEST_F(ColumnExports, TextsOneAfterAnotherWithTheirOffsets) {
    ASSERT_EQ(0, PDBgetRecord(1));
    const std::string expected("ab\0c\0xyz\0", 9);
    const struct {
        int size;
        int code;
    } rows[] = {{9, 0}, {64, 0}, {8, 34}, {1, 34}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        std::vector<unsigned char> area(static_cast<std::size_t>(row.size) + 16, kFill);
        std::vector<int> offsets(5, kCanary);
        int length = -1;
        char* buffer = reinterpret_cast<char*>(area.data() + 8);
        ASSERT_EQ(row.code, PDBgetStrColumn(1, 1, 4, buffer, row.size, offsets.data(), &length));
        EXPECT_EQ(9, length);
        EXPECT_EQ(kCanary, offsets[4]);
        for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(kFill, area[i]);
        for (std::size_t i = 8 + static_cast<std::size_t>(row.size); i < area.size(); ++i) EXPECT_EQ(kFill, area[i]);
        if (row.code != 0) {
            EXPECT_NE("", LastError());
            continue;
        }
        EXPECT_EQ(expected, std::string(buffer, 9));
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
    const auto num = [&](int field, int first, int count) { return PDBgetNumColumn(field, first, count, values, present); };
    const auto str = [&](int field, int first, int count) {
        return PDBgetStrColumn(field, first, count, buffer, sizeof buffer, offsets, &length);
    };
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
        const std::string text = LastError();
        if (row.code == 0)
            EXPECT_EQ("", text);
        else
            EXPECT_NE(std::string::npos, text.find(row.text)) << text;
    }
    EXPECT_EQ(0, frame::State().currentRecordIndex) << "no column selects a record";
}

TEST(ColumnExportsModes, NotLoadedAnswers22) {
    fakes::FakePlatform fake;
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
    EXPECT_EQ(22, PDBgetNumColumn(0, 1, 1, values, present));
    EXPECT_EQ(22, PDBgetStrColumn(0, 1, 1, buffer, 8, offsets, nullptr));
    PDBclose();
    frame::UsePlatform(platform::SystemPlatform());
}

}  // namespace

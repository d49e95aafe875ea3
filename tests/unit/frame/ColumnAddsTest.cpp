// ColumnAddsTest.cpp - PDBaddColumns in this process, on fake platform services: the same
// file as the field adds, record for record, batches mixed with single records; every
// refusal adds nothing (a bad value late in a batch drops the records before it too) and
// names the record and field; texts through the UTF-8 mode.
#include "FakeLibrary.hpp"
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace quillforge;
using ::testing::HasSubstr;

namespace {

std::string LastError() {
    char text[1024];
    PDBgetLastError(text, sizeof text);
    return text;
}

// Columns as a host holds them: the numbers and the offsets of every column one after
// another, the texts in one buffer.
struct Batch {
    int count = 0;
    std::vector<int> ids;
    std::vector<int> values;
    std::vector<int> offsets;
    std::string texts;

    Batch(int records, std::vector<int> fieldIds) : count(records), ids(std::move(fieldIds)) {
        values.assign(ids.size() * static_cast<std::size_t>(count), 0);
        offsets.assign(ids.size() * static_cast<std::size_t>(count), 0);
    }
    std::size_t At(int column, int record) const { return static_cast<std::size_t>(column * count + record); }
    void Number(int column, int record, int value) { values[At(column, record)] = value; }
    void Text(int column, int record, const std::string& text) {
        offsets[At(column, record)] = static_cast<int>(texts.size());
        texts += text;
        texts += '\0';
    }
    void Absent(int column, int record) { offsets[At(column, record)] = -1; }
    int Add() const {
        return PDBaddColumns(count, static_cast<int>(ids.size()), ids.data(), values.data(), offsets.data(),
                             texts.data(), static_cast<int>(texts.size()));
    }
};

class ColumnAdds : public test::FakeLibraryTest {
protected:
    void TearDown() override {
        PDBsetTextEncoding(QF_TEXT_WINDOWS_1252, QF_UNMAPPABLE_REFUSE);
        FakeLibraryTest::TearDown();
    }
    // Fields id (0, number), name (1, text), qty (2, number), photo (3, bitmap).
    void Open(const char* file) {
        ASSERT_EQ(0, PDBopen(file, "ABCD", "DATA", "Db"));
        ASSERT_EQ(0, PDBdefineField("id", QF_KIND_NUMBER));
        ASSERT_EQ(0, PDBdefineField("name", QF_KIND_TEXT));
        ASSERT_EQ(0, PDBdefineField("qty", QF_KIND_NUMBER));
        ASSERT_EQ(0, PDBdefineField("photo", QF_KIND_BITMAP));
    }
    std::size_t Records() { return frame::State().build->Records().size(); }
};

// The record i of the reference: numbers of one to five digits, texts of 0 to 300 bytes,
// qty left out of every third record and name of every fifth, photo (a text) in some.
struct Row {
    int id, qty;
    std::string name, photo;
    bool hasName, hasQty, hasPhoto;
};
Row RowOf(int i) {
    const int big[] = {0, 14, 15, 3374, 3375, 759374, 759375, 2147483647};
    return Row{i % 8 == 7 ? big[7] : big[i % 8] + i, (7 * i) % 50000, std::string(static_cast<std::size_t>(i * 37 % 301), 'a' + i % 26),
               "p" + std::to_string(i), i % 5 != 0, i % 3 != 0, i % 4 == 1};
}

TEST_F(ColumnAdds, BatchesWriteTheSameFileAsTheFieldAdds) {
    constexpr int kRecords = 700;
    Open("adds");
    for (int i = 0; i < kRecords; ++i) {
        const Row r = RowOf(i);
        ASSERT_EQ(0, PDBaddNumField("id", r.id));
        if (r.hasName) {
            ASSERT_EQ(0, PDBaddStrField("name", r.name.c_str()));
        }
        if (r.hasQty) {
            ASSERT_EQ(0, PDBaddNumField("qty", r.qty));
        }
        if (r.hasPhoto) {
            ASSERT_EQ(0, PDBaddStrField("photo", r.photo.c_str()));
        }
        ASSERT_EQ(0, PDBaddRecord());
    }
    ASSERT_EQ(0, PDBbuild());
    ASSERT_EQ(0, PDBclose());

    // The same records as three batches of different shapes and one record of field adds.
    Open("columns");
    const auto batchOf = [](int first, int count) {
        Batch b(count, {0, 1, 2, 3});
        for (int i = 0; i < count; ++i) {
            const Row r = RowOf(first + i);
            b.Number(0, i, r.id);
            if (r.hasName) b.Text(1, i, r.name); else b.Absent(1, i);
            if (r.hasQty) b.Number(2, i, r.qty); else b.Absent(2, i);
            if (r.hasPhoto) b.Text(3, i, r.photo); else b.Absent(3, i);
        }
        return b;
    };
    ASSERT_EQ(0, batchOf(0, 1).Add());
    ASSERT_EQ(0, batchOf(1, 400).Add()) << LastError();
    const Row r = RowOf(401);
    ASSERT_EQ(0, PDBaddNumField("id", r.id));
    ASSERT_EQ(0, PDBaddStrField("name", r.name.c_str()));
    ASSERT_EQ(0, PDBaddNumField("qty", r.qty));
    ASSERT_EQ(0, PDBaddStrField("photo", r.photo.c_str()));
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(0, batchOf(402, kRecords - 402).Add()) << LastError();
    ASSERT_EQ(0, PDBaddColumns(0, 0, nullptr, nullptr, nullptr, nullptr, 0));  // nothing to add
    EXPECT_EQ(static_cast<std::size_t>(kRecords), Records());
    ASSERT_EQ(0, PDBbuild());
    ASSERT_EQ(0, PDBclose());
    EXPECT_TRUE(test::SameBytes(fake.files.files["adds.pdb"], fake.files.files["columns.pdb"]));

    // Columns of only some fields, with the pointers they do not need left null.
    Open("some");
    const int ids[] = {0, 2};
    const int values[] = {5, 6, 50, 60};
    ASSERT_EQ(0, PDBaddColumns(2, 2, ids, values, nullptr, nullptr, 0)) << LastError();
    const int first[] = {0};
    ASSERT_EQ(0, PDBaddColumns(2, 1, first, values, nullptr, nullptr, 0));
    ASSERT_EQ(4u, Records());
    EXPECT_TRUE(test::SameBytes(test::Hex("01 01 02 06 03 01 03 01 33"), frame::State().build->Records()[0].Content()));
    EXPECT_TRUE(test::SameBytes(test::Hex("01 01 02 07"), frame::State().build->Records()[3].Content()));
}

// Each refusal answers its code, names what it refuses and adds nothing: the records of
// the batch before the refused value are gone again, and the same build goes on.
TEST_F(ColumnAdds, ARefusedBatchAddsNothing) {
    Open("db");
    ASSERT_EQ(0, PDBaddNumField("id", 1));
    ASSERT_EQ(0, PDBaddRecord());
    const std::string longest(50624, 'x'), tooLong(50625, 'x'), half(2600, 'y');
    struct Case {
        const char* what;
        int code;
        const char* says;
        std::function<int()> add;
    };
    const auto batch = [](std::function<void(Batch&)> change) {
        return [change] {
            Batch b(5, {0, 1, 2});
            for (int i = 0; i < 5; ++i) {
                b.Number(0, i, i);
                b.Text(1, i, "n" + std::to_string(i));
                b.Number(2, i, i * 10);
            }
            change(b);
            return b.Add();
        };
    };
    const Case cases[] = {
        {"an ID not defined", 32, "field ID 7", batch([](Batch& b) { b.ids[2] = 7; })},
        {"IDs not rising", 40, "rise from 0", batch([](Batch& b) { b.ids = {0, 2, 1}; })},
        {"the first ID not 0", 40, "rise from 0", batch([](Batch& b) { b.ids = {1, 2, 3}; })},
        {"a negative number late", 8, "record 3 of the batch, field 'qty'", batch([](Batch& b) { b.Number(2, 3, -4); })},
        {"a text too long", 10, "record 4 of the batch, field 'name', holds a text of 50,625 bytes",
         batch([&](Batch& b) { b.Text(1, 4, tooLong); })},
        {"a record too long", 10, "record 2 of the batch, field 'name', would pass the 5,121",
         batch([&](Batch& b) { b.Text(1, 2, longest); })},
        {"an offset outside", 40, "outside the", batch([](Batch& b) { b.offsets[b.At(1, 1)] = 100000; })},
        {"a negative offset", 40, "outside the", batch([](Batch& b) { b.offsets[b.At(1, 1)] = -2; })},
        {"field 0 left out", 40, "record 2 of the batch, field 'id', leaves out", batch([](Batch& b) { b.Absent(0, 2); })},
        {"a text without its NUL", 40, "NUL is not within", batch([](Batch& b) { b.texts.back() = 'z'; })},
        {"a count below 0", 40, "0 or more", [] { return PDBaddColumns(-1, 1, nullptr, nullptr, nullptr, nullptr, 0); }},
        {"no column", 40, "no column", [] { return PDBaddColumns(1, 0, nullptr, nullptr, nullptr, nullptr, 0); }},
        {"null field IDs", 40, "field ID pointer", [] { return PDBaddColumns(1, 1, nullptr, nullptr, nullptr, nullptr, 0); }},
        {"null values", 40, "values pointer", [] {
             const int ids[] = {0};
             return PDBaddColumns(1, 1, ids, nullptr, nullptr, nullptr, 0);
         }},
        {"null texts", 40, "texts pointer", [] {
             const int ids[] = {0, 1};
             const int values[] = {1, 0};
             return PDBaddColumns(1, 2, ids, values, nullptr, nullptr, 0);
         }},
        {"textsSize below 0", 40, "textsSize", [] {
             const int ids[] = {0};
             const int values[] = {1};
             return PDBaddColumns(1, 1, ids, values, nullptr, "", -1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.code, c.add());
        EXPECT_THAT(LastError(), HasSubstr(c.says));
        EXPECT_EQ(1u, Records());
        EXPECT_FALSE(frame::State().build->HasPendingRecord());
    }
    // Two texts of 2,600 bytes in one record pass its 5,121 bytes at the second.
    Batch two(1, {0, 1, 3});
    two.Number(0, 0, 1);
    two.Text(1, 0, half);
    two.Text(2, 0, half);
    EXPECT_EQ(10, two.Add());
    EXPECT_THAT(LastError(), HasSubstr("field 'photo', would pass"));

    // A pending record is not discarded by a batch; once added, batches go in.
    ASSERT_EQ(0, PDBaddNumField("id", 2));
    EXPECT_EQ(40, batch([](Batch&) {})());
    EXPECT_THAT(LastError(), HasSubstr("a record is pending"));
    ASSERT_EQ(0, PDBaddRecord());
    EXPECT_EQ(0, batch([](Batch&) {})());
    EXPECT_EQ("", LastError());
    EXPECT_EQ(7u, Records());

    ASSERT_EQ(0, PDBclose());
    EXPECT_EQ(21, batch([](Batch&) {})());
}

TEST_F(ColumnAdds, TheTableHoldsNoMoreThan65534Records) {
    Open("big");
    std::vector<int> values(65534);
    for (int i = 0; i < 65534; ++i) values[static_cast<std::size_t>(i)] = i;
    const int ids[] = {0};
    ASSERT_EQ(0, PDBaddColumns(65000, 1, ids, values.data(), nullptr, nullptr, 0));
    EXPECT_EQ(6, PDBaddColumns(535, 1, ids, values.data(), nullptr, nullptr, 0));
    EXPECT_THAT(LastError(), HasSubstr("65,534"));
    EXPECT_EQ(65000u, Records());
    EXPECT_EQ(0, PDBaddColumns(534, 1, ids, values.data(), nullptr, nullptr, 0));
    EXPECT_EQ(65534u, Records());
}

// Texts cross in the host's encoding: converted from UTF-8 under the policy, the replaced
// characters counted once, and a text that is not UTF-8 refuses the whole batch.
TEST_F(ColumnAdds, TextsFollowTheTextMode) {
    ASSERT_EQ(0, PDBsetTextEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_TRANSLITERATE));
    Open("db");
    Batch b(2, {0, 1});
    b.Number(0, 0, 1);
    b.Text(1, 0, "Z\xC3\xBCrich");  // u umlaut: in Windows-1252
    b.Number(0, 1, 2);
    b.Text(1, 1, "\xC5\x81\xC3\xB3\x64\xC5\xBA");  // L stroke, o acute, d, z acute: two replaced
    ASSERT_EQ(0, b.Add()) << LastError();
    EXPECT_EQ(2, PDBgetReplacedCount());
    EXPECT_TRUE(test::SameBytes(test::Hex("01 01 02 02 02 01 07 5A FC 72 69 63 68"),
                                frame::State().build->Records()[0].Content()));
    EXPECT_TRUE(test::SameBytes(test::Hex("01 01 02 03 02 01 05 4C F3 64 7A"), frame::State().build->Records()[1].Content()));
    Batch bad(2, {0, 1});
    bad.Text(1, 0, "ok");
    bad.Text(1, 1, "\xC3");
    EXPECT_EQ(39, bad.Add());
    EXPECT_THAT(LastError(), HasSubstr("record 1 of the batch, field 'name': "));
    EXPECT_EQ(2u, Records());
    EXPECT_EQ(2, PDBgetReplacedCount());
}

}  // namespace

// BitmapExportTest.cpp - PDBaddBmpField in this process, on fake platform services: the
// field groups byte for byte, every result code, and what a refusal leaves behind.
#include "BmpWriter.hpp"
#include "FakeLibrary.hpp"
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "bitmap/BitmapField.hpp"
#include "common/Errors.hpp"
#include "frame/LibraryState.hpp"
#include "quillforge.h"

using namespace quillforge;
using namespace quillforge::test;

namespace {

// Packs to FF FF for the black row and 00 00 for the white one.
Picture TopRowBlack() {
    Picture p(16, 2);
    for (std::uint32_t x = 0; x < 16; ++x) p.At(x, 0) = kBlack;
    return p;
}

// Packs to three rows of FF FF and three of F0 00, so that both FF and 00 end up with a code in
// the expected data.
Picture Stripes() {
    Picture p(16, 6);
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < (y < 3 ? 16u : 4u); ++x) p.At(x, y) = kBlack;
    return p;
}

// A 1-bit file whose packed image is rows x rowBytes pseudo-random bytes (every value
// occurs, so no code is free and the data is the packed bytes plus 0x00).
std::string NoisyBmp(std::uint32_t rowBytes, std::uint32_t rows = 1) {
    // The fixed seed and the standard's exact definition of mt19937 give the same bytes on each
    // run and platform, which the sizes expected below depend on.
    std::mt19937 rng(7);
    std::string packed(std::size_t{rowBytes} * rows, '\0');
    for (char& c : packed) c = static_cast<char>(rng());
    return Bmp1FromRows(rowBytes * 8, rows, packed, rowBytes);
}

class BitmapExport : public test::FakeLibraryTest {
protected:
    // The base class installs the fake platform and starts the library, so it must run before
    // PDBopen. The open puts the library into building mode; without it PDBaddBmpField answers 21.
    void SetUp() override {
        FakeLibraryTest::SetUp();
        fake.files.files["top.bmp"] = Bmp24(TopRowBlack());
        fake.files.files["stripes.bmp"] = Bmp1(Stripes());
        fake.files.files["text.bmp"] = "BM but nothing more";
        ASSERT_EQ(0, PDBopen("pics", "ABCD", "DATA", "Pictures"));
    }
    DatabaseBuild& Build() { return *frame::State().build; }
    // "(none)" keeps a missing record apart from an empty one in the comparisons.
    Bytes Pending() { return Build().PendingRecord() ? Bytes(Build().PendingRecord()->Content()) : Bytes("(none)"); }
    int Kind(int id) { return Build().Dictionary().At(id).type.Kind(); }
};

TEST_F(BitmapExport, AppendsTheWorkedExampleGroups) {
    ASSERT_EQ(0, PDBaddNumField("id", 7));  // ID 0, begins the record: 01 01 02 08
    ASSERT_EQ(0, PDBaddBmpField("Picture", "top.bmp"));
    // Each field is its ID plus 1, two length digits, then the value; digits are base 225 and
    // stored plus 1. A2 01 03 01 11 is thus field 161, length 2, value 16, the width. A3 and A4
    // hold the height 2 and the row bytes 2. A5 and A6 say that code 1 stands for byte 0. The data
    // of field 1 is FF FF as it is, 01 02 for two zero bytes, and the closing 00.
    const Bytes first = Hex("01 01 02 08") +
                        Hex("A2 01 03 01 11  A3 01 02 03  A4 01 02 03  A5 01 02 02  A6 01 02 01") +
                        Hex("02 01 06 FF FF 01 02 00");
    EXPECT_TRUE(SameBytes(first, Pending()));
    EXPECT_EQ(fkBitmap, Kind(1));

    // The same field again, from another picture: a second, complete group.
    ASSERT_EQ(0, PDBaddBmpField("PICTURE", "stripes.bmp"));
    // Two codes this time: 1 stands for 255 (02 1F is 1 * 225 + 30) and 2 for 0. The twelve data
    // bytes, length digit 0D, read: six times FF, then three times F0 followed by one 00, then the
    // closing 00.
    const Bytes second = Hex("A2 01 03 01 11  A3 01 02 07  A4 01 02 03  A5 01 02 02  A6 01 03 02 1F  A5 01 02 03  "
                             "A6 01 02 01") +
                         Hex("02 01 0D 01 06 F0 02 01 F0 02 01 F0 02 01 00");
    EXPECT_TRUE(SameBytes(first + second, Pending()));
    EXPECT_EQ(2, PDBgetFieldCount());
    EXPECT_TRUE(fake.messages.shown.empty());

    // Appending must carry over both groups unchanged, although they belong to the same field.
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(1u, Build().Records().size());
    EXPECT_TRUE(SameBytes(first + second, Build().Records()[0].Content()));
}

TEST_F(BitmapExport, FieldZeroBeginsARecordWithItsGroup) {
    ASSERT_EQ(0, PDBaddBmpField("photo", "top.bmp"));
    // The same group as for a later field, except that the data field starts with 01, its ID 0
    // plus 1, and no other field stands before it.
    const Bytes group = Hex("A2 01 03 01 11  A3 01 02 03  A4 01 02 03  A5 01 02 02  A6 01 02 01  01 01 06 FF FF 01 02 00");
    EXPECT_TRUE(SameBytes(group, Pending()));
    ASSERT_EQ(0, PDBaddStrField("caption", "ab"));
    // Field 0 again: a new record begins, the unappended one is discarded.
    ASSERT_EQ(0, PDBaddBmpField("Photo", "top.bmp"));
    EXPECT_TRUE(SameBytes(group, Pending()));
    ASSERT_EQ(0, PDBaddRecord());
    EXPECT_EQ(1u, Build().Records().size());
}

TEST_F(BitmapExport, KindMismatchAnswers25AndChangesNothing) {
    ASSERT_EQ(0, PDBaddNumField("number", 1));
    ASSERT_EQ(0, PDBaddStrField("Text", "x"));
    const Bytes before = Pending();
    EXPECT_EQ(25, PDBaddBmpField("NUMBER", "top.bmp"));
    EXPECT_EQ(25, PDBaddBmpField("text", "top.bmp"));
    // Still 25 and not 26: the kind of the field is judged before the file is looked for.
    EXPECT_EQ(25, PDBaddBmpField("text", "missing.bmp"));
    EXPECT_TRUE(SameBytes(before, Pending()));
    EXPECT_EQ(2, PDBgetFieldCount());
}

TEST_F(BitmapExport, FailedConversionAnswers26AndKeepsTheNewName) {
    ASSERT_EQ(0, PDBaddNumField("id", 1));
    const Bytes before = Pending();
    fake.files.files["empty.bmp"] = "";
    fake.files.files["rle.bmp"] = [] {
        std::string f = Bmp1(Picture(16, 2));
        // Byte 30 is the low byte of the compression field. The pixels stay as they were, so the
        // header alone must cause the refusal.
        f[30] = 2;  // BI_RLE4
        return f;
    }();
    fake.files.files["zero.bmp"] = [] {
        std::string f = Bmp24(Picture(16, 2));
        f[18] = 0;  // width 0
        f[19] = 0;
        return f;
    }();
    const std::string cut = Bmp24(Picture(16, 2));
    // One byte short of its last row.
    fake.files.files["cut.bmp"] = cut.substr(0, cut.size() - 1);
    // The first file defines "scan" and the others find it already there, which is why the count
    // is 2 after the loop and not 9.
    const char* files[] = {"missing.bmp", "text.bmp", "empty.bmp", "rle.bmp", "zero.bmp", "cut.bmp", "", nullptr};
    for (const char* file : files) {
        SCOPED_TRACE(file ? file : "(null)");
        EXPECT_EQ(26, PDBaddBmpField("scan", file));
        EXPECT_TRUE(SameBytes(before, Pending()));
    }
    EXPECT_EQ(2, PDBgetFieldCount());
    EXPECT_EQ(fkBitmap, Kind(1));
    EXPECT_EQ(0, PDBgetIsNumFieldWithID(1));
    EXPECT_EQ(0, PDBgetIsStrFieldWithID(1));
    // Null name: the empty name, defined like any other.
    EXPECT_EQ(26, PDBaddBmpField(nullptr, nullptr));
    EXPECT_EQ(3, PDBgetFieldCount());
    // The empty name was defined by the null call above, so this finds that field and adds to the
    // pending record.
    EXPECT_EQ(0, PDBaddBmpField("", "top.bmp"));
}

// A field other than field 0 cannot begin a record. After PDBaddRecord nothing is pending, so the
// picture is refused, and a further PDBaddRecord answers 6.
TEST_F(BitmapExport, NoPendingRecordAnswers26) {
    ASSERT_EQ(0, PDBaddNumField("id", 1));
    ASSERT_EQ(0, PDBaddRecord());
    EXPECT_EQ(26, PDBaddBmpField("picture", "top.bmp"));
    EXPECT_FALSE(Build().HasPendingRecord());
    EXPECT_EQ(2, PDBgetFieldCount());  // the new name stays
    EXPECT_EQ(6, PDBaddRecord());
}

TEST_F(BitmapExport, NoFreeCodeStillAdds) {
    // All 256 byte values occur once, so none is left to serve as a code. The 256 bytes make one
    // row of 2048 pixels.
    std::string packed;
    for (int v = 1; v <= 255; ++v) packed.push_back(static_cast<char>(v));
    packed.push_back('\0');
    fake.files.files["all.bmp"] = BmpOfPacked(packed);  // 2048 x 1
    ASSERT_EQ(0, PDBaddBmpField("picture", "all.bmp"));
    // The message is a notice and not a refusal: the call has answered 0 and the picture is stored
    // uncoded.
    ASSERT_EQ(1u, fake.messages.shown.size());
    EXPECT_EQ("Unable to compress bitmap !!!", fake.messages.shown[0].text);
    // 161 2048, 162 1, 163 256, no pairs, then 257 bytes of data (length digits 02 21).
    const Bytes group = Hex("A2 01 03 0A 18  A3 01 02 02  A4 01 03 02 20  01 02 21") + packed + std::string(1, '\0');
    EXPECT_TRUE(SameBytes(group, Pending()));
}

TEST_F(BitmapExport, GroupsThatPassTheRecordLimitAnswer26AndLeaveThePendingRecord) {
    // 4,998 noisy bytes: data of 4,999 bytes, a group of 5,018 bytes.
    fake.files.files["big.bmp"] = NoisyBmp(4998);
    ASSERT_EQ(0, PDBaddNumField("id", 1));
    ASSERT_EQ(0, PDBaddBmpField("picture", "big.bmp"));
    EXPECT_EQ(4u + 5018u, Pending().size());

    // Field 0 again drops the pending record with the big picture, so the next attempt starts from
    // a short one: 4 bytes for the number and 3 + 100 for the note.
    ASSERT_EQ(0, PDBaddNumField("id", 2));
    ASSERT_EQ(0, PDBaddStrField("note", std::string(100, 'n').c_str()));
    const Bytes before = Pending();  // 107 bytes: 5,125 with the group
    EXPECT_EQ(26, PDBaddBmpField("picture", "big.bmp"));
    EXPECT_TRUE(SameBytes(before, Pending()));

    // Data longer than 50,624 bytes can never be one field.
    fake.files.files["huge.bmp"] = NoisyBmp(6328, 8);
    EXPECT_EQ(26, PDBaddBmpField("picture", "huge.bmp"));
    EXPECT_TRUE(SameBytes(before, Pending()));
    EXPECT_EQ(3, PDBgetFieldCount());
}

// A picture for field 0 replaces the pending record, so its size has to be judged before the
// former record is dropped; otherwise a refusal would lose it.
TEST_F(BitmapExport, FieldZeroGroupThatIsTooLongKeepsTheFormerRecord) {
    fake.files.files["small.bmp"] = Bmp24(TopRowBlack());
    fake.files.files["large.bmp"] = NoisyBmp(5200);
    ASSERT_EQ(0, PDBaddBmpField("picture", "small.bmp"));
    const Bytes before = Pending();
    EXPECT_EQ(26, PDBaddBmpField("picture", "large.bmp"));
    EXPECT_TRUE(SameBytes(before, Pending()));
}

TEST_F(BitmapExport, NamesTheDictionaryCannotTakeAreNotDefined) {
    // A name whose trimmed length passes 224 bytes.
    EXPECT_EQ(26, PDBaddBmpField(std::string(225, 'x').c_str(), "top.bmp"));
    EXPECT_EQ(0, PDBgetFieldCount());
    // The blank and the tab bring the argument to 226 bytes, but the limit applies to the 224 left
    // after trimming.
    EXPECT_EQ(0, PDBaddBmpField((" " + std::string(224, 'x') + "\t").c_str(), "top.bmp"));
    EXPECT_EQ(1, PDBgetFieldCount());

    // A system record that would pass 5,121 bytes: 22 names of 224 bytes take 4,972.
    for (int i = 1; i < 22; ++i) {
        std::string name(224, 'a');
        // The first letters run from B to V, which keeps the 21 names different from each other
        // and from the x name above.
        name[0] = static_cast<char>('A' + i);
        ASSERT_EQ(0, PDBaddStrField(name.c_str(), ""));
    }
    // Each such name takes 226 bytes, so one more would make 5,198, while the one-letter name
    // below needs only 3 and still fits.
    EXPECT_EQ(26, PDBaddBmpField(std::string(224, 'z').c_str(), "top.bmp"));
    EXPECT_EQ(22, PDBgetFieldCount());
    EXPECT_EQ(0, PDBaddBmpField("p", "top.bmp"));
    EXPECT_EQ(23, PDBgetFieldCount());
}

TEST_F(BitmapExport, TheHundredSixtiethFieldIsNotDefined) {
    // These take IDs 0 to 159. The next would be 160, just below 161 to 165, which a bitmap group
    // uses for its own fields.
    for (int i = 0; i < 160; ++i) ASSERT_EQ(0, PDBaddNumField(("f" + std::to_string(i)).c_str(), i));
    const Bytes before = Pending();
    EXPECT_EQ(26, PDBaddBmpField("picture", "top.bmp"));
    EXPECT_EQ(160, PDBgetFieldCount());
    EXPECT_TRUE(SameBytes(before, Pending()));
}

// Does without the fixture, because the first call has to come before any PDBopen. The last one
// shows that closing brings the same answer back.
TEST(BitmapExportModes, OutsideBuildingAnswers21) {
    fakes::FakePlatform fake;
    frame::UsePlatform(fake.Services());
    frame::LibraryStartup();
    fake.files.files["top.bmp"] = Bmp24(TopRowBlack());
    EXPECT_EQ(21, PDBaddBmpField("picture", "top.bmp"));
    EXPECT_EQ(0, PDBgetFieldCount());
    ASSERT_EQ(0, PDBopen("pics", "ABCD", "DATA", "Pictures"));
    ASSERT_EQ(0, PDBclose());
    EXPECT_EQ(21, PDBaddBmpField("picture", "top.bmp"));
    // Puts the real platform back before fake goes out of scope, as the fixture's TearDown does.
    frame::UsePlatform(platform::SystemPlatform());
}

TEST(BitmapGroup, DataOfAtMost50624BytesIsOneField) {
    FieldDictionary dictionary;
    dictionary.Define("picture", fkBitmap);
    ConvertedBitmap b;
    b.width = 16;
    b.height = 1;
    b.rowBytes = 2;
    // No codes are set, so the group has no pairs and the data follows the three numbers directly.
    // 50,624 is 224 * 225 + 224, the largest length two digits can hold, written E1 E1.
    b.data.assign(50624, '\x07');
    const Bytes group = EncodeBitmapGroup(dictionary, 0, b);
    EXPECT_TRUE(SameBytes(Hex("A2 01 03 01 11  A3 01 02 02  A4 01 02 03  01 E1 E1"), group.substr(0, 16)));
    EXPECT_EQ(16u + 50624u, group.size());
    // One byte more would need a third length digit.
    b.data.push_back('\0');
    EXPECT_THROW(EncodeBitmapGroup(dictionary, 0, b), LimitError);
}

}  // namespace

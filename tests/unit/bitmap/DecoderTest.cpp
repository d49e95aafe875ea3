// DecoderTest.cpp - reading bitmap fields back: groups found in record content, the data
// decoded, malformed input refused, and decode(encode(picture)) == picture for random
// pictures.
#include "BmpWriter.hpp"
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "bitmap/BitmapDecoder.hpp"
#include "bitmap/BitmapField.hpp"
#include "common/Errors.hpp"

using namespace quillforge;
using namespace quillforge::test;

namespace {

std::string AsText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(BitmapDecoder, DecodesTheWorkedExamples) {
    // Each code pairs the code byte with the value it stands for. The end of the picture is found
    // by counting rowBytes x height bytes, not by looking for 0x00: in the third row four zeros
    // are literals and only the fifth closes the data.
    const struct {
        const char* data;
        std::uint32_t rowBytes, height;
        std::vector<BitmapCode> codes;
        const char* packed;
    } rows[] = {
        {"FF FF 01 02 00", 2, 2, {{1, 0x00}}, "FF FF 00 00"},
        {"01 06 F0 02 01 F0 02 01 F0 02 01 00", 2, 6, {{1, 0xFF}, {2, 0x00}}, "FF FF FF FF FF FF F0 00 F0 00 F0 00"},
        {"00 00 00 00 00", 2, 2, {}, "00 00 00 00"},  // literal zeros, then the final 0x00
        {"02 03 01 00", 2, 2, {{2, 0x00}}, "00 00 00 01"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.data);
        EXPECT_TRUE(SameBytes(Hex(row.packed), AsText(DecodeBitmapData(Hex(row.data), row.rowBytes, row.height, row.codes))));
    }
    const auto white = DecodeBitmapData(Hex("01 DC 01 64 00"), 8, 40, {{1, 0x00}});
    EXPECT_EQ(std::vector<std::uint8_t>(320, 0), white);
}

TEST(BitmapDecoder, RefusesMalformedData) {
    const std::vector<BitmapCode> codes = {{1, 0x00}};
    // Each row breaks one thing: in 01 00 01 04 00 the second pair alone would fill the four
    // bytes, so only the count 0 can be refused, and 01 DD asks for 221 where 220 is the most. The
    // last row wants 2 x 400 = 800 bytes from two pairs that give 440.
    const struct {
        const char* name;
        const char* data;
        std::uint32_t rowBytes, height;
    } rows[] = {
        {"ends inside the picture", "FF FF 00", 2, 2},
        {"no final 0x00", "FF FF 01 02", 2, 2},
        {"final byte not 0x00", "FF FF 01 02 07", 2, 2},
        {"bytes after the final 0x00", "FF FF 01 02 00 00", 2, 2},
        {"coded run without count", "FF FF FF 01", 2, 2},
        {"count 0", "01 00 01 04 00", 2, 2},
        {"count 221", "01 DD 00", 2, 2},
        {"run past the end", "01 05 00", 2, 2},
        {"empty data", "", 2, 2},
        {"no packed bytes", "00", 0, 2},
        {"picture larger than any data could describe", "01 DC 01 DC 00", 2, 400},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(DecodeBitmapData(Hex(row.data), row.rowBytes, row.height, codes), FormatError);
    }
    // Without the code these three bytes would be valid, two literal zeros and the final 0x00, so
    // the refusal is for code 0 itself.
    EXPECT_THROW(DecodeBitmapData(Hex("00 00 00"), 2, 1, {{0, 5}}), FormatError);
}

// Record content for a bitmap field with ID 1 after a numeric field with ID 0.
Bytes GroupRecord() {
    // An entry is a type byte, two length digits and the content; the type byte and the digits of
    // lengths and numbers are stored one higher. A2 01 03 01 11 reads as 161, length 2, digits 0
    // and 16. The bitmap data itself is stored as it is.
    return Hex("01 01 02 06") +                                    // field 0: 5
           Hex("A2 01 03 01 11  A3 01 02 03  A4 01 02 03") +       // 161: 16, 162: 2, 163: 2
           Hex("A5 01 02 02  A6 01 02 01") +                       // 164: 1, 165: 0
           Hex("02 01 06 FF FF 01 02 00");                         // field 1: the data
}

TEST(BitmapDecoder, FindsGroupsInRecordContent) {
    // The second copy drops the 4 bytes of field 0, so its group begins right at the end of the
    // first record: the offsets are 4 and 33.
    const Bytes content = GroupRecord() + GroupRecord().substr(4);
    const std::vector<BitmapGroup> groups = FindBitmapGroups(content);
    ASSERT_EQ(2u, groups.size());
    for (const BitmapGroup& g : groups) {
        EXPECT_EQ(1, g.fieldId);
        EXPECT_EQ(16u, g.width);
        EXPECT_EQ(2u, g.height);
        EXPECT_EQ(2u, g.rowBytes);
        ASSERT_EQ(1u, g.codes.size());
        EXPECT_EQ(1, g.codes[0].code);
        EXPECT_EQ(0, g.codes[0].value);
        EXPECT_TRUE(SameBytes(Hex("FF FF 01 02 00"), g.data));
        const MonochromePicture picture = DecodeBitmapGroup(g);
        for (std::uint32_t x = 0; x < 16; ++x) {
            EXPECT_TRUE(picture.Black(x, 0));
            EXPECT_FALSE(picture.Black(x, 1));
        }
        // A pixel beyond the width reads as white instead of failing.
        EXPECT_FALSE(picture.Black(16, 0));
    }
    EXPECT_EQ(4u, groups[0].offset);
    EXPECT_EQ(GroupRecord().size(), groups[1].offset);
    EXPECT_TRUE(FindBitmapGroups(Hex("01 01 02 06 02 01 03 61 62")).empty());
}

TEST(BitmapDecoder, RefusesMalformedRecords) {
    const Bytes g = GroupRecord();
    // A group needs width, height and row bytes, then code and value in pairs, and the data entry
    // last. The row "group without data" cuts off exactly that 8-byte entry; "row bytes too few"
    // gives 1 where 16 pixels need 2.
    const struct {
        const char* name;
        Bytes content;
    } rows[] = {
        {"entry cut short", g.substr(0, g.size() - 1)},
        {"header cut short", g + Hex("02 01")},
        {"type byte 0x00", Hex("00 01 01")},
        {"length digit 0xE2", Hex("02 E2 01")},
        {"group without data", g.substr(0, g.size() - 8)},
        {"height missing", Hex("A2 01 03 01 11  A4 01 02 03  02 01 02 00")},
        {"value without code", Hex("A2 01 03 01 11  A3 01 02 03  A4 01 02 03  A6 01 02 01  02 01 02 00")},
        {"code without value", Hex("A2 01 03 01 11  A3 01 02 03  A4 01 02 03  A5 01 02 02  02 01 02 00")},
        {"width 0", Hex("A2 01 02 01  A3 01 02 03  A4 01 02 03  02 01 02 00")},
        {"row bytes too few", Hex("A2 01 03 01 11  A3 01 02 03  A4 01 02 02  02 01 02 00")},
        {"code 0", Hex("A2 01 03 01 11  A3 01 02 03  A4 01 02 03  A5 01 02 01  A6 01 02 01  02 01 02 00")},
        {"same code twice",
         Hex("A2 01 03 01 11  A3 01 02 03  A4 01 02 03  A5 01 02 02  A6 01 02 01  A5 01 02 02  A6 01 02 02  02 01 "
             "02 00")},
        {"numeric field of 6 bytes", Hex("A2 01 07 01 01 01 01 01 11")},
        {"sub-field 160 inside a group", Hex("A2 01 03 01 11  A1 01 02 01")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(FindBitmapGroups(row.content), FormatError);
    }
}

TEST(BitmapDecoder, EncodedPicturesDecodeToThemselves) {
    std::mt19937 rng(20240611);
    fakes::MemoryFileSystem files;
    fakes::CountingMessageBox messages;
    TBitmapModule module;
    FieldDictionary dictionary;
    dictionary.Define("picture", fkBitmap);
    std::uniform_int_distribution<std::uint32_t> side(1, 140);
    for (int round = 0; round < 150; ++round) {
        const Picture p = RandomPicture(rng, side(rng), side(rng));
        SCOPED_TRACE(std::to_string(p.width) + " x " + std::to_string(p.height));
        // Format and row order alternate at steps of 2 and 3, so six rounds in a row cover both
        // formats, each top-down and bottom-up.
        files.files["p.bmp"] = round % 2 ? Bmp24(p, round % 3 == 0) : Bmp1(p, round % 3 == 0);
        ConvertedBitmap b;
        // A row of 140 pixels packs to 18 bytes, so a picture can reach 2,520 bytes and leave no
        // code free; such data, all literals, has to decode as well.
        module.ConvertBitmap(files, messages, "p.bmp", b.data, b.codes, b.width, b.height, b.rowBytes);

        const Bytes record = EncodeBitmapGroup(dictionary, 0, b);
        // The groups refer to bytes in record, so record has to outlive them.
        const std::vector<BitmapGroup> groups = FindBitmapGroups(record);
        ASSERT_EQ(1u, groups.size());
        const MonochromePicture decoded = DecodeBitmapGroup(groups[0]);
        ASSERT_EQ(p.width, decoded.Width());
        ASSERT_EQ(p.height, decoded.Height());
        // Compares the whole packed image first, padding included, then each pixel through Black.
        ASSERT_TRUE(SameBytes(PackedOf(p), AsText(decoded.Packed())));
        for (std::uint32_t y = 0; y < p.height; ++y)
            for (std::uint32_t x = 0; x < p.width; ++x) ASSERT_EQ(p.Black(x, y), decoded.Black(x, y));
    }
}

}  // namespace

// CodecsTest.cpp - the digit and byte codecs, encode and decode from the same rows.
#include "TestSupport.hpp"

#include "common/Errors.hpp"
#include "common/HexText.hpp"
#include "records/QuillforgeToolsUnit.hpp"

#include <cstring>

using namespace quillforge;
using quillforge::test::Hex;
using quillforge::test::SameBytes;

namespace {

// The digit codec works in base 225, most significant digit first, and stores each digit plus 1,
// so no stored byte is 0x00: 300 = 1 x 225 + 75 becomes 02 4C. The number column has as many bytes
// as the value asks for; the width columns keep the low one or two digits and pad in front with
// 01, the zero digit.
struct DigitRow {
    std::int32_t value;
    const char* number;  // NumberToDigits
    const char* width1;  // IntToDigits(value, 1)
    const char* width2;  // IntToDigits(value, 2)
};

// Most rows sit on either side of a power of 15 or 225. The length follows the count of base-15
// digits, not base-225 ones: 15 has two of them and so takes a leading 01, though the single byte
// 10 could hold it.
const DigitRow kDigitRows[] = {
    {0, "01", "01", "01 01"},
    {5, "06", "06", "01 06"},
    {14, "0F", "0F", "01 0F"},
    {15, "01 10", "10", "01 10"},
    {224, "01 E1", "E1", "01 E1"},
    {225, "02 01", "01", "02 01"},
    {300, "02 4C", "4C", "02 4C"},
    {3374, "0F E1", "E1", "0F E1"},
    {3375, "01 10 01", "01", "10 01"},
    {50624, "01 E1 E1", "E1", "E1 E1"},
    {50625, "02 01 01", "01", "01 01"},
    {759374, "0F E1 E1", "E1", "E1 E1"},
    {759375, "01 10 01 01", "01", "01 01"},
    {11390624, "01 E1 E1 E1", "E1", "E1 E1"},
    {170859374, "0F E1 E1 E1", "E1", "E1 E1"},
    {170859375, "01 10 01 01 01", "01", "01 01"},
    {2147483647, "01 BD 78 61 AD", "AD", "61 AD"},
};

TEST(DigitCodecs, EncodeAndDecodeEveryRow) {
    for (const DigitRow& row : kDigitRows) {
        SCOPED_TRACE(row.value);
        const std::string number = NumberToDigits(row.value);
        EXPECT_TRUE(SameBytes(Hex(row.number), number));
        // The word the adds store whole: the same digits in memory order, zeros after.
        std::size_t count = 0;
        const std::uint64_t word = NumberDigitsWord(static_cast<std::uint32_t>(row.value), count);
        char stored[8];
        // Copying the word out as it lies in memory makes the check one of stored byte order, not
        // of the word's numeric value. The longest row has five digits, so the padding count 8 -
        // size stays positive.
        std::memcpy(stored, &word, sizeof stored);
        EXPECT_EQ(number.size(), count);
        EXPECT_TRUE(SameBytes(number + std::string(8 - number.size(), '\0'), std::string(stored, sizeof stored)));
        EXPECT_TRUE(SameBytes(Hex(row.width1), IntToDigits(row.value, 1)));
        EXPECT_TRUE(SameBytes(Hex(row.width2), IntToDigits(row.value, 2)));
        // The full-length form is the one read back. A fixed width can lose high digits: 225 at
        // width 1 is 01, which would read as 0.
        EXPECT_EQ(row.value, DigitsToInt(number, 0, number.size()));
        EXPECT_EQ(row.value, ShortDigitsToInt(number, 0, number.size()));
    }
}

TEST(DigitCodecs, LengthGrowsExactlyAtEvenBase15DigitCounts) {
    // Below 15^k the value has k base-15 digits; the digit count is k/2 + 1.
    std::int64_t power = 1;
    // 15^7 = 170859375 still fits an int32_t and 15^8 = 2562890625 does not, so the loop ends at
    // 7.
    for (int k = 1; k <= 7; ++k) {
        power *= 15;
        const auto below = static_cast<std::int32_t>(power - 1);
        const auto at = static_cast<std::int32_t>(power);
        EXPECT_EQ(static_cast<std::size_t>(k / 2 + 1), NumberToDigits(below).size()) << below;
        // At 15^k there is one more base-15 digit. For k = 1, 14 takes 1 byte and 15 takes 2; for
        // k = 2, 224 and 225 both take 2.
        EXPECT_EQ(static_cast<std::size_t>((k + 1) / 2 + 1), NumberToDigits(at).size()) << at;
    }
}

TEST(DigitCodecs, DecoderEdges) {
    // The inline decoder of short strings answers and throws as the general one does.
    using Decoder = std::int32_t (*)(std::string_view, std::size_t, std::size_t);
    for (const Decoder decode : {static_cast<Decoder>(&DigitsToInt), static_cast<Decoder>(&ShortDigitsToInt)}) {
        SCOPED_TRACE(decode == &DigitsToInt ? "DigitsToInt" : "ShortDigitsToInt");
        // A count of 0 reads no byte and answers 0.
        EXPECT_EQ(0, decode(Hex("05 06"), 1, 0));
        // No writer stores a 0x00 digit: it is damage, at its own position.
        for (const char* bytes : {"00", "02 00", "00 02 03", "02 03 04 00"}) {
            SCOPED_TRACE(bytes);
            const std::string digits = Hex(bytes);
            try {
                decode(digits, 0, digits.size());
                ADD_FAILURE() << "no FormatError";
            } catch (const FormatError& e) {
                // Offsets are counted from 0 and name the first 0x00: in 02 03 04 00 that is 3.
                EXPECT_EQ(static_cast<std::int64_t>(digits.find('\0')), e.offset());
            }
        }
        EXPECT_EQ(2, decode(Hex("03 00"), 0, 1)) << "only the bytes counted are read";
        EXPECT_EQ(3375, decode(Hex("FF 01 10 01"), 1, 3));
        EXPECT_EQ(254 * 225 * 225 + 254 * 225 + 254, decode(Hex("FF FF FF"), 0, 3)) << "bytes above E1 read as byte - 1";
        // Five E1 bytes stand for 225^5 - 1, far past the int32_t range; the decoder must throw
        // and not wrap.
        EXPECT_THROW(decode(Hex("E1 E1 E1 E1 E1"), 0, 5), OverflowError);
        // Start plus count may not pass the end of the bytes, and a start beyond the end is
        // refused even with a count of 0.
        EXPECT_THROW(decode(Hex("01 02"), 1, 2), ArgumentError);
        EXPECT_THROW(decode(Hex("01 02"), 3, 0), ArgumentError);
    }
    EXPECT_THROW(NumberToDigits(-5), ArgumentError);
}

// The refused offset is an index into the whole string, not into the value: for 05 02 00 04 read
// from 1, it is 2. With a count of 0 even a lone 0x00 byte is not looked at.
TEST(DigitCodecs, AValueRefusesTheDigitByte0x00WhereverItStands) {
    const struct {
        const char* bytes;
        std::size_t start, count;
        std::int64_t offset;  // of the 0x00 refused, -1 when the value reads
        std::int32_t value;
    } rows[] = {
        {"00", 0, 1, 0, 0},
        {"01 00", 0, 2, 1, 0},
        {"00 01 10", 0, 3, 0, 0},
        {"05 02 00 04", 1, 3, 2, 0},
        {"00 01 10 01 00", 1, 3, -1, 3375},  // the 0x00 bytes lie outside the value
        {"00", 0, 0, -1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        const std::string bytes = Hex(row.bytes);
        // A negative offset marks the rows that must decode; the others must throw FormatError.
        if (row.offset < 0) {
            EXPECT_EQ(row.value, DigitsToInt(bytes, row.start, row.count));
            continue;
        }
        try {
            DigitsToInt(bytes, row.start, row.count);
            ADD_FAILURE() << "read as a value";
        } catch (const FormatError& e) {
            EXPECT_EQ(row.offset, e.offset());
        }
    }
    EXPECT_THROW(DigitsToInt(Hex("01 02"), 1, 2), ArgumentError);
    EXPECT_THROW(DigitsToInt(Hex("E1 E1 E1 E1 E1"), 0, 5), OverflowError);
}

// The bytes are the low width x 8 bits of the value, high byte first, and higher bits are dropped
// without an error: 300 = 0x12C at width 1 leaves 2C, and 65536 at width 2 leaves 00 00.
TEST(ByteCodecs, BigEndianRows) {
    const struct {
        std::int32_t value;
        int width;
        const char* bytes;
    } rows[] = {
        {0, 2, "00 00"},     {7, 4, "00 00 00 07"},       {64, 1, "40"},
        {5, 3, "00 00 05"},  {300, 2, "01 2C"},          {32768, 2, "80 00"},
        {2147483647, 4, "7F FF FF FF"}, {65536, 2, "00 00"}, {256, 1, "00"},
        {300, 1, "2C"},
        // The header's dates are unsigned: past 2^31 they arrive negative, modulo 2^32.
        {-1, 4, "FF FF FF FF"}, {-2, 2, "FF FE"}, {static_cast<std::int32_t>(0xE179A180u), 4, "E1 79 A1 80"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_TRUE(SameBytes(Hex(row.bytes), IntToBytes(row.value, row.width)));
    }
}

TEST(ByteCodecs, BitTexts) {
    EXPECT_EQ("00000101", IntToBits(5, 8));
    // 256 has its one set bit just above the eight asked for.
    EXPECT_EQ("00000000", IntToBits(256, 8));
    EXPECT_EQ(std::string(32, '1'), IntToBits(-1, 32));
    EXPECT_EQ(0, BitsToInt("00000000"));
    EXPECT_EQ(255, BitsToInt("11111111"));
    EXPECT_EQ(5, BitsToInt("x1a1"));  // anything but "1" is a 0 bit
    EXPECT_EQ(0x3FFFFFFF, BitsToInt(std::string(30, '1')));
    // The limit is on the length of the text, not its value: 30 characters read, while 31 are
    // refused even when they are zeros.
    EXPECT_THROW(BitsToInt(std::string(31, '0')), OverflowError);
}

TEST(TextHelpers, HexTextAndDigitValues) {
    // At least two digits, then as many as the value needs, odd counts included: 0x100 gets no
    // padding to four.
    const struct {
        std::uint32_t value;
        const char* text;
    } rows[] = {{0, "0x00"}, {9, "0x09"}, {0x0A, "0x0A"}, {0xFF, "0xFF"}, {0x100, "0x100"}, {0x1F4, "0x1F4"},
                {0xABCDEF, "0xABCDEF"}, {0xFFFFFFFFu, "0xFFFFFFFF"}};
    for (const auto& row : rows) EXPECT_EQ(row.text, HexText(row.value)) << row.value;
    const struct {
        char c;
        int value;
    } digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
                  {'G', -1}, {'g', -1}, {'x', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\0', -1}};
    for (const auto& row : digits) EXPECT_EQ(row.value, HexDigitValue(row.c)) << row.c;
}

TEST(TextHelpers, TrimRemovesControlsAndBlanksOnly) {
    // Characters up to 0x20 go from both ends; the blank between a and b stays.
    EXPECT_EQ("a b", Trim(std::string_view("\x01\t a b \x20\x1f", 9)));
    EXPECT_EQ("", Trim("  \n "));
    // 0x21 is the first character kept, and 0x7F stays although it is a control character.
    EXPECT_EQ("\x21x\x7f", Trim("\x21x\x7f"));
    // Bytes above ASCII pass through untouched; 0xC9 would be a capital letter in Windows-1252.
    EXPECT_EQ("price\xC9", LowerAscii("PRICE\xC9"));
}

}  // namespace

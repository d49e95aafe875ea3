// ConverterTest.cpp - TBitmapModule::ConvertBitmap on pictures written by the test:
// packing, the code dictionary, the encoder and the final 0x00, byte for byte.
#include "BmpWriter.hpp"
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "bitmap/PdbBitmpapUnit.hpp"
#include "common/Errors.hpp"

using namespace quillforge;
using namespace quillforge::test;

namespace {

struct Result {
    Bytes data;
    CodeDictionary codes;
    std::uint16_t width = 0, height = 0, rowBytes = 0;
};

// "0x00=1 0xFF=2": the dictionary's texts and codes in order.
std::string Describe(const CodeDictionary& codes) {
    std::string out;
    for (const CodeDictionaryEntry& e : codes)
        out += (out.empty() ? "" : " ") + e.text + "=" + std::to_string(e.association.Value());
    return out;
}

// googletest builds a new fixture for each test, so the message count starts at zero there, while
// several Convert calls within a test share the module and the message box. The last part of the
// no-free-code test rests on that.
class Converter : public ::testing::Test {
protected:
    Result Convert(const std::string& bmp) {
        files.files["picture.bmp"] = bmp;
        Result r;
        r.codes.push_back({"0x55", Tassociation(9)});  // whatever the caller passes is replaced
        module.ConvertBitmap(files, messages, "picture.bmp", r.data, r.codes, r.width, r.height, r.rowBytes);
        return r;
    }
    fakes::MemoryFileSystem files;
    fakes::CountingMessageBox messages;
    TBitmapModule module;
};

TEST_F(Converter, WorkedExamples) {
    Picture topBlack(16, 2);
    for (std::uint32_t x = 0; x < 16; ++x) topBlack.At(x, 0) = kBlack;

    // Rows 0 to 2 pack to FF FF and rows 3 to 5 to F0 00. The six FF bytes form one run, since
    // runs go on across row ends.
    Picture stripes(16, 6);
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < (y < 3 ? 16u : 4u); ++x) stripes.At(x, y) = kBlack;

    // The data mixes literals, pairs of code and count, and the final 0x00. The white picture
    // packs to 8 x 40 = 320 zero bytes; a count goes up to 220, so it becomes 01 DC for 220 and 01
    // 64 for the other 100.
    const struct {
        const char* name;
        Picture picture;
        std::uint16_t rowBytes;
        const char* codes;
        const char* data;
    } rows[] = {
        {"16 x 2, top row black", topBlack, 2, "0x00=1", "FF FF 01 02 00"},
        {"16 x 6, stripes", stripes, 2, "0xFF=1 0x00=2", "01 06 F0 02 01 F0 02 01 F0 02 01 00"},
        {"64 x 40, white", Picture(64, 40), 8, "0x00=1", "01 DC 01 64 00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The same picture as a 24-bit and as a 1-bit file gives the same conversion.
        for (const std::string& bmp : {Bmp24(row.picture), Bmp1(row.picture)}) {
            const Result r = Convert(bmp);
            EXPECT_EQ(row.picture.width, r.width);
            EXPECT_EQ(row.picture.height, r.height);
            EXPECT_EQ(row.rowBytes, r.rowBytes);
            EXPECT_EQ(row.codes, Describe(r.codes));
            EXPECT_TRUE(SameBytes(Hex(row.data), r.data));
        }
    }
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(Converter, RowBytesFollowTheWidth) {
    // A packed row is rounded up to whole units of 16 pixels, two bytes each: width 17 needs two
    // units and so 4 bytes, and 65,535 needs 4,096 units, 8,192 bytes.
    const std::pair<std::uint32_t, std::uint16_t> rows[] = {
        {1, 2}, {8, 2}, {16, 2}, {17, 4}, {20, 4}, {24, 4}, {32, 4}, {33, 6}, {65535, 8192}};
    for (const auto& [width, rowBytes] : rows) {
        SCOPED_TRACE(width);
        const Result r = Convert(Bmp1(Picture(width, 1)));
        EXPECT_EQ(rowBytes, r.rowBytes);
        EXPECT_EQ(width, r.width);
    }
}

// Small pictures whose packed image is known, with their compressed data.
TEST_F(Converter, PacksBitsLeftmostFirstAndOnlyExactBlack) {
    Picture leftmost(16, 1), rightmost(16, 1), nearBlack(16, 1), width20(20, 1), one(1, 1, kBlack);
    leftmost.At(0, 0) = kBlack;
    rightmost.At(15, 0) = kBlack;
    // Pixels 0 to 3 miss black by one step in a single channel or in all three and must stay
    // white; pixel 4 is exactly black and sets the bit 0x08 of the first byte.
    nearBlack.At(0, 0) = {1, 0, 0};
    nearBlack.At(1, 0) = {0, 1, 0};
    nearBlack.At(2, 0) = {0, 0, 1};
    nearBlack.At(3, 0) = {1, 1, 1};
    nearBlack.At(4, 0) = kBlack;
    for (std::uint32_t x = 0; x < 20; ++x) width20.At(x, 0) = kBlack;
    Picture lastPixel(16, 2);
    lastPixel.At(15, 1) = kBlack;

    // Value 0 gets a code in each of these rows, whatever its run, and codes are handed out from
    // the lowest number that no packed byte uses. A packed 01 therefore moves the code of 0 from 1
    // to 2, or a decoder would take the literal for a code.
    const struct {
        const char* name;
        Picture picture;
        const char* codes;
        const char* data;
    } rows[] = {
        {"leftmost pixel: 80 00", leftmost, "0x00=1", "80 01 01 00"},
        {"rightmost pixel: 00 01, code 1 taken", rightmost, "0x00=2", "02 01 01 00"},
        {"only 0,0,0 is black: 08 00", nearBlack, "0x00=1", "08 01 01 00"},
        {"width 20: FF FF F0 00", width20, "0x00=1", "FF FF F0 01 01 00"},
        {"1 x 1 black: 80 00", one, "0x00=1", "80 01 01 00"},
        {"only the last pixel: 00 00 00 01", lastPixel, "0x00=2", "02 03 01 00"},
        {"no zero byte, value 0 still coded: FF FF", Picture(16, 1, kBlack), "0x00=1", "FF FF 00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Result r = Convert(Bmp24(row.picture));
        EXPECT_EQ(row.codes, Describe(r.codes));
        EXPECT_TRUE(SameBytes(Hex(row.data), r.data));
    }
}

TEST_F(Converter, BitsRightOfTheWidthInTheFileAreIgnored) {
    // Width 20 in a 1-bit file whose row carries black bits up to pixel 31.
    const Result r = Convert(Bmp1FromRows(20, 1, Hex("FF FF FF FF"), 4));
    EXPECT_TRUE(SameBytes(Hex("FF FF F0 01 01 00"), r.data));
}

TEST_F(Converter, RunsAndCounts) {
    auto bytes = [](std::initializer_list<std::pair<int, int>> runs) {
        std::string out;
        for (auto [value, count] : runs) out.append(static_cast<std::size_t>(count), static_cast<char>(value));
        return out;
    };
    // A value other than 0 earns a code from a run of 5 on. Once it has one, even a single byte is
    // written as a pair, as AA 01 01 shows for 0. When 0x11 and 0x22 both run 6 times they compete
    // for one key, so 0x11 is left as six literals.
    const struct {
        const char* name;
        std::string packed;
        const char* codes;
        const char* data;
    } rows[] = {
        {"longest run 4: literals", bytes({{0x11, 4}}), "0x00=1", "11 11 11 11 00"},
        {"longest run 5: coded", bytes({{0x11, 5}, {0, 1}}), "0x11=1 0x00=2", "01 05 02 01 00"},
        {"run of 1 of a coded value", bytes({{0xAA, 1}, {0, 1}}), "0x00=1", "AA 01 01 00"},
        {"220: one pair", bytes({{0, 220}}), "0x00=1", "01 DC 00"},
        {"221: 220 and 1", bytes({{0xAA, 1}, {0, 221}}), "0x00=1", "AA 01 DC 01 01 00"},
        {"500: 220, 220, 60", bytes({{0xAA, 1}, {0, 500}, {0xAA, 1}}), "0x00=1", "AA 01 DC 01 DC 01 3C AA 00"},
        {"equal longest runs: the higher value wins", bytes({{0x11, 6}, {0x22, 6}}), "0x22=1 0x00=2",
         "11 11 11 11 11 11 01 06 00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Result r = Convert(BmpOfPacked(row.packed));
        EXPECT_EQ(row.codes, Describe(r.codes));
        EXPECT_TRUE(SameBytes(Hex(row.data), r.data));
    }
}

TEST_F(Converter, KeysAreOrderedAsHexadecimalText) {
    // Longest runs 5, 10, 16, 26, 255, 256 and 300 for the values 1 to 7; value 0 does
    // not occur. Key texts 05 0A 10 1A FF 100 12C, and 7FFFFFFF for value 0, ordered as
    // texts: 05 0A 10 100 12C 1A 7FFFFFFF FF. Free codes start at 8.
    std::string packed;
    const int runs[] = {5, 10, 16, 26, 255, 256, 300};
    for (int v = 1; v <= 7; ++v) packed.append(static_cast<std::size_t>(runs[v - 1]), static_cast<char>(v));
    const Result r = Convert(BmpOfPacked(packed));
    EXPECT_EQ("0x01=8 0x02=9 0x03=10 0x06=11 0x07=12 0x04=13 0x00=14 0x05=15", Describe(r.codes));
    // The pairs follow the packed order, not the code order, and runs above 220 split: 255 is DC
    // and 23 (220 + 35), 256 is DC and 24, 300 is DC and 50 (220 + 80). Code 14 for value 0
    // appears nowhere, as no zero byte is packed.
    const std::string expected = Hex("08 05  09 0A  0A 10  0D 1A  0F DC 0F 23  0B DC 0B 24  0C DC 0C 50  00");
    EXPECT_TRUE(SameBytes(expected, r.data));
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(Converter, OneFreeCodeKeepsOnlyTheFirstKey) {
    // Every value but 255 occurs; value 5 runs 16 times (key 10), value 0 (key 7FFFFFFF)
    // loses the only code, so the zero bytes stay literals.
    std::string packed(16, '\x05');
    for (int v = 1; v <= 254; ++v)
        if (v != 5) packed.push_back(static_cast<char>(v));
    packed.append(3, '\0');
    // 16 bytes of value 5, 253 other values and 3 zeros make 272, which leaves 255 as the only
    // value free to serve as a code.
    ASSERT_EQ(272u, packed.size());
    const Result r = Convert(BmpOfPacked(packed));
    EXPECT_EQ("0x05=255", Describe(r.codes));
    std::string expected = Hex("FF 10");
    expected += packed.substr(16);
    expected.push_back('\0');
    EXPECT_TRUE(SameBytes(expected, r.data));
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(Converter, NoFreeCodeShowsTheMessageOnceAndWritesLiterals) {
    std::string packed;
    for (int v = 1; v <= 255; ++v) packed.push_back(static_cast<char>(v));
    packed.append(9, '\0');  // a run that would otherwise be coded
    const Result r = Convert(BmpOfPacked(packed));
    ASSERT_EQ(1u, messages.shown.size());
    EXPECT_EQ("Unable to compress bitmap !!!", messages.shown[0].text);
    EXPECT_EQ("Quillforge", messages.shown[0].caption);
    EXPECT_TRUE(r.codes.empty());
    EXPECT_TRUE(SameBytes(packed + std::string(1, '\0'), r.data));

    // The next conversion starts afresh.
    const Result white = Convert(Bmp1(Picture(16, 2)));
    EXPECT_EQ("0x00=1", Describe(white.codes));
    EXPECT_TRUE(SameBytes(Hex("01 04 00"), white.data));
    EXPECT_EQ(1u, messages.shown.size());
}

TEST_F(Converter, TopDownRowsPackFromTheTop) {
    Picture p(16, 3);
    p.At(0, 0) = kBlack;  // top left only
    for (const std::string& bmp : {Bmp24(p, true), Bmp1(p, true), Bmp24(p), Bmp1(p)}) {
        // The packed image is 80 followed by five zero bytes. With the rows the wrong way up it
        // would be four zeros, 80 and one zero, and the data 01 04 80 01 01 00.
        const Result r = Convert(bmp);
        EXPECT_TRUE(SameBytes(Hex("80 01 05 00"), r.data));
    }
}

TEST_F(Converter, FailuresThrow) {
    // Convert would store the file first, so the missing file needs a direct call.
    EXPECT_THROW(
        {
            Result r;
            module.ConvertBitmap(files, messages, "missing.bmp", r.data, r.codes, r.width, r.height, r.rowBytes);
        },
        FileError);
    EXPECT_THROW(Convert("not a bitmap at all"), FormatError);
    EXPECT_THROW(Convert(""), FormatError);
    const std::string good = Bmp24(Picture(16, 2));
    EXPECT_THROW(Convert(good.substr(0, good.size() - 1)), FormatError);
    // Failures reach the caller as exceptions only; the message box is kept for pictures that
    // convert but cannot be compressed.
    EXPECT_TRUE(messages.shown.empty());
}

}  // namespace

// PictureExportTest.cpp - PDBaddPictureField, PDBaddPixelField and PDBsetMessages in this
// process, on fake platform services: the same bytes as PDBaddBmpField for a BMP under
// rule 0, the 1-bit pictures of each format under threshold and dither, scaling into a
// box, shrinking to the record's room, hostile and cut-short pictures, the codes.
#include "BmpWriter.hpp"
#include "FakeLibrary.hpp"
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "bitmap/BitmapDecoder.hpp"
#include "bitmap/PictureImage.hpp"
#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <cstdio>
#include <functional>
#include <random>

using namespace quillforge;
using namespace quillforge::test;

namespace {

std::string LastError() {
    char buffer[512] = {};
    PDBgetLastError(buffer, sizeof buffer);
    return buffer;
}

// "#" for black, "." for white, a text per row.
std::vector<std::string> Rows(const MonochromePicture& p) {
    std::vector<std::string> rows;
    for (std::uint32_t y = 0; y < p.Height(); ++y) {
        std::string row;
        for (std::uint32_t x = 0; x < p.Width(); ++x) row += p.Black(x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

std::string Be32(std::uint32_t v) {
    // Most significant byte first, as PNG stores its numbers: 13 becomes 00 00 00 0D. The brace
    // list keeps zero bytes, which a C string would end at.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG of a signature, an IHDR declaring width x height and an IEND: nothing to decode.
std::string DeclaredPng(std::uint32_t width, std::uint32_t height) {
    // The IHDR length 13 is two sides of 4 bytes and 5 more, here 8 bits per channel and colour
    // type 2. Those five hold zeros, so their length is passed explicitly. CRC! only fills the
    // four checksum bytes.
    return "\x89PNG\r\n\x1a\n" + Be32(13) + "IHDR" + Be32(width) + Be32(height) + std::string("\x08\x02\0\0\0", 5) +
           "CRC!" + Be32(0) + "IEND" + "CRC!";
}

// A JPEG of a frame header for 8 x 8 grey pixels and scans scan segments of one byte each.
std::string JpegOfScans(int scans) {
    // The frame header gives 8 bits, 8 x 8 pixels and one component. Each scan segment is 8 bytes
    // long by its own count, followed by the single data byte 2A. There are no Huffman or
    // quantization tables, so the file serves only to test the counting of scans.
    std::string j = Hex("FF D8 FF C0 00 0B 08 00 08 00 08 01 01 11 00");
    for (int i = 0; i < scans; ++i) j += Hex("FF DA 00 08 01 01 00 00 3F 00 2A");
    return j + Hex("FF D9");
}

// Runs the exported PDB functions against fakes with one database open, and reads results back
// from the pending record through the library's inner state. A test that closes the database calls
// Open again before adding more.
class PictureExport : public FakeLibraryTest {
protected:
    void SetUp() override {
        FakeLibraryTest::SetUp();
        // The fixtures go into the fake file system under their bare names, which are the names
        // the tests pass to the library.
        for (const char* name : {"grey_ramp.pgm", "colours.ppm", "colours.png", "colours.gif", "colours.bmp",
                                 "alpha.png", "square.jpg", "square_progressive.jpg", "sixteen_bit.pgm", "photo.jpg"})
            fake.files.files[name] = Fixture(std::string("pictures/") + name);
        Open();
    }
    void Open() { ASSERT_EQ(0, PDBopen("pics", "ABCD", "DATA", "Pictures")); }
    DatabaseBuild& Build() { return *frame::State().build; }
    // Returns a copy, so content taken before a call stays as it was for the comparison
    // afterwards. The text "(none)" makes two moments without a pending record compare equal.
    Bytes Pending() { return Build().PendingRecord() ? Bytes(Build().PendingRecord()->Content()) : Bytes("(none)"); }
    // The 1-bit picture of the last bitmap group of the pending record.
    MonochromePicture LastPicture() {
        const Bytes content = Pending();  // the groups' data are views into it
        const auto groups = FindBitmapGroups(content);
        EXPECT_FALSE(groups.empty());
        return DecodeBitmapGroup(groups.back());
    }
};

TEST_F(PictureExport, StoresTheBytesOfPDBaddBmpFieldForABmpUnderRuleZero) {
    std::mt19937 rng(3);
    // 64 bytes fill 4 rows of 16 bytes, 128 pixels each, so no row has padding that the two
    // functions could treat differently.
    std::string noisy(64, '\0');
    for (char& c : noisy) c = static_cast<char>(rng());
    Picture stripes(16, 6);
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < (y < 3 ? 16u : 4u); ++x) stripes.At(x, y) = kBlack;
    // Under rule 0 the dark red ground has to come out white, as in PDBaddBmpField, and only the
    // pixel at 1, 1 black.
    Picture colour(5, 3, Rgb{10, 0, 0});
    colour.At(1, 1) = kBlack;
    const std::vector<std::pair<const char*, std::string>> bmps = {
        {"1-bit stripes", Bmp1(stripes)},
        {"1-bit top-down", Bmp1(stripes, true)},
        {"1-bit noise", Bmp1FromRows(128, 4, noisy, 16)},
        {"24-bit", Bmp24(colour)},
    };
    for (const auto& [what, bmp] : bmps) {
        SCOPED_TRACE(what);
        fake.files.files["in.bmp"] = bmp;
        ASSERT_EQ(0, PDBaddBmpField("photo", "in.bmp"));
        const Bytes expected = Pending();
        // Closing and opening again gives both functions an empty database, so field numbers and
        // record content can match byte for byte.
        PDBclose();
        Open();
        ASSERT_EQ(0, PDBaddPictureField("photo", "in.bmp", 0, 0, 0, QF_FIT_BOX)) << LastError();
        EXPECT_TRUE(SameBytes(expected, Pending()));
        PDBclose();
        Open();
    }
}

TEST_F(PictureExport, TurnsEachFormatToOneBitByItsRule) {
    struct Case {
        const char* file;
        int rule;
        std::vector<std::string> rows;
    };
    // A pixel turns black when its grey is at or below the rule. Magenta, 105, is black under 110
    // and white under 100; black at half opacity over white gives 127, black under 127 and white
    // under 126.
    const std::vector<Case> cases = {
        {"grey_ramp.pgm", 0, {"#.......", "........"}},  // only 0 is black, 3 is not
        {"grey_ramp.pgm", 100, {"###.....", ".....###"}},
        {"grey_ramp.pgm", 128, {"####....", "....####"}},
        {"grey_ramp.pgm", 255, {"########", "########"}},
        // red 76, green 150, blue 29, white / black 0, yellow 225, cyan 179, magenta 105
        {"colours.ppm", 110, {"#.#.", "#..#"}},
        {"colours.ppm", 100, {"#.#.", "#..."}},
        {"colours.png", 110, {"#.#.", "#..#"}},
        {"colours.gif", 110, {"#.#.", "#..#"}},
        {"colours.bmp", 110, {"#.#.", "#..#"}},
        {"colours.ppm", 0, {"....", "#..."}},
        // black, transparent (white), black at half opacity (127), white
        {"alpha.png", 127, {"#.#."}},
        {"alpha.png", 126, {"#..."}},
        {"sixteen_bit.pgm", 128, {"#."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " rule " + std::to_string(c.rule));
        ASSERT_EQ(0, PDBaddPictureField("p", c.file, 0, 0, c.rule, QF_FIT_BOX)) << LastError();
        EXPECT_EQ(c.rows, Rows(LastPicture()));
    }
}

TEST_F(PictureExport, ReadsBaselineAndProgressiveJpeg) {
    std::vector<std::string> square(16, std::string(16, '.'));
    // Columns and rows 4 to 11 are black, an 8 x 8 square inside 16 x 16. JPEG does not keep
    // samples exactly, so the rule sits in the middle at 128, far from both black and white.
    for (int y = 4; y < 12; ++y) square[static_cast<std::size_t>(y)].replace(4, 8, 8, '#');
    for (const char* file : {"square.jpg", "square_progressive.jpg"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(0, PDBaddPictureField("p", file, 0, 0, 128, QF_FIT_BOX)) << LastError();
        EXPECT_EQ(square, Rows(LastPicture()));
    }
}

TEST_F(PictureExport, DithersAFlatGreyToACheckerboard) {
    // 128 is about half of 255, so 8 of the 16 pixels turn black, and the second row starts with
    // the other colour.
    const std::vector<unsigned char> grey(16, 128);
    ASSERT_EQ(0, PDBaddPixelField("p", 8, 2, 1, 8, grey.data(), 0, 0, QF_PICTURE_DITHER, QF_FIT_BOX)) << LastError();
    EXPECT_EQ((std::vector<std::string>{".#.#.#.#", "#.#.#.#."}), Rows(LastPicture()));
    // White and black stay as they are.
    const std::vector<unsigned char> ends = {255, 255, 0, 0};
    ASSERT_EQ(0, PDBaddPixelField("p", 4, 1, 1, 4, ends.data(), 0, 0, QF_PICTURE_DITHER, QF_FIT_BOX));
    EXPECT_EQ((std::vector<std::string>{"..##"}), Rows(LastPicture()));
}

TEST_F(PictureExport, PixelsOfEachChannelCountWithTheirStride) {
    // Two rows of 3 pixels, 2 bytes of padding after each row.
    const std::vector<unsigned char> grey = {0, 200, 90, 7, 7, 255, 50, 0, 7, 7};
    ASSERT_EQ(0, PDBaddPixelField("p", 3, 2, 1, 5, grey.data(), 0, 0, 100, QF_FIT_BOX)) << LastError();
    EXPECT_EQ((std::vector<std::string>{"#.#", ".##"}), Rows(LastPicture()));
    const std::vector<unsigned char> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    ASSERT_EQ(0, PDBaddPixelField("p", 3, 1, 3, 9, rgb.data(), 0, 0, 110, QF_FIT_BOX));
    EXPECT_EQ((std::vector<std::string>{"#.#"}), Rows(LastPicture()));
    // Three black pixels that differ in alpha: 255 stays black, 0 turns white, and 128 gives 255 -
    // 128 = 127, just black under rule 127.
    const std::vector<unsigned char> rgba = {0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 128};
    ASSERT_EQ(0, PDBaddPixelField("p", 3, 1, 4, 12, rgba.data(), 0, 0, 127, QF_FIT_BOX));
    EXPECT_EQ((std::vector<std::string>{"#.#"}), Rows(LastPicture()));
}

TEST_F(PictureExport, ScalesDownIntoTheBoxNeverUpKeepingTheAspect) {
    // 8 x 8, the left half black.
    std::vector<unsigned char> half(64, 255);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x) half[static_cast<std::size_t>(y * 8 + x)] = 0;
    struct Case {
        int maxWidth, maxHeight;
        std::uint32_t width, height;
    };
    // 0 leaves a side unlimited, and the tighter of two limits decides: 4 x 6 gives 4 x 4. A box
    // of 100 x 100 leaves 8 x 8 alone.
    for (const Case& c : std::vector<Case>{{4, 0, 4, 4}, {0, 2, 2, 2}, {4, 6, 4, 4}, {100, 100, 8, 8}, {0, 0, 8, 8}}) {
        SCOPED_TRACE(std::to_string(c.maxWidth) + " x " + std::to_string(c.maxHeight));
        ASSERT_EQ(0, PDBaddPixelField("p", 8, 8, 1, 8, half.data(), c.maxWidth, c.maxHeight, 128, QF_FIT_BOX));
        const MonochromePicture p = LastPicture();
        ASSERT_EQ(c.width, p.Width());
        ASSERT_EQ(c.height, p.Height());
        // At widths 8, 4 and 2 the edge between black and white falls between two pixels of the
        // result, so no mixed column appears and each row is split in half.
        const std::string row = std::string(c.width / 2, '#') + std::string(c.width / 2, '.');
        EXPECT_EQ(std::vector<std::string>(c.height, row), Rows(p));
    }
    // A wide picture keeps its aspect: 8 x 2 into 4 x 4 is 4 x 1.
    ASSERT_EQ(0, PDBaddPictureField("p", "grey_ramp.pgm", 4, 4, 128, QF_FIT_BOX));
    EXPECT_EQ(4u, LastPicture().Width());
    EXPECT_EQ(1u, LastPicture().Height());
}

TEST_F(PictureExport, FitRecordShrinksAPhotoToTheLargestSizeThatFits) {
    ASSERT_EQ(0, PDBaddStrField("name", std::string(300, 'n').c_str()));
    const Bytes before = Pending();
    // 5,121 bytes is the most the content of a record may take here. The text field uses part of
    // it, so the room left for the picture is smaller than in an empty record.
    const std::size_t room = 5121 - before.size();

    // The box refuses, changing nothing, and says what fits.
    EXPECT_EQ(QF_E_PICTURE_FIT, PDBaddPictureField("photo", "photo.jpg", 0, 0, QF_PICTURE_DITHER, QF_FIT_BOX));
    const std::string text = LastError();
    EXPECT_TRUE(SameBytes(before, Pending()));
    EXPECT_NE(std::string::npos, text.find("the picture 'photo.jpg' at 512 x 512 pixels")) << text;
    EXPECT_NE(std::string::npos, text.find("fits the " + Thousands(room) + " bytes the record has left")) << text;
    const std::size_t at = text.find("at most ");
    ASSERT_NE(std::string::npos, at) << text;
    unsigned width = 0, height = 0;
    ASSERT_EQ(2, std::sscanf(text.c_str() + at, "at most %u x %u", &width, &height)) << text;
    EXPECT_EQ(width, height);
    EXPECT_LT(width, 512u);
    EXPECT_GT(width, 16u);

    // The record fit stores exactly that size, and it fills the room closely.
    ASSERT_EQ(0, PDBaddPictureField("photo", "photo.jpg", 0, 0, QF_PICTURE_DITHER, QF_FIT_RECORD)) << LastError();
    const MonochromePicture p = LastPicture();
    EXPECT_EQ(width, p.Width());
    EXPECT_EQ(height, p.Height());
    EXPECT_LE(Pending().size(), 5121u);
    // The unused rest has to stay below a quarter of the room: with 4,800 bytes of room, fewer
    // than 1,200 may be left.
    EXPECT_GT(Pending().size(), 5121u - room / 4);
    EXPECT_EQ(0, PDBaddRecord());

    // Within a box the picture is shrunk from the box's size.
    ASSERT_EQ(0, PDBaddStrField("name", "n"));
    // The square photo first fits the 300 x 150 box as 150 x 150, and shrinks further only if that
    // is too much for the record.
    ASSERT_EQ(0, PDBaddPictureField("photo", "photo.jpg", 300, 150, QF_PICTURE_DITHER, QF_FIT_RECORD));
    EXPECT_LE(LastPicture().Width(), 150u);
    EXPECT_EQ(LastPicture().Width(), LastPicture().Height());
}

TEST_F(PictureExport, FitRefusesWhenNotEvenOnePixelFits) {
    // At most 11 of the 5,121 bytes remain. The entries for width, height and row bytes alone take
    // at least 4 bytes each, 12 together, so no picture size can fit with either fit.
    ASSERT_EQ(0, PDBaddStrField("name", std::string(5110, 'n').c_str()));
    const Bytes before = Pending();
    for (int fit : {QF_FIT_BOX, QF_FIT_RECORD}) {
        EXPECT_EQ(QF_E_PICTURE_FIT, PDBaddPictureField("photo", "square.jpg", 0, 0, 128, fit));
        EXPECT_NE(std::string::npos, LastError().find("not even 1 x 1 fits")) << LastError();
        EXPECT_TRUE(SameBytes(before, Pending()));
    }
}

TEST_F(PictureExport, RefusesHostileAndCutShortPicturesNamingTheirFormat) {
    struct Case {
        std::string what;
        std::string bytes;
        std::vector<std::string> words;  // each in the refusal
    };
    // The sizes differ by what is exceeded: 8,193 x 1 has few pixels but a side too long, while
    // 8,192 x 4,097 fails although a width of 8,192 passes. 25 50 44 46 are the bytes of %PDF in
    // hexadecimal.
    std::vector<Case> cases = {
        {"PNG of 65,535 x 65,535", DeclaredPng(65535, 65535), {"PNG picture", "65,535 x 65,535", "too large"}},
        {"PNG of 8,193 x 1", DeclaredPng(8193, 1), {"PNG", "too large"}},
        {"PNG of 8,192 x 4,097", DeclaredPng(8192, 4097), {"PNG", "too large"}},
        {"PNM of 8,193 x 1", "P5 8193 1 255\n", {"PGM/PPM", "too large"}},
        {"PNM of 8,192 x 4,097", "P6 8192 4097 255\n", {"PGM/PPM", "too large"}},
        {"PNM of a side of ten digits", "P5 1000000000 1 255\n", {"PGM/PPM", "too large"}},
        // At the limits the sides pass, and the missing samples are what is refused.
        {"PNM of 8,192 x 4,096 without samples", "P6 8192 4096 255\n", {"PGM/PPM", "cut short"}},
        {"PNM of 8,192 x 1 without samples", "P5 8192 1 255\n", {"PGM/PPM", "cut short"}},
        {"JPEG of 33 scans", JpegOfScans(33), {"JPEG", "more than 32 scans"}},
        {"JPEG of a Huffman table of 517 codes", Fixture("pictures/huffman_table_of_517_codes.jpg"),
         {"JPEG picture", "more than 256 codes"}},
        {"PDF", "%PDF-1.4\n", {"'in'", "not a picture", "25 50 44 46", "\"%PDF-1.4\"", "BMP, PNG, JPEG, GIF"}},
        {"empty", "", {"not a picture", "empty"}},
        {"plain-text PGM", "P2 1 1 255 0\n", {"not a picture", "plain-text"}},
        {"GIF of a bad version", "GIF88a" + std::string(20, '\0'), {"GIF", "damaged"}},
    };
    // Each format cut short at a few lengths: the refusal names it.
    const std::vector<std::pair<const char*, const char*>> formats = {
        {"colours.png", "PNG picture"}, {"square.jpg", "JPEG picture"}, {"square_progressive.jpg", "JPEG picture"},
        {"colours.gif", "GIF picture"}, {"colours.ppm", "PGM/PPM picture"}, {"grey_ramp.pgm", "PGM/PPM picture"},
        {"colours.bmp", "BMP picture"}};
    // One or two missing bytes touch only the very end of a file and must be refused just like a
    // missing half; no partly decoded picture is accepted.
    for (const auto& [file, format] : formats) {
        const std::string whole = fake.files.files[file];
        for (std::size_t cut : {std::size_t{1}, std::size_t{2}, whole.size() / 2}) {
            cases.push_back({std::string(file) + " less " + std::to_string(cut), whole.substr(0, whole.size() - cut),
                             {format}});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.files.files["in"] = c.bytes;
        EXPECT_EQ(QF_E_BITMAP, PDBaddPictureField("p", "in", 0, 0, 128, QF_FIT_RECORD));
        const std::string text = LastError();
        for (const std::string& word : c.words) EXPECT_NE(std::string::npos, text.find(word)) << text;
        // These two texts come from stb_image itself; the caller should see the library's own
        // wording that names the format.
        EXPECT_EQ(std::string::npos, text.find("unknown image type")) << text;
        EXPECT_EQ(std::string::npos, text.find("bad png sig")) << text;
    }
    // A scan fewer passes the scan limit: whatever stb_image makes of these scans without
    // tables, the answer is not the limit's.
    fake.files.files["in"] = JpegOfScans(32);
    PDBaddPictureField("p", "in", 0, 0, 128, QF_FIT_RECORD);
    EXPECT_EQ(std::string::npos, LastError().find("scans")) << LastError();
}

TEST_F(PictureExport, AnswersItsCodes) {
    // A PNG signature and IHDR chunk take 33 bytes, so 40 bytes end within the header of the next
    // chunk.
    fake.files.files["cut.png"] = fake.files.files["colours.png"].substr(0, 40);
    // Four bytes suffice for 2 x 2 grey pixels. The call with width 8,193 passes the same buffer,
    // so its size has to be refused before a pixel is read.
    const std::vector<unsigned char> px(4, 0);
    struct Case {
        const char* what;
        int expected;
        std::function<int()> call;
    };
    const std::vector<Case> cases = {
        {"file missing", QF_E_BITMAP, [] { return PDBaddPictureField("p", "nowhere.png", 0, 0, 0, 0); }},
        {"cut short", QF_E_BITMAP, [] { return PDBaddPictureField("p", "cut.png", 0, 0, 0, 0); }},
        {"maxWidth below 0", QF_E_ARGUMENT, [] { return PDBaddPictureField("p", "colours.png", -1, 0, 0, 0); }},
        {"maxHeight below 0", QF_E_ARGUMENT, [] { return PDBaddPictureField("p", "colours.png", 0, -1, 0, 0); }},
        {"rule -2", QF_E_ARGUMENT, [] { return PDBaddPictureField("p", "colours.png", 0, 0, -2, 0); }},
        {"rule 256", QF_E_ARGUMENT, [] { return PDBaddPictureField("p", "colours.png", 0, 0, 256, 0); }},
        {"fit 2", QF_E_ARGUMENT, [] { return PDBaddPictureField("p", "colours.png", 0, 0, 0, 2); }},
        {"pixels null", QF_E_ARGUMENT, [] { return PDBaddPixelField("p", 2, 2, 1, 2, nullptr, 0, 0, 0, 0); }},
        {"width 0", QF_E_ARGUMENT, [&] { return PDBaddPixelField("p", 0, 2, 1, 2, px.data(), 0, 0, 0, 0); }},
        {"height 0", QF_E_ARGUMENT, [&] { return PDBaddPixelField("p", 2, 0, 1, 2, px.data(), 0, 0, 0, 0); }},
        {"channels 2", QF_E_ARGUMENT, [&] { return PDBaddPixelField("p", 2, 1, 2, 4, px.data(), 0, 0, 0, 0); }},
        {"stride short", QF_E_ARGUMENT, [&] { return PDBaddPixelField("p", 2, 2, 1, 1, px.data(), 0, 0, 0, 0); }},
        {"pixels too wide", QF_E_BITMAP, [&] { return PDBaddPixelField("p", 8193, 1, 1, 8193, px.data(), 0, 0, 0, 0); }},
        {"text field", QF_E_NOT_BITMAP, [] { return PDBaddPictureField("t", "colours.png", 0, 0, 0, 0); }},
        {"text field, pixels", QF_E_NOT_BITMAP, [&] { return PDBaddPixelField("t", 2, 2, 1, 2, px.data(), 0, 0, 0, 0); }},
    };
    // Makes t a text field and leaves a record pending, so the bitmap calls on t meet a field of
    // the wrong kind and each refusal can be checked against real content.
    ASSERT_EQ(0, PDBaddStrField("t", "x"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A refused call leaves a text and does not touch the pending record.
        const Bytes before = Pending();
        EXPECT_EQ(c.expected, c.call());
        EXPECT_FALSE(LastError().empty());
        EXPECT_TRUE(SameBytes(before, Pending()));
    }
    PDBclose();
    EXPECT_EQ(QF_E_NOT_BUILDING, PDBaddPictureField("p", "colours.png", 0, 0, 0, 0));
    EXPECT_EQ(QF_E_NOT_BUILDING, PDBaddPixelField("p", 2, 2, 1, 2, px.data(), 0, 0, 0, 0));
    Open();
    // A field other than the first needs a pending record.
    ASSERT_EQ(0, PDBaddNumField("first", 1));
    ASSERT_EQ(0, PDBaddRecord());
    EXPECT_EQ(QF_E_BITMAP, PDBaddPictureField("p", "colours.png", 0, 0, 0, 0));
    EXPECT_NE(std::string::npos, LastError().find("no record is pending")) << LastError();
}

// Pixels whose packed bytes hold every value: no code is free and the converter speaks.
std::vector<unsigned char> EveryByteValue() {
    std::vector<unsigned char> px(256 * 8);
    // Bit 7 is the leftmost pixel and a set bit is black, so the eight pixels from v * 8 pack to
    // the byte v: for 5, pixels 5 and 7 of the group are black.
    for (std::size_t v = 0; v < 256; ++v)
        for (std::size_t bit = 0; bit < 8; ++bit) px[v * 8 + bit] = (v >> (7 - bit)) & 1 ? 0 : 255;
    return px;
}

TEST_F(PictureExport, MessagesShowOrStaySilentAndTheAddKeepsTheText) {
    const std::vector<unsigned char> px = EveryByteValue();
    // One row of 2,048 pixels holding the bytes 0 to 255 in order, the same packed image as px, so
    // all three adds below find no free code.
    fake.files.files["noisy.bmp"] = Bmp1FromRows(2048, 1, [&] {
        std::string rows(256, '\0');
        for (int v = 0; v < 256; ++v) rows[static_cast<std::size_t>(v)] = static_cast<char>(v);
        return rows;
    }(), 256);
    struct Case {
        const char* what;
        std::function<int()> add;
    };
    const std::vector<Case> adds = {
        {"pixels", [&] { return PDBaddPixelField("p", 2048, 1, 1, 2048, px.data(), 0, 0, 128, QF_FIT_BOX); }},
        {"picture", [] { return PDBaddPictureField("p", "noisy.bmp", 0, 0, 0, QF_FIT_BOX); }},
        {"bmp", [] { return PDBaddBmpField("p", "noisy.bmp"); }},
    };
    for (const Case& c : adds) {
        SCOPED_TRACE(c.what);
        // The setting changes only whether a box appears: the add succeeds either way and leaves
        // the text for PDBgetLastError.
        for (int show : {1, 0}) {
            fake.messages.shown.clear();
            ASSERT_EQ(0, PDBsetMessages(show));
            EXPECT_EQ(0, c.add());
            EXPECT_EQ("Unable to compress bitmap !!!", LastError());
            EXPECT_EQ(show == 1 ? 1u : 0u, fake.messages.shown.size());
            // Finishes the record, so the next add starts a new one with p, its first field.
            ASSERT_EQ(0, PDBaddRecord());
        }
        // An add without a message leaves no text.
        ASSERT_EQ(0, PDBaddPictureField("p", "colours.png", 0, 0, 128, QF_FIT_BOX));
        EXPECT_EQ("", LastError());
        ASSERT_EQ(0, PDBaddRecord());
    }
    // A photo shrunk to fit the record raises the message once at most, for the size added.
    ASSERT_EQ(0, PDBsetMessages(1));
    fake.messages.shown.clear();
    ASSERT_EQ(0, PDBaddPictureField("p", "photo.jpg", 0, 0, QF_PICTURE_DITHER, QF_FIT_RECORD));
    EXPECT_LE(fake.messages.shown.size(), 1u);
    EXPECT_EQ(QF_E_ARGUMENT, PDBsetMessages(2));
    EXPECT_EQ(0, PDBsetMessages(1));
}

}  // namespace

namespace {

// A file that says it is one byte larger than the library reads, and holds nothing.
class HugeFiles final : public platform::FileSystem {
public:
    struct Huge final : platform::InputFile {
        // One byte past the limit of 167,772,160, which gives the figure expected in the message
        // below.
        std::uint64_t Size() override { return kMaxPictureFileBytes + 1; }
        std::size_t ReadAt(std::uint64_t, void*, std::size_t) override {
            // ADD_FAILURE records the error without stopping, so the read still needs an answer:
            // no bytes.
            ADD_FAILURE() << "read before the size was checked";
            return 0;
        }
    };
    std::unique_ptr<platform::OutputFile> CreateReplacement(const std::string&) override { return nullptr; }
    // Both ways of opening hand out the huge file, so the test does not depend on which one
    // LoadPicture uses.
    std::unique_ptr<platform::InputFile> OpenExclusiveRead(const std::string&) override { return std::make_unique<Huge>(); }
    std::unique_ptr<platform::InputFile> OpenSharedReadWrite(const std::string&) override {
        return std::make_unique<Huge>();
    }
    bool Exists(const std::string&) override { return true; }
    bool MakeFolder(const std::string&) override { return false; }
    void RemoveEmptyFolder(const std::string&) noexcept override {}
};

TEST(PictureLimits, AFileLargerThanTheLibraryReadsIsRefusedUnread) {
    HugeFiles files;
    // Caught by hand, not with EXPECT_THROW, because the text is checked as well; an exception of
    // another type escapes and fails the test.
    try {
        LoadPicture(files, "huge.png");
        ADD_FAILURE() << "no refusal";
    } catch (const LimitError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("167,772,161 bytes, too large")) << e.what();
    }
}

TEST(PictureLimits, TheBoxSizeKeepsTheAspectAndNeverGrows) {
    struct Case {
        PictureSize in;
        std::uint32_t maxWidth, maxHeight;
        PictureSize out;
    };
    // The smaller scale decides, and the other side follows as a whole number of at least 1: 300 x
    // 200 at width 299 gives 200 x 299 / 300 = 199.3, so 199, and 8,192 x 1 at width 10 keeps
    // height 1.
    const std::vector<Case> cases = {
        {{512, 512}, 0, 0, {512, 512}},   {{512, 256}, 100, 0, {100, 50}}, {{512, 256}, 0, 100, {200, 100}},
        {{512, 256}, 100, 100, {100, 50}}, {{256, 512}, 100, 100, {50, 100}}, {{10, 10}, 100, 100, {10, 10}},
        {{8192, 1}, 10, 0, {10, 1}},       {{3, 1000}, 0, 10, {1, 10}},     {{300, 200}, 299, 0, {299, 199}},
    };
    for (const Case& c : cases) {
        const PictureSize out = FitInBox(c.in, c.maxWidth, c.maxHeight);
        EXPECT_EQ(c.out.width, out.width) << c.in.width << " x " << c.in.height << " into " << c.maxWidth;
        EXPECT_EQ(c.out.height, out.height) << c.in.width << " x " << c.in.height << " into " << c.maxWidth;
    }
}

}  // namespace

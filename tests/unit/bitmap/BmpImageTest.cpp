// BmpImageTest.cpp - reading bitmap files: the kinds accepted (checked against files
// that ImageMagick writes from the same pixels, and against hand-made layouts), the
// limits, and files that lie about themselves.
#include "BmpWriter.hpp"
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "bitmap/BmpImage.hpp"
#include "bitmap/PdbBitmpapUnit.hpp"
#include "common/Errors.hpp"

#include <bit>

using namespace quillforge;
using namespace quillforge::test;

namespace {

// Near-blacks that must stay white, and colours that 16-bit files keep non-zero.
Picture FewColours() {
    // Only pure black counts as black. A part of 16 is dark, yet keeps a set bit when cut to 5
    // bits (16 >> 3 is 2), so it must not turn black in a 16-bit file either.
    const Rgb colours[] = {kBlack, kWhite, {16, 0, 0}, {0, 16, 0}, {0, 0, 16}, {16, 16, 16}, {128, 64, 0}, {255, 0, 0}};
    // A width of 37 leaves padding in the rows of all depths but 32 bits: 5 bytes padded to 8 at 1
    // bit, 19 to 20 at 4 bits, 111 to 112 at 24 bits. A wrong stride therefore shows from the
    // second row on.
    Picture p(37, 5);
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) p.At(x, y) = colours[(x * 7 + y * 3 + x / 5) % 8];
    return p;
}

Picture ManyColours() {  // 20 colours: too many for 4 bits
    Picture p(37, 5);
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            // k 0 and 13 are both pure black; the other values each give a colour of their own,
            // and none of those is black. k 12 comes closest in red and green, both 0, but has
            // blue 255.
            const std::uint32_t k = (x + 11 * y) % 20;
            p.At(x, y) = k == 0 || k == 13 ? kBlack
                                           : Rgb{static_cast<std::uint8_t>(16 * (k % 4)), static_cast<std::uint8_t>(64 * (k % 3)),
                                                 static_cast<std::uint8_t>(k >= 10 ? 255 : 0)};
        }
    return p;
}

Picture BlackAndWhite() {
    // Column 36 is black in every row. It lies in the fifth byte of a 1-bit row, so a reader that
    // stops at whole 32-bit words loses it.
    Picture p(37, 5);
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x)
            if ((x + y) % 3 == 0 || x == 36) p.At(x, y) = kBlack;
    return p;
}

// With exactColours false only black or not black is compared, because 16-bit files drop the low
// bits of each part. A failed ASSERT leaves this function alone; the calling test goes on.
void ExpectPixels(const Picture& p, const BmpImage& image, bool exactColours) {
    ASSERT_EQ(p.width, image.Width());
    ASSERT_EQ(p.height, image.Height());
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            ASSERT_EQ(p.Black(x, y), image.IsBlack(x, y)) << "pixel " << x << "," << y;
            if (exactColours) {
                // Pixels holds red, green and blue bytes from the top row down, without padding
                // between rows, whatever the order in the file was.
                const std::uint8_t* c = image.Pixels() + (std::size_t{y} * p.width + x) * 3;
                ASSERT_EQ(p.At(x, y), (Rgb{c[0], c[1], c[2]})) << "pixel " << x << "," << y;
            }
        }
}

// Takes a file's bytes through the whole conversion, with a file system in memory, and keeps only
// the compressed data; the codes and the sizes are dropped.
Bytes Compressed(const std::string& bmp) {
    fakes::MemoryFileSystem files;
    fakes::CountingMessageBox messages;
    files.files["p.bmp"] = bmp;
    TBitmapModule module;
    Bytes data;
    CodeDictionary codes;
    std::uint16_t w, h, rb;
    module.ConvertBitmap(files, messages, "p.bmp", data, codes, w, h, rb);
    return data;
}

TEST(BmpImage, ReadsWhatImageMagickWrites) {
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps.sh bitmap)";
    // headerSize, bits and compression describe the file that ImageMagick is expected to write;
    // the test checks them before it trusts the row.
    const struct {
        const char* name;
        Picture picture;
        const char* options;
        const char* format;
        std::uint32_t headerSize;
        int bits;
        std::uint32_t compression;
        bool exactColours;
    } rows[] = {
        {"1-bit", BlackAndWhite(), "-type bilevel", "BMP3", 40, 1, 0, true},
        {"4-bit", FewColours(), "-type palette", "BMP3", 40, 4, 0, true},
        {"8-bit", ManyColours(), "-type palette", "BMP3", 40, 8, 0, true},
        {"24-bit", ManyColours(), "-type truecolor", "BMP3", 40, 24, 0, true},
        {"24-bit, 124-byte header", ManyColours(), "-type truecolor", "BMP", 124, 24, 0, true},
        {"32-bit bit fields", ManyColours(), "-alpha on", "BMP", 124, 32, 3, true},
        {"16-bit 5-5-5 bit fields", FewColours(), "-define bmp:subtype=RGB555", "BMP", 124, 16, 3, false},
        {"16-bit 5-6-5 bit fields", ManyColours(), "-define bmp:subtype=RGB565", "BMP", 124, 16, 3, false},
        {"OS/2 1-bit", BlackAndWhite(), "-type bilevel", "BMP2", 12, 1, 0, true},
        {"OS/2 4-bit", FewColours(), "-type palette", "BMP2", 12, 4, 0, true},
        {"OS/2 8-bit", ManyColours(), "-type palette", "BMP2", 12, 8, 0, true},
        {"OS/2 24-bit", ManyColours(), "-type truecolor", "BMP2", 12, 24, 0, true},
    };
    TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(dir / "in.ppm", Ppm(row.picture));
        const std::string file = Convert(dir / "in.ppm", std::string(row.options) + " -compress none", std::string(row.format) + ":" + (dir / "out.bmp"));
        ASSERT_FALSE(file.empty());
        // ImageMagick wrote the kind of file this row is about.
        const BmpLayout layout = ReadBmpLayout(file, file.size());
        // Without these checks a converter that chose another kind of file would let the row pass
        // while testing something else.
        ASSERT_EQ(row.headerSize, layout.headerSize);
        ASSERT_EQ(row.bits, layout.bitsPerPixel);
        ASSERT_EQ(row.compression, layout.compression);

        BmpImage image;
        image.LoadFromMemory(file);
        ExpectPixels(row.picture, image, row.exactColours);
        // The kind of file must leave no trace in the result: the same picture written as a plain
        // 24-bit file has to compress to the same bytes.
        EXPECT_TRUE(SameBytes(Compressed(Bmp24(row.picture)), Compressed(file)));
    }
}

TEST(BmpImage, RefusesRunLengthCompression) {
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps.sh bitmap)";
    TempDir dir;
    WriteFile(dir / "in.ppm", Ppm(ManyColours()));
    const std::string rle = Convert(dir / "in.ppm", "-type palette -compress RLE", "BMP3:" + (dir / "out.bmp"));
    ASSERT_FALSE(rle.empty());
    // Shows that the converter really compressed the file; otherwise a refusal for another reason,
    // or none, would be misread.
    ASSERT_EQ(1u, static_cast<unsigned char>(rle[30]));  // BI_RLE8
    BmpImage image;
    EXPECT_THROW(image.LoadFromMemory(rle), FormatError);
    EXPECT_EQ(nullptr, image.Pixels());
}

// Layouts that stb_image alone reads wrongly or not at all, built by hand.
struct Layout {
    std::uint32_t headerSize = 40;
    int bits = 24;
    std::uint32_t compression = 0;
    // Used only with compression 3. Larger headers hold all four masks, a 40-byte one is followed
    // by the first three.
    std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};  // red, green, blue, alpha
    std::uint32_t gap = 0;  // bytes between the headers and the pixels
    bool topDown = false;
};

// Keeps the top bits of each part, as many as its mask has, and shifts them to the mask's lowest
// bit. With the 4-4-4 masks, {0x88, 0x44, 0xCC} becomes 0x800 | 0x40 | 0xC = 0x84C. Each colour
// mask must be one unbroken run of 1 to 8 bits.
std::uint32_t Pack(const Layout& l, const Rgb& c) {
    const std::uint8_t parts[3] = {c.r, c.g, c.b};
    std::uint32_t v = 0;
    for (int i = 0; i < 3; ++i) {
        const int bits = std::popcount(l.masks[i]), shift = std::countr_zero(l.masks[i]);
        v |= (std::uint32_t{parts[i]} >> (8 - bits)) << shift;
    }
    return v;
}

std::string HandMade(const Layout& l, const Picture& p) {
    // A 40-byte header has no room for masks, so they follow it as 12 extra bytes and push the
    // pixels back by as much.
    const bool trailingMasks = l.headerSize == 40 && l.compression == 3;
    const std::uint32_t offset = 14 + l.headerSize + (trailingMasks ? 12 : 0) + l.gap;
    // Rows are padded to whole 32-bit words: 13 pixels of 24 bits are 312 bits, which gives 10
    // words or 40 bytes, of which 39 are used.
    const std::uint32_t stride = (p.width * static_cast<std::uint32_t>(l.bits) + 31) / 32 * 4;
    std::string out = "BM";
    PutLe(out, offset + stride * p.height, 4);
    PutLe(out, 0, 4);
    PutLe(out, offset, 4);
    PutLe(out, l.headerSize, 4);
    PutLe(out, p.width, 4);
    // A negative height marks rows stored from the top down; 4 becomes 0xFFFFFFFC.
    PutLe(out, l.topDown ? 0u - p.height : p.height, 4);
    PutLe(out, 1, 2);
    PutLe(out, static_cast<std::uint32_t>(l.bits), 2);
    PutLe(out, l.compression, 4);
    // The fields so far fill 20 bytes of the header; these zeros complete the first 40.
    out.append(20, '\0');
    if (l.headerSize > 40 || trailingMasks)
        for (int i = 0; i < (trailingMasks ? 3 : 4); ++i) PutLe(out, l.masks[i], 4);
    // Fills a header longer than its masks with zeros up to its stated size. The 56-byte header is
    // full already, the 124-byte one gets 68 bytes.
    out.resize(offset - l.gap, '\0');
    // Not zero, so that a reader which takes the gap for pixels gets wrong colours rather than
    // black ones.
    out.append(l.gap, '\x5A');
    for (std::uint32_t i = 0; i < p.height; ++i) {
        // Ordinary files store the bottom row first, so the first row written is height - 1.
        const std::uint32_t y = l.topDown ? i : p.height - 1 - i;
        std::string row;
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const Rgb& c = p.At(x, y);
            // 24-bit pixels are stored blue, green, red and have no masks.
            if (l.bits == 24) row += {static_cast<char>(c.b), static_cast<char>(c.g), static_cast<char>(c.r)};
            else PutLe(row, Pack(l, c), l.bits / 8);
        }
        row.resize(stride, '\0');
        out += row;
    }
    return out;
}

TEST(BmpImage, ReadsBitFieldsGapsAndTopDownRows) {
    Picture p(13, 4);
    // Both hex digits of each part are equal, so a part survives 4 bits exactly: 0x88 is cut to 8,
    // and 8 * 17 is 0x88 again. That is why exact colours can be asked even of the 4-4-4 files.
    const Rgb colours[] = {kBlack, kWhite, {0x11, 0, 0}, {0, 0x11, 0}, {0, 0, 0x11}, {0x88, 0x44, 0xCC}};
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) p.At(x, y) = colours[(x + 2 * y) % 6];

    Layout gap24;
    gap24.gap = 100;
    Layout masks40;
    masks40.bits = 32;
    masks40.compression = 3;
    masks40.masks[0] = 0x000000FF;  // red and blue swapped against the usual order
    masks40.masks[2] = 0x00FF0000;
    // The same masks, now inside the header, so no 12 bytes follow it.
    Layout masks56 = masks40;
    masks56.headerSize = 56;
    Layout masks444;
    masks444.bits = 16;
    masks444.compression = 3;
    masks444.masks[0] = 0x0F00;
    masks444.masks[1] = 0x00F0;
    masks444.masks[2] = 0x000F;
    Layout v5Gap = masks444;
    // The 124-byte header together with a gap: the pixels must be found by the stated offset, not
    // by adding up the headers.
    v5Gap.headerSize = 124;
    v5Gap.gap = 6;
    Layout topDown32 = masks40;
    topDown32.topDown = true;
    Layout topDown24;
    topDown24.topDown = true;

    const std::pair<const char*, Layout> rows[] = {
        {"24-bit, gap before the pixels", gap24},     {"32-bit, masks after a 40-byte header", masks40},
        {"32-bit, masks in a 56-byte header", masks56}, {"16-bit 4-4-4 masks", masks444},
        {"16-bit, 124-byte header and a gap", v5Gap},  {"32-bit top-down", topDown32},
        {"24-bit top-down", topDown24},
    };
    for (const auto& [name, layout] : rows) {
        SCOPED_TRACE(name);
        BmpImage image;
        image.LoadFromMemory(HandMade(layout, p));
        ExpectPixels(p, image, true);
    }
}

// A valid 16 x 2 24-bit file with some header fields replaced.
std::string Patched(std::initializer_list<std::pair<std::size_t, std::uint32_t>> fields) {
    std::string file = Bmp24(Picture(16, 2));
    // Each value replaces four bytes, lowest first, so a 16-bit field can only be changed together
    // with its neighbour. The file keeps its length and pixels, whatever the header then claims.
    for (auto [offset, value] : fields)
        for (int i = 0; i < 4; ++i) file[offset + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
    return file;
}

// Positions from the start of the file, each of a 32-bit field; 14 is the first byte after the
// file header.
constexpr std::size_t kWidth = 18, kHeight = 22, kCompression = 30, kOffset = 10, kHeaderSize = 14;

// bits and planes share one 32-bit word at 26.
constexpr std::uint32_t Planes1Bits(std::uint32_t bits) { return 1 | bits << 16; }

TEST(BmpImage, RefusesBadHeaders) {
    // LimitError is for sizes that are too large in themselves, FormatError for headers that are
    // wrong or do not match the file. The 8960 x 4972 row is a size still allowed, so it fails
    // only because its pixels are missing.
    const struct {
        const char* name;
        std::string file;
        bool limit;  // LimitError rather than FormatError
    } rows[] = {
        {"empty", "", false},
        {"not BM", "PK" + Bmp24(Picture(16, 2)).substr(2), false},
        {"ends inside the header", Bmp24(Picture(16, 2)).substr(0, 30), false},
        {"header of 64 bytes", Patched({{kHeaderSize, 64}}), false},
        {"width 0", Patched({{kWidth, 0}}), false},
        {"height 0", Patched({{kHeight, 0}}), false},
        {"negative width", Patched({{kWidth, 0xFFFFFFF0u}}), false},
        {"two planes", Patched({{26, 2 | 24 << 16}}), false},
        {"2 bits per pixel", Patched({{26, Planes1Bits(2)}}), false},
        {"RLE8", Patched({{26, Planes1Bits(8)}, {kCompression, 1}}), false},
        {"RLE4", Patched({{26, Planes1Bits(4)}, {kCompression, 2}}), false},
        {"JPEG inside", Patched({{kCompression, 4}}), false},
        {"bit fields at 24 bits", Patched({{kCompression, 3}}), false},
        {"pixels inside the header", Patched({{kOffset, 40}}), false},
        {"pixels beyond 64 KiB", Patched({{kOffset, 70000}}), false},
        {"one byte short", Bmp24(Picture(16, 2)).substr(0, 54 + 2 * 48 - 1), false},
        {"large picture in a small file", Patched({{kWidth, 8960}, {kHeight, 4972}}), false},
        {"width 65536", Patched({{kWidth, 65536}}), true},
        {"height 65536", Patched({{kHeight, 65536}}), true},
        {"height -65536", Patched({{kHeight, 0u - 65536}}), true},
        {"height -2147483648", Patched({{kHeight, 0x80000000u}}), true},
        {"65535 x 65535", Patched({{kWidth, 65535}, {kHeight, 65535}}), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BmpImage image;
        if (row.limit)
            EXPECT_THROW(image.LoadFromMemory(row.file), LimitError);
        else
            EXPECT_THROW(image.LoadFromMemory(row.file), FormatError);
        // A refused file must leave no pixels behind.
        EXPECT_EQ(nullptr, image.Pixels());
    }
}

TEST(BmpImage, PackedImageCeilingIsExact) {
    // 8960 x 4972 pixels pack to 1120 x 4972 = 5,568,640 bytes, the ceiling itself.
    std::string header = Patched({{kWidth, 8960}, {kHeight, 4972}, {26, Planes1Bits(1)}, {kOffset, 62}});
    const std::uint64_t fileBytes = 62 + std::uint64_t{1120} * 4972;  // stride of 8960 one-bit pixels: 1120
    const BmpLayout layout = ReadBmpLayout(header, fileBytes);
    EXPECT_EQ(fileBytes, layout.FileBytes());
    EXPECT_EQ(2u, layout.paletteEntries);
    // The same header with one byte missing is a matter of format, not of limits.
    EXPECT_THROW(ReadBmpLayout(header, fileBytes - 1), FormatError);
    header = Patched({{kWidth, 8960}, {kHeight, 4973}, {26, Planes1Bits(1)}, {kOffset, 62}});
    // The greatest possible file length rules out a complaint about missing pixels, so only the
    // ceiling can refuse.
    EXPECT_THROW(ReadBmpLayout(header, UINT64_MAX), LimitError);
    // One pixel more needs a further byte in every row: at least 1121 * 4972 = 5,573,612 bytes.
    header = Patched({{kWidth, 8961}, {kHeight, 4972}, {26, Planes1Bits(1)}, {kOffset, 62}});
    EXPECT_THROW(ReadBmpLayout(header, UINT64_MAX), LimitError);
}

TEST(BmpImage, PixelOffsetAndColourTableLimitsAreExact) {
    // Pixels may start at 64 KiB, not one byte later.
    Layout gap;
    // The headers take 54 bytes, so this gap puts the first pixel at exactly 65,536.
    gap.gap = 65536 - 54;
    Picture p(5, 2);
    p.At(4, 1) = kBlack;
    BmpImage image;
    image.LoadFromMemory(HandMade(gap, p));
    ExpectPixels(p, image, true);
    EXPECT_THROW(ReadBmpLayout(Patched({{kOffset, 65537}}), UINT64_MAX), FormatError);

    // 8 bits per pixel: 256 colour-table entries, not 257.
    const std::string table256 = Patched({{26, Planes1Bits(8)}, {kOffset, 54 + 4 * 256}});
    EXPECT_EQ(256u, ReadBmpLayout(table256, UINT64_MAX).paletteEntries);
    EXPECT_THROW(ReadBmpLayout(Patched({{26, Planes1Bits(8)}, {kOffset, 54 + 4 * 257}}), UINT64_MAX), FormatError);
}

TEST(BmpImage, ColourTableMustCoverEveryPixel) {
    Picture p(16, 2);
    p.At(3, 1) = kBlack;
    // Entry 0 is at bytes 54 to 57, entry 1 at 58 to 61, and the pixels start at 62.
    std::string file = Bmp1(p);  // colour 0 white, 1 black
    // One entry only (pixels start 4 bytes earlier): the black pixel's index 1 is unknown.
    std::string oneEntry = file.substr(0, 58) + file.substr(62);
    // The offset must move with the cut, or the pixels would be read 4 bytes too late. Both 62 and
    // 58 fit its low byte, so one byte is enough.
    oneEntry[kOffset] = 58;
    BmpImage image;
    EXPECT_THROW(image.LoadFromMemory(oneEntry), FormatError);
    // With all pixels white, one entry is enough.
    std::string allWhite = Bmp1(Picture(16, 2)).substr(0, 58) + Bmp1(Picture(16, 2)).substr(62);
    allWhite[kOffset] = 58;
    // Uses the object whose load has just failed, so this also shows that a refusal does not spoil
    // the next load.
    image.LoadFromMemory(allWhite);
    EXPECT_FALSE(image.IsBlack(0, 0));
    // No entry at all.
    std::string none = file.substr(0, 54) + file.substr(62);
    none[kOffset] = 54;
    EXPECT_THROW(image.LoadFromMemory(none), FormatError);
}

TEST(BmpImage, PositionsOutsideThePictureAreNotBlack) {
    BmpImage image;
    // Everything inside is black, so a "not black" answer at 3,1 or 2,2 comes from the bounds and
    // not from a white pixel.
    image.LoadFromMemory(Bmp24(Picture(3, 2, kBlack)));
    EXPECT_TRUE(image.IsBlack(2, 1));
    EXPECT_FALSE(image.IsBlack(3, 1));
    EXPECT_FALSE(image.IsBlack(2, 2));
    image.Clear();
    EXPECT_FALSE(image.IsBlack(0, 0));
}

// Counts what is read, to show that headers are judged before the pixels are read.
class CountingFileSystem : public fakes::MemoryFileSystem {
public:
    std::uint64_t bytesRead = 0;
    std::unique_ptr<platform::InputFile> OpenSharedReadWrite(const std::string& path) override {
        struct Counting : platform::InputFile {
            std::unique_ptr<platform::InputFile> inner;
            // Points at the file system's own counter, which must therefore outlive the files it
            // opens.
            std::uint64_t* count;
            std::uint64_t Size() override { return inner->Size(); }
            std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
                // Counts the bytes delivered, not those asked for, so a read past the end adds
                // only what was there.
                const std::size_t n = inner->ReadAt(offset, buffer, size);
                *count += n;
                return n;
            }
        };
        auto file = std::make_unique<Counting>();
        file->inner = MemoryFileSystem::OpenSharedReadWrite(path);
        file->count = &bytesRead;
        return file;
    }
};

TEST(BmpImage, ReadsNoMoreThanThePictureNeeds) {
    CountingFileSystem files;
    // A 65,535 x 65,535 header in a 100-byte file: refused from the header alone.
    files.files["huge.bmp"] = Patched({{kWidth, 65535}, {kHeight, 65535}}).substr(0, 100);
    BmpImage image;
    // The file is also far too short for such a picture, but the limit is judged first, hence
    // LimitError and not FormatError.
    EXPECT_THROW(image.LoadFromFile(files, "huge.bmp"), LimitError);
    EXPECT_LE(files.bytesRead, 100u);

    // A picture followed by a megabyte of something else: only the picture is read.
    files.bytesRead = 0;
    Picture p(16, 2, kBlack);
    files.files["tail.bmp"] = Bmp24(p) + std::string(1 << 20, '\x7F');
    image.LoadFromFile(files, "tail.bmp");
    // 54 bytes of headers and two rows of 48. The exact number also shows that no part is read
    // twice.
    EXPECT_EQ(54u + 2 * 48, files.bytesRead);
    ExpectPixels(p, image, true);

    EXPECT_THROW(image.LoadFromFile(files, "missing.bmp"), FileError);
}

}  // namespace

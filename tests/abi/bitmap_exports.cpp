// bitmap_exports.cpp - PDBaddBmpField through the shared library, as a host calls it:
// real bitmap files on disk, every result code, the message of a picture without a free
// code on standard error, and the bitmap field as it stands in the written .pdb file.
#include "BmpWriter.hpp"
#include "Library.hpp"
#include "TestSupport.hpp"

using namespace quillforge::test;

namespace {

class BitmapAbi : public ::testing::Test {
protected:
    void SetUp() override {
        Picture top(16, 2);
        for (std::uint32_t x = 0; x < 16; ++x) top.At(x, 0) = kBlack;
        WriteFile(dir / "top.bmp", Bmp24(top));
        WriteFile(dir / "notes.txt", "not a picture\n");
        std::string rle = Bmp1(top);
        rle[30] = 2;  // run-length compressed rows
        WriteFile(dir / "rle.bmp", rle);
        std::string all;
        for (int v = 1; v <= 255; ++v) all.push_back(static_cast<char>(v));
        all.push_back('\0');
        WriteFile(dir / "all.bmp", BmpOfPacked(all));
    }
    void TearDown() override { lib.PDBclose(); }
    int Open() { return lib.PDBopen((dir / "pics").c_str(), "ABCD", "DATA", "Pictures"); }
    int Add(const char* name, const std::string& file) { return lib.PDBaddBmpField(name, (dir / file).c_str()); }
    Library lib;
    TempDir dir;
};

TEST_F(BitmapAbi, EveryResultCode) {
    EXPECT_EQ(21, Add("picture", "top.bmp"));
    ASSERT_EQ(0, Open());
    EXPECT_EQ(0, Add("picture", "top.bmp"));
    EXPECT_EQ(0, lib.PDBaddNumField("count", 3));
    EXPECT_EQ(25, Add("COUNT", "top.bmp"));
    EXPECT_EQ(26, Add("scan", "missing.bmp"));
    EXPECT_EQ(26, Add("scan", "notes.txt"));
    EXPECT_EQ(26, Add("scan", "rle.bmp"));
    EXPECT_EQ(26, lib.PDBaddBmpField("scan", nullptr));
    EXPECT_EQ(3, lib.PDBgetFieldCount());  // scan stays a bitmap field
    EXPECT_EQ(0, lib.PDBgetIsNumFieldWithID(2));
    EXPECT_EQ(0, lib.PDBgetIsStrFieldWithID(2));
    EXPECT_EQ(0, Add("Scan", "top.bmp"));
    EXPECT_EQ(0, lib.PDBaddRecord());
    EXPECT_EQ(26, Add("scan", "top.bmp"));  // no pending record
    EXPECT_EQ(0, lib.PDBclose());
    EXPECT_EQ(21, Add("picture", "top.bmp"));
}

#if !defined(_WIN32)
// On Windows the text goes to MessageBoxA: tests/windows/DllTest.cpp checks that call.
TEST_F(BitmapAbi, NoFreeCodeTellsStandardErrorOnce) {
    ASSERT_EQ(0, Open());
    ::testing::internal::CaptureStderr();
    const int code = Add("picture", "all.bmp");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, code);
    EXPECT_EQ("Unable to compress bitmap !!!\n", said);
}
#endif

TEST_F(BitmapAbi, TheFieldStandsInTheDatabaseFile) {
    ASSERT_EQ(0, Open());
    ASSERT_EQ(0, Add("Picture", "top.bmp"));  // field 0: begins the record
    ASSERT_EQ(0, lib.PDBaddRecord());
    ASSERT_EQ(0, lib.PDBbuild());
    const std::string file = ReadFile(dir / "pics.pdb");
    ASSERT_EQ(136u, file.size());
    EXPECT_TRUE(SameBytes("DATAABCD", file.substr(60, 8)));
    EXPECT_TRUE(SameBytes(Hex("00 02"), file.substr(76, 2)));        // two records
    EXPECT_TRUE(SameBytes(Hex("00 00 00 60"), file.substr(78, 4)));  // system record at 96
    EXPECT_TRUE(SameBytes(Hex("00 00 00 6A"), file.substr(86, 4)));  // the record at 106
    // System record: kind 2 (03), name length 7 (08), "picture", then 0x00.
    EXPECT_TRUE(SameBytes(Hex("03 08 70 69 63 74 75 72 65 00"), file.substr(96, 10)));
    // 161 16, 162 2, 163 2, 164 1, 165 0, field 0 with FF FF 01 02 00, then 0x00.
    EXPECT_TRUE(SameBytes(Hex("A2 01 03 01 11  A3 01 02 03  A4 01 02 03  A5 01 02 02  A6 01 02 01 "
                              "01 01 06 FF FF 01 02 00  00"),
                          file.substr(106)));
}

}  // namespace

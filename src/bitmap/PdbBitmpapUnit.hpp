// PdbBitmpapUnit.hpp - the bitmap converter: a bitmap file becomes a packed one-bit
// image, a code dictionary and run-length compressed data.
//
// Packed image: rows from the top, PackedRowBytes(width) bytes each (always even), the
// leftmost pixel of a byte in bit 7; a bit is 1 only for a pixel of red, green and blue
// all 0. Runs go on across row ends.
//
// Compressed data: literal bytes (any byte that is not a code, 0 included) and coded
// runs (a code, then a count of 1 to 220 copies of the code's value), reproducing the
// packed image exactly, then one final 0x00. Codes are byte values 1 to 255 that the
// packed image does not hold. BitmapDecoder.hpp reads it back.
//
// Which values get a code: every value 1 to 255 whose longest run is 5 or more, keyed by
// that run's length, and value 0 under the key 0x7FFFFFFF. Keys are ordered as the texts
// "0x" + upper-case hexadecimal (so 0x100 before 0x1A); of equal keys the higher value
// wins. Only the first k entries stay, k being the number of free codes, and the i-th
// receives the i-th smallest free code. No free code at all: the message box says so and
// every byte is written as a literal.
//
// ConvertPixels takes the pixels of any picture instead of a file.
//
// Limits: those of BmpImage.hpp (kinds of bitmap file accepted, 65,535 pixels a side, a
// packed image of at most 5,568,640 bytes, checked before any pixel is decoded).
#pragma once

#include "bitmap/BmpImage.hpp"
#include "platform/Platform.hpp"
#include "records/QuillforgeToolsUnit.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillforge {

inline constexpr int kMaxRunCount = 220;      // largest count of one coded run
inline constexpr int kMinCodedRun = 5;        // shortest longest-run that earns a code
inline constexpr std::int32_t kZeroValueKey = 0x7FFFFFFF;
inline constexpr char kNoFreeCodeMessage[] = "Unable to compress bitmap !!!";
inline constexpr char kMessageCaption[] = "Quillforge";

// One entry of the code dictionary. While the dictionary is built, text is the key
// ("0x" + the longest run in hexadecimal, HexText) and association the byte value; afterwards
// text is "0x" + the value in two hexadecimal digits and association the code.
struct CodeDictionaryEntry {
    std::string text;
    Tassociation association;
};
using CodeDictionary = std::vector<CodeDictionaryEntry>;

// The byte value of a finished entry: the two hexadecimal digits after its "0x".
// Throws FormatError for any other text.
std::uint8_t EntryValue(const CodeDictionaryEntry& entry);

class TBitmapModule {
public:
    TBitmapModule();   // runs BitmapModuleCreate
    ~TBitmapModule();  // runs BitmapModuleDestroy
    TBitmapModule(const TBitmapModule&) = delete;
    TBitmapModule& operator=(const TBitmapModule&) = delete;

    // Creation and destruction handlers: the image object and the free-code list.
    // sender is the object that raised the event; it is not used.
    void BitmapModuleCreate(const void* sender);
    void BitmapModuleDestroy(const void* sender) noexcept;

    // Converts the bitmap file fileName (read through files, unchanged name) into
    // compressedData, codeDictionary (emptied first; the caller owns it), width, height
    // and rowBytes. Shows kNoFreeCodeMessage through messages when no byte value is free.
    // Throws FileError, FormatError, LimitError or std::bad_alloc; the outputs are then
    // unspecified. Nothing carries from one conversion to the next.
    void ConvertBitmap(platform::FileSystem& files, platform::MessageBox& messages, const std::string& fileName,
                       Bytes& compressedData, CodeDictionary& codeDictionary, std::uint16_t& width,
                       std::uint16_t& height, std::uint16_t& rowBytes);

    // The same conversion from pixels in memory: width x height red, green and blue
    // triples, rows from the top, a pixel black where all three are 0 (the picture of a
    // decoded file, or one already turned to black and white). Throws FormatError for no
    // pixels, LimitError for a side above 65,535 or a packed image above
    // kMaxPackedImageSize, or std::bad_alloc.
    void ConvertPixels(platform::MessageBox& messages, const std::uint8_t* rgb, std::uint32_t pixelWidth,
                       std::uint32_t pixelHeight, Bytes& compressedData, CodeDictionary& codeDictionary,
                       std::uint16_t& width, std::uint16_t& height, std::uint16_t& rowBytes);

private:
    void Measure(std::uint32_t w, std::uint32_t h, const std::string& subject);
    void PackAndCount(const std::uint8_t* pixels);
    void CloseRun() noexcept;
    void BuildCodeDictionary(platform::MessageBox& messages, CodeDictionary& dictionary);
    void Encode(const CodeDictionary& dictionary, Bytes& out) const;
    void ReleaseWork() noexcept;

    std::unique_ptr<BmpImage> image_;
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
    std::uint16_t rowBytes_ = 0;
    std::array<std::int32_t, 256> longestRuns_{};
    std::vector<std::uint8_t> packedImage_;  // rowBytes x height bytes
    std::uint8_t runValue_ = 0;
    std::int32_t runLength_ = 0;
    std::unique_ptr<std::vector<std::uint8_t>> freeCodes_;  // ascending
};

}  // namespace quillforge

// BmpImage.hpp - Windows bitmap files (.bmp) read into red, green and blue pixels.
//
// The headers are read and checked here, through a bounded cursor, before a single
// pixel is decoded; stb_image (BMP support only) then decodes the pixels. Accepted:
//
//   - a 14-byte file header "BM" followed by an information header of 12 (OS/2 1.x),
//     40, 56, 108 or 124 bytes; one plane;
//   - 1, 4 and 8 bits per pixel with a colour table (3-byte entries after a 12-byte
//     header, 4-byte entries otherwise; at most 256 entries, as many as fit between
//     the header and the pixels), 16, 24 and 32 bits per pixel, and 16 and 32 bits
//     with bit-field masks (compression 3); rows bottom-up or, with a negative height,
//     top-down;
//   - width and height from 1 to 65,535 (kMaxBitmapSide).
//
// Refused before the pixels are read (FormatError unless stated):
//
//   - run-length compressed rows (compression 1 and 2), embedded JPEG or PNG
//     (4 and 5) and any other compression;
//   - a width or a height of 0;
//   - a width or height above 65,535 (LimitError);
//   - a picture whose packed one-bit image (PackedRowBytes(width) x height bytes) passes
//     kMaxPackedImageSize = 50,624 x 110 bytes (LimitError): the largest field content
//     is 50,624 bytes and a coded run of two bytes stands for at most 220 packed bytes,
//     so a larger picture can never be stored. This bounds the memory of a decode to
//     about 44.5 million pixels, whatever a header claims;
//   - pixel data that starts beyond kMaxPixelOffset (64 KiB) or inside the headers;
//   - a file shorter than its headers say (pixel offset + row stride x height): a
//     truncated file is never decoded with made-up pixels;
//   - a colour table of no entry or of more than 256, and a pixel index beyond the
//     colour table (its colour is unknown).
//
// Files whose layout stb_image reads differently from the format (palettes after a
// 12-byte header, masks of a 56-byte header, a gap between the headers and 16- to 32-bit
// pixels) are first rewritten into the plain 40-byte-header layout, with the same pixels.
#pragma once

#include "platform/Platform.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quillforge {

inline constexpr std::uint32_t kMaxBitmapSide = 65535;
inline constexpr std::uint64_t kMaxPackedImageSize = 50624ull * 110;  // 5,568,640 bytes
inline constexpr std::uint32_t kMaxPixelOffset = 64 * 1024;

// Bytes per packed row: the width divided by 8, rounded up, then made even.
constexpr std::uint32_t PackedRowBytes(std::uint32_t width) noexcept { return 2 * ((width + 15) / 16); }

// What the headers of a bitmap file say, once checked.
struct BmpLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // rows, whatever their order
    bool topDown = false;
    std::uint32_t headerSize = 0;     // size of the information header
    std::uint16_t bitsPerPixel = 0;
    std::uint32_t compression = 0;    // 0 or 3 (bit fields)
    std::uint32_t paletteOffset = 0;  // where the colour table starts
    std::uint32_t paletteEntries = 0; // 0 above 8 bits per pixel
    std::uint32_t pixelOffset = 0;
    std::uint64_t rowStride = 0;      // bytes per stored row, padded to 4

    // Bytes of the file that the picture needs: everything up to its last pixel row.
    std::uint64_t FileBytes() const noexcept { return pixelOffset + rowStride * height; }
};

// Reads and checks the headers in the first bytes of a file of fileSize bytes (its first
// 150 bytes are enough; the colour table is not looked at). Throws FormatError or
// LimitError as listed above; never reads outside header.
BmpLayout ReadBmpLayout(std::string_view header, std::uint64_t fileSize);

// A decoded picture: red, green and blue bytes per pixel, rows from the top.
class BmpImage {
public:
    BmpImage() = default;

    // Loads the file through files.OpenSharedReadWrite, reading no more of it than the
    // picture needs. Throws FileError, FormatError, LimitError or std::bad_alloc; the
    // image is empty afterwards unless the load succeeded.
    void LoadFromFile(platform::FileSystem& files, const std::string& path);
    // The same for a whole file in memory.
    void LoadFromMemory(std::string_view file);

    // Forgets the picture and releases its pixels.
    void Clear() noexcept;

    std::uint32_t Width() const noexcept { return width_; }
    std::uint32_t Height() const noexcept { return height_; }
    // Width() x Height() RGB triples, row after row from the top; nullptr when empty.
    const std::uint8_t* Pixels() const noexcept { return pixels_.get(); }

    // True when the pixel's red, green and blue are all 0; a position outside the
    // picture is not black.
    bool IsBlack(std::uint32_t x, std::uint32_t y) const noexcept;

private:
    void Decode(std::string_view file, const BmpLayout& layout);

    struct FreePixels {
        void operator()(std::uint8_t* p) const noexcept;
    };
    std::unique_ptr<std::uint8_t, FreePixels> pixels_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

}  // namespace quillforge

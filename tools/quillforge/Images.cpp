// Images.cpp - PNG out through stb_image_write; pictures in through the core's BMP reader
// and stb_image; the three black-and-white rules and a 1-bit BMP writer.
#include "Images.hpp"

#include "Files.hpp"
#include "LibraryCalls.hpp"

#include "bitmap/BmpImage.hpp"
#include "common/Errors.hpp"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

// The core compiles its own copy of stb_image with the BMP reader only; this one is
// private to this file and reads the other kinds.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_PNM
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 65535
#include <stb_image.h>

namespace qftool {
namespace {

// Picture files are read whole; larger ones are refused before reading (no picture that a
// bitmap field can hold needs a file near this size in any of the formats read).
constexpr std::uintmax_t kMaxPictureFile = 256u * 1024 * 1024;

void Put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

enum class Kind { Bmp, Decoded, Unknown };

// By the first bytes: BMP for the core's reader, a kind stb_image reads, or unknown.
Kind KindOf(const std::string& b) {
    auto starts = [&](const char* magic, std::size_t n) { return b.size() >= n && std::memcmp(b.data(), magic, n) == 0; };
    if (starts("BM", 2)) return Kind::Bmp;
    if (starts("\x89PNG\r\n\x1a\n", 8) || starts("\xFF\xD8\xFF", 3) || starts("GIF87a", 6) || starts("GIF89a", 6) ||
        starts("P5", 2) || starts("P6", 2))
        return Kind::Decoded;
    return Kind::Unknown;
}

void AppendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Sides that a bitmap field can hold at all: its packed rows within the library's ceiling.
void CheckSides(const std::string& path, std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0 || width > quillforge::kMaxBitmapSide || height > quillforge::kMaxBitmapSide ||
        quillforge::PackedRowBytes(static_cast<std::uint32_t>(width)) * height > quillforge::kMaxPackedImageSize)
        throw ToolError("the picture \"" + path + "\" is " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels, larger than a bitmap field can hold");
}

// Red, green and blue of a picture stb_image reads, transparent pixels put on white.
std::vector<std::uint8_t> DecodeWithStb(const std::string& path, const std::string& bytes, int& width, int& height) {
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) throw ToolError("the picture \"" + path + "\" is too large");
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int channels = 0;
    if (!stbi_info_from_memory(data, length, &width, &height, &channels))
        throw ToolError("the picture \"" + path + "\" cannot be decoded (" + stbi_failure_reason() + ")");
    CheckSides(path, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    stbi_uc* rgba = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
    if (!rgba) throw ToolError("the picture \"" + path + "\" cannot be decoded (" + stbi_failure_reason() + ")");
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> rgb(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned alpha = rgba[4 * i + 3];
        for (int c = 0; c < 3; ++c)
            rgb[3 * i + static_cast<std::size_t>(c)] =
                static_cast<std::uint8_t>((rgba[4 * i + static_cast<std::size_t>(c)] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
    stbi_image_free(rgba);
    return rgb;
}

bool AllWhite(const std::vector<std::uint8_t>& rgb) {
    for (std::uint8_t v : rgb)
        if (v != 255) return false;
    return true;
}

bool NoneBlack(const Monochrome& picture) {
    for (bool b : picture.black)
        if (b) return false;
    return true;
}

}  // namespace

void WritePng(const std::string& path, const Monochrome& picture) {
    std::vector<unsigned char> grey(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = picture.black[i] ? 0 : 255;
    // Encoded in memory, then put in place as every output of the tool is.
    std::string png;
    if (!stbi_write_png_to_func(&AppendBytes, &png, picture.width, picture.height, 1, grey.data(), picture.width))
        throw ToolError(path + ": cannot encode the picture");
    WriteFileSafely(path, png);
}

std::string MonochromeBmp(const Monochrome& picture) {
    const std::uint32_t rowSize = ((static_cast<std::uint32_t>(picture.width) + 31) / 32) * 4;
    const std::uint32_t pixelBytes = rowSize * static_cast<std::uint32_t>(picture.height);
    const std::uint32_t dataOffset = 14 + 40 + 8;
    std::string out;
    out.reserve(dataOffset + pixelBytes);
    out += "BM";
    Put32(out, dataOffset + pixelBytes);
    Put32(out, 0);
    Put32(out, dataOffset);
    Put32(out, 40);  // BITMAPINFOHEADER
    Put32(out, static_cast<std::uint32_t>(picture.width));
    Put32(out, static_cast<std::uint32_t>(picture.height));  // positive: rows bottom-up
    Put16(out, 1);
    Put16(out, 1);  // bits per pixel
    Put32(out, 0);  // no compression
    Put32(out, pixelBytes);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 2);
    Put32(out, 2);
    Put32(out, 0x00000000);  // palette 0: black
    Put32(out, 0x00FFFFFF);  // palette 1: white
    for (int y = picture.height - 1; y >= 0; --y) {
        std::string row(rowSize, '\0');
        for (int x = 0; x < picture.width; ++x) {
            const bool black = picture.black[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                                             static_cast<std::size_t>(x)];
            if (!black) row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
        }
        out += row;
    }
    return out;
}

int Luminance(int red, int green, int blue) noexcept { return (299 * red + 587 * green + 114 * blue + 500) / 1000; }

Monochrome ToMonochrome(const std::vector<std::uint8_t>& rgb, int width, int height, const PictureOptions& options) {
    Monochrome out;
    out.width = width;
    out.height = height;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t pixels = w * static_cast<std::size_t>(height);
    out.black.resize(pixels);
    auto luminance = [&](std::size_t i) { return Luminance(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]); };
    switch (options.rule) {
        case PictureRule::PureBlack:
            for (std::size_t i = 0; i < pixels; ++i) out.black[i] = (rgb[3 * i] | rgb[3 * i + 1] | rgb[3 * i + 2]) == 0;
            break;
        case PictureRule::Threshold:
            for (std::size_t i = 0; i < pixels; ++i) out.black[i] = luminance(i) <= options.threshold;
            break;
        case PictureRule::Dither: {
            // Floyd-Steinberg in sixteenths of a grey level: the error of each pixel goes
            // 7/16 to the right, 3/16 below left, 5/16 below and 1/16 below right. Two
            // rows of carried error, one column of margin on each side.
            std::vector<long> current(w + 2, 0), next(w + 2, 0);
            for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
                for (std::size_t x = 0; x < w; ++x) {
                    const long value = 16L * luminance(y * w + x) + current[x + 1] / 16;
                    const bool black = value < 16L * 128;
                    out.black[y * w + x] = black;
                    const long error = value - (black ? 0 : 16L * 255);
                    current[x + 2] += error * 7;
                    next[x] += error * 3;
                    next[x + 1] += error * 5;
                    next[x + 2] += error * 1;
                }
                current.swap(next);
                std::fill(next.begin(), next.end(), 0);
            }
            break;
        }
    }
    return out;
}

LibraryPicture PictureForLibrary(const std::string& path, const std::string& folder, int serial,
                                 const PictureOptions& options) {
    // Read without waiting on a FIFO.
    const std::string bytes = ReadRegularFile(path, kMaxPictureFile, "picture");
    const Kind kind = KindOf(bytes);
    if (kind == Kind::Unknown) return LibraryPicture{path, false};

    std::vector<std::uint8_t> rgb;
    int width = 0, height = 0;
    if (kind == Kind::Bmp) {
        // Read as the library reads it; one it refuses goes to it unchanged, for its reason.
        quillforge::BmpImage image;
        try {
            image.LoadFromMemory(bytes);
        } catch (const quillforge::QuillforgeError&) {
            return LibraryPicture{path, false};
        } catch (const std::bad_alloc&) {
            return LibraryPicture{path, false};
        }
        width = static_cast<int>(image.Width());
        height = static_cast<int>(image.Height());
        rgb.assign(image.Pixels(), image.Pixels() + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    } else {
        rgb = DecodeWithStb(path, bytes, width, height);
    }
    const Monochrome picture = ToMonochrome(rgb, width, height, options);
    const bool blank = !AllWhite(rgb) && NoneBlack(picture);
    if (kind == Kind::Bmp && options.rule == PictureRule::PureBlack) return LibraryPicture{path, blank};

    const std::string out = (std::filesystem::path(folder) / ("picture-" + std::to_string(serial) + ".bmp")).string();
    WriteNewFile(out, MonochromeBmp(picture));
    return LibraryPicture{out, blank};
}

}  // namespace qftool

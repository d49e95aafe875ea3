// Images.cpp - PNG out through stb_image_write, PNG in through stb_image, and a 1-bit
// BMP writer.
#include "Images.hpp"

#include "Files.hpp"
#include "LibraryCalls.hpp"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

namespace qftool {
namespace {

// PNG pictures larger than this are refused before decoding: the library takes no
// picture whose packed rows pass 50,624 x 110 bytes, far below it.
constexpr long kMaxPixels = 64L * 1024 * 1024;

void Put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

bool IsPng(const std::string& bytes) { return bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0; }

void AppendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// PNG files larger than this are not read: far more than any picture a field can take.
constexpr std::uint64_t kMaxPngFileSize = 256u << 20;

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

std::string BitmapForLibrary(const std::string& path, const std::string& folder, int serial) {
    // Read without waiting on a FIFO; what is no PNG goes to the library as it is.
    const std::string bytes = ReadRegularFile(path, kMaxPngFileSize, "picture");
    if (!IsPng(bytes)) return path;
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) throw ToolError(path + ": the PNG file is too large");
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &channels))
        throw ToolError(path + ": not a PNG picture the tool can read (" + stbi_failure_reason() + ")");
    if (w <= 0 || h <= 0 || static_cast<long>(w) * h > kMaxPixels)
        throw ToolError(path + ": the PNG picture is " + std::to_string(w) + " x " + std::to_string(h) +
                        " pixels, too large for a bitmap field");
    stbi_uc* rgb = stbi_load_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &channels, 3);
    if (!rgb) throw ToolError(path + ": not a PNG picture the tool can read (" + stbi_failure_reason() + ")");
    Monochrome picture;
    picture.width = w;
    picture.height = h;
    picture.black.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (std::size_t i = 0; i < picture.black.size(); ++i)
        picture.black[i] = rgb[3 * i] == 0 && rgb[3 * i + 1] == 0 && rgb[3 * i + 2] == 0;
    stbi_image_free(rgb);

    const std::string out = (std::filesystem::path(folder) / ("picture-" + std::to_string(serial) + ".bmp")).string();
    std::ofstream file(out, std::ios::binary);
    const std::string bmp = MonochromeBmp(picture);
    if (!file.write(bmp.data(), static_cast<std::streamsize>(bmp.size())) || !file.flush())
        throw ToolError(out + ": cannot write the converted picture");
    return out;
}

}  // namespace qftool

// BmpWriter.hpp - test pictures and a small Windows bitmap writer (1-bit and 24-bit,
// bottom-up or top-down), a PPM writer for ImageMagick's input, and ImageMagick itself.
// Header-only so that the ABI tests can use it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace quillforge::test {

struct Rgb {
    std::uint8_t r = 255, g = 255, b = 255;
    bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};

// A picture as colours, rows from the top; white to begin with.
struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<Rgb> pixels;

    Picture(std::uint32_t w, std::uint32_t h, Rgb fill = kWhite) : width(w), height(h), pixels(std::size_t{w} * h, fill) {}
    Rgb& At(std::uint32_t x, std::uint32_t y) { return pixels[std::size_t{y} * width + x]; }
    const Rgb& At(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
    bool Black(std::uint32_t x, std::uint32_t y) const { return At(x, y) == kBlack; }
};

inline void PutLe(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// File header and 40-byte information header, pixel offset = 54 + palette bytes.
inline std::string BmpHeaders(std::uint32_t width, std::uint32_t height, bool topDown, int bits,
                              std::uint32_t paletteEntries, std::uint32_t pixelBytes) {
    const std::uint32_t offset = 54 + 4 * paletteEntries;
    std::string out = "BM";
    PutLe(out, offset + pixelBytes, 4);
    PutLe(out, 0, 4);
    PutLe(out, offset, 4);
    PutLe(out, 40, 4);
    PutLe(out, width, 4);
    PutLe(out, topDown ? 0u - height : height, 4);
    PutLe(out, 1, 2);
    PutLe(out, static_cast<std::uint32_t>(bits), 2);
    PutLe(out, 0, 4);  // no compression
    PutLe(out, pixelBytes, 4);
    PutLe(out, 2835, 4);
    PutLe(out, 2835, 4);
    PutLe(out, paletteEntries, 4);
    PutLe(out, 0, 4);
    return out;
}

// A 24-bit bitmap of the picture.
inline std::string Bmp24(const Picture& p, bool topDown = false) {
    const std::uint32_t stride = (p.width * 3 + 3) / 4 * 4;
    std::string out = BmpHeaders(p.width, p.height, topDown, 24, 0, stride * p.height);
    for (std::uint32_t i = 0; i < p.height; ++i) {
        const std::uint32_t y = topDown ? i : p.height - 1 - i;
        std::string row;
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const Rgb& c = p.At(x, y);
            row += {static_cast<char>(c.b), static_cast<char>(c.g), static_cast<char>(c.r)};
        }
        row.resize(stride, '\0');
        out += row;
    }
    return out;
}

// A 1-bit bitmap whose pixel bits are the given rows (rowBytes bytes each, from the top,
// bit 7 leftmost, 1 = black): colour 0 is white, colour 1 black. Bits right of width
// are written as they are given.
inline std::string Bmp1FromRows(std::uint32_t width, std::uint32_t height, const std::string& rows,
                                std::uint32_t rowBytes, bool topDown = false) {
    const std::uint32_t stride = (width + 31) / 32 * 4;
    std::string out = BmpHeaders(width, height, topDown, 1, 2, stride * height);
    out += std::string("\xFF\xFF\xFF\x00\x00\x00\x00\x00", 8);  // white, black
    for (std::uint32_t i = 0; i < height; ++i) {
        const std::uint32_t y = topDown ? i : height - 1 - i;
        std::string row = rows.substr(std::size_t{y} * rowBytes, std::min(rowBytes, (width + 7) / 8));
        row.resize(stride, '\0');
        out += row;
    }
    return out;
}

// A 1-bit bitmap of the picture (black pixels black, all others white).
inline std::string Bmp1(const Picture& p, bool topDown = false) {
    const std::uint32_t rowBytes = (p.width + 7) / 8;
    std::string rows(std::size_t{rowBytes} * p.height, '\0');
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x)
            if (p.Black(x, y)) rows[std::size_t{y} * rowBytes + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    return Bmp1FromRows(p.width, p.height, rows, rowBytes, topDown);
}

// A 1-bit bitmap of height 1 whose packed image is exactly the given bytes (an even
// number of them, width 8 x their count).
inline std::string BmpOfPacked(const std::string& packed) {
    const auto width = static_cast<std::uint32_t>(packed.size() * 8);
    return Bmp1FromRows(width, 1, packed, static_cast<std::uint32_t>(packed.size()));
}

// A binary PPM (P6) of the picture, ImageMagick's input.
inline std::string Ppm(const Picture& p) {
    std::string out = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    for (const Rgb& c : p.pixels) out += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
    return out;
}

// The picture from the packed one-bit rows that the converter makes: the truth the
// tests compare against, written from the definition (only 0,0,0 is black).
inline std::string PackedOf(const Picture& p) {
    const std::uint32_t rowBytes = 2 * ((p.width + 15) / 16);
    std::string packed(std::size_t{rowBytes} * p.height, '\0');
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x)
            if (p.Black(x, y)) packed[std::size_t{y} * rowBytes + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    return packed;
}

// A picture of random black and white areas: runs of random lengths, so that both
// literals and coded runs occur.
inline Picture RandomPicture(std::mt19937& rng, std::uint32_t width, std::uint32_t height) {
    Picture p(width, height);
    std::uniform_int_distribution<int> kind(0, 3), length(1, 90);
    std::size_t i = 0;
    while (i < p.pixels.size()) {
        const int k = kind(rng);
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length(rng)), p.pixels.size() - i);
        for (std::size_t j = 0; j < n; ++j, ++i) {
            if (k == 0) p.pixels[i] = kBlack;
            else if (k == 1) p.pixels[i] = kWhite;
            else if (k == 2) p.pixels[i] = (rng() & 1) ? kBlack : Rgb{static_cast<std::uint8_t>(rng() % 4), 0, 0};
            else p.pixels[i] = (j / 3) % 2 ? kBlack : kWhite;
        }
    }
    return p;
}

// ImageMagick's convert, when installed.
inline bool HaveImageMagick() {
    static const bool have = std::system("convert -version >/dev/null 2>&1") == 0;
    return have;
}

// Runs "convert <input> <options> <output>" and answers the output file's bytes, or an
// empty text when convert fails.
inline std::string Convert(const std::string& input, const std::string& options, const std::string& output) {
    const std::string command = "convert '" + input + "' " + options + " '" + output + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    const std::size_t colon = output.find(':');
    std::ifstream in(colon == std::string::npos ? output : output.substr(colon + 1), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quillforge::test

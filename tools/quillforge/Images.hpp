// Images.hpp - pictures on the tool's side of the library: monochrome pixels written as
// PNG (`dump --images`), and pictures of any common kind made into the one-bit BMP that
// the library stores (`build`).
//
// The library reads BMP files only and keeps a pixel black only when it is pure black.
// The tool reads BMP (through the core's own BMP reader, so that it sees what the
// library sees), PNG, JPEG, GIF (its first frame) and binary PGM/PPM (through
// stb_image), puts transparent pixels on white, and makes each pixel black or white by
// one of three rules:
//
//   - pure black (the library's rule): red, green and blue all 0;
//   - threshold N: black when the luminance (Rec. 601: 0.299 R + 0.587 G + 0.114 B,
//     rounded, 0 to 255) is N or less;
//   - dither: Floyd-Steinberg error diffusion of the luminance, rows left to right from
//     the top, black below 128.
//
// A BMP under the pure-black rule goes to the library as it is; every other picture goes
// as a one-bit BMP written into a scratch folder. Files that are no picture the tool
// knows go to the library as they are, which refuses them with its own reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qftool {

// width x height pixels, row by row from the top, true for black.
struct Monochrome {
    int width = 0, height = 0;
    std::vector<bool> black;
};

// Writes the picture as an 8-bit grey PNG (black 0, white 255); throws ToolError.
void WritePng(const std::string& path, const Monochrome& picture);

enum class PictureRule { PureBlack, Threshold, Dither };

struct PictureOptions {
    PictureRule rule = PictureRule::PureBlack;
    int threshold = 128;  // 0 to 255, for PictureRule::Threshold
};

struct LibraryPicture {
    std::string file;        // what the library reads: the picture itself or a converted copy
    bool comesOutBlank = false;  // the picture has pixels that are not white, and none of them comes out black
};

// The file the library should read for the picture at path; a converted copy is written
// into folder as picture-<serial>.bmp. Throws ToolError (naming path) for a picture of a
// known kind that cannot be decoded or is larger than a bitmap field can be.
LibraryPicture PictureForLibrary(const std::string& path, const std::string& folder, int serial,
                                 const PictureOptions& options);

// The bytes of a 1-bit BMP of the picture (palette: black, white; rows bottom-up).
std::string MonochromeBmp(const Monochrome& picture);

// Luminance 0 to 255 of a colour (Rec. 601 weights, rounded).
int Luminance(int red, int green, int blue) noexcept;

// The picture of width x height colours (red, green, blue bytes, row by row from the
// top) under the rule of options.
Monochrome ToMonochrome(const std::vector<std::uint8_t>& rgb, int width, int height, const PictureOptions& options);

}  // namespace qftool

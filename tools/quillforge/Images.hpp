// Images.hpp - pictures on the tool's side of the library: how `build` asks the library
// to turn a picture into a bitmap field (PDBaddPictureField's box, rule and fit), and the
// monochrome pictures `dump --images` writes as PNG files.
#pragma once

#include <string>
#include <vector>

namespace qftool {

// width x height pixels, row by row from the top, true for black.
struct Monochrome {
    int width = 0, height = 0;
    std::vector<bool> black;
};

// Writes the picture as an 8-bit grey PNG (black 0, white 255), replacing a file of that
// name safely; throws ToolError.
void WritePng(const std::string& path, const Monochrome& picture);

// How a picture becomes one bit a pixel: black only where it is pure black (the
// library's rule for BMP files), black where the luminance is at most a threshold, or
// Floyd-Steinberg dithering.
enum class PictureRule { PureBlack, Threshold, Dither };

// By default a picture is dithered (a 1-bit one comes out as it is), scaled down into the
// handheld's 160 x 160 screen and, when its field still does not fit the record, shrunk
// further until it does.
struct PictureOptions {
    PictureRule rule = PictureRule::Dither;
    int threshold = 128;                  // 0 to 255, for PictureRule::Threshold
    int maxWidth = 160, maxHeight = 160;  // the box the picture is scaled down into; 0: no limit
    bool fitRecord = true;                // shrink further until the field fits the record

    // PDBaddPictureField's rule argument.
    int Rule() const noexcept;
};

}  // namespace qftool

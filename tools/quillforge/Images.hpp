// Images.hpp - pictures on the tool's side of the library: monochrome pixels written as
// PNG (`dump --images`) and PNG pictures handed to the library as BMP (`build`).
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

// The file the library should read for a bitmap field: a PNG picture is decoded and
// written as a 1-bit BMP into folder (pixels that are exactly black stay black, every
// other colour is white, as the library sees colours); any other file is handed over as
// it is and the library judges it. Throws ToolError when a PNG cannot be decoded.
std::string BitmapForLibrary(const std::string& path, const std::string& folder, int serial);

// The bytes of a 1-bit BMP of the picture (palette: black, white; rows bottom-up).
std::string MonochromeBmp(const Monochrome& picture);

}  // namespace qftool

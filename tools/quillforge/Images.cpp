// Images.cpp - PNG out through stb_image_write, and the picture options as the library's
// picture export takes them.
#include "Images.hpp"

#include "Files.hpp"
#include "LibraryCalls.hpp"

#include "quillforge.h"

#include <string>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

namespace qftool {
namespace {

void AppendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

int PictureOptions::Rule() const noexcept {
    switch (rule) {
        case PictureRule::PureBlack: return 0;
        case PictureRule::Threshold: return threshold;
        case PictureRule::Dither: return QF_PICTURE_DITHER;
    }
    return 0;
}

void WritePng(const std::string& path, const Monochrome& picture) {
    std::vector<unsigned char> grey(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = picture.black[i] ? 0 : 255;
    // Encoded in memory, then put in place as every output of the tool is.
    std::string png;
    if (!stbi_write_png_to_func(&AppendBytes, &png, picture.width, picture.height, 1, grey.data(), picture.width))
        throw ToolError(path + ": cannot encode the picture");
    WriteFileSafely(path, png);
}

}  // namespace qftool

// PictureField.hpp - a bitmap field from a picture of any accepted format or from a
// host's pixels: scaled down into a box, turned to one bit by a rule, converted by
// TBitmapModule and added as AddBitmapField adds a bitmap, shrunk further on request
// until its group fits the room the record has left.
#pragma once

#include "bitmap/BitmapField.hpp"
#include "bitmap/PictureImage.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillforge {

struct PictureRequest {
    std::uint32_t maxWidth = 0;   // 0: no limit
    std::uint32_t maxHeight = 0;  // 0: no limit
    int rule = 0;                 // 0..255 a threshold, kDitherRule
    bool shrinkToFit = false;     // QF_FIT_RECORD
};

// The field is looked up and, when new, defined as a bitmap field; then the picture file
// is read and decoded (LoadPicture), scaled and converted; then its group is appended
// whole. A group too large for the room the record has left is refused with
// PictureFitError naming the largest size that fits, or with shrinkToFit the picture is
// converted again at that size (the largest whose group fits, found by halving the range
// of sizes, each tried from the picture resampled once to the largest size tried). The
// converter's messages reach messages for the conversion that is added only. Throws
// KindError, FileError, FormatError, LimitError, PictureFitError, StateError (no pending
// record) or std::bad_alloc; the pending record is then unchanged.
void AddPictureField(DatabaseBuild& build, TBitmapModule& converter, platform::FileSystem& files,
                     platform::MessageBox& messages, std::string_view name, const std::string& pictureFile,
                     const PictureRequest& request);

// The same for pixels already decoded (PictureFromPixels); ArgumentError for pixels it
// cannot take.
void AddPixelField(DatabaseBuild& build, TBitmapModule& converter, platform::MessageBox& messages,
                   std::string_view name, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                   int channels, std::size_t rowStride, const PictureRequest& request);

}  // namespace quillforge

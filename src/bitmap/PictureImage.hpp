// PictureImage.hpp - pictures of any accepted format, or pixels from a host, as red,
// green and blue pixels on white; scaled down to a box; turned to one bit a pixel.
//
// Accepted formats, told apart by their first bytes: BMP ("BM", read by BmpImage with its
// own checks), PNG, JPEG (baseline and progressive), GIF (87a and 89a, the first frame)
// and binary PGM/PPM ("P5", "P6", 8 or 16 bits a sample).
//
// Limits, checked before a single pixel is decoded (a refusal is a LimitError that says
// "too large", never that the format is unknown):
//   - a picture file of at most kMaxPictureFileBytes (160 MiB: a 32-bit BMP or a 16-bit
//     PPM of the largest pixel count fits);
//   - sides of at most kMaxPictureSide (8,192) pixels and at most kMaxPicturePixels
//     (32 Mi = 33,554,432) pixels: a source that scaling down can still bring into a
//     field, with its decoded pixels (4 bytes each at most) within 128 MiB;
//   - a JPEG of at most kMaxJpegScans (32) scans: each scan of a progressive JPEG costs a
//     pass over every coefficient, so the scans bound the decoding time.
//
// A picture cut short is refused naming its format, before it is decoded: every chunk of
// a PNG up to its IEND lies in the file; a JPEG's segments and scan data reach its end
// marker; a GIF's blocks and image data reach its trailer; a PGM/PPM holds every sample
// its header declares; a BMP every row (BmpImage). No pixel is made up for bytes the file
// does not hold.
#pragma once

#include "common/Errors.hpp"
#include "platform/Platform.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace quillforge {

inline constexpr std::uint64_t kMaxPictureFileBytes = 160ull * 1024 * 1024;
inline constexpr std::uint32_t kMaxPictureSide = 8192;
inline constexpr std::uint64_t kMaxPicturePixels = 32ull * 1024 * 1024;
inline constexpr int kMaxJpegScans = 32;

// rule values: 0..255 a luminance threshold (0: black only where red, green and blue are
// all 0), kDitherRule Floyd-Steinberg.
inline constexpr int kDitherRule = -1;

enum class PictureFormat { Bmp, Png, Jpeg, Gif, Pnm };

// "BMP", "PNG", "JPEG", "GIF", "PGM/PPM".
const char* FormatName(PictureFormat format) noexcept;

// The field does not fit the room its record has left, at the size asked for.
class PictureFitError : public LimitError {
public:
    using LimitError::LimitError;
};

// Red, green and blue bytes per pixel, rows from the top, in a buffer of malloc's.
class RgbPicture {
public:
    RgbPicture() = default;
    // A new picture of width x height pixels whose bytes are to be written; throws
    // std::bad_alloc.
    RgbPicture(std::uint32_t width, std::uint32_t height);

    std::uint32_t Width() const noexcept { return width_; }
    std::uint32_t Height() const noexcept { return height_; }
    std::uint8_t* Pixels() noexcept { return pixels_.get(); }
    const std::uint8_t* Pixels() const noexcept { return pixels_.get(); }

private:
    friend RgbPicture AdoptPixels(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) noexcept;
    struct Free {
        void operator()(std::uint8_t* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> pixels_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// A picture over width x height RGB triples in a buffer of malloc's, which it then owns.
RgbPicture AdoptPixels(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) noexcept;

// The format of a file by its first bytes. Throws FormatError naming what the bytes look
// like and the accepted formats.
PictureFormat SniffPicture(std::string_view file);

// Decodes a whole picture file (name only for texts); transparent pixels are put on white.
// Throws FormatError (not a picture, cut short or damaged), LimitError (too large) or
// std::bad_alloc. Texts name the file and its format.
RgbPicture DecodePicture(std::string_view file, const std::string& name);

// Reads a picture file through files (at most kMaxPictureFileBytes) and decodes it.
RgbPicture LoadPicture(platform::FileSystem& files, const std::string& path);

// Pixels of a host: width x height pixels of channels (1 grey, 3 RGB, 4 RGBA) bytes, rows
// rowStride bytes apart; transparent pixels put on white. Throws ArgumentError for
// channels or a stride it cannot take, LimitError for sides past the limits above.
RgbPicture PictureFromPixels(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int channels,
                             std::size_t rowStride);

// The size that fits maxWidth x maxHeight (0: no limit on that side), never larger than
// the picture, its aspect kept; each side at least 1.
struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
PictureSize FitInBox(PictureSize picture, std::uint32_t maxWidth, std::uint32_t maxHeight) noexcept;

// The picture resampled to size (the same picture, copied, at its own size).
RgbPicture Resample(const RgbPicture& picture, PictureSize size);

// (299 R + 587 G + 114 B + 500) / 1000: Rec. 601 luminance, rounded.
constexpr int Luminance(int red, int green, int blue) noexcept { return (299 * red + 587 * green + 114 * blue + 500) / 1000; }

// Applies rule in place: every pixel becomes black (0, 0, 0) or white (255, 255, 255).
// Rule 0 leaves the picture as it is: the converter's own rule already takes black as
// red, green and blue all 0.
void ApplyRule(RgbPicture& picture, int rule);

}  // namespace quillforge

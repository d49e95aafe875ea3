// PictureImage.cpp - telling a picture's format, walking its structure to the end before
// decoding it with stb_image, host pixels, scaling with stb_image_resize, and the
// threshold and Floyd-Steinberg rules.
#include "bitmap/PictureImage.hpp"

#include "bitmap/BmpImage.hpp"

#define STBI_NO_STDIO
#include <stb_image.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace quillforge {
namespace {

// The list shown to the user when no signature matches; it has to change together with the tests
// in SniffPicture, which decide what is really accepted.
constexpr char kAccepted[] = "BMP, PNG, JPEG, GIF, binary PGM/PPM";
// stb_image takes the length of its input as an int, so DecodePicture refuses a longer file before
// it casts the size.
constexpr std::size_t kMaxDecodeBytes = static_cast<std::size_t>(std::numeric_limits<int>::max());

// The magic is turned into a string_view from a C string, which ends at the first zero byte, so a
// signature containing a zero byte would be compared only up to it. A file shorter than the magic
// does not match.
bool StartsWith(std::string_view file, std::string_view magic) {
    return file.size() >= magic.size() && file.substr(0, magic.size()) == magic;
}

// The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended. None of these
// readers checks bounds: the caller must have made sure that the last byte read lies in the file.
std::uint32_t U8(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t Be16(std::string_view b, std::size_t at) { return U8(b, at) << 8 | U8(b, at + 1); }
std::uint32_t Be32(std::string_view b, std::size_t at) { return Be16(b, at) << 16 | Be16(b, at + 2); }
// Low byte first, as GIF stores its numbers: the bytes 40 01 give 0x0140 = 320, where Be16 would
// give 0x4001.
std::uint32_t Le16(std::string_view b, std::size_t at) { return U8(b, at) | U8(b, at + 1) << 8; }

// "the PNG picture 'name'"
std::string Subject(PictureFormat format, const std::string& name) {
    return std::string("the ") + FormatName(format) + " picture '" + name + "'";
}

// The offset reported is normally the file's size, the point where more data was expected, while
// Damaged takes the offset of the faulty item.
[[noreturn]] void CutShort(PictureFormat format, const std::string& name, std::size_t at) {
    throw FormatError(Subject(format, name) + " is cut short or damaged: it ends inside its data",
                      static_cast<std::int64_t>(at));
}

[[noreturn]] void Damaged(PictureFormat format, const std::string& name, const std::string& what, std::size_t at) {
    throw FormatError(Subject(format, name) + " is damaged: " + what, static_cast<std::int64_t>(at));
}

// The library's limits on sides and pixels, for a picture of declared sides.
void CheckSides(const std::string& subject, std::uint64_t width, std::uint64_t height) {
    // A zero side is a FormatError and an excessive one a LimitError, so callers can tell a
    // malformed picture from one that is merely too big. The sides are tested before their
    // product, and the 64-bit parameters keep that product from wrapping for 32-bit sides. Buffer
    // sizes computed later from width and height rely on these limits.
    if (width == 0 || height == 0) throw FormatError(subject + " has no pixels", 0);
    if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels)
        throw LimitError(subject + " is " + Thousands(width) + " x " + Thousands(height) +
                         " pixels, too large: the library decodes at most " + Thousands(kMaxPictureSide) +
                         " pixels a side and " + Thousands(kMaxPicturePixels) + " pixels");
}

// What the first bytes of a file that is no accepted picture look like.
std::string Describe(std::string_view file) {
    // Shows at most eight bytes, as hexadecimal and as text with a dot for each unprintable one: a
    // file holding P, 3 and a line feed gives 50 33 0A ("P3."). The unsigned cast keeps c >> 4
    // within the 16 digits of kHex.
    if (file.empty()) return "it is empty";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex, text;
    for (std::size_t i = 0; i < std::min<std::size_t>(file.size(), 8); ++i) {
        const auto c = static_cast<unsigned char>(file[i]);
        if (!hex.empty()) hex += ' ';
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    return "it begins with " + hex + " (\"" + text + "\")";
}

struct Sides {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Every chunk from the signature to IEND lies in the file; the sides from IHDR.
Sides WalkPng(std::string_view f, const std::string& name) {
    constexpr PictureFormat kPng = PictureFormat::Png;
    // SniffPicture matched only the first four bytes; here the whole eight-byte signature is
    // required.
    if (f.size() < 8 || !StartsWith(f, "\x89PNG\r\n\x1a\n")) CutShort(kPng, name, f.size());
    Sides sides;
    std::size_t at = 8;
    bool first = true;
    for (;;) {
        // at never passes the file's size, because each advance below is checked first, so this
        // unsigned subtraction cannot wrap.
        if (f.size() - at < 8) CutShort(kPng, name, f.size());
        const std::uint32_t length = Be32(f, at);
        const std::string_view type = f.substr(at + 4, 4);
        if (length > 0x7FFFFFFFu) Damaged(kPng, name, "a chunk length passes 2^31", at);
        // The 8 bytes of length and type are already known to be present; what must follow is the
        // data and a 4-byte CRC. The sum is made in 64 bits so that a large length cannot wrap it.
        if (f.size() - at - 8 < std::uint64_t{length} + 4) CutShort(kPng, name, f.size());
        if (first) {
            // Requiring exactly 13 bytes, after the length check above, is what makes the two
            // reads of the sides below stay inside the file. It also means that a file starting
            // with IEND is refused instead of returning empty sides.
            if (type != "IHDR" || length != 13) Damaged(kPng, name, "it does not begin with its IHDR chunk", at);
            sides = {Be32(f, at + 8), Be32(f, at + 12)};
            first = false;
        }
        // The 12 bytes are length, type and CRC: from offset 8, the 13-byte IHDR leads to 8 + 12 +
        // 13 = 33. Bytes after IEND are not looked at.
        at += 12 + std::size_t{length};
        if (type == "IEND") return sides;
    }
}

bool IsStartOfFrame(std::uint32_t m) {
    // C4, C8 and CC fall in the same range of marker values but are not frame headers: C4 carries
    // Huffman tables, which WalkJpeg hands to CheckHuffmanTables.
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// The tables of a DHT segment: a class of 0 or 1 and a slot of 0 to 3, at most 256 codes
// a table (stb_image writes the code lengths and symbols into tables of 256 without
// counting them), every symbol inside the segment, which they fill exactly.
void CheckHuffmanTables(std::string_view segment, const std::string& name, std::size_t at) {
    std::size_t i = 0;
    while (i < segment.size()) {
        // Each table starts with 17 bytes: one for class and slot, then 16 counts, one for each
        // code length. The reported offset adds 2 because the segment passed in starts after its
        // length field, while at points to that field.
        if (segment.size() - i < 17) Damaged(PictureFormat::Jpeg, name, "a Huffman table is cut short", at + 2 + i);
        const std::uint32_t slot = U8(segment, i);
        if (slot >> 4 > 1 || (slot & 15) > 3) Damaged(PictureFormat::Jpeg, name, "a Huffman table's slot", at + 2 + i);
        // The sum of the 16 counts is also the number of symbol bytes that follow. It can reach 16
        // x 255 = 4,080, so the limit of 256 must be tested before the symbols are skipped.
        std::size_t codes = 0;
        for (std::size_t k = 1; k <= 16; ++k) codes += U8(segment, i + k);
        if (codes > 256) Damaged(PictureFormat::Jpeg, name, "a Huffman table of more than 256 codes", at + 2 + i);
        i += 17;
        if (segment.size() - i < codes) Damaged(PictureFormat::Jpeg, name, "a Huffman table is cut short", at + 2 + i);
        i += codes;
    }
}

// Every segment and the entropy-coded data of every scan up to the end marker lie in the
// file; at most kMaxJpegScans scans; the sides from the first start-of-frame segment.
Sides WalkJpeg(std::string_view f, const std::string& name) {
    constexpr PictureFormat kJpeg = PictureFormat::Jpeg;
    Sides sides;
    bool haveFrame = false;
    int scans = 0;
    std::size_t at = 2;  // after FF D8
    for (;;) {
        if (at >= f.size()) CutShort(kJpeg, name, f.size());
        // Outside scan data each pass must start at a marker; the scan loop below leaves at on the
        // 0xFF of the next one to keep this true.
        if (U8(f, at) != 0xFF) Damaged(kJpeg, name, "a marker is missing", at);
        while (at < f.size() && U8(f, at) == 0xFF) ++at;  // fill bytes
        if (at >= f.size()) CutShort(kJpeg, name, f.size());
        const std::uint32_t marker = U8(f, at++);
        if (marker == 0xD9) break;
        // Restart markers and 0x01 stand alone without a length field, so reading one here would
        // take unrelated bytes for a length.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        if (f.size() - at < 2) CutShort(kJpeg, name, f.size());
        const std::uint32_t length = Be16(f, at);
        // The length counts its own two bytes. A value below 2 would make length - 2 wrap in the
        // substr call below.
        if (length < 2) Damaged(kJpeg, name, "a segment is shorter than its length field", at);
        if (f.size() - at < length) CutShort(kJpeg, name, f.size());
        if (marker == 0xC4) CheckHuffmanTables(f.substr(at + 2, length - 2), name, at);
        // Later frame headers do not change the sides; DecodePicture then compares those of the
        // first with what stb_image reports.
        if (IsStartOfFrame(marker) && !haveFrame) {
            // Eight bytes cover the length (2), precision (1), height (2), width (2) and component
            // count (1). Height comes before width, hence the offsets 3 and 5 below.
            if (length < 8) Damaged(kJpeg, name, "its frame header is too short", at);
            sides = {Be16(f, at + 5), Be16(f, at + 3)};
            haveFrame = true;
        }
        at += length;
        if (marker == 0xDA) {
            if (!haveFrame) Damaged(kJpeg, name, "a scan comes before the frame header", at);
            // The count is checked before the scan's data is searched. A small file can hold very
            // many scans, each of which costs decoding work over the picture, so the limits on
            // sides alone do not bound the time.
            if (++scans > kMaxJpegScans)
                throw LimitError(Subject(kJpeg, name) + " has more than " + std::to_string(kMaxJpegScans) +
                                 " scans, too many to decode");
            // The scan's data runs to the next marker that is not a stuffed 0xFF or a restart.
            for (;;) {
                // Jumps from one 0xFF to the next. With nothing left to search, memchr gives null
                // and the file is reported as cut short, since a scan must be followed by a
                // marker.
                const void* ff = std::memchr(f.data() + at, 0xFF, f.size() - at);
                if (!ff) CutShort(kJpeg, name, f.size());
                at = static_cast<std::size_t>(static_cast<const char*>(ff) - f.data());
                if (at + 1 >= f.size()) CutShort(kJpeg, name, f.size());
                const std::uint32_t next = U8(f, at + 1);
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    at += 2;
                    continue;
                }
                // The first 0xFF is a fill byte. Moving by one, not two, lets the second be
                // examined as the possible start of a marker.
                if (next == 0xFF) {
                    ++at;
                    continue;
                }
                break;
            }
        }
    }
    // Reached only through the end marker. Without this test a file of markers and tables alone
    // would return sides of 0 x 0.
    if (!haveFrame) Damaged(kJpeg, name, "it has no frame header", at);
    return sides;
}

// A run of sub-blocks up to its zero-length terminator; answers the offset after it.
std::size_t SkipSubBlocks(std::string_view f, std::size_t at, const std::string& name) {
    for (;;) {
        if (at >= f.size()) CutShort(PictureFormat::Gif, name, f.size());
        const std::size_t length = U8(f, at++);
        // A sub-block is a length byte and that many data bytes. For 02 AA BB 00 starting at
        // offset 20, the answer is 24.
        if (length == 0) return at;
        if (f.size() - at < length) CutShort(PictureFormat::Gif, name, f.size());
        at += length;
    }
}

// Every block up to the trailer lies in the file, with at least one image; the sides are
// the logical screen's, the size of the frame stb_image gives.
Sides WalkGif(std::string_view f, const std::string& name) {
    constexpr PictureFormat kGif = PictureFormat::Gif;
    if (!StartsWith(f, "GIF87a") && !StartsWith(f, "GIF89a")) {
        if (f.size() < 6) CutShort(kGif, name, f.size());
        Damaged(kGif, name, "its version is neither 87a nor 89a", 3);
    }
    // The signature takes 6 bytes and the logical screen descriptor 7, so the reads at offsets 6
    // to 10 are covered by this check.
    if (f.size() < 13) CutShort(kGif, name, f.size());
    const Sides sides{Le16(f, 6), Le16(f, 8)};
    std::size_t at = 13;
    // The low three bits give the size of the global colour table, 3 bytes a colour: 0 means 3 <<
    // 1 = 6 bytes, 7 means 3 << 8 = 768. at may now lie past the end of the file, which the test
    // at the top of the loop catches.
    if (U8(f, 10) & 0x80) at += 3u << ((U8(f, 10) & 7) + 1);
    bool image = false;
    for (;;) {
        if (at >= f.size()) CutShort(kGif, name, f.size());
        const std::uint32_t block = U8(f, at);
        if (block == 0x3B) break;
        if (block == 0x21) {
            if (f.size() - at < 2) CutShort(kGif, name, f.size());
            // Skips the introducer and the label; the rest of an extension is sub-blocks whatever
            // its kind.
            at = SkipSubBlocks(f, at + 2, name);
        } else if (block == 0x2C) {
            // The separator and image descriptor take 10 bytes, and at least the LZW code size
            // must follow. The flags at offset 9 tell whether a local colour table comes between
            // the two; if that table runs past the end, SkipSubBlocks reports it.
            if (f.size() - at < 11) CutShort(kGif, name, f.size());
            const std::uint32_t flags = U8(f, at + 9);
            at += 10;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            at = SkipSubBlocks(f, at + 1, name);  // after the LZW code size
            image = true;
        } else {
            Damaged(kGif, name, "an unknown block", at);
        }
    }
    if (!image) Damaged(kGif, name, "it holds no image", at);
    return sides;
}

// The header of a binary PGM/PPM read as stb_image reads it (numbers after white space
// and comments, one byte after the maximum value), and every sample it declares present.
Sides WalkPnm(std::string_view f, const std::string& name) {
    constexpr PictureFormat kPnm = PictureFormat::Pnm;
    std::size_t at = 2;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    auto skip = [&] {
        for (;;) {
            while (at < f.size() && space(f[at])) ++at;
            if (at >= f.size() || f[at] != '#') return;
            while (at < f.size() && f[at] != '\n' && f[at] != '\r') ++at;
        }
    };
    auto number = [&](const char* what) {
        // at is shared by these lambdas, so the calls to number must stay in the order of the
        // header: width, height, maximum value.
        skip();
        if (at >= f.size()) CutShort(kPnm, name, f.size());
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (at < f.size() && f[at] >= '0' && f[at] <= '9') {
            // Nine digits keep the value below 1,000,000,000, so neither the accumulation nor a
            // later product of two such numbers can overflow 64 bits. Leading zeros count as
            // digits too.
            if (++digits > 9) throw LimitError(Subject(kPnm, name) + " declares a " + what + " too large to decode");
            value = value * 10 + static_cast<std::uint64_t>(f[at++] - '0');
        }
        if (digits == 0) Damaged(kPnm, name, std::string("its ") + what + " is not a number", at);
        return value;
    };
    const std::uint64_t width = number("width");
    const std::uint64_t height = number("height");
    // Must come before the sample count below, whose product is bounded by these limits.
    CheckSides(Subject(kPnm, name), width, height);
    const std::uint64_t maxValue = number("maximum value");
    if (maxValue == 0 || maxValue > 65535) Damaged(kPnm, name, "its maximum value is not 1 to 65,535", at);
    if (at >= f.size()) CutShort(kPnm, name, f.size());
    if (!space(f[at])) Damaged(kPnm, name, "no white space after its maximum value", at);
    // Exactly one byte is passed, not a run of white space: a first sample of 10 or 32 looks like
    // a line feed or a space and would be lost.
    ++at;
    // P6 has three samples a pixel and P5 one, each of two bytes when the maximum value is above
    // 255. A 640 x 480 P6 with maximum 255 needs 640 x 480 x 3 = 921,600 bytes. Data beyond that
    // is accepted.
    const std::uint64_t samples = width * height * (f[1] == '6' ? 3 : 1) * (maxValue > 255 ? 2 : 1);
    if (f.size() - at < samples) CutShort(kPnm, name, f.size());
    return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// Pixels of n channels from stb_image (grey, grey and alpha, RGB, RGBA) made RGB on
// white: in the same buffer for 3 and 4 channels, shrunk to its new size.
RgbPicture OnWhite(stbi_uc* in, int n, std::uint32_t width, std::uint32_t height) {
    const std::size_t pixels = std::size_t{width} * height;
    const auto channels = static_cast<std::size_t>(n);
    struct Free {
        void operator()(stbi_uc* p) const noexcept { stbi_image_free(p); }
    };
    // Takes ownership before RgbPicture can throw std::bad_alloc, so the decoded pixels are freed
    // in that case.
    std::unique_ptr<stbi_uc, Free> owned(in);
    RgbPicture fresh;
    std::uint8_t* out = in;
    // One or two channels grow to three, so writing in place would overwrite pixels not yet read.
    // With three or four, the output position 3i never passes the input position, and the pixel's
    // values are copied to locals before its bytes are written.
    if (channels < 3) {
        fresh = RgbPicture(width, height);
        out = fresh.Pixels();
    }
    const bool alpha = channels == 2 || channels == 4;
    for (std::size_t i = 0; i < pixels; ++i) {
        const stbi_uc* p = in + channels * i;
        const unsigned a = alpha ? p[channels - 1] : 255;
        // Grey is repeated in all three colours. Each is then blended with white, the added 127
        // rounding to nearest: value 100 at alpha 128 gives (12,800 + 32,385 + 127) / 255 = 177,
        // and alpha 255 leaves the value unchanged.
        const unsigned rgb[3] = {p[0], channels >= 3 ? p[1] : p[0], channels >= 3 ? p[2] : p[0]};
        for (std::size_t c = 0; c < 3; ++c)
            out[3 * i + c] = static_cast<std::uint8_t>((rgb[c] * a + 255 * (255 - a) + 127) / 255);
    }
    if (channels < 3) return fresh;
    // If realloc fails, the old block is still valid and merely larger than needed, so it is kept.
    // If it succeeds, the old pointer is no longer ours, which is why owned is released without
    // freeing. This requires that stb_image allocates with malloc.
    void* shrunk = std::realloc(owned.get(), pixels * 3);
    std::uint8_t* kept = static_cast<std::uint8_t*>(shrunk ? shrunk : owned.get());
    static_cast<void>(owned.release());
    return AdoptPixels(kept, width, height);
}

RgbPicture DecodeBmp(std::string_view file, const std::string& name) {
    const std::string subject = Subject(PictureFormat::Bmp, name);
    BmpImage image;
    try {
        // The sides are checked from the header alone, so an oversized bitmap is refused before
        // LoadFromMemory decodes it.
        const BmpLayout layout = ReadBmpLayout(file.substr(0, 150), file.size());
        CheckSides(subject, layout.width, layout.height);
        image.LoadFromMemory(file);
    } catch (const FormatError& e) {
        throw FormatError(subject + " " + e.detail(), e.offset());
    } catch (const LimitError& e) {
        // CheckSides already names the picture, in a text starting with "the ", and is passed on
        // unchanged; other limit errors get the subject put in front. Changing the first words of
        // Subject would break this distinction.
        if (std::string_view(e.what()).starts_with("the ")) throw;
        throw LimitError(subject + " " + e.what());
    }
    RgbPicture out(image.Width(), image.Height());
    std::memcpy(out.Pixels(), image.Pixels(), std::size_t{image.Width()} * image.Height() * 3);
    return out;
}

}  // namespace

const char* FormatName(PictureFormat format) noexcept {
    switch (format) {
        case PictureFormat::Bmp: return "BMP";
        case PictureFormat::Png: return "PNG";
        case PictureFormat::Jpeg: return "JPEG";
        case PictureFormat::Gif: return "GIF";
        case PictureFormat::Pnm: return "PGM/PPM";
    }
    return "?";
}

RgbPicture::RgbPicture(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {
    const std::size_t bytes = std::size_t{width} * height * 3;
    // malloc may return null for zero bytes, which would be mistaken for a lack of memory, so at
    // least one byte is asked for. The pixels are not initialised: whoever creates the picture
    // must fill them. The product is not checked here, so callers must keep the sides within
    // limits.
    pixels_.reset(static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1)));
    if (!pixels_) throw std::bad_alloc();
}

// Takes over the buffer without copying. It must hold width x height x 3 bytes and come from
// malloc or realloc, like those the constructor makes, since both end up in the same pixels_
// member.
RgbPicture AdoptPixels(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) noexcept {
    RgbPicture p;
    p.pixels_.reset(pixels);
    p.width_ = width;
    p.height_ = height;
    return p;
}

// Goes by the leading bytes alone, not by a file name, and leaves the rest of the structure to the
// Walk functions and the BMP reader. The error text starts with a verb because DecodePicture puts
// the file's name before it.
PictureFormat SniffPicture(std::string_view file) {
    if (StartsWith(file, "BM")) return PictureFormat::Bmp;
    if (StartsWith(file, "\x89PNG")) return PictureFormat::Png;
    if (StartsWith(file, "\xFF\xD8")) return PictureFormat::Jpeg;
    if (StartsWith(file, "GIF8")) return PictureFormat::Gif;
    if (StartsWith(file, "P5") || StartsWith(file, "P6")) return PictureFormat::Pnm;
    std::string what = Describe(file);
    // P1 to P4 belong to the same family but are not accepted, so the message names the kind
    // instead of showing only bytes.
    if (file.size() >= 2 && file[0] == 'P' && file[1] >= '1' && file[1] <= '4')
        what += ", a plain-text or one-bit PBM/PGM/PPM";
    throw FormatError(std::string("is not a picture of an accepted format (") + kAccepted + "): " + what, 0);
}

RgbPicture DecodePicture(std::string_view file, const std::string& name) {
    PictureFormat format;
    try {
        format = SniffPicture(file);
    } catch (const FormatError& e) {
        throw FormatError("the file '" + name + "' " + e.detail(), e.offset());
    }
    if (format == PictureFormat::Bmp) return DecodeBmp(file, name);

    const std::string subject = Subject(format, name);
    // Guards the cast of the size to int below.
    if (file.size() > kMaxDecodeBytes) throw LimitError(subject + " is too large to decode");
    Sides sides;
    // The walk comes before stb_image sees the file, because a decoder may fill in for missing
    // data at the end and return a picture without an error. It also yields the sides, so the
    // limits apply before pixels are allocated.
    switch (format) {
        case PictureFormat::Png: sides = WalkPng(file, name); break;
        case PictureFormat::Jpeg: sides = WalkJpeg(file, name); break;
        case PictureFormat::Gif: sides = WalkGif(file, name); break;
        default: sides = WalkPnm(file, name); break;
    }
    CheckSides(subject, sides.width, sides.height);

    const auto* data = reinterpret_cast<const stbi_uc*>(file.data());
    const int length = static_cast<int>(file.size());
    int x = 0, y = 0, channels = 0;
    if (!stbi_info_from_memory(data, length, &x, &y, &channels))
        Damaged(format, name, std::string("its headers cannot be read (") + stbi_failure_reason() + ")", 0);
    // stb_image reads the header on its own; if it found other sides than the walk, the limits
    // would have been checked against the wrong numbers.
    if (x != static_cast<int>(sides.width) || y != static_cast<int>(sides.height))
        Damaged(format, name, "its sides are stated twice, differently", 0);
    // In the file's own channels: stb_image converts 16-bit PGM/PPM samples to another
    // channel count as if they were 8-bit, so the conversion to RGB is done here.
    stbi_uc* decoded = stbi_load_from_memory(data, length, &x, &y, &channels, 0);
    if (!decoded) {
        const char* reason = stbi_failure_reason();
        // Lack of memory says nothing about the file, so it is told apart by stb_image's reason
        // text and not reported as damage.
        if (reason && std::strcmp(reason, "outofmem") == 0) throw std::bad_alloc();
        Damaged(format, name, std::string("its pixels cannot be decoded (") + (reason ? reason : "?") + ")", 0);
    }
    // OnWhite reads width x height pixels from this buffer using the sides of the walk, so they
    // must match what was really decoded. Until OnWhite takes the buffer nothing owns it, hence
    // the explicit free before each throw.
    if (x != static_cast<int>(sides.width) || y != static_cast<int>(sides.height)) {
        stbi_image_free(decoded);
        Damaged(format, name, "it decodes to other sides than its headers state", 0);
    }
    if (channels < 1 || channels > 4) {
        stbi_image_free(decoded);
        Damaged(format, name, "it decodes to " + std::to_string(channels) + " channels", 0);
    }
    return OnWhite(decoded, channels, sides.width, sides.height);
}

RgbPicture LoadPicture(platform::FileSystem& files, const std::string& path) {
    const std::unique_ptr<platform::InputFile> in = files.OpenSharedReadWrite(path);
    const std::uint64_t size = in->Size();
    // Tested before the buffer is allocated, so a huge file costs no memory.
    if (size > kMaxPictureFileBytes)
        throw LimitError("the picture '" + path + "' is " + Thousands(size) + " bytes, too large: the library reads at most " +
                         Thousands(kMaxPictureFileBytes) + " bytes");
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t n = in->ReadAt(done, bytes.data() + done, bytes.size() - done);
        // A read may return fewer bytes than asked, hence the loop; zero means the file ended
        // earlier than its stated size. The buffer is then cut to what was read, so that padding
        // zeros are not taken for picture data.
        if (n == 0) break;
        done += n;
    }
    bytes.resize(done);
    return DecodePicture(bytes, path);
}

RgbPicture PictureFromPixels(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int channels,
                             std::size_t rowStride) {
    if (!pixels) throw ArgumentError("the pixels pointer is null");
    if (channels != 1 && channels != 3 && channels != 4)
        throw ArgumentError("pixels of " + std::to_string(channels) + " channels: 1, 3 or 4 are accepted");
    CheckSides("the pixels", width, height);
    const std::size_t row = std::size_t{width} * static_cast<std::size_t>(channels);
    // A larger stride is accepted as padding: 5 RGB pixels take 15 bytes, and with a stride of 16
    // the third row starts at offset 32. The size of the caller's buffer cannot be checked here;
    // it must hold height - 1 strides and one full row.
    if (rowStride < row)
        throw ArgumentError("a row stride of " + Thousands(rowStride) + " bytes, less than the " + Thousands(row) +
                            " bytes of a row");
    RgbPicture out(width, height);
    std::uint8_t* o = out.Pixels();
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* p = pixels + std::size_t{y} * rowStride;
        for (std::uint32_t x = 0; x < width; ++x, p += channels, o += 3) {
            if (channels == 1) {
                o[0] = o[1] = o[2] = p[0];
            } else if (channels == 3) {
                o[0] = p[0], o[1] = p[1], o[2] = p[2];
            } else {
                // The same blending on white, with the same rounding, as OnWhite does for decoded
                // files, so equal pixels look equal whichever way they arrive.
                const unsigned alpha = p[3];
                for (int c = 0; c < 3; ++c)
                    o[c] = static_cast<std::uint8_t>((p[c] * alpha + 255 * (255 - alpha) + 127) / 255);
            }
        }
    }
    return out;
}

// Never enlarges: a limit of 0, or one the picture already meets, does not constrain it. For 4000
// x 3000 in a box of 640 x 400, 640 x 3000 exceeds 400 x 4000, so the height decides: it becomes
// 400 and the width (3,200,000 + 3,000) / 6,000 = 533.
PictureSize FitInBox(PictureSize picture, std::uint32_t maxWidth, std::uint32_t maxHeight) noexcept {
    const std::uint64_t w = picture.width, h = picture.height;
    const bool wideOk = maxWidth == 0 || maxWidth >= w, highOk = maxHeight == 0 || maxHeight >= h;
    if (wideOk && highOk) return picture;
    // The side whose limit scales the picture most: maxWidth / w against maxHeight / h.
    const bool byWidth = !wideOk && (highOk || std::uint64_t{maxWidth} * h <= std::uint64_t{maxHeight} * w);
    PictureSize out;
    if (byWidth) {
        out.width = maxWidth;
        // Adding half the divisor, with both doubled to stay in integers, rounds to nearest. The
        // minimum of 1 keeps a very flat picture from losing its last row.
        out.height = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (2 * h * maxWidth + w) / (2 * w)));
        if (maxHeight && out.height > maxHeight) out.height = maxHeight;
    } else {
        out.height = maxHeight;
        out.width = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (2 * w * maxHeight + h) / (2 * h)));
        if (maxWidth && out.width > maxWidth) out.width = maxWidth;
    }
    return out;
}

RgbPicture Resample(const RgbPicture& picture, PictureSize size) {
    RgbPicture out(size.width, size.height);
    // Equal sides are copied byte for byte, so no filter can alter the pixels. The source is left
    // untouched in both cases, which lets AddPicture try several sizes from the same picture.
    if (size.width == picture.Width() && size.height == picture.Height()) {
        std::memcpy(out.Pixels(), picture.Pixels(), std::size_t{size.width} * size.height * 3);
        return out;
    }
    // A stride of 0 tells the resizer that rows follow each other without padding, as RgbPicture
    // stores them; 3 is the number of channels.
    if (!stbir_resize_uint8(picture.Pixels(), static_cast<int>(picture.Width()), static_cast<int>(picture.Height()), 0,
                            out.Pixels(), static_cast<int>(size.width), static_cast<int>(size.height), 0, 3))
        throw std::bad_alloc();
    return out;
}

void ApplyRule(RgbPicture& picture, int rule) {
    // Rule 0 leaves the colours alone: the converter itself treats only pixels with red, green and
    // blue all 0 as black.
    if (rule == 0) return;
    const std::size_t w = picture.Width(), h = picture.Height();
    std::uint8_t* px = picture.Pixels();
    auto set = [&](std::size_t i, bool black) { std::memset(px + 3 * i, black ? 0 : 255, 3); };
    auto luminance = [&](std::size_t i) { return Luminance(px[3 * i], px[3 * i + 1], px[3 * i + 2]); };
    if (rule > 0) {
        // The threshold itself counts as black: with rule 100, a luminance of 100 turns black and
        // 101 white. Every pixel ends as 0 or 255 in all three channels, which the converter then
        // reads without ambiguity.
        for (std::size_t i = 0; i < w * h; ++i) set(i, luminance(i) <= rule);
        return;
    }
    // Floyd-Steinberg in sixteenths of a grey level: the error of each pixel goes 7/16 to
    // the right, 3/16 below left, 5/16 below and 1/16 below right. Two rows of carried
    // error, one column of margin on each side.
    std::vector<long> current(w + 2, 0), next(w + 2, 0);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            // Carried errors are stored multiplied by their weight and divided by 16 only here.
            // For two pixels of grey 100, the first has value 1600, below 2048, so it is black
            // with error 1600; the second gets 1600 x 7 / 16 = 700, reaches 2300 and turns white.
            const long value = 16L * luminance(y * w + x) + current[x + 1] / 16;
            const bool black = value < 16L * 128;
            set(y * w + x, black);
            const long error = value - (black ? 0 : 16L * 255);
            // The error for pixel x is kept at index x + 1, so x + 2 is its right neighbour and x
            // in next is below left. The first and last entries take what falls outside the
            // picture and are never read.
            current[x + 2] += error * 7;
            next[x] += error * 3;
            next[x + 1] += error * 5;
            next[x + 2] += error * 1;
        }
        // The row below becomes the current one, and the used row is cleared for reuse; without
        // the clearing, old errors would be added again two rows further down.
        current.swap(next);
        std::fill(next.begin(), next.end(), 0);
    }
}

}  // namespace quillforge

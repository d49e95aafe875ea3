// BmpImage.cpp - checking bitmap headers, reading no more of a file than its picture
// needs, and decoding the pixels with stb_image.
#include "bitmap/BmpImage.hpp"

#include "common/Errors.hpp"
#include "records/QuillforgeToolsUnit.hpp"

#define STBI_NO_STDIO
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace quillforge {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kOs2HeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kMasksOffset = kFileHeaderSize + kInfoHeaderSize;  // red, green, blue
constexpr std::uint32_t kMasksSize = 12;
constexpr std::uint32_t kMaxPaletteEntries = 256;
constexpr std::uint32_t kCompressionNone = 0;
constexpr std::uint32_t kCompressionRle8 = 1;
constexpr std::uint32_t kCompressionRle4 = 2;
constexpr std::uint32_t kCompressionBitFields = 3;
// Every header field ReadBmpLayout looks at lies in the first 150 bytes (a 124-byte
// header, or masks after a 40-byte one).
constexpr std::uint32_t kHeaderPrefix = 150;

// Little-endian numbers of the header bytes, each read checked against their end.
class Cursor {
public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
    std::uint32_t U16(std::size_t offset) const { return Byte(offset) | Byte(offset + 1) << 8; }
    std::uint32_t U32(std::size_t offset) const { return U16(offset) | U16(offset + 2) << 16; }
    std::int32_t S32(std::size_t offset) const {
        const std::uint32_t v = U32(offset);
        return v <= 0x7FFFFFFFu ? static_cast<std::int32_t>(v)
                                : -static_cast<std::int32_t>(~v) - 1;  // two's complement, no overflow
    }

private:
    std::uint32_t Byte(std::size_t offset) const {
        if (offset >= bytes_.size())
            throw FormatError("ends inside its headers", static_cast<std::int64_t>(offset));
        return static_cast<unsigned char>(bytes_[offset]);
    }
    std::string_view bytes_;
};

bool KnownHeaderSize(std::uint32_t size) {
    return size == kOs2HeaderSize || size == 40 || size == 56 || size == 108 || size == 124;
}

bool AcceptedDepth(std::uint32_t headerSize, std::uint32_t bits) {
    if (headerSize == kOs2HeaderSize) return bits == 1 || bits == 4 || bits == 8 || bits == 24;
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Where stb_image expects the pixels of a 16- to 32-bit picture: right after the headers,
// and after the three masks that follow a 40- or 56-byte header with bit fields.
std::uint32_t StbHeaderEnd(const BmpLayout& l) {
    const bool trailingMasks = (l.headerSize == 40 || l.headerSize == 56) && l.compression == kCompressionBitFields;
    return kFileHeaderSize + l.headerSize + (trailingMasks ? kMasksSize : 0);
}

// The true end of the headers: the masks of a 40-byte header follow it, those of larger
// headers lie inside them.
std::uint32_t HeaderEnd(const BmpLayout& l) {
    const bool trailingMasks = l.headerSize == 40 && l.compression == kCompressionBitFields;
    return kFileHeaderSize + l.headerSize + (trailingMasks ? kMasksSize : 0);
}

// stb_image reads some valid layouts wrongly (the colour table of a 12-byte header, the
// masks of a 56-byte header) or not at all (a gap before 16- to 32-bit pixels).
bool NeedsRewrite(const BmpLayout& l) {
    if (l.headerSize == kOs2HeaderSize && l.bitsPerPixel < 24) return true;
    if (l.headerSize == 56 && l.compression == kCompressionBitFields) return true;
    return l.bitsPerPixel >= 16 && l.pixelOffset != StbHeaderEnd(l);
}

void PutU16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
}
void PutU32(Bytes& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// The same picture in the plain layout: file header, 40-byte header, masks when bit
// fields, colour table of 4-byte entries, pixel rows.
Bytes Rewrite(std::string_view file, const BmpLayout& l) {
    const std::uint32_t masks = l.compression == kCompressionBitFields ? kMasksSize : 0;
    const std::uint32_t offset = kFileHeaderSize + kInfoHeaderSize + masks + 4 * l.paletteEntries;
    const std::uint64_t pixelBytes = l.rowStride * l.height;
    Bytes out;
    out.reserve(offset + pixelBytes);
    out += "BM";
    PutU32(out, static_cast<std::uint32_t>(offset + pixelBytes));
    PutU32(out, 0);
    PutU32(out, offset);
    PutU32(out, kInfoHeaderSize);
    PutU32(out, l.width);
    PutU32(out, l.topDown ? ~l.height + 1 : l.height);  // a negative height for top-down rows
    PutU16(out, 1);
    PutU16(out, l.bitsPerPixel);
    PutU32(out, l.compression);
    PutU32(out, 0);  // image size: may be 0 without compression
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, l.paletteEntries);
    PutU32(out, 0);
    if (masks) out += file.substr(kMasksOffset, kMasksSize);
    const std::uint32_t entrySize = l.headerSize == kOs2HeaderSize ? 3 : 4;
    for (std::uint32_t i = 0; i < l.paletteEntries; ++i) {
        out += file.substr(l.paletteOffset + i * entrySize, 3);  // blue, green, red
        out.push_back('\0');
    }
    out += file.substr(l.pixelOffset, pixelBytes);
    return out;
}

// Every pixel index must name an entry of the colour table: stb_image would otherwise
// read a colour that the file never gave.
void CheckPaletteIndices(std::string_view file, const BmpLayout& l) {
    const std::uint32_t bits = l.bitsPerPixel;
    if (bits > 8 || l.paletteEntries >= (1u << bits)) return;
    for (std::uint32_t r = 0; r < l.height; ++r) {
        const std::uint64_t rowOffset = l.pixelOffset + r * l.rowStride;
        const auto* row = reinterpret_cast<const unsigned char*>(file.data() + rowOffset);
        for (std::uint32_t x = 0; x < l.width; ++x) {
            std::uint32_t index;
            if (bits == 8) index = row[x];
            else if (bits == 4) index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
            else index = (row[x >> 3] >> (7 - (x & 7))) & 1;
            if (index >= l.paletteEntries)
                throw FormatError("has a pixel index " + std::to_string(index) + " beyond its colour table of " +
                                      std::to_string(l.paletteEntries) + " entries",
                                  static_cast<std::int64_t>(rowOffset + (x * bits) / 8));
        }
    }
}

void ReadFully(platform::InputFile& in, std::uint64_t offset, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::size_t n = in.ReadAt(offset + done, buffer + done, size - done);
        if (n == 0) throw FormatError("is truncated", static_cast<std::int64_t>(offset + done));
        done += n;
    }
}

}  // namespace

BmpLayout ReadBmpLayout(std::string_view header, std::uint64_t fileSize) {
    const Cursor c(header);
    if (header.size() < 2 || header[0] != 'B' || header[1] != 'M') throw FormatError("is not a bitmap file", 0);
    BmpLayout l;
    l.pixelOffset = c.U32(10);
    l.headerSize = c.U32(14);
    if (!KnownHeaderSize(l.headerSize))
        throw FormatError("has a header of " + std::to_string(l.headerSize) + " bytes, which is not accepted", 14);

    std::int64_t width, height;
    std::uint32_t planes;
    if (l.headerSize == kOs2HeaderSize) {
        width = c.U16(18);
        height = c.U16(20);
        planes = c.U16(22);
        l.bitsPerPixel = static_cast<std::uint16_t>(c.U16(24));
        l.compression = kCompressionNone;
    } else {
        width = c.S32(18);
        height = c.S32(22);
        planes = c.U16(26);
        l.bitsPerPixel = static_cast<std::uint16_t>(c.U16(28));
        l.compression = c.U32(30);
    }
    if (width == 0 || height == 0) throw FormatError("has no pixels", 18);
    if (width < 0) throw FormatError("has a negative width", 18);
    l.topDown = height < 0;
    if (height < 0) height = -height;
    if (width > kMaxBitmapSide || height > kMaxBitmapSide)
        throw LimitError("is " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels, more than 65,535 a side");
    l.width = static_cast<std::uint32_t>(width);
    l.height = static_cast<std::uint32_t>(height);

    if (planes != 1) throw FormatError("has " + std::to_string(planes) + " planes, which is not accepted", 26);
    if (l.compression == kCompressionRle8 || l.compression == kCompressionRle4)
        throw FormatError("is run-length compressed, which is not accepted", 30);
    if (l.compression != kCompressionNone && l.compression != kCompressionBitFields)
        throw FormatError("uses compression " + std::to_string(l.compression) + ", which is not accepted", 30);
    if (!AcceptedDepth(l.headerSize, l.bitsPerPixel))
        throw FormatError("has " + std::to_string(l.bitsPerPixel) + " bits per pixel, which is not accepted", 28);
    if (l.compression == kCompressionBitFields && l.bitsPerPixel != 16 && l.bitsPerPixel != 32)
        throw FormatError("uses bit fields, which need 16 or 32 bits per pixel", 30);

    const std::uint64_t packed = std::uint64_t{PackedRowBytes(l.width)} * l.height;
    if (packed > kMaxPackedImageSize)
        throw LimitError("is " + std::to_string(l.width) + " x " + std::to_string(l.height) +
                         " pixels, which packs to " + Thousands(packed) + " bytes, more than 5,568,640");
    l.rowStride = (std::uint64_t{l.width} * l.bitsPerPixel + 31) / 32 * 4;

    if (l.pixelOffset > kMaxPixelOffset)
        throw FormatError("has its pixels beyond 64 KiB", 10);
    if (l.bitsPerPixel <= 8) {
        l.paletteOffset = kFileHeaderSize + l.headerSize;
        const std::uint32_t entrySize = l.headerSize == kOs2HeaderSize ? 3 : 4;
        if (l.pixelOffset < l.paletteOffset) throw FormatError("has its pixels inside its headers", 10);
        l.paletteEntries = (l.pixelOffset - l.paletteOffset) / entrySize;
        if (l.paletteEntries == 0 || l.paletteEntries > kMaxPaletteEntries)
            throw FormatError("has a colour table of " + std::to_string(l.paletteEntries) + " entries, which is not accepted",
                              l.paletteOffset);
    } else {
        if (l.pixelOffset < HeaderEnd(l)) throw FormatError("has its pixels inside its headers", 10);
        if (l.compression == kCompressionBitFields) c.U32(kMasksOffset + kMasksSize - 4);  // the masks are there
    }
    if (l.FileBytes() > fileSize)
        throw FormatError("is truncated: it needs " + std::to_string(l.FileBytes()) + " bytes",
                          static_cast<std::int64_t>(fileSize));
    return l;
}

void BmpImage::FreePixels::operator()(std::uint8_t* p) const noexcept { stbi_image_free(p); }

void BmpImage::Clear() noexcept {
    pixels_.reset();
    width_ = height_ = 0;
}

void BmpImage::LoadFromFile(platform::FileSystem& files, const std::string& path) {
    Clear();
    const std::unique_ptr<platform::InputFile> in = files.OpenSharedReadWrite(path);
    const std::uint64_t size = in->Size();
    char header[kHeaderPrefix];
    const auto headerSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeaderPrefix));
    ReadFully(*in, 0, header, headerSize);
    const BmpLayout layout = ReadBmpLayout(std::string_view(header, headerSize), size);
    // Only the bytes up to the last pixel row: whatever follows is not read at all. The
    // buffer is not cleared first: every byte of it is read from the file.
    const auto need = static_cast<std::size_t>(layout.FileBytes());
    const std::unique_ptr<char[]> bytes(new char[need]);
    const std::size_t have = std::min(headerSize, need);
    std::memcpy(bytes.get(), header, have);
    ReadFully(*in, have, bytes.get() + have, need - have);
    Decode(std::string_view(bytes.get(), need), layout);
}

void BmpImage::LoadFromMemory(std::string_view file) {
    Clear();
    const BmpLayout layout = ReadBmpLayout(file.substr(0, kHeaderPrefix), file.size());
    Decode(file.substr(0, static_cast<std::size_t>(layout.FileBytes())), layout);
}

void BmpImage::Decode(std::string_view file, const BmpLayout& layout) {
    CheckPaletteIndices(file, layout);
    Bytes rewritten;
    if (NeedsRewrite(layout)) {
        rewritten = Rewrite(file, layout);
        file = rewritten;
    }
    if (file.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw LimitError("is too large to decode");
    const auto* data = reinterpret_cast<const stbi_uc*>(file.data());
    const int length = static_cast<int>(file.size());

    // stb_image's own reading of the sides must agree with the checks above before it
    // allocates anything.
    int x = 0, y = 0, channels = 0;
    if (!stbi_info_from_memory(data, length, &x, &y, &channels) || x != static_cast<int>(layout.width) ||
        std::abs(y) != static_cast<int>(layout.height))
        throw FormatError("has headers that cannot be read", 0);

    stbi_uc* pixels = stbi_load_from_memory(data, length, &x, &y, &channels, 3);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        if (reason && std::strcmp(reason, "outofmem") == 0) throw std::bad_alloc();
        throw FormatError(std::string("has pixels that cannot be read (") + (reason ? reason : "?") + ")", 0);
    }
    pixels_.reset(pixels);
    if (x != static_cast<int>(layout.width) || y != static_cast<int>(layout.height)) {
        Clear();
        throw FormatError("decodes to other sides than its headers state", 0);
    }
    width_ = layout.width;
    height_ = layout.height;
}

bool BmpImage::IsBlack(std::uint32_t x, std::uint32_t y) const noexcept {
    if (!pixels_ || x >= width_ || y >= height_) return false;
    const std::uint8_t* p = pixels_.get() + (std::size_t{y} * width_ + x) * 3;
    return (p[0] | p[1] | p[2]) == 0;
}

}  // namespace quillforge

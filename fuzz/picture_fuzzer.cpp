// picture_fuzzer.cpp - arbitrary bytes through the picture exports, in this process on
// fake file and message services: as a picture file (PDBaddPictureField) and as host
// pixels of sides, channels and stride taken from the first bytes (PDBaddPixelField),
// with the box, rule and fit taken from the input's size. An add answers 0, 26 or 41,
// nothing else; one that answers 0 leaves a pending record of at most 5,121 bytes whose
// bitmap group decodes to the sides the box allows. Sides past the limits (up to 65,535
// a side) are declared by the first bytes of the pixel call and must be refused unread.
#include "Fakes.hpp"

#include "bitmap/BitmapDecoder.hpp"
#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace quillforge;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

fakes::FakePlatform& Fake() {
    static fakes::FakePlatform* fake = [] {
        auto* f = new fakes::FakePlatform();
        frame::UsePlatform(f->Services());
        PDBsetMessages(0);
        Check(PDBopen("fuzz", "FUZZ", "DATA", "Fuzzed pictures") == 0);
        return f;
    }();
    return *fake;
}

// A successful add: the pending record within its limit and its last group decodable,
// its sides within the box.
void CheckAdded(int maxWidth, int maxHeight) {
    const auto pending = frame::State().build->PendingRecord();
    Check(pending.has_value());
    const std::string content(pending->Content());
    Check(content.size() <= 5121);
    const auto groups = FindBitmapGroups(content);
    Check(!groups.empty());
    const MonochromePicture p = DecodeBitmapGroup(groups.back());
    Check(maxWidth == 0 || p.Width() <= static_cast<std::uint32_t>(maxWidth));
    Check(maxHeight == 0 || p.Height() <= static_cast<std::uint32_t>(maxHeight));
}

void Answer(int rc, int maxWidth, int maxHeight) {
    Check(rc == QF_OK || rc == QF_E_BITMAP || rc == QF_E_PICTURE_FIT);
    if (rc == QF_OK) CheckAdded(maxWidth, maxHeight);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fakes::FakePlatform& fake = Fake();
    const int boxes[][2] = {{0, 0}, {64, 0}, {0, 24}, {40, 40}, {3, 1}};
    const int rules[] = {0, 128, QF_PICTURE_DITHER, 255};
    const int* box = boxes[size % 5];
    const int rule = rules[size / 5 % 4];
    const int fit = static_cast<int>(size / 20 % 2);

    // The bytes as a picture file.
    fake.files.files["in"].assign(reinterpret_cast<const char*>(data), size);
    Answer(PDBaddPictureField("picture", "in", box[0], box[1], rule, fit), box[0], box[1]);

    // The bytes as pixels: width and height from the first four bytes (big-endian, so
    // any side up to 65,535 can be declared), channels from the fifth, padding from the
    // sixth. Sides the buffer does not hold are passed only when they are past the
    // limits, which the export refuses before reading a pixel.
    if (size < 6) return 0;
    const int width = data[0] << 8 | data[1], height = data[2] << 8 | data[3];
    const int channels = (data[4] % 3 == 0) ? 1 : (data[4] % 3 == 1 ? 3 : 4);
    const int stride = width * channels + data[5] % 4;
    const std::uint8_t* pixels = data + 6;
    const std::size_t have = size - 6;
    const bool beyondLimits = width > 8192 || height > 8192 || std::int64_t{width} * height > 32ll * 1024 * 1024;
    const bool held = width > 0 && height > 0 &&
                      static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height - 1) +
                              static_cast<std::uint64_t>(width * channels) <= have;
    if (width == 0 || height == 0) {
        Check(PDBaddPixelField("pixels", width, height, channels, stride, pixels, box[0], box[1], rule, fit) ==
              QF_E_ARGUMENT);
    } else if (beyondLimits) {
        Check(PDBaddPixelField("pixels", width, height, channels, stride, pixels, box[0], box[1], rule, fit) ==
              QF_E_BITMAP);
    } else if (held) {
        Answer(PDBaddPixelField("pixels", width, height, channels, stride, pixels, box[0], box[1], rule, fit), box[0],
               box[1]);
    }
    return 0;
}

// PictureField.cpp - scaling, the rule, the conversion and the search for the largest
// size whose group fits the record.
#include "bitmap/PictureField.hpp"

#include "records/FieldDictionary.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace quillforge {
namespace {

// Keeps the converter's messages of a trial conversion, to be shown only for the
// conversion that is added.
class HeldMessages final : public platform::MessageBox {
public:
    void Show(const std::string& text, const std::string& caption) override { shown.push_back({text, caption}); }
    std::vector<std::pair<std::string, std::string>> shown;
};

struct Trial {
    PictureSize size;
    ConvertedBitmap bitmap;
    std::size_t groupSize = 0;
    HeldMessages messages;
};

std::string SizeText(PictureSize s) { return Thousands(s.width) + " x " + Thousands(s.height); }

// The box size scaled by k / longSide, each side at least 1.
PictureSize Scaled(PictureSize box, std::uint32_t k, std::uint32_t longSide) {
    auto side = [&](std::uint64_t v) {
        return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (2 * v * k + longSide) / (2 * longSide)));
    };
    return {side(box.width), side(box.height)};
}

class PictureAdd {
public:
    PictureAdd(DatabaseBuild& build, TBitmapModule& converter, int id, int rule)
        : build_(build), converter_(converter), id_(id), rule_(rule) {}

    // Converts the picture, resampled to size; the trial's group.
    Trial Convert(const RgbPicture& picture, PictureSize size) {
        Trial t;
        t.size = size;
        const bool same = size.width == picture.Width() && size.height == picture.Height();
        RgbPicture work;
        const std::uint8_t* pixels = picture.Pixels();
        if (!same || rule_ != 0) {
            work = Resample(picture, size);
            ApplyRule(work, rule_);
            pixels = work.Pixels();
        }
        converter_.ConvertPixels(t.messages, pixels, size.width, size.height, t.bitmap.data, t.bitmap.codes,
                                 t.bitmap.width, t.bitmap.height, t.bitmap.rowBytes);
        t.groupSize = BitmapGroupSize(t.bitmap);
        return t;
    }
    bool Fits(const Trial& t) const {
        return t.bitmap.data.size() <= kMaxContentLength && build_.Fits(t.groupSize, id_ == 0);
    }
    std::size_t Room() const {
        const bool fresh = id_ == 0 || !build_.HasPendingRecord();
        return kRecordBufferSize - (fresh ? 0 : build_.Records().PendingSize());
    }

private:
    DatabaseBuild& build_;
    TBitmapModule& converter_;
    int id_;
    int rule_;
};

void AddPicture(DatabaseBuild& build, TBitmapModule& converter, platform::MessageBox& messages, int id,
                const RgbPicture& picture, const std::string& subject, const PictureRequest& request) {
    PictureAdd add(build, converter, id, request.rule);
    const PictureSize box = FitInBox({picture.Width(), picture.Height()}, request.maxWidth, request.maxHeight);
    const std::size_t room = add.Room();
    std::optional<Trial> chosen;
    std::size_t boxGroup = 0;
    // A coded run of two bytes stands for at most 220 packed bytes: a packed image larger
    // than that many runs of the room cannot fit, and is not converted at all.
    const std::uint64_t packedCeiling = std::uint64_t{kMaxRunCount} * (room / 2);
    auto packed = [](PictureSize s) { return std::uint64_t{PackedRowBytes(s.width)} * s.height; };
    if (packed(box) <= packedCeiling) {
        Trial t = add.Convert(picture, box);
        boxGroup = t.groupSize;
        if (add.Fits(t)) chosen = std::move(t);
    }
    if (!chosen) {
        // The largest k (of the box's long side) whose group fits: sizes are tried by
        // halving the range between one known to fit (or none) and one known not to.
        const std::uint32_t longSide = std::max(box.width, box.height);
        // Sizes above the ceiling are left out without converting (the packed size grows
        // with k): hi becomes the largest k below the box within it.
        std::uint32_t lo = 0, hi = longSide - 1;
        for (std::uint32_t a = 0, b = hi; a <= b;) {
            const std::uint32_t mid = a + (b - a + 1) / 2;
            if (mid == 0 || packed(Scaled(box, mid, longSide)) <= packedCeiling) {
                hi = mid;
                if (mid == b) break;
                a = mid;
            } else {
                b = mid - 1;
            }
        }
        // The trials start from the picture resampled once to the largest size tried, not
        // from the source, which may be thousands of pixels a side.
        const RgbPicture* base = &picture;
        RgbPicture reduced;
        const PictureSize top = Scaled(box, std::max<std::uint32_t>(hi, 1), longSide);
        if (hi > 0 && std::uint64_t{top.width} * top.height < std::uint64_t{picture.Width()} * picture.Height()) {
            reduced = Resample(picture, top);
            base = &reduced;
        }
        std::optional<Trial> best;
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo + 1) / 2;
            Trial t = add.Convert(*base, Scaled(box, mid, longSide));
            if (add.Fits(t)) {
                lo = mid;
                best = std::move(t);
            } else {
                hi = mid - 1;
            }
        }
        const std::string need = boxGroup ? " takes " + Thousands(boxGroup) + " bytes;" : " is too large;";
        const std::string at = subject + " at " + SizeText(box) + " pixels" + need;
        if (!best)
            throw PictureFitError(at + " not even 1 x 1 fits the " + Thousands(room) + " bytes the record has left");
        if (!request.shrinkToFit)
            throw PictureFitError(at + " at most " + SizeText(best->size) + " fits the " + Thousands(room) +
                                  " bytes the record has left");
        chosen = std::move(best);
    }
    AddConvertedBitmap(build, id, chosen->bitmap);
    for (const auto& [text, caption] : chosen->messages.shown) messages.Show(text, caption);
}

// Before any decoding: a field other than the first needs a pending record.
void RequirePendingFor(DatabaseBuild& build, int id) {
    if (id != 0 && !build.HasPendingRecord()) build.MakeRoom(0, false);  // throws StateError
}

}  // namespace

void AddPictureField(DatabaseBuild& build, TBitmapModule& converter, platform::FileSystem& files,
                     platform::MessageBox& messages, std::string_view name, const std::string& pictureFile,
                     const PictureRequest& request) {
    const int id = build.BitmapFieldForAdd(name);
    RequirePendingFor(build, id);
    const RgbPicture picture = LoadPicture(files, pictureFile);
    AddPicture(build, converter, messages, id, picture, "the picture '" + pictureFile + "'", request);
}

void AddPixelField(DatabaseBuild& build, TBitmapModule& converter, platform::MessageBox& messages,
                   std::string_view name, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                   int channels, std::size_t rowStride, const PictureRequest& request) {
    const int id = build.BitmapFieldForAdd(name);
    RequirePendingFor(build, id);
    const RgbPicture picture = PictureFromPixels(pixels, width, height, channels, rowStride);
    AddPicture(build, converter, messages, id, picture, "the pixels", request);
}

}  // namespace quillforge

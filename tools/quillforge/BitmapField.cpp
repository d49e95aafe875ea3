// BitmapField.cpp - a stored bitmap field back as pixels, through the core's decoder
// (src/bitmap/BitmapDecoder.cpp, compiled into the tool).
#include "BitmapField.hpp"

#include "bitmap/BitmapDecoder.hpp"
#include "common/Errors.hpp"

namespace qftool {

std::optional<Monochrome> DecodeBitmapField(const std::string& content, const std::vector<FieldEntry>& entries,
                                            int fieldId, std::string* problem, bool* damaged) {
    *damaged = false;
    // The library's queries answer the first entry of a field; its picture is the group
    // whose data entry that is.
    std::size_t first = content.size();
    for (const FieldEntry& e : entries)
        if (e.id == fieldId) {
            first = e.offset;
            break;
        }
    try {
        for (const quillforge::BitmapGroup& group : quillforge::FindBitmapGroups(content)) {
            if (group.fieldId != fieldId) continue;
            if (static_cast<std::size_t>(group.data.data() - content.data()) != first) break;
            const quillforge::MonochromePicture picture = quillforge::DecodeBitmapGroup(group);
            Monochrome out;
            out.width = static_cast<int>(picture.Width());
            out.height = static_cast<int>(picture.Height());
            out.black.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
            for (std::uint32_t y = 0; y < picture.Height(); ++y)
                for (std::uint32_t x = 0; x < picture.Width(); ++x)
                    out.black[static_cast<std::size_t>(y) * picture.Width() + x] = picture.Black(x, y);
            return out;
        }
        if (problem) *problem = "the field holds a text, not a picture";
    } catch (const quillforge::QuillforgeError& e) {
        if (problem) *problem = std::string("the bitmap data is damaged: ") + e.what();
        *damaged = true;
    }
    return std::nullopt;
}

}  // namespace qftool

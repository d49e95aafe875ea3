// PictureExports.cpp - the picture exports: a bitmap field from a picture file of any
// accepted format or from a host's pixels, and whether the converter's messages show.
#include "quillforge.h"

#include "bitmap/PictureField.hpp"
#include "common/Errors.hpp"
#include "frame/ExportSupport.hpp"
#include "frame/LibraryState.hpp"

#include <cstdint>
#include <string>

using namespace quillforge;
using namespace quillforge::frame;

namespace {

// 40 with a text for a box side, rule or fit outside what the exports take; else 0.
int CheckRequest(int maxWidth, int maxHeight, int rule, int fit) noexcept {
    if (maxWidth < 0 || maxHeight < 0)
        return Refuse(QF_E_ARGUMENT, "maxWidth and maxHeight are 0 (no limit) or more");
    // The accepted range is -1 to 255: -1 asks for dithering and 0 to 255 is a threshold, so -2
    // and 256 are both refused.
    if (rule < QF_PICTURE_DITHER || rule > 255)
        return Refuse(QF_E_ARGUMENT, "the rule is a threshold of 0 to 255 or QF_PICTURE_DITHER (-1)");
    if (fit != QF_FIT_BOX && fit != QF_FIT_RECORD)
        return Refuse(QF_E_ARGUMENT, "fit is QF_FIT_BOX (0) or QF_FIT_RECORD (1)");
    return 0;
}

// Call this after CheckRequest has answered 0. A side of -1 would turn into 4294967295 in the
// cast, and a fit other than the two known values would quietly count as QF_FIT_BOX.
PictureRequest Request(int maxWidth, int maxHeight, int rule, int fit) noexcept {
    return PictureRequest{static_cast<std::uint32_t>(maxWidth), static_cast<std::uint32_t>(maxHeight), rule,
                          fit == QF_FIT_RECORD};
}

// One picture add: the build's converter, this add's messages, the codes of both exports.
template <typename Add>
int AddPictureWith(Add add) noexcept {
    LibraryState& s = State();
    try {
        // Without this check the add would dereference a null converter. The throw is caught below
        // and answered with QF_E_BITMAP, so nothing leaves this noexcept function.
        if (!s.bitmaps) throw StateError("the build has no bitmap converter");
        AddMessages messages;
        add(s, messages);
        return Succeed(messages);
    } catch (const TextError& e) {
        return RefuseText(e);
    } catch (const KindError& e) {
        return Refuse(QF_E_NOT_BITMAP, e);
    } catch (const PictureFitError& e) {
        return Refuse(QF_E_PICTURE_FIT, e);
    } catch (const std::exception& e) {
        return Refuse(QF_E_BITMAP, e);
    } catch (...) {
        return Refuse(QF_E_BITMAP);
    }
}

}  // namespace

extern "C" {

QF_API int QF_CALL PDBaddPictureField(const char* fieldName, const char* pictureFileName, int maxWidth, int maxHeight,
                                      int rule, int fit) {
    if (const int rc = RequireBuilding()) return rc;
    if (const int rc = CheckRequest(maxWidth, maxHeight, rule, fit)) return rc;
    // The lambda converts the names itself, so a TextError from InText is thrown inside the try of
    // AddPictureWith. Capturing by reference is enough, since the lambda runs before this export
    // returns.
    return AddPictureWith([&](LibraryState& s, AddMessages& messages) {
        AddPictureField(*s.build, *s.bitmaps, *s.platform.files, messages,
                        InText(fieldName, 0, "the field name"), std::string(Text(pictureFileName)),
                        Request(maxWidth, maxHeight, rule, fit));
    });
}

QF_API int QF_CALL PDBaddPixelField(const char* fieldName, int width, int height, int channels, int rowStride,
                                    const unsigned char* pixels, int maxWidth, int maxHeight, int rule, int fit) {
    if (const int rc = RequireBuilding()) return rc;
    if (!pixels) return Refuse(QF_E_ARGUMENT, "the pixels pointer is null");
    if (width < 1 || height < 1) return Refuse(QF_E_ARGUMENT, "the width and the height are 1 or more");
    if (channels != 1 && channels != 3 && channels != 4)
        return Refuse(QF_E_ARGUMENT, "channels is 1 (grey), 3 (RGB) or 4 (RGBA)");
    // The product is taken in 64 bits, as width times channels can exceed an int. With width 100
    // and 3 channels a row needs 300 bytes: a stride of 299 is refused, while 304 passes with 4
    // bytes of padding. Width and channels are at least 1 here, so a zero or negative stride fails
    // too and the later cast to size_t keeps its value.
    if (std::int64_t{rowStride} < std::int64_t{width} * channels)
        return Refuse(QF_E_ARGUMENT, "rowStride " + std::to_string(rowStride) + " is less than a row's " +
                                         std::to_string(std::int64_t{width} * channels) + " bytes");
    if (const int rc = CheckRequest(maxWidth, maxHeight, rule, fit)) return rc;
    return AddPictureWith([&](LibraryState& s, AddMessages& messages) {
        AddPixelField(*s.build, *s.bitmaps, messages, InText(fieldName, 0, "the field name"), pixels,
                      static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), channels, static_cast<std::size_t>(rowStride),
                      Request(maxWidth, maxHeight, rule, fit));
    });
}

QF_API int QF_CALL PDBsetMessages(int show) {
    if (show != 0 && show != 1) return Refuse(QF_E_ARGUMENT, "show is 0 or 1");
    // The setting belongs to the library, not to a build: no mode check guards it, and
    // CloseDatabase leaves it as it is.
    State().showMessages = show == 1;
    return Succeed();
}

}  // extern "C"

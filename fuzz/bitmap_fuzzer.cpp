// bitmap_fuzzer.cpp - arbitrary bytes as a bitmap file through ConvertBitmap, on fake
// file and message services. A conversion may fail only with the library's own errors;
// one that succeeds must decode back, through the record decoder, to exactly the black
// pixels of the picture. The same bytes also go, as record content, to both record
// readers, which must agree.
#include "Fakes.hpp"

#include "bitmap/BitmapDecoder.hpp"
#include "bitmap/BitmapField.hpp"
#include "common/Errors.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

using namespace quillforge;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void RoundTrip(std::string_view file) {
    static fakes::MemoryFileSystem files;
    static fakes::CountingMessageBox messages;
    static TBitmapModule module;
    files.files["in.bmp"].assign(file);
    messages.shown.clear();
    ConvertedBitmap bitmap;
    try {
        module.ConvertBitmap(files, messages, "in.bmp", bitmap.data, bitmap.codes, bitmap.width, bitmap.height,
                             bitmap.rowBytes);
    } catch (const QuillforgeError&) {
        return;
    } catch (const std::bad_alloc&) {
        return;
    }
    Check(messages.shown.size() <= 1);
    Check(!bitmap.data.empty() && bitmap.data.back() == '\0');

    FieldDictionary dictionary;
    dictionary.Define("picture", fkBitmap);
    const Bytes record = EncodeBitmapGroup(dictionary, 0, bitmap);  // the groups point into it
    const std::vector<BitmapGroup> groups = FindBitmapGroups(record);
    Check(groups.size() == 1);
    const MonochromePicture decoded = DecodeBitmapGroup(groups[0]);

    BmpImage image;
    image.LoadFromMemory(file);
    Check(decoded.Width() == image.Width() && decoded.Height() == image.Height());
    const std::vector<std::uint8_t>& packed = decoded.Packed();
    for (std::uint32_t y = 0; y < image.Height(); ++y)
        for (std::uint32_t x = 0; x < decoded.RowBytes() * 8; ++x) {
            const bool bit = packed[std::size_t{y} * decoded.RowBytes() + x / 8] >> (7 - x % 8) & 1;
            Check(bit == image.IsBlack(x, y));  // and 0 right of the last pixel
        }
}

// The same content through both record readers: FindBitmapGroups over the whole record,
// and the walk a host sees (ListRecordEntries, then DecodeBitmapEntry on each entry with
// sub-fields). Where the first accepts the record, the second must find the same groups
// and the same pictures.
void DecodeAsRecord(std::string_view content) {
    std::vector<MonochromePicture> pictures;
    bool whole = true;
    try {
        for (const BitmapGroup& group : FindBitmapGroups(content)) pictures.push_back(DecodeBitmapGroup(group));
    } catch (const FormatError&) {
        whole = false;
    }
    std::size_t found = 0;
    for (const RecordEntry& entry : ListRecordEntries(content)) {
        if (entry.subFields.empty()) continue;
        Check(!entry.Damaged() || !whole);
        // The check without exceptions must refuse exactly what the decoder refuses, in
        // the decoder's words.
        const BitmapFault fault = CheckBitmapEntry(entry);
        std::string words;
        AppendBitmapFault(words, fault, 1);
        try {
            const MonochromePicture p = DecodeBitmapEntry(entry, 1);
            Check(fault.kind == BitmapFault::Kind::kNone);
            if (whole) {
                Check(found < pictures.size());
                Check(p.Width() == pictures[found].Width() && p.Height() == pictures[found].Height() &&
                      p.Packed() == pictures[found].Packed());
            }
        } catch (const BitmapDataError& e) {
            Check(!whole);
            Check(fault.kind != BitmapFault::Kind::kNone && words == e.what());
        }
        ++found;
    }
    if (whole) Check(found == pictures.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    RoundTrip(bytes);
    DecodeAsRecord(bytes);
    return 0;
}

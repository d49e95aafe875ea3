// PdbBitmpapUnit.cpp - TBitmapModule: load (or take pixels), measure, pack and count runs, build the
// code dictionary, encode, end.
#include "bitmap/PdbBitmpapUnit.hpp"

#include "common/Errors.hpp"
#include "common/HexText.hpp"

#include <algorithm>

namespace quillforge {
namespace {

// Key texts compared as texts: all are "0x" and upper-case hexadecimal digits, so byte
// order is the order of the case-blind comparison (digits before letters, a text before
// every longer text it begins).
bool KeyBefore(const CodeDictionaryEntry& entry, const std::string& key) { return entry.text < key; }

// A candidate enters under its key text; an equal key takes over the existing entry.
void AddCandidate(CodeDictionary& dictionary, std::uint32_t key, std::uint8_t value) {
    // The key is the longest run, not the byte value. Two values with the same longest run
    // therefore share a key, and the one added later replaces the earlier, which then gets no code
    // and is written out byte by byte.
    std::string text = HexText(key);
    // The search is valid only while the dictionary is sorted by text, so the insert below goes
    // exactly at the position found. Text order is not numeric order: a run of 256 ("0x100") sorts
    // after 16 ("0x10") but before 17 ("0x11").
    const auto at = std::lower_bound(dictionary.begin(), dictionary.end(), text, KeyBefore);
    if (at != dictionary.end() && at->text == text)
        at->association = Tassociation(value);
    else
        dictionary.insert(at, CodeDictionaryEntry{std::move(text), Tassociation(value)});
}

}  // namespace

// Reads the byte value from a finished dictionary entry, with digits in either case: "0x1F" gives
// 1 * 16 + 15 = 31. Run-length keys can have more digits, so this is for entries that
// BuildCodeDictionary has already rewritten.
std::uint8_t EntryValue(const CodeDictionaryEntry& entry) {
    const std::string& t = entry.text;
    if (t.size() != 4 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X') || HexDigitValue(t[2]) < 0 || HexDigitValue(t[3]) < 0)
        throw FormatError("code dictionary entry '" + t + "' is not 0x and two hexadecimal digits", 0);
    return static_cast<std::uint8_t>(HexDigitValue(t[2]) * 16 + HexDigitValue(t[3]));
}

TBitmapModule::TBitmapModule() { BitmapModuleCreate(this); }

TBitmapModule::~TBitmapModule() { BitmapModuleDestroy(this); }

void TBitmapModule::BitmapModuleCreate(const void* /*sender*/) {
    image_ = std::make_unique<BmpImage>();
    freeCodes_ = std::make_unique<std::vector<std::uint8_t>>();
}

void TBitmapModule::BitmapModuleDestroy(const void* /*sender*/) noexcept {
    image_.reset();
    freeCodes_.reset();
}

void TBitmapModule::ConvertBitmap(platform::FileSystem& files, platform::MessageBox& messages,
                                  const std::string& fileName, Bytes& compressedData,
                                  CodeDictionary& codeDictionary, std::uint16_t& width, std::uint16_t& height,
                                  std::uint16_t& rowBytes) {
    // BitmapModuleDestroy leaves both pointers null, and the steps below dereference them, so they
    // are made again here.
    if (!image_ || !freeCodes_) BitmapModuleCreate(this);
    // The picture and the packed image are working state only: released however the
    // conversion ends, so a large picture does not stay in memory until PDBclose.
    struct Release {
        TBitmapModule& module;
        ~Release() { module.ReleaseWork(); }
    } release{*this};

    // 1. Load.
    compressedData.clear();
    try {
        image_->LoadFromFile(files, fileName);
    } catch (const FormatError& e) {
        // The image's own texts say what the picture is ("is truncated"); here it gets
        // its name.
        throw FormatError("the picture '" + fileName + "' " + e.detail(), e.offset());
    } catch (const LimitError& e) {
        throw LimitError("the picture '" + fileName + "' " + e.what());
    }

    // 2. Measure.
    Measure(image_->Width(), image_->Height(), "the picture '" + fileName + "'");
    // The sides are handed out before the dictionary and data exist, so an exception in a later
    // step leaves the caller's outputs partly filled.
    width = width_;
    height = height_;
    rowBytes = rowBytes_;

    // 3. Pack and count; the pixels are not needed afterwards.
    PackAndCount(image_->Pixels());
    image_->Clear();

    // 4. Build the code dictionary.
    BuildCodeDictionary(messages, codeDictionary);

    // 5. Encode, and 6. end with 0x00.
    Encode(codeDictionary, compressedData);
}

// Runs the same steps as ConvertBitmap on pixels the caller owns. rgb must hold pixelWidth x
// pixelHeight x 3 bytes, rows from the top without padding between them; it is read without a
// check of its length.
void TBitmapModule::ConvertPixels(platform::MessageBox& messages, const std::uint8_t* rgb, std::uint32_t pixelWidth,
                                  std::uint32_t pixelHeight, Bytes& compressedData, CodeDictionary& codeDictionary,
                                  std::uint16_t& width, std::uint16_t& height, std::uint16_t& rowBytes) {
    if (!image_ || !freeCodes_) BitmapModuleCreate(this);
    struct Release {
        TBitmapModule& module;
        ~Release() { module.ReleaseWork(); }
    } release{*this};
    compressedData.clear();
    Measure(pixelWidth, pixelHeight, "the picture");
    width = width_;
    height = height_;
    rowBytes = rowBytes_;
    PackAndCount(rgb);
    BuildCodeDictionary(messages, codeDictionary);
    Encode(codeDictionary, compressedData);
}

// Checks the sides before they are narrowed to 16 bits. The row bytes fit too: the widest picture,
// 65,535 pixels, packs to 8,192 bytes a row.
void TBitmapModule::Measure(std::uint32_t w, std::uint32_t h, const std::string& subject) {
    if (w == 0 || h == 0) throw FormatError(subject + " has no pixels", 18);
    if (w > kMaxBitmapSide || h > kMaxBitmapSide) throw LimitError(subject + " is more than 65,535 pixels a side");
    if (std::uint64_t{PackedRowBytes(w)} * h > kMaxPackedImageSize)
        throw LimitError(subject + " of " + Thousands(w) + " x " + Thousands(h) +
                         " pixels is larger than a bitmap field can ever hold");
    width_ = static_cast<std::uint16_t>(w);
    height_ = static_cast<std::uint16_t>(h);
    rowBytes_ = static_cast<std::uint16_t>(PackedRowBytes(w));
    // PackAndCount writes through a bare pointer and Encode reads up to the vector's size, so the
    // size must be exactly row bytes x height.
    packedImage_.assign(std::size_t{rowBytes_} * height_, 0);
}

void TBitmapModule::CloseRun() noexcept {
    if (runLength_ > longestRuns_[runValue_]) longestRuns_[runValue_] = runLength_;
}

// Packs eight pixels to a byte and, in the same pass, finds the longest run of each byte value.
// Runs carry on across row ends, as they do in Encode, and the padding bytes of a row count as
// zeros.
void TBitmapModule::PackAndCount(const std::uint8_t* pixels) {
    longestRuns_.fill(0);
    runValue_ = 0;
    runLength_ = 0;
    const std::uint32_t w = width_, rb = rowBytes_;
    const std::uint32_t fullBytes = w / 8, tailBits = w % 8;
    std::uint8_t* out = packedImage_.data();
    // Locals for the run so that the stores into the packed image cannot alias them.
    std::uint8_t runValue = 0;
    std::int32_t runLength = 0;
    std::array<std::int32_t, 256> longest{};
    for (std::uint32_t r = 0; r < height_; ++r) {
        const std::uint8_t* p = pixels + std::size_t{r} * w * 3;
        for (std::uint32_t j = 0; j < rb; ++j) {
            unsigned b = 0;
            if (j < fullBytes) {
                for (int k = 0; k < 8; ++k, p += 3) b = b << 1 | ((p[0] | p[1] | p[2]) == 0);
            } else if (j == fullBytes && tailBits) {
                for (std::uint32_t k = 0; k < tailBits; ++k, p += 3) b = b << 1 | ((p[0] | p[1] | p[2]) == 0);
                // With a width of 10, two black pixels in the tail give binary 11, shifted left by
                // 6 to 0xC0.
                b <<= 8 - tailBits;  // positions right of the last pixel stay 0
            }
            if (b == runValue) {
                ++runLength;
            } else {
                // If the first byte is not 0, this closes the initial run of value 0 with length
                // 0, which changes nothing.
                if (runLength > longest[runValue]) longest[runValue] = runLength;
                runValue = static_cast<std::uint8_t>(b);
                runLength = 1;
            }
            *out++ = static_cast<std::uint8_t>(b);
        }
    }
    longestRuns_ = longest;
    runValue_ = runValue;
    runLength_ = runLength;
    // The loop records a run only when another value follows, so the last run of the image is
    // still open here.
    CloseRun();
}

// Candidates are first keyed by longest run, then cut to the number of free codes, then rewritten
// as byte value and code. A value that occurs only in runs shorter than kMinCodedRun is neither a
// candidate nor a free code.
void TBitmapModule::BuildCodeDictionary(platform::MessageBox& messages, CodeDictionary& dictionary) {
    std::vector<std::uint8_t>& freeCodes = *freeCodes_;
    freeCodes.clear();
    dictionary.clear();
    for (int v = 1; v <= 255; ++v) {
        const std::int32_t run = longestRuns_[static_cast<std::size_t>(v)];
        if (run >= kMinCodedRun)
            AddCandidate(dictionary, static_cast<std::uint32_t>(run), static_cast<std::uint8_t>(v));
        else if (run == 0)
            freeCodes.push_back(static_cast<std::uint8_t>(v));
    }
    // Zero stands outside the loop: it enters under a fixed key whatever its runs, and it never
    // becomes a free code, so codes stay within 1 to 255.
    AddCandidate(dictionary, kZeroValueKey, 0);

    if (freeCodes.empty()) messages.Show(kNoFreeCodeMessage, kMessageCaption);
    // Entries are dropped from the end of the text order: with three candidates and two free
    // codes, the third goes.
    if (dictionary.size() > freeCodes.size())
        dictionary.erase(dictionary.begin() + static_cast<std::ptrdiff_t>(freeCodes.size()), dictionary.end());

    for (std::size_t i = 0; i < dictionary.size(); ++i) {
        CodeDictionaryEntry& e = dictionary[i];
        // The value must move into the text before the next line overwrites the association with
        // the code. From here on the entries are no longer sorted by text.
        e.text = HexText(e.association.Value());
        e.association = Tassociation(freeCodes[i]);
    }
    freeCodes.erase(freeCodes.begin(), freeCodes.begin() + static_cast<std::ptrdiff_t>(dictionary.size()));
}

// Expects the rewritten dictionary, where the text is the byte value and the association its code.
void TBitmapModule::Encode(const CodeDictionary& dictionary, Bytes& out) const {
    std::array<int, 256> codeOf;
    codeOf.fill(-1);
    for (const CodeDictionaryEntry& e : dictionary) codeOf[EntryValue(e)] = e.association.Value();

    out.clear();
    const std::uint8_t* p = packedImage_.data();
    const std::size_t n = packedImage_.size();
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t v = p[i];
        std::size_t j = i + 1;
        while (j < n && p[j] == v) ++j;
        std::size_t length = j - i;
        if (codeOf[v] >= 0) {
            const char code = static_cast<char>(codeOf[v]);
            // Even a single byte of a coded value takes a code and a count. At a limit of 220, a
            // run of 500 becomes counts of 220, 220 and 60, six bytes in all.
            while (length > 0) {
                const std::size_t count = std::min<std::size_t>(length, kMaxRunCount);
                out.push_back(code);
                out.push_back(static_cast<char>(count));
                length -= count;
            }
        } else {
            // A literal cannot be mistaken for a code, because codes are taken only from values
            // that do not occur in the packed image.
            out.append(length, static_cast<char>(v));
        }
        i = j;
    }
    out.push_back('\0');
}

void TBitmapModule::ReleaseWork() noexcept {
    if (image_) image_->Clear();
    packedImage_.clear();
    // Clearing alone would keep the vector's capacity, so the memory is asked back here.
    packedImage_.shrink_to_fit();
}

}  // namespace quillforge

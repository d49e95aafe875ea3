// BitmapDecoder.cpp - walking record entries for bitmap groups and undoing the run-length
// compression.
#include "bitmap/BitmapDecoder.hpp"

#include "bitmap/BitmapField.hpp"
#include "common/Errors.hpp"
#include "records/QuillforgeToolsUnit.hpp"

#include <array>
#include <optional>
#include <string>

namespace quillforge {
namespace {

// A run spends two data bytes, the code and its count, on at most kMaxRunCount packed bytes, while
// a literal spends one byte on one. Half of kMaxRunCount is therefore the best yield per data
// byte, which lets a size claim be refused before the data is walked.
constexpr std::uint64_t kMostPackedPerDataByte = kMaxRunCount / 2;
using Fault = BitmapFault::Kind;

FormatError Bad(const std::string& what, std::size_t offset) {
    return FormatError(what, static_cast<std::int64_t>(offset));
}

// The cast matters where char is signed: byte 0xFF must read as 255, since results index 256-entry
// tables. There is no range check, so callers compare i with the size first.
unsigned ByteAt(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// The sides and codes of one group, held without an allocation: each code 1 to 255 at
// most once.
struct GroupSides {
    std::uint32_t width = 0, height = 0, rowBytes = 0;
    // Only the first codeCount elements are meaningful. 255 slots suffice because ReadSubFields
    // refuses code 0 and any repeated code before it stores one.
    std::array<BitmapCode, 255> codes;
    int codeCount = 0;
};

// A sub-field entry's value, 0 to 2147483647, by the digit decoder's rules (1 to 5
// digits, none 0x00).
Fault SubFieldNumber(const FieldEntry& e, std::uint32_t& value, BitmapFault& fault) noexcept {
    // Set before any check so that each failure below already names the entry; on success the
    // caller may overwrite fault.a with the value it rejects.
    fault.a = static_cast<std::uint64_t>(e.id);
    fault.at = e.offset;
    if (e.content.empty() || e.content.size() > 5) {
        fault.b = e.content.size();
        return Fault::kSubFieldSize;
    }
    std::int64_t v = 0;
    for (std::size_t i = 0; i < e.content.size(); ++i) {
        const unsigned b = ByteAt(e.content, i);
        if (b == 0) return Fault::kSubFieldZero;
        // Digits come most significant first and are stored one higher than their worth, so bytes
        // 0x02 0x03 give 1 * kDigitBase + 2.
        v = v * kDigitBase + (b - 1);
        // Tested after every digit, so v is at most 2147483647 before the next multiplication and
        // the 64-bit sum cannot overflow.
        if (v > 0x7FFFFFFF) return Fault::kSubFieldOverflow;
    }
    value = static_cast<std::uint32_t>(v);
    return Fault::kNone;
}

// The group that a run of sub-field entries describes: 161 width, 162 height, 163 row
// bytes, then (164 code, 165 value) pairs. fault.at is the offset in subFields.
Fault ReadSubFields(std::string_view subFields, GroupSides& g, BitmapFault& fault) noexcept {
    enum class Expect { Width, Height, RowBytes, CodeOrEnd, Value };
    // A small state machine: the three sizes must come once each and in this order, then any
    // number of code and value pairs. An id that doesn't match the expected state falls through to
    // kOutOfPlace, which also catches a second width or two codes in a row.
    Expect expect = Expect::Width;
    std::array<bool, 256> seen{};
    std::size_t p = 0;
    while (p < subFields.size()) {
        FieldEntry e;
        if (const EntryDamage damage = EntryAt(subFields, p, e); damage != EntryDamage::kNone) {
            fault.damage = damage;
            fault.at = EntryDamageAt(subFields, p, damage);
            return Fault::kSubFieldEntry;
        }
        // Three bytes of type and length precede each entry's content. The step is taken only
        // after EntryAt found the entry undamaged.
        p += 3 + e.content.size();
        std::uint32_t v = 0;
        if (e.id == kBitmapWidthId && expect == Expect::Width) {
            if (const Fault f = SubFieldNumber(e, v, fault); f != Fault::kNone) return f;
            if (v == 0 || v > 65535) return fault.a = v, Fault::kSide;
            g.width = v;
            expect = Expect::Height;
        } else if (e.id == kBitmapHeightId && expect == Expect::Height) {
            if (const Fault f = SubFieldNumber(e, v, fault); f != Fault::kNone) return f;
            if (v == 0 || v > 65535) return fault.a = v, Fault::kSide;
            g.height = v;
            expect = Expect::RowBytes;
        } else if (e.id == kBitmapRowBytesId && expect == Expect::RowBytes) {
            if (const Fault f = SubFieldNumber(e, v, fault); f != Fault::kNone) return f;
            // The row must hold every pixel at eight per byte, rounded up: a width of 17 needs (17
            // + 7) / 8 = 3 bytes. Longer rows are accepted, up to 65535 bytes. The height was read
            // just before, but only the width matters here.
            if (v < (g.width + 7) / 8 || v > 65535) return fault.a = v, fault.b = g.width, Fault::kRowBytes;
            g.rowBytes = v;
            expect = Expect::CodeOrEnd;
        } else if (e.id == kBitmapCodeId && expect == Expect::CodeOrEnd) {
            if (const Fault f = SubFieldNumber(e, v, fault); f != Fault::kNone) return f;
            fault.a = v;
            if (v == 0 || v > 255) return Fault::kCode;
            // Besides keeping the mapping unambiguous, this bounds codeCount at 255, so the write
            // into codes below stays inside the array.
            if (seen[v]) return Fault::kCodeTwice;
            seen[v] = true;
            g.codes[static_cast<std::size_t>(g.codeCount++)] = BitmapCode{static_cast<std::uint8_t>(v), 0};
            expect = Expect::Value;
        } else if (e.id == kBitmapValueId && expect == Expect::Value) {
            if (const Fault f = SubFieldNumber(e, v, fault); f != Fault::kNone) return f;
            if (v > 255) return fault.a = v, Fault::kValue;
            // Expect::Value is reached only from the code branch, so codeCount is at least 1 and
            // the last slot is the code awaiting its value.
            g.codes[static_cast<std::size_t>(g.codeCount - 1)].value = static_cast<std::uint8_t>(v);
            expect = Expect::CodeOrEnd;
        } else {
            fault.a = static_cast<std::uint64_t>(e.id);
            fault.at = e.offset;
            return Fault::kOutOfPlace;
        }
    }
    // Input may end only after the row bytes or after a complete pair. Empty input, a missing size
    // and a code without its value all end here, reported at offset 0.
    if (expect != Expect::CodeOrEnd) return fault.at = 0, Fault::kIncomplete;
    return Fault::kNone;
}

// Walks compressed data for rowBytes x height packed bytes (valueOf: each code's byte
// value, -1 for a literal), handing each literal byte and each run to put(byte, count).
// kNone, or the fault with fault.at the offset in data.
template <typename Put>
Fault WalkData(std::string_view data, std::uint32_t rowBytes, std::uint32_t height, const std::array<int, 256>& valueOf,
               BitmapFault& fault, Put put) {
    const std::uint64_t total = std::uint64_t{rowBytes} * height;
    // Clears the position a previous ReadSubFields may have left in the same fault; the two size
    // faults below refer to the data as a whole.
    fault.at = 0;
    if (total == 0) return Fault::kDataNoPacked;
    // Refuses a large claimed picture backed by little data before walking it, and before
    // DecodeBitmapData reserves memory for it.
    if (total > kMostPackedPerDataByte * data.size()) return fault.a = total, Fault::kDataTooShort;
    std::uint64_t packed = 0;
    std::size_t i = 0;
    // Only the total ends the loop, so a run may cross from one row into the next. With code 5
    // standing for 0xFF, 2 row bytes and height 2, the data 05 03 10 00 gives FF FF FF 10, and the
    // last 00 is left for the check after the loop.
    while (packed < total) {
        if (i >= data.size()) return fault.at = i, Fault::kDataEnds;
        const unsigned b = ByteAt(data, i++);
        // A byte that is a code can't be a literal; the same byte in the picture has to come from
        // a run whose code maps to it. 0x00 is never a code, so inside the picture it is an
        // ordinary literal.
        if (valueOf[b] < 0) {
            put(static_cast<std::uint8_t>(b), 1u);
            ++packed;
            continue;
        }
        if (i >= data.size()) return fault.at = i, Fault::kDataRunWithoutCount;
        const unsigned count = ByteAt(data, i++);
        // i has already moved past the count, so i - 1 points at the count itself; the next check
        // uses i - 2 to point at the run's code.
        if (count == 0 || count > kMaxRunCount) return fault.a = count, fault.at = i - 1, Fault::kDataRunCount;
        // Compared with what is left, so put never receives more than total bytes over the whole
        // walk.
        if (count > total - packed) return fault.at = i - 2, Fault::kDataRunPastEnd;
        put(static_cast<std::uint8_t>(valueOf[b]), count);
        packed += count;
    }
    // The size test must come first, as i may equal data.size() when the picture used up all the
    // data.
    if (i >= data.size() || data[i] != '\0') return fault.at = i, Fault::kDataNoFinalZero;
    if (i + 1 != data.size()) return fault.at = i + 1, Fault::kDataAfterFinalZero;
    return Fault::kNone;
}

// The words of a fault, without the record and the byte.
void AppendWords(std::string& out, const BitmapFault& f) {
    const auto number = [&](std::uint64_t n) { AppendDecimal(out, static_cast<std::int64_t>(n)); };
    switch (f.kind) {
        case Fault::kNone: break;
        case Fault::kNoSubFields: out += "bitmap field has no width, height and row bytes before it"; break;
        case Fault::kSubFieldEntry:
            out += "the ";
            out += EntryDamageText(f.damage);
            break;
        case Fault::kSubFieldSize:
            out += "bitmap sub-field ";
            number(f.a);
            out += " holds ";
            number(f.b);
            out += " bytes, not a number of 1 to 5 digits";
            break;
        case Fault::kSubFieldZero:
            out += "bitmap sub-field ";
            number(f.a);
            out += " holds the byte 0x00, which is not a digit";
            break;
        case Fault::kSubFieldOverflow:
            out += "bitmap sub-field ";
            number(f.a);
            out += " passes 2147483647";
            break;
        case Fault::kSide:
            out += "bitmap side of ";
            number(f.a);
            out += " pixels";
            break;
        case Fault::kRowBytes:
            number(f.a);
            out += " row bytes for a bitmap width of ";
            number(f.b);
            break;
        case Fault::kCode:
            out += "bitmap code ";
            number(f.a);
            break;
        case Fault::kCodeTwice:
            out += "bitmap code ";
            number(f.a);
            out += " given twice";
            break;
        case Fault::kValue:
            out += "bitmap byte value ";
            number(f.a);
            break;
        case Fault::kOutOfPlace:
            out += "bitmap sub-field ";
            number(f.a);
            out += " out of place";
            break;
        case Fault::kIncomplete: out += "bitmap field without its width, height and row bytes"; break;
        case Fault::kDataNoPacked: out += "bitmap without packed bytes"; break;
        case Fault::kDataTooShort:
            out += "compressed data too short for ";
            number(f.a);
            out += " packed bytes";
            break;
        case Fault::kDataEnds: out += "compressed data ends inside the picture"; break;
        case Fault::kDataRunWithoutCount: out += "coded run without its count"; break;
        case Fault::kDataRunCount:
            out += "run count ";
            number(f.a);
            break;
        case Fault::kDataRunPastEnd: out += "coded run passes the picture's end"; break;
        case Fault::kDataNoFinalZero: out += "compressed data lacks its final 0x00"; break;
        case Fault::kDataAfterFinalZero: out += "bytes after the final 0x00"; break;
    }
}

// Relies on the declaration order of the kinds: those about the compressed data must stay together
// at the end, starting with kDataNoPacked.
bool IsDataFault(Fault f) noexcept { return f >= Fault::kDataNoPacked; }

std::string Words(const BitmapFault& f) {
    std::string out;
    AppendWords(out, f);
    return out;
}

// The sub-fields of one group as a BitmapGroup; throws BitmapDataError naming the record
// (owner) and the byte (base + the entry's offset), or FormatError (the cursor's words,
// at the offset in subFields) for a damaged sub-field entry.
BitmapGroup GroupOf(std::string_view subFields, int recordIndex, std::size_t base) {
    GroupSides sides;
    BitmapFault fault;
    fault.kind = ReadSubFields(subFields, sides, fault);
    // Thrown with the offset still relative to subFields and without the record's name;
    // BitmapGroupOf catches it and adds both.
    if (fault.kind == Fault::kSubFieldEntry) throw Bad(Words(fault), fault.at);
    if (fault.kind != Fault::kNone)
        throw BitmapDataError(RecordOwner(recordIndex) + Words(fault), static_cast<std::int64_t>(base + fault.at));
    BitmapGroup g;
    g.offset = base;
    g.width = sides.width;
    g.height = sides.height;
    g.rowBytes = sides.rowBytes;
    g.codes.assign(sides.codes.begin(), sides.codes.begin() + sides.codeCount);
    return g;
}

// Tables are indexed by data byte, with -1 marking a literal. If a code occurs twice in the list,
// the later value wins.
std::array<int, 256> ValuesOf(const BitmapCode* codes, std::size_t count) noexcept {
    std::array<int, 256> valueOf;
    valueOf.fill(-1);
    for (std::size_t i = 0; i < count; ++i) valueOf[codes[i].code] = codes[i].value;
    return valueOf;
}

}  // namespace

// Gathers consecutive sub-field entries into a run, and the first other entry after it is the
// bitmap field itself, supplying the group's id and compressed data. Entries outside a run are
// skipped. The data is not decoded here, so a group returned may still fail in DecodeBitmapGroup.
std::vector<BitmapGroup> FindBitmapGroups(std::string_view content) {
    std::vector<BitmapGroup> groups;
    FieldEntryCursor cursor(content);
    std::size_t runStart = 0;
    bool inRun = false;
    while (!cursor.AtEnd()) {
        const FieldEntry e = cursor.Next();
        if (IsBitmapSubField(e.id)) {
            if (!inRun) runStart = e.offset;
            inRun = true;
            continue;
        }
        if (!inRun) continue;
        inRun = false;
        // A run must be closed by an ordinary field; a reserved entry that isn't a bitmap
        // sub-field can't carry the picture.
        if (e.id >= kFirstReservedEntryId) throw Bad("field entry inside a bitmap group", e.offset);
        // The substring covers exactly the sub-field entries, up to the start of the field that
        // closed the run. Passing runStart as base turns offsets inside it into offsets in
        // content.
        BitmapGroup g = GroupOf(content.substr(runStart, e.offset - runStart), -1, runStart);
        g.fieldId = e.id;
        g.data = e.content;
        groups.push_back(std::move(g));
    }
    // The content ended while sub-fields were still waiting for their field.
    if (inRun) throw Bad("bitmap group without data", runStart);
    return groups;
}

BitmapGroup BitmapGroupOf(const RecordEntry& entry, int recordIndex) {
    if (entry.subFields.empty())
        throw BitmapDataError(RecordOwner(recordIndex) + "bitmap field has no width, height and row bytes before it",
                              static_cast<std::int64_t>(entry.offset));
    BitmapGroup g;
    try {
        g = GroupOf(entry.subFields, recordIndex, entry.subFieldsOffset);
    } catch (const BitmapDataError&) {
        // This error already names the record and its final position, so it passes unchanged; the
        // next handler would add the prefix and the base offset again.
        throw;
    } catch (const FormatError& e) {
        // A damaged entry inside the sub-field run.
        throw BitmapDataError(RecordOwner(recordIndex) + "bitmap sub-field: " + e.detail(),
                              static_cast<std::int64_t>(entry.subFieldsOffset) + e.offset());
    }
    g.fieldId = entry.fieldId;
    g.data = entry.content;
    return g;
}

// Runs the same two passes as decoding, ReadSubFields and then WalkData, but reports through the
// returned fault instead of throwing and discards the bytes produced. Positions are shifted to the
// same base as entry.offset, ready for AppendBitmapFault.
BitmapFault CheckBitmapEntry(const RecordEntry& entry) noexcept {
    BitmapFault fault;
    if (entry.subFields.empty()) {
        fault.kind = Fault::kNoSubFields;
        fault.at = entry.offset;
        return fault;
    }
    GroupSides sides;
    fault.kind = ReadSubFields(entry.subFields, sides, fault);
    if (fault.kind != Fault::kNone) {
        fault.at += entry.subFieldsOffset;
        return fault;
    }
    const std::array<int, 256> valueOf = ValuesOf(sides.codes.data(), static_cast<std::size_t>(sides.codeCount));
    fault.kind = WalkData(entry.content, sides.rowBytes, sides.height, valueOf, fault, [](std::uint8_t, unsigned) {});
    // Data offsets count from the content, which starts after the entry's three bytes of type and
    // length.
    if (fault.kind != Fault::kNone) fault.at += entry.offset + 3;
    return fault;
}

// Puts the same prefixes before the words as the exceptions from BitmapGroupOf and
// DecodeBitmapEntry, so a checked and a thrown fault read alike; here the position is written into
// the text as well. With kNone, out is left untouched.
void AppendBitmapFault(std::string& out, const BitmapFault& fault, int recordIndex) {
    if (fault.kind == Fault::kNone) return;
    AppendRecordOwner(out, recordIndex);
    if (fault.kind == Fault::kSubFieldEntry) out += "bitmap sub-field: ";
    if (IsDataFault(fault.kind)) out += "bitmap data: ";
    AppendWords(out, fault);
    out += " at byte ";
    AppendDecimal(out, static_cast<std::int64_t>(fault.at));
}

MonochromePicture DecodeBitmapEntry(const RecordEntry& entry, int recordIndex) {
    // Kept outside the try block because its errors already carry positions in the record; the
    // handler below would shift them by entry.offset + 3 once more.
    const BitmapGroup g = BitmapGroupOf(entry, recordIndex);
    try {
        return DecodeBitmapGroup(g);
    } catch (const FormatError& e) {
        // Positions in the data become positions in the record (after the entry's type
        // and length).
        throw BitmapDataError(RecordOwner(recordIndex) + "bitmap data: " + e.detail(),
                              static_cast<std::int64_t>(entry.offset + 3) + e.offset());
    }
}

std::vector<std::uint8_t> DecodeBitmapData(std::string_view data, std::uint32_t rowBytes, std::uint32_t height,
                                           const std::vector<BitmapCode>& codes) {
    // Checked whole before anything is allocated: damaged data costs no allocation. The
    // sizes come first, then the codes, then the data.
    const std::uint64_t total = std::uint64_t{rowBytes} * height;
    // Repeats the two size conditions of WalkData so that a wrong size is reported ahead of a
    // wrong code. Code 0 must be refused because it would turn literal 0x00 bytes into run starts.
    if (total != 0 && total <= kMostPackedPerDataByte * data.size())
        for (const BitmapCode& c : codes)
            if (c.code == 0) throw Bad("0 is never a code", 0);
    const std::array<int, 256> valueOf = ValuesOf(codes.data(), codes.size());
    BitmapFault fault;
    fault.kind = WalkData(data, rowBytes, height, valueOf, fault, [](std::uint8_t, unsigned) {});
    if (fault.kind != Fault::kNone) throw Bad(Words(fault), fault.at);
    std::vector<std::uint8_t> packed;
    packed.reserve(static_cast<std::size_t>(total));
    // The walk over the same input has already succeeded, so its result needs no check, and the
    // bytes put add up to total, which the reserve covers without regrowth.
    WalkData(data, rowBytes, height, valueOf, fault, [&](std::uint8_t b, unsigned count) {
        if (count == 1)
            packed.push_back(b);
        else
            packed.insert(packed.end(), count, b);
    });
    return packed;
}

MonochromePicture::MonochromePicture(std::uint32_t width, std::uint32_t height, std::uint32_t rowBytes,
                                     std::vector<std::uint8_t> packed)
    : width_(width), height_(height), rowBytes_(rowBytes), packed_(std::move(packed)) {
    // The sum is done in 64 bits, so a width near the 32-bit limit can't wrap to a small number
    // and pass. DecodeBitmapGroup relies on this check, since a BitmapGroup can be filled in by
    // other means than ReadSubFields.
    if (rowBytes_ < (std::uint64_t{width_} + 7) / 8) throw Bad("row bytes too few for the width", 0);
    // Reads packed_, because the parameter has been moved from. This equality is what keeps the
    // index in Black within the vector.
    if (packed_.size() != std::uint64_t{rowBytes_} * height_) throw Bad("packed image of the wrong size", 0);
}

bool MonochromePicture::Black(std::uint32_t x, std::uint32_t y) const noexcept {
    if (x >= width_ || y >= height_) return false;
    // The leftmost pixel is the top bit and a set bit is black: x = 10 lies in byte 1 of its row,
    // shifted right by 7 - 2 = 5. Rows are rowBytes_ apart, so padding after the width is stepped
    // over.
    return packed_[std::size_t{y} * rowBytes_ + x / 8] >> (7 - x % 8) & 1;
}

// Decoding comes first, so damaged data throws before a picture is built. Error offsets are
// relative to group.data, which DecodeBitmapEntry then converts.
MonochromePicture DecodeBitmapGroup(const BitmapGroup& group) {
    return MonochromePicture(group.width, group.height, group.rowBytes,
                             DecodeBitmapData(group.data, group.rowBytes, group.height, group.codes));
}

}  // namespace quillforge

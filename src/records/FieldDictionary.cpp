// FieldDictionary.cpp - lookup, definition within limits, and the system record.
#include "records/FieldDictionary.hpp"

#include "common/Errors.hpp"

namespace quillforge {
namespace {

// Windows-1252 upper-case letters and their lower-case partners.
constexpr unsigned char FoldCase(unsigned char c) noexcept {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    // 0xD7 is the multiplication sign; adding 32 would make it equal to the division sign, 0xF7.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    switch (c) {
        case 0x8A: return 0x9A;  // S caron
        case 0x8C: return 0x9C;  // OE
        case 0x8E: return 0x9E;  // Z caron
        case 0x9F: return 0xFF;  // Y diaeresis
        default: return c;
    }
}

// Filled at compile time for all 256 byte values, so folding a character while comparing costs one
// array read.
struct FoldTable {
    unsigned char folded[256];
    constexpr FoldTable() : folded() {
        for (int c = 0; c < 256; ++c) folded[c] = FoldCase(static_cast<unsigned char>(c));
    }
};
constexpr FoldTable kFold;

}  // namespace

// Folding maps one byte to one byte, so texts of different lengths can never match. The casts keep
// bytes from 0x80 up from becoming negative indexes where char is signed.
bool SameFieldName(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] &&
            kFold.folded[static_cast<unsigned char>(a[i])] != kFold.folded[static_cast<unsigned char>(b[i])])
            return false;
    return true;
}

int FieldDictionary::IdOf(std::string_view name) const noexcept {
    // Folding the case already lowers A to Z, so the name needs no lowered copy.
    const std::size_t n = entries_.size();
    // The guess wraps to the first entry: with 5 entries and the last match at 4, entry 0 is tried
    // next.
    const std::size_t guess = lastFound_ + 1 < n ? lastFound_ + 1 : 0;
    // In an empty dictionary the size test stops the read. A later duplicate is never accepted as
    // a guess: with names a, b, a and the last match at 1, entry 2 is passed over and the walk
    // answers 0.
    if (guess < firstOfName_.size() && firstOfName_[guess] && SameFieldName(entries_[guess].name, name)) {
        lastFound_ = guess;
        return static_cast<int>(guess);
    }
    for (std::size_t i = 0; i < n; ++i)
        if (SameFieldName(entries_[i].name, name)) {
            lastFound_ = i;
            return static_cast<int>(i);
        }
    return -1;
}

// Must follow every push to entries_, so that firstOfName_ keeps one flag per entry at the same
// index.
void FieldDictionary::Appended() {
    const std::string& name = entries_.back().name;
    bool first = true;
    for (std::size_t i = 0; first && i + 1 < entries_.size(); ++i) first = !SameFieldName(entries_[i].name, name);
    firstOfName_.push_back(first);
}

bool FieldDictionary::CanDefine(std::string_view name) const noexcept {
    const std::size_t trimmed = Trim(name).size();
    // The 2 is the kind digit and the length digit. With 30-character names each field takes 32
    // bytes, so 160 of them come to 5,120 and still fit in 5,121.
    return entries_.size() < static_cast<std::size_t>(kMaxFieldCount) && trimmed <= kMaxFieldNameLength &&
           systemRecordSize_ + 2 + trimmed <= kRecordBufferSize;
}

int FieldDictionary::Define(std::string_view name, FieldKind kind) {
    if (entries_.size() >= static_cast<std::size_t>(kMaxFieldCount))
        throw LimitError("the field '" + std::string(name) + "' cannot be defined: the database already has " +
                         std::to_string(kMaxFieldCount) + " fields, the most it can have");
    const std::size_t trimmed = Trim(name).size();
    if (trimmed > kMaxFieldNameLength)
        throw LimitError("the field name of " + std::to_string(trimmed) + " characters is longer than the " +
                         std::to_string(kMaxFieldNameLength) + " a name can have");
    // Count and name length have passed by now, so only the system record's size can fail here.
    if (!CanDefine(name))
        throw LimitError("the field '" + std::string(name) + "' cannot be defined: the list of fields would pass " +
                         Thousands(kRecordBufferSize) + " bytes");
    entries_.push_back(Entry{LowerAscii(name), TFieldType(kind)});
    Appended();
    systemRecordSize_ += 2 + Trim(name).size();
    return static_cast<int>(entries_.size() - 1);
}

void FieldDictionary::Append(std::string name, std::uint8_t kind) {
    // Measured before the move below, which may leave name empty. No limit is checked on this
    // path.
    systemRecordSize_ += 2 + Trim(name).size();
    entries_.push_back(Entry{std::move(name), TFieldType(kind)});
    Appended();
}

Bytes FieldDictionary::SystemRecord() const {
    Bytes out;
    out.reserve(systemRecordSize_);
    for (const Entry& e : entries_) {
        const std::string_view trimmed = Trim(e.name);
        out += IntToDigits(e.type.Kind(), 1);
        out += IntToDigits(static_cast<std::int32_t>(trimmed.size()), 1);
        out += trimmed;
    }
    return out;
}

}  // namespace quillforge

// TextEncoding.cpp - the Windows-1252 table, a strict UTF-8 decoder, and the lookups in
// the generated transliteration and composition tables.
#include "common/TextEncoding.hpp"

#include "common/HexText.hpp"

#include <algorithm>
#include <cstdio>

namespace quillforge {
namespace {

#include "../../scripts/Transliteration.inc"

// The characters of the bytes 0x80 to 0x9F; the five undefined bytes stand for the C1
// control of their own value.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Takes c as a code point without checking it; the callers here pass what Windows1252Character
// returns. Each branch puts the top bits into the lead byte and six bits into every byte after it:
// U+20AC is 0xE2 (0xE0 | 2), 0x82 (0x80 | 2), 0xAC (0x80 | 0x2C).
void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// One decoded character: its code point and its length in bytes. length 0: not
// well-formed, why says how, faultAt is the byte.
struct Decoded {
    char32_t codePoint = 0;
    std::size_t length = 0;
    const char* why = nullptr;
    std::size_t faultAt = 0;
};

// The character at text[i] under the strict rules of UTF-8 (RFC 3629).
Decoded Decode(std::string_view text, std::size_t i) noexcept {
    const auto b0 = static_cast<unsigned char>(text[i]);
    Decoded d;
    if (b0 < 0x80) return Decoded{b0, 1};
    std::size_t n = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 are left out because two bytes led by them could only spell a value below
    // 0x80. min is the smallest value that needs n bytes; the test after the loop uses it to find
    // the overlong forms that the lead byte alone does not give away.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, min = 0x80, d.codePoint = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, min = 0x800, d.codePoint = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, min = 0x10000, d.codePoint = b0 & 0x07;
    } else {
        d.why = b0 < 0xC0 ? "is a continuation byte without a lead byte before it"
                : b0 < 0xC2 ? "begins an overlong form"
                            : "cannot occur in UTF-8";
        d.faultAt = i;
        return d;
    }
    for (std::size_t k = 1; k < n; ++k) {
        // The bound is tested before the byte is read, so a sequence at the very end of text is
        // not read past. A byte of another kind ends the sequence too: 0xE2 0x41 is reported at
        // the 0xE2, not at the 0x41.
        if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            d.why = "begins a sequence that is cut short";
            d.faultAt = i;
            return d;
        }
        d.codePoint = (d.codePoint << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    d.faultAt = i;
    // The range checks need the whole value: 0xE0 0x80 0x80 has a valid lead but gives 0, below
    // 0x800; 0xED 0xA0 0x80 gives 0xD800, a surrogate; 0xF4 0x90 0x80 0x80 gives 0x110000, past
    // the last code point.
    if (d.codePoint < min) {
        d.why = "begins an overlong form";
    } else if (d.codePoint >= 0xD800 && d.codePoint <= 0xDFFF) {
        d.why = "begins a surrogate, which UTF-8 does not carry";
    } else if (d.codePoint > 0x10FFFF) {
        d.why = "begins a character above U+10FFFF";
    } else {
        // Set on this path alone, so each fault leaves length at 0, which is what callers test;
        // faultAt is filled in on success as well and says nothing there.
        d.length = n;
    }
    return d;
}

// At least four hex digits, more when the value needs them. The longest text, "U+" with eight
// digits and the ending zero, takes 11 of the 16 bytes.
std::string CodePointText(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// The Windows-1252 byte a letter and a combining mark compose into, or -1.
int Compose(char32_t letter, char32_t mark) noexcept {
    const auto* end = std::end(kCompositions);
    // The binary search holds only while kCompositions is sorted by letter and then by mark, the
    // order the comparison uses. The 0 in the key stands in the composed field, which is not
    // compared.
    const auto* at = std::lower_bound(std::begin(kCompositions), end, Composition{letter, mark, 0},
                                      [](const Composition& a, const Composition& b) {
                                          return a.letter != b.letter ? a.letter < b.letter : a.mark < b.mark;
                                      });
    // lower_bound answers the first entry not below the key, which may be another pair or the end,
    // so both halves are compared before composed is used.
    return at != end && at->letter == letter && at->mark == mark ? at->composed : -1;
}

// The combining marks that follow a letter (the blocks of combining diacritics).
bool IsCombiningMark(char32_t c) noexcept {
    // Asked only under transliteration, after Compose has failed, to tell a mark that may be
    // dropped from a character that must leave a "?".
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

}  // namespace

// character counts from 1 and offset from 0: after seven ASCII letters, "Ł" stands at character 8
// (byte 7). utf8 is the character's own bytes, quoted as they came.
UnmappableCharacterError::UnmappableCharacterError(std::string_view what, char32_t codePoint, std::string_view utf8,
                                                   std::size_t character, std::size_t offset)
    : TextError(std::string(what) + " holds " + CodePointText(codePoint) + " '" + std::string(utf8) + "' at character " +
                std::to_string(character) + " (byte " + std::to_string(offset) +
                "), which Windows-1252 cannot hold"),
      codePoint_(codePoint), character_(character), offset_(offset) {}

InvalidUtf8Error::InvalidUtf8Error(std::string_view what, const std::string& fault, std::size_t offset)
    : TextError(std::string(what) + " is not well-formed UTF-8: " + fault), offset_(offset) {}

char32_t Windows1252Character(unsigned char byte) noexcept {
    // Outside 0x80 to 0x9F the byte is its own code point; inside, 0x80 takes kHigh[0], the euro
    // sign U+20AC.
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char32_t(byte);
}

int Windows1252Byte(char32_t c) noexcept {
    // The range 0x80 to 0x9F must go through the table: U+0081 is found there and gives 0x81,
    // while U+0080 is not in it and gives -1, since the byte 0x80 belongs to U+20AC.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c) return 0x80 + i;
    return -1;
}

std::string_view Transliteration(char32_t c) noexcept {
    const char32_t* begin = std::begin(kTransliterationCodePoints);
    const char32_t* end = std::end(kTransliterationCodePoints);
    // Needs the code points in ascending order; the position found also indexes
    // kTransliterationTexts, so the two arrays must stay in step.
    const char32_t* at = std::lower_bound(begin, end, c);
    if (at == end || *at != c) return {};
    // One 16-bit number packs the place in the pool (upper 12 bits) and the length (lower 4):
    // 0x0123 means 3 bytes from position 18. A text can thus be at most 15 bytes long and start no
    // later than 4095.
    const std::uint16_t where = kTransliterationTexts[at - begin];
    return std::string_view(kTransliterationPool + (where >> 4), where & 0xF);
}

bool IsAscii(std::string_view text) noexcept {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Every byte has a character, so no input is refused; one byte grows to three at most. text must
// not be a view of out, which may move its storage as it grows.
void AppendWindows1252AsUtf8(std::string_view text, std::string& out) {
    for (const char c : text) AppendUtf8(Windows1252Character(static_cast<unsigned char>(c)), out);
}

std::size_t AppendUtf8AsWindows1252(std::string_view text, Unmappable policy, std::string& out, std::string_view what) {
    std::size_t replaced = 0;
    std::size_t character = 0;
    // The character that went in last as itself, for a combining mark after it.
    char32_t letter = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = Decode(text, i);
        if (d.length == 0) {
            const auto bad = static_cast<unsigned char>(text[d.faultAt]);
            throw InvalidUtf8Error(what, "the byte " + HexText(bad) + " at byte " + std::to_string(d.faultAt) + " " + d.why,
                                   d.faultAt);
        }
        ++character;
        const char32_t c = d.codePoint;
        const int byte = Windows1252Byte(c);
        if (byte >= 0) {
            out.push_back(static_cast<char>(byte));
            // The code point is kept, not the byte, because Compose looks letters up by code
            // point.
            letter = c;
        } else if (const int composed = letter ? Compose(letter, c) : -1; composed >= 0) {
            // A letter other than 0 means the last byte of out is that letter, so the composed
            // byte overwrites it: "e" then U+0301 leaves the single byte of "é". It does not count
            // as replaced, though the mark has counted as a character.
            out.back() = static_cast<char>(composed);
            // A second mark finds no letter to join and is handled as a character that has no
            // byte.
            letter = 0;
        } else if (policy == Unmappable::Refuse) {
            // Thrown before anything of this character reaches out, which is how out ends with the
            // text converted before it.
            throw UnmappableCharacterError(what, c, text.substr(i, d.length), character, i);
        } else {
            // Counts whatever did not go in as itself, a dropped mark included, so the count can
            // exceed the number of "?" in out.
            ++replaced;
            const std::string_view latin =
                policy == Unmappable::Transliterate ? Transliteration(c) : std::string_view();
            // Under transliteration a mark that does not compose with the letter before
            // it goes, as the letter keeps its meaning without it.
            if (!latin.empty()) out.append(latin);
            else if (!(policy == Unmappable::Transliterate && IsCombiningMark(c) && !out.empty())) out.push_back('?');
            letter = 0;
        }
        i += d.length;
    }
    return replaced;
}

void AppendMixedAsUtf8(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80) {
            const Decoded d = Decode(text, i);
            // b is 0x80 or more, so a well-formed sequence here has at least two bytes, and a
            // length of 0 means the byte is to be read as Windows-1252.
            if (d.length > 1) {
                out.append(text.substr(i, d.length));
                i += d.length;
                continue;
            }
        }
        // Only this one byte is used up after a failed decode, so the next may still begin a
        // sequence. 0xE9 0x20 gives "é" as 0xC3 0xA9 and then the space.
        AppendUtf8(Windows1252Character(b), out);
        ++i;
    }
}

}  // namespace quillforge

// Cp1252.cpp - Windows-1252 <-> UTF-8.
#include "Cp1252.hpp"

#include <cstdint>
#include <cstdio>

namespace qftool {
namespace {

// Code points of the bytes 0x80 to 0x9F; the others stand for themselves.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Only 0x80 to 0x9F go through the table: byte 0x80 gives U+20AC, while 0xE9 stays U+00E9.
char32_t CodePoint(unsigned char byte) { return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte; }

// The inverse of CodePoint. Code points U+0080 to U+009F must not pass the first test, because the
// bytes of those numbers mostly stand for something else: U+0080 has no byte and ends in nullopt,
// while U+0081 is found in the table at index 1 and gives 0x81.
std::optional<unsigned char> ByteFor(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == cp) return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

// Three bytes are enough here, since the largest code point CodePoint yields is U+2122. U+20AC,
// for example, becomes E2 82 AC. A larger code point than U+FFFF would need a fourth branch.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

unsigned char FoldCase(unsigned char c) noexcept {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    // 0xD7 is the multiplication sign and 0xF7 the division sign; without the exception the two
    // would fold together as if they were one letter.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    // These four capitals lie outside the regular blocks, and the last one's small letter is not
    // 32 away, so each pair is listed.
    switch (c) {
        case 0x8A: return 0x9A;
        case 0x8C: return 0x9C;
        case 0x8E: return 0x9E;
        case 0x9F: return 0xFF;
        default: return c;
    }
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    // A lower bound only: a byte from 0x80 up grows to two or three bytes.
    out.reserve(bytes.size());
    for (char c : bytes) AppendUtf8(out, CodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> Utf8ToCp1252(std::string_view utf8, std::string* problem) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        int extra = 0;
        char32_t cp = 0;
        // The lead byte fixes the number of continuation bytes and supplies the top bits of the
        // code point. C0 and C1 could only begin overlong two-byte forms, so they fall to the
        // error branch, as do stray continuation bytes and F5 to FF.
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, cp = lead & 0x07;
        } else {
            if (problem) *problem = "the text is not valid UTF-8 (byte " + std::to_string(i + 1) + ")";
            return std::nullopt;
        }
        // i + extra is the index of the character's last byte, so this keeps the loop below inside
        // the text. With only E2 82 left at i = 0, extra is 2 and 2 >= 2 refuses it.
        if (extra > 0 && i + static_cast<std::size_t>(extra) >= utf8.size()) {
            if (problem) *problem = "the text is not valid UTF-8 (it ends inside a character)";
            return std::nullopt;
        }
        for (int k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                if (problem) *problem = "the text is not valid UTF-8 (byte " + std::to_string(i + 1 + k) + ")";
                return std::nullopt;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        // Two-byte forms need no overlong test, as their leads start at C2. E0 80 80 decodes to 0
        // and is refused as overlong, ED A0 80 to the surrogate U+D800, and F4 90 80 80 to
        // 0x110000, past the last code point.
        const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            if (problem) *problem = "the text is not valid UTF-8 (byte " + std::to_string(i + 1) + ")";
            return std::nullopt;
        }
        const auto byte = ByteFor(cp);
        if (!byte) {
            // A caller that wants only the yes or no may pass a null problem.
            if (problem) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
                *problem = std::string("the character ") + hex + " (\"" + std::string(utf8.substr(i, 1 + extra)) +
                           "\") has no Windows-1252 byte, the handheld's character set";
            }
            return std::nullopt;
        }
        out += static_cast<char>(*byte);
        i += 1 + static_cast<std::size_t>(extra);
    }
    return out;
}

// Both names are Windows-1252 bytes, not UTF-8. Folding maps one byte to one byte, so names of
// different lengths can never match.
bool SameFieldName(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace qftool

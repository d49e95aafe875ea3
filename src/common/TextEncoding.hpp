// TextEncoding.hpp - Windows-1252 and UTF-8, both ways.
//
// The file and the handheld hold Windows-1252, one byte a character. Every byte 0x00 to
// 0xFF stands for one character and back, the five bytes Windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) for the C1 controls U+0081, U+008D, U+008F, U+0090 and
// U+009D, so a text read as UTF-8 and written again comes back byte for byte.
//
// UTF-8 going into Windows-1252 must be well-formed (no overlong form, no surrogate,
// nothing above U+10FFFF, no sequence cut short); a character Windows-1252 lacks is
// refused, replaced by "?" or transliterated as the policy says. A letter followed by a
// combining mark that together are a Windows-1252 letter ("e" U+0301) goes in as that
// letter under every policy: it is the same text in decomposed form.
#pragma once

#include "common/Errors.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillforge {

// What becomes of a character Windows-1252 cannot hold.
enum class Unmappable : std::uint8_t {
    Refuse = 0,         // UnmappableCharacterError
    Replace = 1,        // "?"
    Transliterate = 2,  // the Latin letters it stands for ("Ł" -> "L", "ﬁ" -> "fi"), else "?"
};

// A text that cannot go into Windows-1252.
class TextError : public QuillforgeError {
public:
    using QuillforgeError::QuillforgeError;
};

// The text holds a character Windows-1252 lacks (under Unmappable::Refuse). The text
// names it and where it stands: "U+0141 'Ł' at character 8".
class UnmappableCharacterError : public TextError {
public:
    // what names the text ("the field name").
    UnmappableCharacterError(std::string_view what, char32_t codePoint, std::string_view utf8, std::size_t character,
                             std::size_t offset);
    char32_t codePoint() const noexcept { return codePoint_; }
    std::size_t character() const noexcept { return character_; }  // counted from 1
    std::size_t offset() const noexcept { return offset_; }         // the byte it starts at

private:
    char32_t codePoint_;
    std::size_t character_;
    std::size_t offset_;
};

// The text is not well-formed UTF-8; offset is the byte where the fault is.
class InvalidUtf8Error : public TextError {
public:
    InvalidUtf8Error(std::string_view what, const std::string& fault, std::size_t offset);
    std::size_t offset() const noexcept { return offset_; }

private:
    std::size_t offset_;
};

// The character a Windows-1252 byte stands for.
char32_t Windows1252Character(unsigned char byte) noexcept;
// The Windows-1252 byte of a character, or -1 when Windows-1252 lacks it.
int Windows1252Byte(char32_t codePoint) noexcept;
// The Windows-1252 text a character Windows-1252 lacks is transliterated to, or an empty
// view when it has no Latin form (generated from Unicode's and CLDR's data).
std::string_view Transliteration(char32_t codePoint) noexcept;

// True when every byte is below 0x80: then the text reads the same in both encodings.
bool IsAscii(std::string_view text) noexcept;

// Appends the UTF-8 form of a Windows-1252 text to out.
void AppendWindows1252AsUtf8(std::string_view text, std::string& out);

// Appends the Windows-1252 form of a UTF-8 text to out and answers how many characters
// were replaced or transliterated. Throws InvalidUtf8Error, or UnmappableCharacterError
// under Unmappable::Refuse, whose texts name the text as what; out then holds what was
// converted before the fault.
std::size_t AppendUtf8AsWindows1252(std::string_view text, Unmappable policy, std::string& out,
                                    std::string_view what = "the text");

// Appends a text that holds both kinds (Windows-1252 names quoted beside file names
// that may already be UTF-8, as error texts do) as UTF-8: a well-formed multi-byte UTF-8
// sequence is kept as it is, every other byte is read as Windows-1252.
void AppendMixedAsUtf8(std::string_view text, std::string& out);

}  // namespace quillforge

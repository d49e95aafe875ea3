// QuillforgeToolsUnit.hpp - the two number encodings of the library, and Tassociation.
//
// Digit strings (inside records): base 225, most significant digit first, each byte the
// digit plus 1, so a zero digit is 0x01. Big-endian byte strings (file header and record
// list): 1 to 4 bytes, most significant first. All integers are 32-bit signed; checked
// arithmetic throws OverflowError.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quillforge {

using Bytes = std::string;  // raw bytes; std::string keeps them contiguous and cheap to append

inline constexpr int kDigitBase = 225;

// The width-digit form of value modulo 225^width (width 1 or 2); high digits are lost.
Bytes IntToDigits(std::int32_t value, int width);

// value (0 or more) in floor(n/2)+1 digits, n being its number of base-15 digits:
// 1 to 5 bytes. 15 becomes 01 10 although one digit would hold it.
Bytes NumberToDigits(std::int32_t value);
// The same digits written to out (room for 5); answers how many.
std::size_t NumberToDigits(std::int32_t value, char* out);
// The digits of value as the bytes of one 8-byte word in the order they are stored, the
// first digit first and zeros after the last, and their count: a word to store whole, so
// that no digit is written a byte at a time and then read back as part of a word. Inline:
// every numeric add forms its digits here. n base-15 digits give n/2 + 1 base-225 digits,
// so the count grows at 15, 3375, 759375 and 170859375 (15 to the powers 1, 3, 5 and 7);
// the common counts take one or two divisions by constants.
inline std::uint64_t NumberDigitsWord(std::uint32_t value, std::size_t& count) noexcept {
    constexpr std::uint32_t kBase = kDigitBase, kBase2 = kBase * kBase;
    std::uint64_t word = 0;  // the first digit in the low byte
    if (value < 15u) {
        count = 1;
        word = value + 1;
    } else if (value < 3375u) {
        const std::uint32_t high = value / kBase;
        count = 2;
        word = (high + 1) | std::uint64_t{value - high * kBase + 1} << 8;
    } else if (value < 759375u) {
        const std::uint32_t high = value / kBase2, rest = value - high * kBase2, middle = rest / kBase;
        count = 3;
        word = (high + 1) | std::uint64_t{middle + 1} << 8 | std::uint64_t{rest - middle * kBase + 1} << 16;
    } else {
        count = value < 170859375u ? 4 : 5;
        for (std::size_t i = count; i-- > 0;) {
            word |= std::uint64_t{value % kBase + 1} << (8 * i);
            value /= kBase;
        }
    }
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i) swapped |= ((word >> (8 * i)) & 0xFF) << (8 * (7 - i));
        word = swapped;
    }
    return word;
}
// The digits of value into out (room for 5, every one written), answering how many.
inline std::size_t WriteNumberDigits(std::uint32_t value, char* out) noexcept {
    std::size_t count = 0;
    const std::uint64_t word = NumberDigitsWord(value, count);
    std::memcpy(out, &word, 5);  // the word's first five bytes in memory
    return count;
}
// The number that count digit bytes from start spell, each byte its digit + 1. This is
// the one digit decoder of the library: every number read out of a record comes through
// it. Throws FormatError (at the byte's position in bytes) for a byte 0x00, which no
// writer produces; OverflowError when the number leaves the 32-bit signed range;
// ArgumentError when the bytes do not hold start + count. Bytes above 0xE1 (digit 224)
// are read as byte - 1, as they always have been.
std::int32_t DigitsToInt(std::string_view bytes, std::size_t start, std::size_t count);

// DigitsToInt for the short digit strings that every field entry's type and length and
// most numbers are: up to three digits (at most 254 * 225^2 + 254 * 225 + 254, never an
// overflow) decoded inline; anything else, and every error, goes to DigitsToInt.
inline std::int32_t ShortDigitsToInt(std::string_view bytes, std::size_t start, std::size_t count) {
    if (count <= 3 && start <= bytes.size() && count <= bytes.size() - start) {
        std::int32_t value = 0;
        bool zero = false;
        for (std::size_t i = 0; i < count; ++i) {
            const int byte = static_cast<unsigned char>(bytes[start + i]);
            zero = zero || byte == 0;
            value = value * kDigitBase + (byte - 1);
        }
        if (!zero) return value;
    }
    return DigitsToInt(bytes, start, count);
}

// The width-byte big-endian form of value modulo 256^width (width 1 to 4): the numbers
// of the file's header.
Bytes IntToBytes(std::int32_t value, int width);

// IntToBytes forms its bytes through these two, eight bit characters to a byte.
// value modulo 2^width as "0"/"1" text, most significant first, exactly width characters.
std::string IntToBits(std::int32_t value, int width);

// The value of a bit text ("1" adds its weight, any other character nothing). Throws
// OverflowError for 31 or more characters.
std::int32_t BitsToInt(std::string_view text);

// One byte value attached to an entry of the bitmap code dictionary: first the entry's
// byte value, then its code.
class Tassociation {
public:
    explicit Tassociation(std::uint8_t value) noexcept : value_(value) {}
    std::uint8_t Value() const noexcept { return value_; }
    void SetValue(std::uint8_t value) noexcept { value_ = value; }

private:
    std::uint8_t value_;
};

// Removes leading and trailing characters with codes 0 to 32.
std::string_view Trim(std::string_view text) noexcept;

// Lowers the letters A to Z, leaving every other byte.
std::string LowerAscii(std::string_view text);

}  // namespace quillforge

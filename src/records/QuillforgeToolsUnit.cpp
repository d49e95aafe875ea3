// QuillforgeToolsUnit.cpp - digit and byte codecs.
//
// The encoders below are written directly (base-225 digits, shifts), without going
// through bit texts; IntToBits and BitsToInt serve their own callers and give the same
// results.
#include "records/QuillforgeToolsUnit.hpp"

#include "common/Errors.hpp"

#include <limits>

namespace quillforge {

Bytes IntToDigits(std::int32_t value, int width) {
    if (width < 1 || width > 2) throw ArgumentError("IntToDigits width must be 1 or 2");
    // The digits of value modulo 225^width. Negative values do not reach here from the
    // library; they are taken as their 32-bit unsigned pattern so nothing is undefined.
    std::uint32_t v = static_cast<std::uint32_t>(value);
    Bytes out(static_cast<std::size_t>(width), '\x01');
    for (int i = width - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(v % kDigitBase + 1);
        v /= kDigitBase;
    }
    return out;
}

Bytes NumberToDigits(std::int32_t value) {
    char out[5];
    return Bytes(out, NumberToDigits(value, out));
}

std::size_t NumberToDigits(std::int32_t value, char* out) {
    if (value < 0) throw ArgumentError("a digit string holds no negative number");
    return WriteNumberDigits(static_cast<std::uint32_t>(value), out);
}

std::int32_t DigitsToInt(std::string_view bytes, std::size_t start, std::size_t count) {
    if (start > bytes.size() || count > bytes.size() - start)
        throw ArgumentError("digit string runs past its bytes");
    std::int64_t result = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int byte = static_cast<unsigned char>(bytes[start + i]);
        // No writer stores a 0x00 digit (a zero digit is 0x01): such a byte is damage,
        // not the digit -1 that byte - 1 would make of it.
        if (byte == 0) throw FormatError("the byte 0x00 is not a digit", static_cast<std::int64_t>(start + i));
        const int digit = byte - 1;
        result = result * kDigitBase + digit;
        if (result > std::numeric_limits<std::int32_t>::max() ||
            result < std::numeric_limits<std::int32_t>::min())
            throw OverflowError("digit string does not fit 32 bits");
    }
    return static_cast<std::int32_t>(result);
}

Bytes IntToBytes(std::int32_t value, int width) {
    if (width < 1 || width > 4) throw ArgumentError("IntToBytes width must be 1 to 4");
    // Through the bit text: each 8 characters from the left are one byte.
    const std::string bits = IntToBits(value, 8 * width);
    Bytes out(static_cast<std::size_t>(width), '\0');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(BitsToInt(std::string_view(bits).substr(8 * i, 8)));
    return out;
}

std::string IntToBits(std::int32_t value, int width) {
    if (width < 1 || width > 32) throw ArgumentError("IntToBits width must be 1 to 32");
    const auto v = static_cast<std::uint32_t>(value);
    std::string out(static_cast<std::size_t>(width), '0');
    for (int i = 0; i < width; ++i)
        if ((v >> i) & 1u) out[static_cast<std::size_t>(width - 1 - i)] = '1';
    return out;
}

std::int32_t BitsToInt(std::string_view text) {
    if (text.size() >= 31) throw OverflowError("bit text of 31 or more characters");
    std::int32_t result = 0;
    std::int32_t weight = 1;
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] == '1') result += weight;
        weight *= 2;
    }
    return result;
}

std::string_view Trim(std::string_view text) noexcept {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
    return text.substr(begin, end - begin);
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace quillforge

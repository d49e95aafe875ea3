// HexText.hpp - hexadecimal text, written and read the one way the library uses it: the
// code dictionary's key texts, the generated source's byte constants and the POSIX
// registry file's numbers and byte lists.
#pragma once

#include <cstdint>
#include <string>

namespace quillforge {

// The value of one hexadecimal digit ('0' to '9', 'A' to 'F', 'a' to 'f'), or -1.
constexpr int HexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "0x" followed by value in upper-case hexadecimal, at least two digits: 0x0A, 0xFF, 0x1F4.
inline std::string HexText(std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char digits[8];
    int n = 0;
    do {
        digits[n++] = kDigits[value % 16];
        value /= 16;
    } while (value != 0);
    if (n < 2) digits[n++] = '0';
    std::string text = "0x";
    while (n > 0) text.push_back(digits[--n]);
    return text;
}

}  // namespace quillforge

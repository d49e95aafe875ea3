// ShortBytes.hpp - short runs of bytes a word at a time: copied as two words, or tested
// for a zero byte in two words, the words overlapping where the bytes are fewer than
// both, so that no byte outside the run is read or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillforge {

template <typename Word>
inline Word LoadWord(const char* p) noexcept {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The n bytes (sizeof(Word) to 2 * sizeof(Word)) of from to to, as the first and the last
// word of them.
template <typename Word>
inline void CopyTwoWords(char* to, const char* from, std::size_t n) noexcept {
    const Word a = LoadWord<Word>(from), b = LoadWord<Word>(from + n - sizeof b);
    std::memcpy(to, &a, sizeof a);
    std::memcpy(to + n - sizeof b, &b, sizeof b);
}

// bytes to to: 4 to 16 bytes as two words, any other number through memcpy.
inline void CopyShortBytes(char* to, std::string_view bytes) noexcept {
    const std::size_t n = bytes.size();
    if (n - 8 <= 8) return CopyTwoWords<std::uint64_t>(to, bytes.data(), n);
    if (n - 4 <= 3) return CopyTwoWords<std::uint32_t>(to, bytes.data(), n);
    if (n != 0) std::memcpy(to, bytes.data(), n);
}

// False when neither a nor b holds a zero byte. It holds all that the test of each word
// alone, (x - 0x01..01) & ~x & 0x80..80, holds, and more only where a byte is 0x81 or
// more (a false true, which costs the caller the exact search).
template <typename Word>
inline bool MayHoldZeroByte(Word a, Word b) noexcept {
    constexpr Word kOnes = static_cast<Word>(~Word{0}) / 0xFF, kHighs = static_cast<Word>(kOnes << 7);
    return (((a - kOnes) | (b - kOnes)) & ~(a & b) & kHighs) != 0;
}

// True when bytes are 4 to 16 and hold no zero byte; false leaves it to the caller to find
// its first zero byte, if any.
inline bool WithoutZeroByte(std::string_view bytes) noexcept {
    const std::size_t n = bytes.size();
    const char* s = bytes.data();
    if (n - 8 <= 8) return !MayHoldZeroByte(LoadWord<std::uint64_t>(s), LoadWord<std::uint64_t>(s + n - 8));
    if (n - 4 <= 3) return !MayHoldZeroByte(LoadWord<std::uint32_t>(s), LoadWord<std::uint32_t>(s + n - 4));
    return false;
}

}  // namespace quillforge

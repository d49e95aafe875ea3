// TestSupport.hpp - helpers shared by the tests: byte literals, byte comparison with a
// hex window at the first difference, temporary folders and whole-file reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillforge::test {

// "01 0A ff" -> the three bytes. Blanks separate; anything else must be hex digits.
std::string Hex(std::string_view text);

// The bytes as "01 0A FF".
std::string ToHex(std::string_view bytes);

// Equal, or a failure naming the first differing offset with a hex window around it.
::testing::AssertionResult SameBytes(std::string_view expected, std::string_view actual);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(std::string_view name) const { return (path_ / std::string(name)).string(); }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);

// A big-endian number of width bytes at offset.
std::uint32_t BigEndianAt(std::string_view bytes, std::size_t offset, int width);

}  // namespace quillforge::test

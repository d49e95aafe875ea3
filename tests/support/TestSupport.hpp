// TestSupport.hpp - helpers shared by the tests: byte literals, byte comparison with a
// hex window at the first difference, temporary folders, whole-file reads, and the files
// under tests/fixtures/ (tests/fixtures/README.md lists them).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// The path and the bytes of tests/fixtures/<name>; Fixture throws when it is missing.
std::string FixturePath(std::string_view name);
std::string Fixture(std::string_view name);

// actual against the golden file tests/fixtures/<name>, byte for byte, failing with the
// first differing offset and a hex window around it. With QF_UPDATE_GOLDEN=1 in the
// environment the golden file is rewritten with actual instead (`make golden`), for an
// intended change of the output; the diff is then reviewed before it is committed.
::testing::AssertionResult MatchesGolden(std::string_view name, std::string_view actual);

// A host's buffer for an export to write into, filled with '#' beforehand, so that a check
// sees every byte beyond the ones the export may write (AddressSanitizer cannot see an
// overrun that stays inside a larger host array).
struct CanaryBuffer {
    static constexpr std::size_t kSize = 600;
    char bytes[kSize];

    CanaryBuffer() { std::memset(bytes, '#', sizeof bytes); }
    // Nothing written.
    bool Untouched() const {
        for (char c : bytes)
            if (c != '#') return false;
        return true;
    }
    // text, its zero byte, and nothing written after them.
    bool Holds(std::string_view text) const {
        if (text.size() + 1 > sizeof bytes || std::memcmp(bytes, text.data(), text.size()) != 0 ||
            bytes[text.size()] != '\0')
            return false;
        for (std::size_t i = text.size() + 1; i < sizeof bytes; ++i)
            if (bytes[i] != '#') return false;
        return true;
    }
};

// users.dat of two HotSync users: ID 12345 "ABCDE" in folder DIR, ID 513 "Kim Lee" in
// folder Kim (tests/fixtures/hotsync/two_users.dat).
inline std::string TwoUsersDat() { return Fixture("hotsync/two_users.dat"); }

// A big-endian number of width bytes at offset.
std::uint32_t BigEndianAt(std::string_view bytes, std::size_t offset, int width);

}  // namespace quillforge::test

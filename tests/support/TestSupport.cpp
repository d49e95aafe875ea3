// TestSupport.cpp - shared test helpers.
#include "TestSupport.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace quillforge::test {

// Pairs digits through pending, the high half of the byte being read: "0A" stores 0, then emits 0
// * 16 + 10 = 10. White space is accepted between bytes but not inside one, so "0 A" throws just
// as a lone final digit does.
std::string Hex(std::string_view text) {
    std::string out;
    // -1 stands for "no digit waiting", because 0 is itself a digit.
    int pending = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c == ' ' || c == '\n' || c == '\t') {
            if (pending >= 0) throw std::invalid_argument("odd hex digit");
            continue;
        } else
            throw std::invalid_argument("not a hex digit");
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<char>(pending * 16 + v));
            pending = -1;
        }
    }
    if (pending >= 0) throw std::invalid_argument("odd hex digit");
    return out;
}

std::string ToHex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.push_back(' ');
        // Where char is signed, a byte such as A7 would be negative and index in front of digits.
        // As unsigned it gives digits[10] and digits[7].
        const auto b = static_cast<unsigned char>(bytes[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

::testing::AssertionResult SameBytes(std::string_view expected, std::string_view actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    // When one text is the beginning of the other, i stops at the shorter length, which is then
    // the offset reported.
    std::size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    // The window starts 8 bytes before the difference and shows up to 24: a difference at offset
    // 20 shows bytes 12 to 35, one at offset 3 starts at 0. Without the test the unsigned
    // subtraction would wrap.
    const std::size_t from = i >= 8 ? i - 8 : 0;
    std::ostringstream msg;
    msg << "bytes differ at offset " << i << " (expected " << expected.size() << " bytes, got " << actual.size()
        << ")\n  expected [" << from << "..]: " << ToHex(expected.substr(std::min(from, expected.size()), 24))
        << "\n  actual   [" << from << "..]: " << ToHex(actual.substr(std::min(from, actual.size()), 24));
    return ::testing::AssertionFailure() << msg.str();
}

TempDir::TempDir() {
    // The counter separates folders within one process, the process ID those of test programs
    // running side by side.
    static int counter = 0;
#if defined(_WIN32)
    const int pid = _getpid();
#else
    const int pid = static_cast<int>(getpid());
#endif
    for (;;) {
        path_ = std::filesystem::temp_directory_path() /
                ("quillforge-test-" + std::to_string(pid) + "-" + std::to_string(++counter));
        // create_directory answers false when the folder already exists, for instance one left by
        // an earlier process with the same ID; the loop then takes the next number. Other errors
        // throw.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing out of a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Covers a failed open as well, since the stream stays in its failed state through write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string FixturePath(std::string_view name) { return std::string(QF_SOURCE_DIR "/tests/fixtures/") + std::string(name); }

std::string Fixture(std::string_view name) { return ReadFile(FixturePath(name)); }

::testing::AssertionResult MatchesGolden(std::string_view name, std::string_view actual) {
    const std::string path = FixturePath(name);
    const char* update = std::getenv("QF_UPDATE_GOLDEN");
    // Only the exact value "1" rewrites; an empty value or "0" still compares.
    if (update != nullptr && std::string_view(update) == "1") {
        WriteFile(path, actual);
        std::cout << "rewrote the golden file " << path << " (" << actual.size() << " bytes)\n";
        return ::testing::AssertionSuccess();
    }
    // Opened here and not through ReadFile, so that a missing golden file is an assertion failure
    // with a hint rather than an exception.
    std::ifstream in(path, std::ios::binary);
    if (!in) return ::testing::AssertionFailure() << "no golden file " << path << " (make golden writes it)";
    const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto result = SameBytes(expected, actual);
    if (!result) {
        std::size_t i = 0;
        while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
        const auto line = 1 + std::count(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(i), '\n');
        result << "\n  golden file " << path << ", line " << line
               << "; after an intended change, make golden rewrites it";
    }
    return result;
}

std::uint32_t BigEndianAt(std::string_view bytes, std::size_t offset, int width) {
    if (offset + static_cast<std::size_t>(width) > bytes.size()) throw std::out_of_range("BigEndianAt");
    std::uint32_t v = 0;
    // The bytes 01 02 with width 2 give 1, then 1 * 256 + 2 = 258. The cast keeps bytes from 80 up
    // from being sign-extended over the higher ones. More than four bytes would shift the first
    // ones out.
    for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
    return v;
}

}  // namespace quillforge::test

// SourceDateEpoch.cpp - reading the reproducible-builds time override, shared by the
// POSIX and Windows clocks.
#include "platform/Platform.hpp"

#include <cstdlib>

namespace quillforge::platform {

std::optional<std::uint32_t> PalmTimeFromSourceDateEpoch(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    std::uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    value += kPalmEpochOffset;
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace quillforge::platform

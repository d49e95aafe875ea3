// Cp1252.hpp - the library's texts are single bytes (Windows-1252, the handheld's
// character set); the tool's inputs and outputs are UTF-8. The mapping is one to one
// over all 256 bytes: the five bytes that Windows-1252 leaves undefined (81, 8D, 8F, 90,
// 9D) stand for the control characters U+0081 ... U+009D, so every byte a file holds
// comes back out of `dump` and into `build` unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qftool {

std::string Cp1252ToUtf8(std::string_view bytes);

// The Windows-1252 bytes of a UTF-8 text. On failure answers nullopt and puts into
// *problem what is wrong (ill-formed UTF-8, or a character with no Windows-1252 byte).
std::optional<std::string> Utf8ToCp1252(std::string_view utf8, std::string* problem);

// Field names compare as the library compares them: Windows-1252 letters without regard
// to case.
bool SameFieldName(std::string_view a, std::string_view b) noexcept;

}  // namespace qftool

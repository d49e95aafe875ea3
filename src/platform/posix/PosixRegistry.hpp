// PosixRegistry.hpp - the current user's registry on POSIX, kept in a text file in the
// format that Windows' registry editor exports, at the path in QUILLFORGE_REGISTRY:
//
//   REGEDIT4                                    (or: Windows Registry Editor Version 5.00)
//
//   [HKEY_CURRENT_USER\Software\Palm Computing\Pilot Desktop\Core]
//   "Path"="/home/me/Palm"                      text; \\ and \" are the only escapes
//   "Install12345"=dword:00000001               32-bit integer, hexadecimal
//   "Other"=hex(2):41,42,00                     other kinds, lines continued by a final \ .
//   @="..."                                     the key's default value
//
// Lines end with CR LF or LF; blank lines and lines starting with ";" are skipped. Key and
// value names are compared without regard to case (ASCII letters), as the registry does;
// a key exists when it has a section of its own or a key below it has one. Sections of
// other roots are kept but never opened.
//
// The variable unset or empty, no such file, a file larger than kMaxRegistryFileSize or
// one that does not follow the format: no key exists. Nothing is ever created except a
// value written by WriteDword, which rewrites the file under an exclusive flock() through
// a temporary and a rename (FileSystem::CreateReplacement):
// only the value's own line changes (or one line is added), every other byte is kept.
#pragma once

#include "platform/Platform.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillforge::platform {

inline constexpr std::size_t kMaxRegistryFileSize = 16u << 20;

// A registry file's text and what it holds.
class RegeditFile {
public:
    // nullopt when the text is not a registry file of the format above.
    static std::optional<RegeditFile> Parse(std::string text);

    // subkey is a path under HKEY_CURRENT_USER ("Software\Palm Computing\...").
    bool HasKey(std::string_view subkey) const;
    // Plain or expandable text (not expanded); nullopt when missing or of another kind.
    std::optional<std::string> ReadString(std::string_view subkey, std::string_view name) const;
    // A 32-bit integer; nullopt when missing or of another kind.
    std::optional<std::uint32_t> ReadDword(std::string_view subkey, std::string_view name) const;
    // The whole text with the value set as a 32-bit integer: the value's data rewritten in
    // place when it exists, else a new line after the last value of the key's last section
    // (a new section at the end when the key has none of its own).
    std::string WithDword(std::string_view subkey, std::string_view name, std::uint32_t value) const;

    const std::string& Text() const { return text_; }

private:
    enum class Kind { Text, Dword, Other, Deleted };
    struct Value {
        std::string name;
        Kind kind = Kind::Other;
        std::string text;
        std::uint32_t dword = 0;
        std::size_t dataStart = 0;  // offset of the data after "="
        std::size_t dataEnd = 0;    // end of the data on its last line, line end excluded
    };
    struct Section {
        bool currentUser = false;  // under HKEY_CURRENT_USER
        std::string subkey;        // the path below HKEY_CURRENT_USER
        std::vector<Value> values;
        std::size_t insertAt = 0;  // offset after the header or the last value, line end included
        bool insertNeedsLineEnd = false;  // that line is the file's last and has no line end
    };

    const Value* Find(std::string_view subkey, std::string_view name) const;

    std::string text_;
    std::string lineEnd_ = "\r\n";
    std::vector<Section> sections_;
};

class PosixRegistry final : public Registry {
public:
    // The file named by QUILLFORGE_REGISTRY, looked up at every open.
    PosixRegistry() = default;
    // A file of its own (tests).
    explicit PosixRegistry(std::string path) : fixedPath_(std::move(path)) {}

    std::unique_ptr<RegistryKey> OpenCurrentUserKey(const std::string& subkey) override;

private:
    std::optional<std::string> fixedPath_;
};

}  // namespace quillforge::platform

// WindowsRegistry.cpp - keys of HKEY_CURRENT_USER through RegOpenKeyExA,
// RegQueryValueExA and RegSetValueExA. Keys are opened, never created: the keys belong
// to Palm Desktop, and a missing one means Palm Desktop is not installed.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef MessageBox  // the platform interface of that name, not the API's macro

#include "platform/windows/WindowsPlatform.hpp"

#include "common/Errors.hpp"

#include <vector>

namespace quillforge::platform {
namespace {

// Registry texts longer than this are not the folder names Palm Desktop stores: such a
// value is treated as missing rather than read into memory.
constexpr DWORD kMaxTextValueBytes = 64 * 1024;

class WindowsRegistryKey final : public RegistryKey {
public:
    WindowsRegistryKey(HKEY key, std::string path) : key_(key), path_(std::move(path)) {}
    ~WindowsRegistryKey() override { RegCloseKey(key_); }

    std::optional<std::string> ReadString(const std::string& name) override {
        // The value may change between asking for its size and reading it: ask again
        // while it keeps growing, a few times at most.
        for (int attempt = 0; attempt < 4; ++attempt) {
            DWORD type = 0;
            DWORD size = 0;
            LONG rc = RegQueryValueExA(key_, name.c_str(), nullptr, &type, nullptr, &size);
            if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
            if (size > kMaxTextValueBytes) return std::nullopt;
            std::vector<char> data(static_cast<std::size_t>(size) + 1, '\0');
            DWORD got = size;
            rc = RegQueryValueExA(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
            if (rc == ERROR_MORE_DATA) continue;
            if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || got > size) return std::nullopt;
            // Stored texts usually end in a NUL, but need not: take the bytes up to the
            // first NUL within what was read (data has one spare NUL at the end).
            std::string text(data.data(), got);
            const std::size_t end = text.find('\0');
            if (end != std::string::npos) text.resize(end);
            return text;
        }
        return std::nullopt;
    }

    std::optional<std::uint32_t> ReadDword(const std::string& name) override {
        DWORD type = 0;
        DWORD value = 0;
        DWORD size = sizeof value;
        const LONG rc = RegQueryValueExA(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }

    void WriteDword(const std::string& name, std::uint32_t value) override {
        const DWORD data = value;
        const LONG rc = RegSetValueExA(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                                       sizeof data);
        if (rc != ERROR_SUCCESS) throw FileError(path_ + "\\" + name, "registry write", static_cast<int>(rc));
    }

private:
    HKEY key_;
    std::string path_;
};

}  // namespace

std::unique_ptr<RegistryKey> WindowsRegistry::OpenCurrentUserKey(const std::string& subkey) {
    // An empty subkey would open HKEY_CURRENT_USER itself, which is nobody's key.
    if (subkey.empty()) return nullptr;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    // A key the user may read but not write still answers reads; writes then fail.
    if (rc == ERROR_ACCESS_DENIED) rc = RegOpenKeyExA(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS) return nullptr;
    return std::make_unique<WindowsRegistryKey>(key, subkey);
}

}  // namespace quillforge::platform

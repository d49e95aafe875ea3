// WindowsPlatform.hpp - the Windows implementations of the platform interfaces: files
// through CreateFileA with explicit share modes, the registry API under
// HKEY_CURRENT_USER, MessageBoxA and GetLocalTime. Texts are single-byte (the "A" API).
// This header stays free of <windows.h> so that including it never brings the API's
// macros (MessageBox among them) into the core.
#pragma once

#include "platform/Platform.hpp"

namespace quillforge::platform {

class WindowsFileSystem final : public FileSystem {
public:
    // A temporary beside the target: GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW (readers
    // may look, nobody else writes); FlushFileBuffers, then MoveFileExA with
    // MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
    std::unique_ptr<OutputFile> CreateReplacement(const std::string& path) override;
    // GENERIC_READ, share mode 0, OPEN_EXISTING: nobody else opens the file until closed.
    std::unique_ptr<InputFile> OpenExclusiveRead(const std::string& path) override;
    // GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING.
    std::unique_ptr<InputFile> OpenSharedReadWrite(const std::string& path) override;
    bool Exists(const std::string& path) override;
    // CreateDirectoryA; never its parents.
    bool MakeFolder(const std::string& path) override;
    // RemoveDirectoryA.
    void RemoveEmptyFolder(const std::string& path) noexcept override;
};

// Removes from folder the temporaries of writers that no longer run: files whose names
// follow the temporaries' pattern exactly (platform/TemporaryName.hpp) and whose process
// ID names no process (OpenProcess) or one that has ended. A live process's temporary,
// anything not of the pattern and a folder that cannot be listed are left alone.
void RemoveDeadTemporaries(const std::string& folder) noexcept;

class WindowsRegistry final : public Registry {
public:
    std::unique_ptr<RegistryKey> OpenCurrentUserKey(const std::string& subkey) override;
};

class WindowsMessageBox final : public MessageBox {
public:
    void Show(const std::string& text, const std::string& caption) override;
};

class WindowsClock final : public Clock {
public:
    std::uint32_t PalmNow() override;
};

// Seconds from 1904-01-01 00:00 to the given calendar date and time, for the Palm OS
// clock (which has no time zone). Taken modulo 2^32 like the Palm OS clock itself.
std::uint32_t PalmSecondsFromCivil(int year, int month, int day, int hour, int minute, int second);

}  // namespace quillforge::platform

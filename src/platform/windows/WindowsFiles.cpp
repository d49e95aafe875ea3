// WindowsFiles.cpp - the file services on Windows. The share mode of each CreateFileA
// call is the contract: a loaded database is opened with share mode 0, so nobody else
// (in this process or another) opens it until PDBclose; written files are shared for
// reading only; users.dat is read while Palm Desktop may have it open for writing.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef MessageBox  // the platform interface of that name, not the API's macro

#include "platform/windows/WindowsPlatform.hpp"

#include "common/Errors.hpp"

#include <limits>

namespace quillforge::platform {
namespace {

// Win32 error codes are DWORDs; FileError keeps an int, and every code in use fits.
int LastError() { return static_cast<int>(GetLastError()); }

// One chunk of a ReadFile or WriteFile call: the API counts in DWORDs.
constexpr std::size_t kMaxChunk = 1u << 30;

class WindowsOutputFile final : public OutputFile {
public:
    WindowsOutputFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    ~WindowsOutputFile() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    void Write(const void* data, std::size_t size) override {
        const auto* p = static_cast<const unsigned char*>(data);
        while (size > 0) {
            const DWORD chunk = static_cast<DWORD>(size < kMaxChunk ? size : kMaxChunk);
            DWORD written = 0;
            if (!WriteFile(handle_, p, chunk, &written, nullptr)) throw FileError(path_, "write", LastError());
            if (written == 0) throw FileError(path_, "write (nothing written)");
            p += written;
            size -= written;
        }
    }
    void Close() override {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        if (handle != INVALID_HANDLE_VALUE && !CloseHandle(handle)) throw FileError(path_, "close", LastError());
    }

private:
    HANDLE handle_;
    std::string path_;
};

class WindowsInputFile final : public InputFile {
public:
    WindowsInputFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    ~WindowsInputFile() override { CloseHandle(handle_); }  // ends the share-mode hold
    std::uint64_t Size() override {
        LARGE_INTEGER size {};
        if (!GetFileSizeEx(handle_, &size)) throw FileError(path_, "size", LastError());
        return static_cast<std::uint64_t>(size.QuadPart);
    }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
        auto* p = static_cast<unsigned char*>(buffer);
        std::size_t done = 0;
        while (done < size) {
            const std::uint64_t at = offset + done;
            // Windows takes offsets as signed 64-bit numbers: beyond those, nothing is there.
            if (at < offset || at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) break;
            // On a handle opened without FILE_FLAG_OVERLAPPED the OVERLAPPED structure
            // only carries the offset: the read is positioned and synchronous.
            OVERLAPPED position {};
            position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
            position.OffsetHigh = static_cast<DWORD>(at >> 32);
            const std::size_t left = size - done;
            const DWORD chunk = static_cast<DWORD>(left < kMaxChunk ? left : kMaxChunk);
            DWORD got = 0;
            if (!ReadFile(handle_, p + done, chunk, &got, &position)) {
                const DWORD error = GetLastError();
                if (error == ERROR_HANDLE_EOF) break;
                throw FileError(path_, "read", static_cast<int>(error));
            }
            if (got == 0) break;
            done += got;
        }
        return done;
    }

private:
    HANDLE handle_;
    std::string path_;
};

// Opens an existing file for reading with the given share mode. Only files on a disk
// count: a folder, a device name (CON, NUL, COM1) or a pipe is refused.
HANDLE OpenForReading(const std::string& path, DWORD shareMode) {
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw FileError(path, "open", LastError());
    BY_HANDLE_FILE_INFORMATION info {};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        throw FileError(path, "open (not a regular file)");
    }
    return handle;
}

}  // namespace

std::unique_ptr<OutputFile> WindowsFileSystem::CreateSharedRead(const std::string& path) {
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw FileError(path, "create", LastError());
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        throw FileError(path, "create (not a file on disk)");
    }
    return std::make_unique<WindowsOutputFile>(handle, path);
}

std::unique_ptr<InputFile> WindowsFileSystem::OpenExclusiveRead(const std::string& path) {
    return std::make_unique<WindowsInputFile>(OpenForReading(path, 0), path);
}

std::unique_ptr<InputFile> WindowsFileSystem::OpenSharedReadWrite(const std::string& path) {
    return std::make_unique<WindowsInputFile>(OpenForReading(path, FILE_SHARE_READ | FILE_SHARE_WRITE), path);
}

bool WindowsFileSystem::Exists(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

void WindowsFileSystem::Replace(const std::string& from, const std::string& to) {
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) throw FileError(to, "rename", LastError());
}

void WindowsFileSystem::Remove(const std::string& path) noexcept { DeleteFileA(path.c_str()); }

}  // namespace quillforge::platform

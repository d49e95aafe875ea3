// WindowsFiles.cpp - the file services on Windows. The share mode of each CreateFileA
// call is the contract (the calls that open, read, write, flush and move files go through
// WindowsSyscalls, which tests can wrap; attribute queries, folder listing and deletes
// are called directly): a loaded database is opened with share mode 0, so nobody else
// (in this process or another) opens it until PDBclose; written files are shared for
// reading only; users.dat is read while Palm Desktop may have it open for writing.
//
// A file is replaced through a temporary of the writer's own beside it, made with
// CREATE_NEW under the name ".NAME.PID.RANDOM.qftmp" (platform/TemporaryName.hpp) once
// the temporaries of writers that no longer run have been removed from that folder;
// written, FlushFileBuffers()ed and moved over the target with
// MoveFileExA(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). A target that is a
// folder or no file on disk (NUL, CON, COM1, a pipe) is refused; a failure before the
// move deletes the temporary and leaves the target as it was.
#include "platform/windows/WindowsSyscalls.hpp"  // <windows.h>

#include "platform/windows/WindowsPlatform.hpp"
#include "platform/TemporaryName.hpp"

#include "common/Errors.hpp"

#include <cstdio>
#include <limits>

namespace quillforge::platform {
namespace {

WindowsSyscalls& Api() { return WindowsSyscalls::Active(); }

// Win32 error codes are DWORDs; FileError keeps an int, and every code in use fits.
int LastError() { return static_cast<int>(GetLastError()); }

// One chunk of a ReadFile or WriteFile call: the API counts in DWORDs.
constexpr std::size_t kMaxChunk = 1u << 30;

// The system's text for an error code, without its line end.
std::string ErrorText(DWORD error) {
    char buffer[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                   buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(error) : text;
}

FileError SystemFailure(const std::string& path, const std::string& operation, DWORD error) {
    return FileError(path, operation, static_cast<int>(error));
}

// Temporaries created before giving up when every name tried is taken.
constexpr int kMaxTemporaryAttempts = 100;

// Whether process pid is gone for certain: OpenProcess says there is no such process, or
// the process it opens has ended. A process this one may not look at is alive.
bool ProcessIsGone(DWORD pid) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

std::uint64_t RandomBits() {
    // The process, the time and a counter differ between writers; CREATE_NEW catches
    // whatever collides.
    static std::uint64_t counter = 0;
    LARGE_INTEGER now {};
    QueryPerformanceCounter(&now);
    std::uint64_t bits = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40) ^
                         static_cast<std::uint64_t>(now.QuadPart) ^ (++counter * 0x9E3779B97F4A7C15ull);
    bits ^= bits >> 29;
    bits *= 0xBF58476D1CE4E5B9ull;
    return bits ^ (bits >> 32);
}

std::size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/:"); }

// What the target names now: nothing (a new file), a file on disk, or something that is
// no file to replace (a folder, a device name such as NUL or COM1, a pipe).
void CheckTarget(const std::string& path) {
    const HANDLE handle = Api().createFile(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return;
        if (error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) throw SystemFailure(path, "create", error);
        return;  // held or not readable: the create of the temporary or the move will say why
    }
    const DWORD type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info {};
    const BOOL known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (type != FILE_TYPE_DISK) throw FileError(path, "replace", 0, "is a device, not a file");
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw FileError(path, "replace", 0, "is a folder, not a file");
}

// The file that path names when it is a link (a symbolic link or a junction): the move
// then replaces that file and the link stays. path itself otherwise.
std::string FinalPath(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
    const HANDLE handle = Api().createFile(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        throw FileError(path, "replace", static_cast<int>(error), "the link names no file (" + ErrorText(error) + ")");
    }
    char buffer[4 * MAX_PATH];
    const DWORD n = GetFinalPathNameByHandleA(handle, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (n == 0 || n >= sizeof buffer) throw SystemFailure(path, "follow the link", error);
    std::string out(buffer, n);
    if (out.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + out.substr(8);
    if (out.rfind("\\\\?\\", 0) == 0) return out.substr(4);
    return out;
}

class WindowsReplacement final : public OutputFile {
public:
    WindowsReplacement(HANDLE handle, std::string temporary, std::string target)
        : handle_(handle), temporary_(std::move(temporary)), target_(std::move(target)) {}
    ~WindowsReplacement() override {
        if (committed_) return;
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        DeleteFileA(temporary_.c_str());
    }
    void Write(const void* data, std::size_t size) override {
        const auto* p = static_cast<const unsigned char*>(data);
        while (size > 0) {
            const DWORD chunk = static_cast<DWORD>(size < kMaxChunk ? size : kMaxChunk);
            DWORD written = 0;
            if (!Api().writeFile(handle_, p, chunk, &written, nullptr)) throw SystemFailure(temporary_, "write", GetLastError());
            if (written == 0) throw FileError(temporary_, "write", 0, "nothing was written");
            p += written;
            size -= written;
        }
    }
    void Commit() override {
        if (committed_ || handle_ == INVALID_HANDLE_VALUE) throw FileError(target_, "commit", 0, "already committed");
        if (!Api().flushFileBuffers(handle_)) throw SystemFailure(temporary_, "flush to disk", GetLastError());
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        if (!CloseHandle(handle)) throw SystemFailure(temporary_, "close", GetLastError());
        CheckTarget(target_);
        // MOVEFILE_WRITE_THROUGH: the call returns once the move is on disk.
        if (!Api().moveFileEx(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            throw SystemFailure(target_, "rename", GetLastError());
        committed_ = true;
    }

private:
    HANDLE handle_;
    std::string temporary_;
    std::string target_;
    bool committed_ = false;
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
    FileStamp Stamp() override {
        BY_HANDLE_FILE_INFORMATION info {};
        if (!GetFileInformationByHandle(handle_, &info)) throw FileError(path_, "stat", LastError());
        const auto join = [](DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; };
        return FileStamp{join(info.nFileSizeHigh, info.nFileSizeLow),
                         static_cast<std::int64_t>(join(info.ftLastWriteTime.dwHighDateTime,
                                                        info.ftLastWriteTime.dwLowDateTime) * 100),
                         join(info.nFileIndexHigh, info.nFileIndexLow)};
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
            if (!Api().readFile(handle_, p + done, chunk, &got, &position)) {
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
    const HANDLE handle = Api().createFile(path.c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw SystemFailure(path, "open", GetLastError());
    BY_HANDLE_FILE_INFORMATION info {};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        throw FileError(path, "open", 0, "is not a file on disk (a folder, a device or a pipe)");
    }
    return handle;
}

}  // namespace

void RemoveDeadTemporaries(const std::string& folder) noexcept {
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/' && prefix.back() != ':') prefix += '\\';
    WIN32_FIND_DATAA found {};
    const HANDLE listing = FindFirstFileA((prefix + "*.qftmp").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
        const std::optional<std::uint32_t> owner = TemporaryOwner(found.cFileName);
        if (!owner || !ProcessIsGone(static_cast<DWORD>(*owner))) continue;
        DeleteFileA((prefix + found.cFileName).c_str());
    } while (FindNextFileA(listing, &found));
    FindClose(listing);
}

bool WindowsFileSystem::MakeFolder(const std::string& path) {
    if (path.empty()) throw FileError(path, "create the folder", 0, "the name is empty");
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
        throw FileError(path, "create the folder", 0, "a file of that name is in the way");
    }
    // Only the folder itself: a missing parent answers ERROR_PATH_NOT_FOUND.
    if (!CreateDirectoryA(path.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        const DWORD now = GetFileAttributesA(path.c_str());
        if (error == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return false;
        throw SystemFailure(path, "create the folder", error);
    }
    return true;
}

void WindowsFileSystem::RemoveEmptyFolder(const std::string& path) noexcept {
    if (!path.empty()) RemoveDirectoryA(path.c_str());
}

std::unique_ptr<OutputFile> WindowsFileSystem::CreateReplacement(const std::string& path) {
    if (path.empty()) throw FileError(path, "create", 0, "the name is empty");
    const std::string target = FinalPath(path);
    CheckTarget(target);
    const std::size_t separator = LastSeparator(target);
    const std::string folder = separator == std::string::npos ? std::string() : target.substr(0, separator + 1);
    const std::string kept = target.substr(folder.size());
    if (kept.empty()) throw FileError(path, "create", 0, "names a folder, not a file");
    // The temporary's attributes: those of the file it replaces (read-only aside, which
    // would keep the move from replacing it later), else a plain file's.
    DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) attributes = FILE_ATTRIBUTE_NORMAL;
    attributes &= FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    RemoveDeadTemporaries(folder.empty() ? std::string(".") : folder);
    for (int attempt = 0; attempt < kMaxTemporaryAttempts; ++attempt) {
        const std::string temporary = folder + TemporaryName(kept, GetCurrentProcessId(), RandomBits());
        // CREATE_NEW: a file of this writer's own, never one that already exists.
        const HANDLE handle =
            Api().createFile(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, attributes, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            throw SystemFailure(path, "create a temporary", error);
        }
        if (GetFileType(handle) != FILE_TYPE_DISK) {
            CloseHandle(handle);
            throw FileError(temporary, "create", 0, "not a file on disk");
        }
        return std::make_unique<WindowsReplacement>(handle, temporary, target);
    }
    throw FileError(path, "create a temporary", 0, "every name tried was taken");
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

}  // namespace quillforge::platform

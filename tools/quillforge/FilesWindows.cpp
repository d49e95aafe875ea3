// FilesWindows.cpp - the tool's inputs and outputs on Windows, through the wide (W) file
// API: every path the tool holds is UTF-8 and is converted with MultiByteToWideChar.
//
// Reads never wait: a name is opened and kept only when GetFileType says it is a disk
// file and its attributes say it is no folder (a named pipe, a console, NUL or COM1 is
// refused at once; standard input, "-", is the way to read a pipe). Outputs are replaced
// as the library replaces its files: a temporary of the tool's own beside the target,
// made with CREATE_NEW, written, FlushFileBuffers, then MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH. A link is followed to the file it
// names (GetFinalPathNameByHandleW), and that file is replaced.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef MessageBox

#include "Files.hpp"

#include "LibraryCalls.hpp"
#include "Scratch.hpp"

#include "quillforge.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace qftool {
namespace fs = std::filesystem;

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    if (utf8.size() > 32767 * 3) throw ToolError("a path of " + std::to_string(utf8.size()) + " bytes is too long");
    const int size = static_cast<int>(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0) throw ToolError(utf8 + ": the name is not UTF-8");
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n);
    return wide;
}

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::filesystem::path PathOf(const std::string& utf8) { return fs::path(Wide(utf8)); }
std::string PathText(const std::filesystem::path& path) { return Utf8(path.wstring()); }
std::string GenericPathText(const std::filesystem::path& path) { return Utf8(path.generic_wstring()); }

std::string SystemReason(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = n > 0 && text ? Utf8(std::wstring(text, n)) : std::string();
    if (text) ::LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                               reason.back() == '.'))
        reason.pop_back();
    return (reason.empty() ? std::string("error") : reason) + ", Windows error " + std::to_string(error);
}

namespace {

std::string Reason() { return SystemReason(::GetLastError()); }

bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// A handle that closes itself.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE r = h;
        h = INVALID_HANDLE_VALUE;
        return r;
    }
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string FolderOf(const std::string& path) {
    const std::wstring parent = fs::path(Wide(path)).parent_path().wstring();
    return parent.empty() ? "." : Utf8(parent);
}

// Opens what a name stands for without reading or writing it (links followed), to ask
// what it is. INVALID_HANDLE_VALUE, with the last error set, when nothing is there.
HANDLE OpenToQuery(const std::wstring& wide) {
    return ::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool IsFolder(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The final path of an open file, without the \\?\ that GetFinalPathNameByHandleW puts
// before a drive letter; "" when it cannot be had.
std::string FinalPath(HANDLE h) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) buffer = L"\\\\" + buffer.substr(8);
            else if (buffer.rfind(L"\\\\?\\", 0) == 0) buffer = buffer.substr(4);
            return Utf8(buffer);
        }
        buffer.assign(n + 1, L'\0');
    }
    return {};
}

void WriteAll(HANDLE h, const char* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 24));
        DWORD written = 0;
        if (!::WriteFile(h, data, chunk, &written, nullptr) || written == 0)
            throw ToolError(path + ": cannot write (" + Reason() + ")");
        data += written;
        size -= written;
    }
}

void Flush(HANDLE h, const std::string& path) {
    if (!::FlushFileBuffers(h)) throw ToolError(path + ": cannot flush the file to disk (" + Reason() + ")");
}

void Replace(const std::string& from, const std::string& to, const std::string& shown) {
    if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw ToolError(shown + ": cannot write the file (" + Reason() + ")");
}

// A stream buffer over a handle, for the stream outputs.
class HandleBuffer final : public std::streambuf {
public:
    HandleBuffer(HANDLE h, std::string path) : h_(h), path_(std::move(path)) { setp(buffer_, buffer_ + sizeof buffer_); }
    ~HandleBuffer() override {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    void Drain() {
        WriteAll(h_, pbase(), static_cast<std::size_t>(pptr() - pbase()), path_);
        setp(buffer_, buffer_ + sizeof buffer_);
    }
    HANDLE Get() const { return h_; }
    void Close() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }
    std::string error_;

protected:
    int_type overflow(int_type c) override {
        try {
            Drain();
        } catch (const ToolError& e) {
            error_ = e.what();
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        try {
            Drain();
        } catch (const ToolError& e) {
            error_ = e.what();
            return -1;
        }
        return 0;
    }

private:
    HANDLE h_;
    std::string path_;
    char buffer_[1 << 16];
};

// A handle for reading the disk file at path, refused (ToolError "path: doing: why")
// when it is a folder, a pipe, a console or another device.
HANDLE OpenRegularHandle(const std::string& path, const std::string& doing) {
    const std::string what = path + ": " + (doing.empty() ? std::string() : doing + ": ");
    const std::wstring wide = Wide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw ToolError(what + NotAFile(path));
    Handle h(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.ok()) {
        if (Missing(::GetLastError())) throw ToolError(what + "no such file");
        throw ToolError(what + Reason());
    }
    if (::GetFileType(h.h) != FILE_TYPE_DISK || IsFolder(h.h)) throw ToolError(what + NotAFile(path));
    return h.release();
}

}  // namespace

std::string NotAFile(const std::string& path) {
    int kind = 0, length = 0;
    char sentence[16];
    const int code = PDBprobeFile(path.c_str(), &kind, sentence, sizeof sentence, &length);
    const std::string text = code == QF_E_FILE ? LastErrorText() : std::string();
    const std::size_t at = text.find("': is ");
    if (at != std::string::npos) return text.substr(at + 3);
    return "is not a regular file" + (text.empty() ? std::string() : " (" + text + ")");
}

int OpenRegular(const std::string& path, const std::string& doing) {
    HANDLE h = OpenRegularHandle(path, doing);
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        throw ToolError(path + ": " + (doing.empty() ? std::string() : doing + ": ") + "no descriptor is free");
    }
    return fd;
}

std::string ReadRegularFile(const std::string& path, std::uint64_t limit, const std::string& what) {
    Handle h(OpenRegularHandle(path, "cannot open the " + what));
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h.h, &size)) throw ToolError(path + ": cannot read the " + what + " (" + Reason() + ")");
    if (static_cast<std::uint64_t>(size.QuadPart) > limit)
        throw ToolError(path + ": the " + what + " is " + std::to_string(size.QuadPart) + " bytes, more than " +
                        std::to_string(limit) + " that it may be");
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    std::vector<char> buffer(1 << 16);
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h.h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
            throw ToolError(path + ": cannot read the " + what + " (" + Reason() + ")");
        if (n == 0) break;
        bytes.append(buffer.data(), n);
        if (bytes.size() > limit) throw ToolError(path + ": the " + what + " is more than " + std::to_string(limit) + " bytes");
    }
    return bytes;
}

InputStream::InputStream(const std::string& path, std::string source) : source_(std::move(source)) {
    if (path == "-") {
        fd_ = 0;
        ::_setmode(fd_, _O_BINARY);
    } else {
        fd_ = OpenRegular(path, "cannot open the input file");
        own_ = true;
    }
    if (Peek() == 0xEF && end_ - pos_ >= 3 && std::memcmp(buffer_ + pos_, "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
}

InputStream::~InputStream() {
    if (own_) ::_close(fd_);
}

bool InputStream::Fill() {
    const int n = ::_read(fd_, buffer_, sizeof buffer_);
    if (n < 0) throw ToolError(source_ + ": cannot read the input (" + std::strerror(errno) + ")");
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    return n > 0;
}

std::string ResolveOutput(const std::string& path) {
    const std::wstring wide = Wide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    Handle h(OpenToQuery(wide));
    if (!h.ok()) {
        const DWORD error = ::GetLastError();
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            throw ToolError(path + ": cannot write the file: the link names no file");
        if (Missing(error)) return path;
        throw ToolError(path + ": cannot write the file (" + SystemReason(error) + ")");
    }
    if (::GetFileType(h.h) != FILE_TYPE_DISK || IsFolder(h.h)) throw ToolError(path + ": " + NotAFile(path));
    // The file the name stands for, through any link on the way (an NTFS link, or a Unix
    // one that Wine shows as a plain file): that file is the one replaced.
    const std::string target = FinalPath(h.h);
    if (target.empty()) throw ToolError(path + ": cannot read the link (" + Reason() + ")");
    return target;
}

void MoveIntoPlace(const std::string& from, const std::string& target) {
    const std::string resolved = ResolveOutput(target);
    {
        // Flushed before it takes the target's name, so that a power loss never leaves an
        // empty file there.
        Handle h(::CreateFileW(Wide(from).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.ok()) throw ToolError(from + ": cannot open the finished file (" + Reason() + ")");
        Flush(h.h, from);
    }
    if (::MoveFileExW(Wide(from).c_str(), Wide(resolved).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return;
    if (::GetLastError() != ERROR_NOT_SAME_DEVICE) throw ToolError(target + ": cannot write the file (" + Reason() + ")");
    // The target is a link onto another volume: its bytes go there through a replacement
    // made beside the file it names.
    WriteFileSafely(resolved, ReadRegularFile(from, UINT64_MAX, "finished file"));
}

void WriteFileSafely(const std::string& path, std::string_view bytes) {
    const std::string target = ResolveOutput(path);
    const std::string folder = FolderOf(target);
    // A name of the tool's own beside the target, made with CREATE_NEW: never an existing
    // file. It carries the process ID, as a scratch folder's name does, so that a later
    // run removes it when a kill left it.
    std::random_device random;
    std::string temporary;
    Handle h;
    for (int attempt = 0; attempt < 16 && !h.ok(); ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".quillforge-%lu-%08x", static_cast<unsigned long>(::GetCurrentProcessId()),
                      static_cast<unsigned>(random()));
        temporary = folder + "\\" + name;
        h.h = ::CreateFileW(Wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (!h.ok() && ::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
            throw ToolError(path + ": cannot write the file (" + Reason() + ")");
    }
    if (!h.ok()) throw ToolError(path + ": cannot write the file (no free temporary name beside it)");
    try {
        WriteAll(h.h, bytes.data(), bytes.size(), path);
        Flush(h.h, path);
        ::CloseHandle(h.release());
        Replace(temporary, target, path);
    } catch (...) {
        if (h.ok()) ::CloseHandle(h.release());
        ::DeleteFileW(Wide(temporary).c_str());
        throw;
    }
}

void WriteNewFile(const std::string& path, std::string_view bytes) {
    Handle h(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) throw ToolError(path + ": cannot create the file (" + Reason() + ")");
    WriteAll(h.h, bytes.data(), bytes.size(), path);
    Flush(h.h, path);
}

struct StreamTarget::Impl {
    std::string path;
    std::unique_ptr<ScratchFolder> scratch;
    std::string temporary;
    std::unique_ptr<HandleBuffer> buffer;
    std::unique_ptr<std::ostream> stream;
};

StreamTarget::StreamTarget(const std::string& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    const std::wstring wide = Wide(path);
    HANDLE out = INVALID_HANDLE_VALUE;
    bool stream = false;
    {
        Handle query(OpenToQuery(wide));
        stream = query.ok() && ::GetFileType(query.h) != FILE_TYPE_DISK;
    }
    if (stream) {
        // A pipe, a console or NUL: written into as it is, never replaced.
        isFile_ = false;
        out = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) throw ToolError(path + ": cannot open it for writing (" + Reason() + ")");
    } else {
        const std::string resolved = ResolveOutput(path);
        impl_->scratch = std::make_unique<ScratchFolder>(PathOf(resolved).parent_path());
        impl_->temporary = Utf8((impl_->scratch->Path() / L"output").wstring());
        out = ::CreateFileW(Wide(impl_->temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
        if (out == INVALID_HANDLE_VALUE) throw ToolError(path + ": cannot write the file (" + Reason() + ")");
    }
    impl_->buffer = std::make_unique<HandleBuffer>(out, path);
    impl_->stream = std::make_unique<std::ostream>(impl_->buffer.get());
}

StreamTarget::~StreamTarget() = default;

std::ostream& StreamTarget::Stream() { return *impl_->stream; }

void StreamTarget::Commit() {
    impl_->stream->flush();
    if (!*impl_->stream || !impl_->buffer->error_.empty())
        throw ToolError(impl_->buffer->error_.empty() ? impl_->path + ": cannot write the file" : impl_->buffer->error_);
    impl_->buffer->Drain();
    impl_->buffer->Close();
    if (!isFile_) return;
    MoveIntoPlace(impl_->temporary, impl_->path);
}

WindowsArguments::WindowsArguments(int& argc, char**& argv) {
    // Standard input and output carry bytes as they are (a database, a dump): no CR LF.
    ::_setmode(_fileno(stdin), _O_BINARY);
    ::_setmode(_fileno(stdout), _O_BINARY);
    ::_setmode(_fileno(stderr), _O_BINARY);
    // The tool writes UTF-8; a console shows it as such.
    ::SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide || count < 1) return;  // the C runtime's arguments stay
    for (int i = 0; i < count; ++i) values_.push_back(Utf8(wide[i]));
    ::LocalFree(wide);
    for (std::string& value : values_) pointers_.push_back(value.data());
    pointers_.push_back(nullptr);
    argc = count;
    argv = pointers_.data();
}

}  // namespace qftool

// Platform.hpp - the operating-system services the core needs, one small interface each.
// Implementations live in posix/ and windows/; tests use the fakes in tests/fakes/.
// Only the implementation files include operating-system headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillforge::platform {

// The separator this system writes between folders. Windows' file functions take "/" as
// well as "\", so the file-name rules count "/", "\" and ":" as separators everywhere.
#if defined(_WIN32)
inline constexpr char kFolderSeparator = '\\';
#else
inline constexpr char kFolderSeparator = '/';
#endif

// The new content of a file, written to a temporary of its own beside the file it
// replaces. Nothing is seen under the target's name until Commit has succeeded; an object
// destroyed without a successful Commit removes its temporary and leaves the target as it
// was.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    // Writes all of the bytes or throws FileError.
    virtual void Write(const void* data, std::size_t size) = 0;
    // Flushes the temporary to disk, renames it over the target in one step and flushes the
    // folder, so that after a power loss the target is the old file or the whole new one.
    // Throws FileError; the temporary is then gone and the target as it was.
    virtual void Commit() = 0;
};

// The last part of path, after its last folder separator ("/" here; "/", "\\" and the
// drive's ":" on Windows); empty when path ends with one.
inline std::string FileNameOf(const std::string& path) {
#if defined(_WIN32)
    const std::size_t cut = path.find_last_of("/\\:");
#else
    const std::size_t cut = path.rfind('/');
#endif
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// What tells one state of a file from another: its size, its last modification time to
// the nanosecond (100 ns on Windows) and its inode (file ID on Windows). A file rewritten,
// cut short or replaced by another under its name answers another stamp.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t id = 0;
    bool operator==(const FileStamp&) const = default;
};

// A file open for reading.
class InputFile {
public:
    virtual ~InputFile() = default;
    // Size of the file in bytes; throws FileError.
    virtual std::uint64_t Size() = 0;
    // The stamp of the file under the name it was opened by, now (one stat call; a name
    // that names nothing any more answers the empty stamp); throws FileError. A file that
    // knows no more than its size answers that alone.
    virtual FileStamp Stamp() { return FileStamp{Size(), 0, 0}; }
    // Reads up to size bytes at offset into buffer and answers how many were read
    // (fewer only at the end of the file); throws FileError when the read fails.
    virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Starts the replacement of target (a new file when none exists): a temporary with a
    // name no other writer uses, created exclusively (never through a link) in the folder
    // of the file that target names, with that file's permissions. Other programs may
    // read it while it is open, none may write it. A target that is a link has the file
    // it names replaced and stays a link; a link that names no file, a folder, a device,
    // a FIFO or a socket is refused. Throws FileError naming the path and the reason.
    virtual std::unique_ptr<OutputFile> CreateReplacement(const std::string& target) = 0;
    // Opens an existing file read-only and unshared: fails (FileError) when the file is
    // missing or another holder has it open this way, and keeps others out until closed.
    // Opens never wait: a FIFO, a device or a folder is refused at once.
    virtual std::unique_ptr<InputFile> OpenExclusiveRead(const std::string& path) = 0;
    // Opens an existing file read-only, leaving other programs free to read and write
    // it meanwhile. Throws FileError.
    virtual std::unique_ptr<InputFile> OpenSharedReadWrite(const std::string& path) = 0;
    // True when path names an existing regular file (a folder does not count).
    virtual bool Exists(const std::string& path) = 0;
    // Makes the folder path when it is missing and the folder it is in exists (never its
    // parents); nothing when it is a folder already. True when it made the folder. Throws
    // FileError when something else stands under its name, its parent is missing or the
    // system refuses.
    virtual bool MakeFolder(const std::string& path) = 0;
    // Removes the folder path when it is empty; anything else (a folder with something in
    // it, a file, nothing) is left as it is. Never fails.
    virtual void RemoveEmptyFolder(const std::string& path) noexcept = 0;
};

// An open key of the current user's registry.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    // A text value (plain or expandable, not expanded); nullopt when missing or not text.
    virtual std::optional<std::string> ReadString(const std::string& name) = 0;
    // A 32-bit integer value; nullopt when missing or not a 32-bit integer.
    virtual std::optional<std::uint32_t> ReadDword(const std::string& name) = 0;
    // Creates or overwrites a 32-bit integer value; throws FileError when it fails.
    virtual void WriteDword(const std::string& name, std::uint32_t value) = 0;
};

class Registry {
public:
    virtual ~Registry() = default;
    // Opens an existing key under HKEY_CURRENT_USER for reading and writing values;
    // never creates one. nullptr when the key does not exist or cannot be opened.
    virtual std::unique_ptr<RegistryKey> OpenCurrentUserKey(const std::string& subkey) = 0;
};

class MessageBox {
public:
    virtual ~MessageBox() = default;
    // Shows a modal message with an OK button and returns when it is closed.
    virtual void Show(const std::string& text, const std::string& caption) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Current local date and time in seconds since 1904-01-01 00:00, the Palm OS epoch.
    // SOURCE_DATE_EPOCH, when set to a Unix time, replaces the clock.
    virtual std::uint32_t PalmNow() = 0;
};

// The services the library works with. The frame holds one; tests swap in fakes.
struct Platform {
    FileSystem* files;
    Registry* registry;
    MessageBox* messages;
    Clock* clock;
};

// The operating system's own services (posix/ or windows/).
Platform SystemPlatform();

// Seconds between 1904-01-01 and 1970-01-01.
inline constexpr std::uint32_t kPalmEpochOffset = 2082844800u;

// The Palm OS time for a SOURCE_DATE_EPOCH text: nullopt when the text is not a Unix
// time that fits the 32-bit Palm OS clock.
std::optional<std::uint32_t> PalmTimeFromSourceDateEpoch(const char* text);

}  // namespace quillforge::platform

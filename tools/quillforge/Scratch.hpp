// Scratch.hpp - a folder of the tool's own beside an output, for files that must not be
// seen under their final names until the whole command has succeeded. It is removed,
// with whatever is left in it, when the object goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qftool {

class ScratchFolder {
public:
    // Creates ".quillforge-XXXXXXXX" inside parent; throws ToolError when it cannot.
    explicit ScratchFolder(const std::filesystem::path& parent);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// A file argument that the library opens by name: a regular file as it is, or "-",
// standard input, copied into a scratch folder of the system's temporary folder (at most
// limit bytes). Throws ToolError, in one line naming the argument, for a file that is
// missing, a folder or not a regular file (a FIFO, a device, a socket), which are
// refused before anything opens them, and for standard input that passes limit.
class InputFile {
public:
    InputFile(const std::string& argument, std::uintmax_t limit);

    const std::string& Path() const noexcept { return path_; }    // what the library opens
    const std::string& Shown() const noexcept { return shown_; }  // how messages name it
    std::uintmax_t Size() const noexcept { return size_; }

private:
    std::optional<ScratchFolder> scratch_;
    std::string path_, shown_;
    std::uintmax_t size_ = 0;
};

// Closes whatever the library holds when it goes, so that an error leaves it Closed.
struct LibrarySession {
    LibrarySession() = default;
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;
};

// Replaces path with content: written into a scratch folder beside it and renamed over
// it. Throws ToolError.
void ReplaceFile(const std::string& path, const std::string& content);

// Whether standard output is a terminal (binary data is not written to one).
bool StandardOutputIsTerminal() noexcept;

// The rule the library applies to the names it writes: the last extension replaced by
// extension (".pdb", ".c"), or extension appended when the name has none.
std::string WithExtension(const std::string& path, const std::string& extension);

}  // namespace qftool

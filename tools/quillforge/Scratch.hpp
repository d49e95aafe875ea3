// Scratch.hpp - a folder of the tool's own beside an output, for files that must not be
// seen under their final names until the whole command has succeeded. It is removed,
// with whatever is left in it, when the object goes.
#pragma once

#include <filesystem>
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

// Closes whatever the library holds when it goes, so that an error leaves it Closed.
struct LibrarySession {
    LibrarySession() = default;
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;
};

// The rule the library applies to the names it writes: the last extension replaced by
// extension (".pdb", ".c"), or extension appended when the name has none.
std::string WithExtension(const std::string& path, const std::string& extension);

}  // namespace qftool

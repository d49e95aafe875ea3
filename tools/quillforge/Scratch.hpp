// Scratch.hpp - a folder of the tool's own beside an output, for files that must not be
// seen under their final names until the whole command has succeeded. It is removed,
// with whatever is left in it, when the object goes, and also when SIGINT, SIGTERM or
// SIGHUP ends the process. Its name carries the process ID, ".quillforge-PID-XXXXXXXX",
// so that a later run removes the folders of processes that are gone (killed with
// SIGKILL, or by a power loss) and leaves those of running ones alone.
#pragma once

#include <filesystem>
#include <string>

namespace qftool {

class ScratchFolder {
public:
    // Removes the stale scratch folders in parent, then creates one of its own there;
    // throws ToolError when it cannot.
    explicit ScratchFolder(const std::filesystem::path& parent);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const noexcept { return path_; }
    // Leaves the folder and what it holds in place (a file that could not be put back).
    void Keep() noexcept;

private:
    std::filesystem::path path_;
    int slot_ = -1;  // its place in the table the signal handler empties
};

// Removes, in folder, the scratch folders whose process no longer runs. Answers how many.
int RemoveStaleScratchFolders(const std::filesystem::path& folder);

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

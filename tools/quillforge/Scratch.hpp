// Scratch.hpp - a folder of the tool's own beside an output, for files that must not be
// seen under their final names until the whole command has succeeded. It is removed,
// with whatever is left in it, when the object goes, and also when SIGINT, SIGTERM or
// SIGHUP ends the process. Its name carries the process ID, ".quillforge-PID-XXXXXXXX",
// so that a later run removes the folders of processes that are gone (killed with
// SIGKILL, or by a power loss) and leaves those of running ones alone.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Moves finished files out of a scratch folder into place as one step that a kill cannot
// split: every file is flushed, then a note listing the moves ("pair", written and
// flushed under a temporary name and renamed) marks the point of no return, then the
// files are renamed in the order given, with SIGINT, SIGTERM and SIGHUP held off. A
// process killed between two renames (SIGKILL, a power loss) leaves the note and the
// files not yet moved in its scratch folder; the next command that makes a scratch
// folder in that folder finds it (its process is gone) and completes the moves before
// removing it. A rename that fails puts back the files already moved (the earlier files
// are kept as hard links until the end) and throws ToolError. moves: (file in the scratch
// folder, target), each target already resolved through its links.
void MoveTogetherIntoPlace(ScratchFolder& scratch, const std::vector<std::pair<std::string, std::string>>& moves);

// Holds off SIGINT, SIGTERM and SIGHUP while it lives: they are delivered when it goes.
class SignalsHeld {
public:
    SignalsHeld() noexcept;
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
#ifndef _WIN32
    sigset_t saved_;  // the process's signal mask before
#endif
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

// Removes, in folder, the scratch folders (and the temporaries of WriteFileSafely, named
// alike) whose process no longer runs. Answers how many.
int RemoveStaleScratchFolders(const std::filesystem::path& folder);

// Closes whatever the library holds when it goes, so that an error leaves it Closed.
struct LibrarySession {
    LibrarySession() = default;
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;
};

// Whether standard output is a terminal (binary data is not written to one).
bool StandardOutputIsTerminal() noexcept;

}  // namespace qftool

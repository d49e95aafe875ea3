// PosixPlatform.hpp - the POSIX implementations of the platform interfaces.
#pragma once

#include "platform/Platform.hpp"

#include <string>
#include <sys/types.h>

namespace quillforge::platform {

class PosixFileSystem final : public FileSystem {
public:
    // Dead writers' temporaries in the folder removed first (RemoveDeadTemporaries); a
    // temporary ".NAME.PID.RANDOM.qftmp" beside the file, O_CREAT | O_EXCL | O_NOFOLLOW;
    // fsync, rename, fsync of the folder.
    std::unique_ptr<OutputFile> CreateReplacement(const std::string& path) override;
    // O_NONBLOCK open, regular-file check, then flock(LOCK_EX | LOCK_NB).
    std::unique_ptr<InputFile> OpenExclusiveRead(const std::string& path) override;
    // O_NONBLOCK open and regular-file check; no lock.
    std::unique_ptr<InputFile> OpenSharedReadWrite(const std::string& path) override;
    bool Exists(const std::string& path) override;
    // mkdir(path, 0777) under the umask; never its parents.
    bool MakeFolder(const std::string& path) override;
    // rmdir(path).
    void RemoveEmptyFolder(const std::string& path) noexcept override;
};

// Removes from folder the temporaries of writers that no longer run: regular files of this
// user whose names follow the temporaries' pattern exactly (platform/TemporaryName.hpp)
// and whose process ID kill(pid, 0) answers ESRCH. A live process's temporary, another
// user's, anything not of the pattern and a folder that cannot be listed are left alone.
void RemoveDeadTemporaries(const std::string& folder) noexcept;

// The file that path names: its links followed (a relative link from the link's folder).
// path itself when it does not exist. Throws FileError for a link that names no file or a
// loop of links.
std::string ResolveLinks(const std::string& path);

// What a file that is not a regular one is, in words: "is a folder, not a file", "is a
// device, not a file", "is a FIFO, not a file", "is a socket, not a file".
std::string KindOf(mode_t mode);

// A descriptor of an existing regular file, open read-only: opened without waiting
// (O_NONBLOCK), checked, then back in blocking mode. Throws FileError for a folder, a
// device, a FIFO or a socket. The caller closes it.
int OpenRegularForReading(const std::string& path);

// Writes the message as one line on standard error: POSIX has no modal box to show.
class PosixMessageBox final : public MessageBox {
public:
    void Show(const std::string& text, const std::string& caption) override;
};

class PosixClock final : public Clock {
public:
    std::uint32_t PalmNow() override;
};

}  // namespace quillforge::platform

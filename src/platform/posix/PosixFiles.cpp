// PosixFiles.cpp - the file services on POSIX.
//
// Share modes map onto flock(): a loaded database holds an exclusive lock, so a second
// loader (in this or another process) is refused while the first holds the file. Written
// files take no lock, so readers are never kept out.
//
// Reads never wait: every open for reading is made with O_NONBLOCK, the descriptor is
// checked to be a regular file, and only then is blocking mode put back. A FIFO with no
// writer, a terminal or a device is refused at once instead of hanging the caller.
//
// A file is replaced the way careful tools do it (SQLite's journal, rsync, git):
//   1. the target's links are followed to the file it names; that file must be a regular
//      file or not exist yet (a folder, device, FIFO or socket is refused);
//   2. the temporaries that dead writers left in that folder are removed (names of the
//      pattern in platform/TemporaryName.hpp whose process no longer exists);
//   3. a temporary ".NAME.PID.RANDOM.qftmp" is created beside that file with
//      O_CREAT | O_EXCL | O_NOFOLLOW, so it is always a new file of ours and never
//      whatever a link planted under a guessable name points to;
//   4. it takes the permissions (and, where allowed, the owner) of the file it replaces;
//      a new file gets what a plain create gives under the umask;
//   5. written, fsync()ed, closed, renamed over the file, and the folder fsync()ed so the
//      rename itself survives a power loss.
// Any failure before the rename removes the temporary; the target is never touched.
// Every system call goes through PosixSyscalls, so tests can interrupt, shorten or fail
// any of them and see the cleanup that follows.
#include "platform/posix/PosixPlatform.hpp"
#include "platform/posix/PosixSyscalls.hpp"
#include "platform/TemporaryName.hpp"

#include "common/Errors.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillforge::platform {
namespace {

PosixSyscalls& Sys() { return PosixSyscalls::Active(); }


// Links followed before a target counts as a loop (the system's own limit is about 40).
constexpr int kMaxLinks = 40;
// Temporaries created before giving up when every name tried is taken.
constexpr int kMaxTemporaryAttempts = 100;

void CloseQuietly(int fd) noexcept {
    if (fd >= 0) Sys().close(fd);
}

class PosixInputFile final : public InputFile {
public:
    PosixInputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PosixInputFile() override { CloseQuietly(fd_); }  // closing also drops any flock
    std::uint64_t Size() override {
        struct stat st {};
        if (Sys().fstat(fd_, &st) != 0) throw FileError(path_, "stat", errno);
        return static_cast<std::uint64_t>(st.st_size);
    }
    // The file under the name it was opened by: a file renamed over that name has
    // another inode; a name that names nothing any more answers the empty stamp.
    FileStamp Stamp() override {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return FileStamp{};
            throw FileError(path_, "stat", errno);
        }
        return FileStamp{static_cast<std::uint64_t>(st.st_size),
                         static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                         static_cast<std::uint64_t>(st.st_ino)};
    }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
        auto* p = static_cast<unsigned char*>(buffer);
        std::size_t done = 0;
        while (done < size) {
            if (offset + done > static_cast<std::uint64_t>(LLONG_MAX)) break;  // beyond any file
            const ssize_t n = Sys().pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw FileError(path_, "read", errno);
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    int fd_;
    std::string path_;
};

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::uint64_t RandomBits() {
    std::uint64_t bits = 0;
    if (Sys().random(&bits, sizeof bits) == static_cast<ssize_t>(sizeof bits)) return bits;
    // No random source: the process, the time and a counter still differ between writers,
    // and O_EXCL catches whatever collides.
    static std::uint64_t counter = 0;
    struct timespec now {};
    Sys().clock_gettime(CLOCK_REALTIME, &now);
    bits = (static_cast<std::uint64_t>(Sys().getpid()) << 40) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
           (static_cast<std::uint64_t>(now.tv_sec) << 20) ^ (++counter * 0x9E3779B97F4A7C15ull);
    return bits;
}

void SyncFolder(const std::string& folder) {
    const int fd = Sys().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) throw FileError(folder, "open folder to flush it", errno);
    int rc;
    do rc = Sys().fsync(fd);
    while (rc != 0 && errno == EINTR);
    const int err = errno;
    CloseQuietly(fd);
    // Some file systems cannot flush a folder (EINVAL); they order the rename themselves.
    if (rc != 0 && err != EINVAL) throw FileError(folder, "flush folder", err);
}

class PosixReplacement final : public OutputFile {
public:
    PosixReplacement(int fd, std::string temporary, std::string target, std::string shown)
        : fd_(fd), temporary_(std::move(temporary)), target_(std::move(target)), shown_(std::move(shown)) {}
    ~PosixReplacement() override {
        if (committed_) return;
        CloseQuietly(fd_);
        Sys().unlink(temporary_.c_str());
    }
    void Write(const void* data, std::size_t size) override {
        const auto* p = static_cast<const unsigned char*>(data);
        while (size > 0) {
            const ssize_t n = Sys().write(fd_, p, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw FileError(temporary_, "write", errno);
            }
            if (n == 0) throw FileError(temporary_, "write", 0, "nothing was written");
            p += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    void Commit() override {
        if (committed_ || fd_ < 0) throw FileError(shown_, "commit", 0, "already committed");
        int rc;
        do rc = Sys().fsync(fd_);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) throw FileError(temporary_, "flush to disk", errno);
        const int fd = fd_;
        fd_ = -1;
        // close() is not retried on EINTR: the descriptor is gone either way on Linux.
        if (Sys().close(fd) != 0 && errno != EINTR) throw FileError(temporary_, "close", errno);
        // The target may have become something else since the replacement began.
        struct stat st {};
        if (Sys().lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw FileError(shown_, "replace", 0, KindOf(st.st_mode));
        if (Sys().rename(temporary_.c_str(), target_.c_str()) != 0)
            throw FileError(shown_, "rename", errno);
        committed_ = true;
        SyncFolder(FolderOf(target_));
    }

private:
    int fd_;
    std::string temporary_;
    std::string target_;
    std::string shown_;  // the name the caller gave, for messages
    bool committed_ = false;
};

}  // namespace

void RemoveDeadTemporaries(const std::string& folder) noexcept {
    DIR* listing = Sys().opendir(folder.c_str());
    if (!listing) return;  // a folder that cannot be listed: the create below says why
    const uid_t me = Sys().geteuid();
    const std::string prefix = folder == "/" ? "" : folder;
    std::string dead;
    for (;;) {
        errno = 0;
        const struct dirent* entry = Sys().readdir(listing);
        if (!entry) break;
        const std::optional<std::uint32_t> owner = TemporaryOwner(entry->d_name);
        if (!owner) continue;
        // Only a process that is gone for certain: EPERM is a live process of another user.
        if (Sys().kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH) continue;
        const std::string path = prefix + "/" + entry->d_name;
        struct stat st {};
        if (Sys().lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
        Sys().unlink(path.c_str());
    }
    Sys().closedir(listing);
}

bool PosixFileSystem::MakeFolder(const std::string& path) {
    if (path.empty()) throw FileError(path, "create the folder", ENOENT, "the name is empty");
    struct stat st {};
    if (Sys().stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return false;
        throw FileError(path, "create the folder", 0,
                        S_ISREG(st.st_mode) ? "a file of that name is in the way" : KindOf(st.st_mode));
    }
    // Only the folder itself: a missing parent fails with ENOENT and is never made.
    const bool made = Sys().mkdir(path.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) throw FileError(path, "create the folder", errno);
    // Made now, or by another writer meanwhile: it must be a folder either way.
    if (Sys().stat(path.c_str(), &st) != 0) throw FileError(path, "create the folder", errno);
    if (!S_ISDIR(st.st_mode)) throw FileError(path, "create the folder", 0, KindOf(st.st_mode));
    return made;
}

void PosixFileSystem::RemoveEmptyFolder(const std::string& path) noexcept {
    if (!path.empty()) Sys().rmdir(path.c_str());
}

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
    if (S_ISFIFO(mode)) return "is a FIFO, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    return "is not a regular file";
}

std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int followed = 0;; ++followed) {
        struct stat st {};
        if (Sys().lstat(current.c_str(), &st) != 0) {
            const int err = errno;
            if (err == ENOENT && followed > 0)
                throw FileError(path, "replace", err, "the link names no file ('" + current + "')");
            if (err == ENOENT) return current;  // a new file
            throw FileError(path, "look up", err);
        }
        if (!S_ISLNK(st.st_mode)) return current;
        if (followed >= kMaxLinks) throw FileError(path, "look up", ELOOP);
        std::string link(PATH_MAX, '\0');
        const ssize_t n = Sys().readlink(current.c_str(), link.data(), link.size());
        if (n < 0) throw FileError(path, "read link", errno);
        if (static_cast<std::size_t>(n) >= link.size()) throw FileError(path, "read link", ENAMETOOLONG);
        link.resize(static_cast<std::size_t>(n));
        if (link.empty()) throw FileError(path, "read link", ENOENT);
        current = link.front() == '/' ? link : FolderOf(current) + "/" + link;
    }
}

int OpenRegularForReading(const std::string& path) {
    const int fd = Sys().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) throw FileError(path, "open", errno);
    struct stat st {};
    if (Sys().fstat(fd, &st) != 0) {
        const int err = errno;
        CloseQuietly(fd);
        throw FileError(path, "open", err);
    }
    if (!S_ISREG(st.st_mode)) {
        CloseQuietly(fd);
        throw FileError(path, "open", 0, KindOf(st.st_mode));
    }
    const int flags = Sys().fcntl(fd, F_GETFL, 0);
    if (flags < 0 || Sys().fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        CloseQuietly(fd);
        throw FileError(path, "open", err);
    }
    return fd;
}

std::unique_ptr<OutputFile> PosixFileSystem::CreateReplacement(const std::string& path) {
    if (path.empty()) throw FileError(path, "create", ENOENT, "the name is empty");
    const std::string target = ResolveLinks(path);
    struct stat st {};
    bool replacing = false;
    if (Sys().lstat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) throw FileError(path, "replace", 0, KindOf(st.st_mode));
        replacing = true;
    } else if (errno != ENOENT) {
        throw FileError(path, "look up", errno);
    }
    // A trailing slash names a folder, which the checks above cannot see when it is missing.
    if (target.back() == '/') throw FileError(path, "create", EISDIR);

    const std::string folder = FolderOf(target);
    const std::string name = NameOf(target);
    RemoveDeadTemporaries(folder);
    // The temporary is created unreadable by others and given its permissions once it is
    // ours; a new file gets the plain create's 0666 under the umask.
    const mode_t createMode = replacing ? 0600 : 0666;
    for (int attempt = 0; attempt < kMaxTemporaryAttempts; ++attempt) {
        const std::string temporary = (folder == "/" ? "" : folder) + "/" +
                                      TemporaryName(name, static_cast<std::uint64_t>(Sys().getpid()), RandomBits());
        const int fd = Sys().open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            throw FileError(path, "create a temporary in '" + folder + "'", errno);
        }
        if (replacing) {
            // The owner first (only root may give a file away; a group the user is in
            // works for anyone): fchown clears set-ID bits, which fchmod then restores.
            if (Sys().fchown(fd, st.st_uid, st.st_gid) != 0) {
                // The caller's own ownership it is.
            }
            if (Sys().fchmod(fd, st.st_mode & 07777) != 0) {
                const int err = errno;
                CloseQuietly(fd);
                Sys().unlink(temporary.c_str());
                throw FileError(path, "set the permissions of the temporary", err);
            }
        }
        return std::make_unique<PosixReplacement>(fd, temporary, target, path);
    }
    throw FileError(path, "create a temporary in '" + folder + "'", EEXIST, "every name tried was taken");
}

std::unique_ptr<InputFile> PosixFileSystem::OpenExclusiveRead(const std::string& path) {
    const int fd = OpenRegularForReading(path);
    if (Sys().flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        CloseQuietly(fd);
        throw FileError(path, "lock", err);
    }
    return std::make_unique<PosixInputFile>(fd, path);
}

std::unique_ptr<InputFile> PosixFileSystem::OpenSharedReadWrite(const std::string& path) {
    return std::make_unique<PosixInputFile>(OpenRegularForReading(path), path);
}

bool PosixFileSystem::Exists(const std::string& path) {
    struct stat st {};
    return Sys().stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace quillforge::platform

// Files.cpp - non-blocking reads of the tool's inputs and the safe placing of its
// outputs, in plain POSIX calls. What a file that is not a regular one is, the library
// says (PDBprobeFile's error text).
#include "Files.hpp"

#include "LibraryCalls.hpp"
#include "Scratch.hpp"

#include "quillforge.h"

#include <cerrno>
#include <climits>
#include <random>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace qftool {
namespace fs = std::filesystem;

namespace {

std::string Reason(int error) { return std::strerror(error); }

// Links followed no further than this, as the system's own limit for a path.
constexpr int kMaxLinks = 40;

std::string FolderOf(const std::string& path);

// The file path names, its links followed (a relative link from the link's folder); path
// itself when nothing exists there. ToolError for a link that names no file or a loop.
std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int followed = 0;; ++followed) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            const int err = errno;
            if (err == ENOENT && followed > 0)
                throw ToolError(path + ": cannot write the file: the link names no file ('" + current + "')");
            if (err == ENOENT) return current;
            throw ToolError(path + ": cannot write the file (" + Reason(err) + ")");
        }
        if (!S_ISLNK(st.st_mode)) return current;
        if (followed >= kMaxLinks) throw ToolError(path + ": cannot write the file (" + Reason(ELOOP) + ")");
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size())
            throw ToolError(path + ": cannot read the link (" + Reason(n < 0 ? errno : ENAMETOOLONG) + ")");
        link.resize(static_cast<std::size_t>(n));
        current = link.front() == '/' ? link : FolderOf(current) + "/" + link;
    }
}

void SyncAndClose(int fd, const std::string& path) {
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (rc != 0) throw ToolError(path + ": cannot flush the file to disk (" + Reason(err) + ")");
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (rc != 0 && err != EINVAL) throw ToolError(folder + ": cannot flush the folder to disk (" + Reason(err) + ")");
}

std::string FolderOf(const std::string& path) {
    const std::string parent = PathText(PathOf(path).parent_path());
    return parent.empty() ? "." : parent;
}

// Writes everything to fd, through interrupted and short writes.
void WriteAll(int fd, const char* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError(path + ": cannot write (" + Reason(errno) + ")");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// A stream buffer over a descriptor, for the stream outputs.
class FdBuffer final : public std::streambuf {
public:
    FdBuffer(int fd, std::string path) : fd_(fd), path_(std::move(path)) { setp(buffer_, buffer_ + sizeof buffer_); }
    ~FdBuffer() override {
        if (fd_ >= 0) ::close(fd_);
    }
    // Writes what is buffered; throws ToolError.
    void Drain() {
        WriteAll(fd_, pbase(), static_cast<std::size_t>(pptr() - pbase()), path_);
        setp(buffer_, buffer_ + sizeof buffer_);
    }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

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

public:
    std::string error_;

private:
    int fd_;
    std::string path_;
    char buffer_[1 << 16];
};

}  // namespace

std::string ReadRegularFile(const std::string& path, std::uint64_t limit, const std::string& what) {
    const int fd = OpenRegular(path, "cannot open the " + what);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw ToolError(path + ": cannot read the " + what + " (" + Reason(err) + ")");
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd);
        throw ToolError(path + ": the " + what + " is " + std::to_string(st.st_size) + " bytes, more than " +
                        std::to_string(limit) + " that it may be");
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw ToolError(path + ": cannot read the " + what + " (" + Reason(err) + ")");
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > limit) {  // it grew while being read
            ::close(fd);
            throw ToolError(path + ": the " + what + " is more than " + std::to_string(limit) + " bytes");
        }
    }
    ::close(fd);
    return bytes;
}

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
    const std::string what = path + ": " + (doing.empty() ? std::string() : doing + ": ");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) throw ToolError(what + "no such file");
        throw ToolError(what + Reason(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw ToolError(what + Reason(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ToolError(what + NotAFile(path));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

InputStream::InputStream(const std::string& path, std::string source) : source_(std::move(source)) {
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        fd_ = OpenRegular(path, "cannot open the input file");
        own_ = true;
    }
    if (Peek() == 0xEF && end_ - pos_ >= 3 && std::memcmp(buffer_ + pos_, "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
}

InputStream::~InputStream() {
    if (own_) ::close(fd_);
}

bool InputStream::Fill() {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ToolError(source_ + ": cannot read the input (" + Reason(errno) + ")");
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
        return n > 0;
    }
}

std::string ResolveOutput(const std::string& path) {
    const std::string target = ResolveLinks(path);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw ToolError(path + ": " + NotAFile(target));
    return target;
}

void MoveIntoPlace(const std::string& from, const std::string& target) {
    const std::string resolved = ResolveOutput(target);
    // Flushed before it takes the target's name, so that a power loss never leaves an
    // empty file there.
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw ToolError(from + ": cannot open the finished file (" + Reason(errno) + ")");
    struct stat st {};
    if (::lstat(resolved.c_str(), &st) == 0) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Only root may give a file away; the caller's own ownership it is.
        }
        if (::fchmod(fd, st.st_mode & 07777) != 0) {
            const int err = errno;
            ::close(fd);
            throw ToolError(target + ": cannot give the new file the permissions of the old (" + Reason(err) + ")");
        }
    }
    SyncAndClose(fd, from);
    if (::rename(from.c_str(), resolved.c_str()) == 0) {
        SyncFolder(FolderOf(resolved));
        return;
    }
    if (errno != EXDEV) throw ToolError(target + ": cannot write the file (" + Reason(errno) + ")");
    // The target is a link into another file system: its bytes go there through a
    // replacement made beside the file it names.
    WriteFileSafely(resolved, ReadRegularFile(from, UINT64_MAX, "finished file"));
}

void WriteFileSafely(const std::string& path, std::string_view bytes) {
    const std::string target = ResolveOutput(path);
    const std::string folder = FolderOf(target);
    // A name of the tool's own beside the target, made exclusively: never an existing
    // file, never through a link. It carries the process ID as a scratch folder's name
    // does, so that a later run removes it when a kill left it.
    std::random_device random;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".quillforge-%ld-%08x", static_cast<long>(::getpid()),
                      static_cast<unsigned>(random()));
        temporary = folder + "/" + name;
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) throw ToolError(path + ": cannot write the file (" + Reason(errno) + ")");
    }
    if (fd < 0) throw ToolError(path + ": cannot write the file (no free temporary name beside it)");
    try {
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) != 0)
            throw ToolError(path + ": cannot give the new file the permissions of the old (" + Reason(errno) + ")");
        WriteAll(fd, bytes.data(), bytes.size(), path);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    try {
        SyncAndClose(fd, path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        throw ToolError(path + ": cannot write the file (" + Reason(err) + ")");
    }
    SyncFolder(folder);
}

void WriteNewFile(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw ToolError(path + ": cannot create the file (" + Reason(errno) + ")");
    try {
        WriteAll(fd, bytes.data(), bytes.size(), path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    SyncAndClose(fd, path);
}

struct StreamTarget::Impl {
    std::string path;
    std::string resolved;
    std::unique_ptr<ScratchFolder> scratch;
    std::string temporary;
    std::unique_ptr<FdBuffer> buffer;
    std::unique_ptr<std::ostream> stream;
};

StreamTarget::StreamTarget(const std::string& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    // What the name stands for as the system opens it: /dev/stdout and /dev/fd/N are links
    // the kernel resolves to an open descriptor, which may be a pipe with no name at all.
    struct stat st {};
    int fd = -1;
    const std::string resolved = path;
    if (::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        // A stream: written into as it is, never replaced. O_NONBLOCK keeps the open from
        // waiting for a reader of a FIFO; the writes then block as usual.
        isFile_ = false;
        fd = ::open(resolved.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENXIO) throw ToolError(path + ": nothing reads from this FIFO");
        if (fd < 0) throw ToolError(path + ": cannot open it for writing (" + Reason(errno) + ")");
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            ::close(fd);
            throw ToolError(path + ": cannot write into it (" + Reason(errno) + ")");
        }
    } else {
        impl_->resolved = ResolveOutput(path);
        impl_->scratch = std::make_unique<ScratchFolder>(PathOf(impl_->resolved).parent_path());
        impl_->temporary = PathText(impl_->scratch->Path() / "output");
        fd = ::open(impl_->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) throw ToolError(path + ": cannot write the file (" + Reason(errno) + ")");
    }
    impl_->buffer = std::make_unique<FdBuffer>(fd, path);
    impl_->stream = std::make_unique<std::ostream>(impl_->buffer.get());
}

StreamTarget::~StreamTarget() = default;

std::ostream& StreamTarget::Stream() { return *impl_->stream; }

void StreamTarget::Commit() {
    impl_->stream->flush();
    if (!*impl_->stream || !impl_->buffer->error_.empty())
        throw ToolError(impl_->buffer->error_.empty() ? impl_->path + ": cannot write the file" : impl_->buffer->error_);
    impl_->buffer->Drain();
    const int fd = impl_->buffer->Release();
    if (!isFile_) {
        ::close(fd);
        return;
    }
    ::close(fd);  // MoveIntoPlace flushes it through a descriptor of its own
    MoveIntoPlace(impl_->temporary, impl_->path);
}

}  // namespace qftool

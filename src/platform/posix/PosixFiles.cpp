// PosixFiles.cpp - the file services on POSIX. Share modes map onto flock(): a loaded
// database holds an exclusive lock, so a second loader (in this or another process) is
// refused while the first holds the file. Written files take no lock, so readers are
// never kept out.
#include "platform/posix/PosixPlatform.hpp"

#include "common/Errors.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillforge::platform {
namespace {

class PosixOutputFile final : public OutputFile {
public:
    PosixOutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PosixOutputFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    void Write(const void* data, std::size_t size) override {
        const auto* p = static_cast<const unsigned char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd_, p, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw FileError(path_, "write", errno);
            }
            p += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    void Close() override {
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && ::close(fd) != 0) throw FileError(path_, "close", errno);
    }

private:
    int fd_;
    std::string path_;
};

class PosixInputFile final : public InputFile {
public:
    PosixInputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PosixInputFile() override { ::close(fd_); }  // closing also drops any flock
    std::uint64_t Size() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw FileError(path_, "stat", errno);
        return static_cast<std::uint64_t>(st.st_size);
    }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
        auto* p = static_cast<unsigned char*>(buffer);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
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

int OpenReadOnly(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(path, "open", errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd);
        throw FileError(path, "open (not a regular file)", err);
    }
    return fd;
}

}  // namespace

std::unique_ptr<OutputFile> PosixFileSystem::CreateSharedRead(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw FileError(path, "create", errno);
    return std::make_unique<PosixOutputFile>(fd, path);
}

std::unique_ptr<InputFile> PosixFileSystem::OpenExclusiveRead(const std::string& path) {
    const int fd = OpenReadOnly(path);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        throw FileError(path, "lock", err);
    }
    return std::make_unique<PosixInputFile>(fd, path);
}

std::unique_ptr<InputFile> PosixFileSystem::OpenSharedReadWrite(const std::string& path) {
    return std::make_unique<PosixInputFile>(OpenReadOnly(path), path);
}

bool PosixFileSystem::Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void PosixFileSystem::Replace(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) throw FileError(to, "rename", errno);
}

void PosixFileSystem::Remove(const std::string& path) noexcept { ::unlink(path.c_str()); }

}  // namespace quillforge::platform

// PosixSyscalls.hpp - the system calls of the POSIX file layer, called through one table
// so that tests can put their own in front of them: a write that takes half the bytes, a
// call interrupted by a signal (EINTR), an fsync or rename that fails. The table starts
// out holding the system's own calls; Restore puts them back.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace quillforge::platform {

struct PosixSyscalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t offset);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*flock)(int fd, int operation);

    // The table the file layer calls through.
    static PosixSyscalls& Active() noexcept;
    // The system's own calls.
    static const PosixSyscalls& System() noexcept;
    static void Restore() noexcept { Active() = System(); }
};

}  // namespace quillforge::platform

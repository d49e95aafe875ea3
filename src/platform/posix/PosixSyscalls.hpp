// PosixSyscalls.hpp - the system calls of the POSIX file layer, called through one table
// so that tests can put their own in front of them: a write that takes half the bytes, a
// call interrupted by a signal (EINTR), an fsync, fchmod or rename that fails, a process
// that looks gone. The table starts out holding the system's own calls; Restore puts them
// back.
#pragma once

#include <cstddef>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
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
    int (*fstat)(int fd, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    ssize_t (*readlink)(const char* path, char* buffer, std::size_t size);
    // fcntl() with an int argument (F_GETFL, F_SETFL).
    int (*fcntl)(int fd, int command, int argument);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    int (*mkdir)(const char* path, mode_t mode);
    int (*rmdir)(const char* path);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* folder);
    int (*closedir)(DIR* folder);
    int (*kill)(pid_t pid, int signal);
    pid_t (*getpid)();
    uid_t (*geteuid)();
    // Fills size bytes from the system's random source without waiting; -1 when it has
    // none or cannot answer now.
    ssize_t (*random)(void* buffer, std::size_t size);
    int (*clock_gettime)(clockid_t clock, struct timespec* now);

    // The table the file layer calls through.
    static PosixSyscalls& Active() noexcept;
    // The system's own calls.
    static const PosixSyscalls& System() noexcept;
    static void Restore() noexcept { Active() = System(); }
};

}  // namespace quillforge::platform

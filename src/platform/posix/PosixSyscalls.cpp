// PosixSyscalls.cpp - the table of system calls, filled with the system's own.
#include "platform/posix/PosixSyscalls.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

namespace quillforge::platform {
namespace {

// open() and fcntl() take their last argument through "...": plain functions give them
// fixed signatures. The others are wrapped where the library's own declaration differs
// from the table's (attributes, overloads).
int SystemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int SystemFcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
int SystemFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int SystemLstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int SystemStat(const char* path, struct stat* st) { return ::stat(path, st); }
// The count returned is the only length: readlink writes no terminating null, and a count equal to
// size may mean the target was cut short.
ssize_t SystemReadlink(const char* path, char* buffer, std::size_t size) { return ::readlink(path, buffer, size); }
int SystemFchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int SystemFchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int SystemMkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int SystemRmdir(const char* path) { return ::rmdir(path); }
DIR* SystemOpendir(const char* path) { return ::opendir(path); }
// Null means either the end of the folder or an error; only errno, set to 0 before the call, tells
// them apart.
struct dirent* SystemReaddir(DIR* folder) { return ::readdir(folder); }
int SystemClosedir(DIR* folder) { return ::closedir(folder); }
int SystemKill(pid_t pid, int signal) { return ::kill(pid, signal); }
pid_t SystemGetpid() { return ::getpid(); }
uid_t SystemGeteuid() { return ::geteuid(); }
int SystemClockGettime(clockid_t clock, struct timespec* now) { return ::clock_gettime(clock, now); }
ssize_t SystemRandom(void* buffer, std::size_t size) {
#if defined(__linux__)
    // GRND_NONBLOCK makes the call fail with EAGAIN instead of waiting while the kernel's pool is
    // not yet initialized.
    return ::getrandom(buffer, size, GRND_NONBLOCK);
#else
    (void)buffer;
    (void)size;
    // Sets errno as a failed system call would, so the -1 comes with a reason.
    errno = ENOSYS;
    return -1;
#endif
}

// Filled by position, so the order must match the members of PosixSyscalls. Swapping two of the
// same signature, such as close and fsync or lstat and stat, still compiles, and an entry left off
// the end becomes a null pointer.
constexpr PosixSyscalls kSystem{&SystemOpen,     &::close,        &::write,         &::pread,
                                &::fsync,        &::rename,       &::unlink,        &::flock,
                                &SystemFstat,    &SystemLstat,    &SystemStat,      &SystemReadlink,
                                &SystemFcntl,    &SystemFchown,   &SystemFchmod,    &SystemMkdir,     &SystemRmdir,
                                &SystemOpendir,  &SystemReaddir,  &SystemClosedir,  &SystemKill,
                                &SystemGetpid,   &SystemGeteuid,  &SystemRandom,   &SystemClockGettime};

// A writable copy, so replacing a member leaves kSystem intact for Restore. No lock guards it:
// replace members only while no other thread calls through the table.
PosixSyscalls g_active = kSystem;

}  // namespace

// Returns the table itself, not a copy: assigning one member redirects that call alone.
PosixSyscalls& PosixSyscalls::Active() noexcept { return g_active; }

const PosixSyscalls& PosixSyscalls::System() noexcept { return kSystem; }

}  // namespace quillforge::platform

// PosixSyscalls.cpp - the table of system calls, filled with the system's own.
#include "platform/posix/PosixSyscalls.hpp"

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillforge::platform {
namespace {

// open() takes its mode through "...": a plain function gives it a fixed signature.
int SystemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

constexpr PosixSyscalls kSystem{&SystemOpen, &::close, &::write, &::pread, &::fsync, &::rename, &::unlink, &::flock};

PosixSyscalls g_active = kSystem;

}  // namespace

PosixSyscalls& PosixSyscalls::Active() noexcept { return g_active; }

const PosixSyscalls& PosixSyscalls::System() noexcept { return kSystem; }

}  // namespace quillforge::platform

// WindowsSyscalls.cpp - the table of file API calls, filled with the system's own.
#include "platform/windows/WindowsSyscalls.hpp"

namespace quillforge::platform {
namespace {

const WindowsSyscalls kSystem{&CreateFileA, &WriteFile, &ReadFile, &FlushFileBuffers, &MoveFileExA};

WindowsSyscalls g_active = kSystem;

}  // namespace

WindowsSyscalls& WindowsSyscalls::Active() noexcept { return g_active; }

const WindowsSyscalls& WindowsSyscalls::System() noexcept { return kSystem; }

}  // namespace quillforge::platform

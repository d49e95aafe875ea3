// PosixEntry.cpp - start-up and shut-down of the shared library on POSIX: the loader runs
// these when the library is loaded into and unloaded from a process.
#include "frame/LibraryState.hpp"

namespace {

__attribute__((constructor)) void QuillforgeLoad() { quillforge::frame::LibraryStartup(); }
__attribute__((destructor)) void QuillforgeUnload() { quillforge::frame::LibraryShutdown(); }

}  // namespace

// WindowsEntry.cpp - DllMain: start-up at process attach, shut-down at process detach,
// nothing else.
#if defined(_WIN32)
#include "frame/LibraryState.hpp"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) quillforge::frame::LibraryStartup();
    if (reason == DLL_PROCESS_DETACH) quillforge::frame::LibraryShutdown();
    return TRUE;
}
#endif

// WindowsEntry.cpp - DllMain: start-up at process attach, shut-down at process detach,
// nothing else.
#include "frame/LibraryState.hpp"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) quillforge::frame::LibraryStartup();
    // reserved is null for FreeLibrary and not null when the process is ending. Then the
    // other threads are already gone, perhaps holding the heap's lock, and freeing could
    // hang the exit: the system takes the memory and the handles back itself.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) quillforge::frame::LibraryShutdown();
    return TRUE;
}

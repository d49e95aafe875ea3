// WindowsSyscalls.hpp - the file API calls of the Windows file layer, called through one
// table so that tests can put their own in front of them: a WriteFile that takes part of
// the bytes, a FlushFileBuffers or MoveFileExA that fails. The table starts out holding
// the system's own calls; Restore puts them back. Includes <windows.h>: only the files of
// windows/ and the Windows tests include this header.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef MessageBox  // the platform interface of that name, not the API's macro

namespace quillforge::platform {

struct WindowsSyscalls {
    HANDLE(WINAPI* createFile)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI* writeFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* readFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* flushFileBuffers)(HANDLE);
    BOOL(WINAPI* moveFileEx)(LPCSTR, LPCSTR, DWORD);

    // The table the file layer calls through.
    static WindowsSyscalls& Active() noexcept;
    // The system's own calls.
    static const WindowsSyscalls& System() noexcept;
    static void Restore() noexcept { Active() = System(); }
};

}  // namespace quillforge::platform

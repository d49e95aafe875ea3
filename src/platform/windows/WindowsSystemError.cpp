// WindowsSystemError.cpp - GetLastError() values in the words of the library's error
// texts. The system's own messages depend on the user's language, so only the number is
// given for the ones not sorted here.
#include "common/Errors.hpp"

#include <windows.h>

namespace quillforge {

FileProblem ClassifySystemError(int systemError) noexcept {
    switch (static_cast<DWORD>(systemError)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return FileProblem::Missing;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return FileProblem::HeldOpen;
        case ERROR_ACCESS_DENIED: return FileProblem::Denied;
        default: return FileProblem::Other;
    }
}

std::string SystemErrorText(int systemError) { return "system error " + std::to_string(systemError); }

}  // namespace quillforge

// PosixSystemError.cpp - errno values in the words of the library's error texts.
#include "common/Errors.hpp"

#include <cerrno>
#include <cstring>

namespace quillforge {

FileProblem ClassifySystemError(int systemError) noexcept {
    switch (systemError) {
        case ENOENT:
        case ENOTDIR: return FileProblem::Missing;
        // Only the exclusive lock of a loaded database answers this: another holder has it.
        case EWOULDBLOCK: return FileProblem::HeldOpen;
        case EACCES:
        case EPERM: return FileProblem::Denied;
        default: return FileProblem::Other;
    }
}

std::string SystemErrorText(int systemError) {
    // The library makes its calls one at a time, so strerror's shared buffer is safe.
    return std::string(std::strerror(systemError)) + ", errno " + std::to_string(systemError);
}

}  // namespace quillforge

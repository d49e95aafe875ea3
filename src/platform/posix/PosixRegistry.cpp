// PosixRegistry.cpp - no registry file support yet: no key exists.
#include "platform/posix/PosixRegistry.hpp"

namespace quillforge::platform {

std::unique_ptr<RegistryKey> PosixRegistry::OpenCurrentUserKey(const std::string& /*subkey*/) {
    return nullptr;
}

}  // namespace quillforge::platform
